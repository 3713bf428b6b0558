/*
 * Lets a build hand back the artifacts of an earlier one when its inputs carry the same signature.
 * After a fresh build packCacheRecord describes the three artifacts and recordPackCache writes the
 * record; a later tryReusePackCache reads it, compares signatures and tests each artifact on disk
 * before it returns a result. Runs share the record and the manifest copy, both in the output
 * folder. setManifestAside reads the record, so the record has to be written before that call.
 * Apart from a record that is not a regular file, trouble reading it counts as a miss, not a
 * failure.
 */
#include "packer/cache/pack_cache.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/time.h"
#include "base/trusted_folder.h"
#include "base/whole_file.h"
#include "packer/inputs/mod_time.h"
#include "util/files.h"

namespace qh::packer {
namespace {

// Three short artifact entries fit in far less.
constexpr int64_t kMaxPackCacheBytes = 1 << 20;

// The cause of the error for a record someone else could have written.
const Error ErrForeignPackCache = newError("pack cache written by someone else");

// A recorded artifact names a regular file of the output folder itself, not
// a link, so nothing outside it is ever reused, moved or removed for it. It
// must be the user's own: another user can give a file of theirs the
// recorded size and time, or rewrite one that others can write after it
// was checked.
bool artifactUnchanged(const std::string& outputDir, const PackCacheArtifact& a, std::string* pathOut) {
  std::string name = trim(a.name);
  if (!path::isPlainName(name)) return false;
  std::string p = path::join(outputDir, name);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  if (!whyOthersCanChange(st, p).empty()) return false;
  // A zero size or time in the record is not compared.
  if (a.size > 0 && a.size != st.st_size) return false;
  // A changed time alone is not a miss: a touched file still passes when its MD5 equals the
  // recorded one, whatever the case of the hex digits. With no MD5 recorded the time has to match.
  // An equal time skips the hashing, which spares reading a large setup file.
  if (a.modTimeUnixNano != 0 && a.modTimeUnixNano != modTimeNanos(st)) {
    std::string md5 = trim(a.md5);
    if (md5.empty()) return false;
    auto actual = util::calculateMD5(p);
    if (!actual.ok() || !equalFold(*actual, md5)) return false;
  }
  *pathOut = p;
  return true;
}

// Keeps just the base name, since the reuse test looks in the output folder: out/App.exe is
// recorded as App.exe. A blank path gives an artifact without a name, and a file that stat cannot
// examine keeps size and time zero.
PackCacheArtifact describeArtifact(const std::string& rawPath, const std::string& md5, const std::string& sha512) {
  PackCacheArtifact a;
  a.md5 = trim(md5);
  a.sha512 = sha512;
  std::string p = trim(rawPath);
  if (p.empty()) return a;
  a.name = path::base(p);
  struct stat st {};
  if (::stat(p.c_str(), &st) == 0) {
    a.size = st.st_size;
    a.modTimeUnixNano = modTimeNanos(st);
  }
  return a;
}

}  // namespace

std::optional<bool> parseEnvBool(const char* name) {
  const char* raw = std::getenv(name);
  if (!raw) return std::nullopt;
  std::string v = toLower(trim(raw));
  if (v == "1" || v == "true" || v == "yes" || v == "on") return true;
  if (v == "0" || v == "false" || v == "no" || v == "off") return false;
  return std::nullopt;
}

bool packCacheEnabled(const std::string& setupTarget) {
  if (setupTarget == "dir") return false;
  // An explicit QUILLHAVEN_PACK_CACHE outranks both switches below: with it set to 1 and
  // QUILLHAVEN_NO_CACHE also 1, the cache is used. A word parseEnvBool does not know, such as
  // maybe, decides nothing and falls through.
  if (auto forced = parseEnvBool("QUILLHAVEN_PACK_CACHE")) return *forced;
  if (parseEnvBool("QUILLHAVEN_NO_CACHE").value_or(false)) return false;
  if (parseEnvBool("QUILLHAVEN_PACK_NO_CACHE").value_or(false)) return false;
  return true;
}

std::string packCachePath(const std::string& outputDir) {
  // A blank folder gives the bare file name, which is resolved against the current directory.
  if (isBlank(outputDir)) return kPackCacheFileName;
  return path::join(outputDir, kPackCacheFileName);
}

Result<PackCacheFile> readPackCache(const std::string& outputDir) {
  std::string p = packCachePath(outputDir);
  Result<StateFile> file = openStateFile(p, O_RDONLY | O_NOFOLLOW);
  if (!file.ok()) return file.error();
  // The writer is checked before the content is read, so a record that others could change is
  // never parsed.
  if (!file->foreignWriter.empty())
    return Error::make(format("ignoring %s: %s", p, file->foreignWriter), ErrForeignPackCache);
  Result<std::string> bytes = readStateFile(*file, p, kMaxPackCacheBytes);
  if (!bytes.ok()) return bytes.error();
  PackCacheFile record;
  record.schema = 0;  // a record that names none is of no schema known
  if (Error err = json::decodeRecord(*bytes, record, "record")) return errorf("decode pack cache %s: %w", p, err);
  if (record.schema != 2) return errorf("unsupported pack cache schema: %d", record.schema);
  // Signatures are compared trimmed in tryReusePackCache, so a blank one here would match a blank
  // signature of the caller.
  if (isBlank(record.signature)) return newError("pack cache signature is empty");
  return record;
}

Error writePackCache(const std::string& outputDir, PackCacheFile record) {
  if (!isBlank(outputDir)) {
    if (Error e = makeDirs(outputDir, 0755)) return e;
  }
  record.schema = 2;
  record.goos = "windows";
  record.goarch = "amd64";
  if (isBlank(record.createdAt)) record.createdAt = Time::now().rfc3339();
  // Written whole beside the record and renamed over it, so a reader sees
  // the old record or the new one.
  return writeFileAtomic(packCachePath(outputDir), json::encodeRecord(record) + "\n", 0644);
}

Result<std::optional<BuildResult>> tryReusePackCache(const std::string& outputDir, const std::string& signature,
                                                     const std::string& tempDir, bool manifestWanted, Logger& logger) {
  auto record = readPackCache(outputDir);
  if (!record.ok()) {
    if (is(record.error(), ErrNotRegularFile)) return record.error();
    if (is(record.error(), ErrForeignPackCache)) logger.warn(record.error().message());
    return std::optional<BuildResult>();
  }
  if (trim(record->signature) != trim(signature)) return std::optional<BuildResult>();
  BuildResult result;
  if (!artifactUnchanged(outputDir, record->setup, &result.SetupPath)) return std::optional<BuildResult>();
  if (!artifactUnchanged(outputDir, record->update, &result.UpdatePath)) return std::optional<BuildResult>();
  // The manifest may have been set aside under the copy name. The copy has to match the size, time
  // and MD5 recorded for the manifest, so only the name is swapped.
  if (!artifactUnchanged(outputDir, record->manifest, &result.ManifestPath)) {
    PackCacheArtifact copy = record->manifest;
    copy.name = kPackCacheManifestCopyName;
    // The first test may have failed because of the name, and that name becomes the rename target
    // below, so it must be plain before anything moves.
    if (!path::isPlainName(trim(record->manifest.name))) return std::optional<BuildResult>();
    if (!artifactUnchanged(outputDir, copy, &result.ManifestPath)) return std::optional<BuildResult>();
    if (manifestWanted) {
      std::string own = path::join(outputDir, trim(record->manifest.name));
      // Moved only now, after the setup and the update passed, so a miss on either leaves the copy
      // waiting.
      if (::rename(result.ManifestPath.c_str(), own.c_str()) != 0) return std::optional<BuildResult>();
      result.ManifestPath = own;
    }
  }
  result.SetupMD5 = trim(record->setup.md5);
  result.UpdateMD5 = trim(record->update.md5);
  result.ManifestMD5 = trim(record->manifest.md5);
  result.SetupSHA512 = record->setup.sha512;
  result.UpdateSHA512 = record->update.sha512;
  result.ManifestSHA512 = record->manifest.sha512;
  if (!record->releaseID.empty()) result.ReleaseID = record->releaseID;
  result.TempDir = tempDir;
  return std::optional<BuildResult>(std::move(result));
}

void setManifestAside(const std::string& outputDir, const std::string& manifestPath) {
  std::string manifest = trim(manifestPath);
  if (manifest.empty()) return;
  std::string copy = path::join(outputDir, kPackCacheManifestCopyName);
  // Without this test the copy itself could reach the unlink below, because the record names the
  // manifest by its own name.
  if (path::clean(manifest) == path::clean(copy)) return;
  auto record = readPackCache(outputDir);
  // A rename keeps the size and time the record holds, so the copy passes
  // the reuse test as the manifest would.
  if (record.ok() && trim(record->manifest.name) == path::base(manifest) &&
      path::absolute(path::dir(manifest)) == path::absolute(outputDir) &&
      ::rename(manifest.c_str(), copy.c_str()) == 0) {
    return;
  }
  ::unlink(manifest.c_str());
}

// Sizes and times are read from disk at this moment, so the call belongs after the last change to
// the artifacts and before setManifestAside moves the manifest.
PackCacheFile packCacheRecord(const std::string& signature, const BuildResult& result) {
  PackCacheFile record;
  record.signature = trim(signature);
  record.setup = describeArtifact(result.SetupPath, result.SetupMD5, result.SetupSHA512);
  record.update = describeArtifact(result.UpdatePath, result.UpdateMD5, result.UpdateSHA512);
  record.manifest = describeArtifact(result.ManifestPath, result.ManifestMD5, result.ManifestSHA512);
  record.releaseID = result.ReleaseID.value_or("");
  return record;
}

void recordPackCache(const std::string& outputDir, PackCacheFile record, Logger& logger) {
  // A blank signature leaves an existing record as it is.
  if (isBlank(record.signature)) return;
  if (Error e = writePackCache(outputDir, std::move(record))) logger.warn(format("Failed to write pack cache: %v", e));
}

void recordPackCache(const std::string& outputDir, const std::string& signature, const BuildResult& result,
                     Logger& logger) {
  recordPackCache(outputDir, packCacheRecord(signature, result), logger);
}

}  // namespace qh::packer
