/*
 * Hands the command line to the root command and exits with its result.
 */
#include "cmd/root.h"

int main(int argc, char** argv) { return qh::cmd::execute(argc, argv); }
