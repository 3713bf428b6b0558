#include "cmd/root.h"

int main(int argc, char** argv) { return qh::cmd::Execute(argc, argv); }
