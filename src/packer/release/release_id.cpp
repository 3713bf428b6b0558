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

void feedRecord(Digest& digest, std::string_view key, std::string_view value) {
  digest.update(key);
  digest.update("\n", 1);
  digest.update(value);
  digest.update("\n", 1);
}

std::string slashed(std::string_view text) { return trim(path::toSlash(text)); }

Result<std::vector<ReleaseFileInput>> normalizedFiles(const std::vector<ReleaseFileInput>& inputs) {
  std::vector<ReleaseFileInput> files;
  std::unordered_set<std::string> seen;
  for (const ReleaseFileInput& input : inputs) {
    // Not trimmed: spaces at either end belong to the file's name.
    ReleaseFileInput file{input.AbsPath, path::toSlash(input.RelPath)};
    if (!file.RelPath.empty() && file.RelPath.front() == '/') file.RelPath.erase(0, 1);
    if (isBlank(file.AbsPath) || isBlank(file.RelPath)) return errorf("release id file input is invalid");
    if (!seen.insert(toLower(file.RelPath)).second) return errorf("duplicate release id file path: %s", file.RelPath);
    files.push_back(std::move(file));
  }
  std::sort(files.begin(), files.end(),
            [](const ReleaseFileInput& a, const ReleaseFileInput& b) { return a.RelPath < b.RelPath; });
  return files;
}

struct FileDigest {
  int64_t size = 0;
  std::string sha256;
  Error err;
};

// The size and SHA-256 of one file: opened once (without blocking on what
// is no regular file), its status taken from the open file, read up to the
// size it has.
FileDigest digestOne(const ReleaseFileInput& file) {
  auto statFailed = [&](int err) {
    return FileDigest{0, "", errorf("stat release id file %s: %w", file.RelPath, pathError("stat", file.AbsPath, err))};
  };
  auto failed = [&](const Error& err) {
    return FileDigest{0, "", errorf("hash release id file %s: %w", file.RelPath, err)};
  };
  UniqueFd fd(::open(file.AbsPath.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (!fd.valid()) {
    // A file that is there but cannot be opened is told as the open failure.
    const int openErr = errno;
    if (::stat(file.AbsPath.c_str(), &info) != 0) return statFailed(errno);
    return failed(pathError("open", file.AbsPath, openErr));
  }
  if (::fstat(fd.get(), &info) != 0) return statFailed(errno);
  if (!S_ISREG(info.st_mode)) return failed(notRegularFileError(file.AbsPath, info.st_mode));
  Result<std::string> digest =
      digestOpenFile(fd.get(), file.AbsPath, Digest::Kind::SHA256, nullptr, static_cast<int64_t>(info.st_size));
  if (!digest.ok()) return failed(digest.error());
  return {info.st_size, hexEncode(*digest), Error()};
}

// The digests of all files, taken on every core.
std::vector<FileDigest> digestAll(const std::vector<ReleaseFileInput>& files) {
  std::vector<FileDigest> digests(files.size());
  Error spawn = util::forEachIndex(files.size(), [&](size_t i) { digests[i] = digestOne(files[i]); });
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

  Digest digest(Digest::Kind::SHA256);
  feedRecord(digest, "schema", "release-id-v1");
  feedRecord(digest, "appid", trim(options->AppID));
  feedRecord(digest, "version", trim(options->Version));
  feedRecord(digest, "os", trim(options->OS));
  feedRecord(digest, "arch", trim(options->Arch));
  feedRecord(digest, "updateMode", normalizeUpdateMode(options->UpdateMode));
  feedRecord(digest, "executable", slashed(options->Executable));
  for (size_t i = 0; i < options->Args.size(); ++i) {
    feedRecord(digest, "arg." + std::to_string(i), options->Args[i]);
  }
  for (size_t i = 0; i < options->PreservePaths.size(); ++i) {
    feedRecord(digest, "preservePath." + std::to_string(i), slashed(options->PreservePaths[i]));
  }
  const std::vector<FileDigest> digests = digestAll(*files);
  for (size_t i = 0; i < files->size(); ++i) {
    if (digests[i].err) return digests[i].err;
    feedRecord(digest, "file.path", (*files)[i].RelPath);
    feedRecord(digest, "file.size", std::to_string(digests[i].size));
    feedRecord(digest, "file.sha256", digests[i].sha256);
  }
  return "sha256:" + digest.finishHex();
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
  for (const ExtraFile& extra : extras) options.Files.push_back({extra.Path, extra.RelPath});
  for (const std::string& file : files) {
    options.Files.push_back({path::join(targetDir, file), path::join("package", file)});
  }
  return computeReleaseID(&options);
}

}  // namespace qh::packer
