/*
 * Builds the rules that limit how many positional arguments a command takes. The functions return
 * a closure holding its limits by value, which gives an empty Error when the count fits.
 * Dispatch::runSelected calls it after flag parsing and before the pre-run hook and the run
 * action.
 */
#include "base/format.h"
#include "cli/command.h"

namespace qh::cli {

ArgsRule noArgs() {
  return [](const Command& cmd, const Args& args) -> Error {
    if (!args.empty()) return errorf("unknown command %q for %q", args[0], cmd.commandPath());
    return Error();
  };
}

ArgsRule exactArgs(int n) {
  return [n](const Command&, const Args& args) -> Error {
    if (static_cast<int>(args.size()) != n) return errorf("accepts %d arg(s), received %d", n, args.size());
    return Error();
  };
}

ArgsRule maximumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Error {
    if (static_cast<int>(args.size()) > n) return errorf("accepts at most %d arg(s), received %d", n, args.size());
    return Error();
  };
}

ArgsRule minimumNArgs(int n) {
  return [n](const Command&, const Args& args) -> Error {
    if (static_cast<int>(args.size()) < n) {
      return errorf("requires at least %d arg(s), only received %d", n, args.size());
    }
    return Error();
  };
}

// Both bounds are inclusive: rangeArgs(1, 2) accepts one or two arguments and rejects zero and
// three.
ArgsRule rangeArgs(int min, int max) {
  return [min, max](const Command&, const Args& args) -> Error {
    int count = static_cast<int>(args.size());
    if (count < min || count > max) return errorf("accepts between %d and %d arg(s), received %d", min, max, count);
    return Error();
  };
}

}  // namespace qh::cli
