#include "packer/release/release_id.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "packer/release/app_metadata.h"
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

// A file input with its path inside the release normalised; the file on
// disk is named by the caller's input.
struct NormalizedFile {
  const std::string* absPath;
  std::string relPath;
};

Result<std::vector<NormalizedFile>> normalizedFiles(const std::vector<ReleaseFileInput>& inputs) {
  std::vector<NormalizedFile> files;
  files.reserve(inputs.size());
  std::unordered_set<std::string> seen;
  seen.reserve(inputs.size());
  for (const ReleaseFileInput& input : inputs) {
    // Not trimmed: spaces at either end belong to the file's name.
    NormalizedFile file{&input.AbsPath, path::toSlash(input.RelPath)};
    if (!file.relPath.empty() && file.relPath.front() == '/') file.relPath.erase(0, 1);
    if (isBlank(input.AbsPath) || isBlank(file.relPath)) return errorf("release id file input is invalid");
    if (!seen.insert(toLower(file.relPath)).second) return errorf("duplicate release id file path: %s", file.relPath);
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(),
            [](const NormalizedFile& a, const NormalizedFile& b) { return a.relPath < b.relPath; });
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

FileDigest statFailed(const NormalizedFile& file, int err) {
  return statFailed(file, pathError("stat", *file.absPath, err));
}

// The size and SHA-256 of an open file: its status taken from the open
// file, read up to the size it has.
FileDigest digestOpen(const NormalizedFile& file, const UniqueFd& fd) {
  struct stat info {};
  if (Error err = statRegularFile(fd.get(), *file.absPath, info)) {
    return is(err, ErrNotRegularFile) ? hashFailed(file, err) : statFailed(file, err);
  }
  Result<std::string> digest =
      digestOpenFile(fd.get(), *file.absPath, Digest::Kind::SHA256, nullptr, static_cast<int64_t>(info.st_size));
  if (!digest.ok()) return hashFailed(file, digest.error());
  return {info.st_size, hexEncode(*digest), Error()};
}

// O_NONBLOCK: what is no regular file must not block the open; reads of a
// regular file are not affected by it.
constexpr int kFileFlags = O_RDONLY | O_NONBLOCK | O_CLOEXEC;

// The file opened by its whole path; a failure is told as the open's when
// the file is there, else as the status's.
FileDigest digestByPath(const NormalizedFile& file) {
  UniqueFd fd(::open(file.absPath->c_str(), kFileFlags));
  if (!fd.valid()) {
    const int openErr = errno;
    struct stat info {};
    if (::stat(file.absPath->c_str(), &info) != 0) return statFailed(file, errno);
    return hashFailed(file, pathError("open", *file.absPath, openErr));
  }
  return digestOpen(file, fd);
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
  for (size_t i = 0; i < files.size(); ++i) {
    if (runs.empty() || runs.back().end - runs.back().first == kRunFiles ||
        path::dir(*files[i].absPath) != path::dir(*files[runs.back().first].absPath)) {
      runs.push_back({i, i});
    }
    runs.back().end = i + 1;
  }
  return runs;
}

void digestRun(const std::vector<NormalizedFile>& files, FolderRun run, std::vector<FileDigest>& digests) {
  UniqueFd dir(::open(path::dir(*files[run.first].absPath).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  for (size_t i = run.first; i < run.end; ++i) {
    const std::string name = path::base(*files[i].absPath);
    UniqueFd fd(dir.valid() ? ::openat(dir.get(), name.c_str(), kFileFlags) : -1);
    // Whatever fails here is found again, and told, by the whole path.
    digests[i] = fd.valid() ? digestOpen(files[i], fd) : digestByPath(files[i]);
  }
}

// The digests of all files, taken on every core.
std::vector<FileDigest> digestAll(const std::vector<NormalizedFile>& files) {
  std::vector<FileDigest> digests(files.size());
  const std::vector<FolderRun> runs = folderRuns(files);
  Error spawn = util::forEachIndex(runs.size(), [&](size_t i) { digestRun(files, runs[i], digests); });
  if (spawn) {
    for (FileDigest& digest : digests) {
      if (digest.sha256.empty() && !digest.err) digest.err = spawn;
    }
  }
  return digests;
}

}  // namespace

Result<std::string> calculateFileSHA256(const std::string& path) {
  Result<std::string> digest = digestFile(path, Digest::Kind::SHA256);
  if (!digest.ok()) return digest.error();
  return hexEncode(*digest);
}

Result<std::string> computeReleaseID(const ReleaseIDOptions* options) {
  if (!options) return errorf("release id options are nil");
  auto files = normalizedFiles(options->Files);
  if (!files.ok()) return files.error();

  RecordStream stream;
  stream.add("schema", "release-id-v1");
  stream.add("appid", trim(options->AppID));
  stream.add("version", trim(options->Version));
  stream.add("os", trim(options->OS));
  stream.add("arch", trim(options->Arch));
  stream.add("updateMode", normalizeUpdateMode(options->UpdateMode));
  stream.add("executable", slashed(options->Executable));
  for (size_t i = 0; i < options->Args.size(); ++i) {
    stream.add("arg." + std::to_string(i), options->Args[i]);
  }
  for (size_t i = 0; i < options->PreservePaths.size(); ++i) {
    stream.add("preservePath." + std::to_string(i), slashed(options->PreservePaths[i]));
  }
  const std::vector<FileDigest> digests = digestAll(*files);
  for (size_t i = 0; i < files->size(); ++i) {
    if (digests[i].err) return digests[i].err;
    stream.add("file.path", (*files)[i].relPath);
    stream.add("file.size", std::to_string(digests[i].size));
    stream.add("file.sha256", digests[i].sha256);
  }
  return "sha256:" + stream.finishHex();
}

Result<std::string> computeBuildReleaseID(const BuildConfig& cfg, const std::string& targetDir,
                                          std::span<const std::string> files, const std::vector<ExtraFile>& extras,
                                          const std::string& executable) {
  if (cfg.OmitReleaseID) return std::string();
  std::string given = trim(cfg.ReleaseID);
  if (!given.empty()) return given;

  ReleaseIDOptions options;
  options.AppID = cfg.Config.AppID;
  options.Version = cfg.Version;
  options.OS = "windows";
  options.Arch = "amd64";
  options.UpdateMode = cfg.Config.Update;
  options.Executable = executable;
  options.PreservePaths = cfg.Config.Package.PreservePaths;
  options.Files.reserve(extras.size() + files.size());
  for (const ExtraFile& extra : extras) options.Files.push_back({extra.Path, extra.RelPath});
  for (const std::string& file : files) {
    options.Files.push_back({path::join(targetDir, file), path::join("package", file)});
  }
  return computeReleaseID(&options);
}

}  // namespace qh::packer
