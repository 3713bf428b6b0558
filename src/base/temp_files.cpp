/*
 * Makes temporary files and folders, and removes a folder tree at the end of a scope. makeTempDir
 * and makeTempFile give tryNames a function that creates one candidate and returns 0 or an errno
 * value; tryNames chooses the folder and the names, and goes on while a name is taken.
 * makeUnlinkedFileBeside takes its name from temporaryPathFor instead and tries once.
 */
#include "base/temp_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/temp_names.h"

namespace qh {
namespace {

constexpr int kAttempts = 10000;

std::string randomPart() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  // At most ten decimal digits, unpadded. runTempDirOwner accepts nothing but digits after the
  // last dash, so other characters here would hide leftover folders from removeDeadRunTempDirs.
  return format("%d", generator() % 10000000000ULL);
}

struct NamePattern {
  std::string prefix, suffix;
};

Result<NamePattern> splitPattern(std::string_view pattern) {
  if (pattern.find('/') != std::string_view::npos) return newError("pattern contains path separator");
  // The last star counts: "a*b*c" gives the prefix "a*b" and the suffix "c".
  size_t star = pattern.rfind('*');
  if (star == std::string_view::npos) return NamePattern{std::string(pattern), ""};
  return NamePattern{std::string(pattern.substr(0, star)), std::string(pattern.substr(star + 1))};
}

// Calls create(candidate) with fresh names until it does not fail with EEXIST.
template <class Create>
Error tryNames(const std::string& dir, std::string_view pattern, std::string_view op, Create create) {
  Result<NamePattern> parts = splitPattern(pattern);
  if (!parts.ok()) return errorf("%s %s: %w", op, path::join(dir, std::string(pattern)), parts.error());
  std::string folder = dir.empty() ? tempDirectory() : dir;
  for (int i = 0; i < kAttempts; i++) {
    std::string candidate = path::join(folder, parts->prefix + randomPart() + parts->suffix);
    int err = create(candidate);
    if (err == 0) return Error();
    // Only a taken name is worth another try; an error such as a missing folder would meet the
    // next name too.
    if (err != EEXIST) return pathError(op, candidate, err);
  }
  return pathError(op, path::join(folder, std::string(pattern)), EEXIST);
}

}  // namespace

std::string tempDirectory() {
  const char* dir = std::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

Result<std::string> makeTempDir(const std::string& dir, std::string_view pattern) {
  std::string made;
  Error err = tryNames(dir, pattern, "mkdir", [&](const std::string& candidate) {
    if (::mkdir(candidate.c_str(), 0700) != 0) return errno;
    made = candidate;
    return 0;
  });
  if (err) return err;
  return made;
}

Result<std::pair<std::string, UniqueFd>> makeTempFile(const std::string& dir, std::string_view pattern) {
  std::string made;
  UniqueFd fd;
  Error err = tryNames(dir, pattern, "open", [&](const std::string& candidate) {
    // O_EXCL makes an existing name, even a symbolic link, fail with EEXIST, so tryNames moves on.
    int opened = ::open(candidate.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (opened < 0) return errno;
    made = candidate;
    fd.reset(opened);
    return 0;
  });
  if (err) return err;
  return std::make_pair(made, std::move(fd));
}

Result<UniqueFd> makeUnlinkedFileBeside(const std::string& target) {
  const std::string path = temporaryPathFor(target);
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return pathError("create", path, errno);
  // From here the file has no name, and its space is freed once its last descriptor is closed.
  if (::unlink(path.c_str()) != 0) return pathError("remove", path, errno);
  return fd;
}

RemoveAllOnExit::~RemoveAllOnExit() {
  // The error_code overload reports a failed removal here instead of throwing out of the
  // destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

}  // namespace qh
