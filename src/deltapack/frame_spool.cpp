#include "deltapack/frame_spool.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "base/syserror.h"
#include "base/temp_names.h"
#include "deltapack/chunk_hash.h"
#include "util/threads.h"

namespace qh::deltapack {
namespace {

// Frames are written to the spool in batches of about this size.
constexpr size_t kSpoolBatch = 1 << 20;
// The copy gives back the pages of the spool it has read after this many
// bytes, so that a large spool does not count as memory of the process.
constexpr uint64_t kCopyRelease = uint64_t{1} << 20;

Error writeAllAt(int fd, std::string_view data, uint64_t offset) {
  while (!data.empty()) {
    const ssize_t n = ::pwrite(fd, data.data(), data.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return newError("write chunk spool: " + errnoText(errno));
    data.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return Error();
}

// The spool's bytes, mapped for reading.
class SpoolMap {
 public:
  SpoolMap(int fd, uint64_t size) : size_(size) {
    if (size == 0) return;
    void* p = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (p != MAP_FAILED) data_ = static_cast<const char*>(p);
  }
  ~SpoolMap() {
    if (data_) ::munmap(const_cast<char*>(data_), size_);
  }
  SpoolMap(const SpoolMap&) = delete;
  SpoolMap& operator=(const SpoolMap&) = delete;

  bool ok() const { return size_ == 0 || data_ != nullptr; }
  const char* data() const { return data_; }
  // The pages read so far are dropped from the process; the file keeps them.
  void release() const {
    if (data_) ::madvise(const_cast<char*>(data_), size_, MADV_DONTNEED);
  }

 private:
  uint64_t size_;
  const char* data_ = nullptr;
};

}  // namespace

Error FrameSpool::open(const std::string& beside) {
  const std::string path = temporaryPathFor(beside);
  fd_ = UniqueFd(::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd_.valid()) return pathError("create", path, errno);
  if (::unlink(path.c_str()) != 0) {
    const int err = errno;
    fd_.reset();
    return pathError("remove", path, err);
  }
  return Error();
}

Result<uint64_t> FrameSpool::append(std::string_view data) {
  const uint64_t offset = size_.fetch_add(data.size());
  if (Error err = writeAllAt(fd_.get(), data, offset)) return err;
  return offset;
}

namespace {

// Hands every frame to sink, in the order given, until another sink fails.
Error drain(const Context& ctx, const SpoolMap& map, const std::vector<SpooledFrame>& frames, FrameSink& sink,
            std::atomic<bool>& failed) {
  uint64_t sinceRelease = 0;
  for (const SpooledFrame& frame : frames) {
    if (failed) return Error();
    if (Error err = ctx.err()) return err;
    if (Error err = sink.write(std::string_view(map.data() + frame.Offset, frame.Length))) {
      failed = true;
      return errorf("failed to write chunk %s: %w", hashToString(frame.Hash), err);
    }
    sinceRelease += frame.Length;
    if (sinceRelease >= kCopyRelease) {
      map.release();
      sinceRelease = 0;
    }
  }
  return Error();
}

}  // namespace

Error FrameSpool::copyInIdOrder(const Context& ctx, std::vector<SpooledFrame> frames,
                                const std::vector<FrameSink*>& sinks, VersionManifest& manifest) const {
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

  const SpoolMap map(fd_.get(), size_.load());
  if (!map.ok()) return newError("map chunk spool: " + errnoText(errno));
  // Each sink takes the frames on a thread of its own, so that the copy
  // takes as long as the slowest sink rather than all of them together.
  std::vector<Error> failures(sinks.size());
  std::atomic<bool> failed{false};
  Error spawn = util::runOnThreads(
      static_cast<int>(sinks.size()),
      [&](int i) {
        const auto sink = static_cast<size_t>(i);
        failures[sink] = drain(ctx, map, frames, *sinks[sink], failed);
      },
      [&] { failed = true; });
  if (spawn) return spawn;
  for (Error& failure : failures) {
    if (failure) return failure;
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
  Result<size_t> written = encoder_.compressTo(raw, buffer_.data() + used_, buffer_.capacity() - used_);
  if (!written) return errorf("failed to compress chunk %s: %w", hashToString(id), written.error());
  frames_.push_back({id, used_, *written, raw.size()});
  used_ += *written;
  return used_ >= kSpoolBatch ? flush() : Error();
}

Error SpoolWriter::flush() {
  if (used_ == 0) return Error();
  Result<uint64_t> base = spool_.append(std::string_view(buffer_.data(), used_));
  if (!base) return base.error();
  for (size_t i = held_; i < frames_.size(); ++i) frames_[i].Offset += *base;
  held_ = frames_.size();
  used_ = 0;
  return Error();
}

}  // namespace qh::deltapack
