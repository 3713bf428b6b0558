#include "packer/release/release_id.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <unordered_set>

#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "packer/inputs/package_path.h"
#include "packer/release/app_metadata.h"
#include "util/parallel_sort.h"
#include "util/threads.h"

namespace qh::packer {
namespace {

// The record stream's SHA-256, fed in pieces of some KiB rather than a
// few bytes at a time: three records per file add up.
class RecordStream {
 public:
  void add(std::string_view key, std::string_view value) {
    text_.append(key).append(1, '\n').append(value).append(1, '\n');
    if (text_.size() >= kPiece) flush();
  }
  std::string finishHex() {
    flush();
    return digest_.finishHex();
  }

 private:
  static constexpr size_t kPiece = 64 * 1024;
  void flush() {
    digest_.update(text_);
    text_.clear();
  }
  Digest digest_{Digest::Kind::SHA256};
  std::string text_;
};

std::string slashed(std::string_view text) { return trim(path::toSlash(text)); }

// A file of the release and its path inside it. The file on disk is named
// by onDisk: a path, or with inFolder a name below the folder the digests
// are taken in (the application folder of a build), opened from it.
struct NormalizedFile {
  std::string_view onDisk;
  bool inFolder = false;
  bool valid = false;  // neither the file nor its path in the release is blank
  std::string relPath;
};

// Where the digests are taken: the folder names below it are opened from,
// and its path for the messages that name such a file.
struct DigestRoot {
  int fd = AT_FDCWD;
  std::string_view path;
  std::string pathOf(const NormalizedFile& file) const {
    return file.inFolder ? path::join(path, file.onDisk) : std::string(file.onDisk);
  }
};

// Runs each(i) for every index below count, in blocks on every core.
void forEachInBlocks(size_t count, const std::function<void(size_t)>& each) {
  constexpr size_t kBlock = 4096;
  const size_t blocks = (count + kBlock - 1) / kBlock;
  auto block = [&](size_t b) {
    for (size_t i = b * kBlock; i < std::min(count, (b + 1) * kBlock); ++i) each(i);
  };
  if (util::forEachIndex(blocks, block)) {
    for (size_t b = 0; b < blocks; ++b) block(b);
  }
}

// The first input whose path, in lower case, an earlier input has; none
// when there is no such input. The paths are compared by a hash of their
// lower case first, on every core; only paths that share a hash are
// compared in order.
std::optional<size_t> firstDuplicate(const std::vector<NormalizedFile>& files) {
  std::vector<std::pair<uint64_t, uint32_t>> hashes(files.size());
  forEachInBlocks(files.size(), [&](size_t i) {
    hashes[i] = {std::hash<std::string>()(toLower(files[i].relPath)), static_cast<uint32_t>(i)};
  });
  util::parallelSort(hashes, std::less<>());
  std::vector<uint32_t> shared;
  for (size_t i = 0; i < hashes.size(); ++i) {
    const bool likeNext = i + 1 < hashes.size() && hashes[i + 1].first == hashes[i].first;
    const bool likePrevious = i > 0 && hashes[i - 1].first == hashes[i].first;
    if (likeNext || likePrevious) shared.push_back(hashes[i].second);
  }
  std::sort(shared.begin(), shared.end());
  std::unordered_set<std::string> seen;
  for (uint32_t i : shared) {
    if (!seen.insert(toLower(files[i].relPath)).second) return i;
  }
  return std::nullopt;
}

// The inputs checked in their given order and sorted by their paths in the
// release.
Result<std::vector<NormalizedFile>> checkedAndSorted(std::vector<NormalizedFile> files) {
  const auto invalid = std::find_if(files.begin(), files.end(), [](const NormalizedFile& f) { return !f.valid; });
  const std::optional<size_t> duplicate = firstDuplicate(files);
  if (invalid != files.end() && (!duplicate || static_cast<size_t>(invalid - files.begin()) <= *duplicate)) {
    return errorf("release id file input is invalid");
  }
  if (duplicate) return errorf("duplicate release id file path: %s", files[*duplicate].relPath);
  util::parallelSort(files, [](const NormalizedFile& a, const NormalizedFile& b) { return a.relPath < b.relPath; });
  return files;
}

// Whether a cleaned path names a file inside the release.
bool namesFileInRelease(const std::string& relPath) { return !namesNothing(relPath) && !leavesPackage(relPath); }

// A file named by its path.
NormalizedFile pathFile(std::string_view onDisk, std::string_view relPath) {
  NormalizedFile file{onDisk, false, false, cleanPackagePath(relPath)};
  file.valid = !isBlank(onDisk) && namesFileInRelease(file.relPath);
  return file;
}

std::vector<NormalizedFile> normalizedInputs(const std::vector<ReleaseFileInput>& inputs) {
  std::vector<NormalizedFile> files(inputs.size());
  forEachInBlocks(inputs.size(), [&](size_t i) { files[i] = pathFile(inputs[i].AbsPath, inputs[i].RelPath); });
  return files;
}

struct FileDigest {
  int64_t size = 0;
  std::string sha256;
  Error err;
};

FileDigest hashFailed(const NormalizedFile& file, const Error& err) {
  return FileDigest{0, "", errorf("hash release id file %s: %w", file.relPath, err)};
}

FileDigest statFailed(const NormalizedFile& file, const Error& err) {
  return FileDigest{0, "", errorf("stat release id file %s: %w", file.relPath, err)};
}

// The size and SHA-256 of an open regular file: its status taken from the
// open file, read up to the size it has. Nothing on a failure, which the
// caller tells by the file's whole path.
std::optional<FileDigest> digestOpen(const UniqueFd& fd, const Context& ctx) {
  struct stat info {};
  if (statRegularFile(fd.get(), "", info)) return std::nullopt;
  Result<std::string> digest =
      digestOpenFile(fd.get(), "", Digest::Kind::SHA256, nullptr, static_cast<int64_t>(info.st_size), &ctx);
  if (!digest.ok()) return std::nullopt;
  return FileDigest{info.st_size, hexEncode(*digest), Error()};
}

// O_NONBLOCK: what is no regular file must not block the open; reads of a
// regular file are not affected by it.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// The file opened by its whole path; a failure is told as the open's when
// the file is there, else as the status's.
FileDigest digestByPath(const NormalizedFile& file, const DigestRoot& root, const Context& ctx) {
  const std::string onDisk = root.pathOf(file);
  UniqueFd fd(::open(onDisk.c_str(), kFileFlags));
  if (!fd.valid()) {
    const int openErr = errno;
    struct stat info {};
    if (::stat(onDisk.c_str(), &info) != 0) return statFailed(file, pathError("stat", onDisk, errno));
    return hashFailed(file, pathError("open", onDisk, openErr));
  }
  struct stat info {};
  if (Error err = statRegularFile(fd.get(), onDisk, info)) {
    return is(err, ErrNotRegularFile) ? hashFailed(file, err) : statFailed(file, err);
  }
  Result<std::string> digest =
      digestOpenFile(fd.get(), onDisk, Digest::Kind::SHA256, nullptr, static_cast<int64_t>(info.st_size), &ctx);
  if (!digest.ok()) return hashFailed(file, digest.error());
  return {info.st_size, hexEncode(*digest), Error()};
}

// Files that follow one another in sorted order and lie in one folder:
// each is opened relative to that folder, a lookup of its own name instead
// of its whole path. A run holds at most kRunFiles files, so that the files
// of a large folder still spread over the cores.
struct FolderRun {
  size_t first = 0, end = 0;
};
constexpr size_t kRunFiles = 32;

std::vector<FolderRun> folderRuns(const std::vector<NormalizedFile>& files) {
  std::vector<FolderRun> runs;
  std::string runFolder;
  for (size_t i = 0; i < files.size(); ++i) {
    std::string folder = path::dir(files[i].onDisk);
    if (runs.empty() || runs.back().end - runs.back().first == kRunFiles || folder != runFolder ||
        files[i].inFolder != files[runs.back().first].inFolder) {
      runs.push_back({i, i});
      runFolder = std::move(folder);
    }
    runs.back().end = i + 1;
  }
  return runs;
}

// Stops at a cancel, leaving the digests not taken empty.
void digestRun(const std::vector<NormalizedFile>& files, FolderRun run, const DigestRoot& root, const Context& ctx,
               std::vector<FileDigest>& digests) {
  const NormalizedFile& first = files[run.first];
  const UniqueFd dir(
      ::openat(first.inFolder ? root.fd : AT_FDCWD, path::dir(first.onDisk).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = run.first; i < run.end && !ctx.done(); ++i) {
    const std::string name = path::base(files[i].onDisk);
    UniqueFd fd(dir.valid() ? ::openat(dir.get(), name.c_str(), kFileFlags) : -1);
    std::optional<FileDigest> digest = fd.valid() ? digestOpen(fd, ctx) : std::nullopt;
    // Whatever fails here is found again, and told, by the whole path.
    digests[i] = digest ? std::move(*digest) : digestByPath(files[i], root, ctx);
  }
}

// The digests of all files, taken on every core; after a cancel, some of
// them are left empty.
std::vector<FileDigest> digestAll(const std::vector<NormalizedFile>& files, const DigestRoot& root,
                                  const Context& ctx) {
  std::vector<FileDigest> digests(files.size());
  const std::vector<FolderRun> runs = folderRuns(files);
  Error spawn = util::forEachIndex(runs.size(), [&](size_t i) { digestRun(files, runs[i], root, ctx, digests); });
  if (spawn) {
    for (FileDigest& digest : digests) {
      if (digest.sha256.empty() && !digest.err) digest.err = spawn;
    }
  }
  return digests;
}

struct ReleaseSettings {
  std::string_view appID, version, os, arch, updateMode, executable;
  std::span<const std::string> args, preservePaths;
};

Result<std::string> releaseID(const ReleaseSettings& settings, std::vector<NormalizedFile> inputs,
                              const DigestRoot& root, const Context& ctx) {
  auto files = checkedAndSorted(std::move(inputs));
  if (!files.ok()) return files.error();

  RecordStream stream;
  stream.add("schema", "release-id-v1");
  stream.add("appid", trim(settings.appID));
  stream.add("version", trim(settings.version));
  stream.add("os", trim(settings.os));
  stream.add("arch", trim(settings.arch));
  stream.add("updateMode", normalizeUpdateMode(settings.updateMode));
  stream.add("executable", slashed(settings.executable));
  for (size_t i = 0; i < settings.args.size(); ++i) {
    stream.add("arg." + std::to_string(i), settings.args[i]);
  }
  for (size_t i = 0; i < settings.preservePaths.size(); ++i) {
    stream.add("preservePath." + std::to_string(i), slashed(settings.preservePaths[i]));
  }
  const std::vector<FileDigest> digests = digestAll(*files, root, ctx);
  if (Error err = ctx.err()) return err;
  for (size_t i = 0; i < files->size(); ++i) {
    if (digests[i].err) return digests[i].err;
    stream.add("file.path", (*files)[i].relPath);
    stream.add("file.size", std::to_string(digests[i].size));
    stream.add("file.sha256", digests[i].sha256);
  }
  return "sha256:" + stream.finishHex();
}

// Whether path::join of a folder and name would give the two with one
// slash between: name has no empty, "." or ".." part.
bool isCleanName(std::string_view name) {
  return !path::anyElement(name, [](std::string_view part) { return part.empty() || part == "." || part == ".."; });
}

// A collected file of a build, at "package/" and its name in the release:
// opened by that name below the application folder, or by the whole path
// when the name is not clean (wholePath holds it then).
NormalizedFile collectedFile(const std::string& targetDir, const std::string& name, std::string& wholePath) {
  if (!isCleanName(name)) {
    wholePath = path::join(targetDir, name);
    return pathFile(wholePath, path::join("package", name));
  }
  std::string relPath;
  relPath.reserve(8 + name.size());
  relPath.append("package/").append(name);
  NormalizedFile file{name, true, false, cleanPackagePath(relPath)};
  // Joined to a folder, a name is blank only when the folder is empty.
  file.valid = namesFileInRelease(file.relPath) && !(targetDir.empty() && isBlank(name));
  return file;
}

}  // namespace

Result<std::string> calculateFileSHA256(const std::string& path) {
  Result<std::string> digest = digestFile(path, Digest::Kind::SHA256);
  if (!digest.ok()) return digest.error();
  return hexEncode(*digest);
}

Result<std::string> computeReleaseID(const ReleaseIDOptions* options) {
  if (!options) return errorf("release id options are nil");
  const ReleaseSettings settings{options->AppID,      options->Version,    options->OS,   options->Arch,
                                 options->UpdateMode, options->Executable, options->Args, options->PreservePaths};
  return releaseID(settings, normalizedInputs(options->Files), DigestRoot{}, Context::background());
}

Result<std::string> computeBuildReleaseID(const Context& ctx, const BuildConfig& cfg, const std::string& targetDir,
                                          std::span<const std::string> files, const std::vector<ExtraFile>& extras,
                                          const std::string& executable) {
  if (cfg.OmitReleaseID) return std::string();
  std::string given = trim(cfg.ReleaseID);
  if (!given.empty()) return given;

  std::vector<NormalizedFile> inputs(extras.size() + files.size());
  for (size_t i = 0; i < extras.size(); ++i) inputs[i] = pathFile(extras[i].Path, extras[i].RelPath);
  std::vector<std::string> wholePaths(files.size());
  forEachInBlocks(files.size(),
                  [&](size_t i) { inputs[extras.size() + i] = collectedFile(targetDir, files[i], wholePaths[i]); });
  const UniqueFd folder(::open(targetDir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  const DigestRoot root{folder.valid() ? folder.get() : -1, targetDir};
  const ReleaseSettings settings{cfg.Config.AppID,  cfg.Version, "windows", "amd64",
                                 cfg.Config.Update, executable,  {},        cfg.Config.Package.PreservePaths};
  return releaseID(settings, std::move(inputs), root, ctx);
}

}  // namespace qh::packer
