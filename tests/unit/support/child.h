#pragma once
// Child processes for tests: outside tools that check our output, and peers
// (fake servers, reference implementations) that run beside a test.
//
//   ChildResult r = run({"unzip", "-t", archive});     waits; r.status, r.output
//   run(argv, {.input = text, .separateErrors = true})  stdin fed; stderr in r.errors
//   ChildResult r = runShell("ls " + dir + " | wc -l"); through /bin/sh -c
//   BackgroundChild peer({"python3", script});          runs until end of scope
//   peer.firstLine()                                    its first line of stdout
//   peer.ask(line)                                      one line in, one line back
//   processEnded(pid)                                   gone, or a zombie
//   pythonWith("botocore")                              a python3 that imports it, or ""
//
// Output holds stdout and stderr together unless separateErrors is set. A
// child that cannot start has status -1 and the reason in output; so has
// one ended by a signal.

#include <stdio.h>
#include <sys/types.h>

#include <optional>
#include <string>
#include <vector>

namespace qh::testing {

struct ChildOptions {
  std::optional<std::string> input = std::nullopt;
  bool separateErrors = false;
};

struct ChildResult {
  int status = -1;
  std::string output;
  std::string errors;
};

ChildResult run(const std::vector<std::string>& argv, const ChildOptions& options = {});
ChildResult runShell(const std::string& script);

// Started on construction with pipes on its stdin and stdout; its first line
// of stdout is read before the constructor returns (peers announce their
// port or their readiness there). At the end of scope its stdin is closed
// and it gets SIGTERM and is waited for; it gets SIGKILL when the thread
// that started it ends without that, as when the test binary aborts.
class BackgroundChild {
 public:
  explicit BackgroundChild(const std::vector<std::string>& argv);
  ~BackgroundChild();
  BackgroundChild(const BackgroundChild&) = delete;
  BackgroundChild& operator=(const BackgroundChild&) = delete;

  // The first line it wrote, or why it could not start; "" when it ended
  // without writing one.
  const std::string& firstLine() const { return firstLine_; }
  // Writes one line to its stdin and returns the next line of its stdout.
  std::string ask(const std::string& line);

 private:
  std::string readLine();

  pid_t pid_ = -1;
  FILE* toChild_ = nullptr;
  FILE* fromChild_ = nullptr;
  std::string firstLine_;
};

bool processEnded(pid_t pid);

// The first of python3 on PATH and Debian's own that imports every module
// named (space-separated), or "" when none does.
std::string pythonWith(const std::string& modules);

}  // namespace qh::testing
