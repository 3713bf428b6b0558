#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "base/format.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/process_env.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/unique_fd.h"

namespace qh {

namespace {

// An anonymous temporary file that captures one output stream.
Result<UniqueFd> openCaptureFile() {
  std::string dir = tempDirectory();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd >= 0) return UniqueFd(fd);
  // Some file systems lack O_TMPFILE: a named file removed right away.
  std::string name = path::join(dir, "qh-output-XXXXXX");
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return errorf("create output file: %w", pathError("open", name, errno));
  ::unlink(name.c_str());
  return UniqueFd(fd);
}

std::string readWhole(int fd) {
  std::string text;
  char buffer[65536];
  off_t offset = 0;
  for (;;) {
    ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

const char* signalName(int sig) {
  static const std::map<int, const char*> names = {
      {SIGHUP, "hangup"},
      {SIGINT, "interrupt"},
      {SIGQUIT, "quit"},
      {SIGILL, "illegal instruction"},
      {SIGTRAP, "trace/breakpoint trap"},
      {SIGABRT, "aborted"},
      {SIGBUS, "bus error"},
      {SIGFPE, "floating point exception"},
      {SIGKILL, "killed"},
      {SIGUSR1, "user defined signal 1"},
      {SIGSEGV, "segmentation fault"},
      {SIGUSR2, "user defined signal 2"},
      {SIGPIPE, "broken pipe"},
      {SIGALRM, "alarm clock"},
      {SIGTERM, "terminated"},
      {SIGXCPU, "CPU time limit exceeded"},
      {SIGXFSZ, "file size limit exceeded"},
      {SIGSYS, "bad system call"},
  };
  auto it = names.find(sig);
  return it == names.end() ? nullptr : it->second;
}

// Feeds the child's stdin from its own thread until everything is written,
// the child stops reading (EPIPE), or stop() is called after the child has
// ended. The write end is non-blocking and close-on-exec, so no other child
// inherits it and the thread can always be told to stop.
class StdinWriter {
 public:
  StdinWriter(UniqueFd writeEnd, std::string data) : data_(std::move(data)) {
    int stopPipe[2];
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) == 0) {
      stopRead_.reset(stopPipe[0]);
      stopWrite_.reset(stopPipe[1]);
    }
    ::fcntl(writeEnd.get(), F_SETFL, ::fcntl(writeEnd.get(), F_GETFL) | O_NONBLOCK);
    thread_ = std::thread([this, fd = writeEnd.release()] { run(UniqueFd(fd)); });
  }
  ~StdinWriter() { stop(); }

  void stop() {
    if (!thread_.joinable()) return;
    char byte = 1;
    [[maybe_unused]] ssize_t n = ::write(stopWrite_.get(), &byte, 1);
    thread_.join();
  }

 private:
  void run(UniqueFd out) {
    // A write to a pipe whose reader is gone raises SIGPIPE in this thread;
    // with the signal blocked here the write fails with EPIPE instead, and
    // the pending signal is taken back below.
    sigset_t pipeSignal;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, nullptr);

    size_t written = 0;
    while (written < data_.size()) {
      pollfd fds[2] = {{out.get(), POLLOUT, 0}, {stopRead_.get(), POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        break;
      }
      if (fds[1].revents != 0) break;
      ssize_t n = ::write(out.get(), data_.data() + written, data_.size() - written);
      if (n > 0) {
        written += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
      if (n < 0 && errno == EPIPE) {
        timespec zero{0, 0};
        sigtimedwait(&pipeSignal, nullptr, &zero);
      }
      break;
    }
    out.reset();
  }

  std::string data_;
  UniqueFd stopRead_, stopWrite_;
  std::thread thread_;
};

// What the child does with its descriptors before exec, in order: open a
// path as a descriptor, or duplicate one descriptor onto another.
struct FdAction {
  int fd;
  int from = -1;               // duplicate from this descriptor, or
  const char* path = nullptr;  // open this path
  int flags = 0;
};

// Everything the child needs between fork and exec, made before the fork:
// after it only async-signal-safe calls are allowed, so nothing allocates.
struct ChildSetup {
  std::vector<FdAction> actions;
  std::string dir;

  void open(int fd, const char* path, int flags) { actions.push_back({fd, -1, path, flags}); }
  void dup(int from, int fd) { actions.push_back({fd, from, nullptr, 0}); }
};

struct Prepared {
  std::string program;
  std::vector<std::string> environment;
};

Result<Prepared> prepare(const ProcessSpec& spec) {
  if (spec.argv.empty()) return newError("exec: no command");
  Result<std::string> program = lookPath(spec.argv[0]);
  if (!program.ok()) return program.error();
  Prepared prepared;
  // The working-directory change happens in the child before exec, so a
  // relative program path must be fixed against our own directory first.
  prepared.program = path::isAbs(*program) ? *program : path::absolute(*program);
  if (!spec.dir.empty()) {
    struct stat st {};
    if (::stat(spec.dir.c_str(), &st) != 0) return pathError("chdir", spec.dir, errno);
    if (!S_ISDIR(st.st_mode)) return pathError("chdir", spec.dir, ENOTDIR);
  }
  prepared.environment = mergeEnvironment(currentEnvironment(), spec.env);
  return prepared;
}

std::vector<char*> cStrings(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  pointers.reserve(texts.size() + 1);
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Reports errno to the parent through the error pipe and ends the child.
[[noreturn]] void childFailed(int errorPipe) {
  int err = errno;
  [[maybe_unused]] ssize_t n = ::write(errorPipe, &err, sizeof err);
  ::_exit(127);
}

// Runs in the forked child. Its own process group; every signal at its
// default and none blocked, whatever the tool itself ignores or masks. A
// guarded child (goPipe given) also gets SIGKILL when the tool ends, however
// it ends, and starts its program only once the tool has its guard in place;
// a detached child gets no death signal, as it is meant to outlive the tool.
// The kernel sends the death signal when the thread that forked ends, not
// the process, so a guarded child must be started from a thread that
// outlives it.
[[noreturn]] void execChild(const ChildSetup& setup, pid_t parent, const char* program, char* const* argv,
                            char* const* envp, int errorPipe, int goPipe, int goWriteEnd) {
  ::setpgid(0, 0);
  if (goPipe >= 0) {
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) childFailed(errorPipe);
    // The tool may have died before the line above; the child then belongs
    // to another parent already and would never get the signal.
    if (::getppid() != parent) ::_exit(127);
  }
  struct sigaction defaults {};
  defaults.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &defaults, nullptr);
  for (const FdAction& action : setup.actions) {
    if (action.path) {
      int fd = ::open(action.path, action.flags);
      if (fd < 0) childFailed(errorPipe);
      if (fd != action.fd) {
        if (::dup2(fd, action.fd) < 0) childFailed(errorPipe);
        ::close(fd);
      }
    } else if (action.from == action.fd) {
      ::fcntl(action.fd, F_SETFD, 0);
    } else if (::dup2(action.from, action.fd) < 0) {
      childFailed(errorPipe);
    }
  }
  if (!setup.dir.empty() && ::chdir(setup.dir.c_str()) != 0) childFailed(errorPipe);
  if (goPipe >= 0) {
    ::close(goWriteEnd);
    char go = 0;
    ssize_t n;
    while ((n = ::read(goPipe, &go, 1)) < 0 && errno == EINTR) {
    }
    if (n != 1) ::_exit(127);  // the tool is gone
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::execve(program, argv, envp);
  childFailed(errorPipe);
}

// Runs in a second forked process beside the child, for as long as the
// child runs: when the tool dies it kills the child's whole process group,
// so the child's own children die with the tool too (the child's death
// signal reaches the child alone). It holds no descriptor and takes no
// signal but SIGKILL and its death signal; the tool kills it once the child
// has ended.
[[noreturn]] void guardGroup(pid_t group, pid_t parent, int openFilesLimit) {
  // Holding none matters: a stdin pipe kept open here would never let the
  // child see its end.
  if (::syscall(SYS_close_range, 0U, ~0U, 0U) != 0) {
    for (int fd = 0; fd < openFilesLimit; ++fd) ::close(fd);
  }
  if (::prctl(PR_SET_PDEATHSIG, SIGTERM) == 0 && ::getppid() == parent) {
    sigset_t death;
    sigemptyset(&death);
    sigaddset(&death, SIGTERM);
    // A SIGTERM sent by anyone else while the tool lives changes nothing.
    while (::getppid() == parent) ::sigwaitinfo(&death, nullptr);
  }
  ::kill(group, SIGKILL);
  ::kill(-group, SIGKILL);
  ::_exit(0);
}

// A started child, and the guard that kills its process group when the
// tool dies (none for a detached child, which may outlive the tool).
struct Spawned {
  pid_t pid = -1;
  pid_t guard = -1;
};

void reap(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
}

// Ends the guard of a child that has ended.
void endGuard(const Spawned& child) {
  if (child.guard <= 0) return;
  ::kill(child.guard, SIGKILL);
  reap(child.guard);
}

Result<Spawned> spawn(const Prepared& prepared, const ProcessSpec& spec, ChildSetup& setup, bool guarded) {
  setup.dir = spec.dir;
  std::vector<std::string> argv = spec.argv;
  std::vector<std::string> envp = prepared.environment;
  std::vector<char*> argvPtrs = cStrings(argv);
  std::vector<char*> envPtrs = cStrings(envp);
  int errorPipe[2], goPipe[2];
  if (::pipe2(errorPipe, O_CLOEXEC) != 0) return pathError("start", prepared.program, errno);
  UniqueFd errorRead(errorPipe[0]), errorWrite(errorPipe[1]);
  UniqueFd goRead, goWrite;
  if (guarded) {
    if (::pipe2(goPipe, O_CLOEXEC) != 0) return pathError("start", prepared.program, errno);
    goRead.reset(goPipe[0]);
    goWrite.reset(goPipe[1]);
  }

  struct rlimit files {};
  int openFilesLimit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < (1U << 20)
                           ? static_cast<int>(files.rlim_cur)
                           : 1 << 20;

  // No signal may run one of our handlers in the child before it has put
  // them back to their defaults.
  sigset_t all, old;
  sigfillset(&all);
  pthread_sigmask(SIG_SETMASK, &all, &old);
  const pid_t parent = ::getpid();
  Spawned child;
  child.pid = ::fork();
  if (child.pid == 0) {
    execChild(setup, parent, prepared.program.c_str(), argvPtrs.data(), envPtrs.data(), errorWrite.get(), goRead.get(),
              goWrite.get());
  }
  int forkErr = errno;
  if (child.pid > 0 && guarded) {
    ::setpgid(child.pid, child.pid);  // the guard must find the group in place
    child.guard = ::fork();
    if (child.guard == 0) guardGroup(child.pid, parent, openFilesLimit);
    forkErr = errno;
  }
  pthread_sigmask(SIG_SETMASK, &old, nullptr);
  if (child.pid < 0) return pathError("start", prepared.program, forkErr);
  if (guarded && child.guard < 0) {
    ::kill(child.pid, SIGKILL);
    reap(child.pid);
    return pathError("start", prepared.program, forkErr);
  }

  errorWrite.reset();
  goRead.reset();
  if (goWrite.valid()) {
    char go = 1;
    [[maybe_unused]] ssize_t n = ::write(goWrite.get(), &go, 1);
    goWrite.reset();
  }
  int childErr = 0;
  ssize_t n = 0;
  do {
    n = ::read(errorRead.get(), &childErr, sizeof childErr);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return child;  // exec closed the pipe: the program runs
  reap(child.pid);
  endGuard(child);
  return pathError("start", prepared.program, childErr);
}

// Waits for the child; a done context kills its whole process group first.
int waitForChild(const Context& ctx, pid_t pid) {
  // The pidfd wakes poll when the child ends; without one (old kernels) the
  // loop looks again every 20 ms.
  // (glibc 2.36 declares pidfd_open without C linkage, so call it directly.)
  UniqueFd pidfd(static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)));
  int status = 0;
  while (!ctx.done()) {
    pid_t got = ::waitpid(pid, &status, WNOHANG);
    if (got == pid) return status;
    if (got < 0 && errno != EINTR) return 0;
    pollfd fds[2] = {{ctx.waitFd(), POLLIN, 0}, {pidfd.get(), POLLIN, 0}};
    ::poll(fds, 2, pidfd.get() >= 0 ? -1 : 20);
  }
  ::kill(-pid, SIGKILL);
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return 0;
  }
  return status;
}

ProcessResult resultFromStatus(int status) {
  ProcessResult result;
  if (WIFSIGNALED(status)) {
    result.exitCode = -1;
    result.signal = WTERMSIG(status);
    result.coreDumped = WCOREDUMP(status);
  } else if (WIFEXITED(status)) {
    result.exitCode = WEXITSTATUS(status);
  }
  return result;
}

}  // namespace

std::string ProcessResult::exitText() const {
  if (signal == 0) return format("exit status %d", exitCode);
  const char* name = signalName(signal);
  std::string text = name ? format("signal: %s", name) : format("signal: signal %d", signal);
  if (coreDumped) text += " (core dumped)";
  return text;
}

Error ProcessResult::exitError() const {
  if (success()) return Error();
  return Error::make(exitText());
}

Error runError(const Result<ProcessResult>& result) {
  if (!result.ok()) return result.error();
  return result->exitError();
}

Result<ProcessResult> runProcess(const Context& ctx, const ProcessSpec& spec) {
  if (Error err = ctx.err()) return err;
  Result<Prepared> prepared = prepare(spec);
  if (!prepared.ok()) return prepared.error();

  ChildSetup setup;
  UniqueFd stdinRead, stdinWrite;
  if (spec.stdinData) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errorf("create stdin pipe: %w", pathError("pipe", "", errno));
    stdinRead.reset(fds[0]);
    stdinWrite.reset(fds[1]);
    setup.dup(stdinRead.get(), 0);
  } else {
    setup.open(0, "/dev/null", O_RDONLY);
  }

  UniqueFd outFile, errFile;
  bool captureOut = spec.output == OutputMode::Combined || spec.output == OutputMode::Separate ||
                    spec.output == OutputMode::CaptureStdout;
  if (captureOut) {
    Result<UniqueFd> file = openCaptureFile();
    if (!file.ok()) return file.error();
    outFile = std::move(file.value());
    setup.dup(outFile.get(), 1);
  }
  if (spec.output == OutputMode::Combined) {
    setup.dup(outFile.get(), 2);
  } else if (spec.output == OutputMode::Separate) {
    Result<UniqueFd> file = openCaptureFile();
    if (!file.ok()) return file.error();
    errFile = std::move(file.value());
    setup.dup(errFile.get(), 2);
  } else if (spec.output == OutputMode::Discard) {
    setup.open(1, "/dev/null", O_WRONLY);
    setup.dup(1, 2);
  }

  Result<Spawned> child = spawn(*prepared, spec, setup, true);
  stdinRead.reset();
  if (!child.ok()) return child.error();

  std::optional<StdinWriter> writer;
  if (spec.stdinData) writer.emplace(std::move(stdinWrite), *spec.stdinData);
  int status = waitForChild(ctx, child->pid);
  endGuard(*child);
  if (writer) writer->stop();

  ProcessResult result = resultFromStatus(status);
  if (outFile.get() >= 0) result.output = readWhole(outFile.get());
  if (errFile.get() >= 0) result.errorOutput = readWhole(errFile.get());
  return result;
}

Error startDetached(const ProcessSpec& spec) {
  Result<Prepared> prepared = prepare(spec);
  if (!prepared.ok()) return prepared.error();
  ChildSetup setup;
  setup.open(0, "/dev/null", O_RDONLY);
  if (spec.output != OutputMode::Inherit) {
    setup.open(1, "/dev/null", O_WRONLY);
    setup.dup(1, 2);
  }
  Result<Spawned> child = spawn(*prepared, spec, setup, false);
  if (!child.ok()) return child.error();
  std::thread([pid = child->pid] { reap(pid); }).detach();
  return Error();
}

}  // namespace qh
