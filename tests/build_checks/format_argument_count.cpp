// Must not compile: two verbs, one argument.
#include "base/format.h"

std::string twoVerbsOneArgument() { return qh::format("%s and %s", "one"); }
