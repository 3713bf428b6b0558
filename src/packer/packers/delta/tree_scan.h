#pragma once
// The one pass over every packaged file, on several threads: each thread
// reads its files once, takes their MD5s and chunks, and compresses every
// chunk whose id it is the first to claim into the frame spool. Who
// compresses a chunk does not matter: its frame depends only on its bytes.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "deltapack/chunk_hash.h"
#include "deltapack/frame_spool.h"
#include "deltapack/manifest.h"
#include "packer/inputs/source_identity.h"
#include "packer/packers/delta/file_scan.h"
#include "packer/packers/delta/source_files.h"
#include "packer/types.h"

namespace qh::packer::delta {

struct ScanSettings {
  int workers = 1;
  deltapack::ChunkIdHashFactory idHash;
  const SourceIdentities* identities = nullptr;
  bool fast = false;  // the frames' compression
  // Files of this size or more are read beside the thread that finds their
  // chunks, and the other threads, once out of files, compress those.
  uint64_t readAsideFrom = kReadAsideFrom;
  // Sees each file's blocks as it is read (see scanFile), the file given by
  // its number in the list.
  FileBlockObserver observer;
};

// A file whose MD5 is still being taken, and the path its read names.
struct PendingRead {
  std::unique_ptr<const std::string> path;
  FileRead read;
};

// What the scan keeps of one file; its path is the list's, so that no
// string is held per file while the files are read.
struct ScannedFile {
  int64_t Size = 0;
  deltapack::FileMD5 MD5;
  deltapack::ChunkIds Chunks;
};

struct TreeScan {
  // Each file's size, MD5 and chunk ids, in list order.
  std::vector<ScannedFile> files;
  std::vector<deltapack::SpooledFrame> frames;  // each distinct chunk once, in no order
  // The files, by entry, whose MD5 is still being taken: their places in
  // files are filled by finishReads.
  std::map<size_t, PendingRead> digesting;
};

// Reads every file: those larger than a read block first, largest first,
// then the others in list order, so that whoever watches the reads meets
// most files in the order they are listed. After a failure to read a file
// only the files before it in the list are still read, so the
// error returned, "failed to read file %s: %w", is the one a single pass
// would have met. Different chunks under one id are "chunk id collision:
// %016x"; a failure of the spool stops everything and is returned as it is.
// Every frame is in the spool once this returns, while the MD5s of a few
// large files may still be taken (one at most per worker).
Result<TreeScan> scanEntries(const Context& ctx, const SourceFiles& files, const ScanSettings& settings,
                             deltapack::FrameSpool& spool);

// Ends the reads still running, so that every file of scan is complete;
// the first failure in list order is "failed to read file %s: %w", a
// cancellation the context's own error.
Error finishReads(const Context& ctx, const SourceFiles& files, const ScanSettings& settings, TreeScan& scan);

}  // namespace qh::packer::delta
