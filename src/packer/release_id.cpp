/*
 * Builds a release id by streaming key and value records into one SHA-256. The build entry point
 * turns a configuration and its file lists into options; the options entry point checks and sorts
 * the files before hashing anything, then feeds the settings and, for each file, its path, size
 * and content digest. The digest covers the records in sequence, so the keys, their order and the
 * way values are normalised are all part of the id: altering one of them gives unchanged input a
 * different id.
 */
#include "packer/release_id.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <unordered_set>

#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "packer/app_metadata.h"

namespace qh::packer {
namespace {

// The newline after the key keeps key "ab" with value "c" from hashing like key "a" with value
// "bc".
void feedRecord(Digest& digest, std::string_view key, std::string_view value) {
  digest.update(key);
  digest.update("\n", 1);
  digest.update(value);
  digest.update("\n", 1);
}

std::string slashed(std::string_view text) { return trim(replaceAll(text, "\\", "/")); }

Result<std::vector<ReleaseFileInput>> normalizedFiles(const std::vector<ReleaseFileInput>& inputs) {
  std::vector<ReleaseFileInput> files;
  std::unordered_set<std::string> seen;
  for (const ReleaseFileInput& input : inputs) {
    ReleaseFileInput file{trim(input.AbsPath), slashed(input.RelPath)};
    // One leading slash is dropped before the empty check, so "/bin/a.dll" becomes "bin/a.dll" and
    // a lone "/" is refused.
    if (!file.RelPath.empty() && file.RelPath.front() == '/') file.RelPath.erase(0, 1);
    if (file.AbsPath.empty() || file.RelPath.empty()) return errorf("release id file input is invalid");
    // Duplicates are found without regard to case, so "Bin/a.dll" and "bin/A.dll" clash, but the
    // path that is hashed keeps its case.
    if (!seen.insert(toLower(file.RelPath)).second) return errorf("duplicate release id file path: %s", file.RelPath);
    files.push_back(std::move(file));
  }
  // Sorting makes the id independent of the order in which the files were listed.
  std::sort(files.begin(), files.end(),
            [](const ReleaseFileInput& a, const ReleaseFileInput& b) { return a.RelPath < b.RelPath; });
  return files;
}

Error feedFile(Digest& digest, const ReleaseFileInput& file) {
  struct stat info;
  if (::stat(file.AbsPath.c_str(), &info) != 0) {
    return errorf("stat release id file %s: %w", file.RelPath, pathError("stat", file.AbsPath, errno));
  }
  // The content is hashed before the first record is fed, so a file that can't be read adds
  // nothing to the digest.
  auto sha = calculateFileSHA256(file.AbsPath);
  if (!sha.ok()) return errorf("hash release id file %s: %w", file.RelPath, sha.error());
  feedRecord(digest, "file.path", file.RelPath);
  feedRecord(digest, "file.size", std::to_string(static_cast<int64_t>(info.st_size)));
  feedRecord(digest, "file.sha256", *sha);
  return {};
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
  // Arguments are hashed untrimmed and under their index, so both their spacing and their order
  // change the id.
  for (size_t i = 0; i < options->Args.size(); ++i) {
    feedRecord(digest, "arg." + std::to_string(i), options->Args[i]);
  }
  for (size_t i = 0; i < options->PreservePaths.size(); ++i) {
    feedRecord(digest, "preservePath." + std::to_string(i), slashed(options->PreservePaths[i]));
  }
  for (const ReleaseFileInput& file : *files) {
    if (Error err = feedFile(digest, file)) return err;
  }
  return "sha256:" + digest.finishHex();
}

Result<std::string> computeBuildReleaseID(const BuildConfig& cfg, const std::string& targetDir,
                                          const std::vector<std::string>& files, const std::vector<ExtraFile>& extras,
                                          const std::string& executable) {
  // The order of the cases matters: omission wins over a given id, and a given id is returned
  // without reading any file.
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
    // Collected files are named below "package", so "bin/a.dll" is hashed as "package/bin/a.dll"
    // and does not clash with an extra file whose own path is "bin/a.dll".
    options.Files.push_back({path::join(targetDir, file), path::join("package", file)});
  }
  return computeReleaseID(&options);
}

}  // namespace qh::packer
