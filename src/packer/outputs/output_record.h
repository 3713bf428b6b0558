#pragma once
// The record of what the tool has written into an output folder: every
// artifact (a file, or a folder with the files in it) with its size and
// modification time. It outlives runs and versions, so a later build whose
// application folder holds an output folder knows exactly which of the
// files there are its own earlier outputs, whatever their names.

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_record.h"

namespace qh::packer::outputs {

inline constexpr const char* kOutputRecordFileName = ".quillhaven-outputs.json";

struct RecordedFile {
  std::string path;  // '/'-separated, relative to the folder of the record (or of the folder artifact)
  int64_t size = 0;
  int64_t modTimeUnixNano = 0;

  template <class V>
  void fields(V& v) {
    v("path", path);
    v("size", size);
    v("modtime_unix_nano", modTimeUnixNano);
  }
};

struct RecordedOutput {
  RecordedFile entry;
  bool folder = false;
  std::vector<RecordedFile> files;  // of a folder artifact, relative to it

  // The entry's members, then those of a folder artifact.
  template <class V>
  void fields(V& v) {
    entry.fields(v);
    v("folder", folder, json::Member::omitEmpty);
    if (folder) v("files", files);
  }
};

struct OutputRecord {
  std::vector<RecordedOutput> outputs;
  // "ignoring <path>: <why>" when the record was passed over because someone
  // but the running user or root could have written it.
  std::string ignored;
};

// The outputs recorded in outputDir; none when there is no readable record,
// or when the record is not to be trusted (see OutputRecord::ignored). A
// record that is not a regular file is an error naming it.
Result<OutputRecord> readOutputRecord(const std::string& outputDir);

// Adds the artifacts at paths (files or folders inside outputDir) to the
// record there, in place of earlier entries of the same names, drops the
// entries whose files are gone or were changed since, and writes the record
// whole (removes it when nothing is left). Paths outside outputDir are not
// recorded.
Error recordOutputs(const std::string& outputDir, const std::vector<std::string>& paths);

// Adds outputs about to take their places in outputDir, each a name
// relative to it and the path it is written at now, described from there.
// The earlier entries that still hold stay, those of the same names too,
// so while the outputs are being put in place every file there is known.
Error recordComingOutputs(const std::string& outputDir, const std::vector<std::pair<std::string, std::string>>& coming);

// Whether what stands at rel in outputDir is an output the record holds, as
// it was written: a file unchanged, or a folder all of whose files are
// recorded files of it, unchanged (a file the user removed from it counts
// for nothing).
bool isRecordedUnchanged(const std::string& outputDir, const std::string& rel);

// The application files without the tool's own files found among them: the
// recorded outputs of every record in the tree (while unchanged), the
// records, the pack-cache record with its companions, the output lock and
// the tool's temporary files and folders.
struct CollectedFiles {
  std::vector<std::string> files;
  int earlierOutputs = 0;             // recorded outputs of which something was left out
  std::vector<std::string> warnings;  // the records passed over, as OutputRecord::ignored
};
Result<CollectedFiles> withoutToolFiles(const std::string& root, std::vector<std::string> files);

}  // namespace qh::packer::outputs
