#pragma once
// The MD5s of the packaged files, taken by the compression workers while
// the chunk file's window is full. The files are shared out among the
// workers up front, the largest first, each to the worker with the fewest
// bytes so far; a worker digests its files one block at a time.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "deltapack/chunk_file.h"
#include "packer/packers/delta/file_chunks.h"
#include "packer/packers/delta/file_scan.h"

namespace qh::packer::delta {

class SourceDigests : public deltapack::IdleWork {
 public:
  // A failure cancels the run through cancel, so that the pipeline stops.
  // A file that its scan read whole and whose chunks are all read back from
  // it (which checks every byte) keeps the MD5 of the scan and is not read
  // again.
  SourceDigests(const Context& ctx, std::function<void()> cancel, const std::vector<SourceEntry>& entries,
                const std::vector<FileScan>& scans, const FileChunks& chunks, int workers,
                const SourceIdentities* identities);

  bool runPiece(int worker) override;

  // The first failure, "failed to read file %s: %w".
  Error error() const;
  // The MD5 of each entry, once every share is done.
  std::vector<std::string> takeMD5s() { return std::move(md5s_); }

 private:
  struct Share {
    std::vector<size_t> entries;
    size_t next = 0;  // the entry being digested
    std::unique_ptr<FileDigest> digest;
    std::string block;
  };
  void fail(Error err);

  const Context& ctx_;
  std::function<void()> cancel_;
  const std::vector<SourceEntry>& entries_;
  const std::vector<FileScan>& scans_;
  const SourceIdentities* identities_;
  std::vector<Share> shares_;
  std::vector<std::string> md5s_;
  mutable std::mutex mutex_;
  Error failure_;
};

}  // namespace qh::packer::delta
