#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <thread>

#include "base/format.h"
#include "base/lookpath.h"
#include "base/path.h"
#include "base/process_env.h"
#include "base/syserror.h"
#include "base/unique_fd.h"


namespace qh {

namespace {

std::string tempFolder() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// An anonymous temporary file that captures one output stream.
Result<UniqueFd> openCaptureFile() {
  std::string dir = tempFolder();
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

// posix_spawn attributes and file actions, released on every path.
struct SpawnSetup {
  posix_spawnattr_t attr;
  posix_spawn_file_actions_t actions;
  SpawnSetup() {
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_init(&actions);
  }
  ~SpawnSetup() {
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Own process group; every signal at its default and none blocked, whatever
  // the tool itself ignores or masks (SIGPIPE, SIGINT, listener threads).
  void childSignalsAndGroup() {
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &all);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETPGROUP);
  }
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

Result<pid_t> spawn(const Prepared& prepared, const ProcessSpec& spec, SpawnSetup& setup) {
  setup.childSignalsAndGroup();
  if (!spec.dir.empty()) posix_spawn_file_actions_addchdir_np(&setup.actions, spec.dir.c_str());
  std::vector<std::string> argv = spec.argv;
  std::vector<std::string> envp = prepared.environment;
  std::vector<char*> argvPtrs = cStrings(argv);
  std::vector<char*> envPtrs = cStrings(envp);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prepared.program.c_str(), &setup.actions, &setup.attr, argvPtrs.data(), envPtrs.data());
  if (rc != 0) return pathError("start", prepared.program, rc);
  return pid;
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

  SpawnSetup setup;
  UniqueFd stdinRead, stdinWrite;
  if (spec.stdinData) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return errorf("create stdin pipe: %w", pathError("pipe", "", errno));
    stdinRead.reset(fds[0]);
    stdinWrite.reset(fds[1]);
    posix_spawn_file_actions_adddup2(&setup.actions, stdinRead.get(), 0);
  } else {
    posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  }

  UniqueFd outFile, errFile;
  bool captureOut = spec.output == OutputMode::Combined || spec.output == OutputMode::Separate ||
                    spec.output == OutputMode::CaptureStdout;
  if (captureOut) {
    Result<UniqueFd> file = openCaptureFile();
    if (!file.ok()) return file.error();
    outFile = std::move(file.value());
    posix_spawn_file_actions_adddup2(&setup.actions, outFile.get(), 1);
  }
  if (spec.output == OutputMode::Combined) {
    posix_spawn_file_actions_adddup2(&setup.actions, outFile.get(), 2);
  } else if (spec.output == OutputMode::Separate) {
    Result<UniqueFd> file = openCaptureFile();
    if (!file.ok()) return file.error();
    errFile = std::move(file.value());
    posix_spawn_file_actions_adddup2(&setup.actions, errFile.get(), 2);
  } else if (spec.output == OutputMode::Discard) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }

  Result<pid_t> pid = spawn(*prepared, spec, setup);
  stdinRead.reset();
  if (!pid.ok()) return pid.error();

  std::optional<StdinWriter> writer;
  if (spec.stdinData) writer.emplace(std::move(stdinWrite), *spec.stdinData);
  int status = waitForChild(ctx, *pid);
  if (writer) writer->stop();

  ProcessResult result = resultFromStatus(status);
  if (outFile.get() >= 0) result.output = readWhole(outFile.get());
  if (errFile.get() >= 0) result.errorOutput = readWhole(errFile.get());
  return result;
}

Error startDetached(const ProcessSpec& spec) {
  Result<Prepared> prepared = prepare(spec);
  if (!prepared.ok()) return prepared.error();
  SpawnSetup setup;
  posix_spawn_file_actions_addopen(&setup.actions, 0, "/dev/null", O_RDONLY, 0);
  if (spec.output != OutputMode::Inherit) {
    posix_spawn_file_actions_addopen(&setup.actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, 1, 2);
  }
  Result<pid_t> pid = spawn(*prepared, spec, setup);
  if (!pid.ok()) return pid.error();
  std::thread([child = *pid] {
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return Error();
}

}  // namespace qh
