#include "base/temp_names.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <filesystem>
#include <functional>
#include <random>

#include "base/folder_entries.h"
#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "base/trusted_folder.h"

namespace qh {
namespace {

// The folders the tool makes in the system's temporary folder are named
// one of these prefixes, or an app name and one of these suffixes, then
// "<pid>-<random>".
constexpr std::string_view kRunTempDirPrefixes[] = {"quillhaven-build-", "quillhaven-inno-", "quillhaven-publish-"};
constexpr std::string_view kRunTempDirAppSuffixes[] = {"_zip_stage_", "_msix_"};

bool allOf(std::string_view s, bool (*accept)(char)) {
  if (s.empty()) return false;
  for (char c : s) {
    if (!accept(c)) return false;
  }
  return true;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f'); }

std::optional<pid_t> parsePid(std::string_view digits) {
  if (!allOf(digits, isDigit) || digits.size() > 9) return std::nullopt;
  pid_t pid = 0;
  std::from_chars(digits.data(), digits.data() + digits.size(), pid);
  if (pid <= 0) return std::nullopt;
  return pid;
}

// The owner of "<prefix><pid>-<random>" with one of the known prefixes.
std::optional<pid_t> runTempDirOwner(std::string_view name) {
  size_t dash = name.rfind('-');
  if (dash == std::string_view::npos || !allOf(name.substr(dash + 1), isDigit)) return std::nullopt;
  std::string_view head = name.substr(0, dash);
  size_t start = head.size();
  while (start > 0 && isDigit(head[start - 1])) start--;
  std::string_view prefix = head.substr(0, start);
  bool known = false;
  for (std::string_view p : kRunTempDirPrefixes) known = known || prefix == p;
  for (std::string_view s : kRunTempDirAppSuffixes) known = known || (prefix.size() > s.size() && prefix.ends_with(s));
  if (!known) return std::nullopt;
  return parsePid(head.substr(start));
}

// Holds the temporary open as fd, with status st: a file's writer holds it
// exclusively, which a lock over NFS allows on a descriptor open for
// writing only; a folder, open for reading, is held shared, and the one who
// would remove it must then hold it exclusively. Whether the hold was
// taken, errno saying why not.
bool takeHold(int fd, const struct stat& st) {
  return ::flock(fd, (S_ISDIR(st.st_mode) ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0;
}

// The entry at p (st its lstat, a file or a folder) open with a hold that
// no writer's hold allows, kept until it is removed; an invalid descriptor
// when a writer holds it or it cannot be told.
UniqueFd takeUnheld(const std::string& p, const struct stat& st) {
  bool folder = S_ISDIR(st.st_mode);
  UniqueFd fd(::open(p.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | (folder ? O_DIRECTORY : 0)));
  struct stat opened {};
  if (!fd.valid() || ::fstat(fd.get(), &opened) != 0 || opened.st_dev != st.st_dev || opened.st_ino != st.st_ino) {
    return UniqueFd();
  }
  if (::flock(fd.get(), (folder ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) return UniqueFd();
  return fd;
}

void removeTree(const std::string& p) {
  std::error_code ignored;
  std::filesystem::remove_all(p, ignored);
}

// Removes the entry p, whose name gives the run owner, when that run is
// gone: no process of its id is seen, the entry is this user's (in a shared
// folder the writer may be another user's, in a process this one cannot
// see) and no one holds it. The process id is of the writer's PID namespace
// and host, which need not be this one's; its hold on the entry is not.
void removeIfRunGone(const std::string& p, pid_t owner, bool foldersOnly) {
  if (processExists(owner)) return;
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !trustedOwner(st, {.rootToo = false})) return;
  if (foldersOnly && !S_ISDIR(st.st_mode)) return;
  UniqueFd unheld = takeUnheld(p, st);
  if (unheld.valid() || !(S_ISREG(st.st_mode) || S_ISDIR(st.st_mode))) removeTree(p);
}

// As many folders as are made before giving up on holding one: each one
// lost was taken by a run that removes dead ones, in the moment between
// its making and its hold.
constexpr int kHoldTries = 8;

// make() makes a new folder and gives its path; the first one held.
Result<std::pair<std::string, UniqueFd>> makeHeld(const std::function<Result<std::string>()>& make) {
  for (int attempt = 0;; ++attempt) {
    Result<std::string> made = make();
    if (!made.ok()) return made.error();
    if (UniqueFd held = holdTemporaryFolder(*made); held.valid()) return std::pair(*made, std::move(held));
    if (attempt + 1 >= kHoldTries) return errorf("mkdir %s: another run removed it before it was held", *made);
  }
}

}  // namespace

std::string temporaryPathFor(const std::string& target) {
  static std::atomic<uint64_t> counter{0};
  static const uint64_t salt = std::random_device{}();
  return path::join(path::dir(target), format(".%s.%d-%x-%d.tmp", path::base(target), static_cast<int64_t>(getpid()),
                                              salt, counter.fetch_add(1)));
}

std::optional<pid_t> temporaryNameOwner(std::string_view name) {
  if (name.size() < 2 || name.front() != '.' || !name.ends_with(".tmp")) return std::nullopt;
  std::string_view rest = name.substr(1, name.size() - 5);  // "<name>.<pid>-<salt>-<n>"
  size_t last = rest.rfind('-');
  if (last == std::string_view::npos || !allOf(rest.substr(last + 1), isDigit)) return std::nullopt;
  if (last == 0) return std::nullopt;
  size_t middle = rest.rfind('-', last - 1);
  if (middle == std::string_view::npos || !allOf(rest.substr(middle + 1, last - middle - 1), isHexDigit)) {
    return std::nullopt;
  }
  size_t dot = rest.rfind('.', middle);
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  return parsePid(rest.substr(dot + 1, middle - dot - 1));
}

std::string runTempDirPattern(std::string_view prefix) {
  return format("%s%d-*", std::string(prefix), static_cast<int64_t>(getpid()));
}

bool processExists(pid_t pid) {
  if (pid == getpid()) return true;
  return ::kill(pid, 0) == 0 || errno == EPERM;
}

bool holdNewTemporary(int fd, const std::string& path) {
  struct stat opened {};
  if (::fstat(fd, &opened) != 0) return false;
  // Where the file system has no locks no one takes it either.
  if (!takeHold(fd, opened) && errno == EWOULDBLOCK) return false;
  struct stat named {};
  return ::lstat(path.c_str(), &named) == 0 && named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

UniqueFd holdTemporaryFolder(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd.valid() || !holdNewTemporary(fd.get(), path)) return UniqueFd();
  return fd;
}

Result<std::pair<std::string, UniqueFd>> makeHeldFolderBeside(const std::string& target, mode_t mode) {
  return makeHeld([&]() -> Result<std::string> {
    std::string p = temporaryPathFor(target);
    if (::mkdir(p.c_str(), mode) != 0) return pathError("mkdir", p, errno);
    return p;
  });
}

Result<std::pair<std::string, UniqueFd>> makeRunTempDir(std::string_view prefix) {
  return makeHeld([&] { return makeTempDir("", runTempDirPattern(prefix)); });
}

void removeDeadTemporaries(const std::string& folder) {
  Result<std::vector<FolderEntry>> entries = readFolderEntries(folder);
  if (!entries.ok()) return;
  for (const FolderEntry& entry : *entries) {
    std::optional<pid_t> owner = temporaryNameOwner(entry.name);
    if (owner) removeIfRunGone(path::join(folder, entry.name), *owner, false);
  }
}

void removeDeadRunTempDirs() {
  std::string folder = tempDirectory();
  Result<std::vector<FolderEntry>> entries = readFolderEntries(folder);
  if (!entries.ok()) return;
  for (const FolderEntry& entry : *entries) {
    std::optional<pid_t> owner = runTempDirOwner(entry.name);
    if (owner) removeIfRunGone(path::join(folder, entry.name), *owner, true);
  }
}

}  // namespace qh
