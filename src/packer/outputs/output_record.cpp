// The output record: reading, writing, and telling the tool's files among the application files.
#include "packer/outputs/output_record.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <set>

#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/temp_names.h"
#include "base/whole_file.h"
#include "packer/cache/pack_cache.h"
#include "packer/inputs/mod_time.h"
#include "packer/outputs/output_lock.h"
#include "util/files.h"

namespace qh::packer::outputs {
namespace {

constexpr int64_t kRecordSchema = 1;
// A folder artifact of a million files still fits.
constexpr int64_t kMaxRecordBytes = int64_t{256} << 20;

// The entry itself, a link not followed, as the record keeps it.
bool describe(const std::string& p, const std::string& rel, RecordedFile* out, bool* folder = nullptr) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return false;
  *out = {rel, st.st_size, modTimeNanos(st)};
  if (folder) *folder = S_ISDIR(st.st_mode);
  return true;
}

bool unchanged(const std::string& p, const RecordedFile& recorded) {
  RecordedFile now;
  bool folder = false;
  return describe(p, recorded.path, &now, &folder) && !folder && now.size == recorded.size &&
         now.modTimeUnixNano == recorded.modTimeUnixNano;
}

// The file: its schema and the outputs.
struct RecordFile {
  int64_t schema = kRecordSchema;
  std::vector<RecordedOutput>& outputs;

  template <class V>
  void fields(V& v) {
    v("schema", schema);
    v("outputs", outputs);
  }
};

bool blankPath(const RecordedFile& f) { return isBlank(f.path); }

// Entries without a path name nothing of the folder: they are passed over.
void dropBlankPaths(std::vector<RecordedOutput>& outputs) {
  std::erase_if(outputs, [](const RecordedOutput& o) { return blankPath(o.entry); });
  for (RecordedOutput& o : outputs) std::erase_if(o.files, blankPath);
}

// A folder artifact with every entry below it.
bool describeFolder(const std::string& p, RecordedOutput* out) {
  auto [files, err] = util::collectFiles(p);
  if (err) return false;
  out->folder = true;
  for (const std::string& f : files) {
    RecordedFile file;
    if (describe(path::join(p, f), f, &file)) out->files.push_back(file);
  }
  return true;
}

// The artifact at p (a file, or a folder with every entry below it),
// recorded under rel.
bool describeOutput(const std::string& p, const std::string& rel, RecordedOutput* out) {
  bool folder = false;
  if (!describe(p, rel, &out->entry, &folder)) return false;
  return !folder || describeFolder(p, out);
}

// The output as it still stands in dir: changed files dropped; false when
// nothing of it is left.
bool refresh(const std::string& dir, RecordedOutput& o) {
  std::string p = path::join(dir, o.entry.path);
  if (!o.folder) return unchanged(p, o.entry);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  std::erase_if(o.files, [&](const RecordedFile& f) { return !unchanged(path::join(p, f.path), f); });
  return !o.files.empty();
}

bool isToolStateName(const std::string& name) {
  static const std::set<std::string> names = {kOutputRecordFileName, kPackCacheFileName,
                                              std::string(kPackCacheFileName) + ".tmp", kPackCacheManifestCopyName,
                                              kOutputLockFileName};
  return names.count(name) > 0;
}

bool hasTemporaryElement(std::string_view rel) {
  return path::anyElement(rel, [](std::string_view element) { return temporaryNameOwner(element).has_value(); });
}

// For every record in the tree: the tree-relative paths it recognises as
// unchanged outputs, each mapped to the index of its output.
Error matchRecord(const std::string& root, const std::string& recordDir, std::map<std::string, int>& owned,
                  int& nextOutput, std::vector<std::string>& warnings) {
  std::string folder = recordDir.empty() ? root : path::join(root, recordDir);
  auto inTree = [&](const std::string& rel) { return recordDir.empty() ? rel : recordDir + "/" + rel; };
  Result<OutputRecord> record = readOutputRecord(folder);
  if (!record.ok()) return record.error();
  if (!record->ignored.empty()) warnings.push_back(record->ignored);
  for (RecordedOutput& o : record->outputs) {
    int id = nextOutput++;
    if (!o.folder) {
      if (unchanged(path::join(folder, o.entry.path), o.entry)) owned[inTree(path::clean(o.entry.path))] = id;
      continue;
    }
    for (const RecordedFile& f : o.files) {
      std::string rel = path::clean(o.entry.path + "/" + f.path);
      if (unchanged(path::join(folder, rel), f)) owned[inTree(rel)] = id;
    }
  }
  return Error();
}

// Whether what stands at p is the output o as it was written: a file
// unchanged, or a folder all of whose files are recorded files of it,
// unchanged.
bool standsAsRecorded(const std::string& p, const RecordedOutput& o) {
  if (!o.folder) return unchanged(p, o.entry);
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  auto [files, err] = util::collectFiles(p);
  if (err) return false;
  std::map<std::string, const RecordedFile*> recorded;
  for (const RecordedFile& f : o.files) recorded[path::clean(f.path)] = &f;
  return std::all_of(files.begin(), files.end(), [&](const std::string& f) {
    auto it = recorded.find(f);
    return it != recorded.end() && unchanged(path::join(p, f), *it->second);
  });
}

// Writes the record whole; removes it when nothing of ours is left.
Error writeRecord(const std::string& outputDir, std::vector<RecordedOutput>& outputs) {
  std::string recordPath = path::join(outputDir, kOutputRecordFileName);
  if (outputs.empty()) {
    if (::unlink(recordPath.c_str()) != 0 && errno != ENOENT) return pathError("remove", recordPath, errno);
    return Error();
  }
  return writeFileAtomic(recordPath, json::encodeRecord(RecordFile{kRecordSchema, outputs}) + "\n", 0644);
}

}  // namespace

Result<OutputRecord> readOutputRecord(const std::string& outputDir) {
  OutputRecord record;
  std::string recordPath = path::join(outputDir, kOutputRecordFileName);
  Result<StateFile> file = openStateFile(recordPath, O_RDONLY | O_NOFOLLOW);
  if (!file.ok()) {
    if (is(file.error(), ErrNotRegularFile)) return file.error();
    return record;
  }
  if (!file->foreignWriter.empty()) {
    record.ignored = format("ignoring %s: %s", recordPath, file->foreignWriter);
    return record;
  }
  auto bytes = readStateFile(*file, recordPath, kMaxRecordBytes);
  if (!bytes.ok()) return record;
  if (json::decodeRecord(*bytes, RecordFile{kRecordSchema, record.outputs}, "record")) record.outputs.clear();
  dropBlankPaths(record.outputs);
  return record;
}

Error recordOutputs(const std::string& outputDir, const std::vector<std::string>& paths) {
  Result<OutputRecord> record = readOutputRecord(outputDir);
  if (!record.ok()) return record.error();
  std::vector<RecordedOutput> outputs = std::move(record->outputs);
  std::erase_if(outputs, [&](RecordedOutput& o) { return !refresh(outputDir, o); });
  for (const std::string& raw : paths) {
    bool inside = false;
    std::string rel = path::rel(path::absolute(outputDir), path::absolute(trim(raw)), &inside);
    if (isBlank(raw) || !inside || rel == "." || rel == ".." || rel.rfind("../", 0) == 0) continue;
    std::erase_if(outputs, [&](const RecordedOutput& o) { return path::clean(o.entry.path) == rel; });
    RecordedOutput o;
    if (describeOutput(path::join(outputDir, rel), rel, &o)) outputs.push_back(std::move(o));
  }
  return writeRecord(outputDir, outputs);
}

Error recordComingOutputs(const std::string& outputDir,
                          const std::vector<std::pair<std::string, std::string>>& coming) {
  Result<OutputRecord> record = readOutputRecord(outputDir);
  if (!record.ok()) return record.error();
  std::vector<RecordedOutput> outputs = std::move(record->outputs);
  std::erase_if(outputs, [&](RecordedOutput& o) { return !refresh(outputDir, o); });
  for (const auto& [rel, at] : coming) {
    RecordedOutput o;
    if (describeOutput(at, path::clean(rel), &o)) outputs.push_back(std::move(o));
  }
  return writeRecord(outputDir, outputs);
}

bool isRecordedUnchanged(const std::string& outputDir, const std::string& rel) {
  std::string wanted = path::clean(rel);
  std::string p = path::join(outputDir, wanted);
  Result<OutputRecord> record = readOutputRecord(outputDir);
  if (!record.ok()) return false;
  // A run records its outputs beside the earlier entries of the same names
  // before it puts them in place, so a name may have several entries.
  return std::any_of(record->outputs.begin(), record->outputs.end(), [&](const RecordedOutput& o) {
    return path::clean(o.entry.path) == wanted && standsAsRecorded(p, o);
  });
}

Result<CollectedFiles> withoutToolFiles(const std::string& root, std::vector<std::string> files) {
  std::map<std::string, int> owned;
  int outputs = 0;
  CollectedFiles result;
  for (const std::string& f : files) {
    if (path::base(f) == kOutputRecordFileName) {
      std::string dir = path::dir(f);
      if (Error err = matchRecord(root, dir == "." ? "" : dir, owned, outputs, result.warnings)) return err;
    }
  }
  std::set<int> leftOut;
  std::erase_if(files, [&](const std::string& f) {
    auto it = owned.find(f);
    if (it != owned.end()) {
      leftOut.insert(it->second);
      return true;
    }
    return isToolStateName(path::base(f)) || hasTemporaryElement(f);
  });
  result.files = std::move(files);
  result.earlierOutputs = static_cast<int>(leftOut.size());
  return result;
}

}  // namespace qh::packer::outputs
