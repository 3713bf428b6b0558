#include "deltapack/frame_spool.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <numeric>
#include <span>

#include "base/format.h"
#include "base/syserror.h"
#include "base/temp_files.h"
#include "deltapack/chunk_hash.h"
#include "deltapack/spool_pages.h"
#include "util/threads.h"

namespace qh::deltapack {
namespace {

// Frames are written to the spool in batches of about this size.
constexpr size_t kSpoolBatch = 1 << 20;
// The copy reads the frames of the chunk file into buffers of this size: one
// is read while the sinks take the other. Every buffer is a step that waits
// for the slowest of its threads, so they are not small; only the pages a
// buffer is filled with are taken.
constexpr size_t kCopyBuffer = 16 << 20;

Error writeAllAt(int fd, std::vector<iovec> pieces, uint64_t offset) {
  for (size_t next = 0; next < pieces.size();) {
    const auto count = static_cast<int>(std::min<size_t>(pieces.size() - next, IOV_MAX));
    const ssize_t n = ::pwritev(fd, pieces.data() + next, count, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return newError("write chunk spool: " + errnoText(errno));
    offset += static_cast<uint64_t>(n);
    // Past what was written; a piece written in part keeps its rest.
    auto written = static_cast<size_t>(n);
    for (; next < pieces.size() && written >= pieces[next].iov_len; ++next) written -= pieces[next].iov_len;
    if (written > 0) {
      pieces[next].iov_base = static_cast<char*>(pieces[next].iov_base) + written;
      pieces[next].iov_len -= written;
    }
  }
  return Error();
}

Error readAllAt(int fd, char* data, uint64_t size, uint64_t offset) {
  while (size > 0) {
    const ssize_t n = ::pread(fd, data, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return newError("read chunk spool: " + errnoText(errno));
    if (n == 0) return newError("read chunk spool: it ends before its frames");
    data += n;
    size -= static_cast<uint64_t>(n);
    offset += static_cast<uint64_t>(n);
  }
  return Error();
}

}  // namespace

Error FrameSpool::open(const std::string& beside) {
  Result<UniqueFd> fd = makeUnlinkedFileBeside(beside);
  if (!fd) return fd.error();
  fd_ = std::move(*fd);
  return Error();
}

uint64_t FrameSpool::heldBytes() const {
  // The file's bytes outside its holes. The blocks a file system counts
  // for it (st_blocks) may also take in room set aside past its end.
  const off_t end = static_cast<off_t>(size_.load());
  uint64_t held = 0;
  for (off_t at = 0; at < end;) {
    const off_t data = ::lseek(fd_.get(), at, SEEK_DATA);
    if (data < 0 || data >= end) break;
    off_t hole = ::lseek(fd_.get(), data, SEEK_HOLE);
    if (hole < 0 || hole > end) hole = end;
    held += static_cast<uint64_t>(hole - data);
    at = hole;
  }
  return held;
}

Result<uint64_t> FrameSpool::append(std::vector<iovec> pieces) {
  uint64_t size = 0;
  for (const iovec& piece : pieces) size += piece.iov_len;
  const uint64_t offset = size_.fetch_add(size);
  if (Error err = writeAllAt(fd_.get(), std::move(pieces), offset)) return err;
  return offset;
}

namespace {

// Frames first .. end - 1 of the copy, read into bytes in their spool
// order; at: where each lies there.
struct FrameRun {
  size_t first = 0;
  size_t end = 0;
  util::PageBuffer bytes;
  std::vector<uint64_t> at;
  std::vector<size_t> bySpoolOrder;
  bool empty() const { return first == end; }
  const char* frame(size_t index) const { return bytes.data() + at[index - first]; }
};

// Places the run's frames in its buffer in the order they lie in the
// spool, and reads each stretch of them that lies together with one read.
Error readStretches(const Context& ctx, int fd, const std::vector<SpooledFrame>& frames, FrameRun& run,
                    SpoolPages& pages, const std::atomic<bool>& failed) {
  std::vector<size_t>& order = run.bySpoolOrder;
  order.resize(run.end - run.first);
  std::iota(order.begin(), order.end(), run.first);
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return frames[a].Offset < frames[b].Offset; });
  run.at.resize(order.size());
  uint64_t used = 0;
  for (size_t k = 0; k < order.size();) {
    if (failed) return Error();
    if (Error err = ctx.err()) return err;
    const size_t stretch = k;
    const uint64_t start = frames[order[k]].Offset;
    uint64_t end = start;
    for (; k < order.size() && frames[order[k]].Offset == end; ++k) {
      run.at[order[k] - run.first] = used + (end - start);
      end += frames[order[k]].Length;
    }
    if (Error err = readAllAt(fd, run.bytes.data() + used, end - start, start)) return err;
    pages.taken(std::span<const size_t>(order).subspan(stretch, k - stretch), start, end);
    used += end - start;
  }
  return Error();
}

// Reads as many frames from first on as fill run's buffer, at least one
// while any is left, until another thread of the copy fails.
Error readRun(const Context& ctx, int fd, const std::vector<SpooledFrame>& frames, size_t first, FrameRun& run,
              SpoolPages& pages, const std::atomic<bool>& failed) {
  run.first = run.end = first;
  if (first == frames.size()) return Error();
  if (!run.bytes.reserve(std::max<uint64_t>(kCopyBuffer, frames[first].Length))) {
    return newError("out of memory for copying the chunk spool");
  }
  uint64_t used = 0;
  for (; run.end < frames.size() && used + frames[run.end].Length <= run.bytes.capacity(); ++run.end) {
    used += frames[run.end].Length;
  }
  return readStretches(ctx, fd, frames, run, pages, failed);
}

// Hands every frame of run to sink, in order, until another thread of the
// copy fails.
Error drain(const Context& ctx, const std::vector<SpooledFrame>& frames, const FrameRun& run, FrameSink& sink,
            std::atomic<bool>& failed) {
  for (size_t i = run.first; i < run.end; ++i) {
    if (failed) return Error();
    if (Error err = ctx.err()) return err;
    const SpooledFrame& frame = frames[i];
    if (Error err = sink.write(std::string_view(run.frame(i), frame.Length))) {
      failed = true;
      return errorf("failed to write chunk %s: %w", hashToString(frame.Hash), err);
    }
  }
  return Error();
}

}  // namespace

Error FrameSpool::copyInIdOrder(const Context& ctx, std::vector<SpooledFrame> frames,
                                const std::vector<FrameSink*>& sinks, VersionManifest& manifest) {
  std::sort(frames.begin(), frames.end(), [](const SpooledFrame& a, const SpooledFrame& b) { return a.Hash < b.Hash; });
  manifest.Chunks.clear();
  manifest.Chunks.reserve(frames.size());
  int64_t offset = 0;
  int64_t raw = 0;
  for (const SpooledFrame& frame : frames) {
    const auto length = static_cast<int64_t>(frame.Length);
    const auto rawLength = static_cast<int64_t>(frame.RawLength);
    manifest.Chunks.push_back(ChunkLocation{frame.Hash, offset, length, rawLength});
    offset += length;
    raw += rawLength;
  }
  manifest.TotalSize = offset;
  manifest.OriginalSize = raw;

  // One thread reads the next run of frames while each sink takes the last
  // one on a thread of its own: the copy takes as long as the slowest of
  // them, and its memory is two runs whatever the size of the spool.
  std::atomic<bool> failed{false};
  SpoolPages pages(fd_.get(), frames);
  FrameRun runs[2];
  if (Error err = readRun(ctx, fd_.get(), frames, 0, runs[0], pages, failed)) return err;
  for (size_t step = 0; !runs[step % 2].empty(); ++step) {
    const FrameRun& taken = runs[step % 2];
    FrameRun& read = runs[(step + 1) % 2];
    Error readFailure;
    std::vector<Error> failures(sinks.size());
    Error spawn = util::runOnThreads(
        static_cast<int>(sinks.size()) + 1,
        [&](int i) {
          if (i == 0) {
            readFailure = readRun(ctx, fd_.get(), frames, taken.end, read, pages, failed);
            if (readFailure) failed = true;
            return;
          }
          const auto sink = static_cast<size_t>(i - 1);
          failures[sink] = drain(ctx, frames, taken, *sinks[sink], failed);
        },
        [&] { failed = true; });
    if (spawn) return spawn;
    for (Error& failure : failures) {
      if (failure) return failure;
    }
    if (readFailure) return readFailure;
  }
  return Error();
}

Error SpoolWriter::add(uint64_t id, std::string_view raw) {
  const size_t bound = Encoder::bound(raw.size());
  if (used_ + bound > buffer_.capacity()) {
    if (Error err = flush()) return err;
    if (bound > buffer_.capacity() && !buffer_.reserve(std::max(bound, kSpoolBatch))) {
      return newError("out of memory for compressed frames");
    }
  }
  Result<size_t> written = encoder_.compressTo(raw, buffer_.data() + used_, buffer_.capacity() - used_, ctx_);
  if (!written) return errorf("failed to compress chunk %s: %w", hashToString(id), written.error());
  frames_.push_back({id, used_, *written, raw.size()});
  used_ += *written;
  return used_ >= kSpoolBatch ? flush() : Error();
}

Error SpoolWriter::flush() {
  if (used_ == 0) return Error();
  const auto held = frames_.begin() + static_cast<std::ptrdiff_t>(held_);
  std::sort(held, frames_.end(), [](const SpooledFrame& a, const SpooledFrame& b) { return a.Hash < b.Hash; });
  std::vector<iovec> pieces;
  pieces.reserve(frames_.size() - held_);
  uint64_t offset = 0;
  for (auto frame = held; frame != frames_.end(); ++frame) {
    pieces.push_back({buffer_.data() + frame->Offset, frame->Length});
    frame->Offset = offset;
    offset += frame->Length;
  }
  Result<uint64_t> base = spool_.append(std::move(pieces));
  if (!base) return base.error();
  for (auto frame = held; frame != frames_.end(); ++frame) frame->Offset += *base;
  held_ = frames_.size();
  used_ = 0;
  return Error();
}

}  // namespace qh::deltapack
