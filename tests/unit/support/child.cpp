#include "support/child.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/context.h"
#include "base/process.h"
#include "support/temp_dir.h"

extern char** environ;

namespace qh::testing {

ChildResult run(const std::vector<std::string>& argv, const ChildOptions& options) {
  ProcessSpec spec;
  spec.argv = argv;
  spec.stdinData = options.input;
  spec.output = options.separateErrors ? OutputMode::Separate : OutputMode::Combined;
  Result<ProcessResult> result = runProcess(Context::background(), spec);
  if (!result.ok()) return {-1, result.error().message(), ""};
  return {result->signal == 0 ? result->exitCode : -1, result->output, result->errorOutput};
}

ChildResult runShell(const std::string& script) { return run({"/bin/sh", "-c", script}); }

BackgroundChild::BackgroundChild(const std::vector<std::string>& argv) {
  // Close-on-exec, so that no later child holds these ends open.
  int in[2], out[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    firstLine_ = std::string("pipe: ") + std::strerror(errno);
    return;
  }
  if (::pipe2(out, O_CLOEXEC) != 0) {
    firstLine_ = std::string("pipe: ") + std::strerror(errno);
    ::close(in[0]);
    ::close(in[1]);
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Through setpriv, so that the peer gets SIGKILL when this thread ends: a
  // test binary that aborts never runs the destructor, and a peer it left
  // running would hold ctest's output pipe open, so ctest would wait forever.
  std::vector<std::string> guarded = {"setpriv", "--pdeathsig", "KILL", "--"};
  guarded.insert(guarded.end(), argv.begin(), argv.end());
  std::vector<char*> args;
  for (const std::string& arg : guarded) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  const int failed = ::posix_spawnp(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  toChild_ = ::fdopen(in[1], "w");
  fromChild_ = ::fdopen(out[0], "r");
  if (failed != 0) {
    pid_ = -1;
    firstLine_ = "spawn " + argv[0] + ": " + std::strerror(failed);
    return;
  }
  firstLine_ = readLine();
}

BackgroundChild::~BackgroundChild() {
  if (toChild_) std::fclose(toChild_);
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  if (fromChild_) std::fclose(fromChild_);
}

std::string BackgroundChild::ask(const std::string& line) {
  if (!toChild_) return "";
  std::fputs((line + "\n").c_str(), toChild_);
  std::fflush(toChild_);
  return readLine();
}

std::string BackgroundChild::readLine() {
  std::string line;
  if (!fromChild_) return line;
  for (int c; (c = std::fgetc(fromChild_)) != EOF && c != '\n';) line += static_cast<char>(c);
  return line;
}

bool processEnded(pid_t pid) {
  std::string stat = readFile("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

std::string pythonWith(const std::string& modules) {
  std::string list = modules;
  for (char& c : list) c = c == ' ' ? ',' : c;
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    if (run({python, "-c", "import " + list}).status == 0) return python;
  }
  return "";
}

}  // namespace qh::testing
