#pragma once
// Test helpers for peers that run as child processes: a Python interpreter
// that has a given module, and a long-running peer that announces itself on
// its first output line and then answers one line per request line.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "base/process.h"
#include "test_dirs.h"

namespace qh::testing {

// The first of python3 on PATH and Debian's own that imports every module
// named (space-separated), or "" when none does.
inline std::string pythonWith(const std::string& modules) {
  std::string list = modules;
  for (char& c : list) c = c == ' ' ? ',' : c;
  std::string imports = "import " + list;
  for (const char* python : {"python3", "/usr/bin/python3"}) {
    ProcessSpec spec;
    spec.argv = {python, "-c", imports};
    spec.output = OutputMode::Discard;
    Result<ProcessResult> run = runProcess(Context::background(), spec);
    if (run.ok() && run->success()) return python;
  }
  return "";
}

// A script of tests/peers or tests/fakes.
inline std::string testScript(const std::string& relative) { return fixturePath("../" + relative); }

class PeerProcess {
 public:
  explicit PeerProcess(const std::vector<std::string>& argv) {
    int in[2], out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::close(in[1]);
      ::close(out[0]);
      std::vector<char*> args;
      for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    toPeer_ = ::fdopen(in[1], "w");
    fromPeer_ = ::fdopen(out[0], "r");
    ready_ = readLine();
  }
  // Peers stop on SIGTERM and take down what they started themselves.
  ~PeerProcess() {
    if (toPeer_) std::fclose(toPeer_);
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      ::waitpid(pid_, nullptr, 0);
    }
    if (fromPeer_) std::fclose(fromPeer_);
  }
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  // The first line the peer wrote ("" when it ended first).
  const std::string& ready() const { return ready_; }

  // Sends one line and returns the peer's one-line answer.
  std::string ask(const std::string& line) {
    if (!toPeer_) return "";
    std::fputs((line + "\n").c_str(), toPeer_);
    std::fflush(toPeer_);
    return readLine();
  }

 private:
  std::string readLine() {
    std::string line;
    if (!fromPeer_) return line;
    for (int c; (c = std::fgetc(fromPeer_)) != EOF && c != '\n';) line += static_cast<char>(c);
    return line;
  }

  pid_t pid_ = -1;
  FILE* toPeer_ = nullptr;
  FILE* fromPeer_ = nullptr;
  std::string ready_;
};

}  // namespace qh::testing
