#pragma once
// Child processes on fork and exec. A program runs from an argument vector
// (never through a shell), in its own process group, with the inherited
// environment where the given variables replace same-named ones. Output is
// captured to temporary files, so nothing can deadlock on a full pipe and a
// grandchild that keeps a descriptor open cannot hold us up. Cancelling the
// context kills the whole process group. Every child that runProcess starts
// is killed when the thread that started it ends, and a guard process beside
// it kills the child's whole process group then, so a tool that dies, even
// by SIGKILL, takes its children and their children with it. Only a detached
// child (startDetached) lives on after the tool.

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qh {

enum class OutputMode {
  Combined,       // stdout and stderr together into output
  Separate,       // stdout into output, stderr into errorOutput
  CaptureStdout,  // stdout into output, stderr goes to our own stderr
  Inherit,        // both go to our own stdout and stderr
  Discard,        // both go to /dev/null
};

struct ProcessSpec {
  // argv[0] is looked up on PATH (lookPath) unless it contains a "/".
  std::vector<std::string> argv;
  // Working directory of the child; empty keeps ours.
  std::string dir;
  // Variables that replace inherited ones of the same name, or are added.
  std::vector<std::pair<std::string, std::string>> env;
  // Written to the child's stdin from a separate thread; without it the
  // child reads /dev/null. A child that does not read it all is fine.
  std::optional<std::string> stdinData;
  OutputMode output = OutputMode::Combined;
};

struct ProcessResult {
  int exitCode = 0;  // -1 when ended by a signal
  int signal = 0;    // the signal that ended it, or 0
  bool coreDumped = false;
  std::string output;
  std::string errorOutput;

  bool success() const { return exitCode == 0 && signal == 0; }
  // "exit status 2", "signal: killed", "signal: segmentation fault (core dumped)".
  std::string exitText() const;
  // Empty on success, else an error whose message is exitText().
  Error exitError() const;
};

// Starts the program and waits for it. The error is a failure to start
// (program not found, bad working directory, spawn failure) or the context
// already done before the start; an exit status other than zero, or a kill
// on cancellation, is reported in the result.
Result<ProcessResult> runProcess(const Context& ctx, const ProcessSpec& spec);

// Starts the program without waiting for it (it is reaped in the
// background). Output modes that capture are treated as Discard, and no
// stdin data is sent. The program and its own children may outlive the tool
// (an opener still starting the browser, or the browser it became), so it
// gets no death signal and no guard watches its group.
Error startDetached(const ProcessSpec& spec);

// The runner's usual failure: the start error, or the exit error.
Error runError(const Result<ProcessResult>& result);

}  // namespace qh
