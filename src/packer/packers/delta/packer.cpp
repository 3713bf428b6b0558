#include "packer/packers/delta/packer.h"

#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <optional>

#include "base/atomic_file.h"
#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "deltapack/frame_spool.h"
#include "packer/packers/delta/file_scan.h"
#include "packer/packers/delta/source_files.h"
#include "packer/packers/delta/tree_scan.h"
#include "util/direct_append.h"
#include "util/files.h"
#include "util/page_buffer.h"
#include "util/threads.h"

namespace qh::packer::delta {
namespace {

// Gathers the frames into whole buffers of page-aligned memory, which go
// past the page cache: the chunk file is not read back, and left in the
// cache its pages wait for the disk at the next sync of any file on it,
// such as the build's own records. flush() writes the rest.
class FileSink : public deltapack::FrameSink {
 public:
  FileSink(int fd, const std::string& path) : out_(fd, path) {}
  Error write(std::string_view frame) override {
    while (!frame.empty()) {
      if (buffer_.capacity() == 0 && !buffer_.reserve(kBuffer)) return newError("out of memory for the chunk file");
      const size_t taken = std::min(frame.size(), buffer_.capacity() - used_);
      std::memcpy(buffer_.data() + used_, frame.data(), taken);
      used_ += taken;
      frame.remove_prefix(taken);
      if (used_ == buffer_.capacity()) {
        if (Error err = flush()) return err;
      }
    }
    return Error();
  }
  Error flush() {
    Error err = used_ == 0 ? Error() : out_.write(std::string_view(buffer_.data(), used_));
    used_ = 0;
    return err;
  }

 private:
  static constexpr size_t kBuffer = 4 << 20;
  util::DirectAppend out_;
  util::PageBuffer buffer_;
  size_t used_ = 0;
};

class DigestSink : public deltapack::FrameSink {
 public:
  explicit DigestSink(Digest::Kind kind) : digest_(kind) {}
  Error write(std::string_view frame) override {
    digest_.update(frame);
    return Error();
  }
  std::string finish() { return digest_.finish(); }

 private:
  Digest digest_;
};

// The manifest written out and synced under its temporary name, to be
// committed once the chunk file is.
struct WrittenManifest {
  AtomicFile file;
  std::string md5;
  int64_t size = 0;
  std::string sha512;
};

Result<WrittenManifest> writeManifest(const deltapack::VersionManifest& manifest, const std::string& path,
                                      bool withSHA512) {
  Result<AtomicFile> file = AtomicFile::create(path, 0644);
  if (!file) return file.error();
  Digest md5(Digest::Kind::MD5);
  std::optional<Digest> sha512;
  if (withSHA512) sha512.emplace(Digest::Kind::SHA512);
  int64_t size = 0;
  Error err = manifest.writeJSON([&](std::string_view piece) {
    md5.update(piece);
    if (sha512) sha512->update(piece);
    size += static_cast<int64_t>(piece.size());
    return file->write(piece);
  });
  if (!err) err = file->sync();
  if (err) return err;
  return WrittenManifest{std::move(*file), md5.finishHex(), size, sha512 ? base64Encode(sha512->finish()) : ""};
}

}  // namespace

UpdatePackagePacker::UpdatePackagePacker(Logger& logger, Config config, Tuning tuning)
    : logger_(logger), config_(std::move(config)), tuning_(std::move(tuning)) {}

Result<PackageResult> UpdatePackagePacker::pack(const Context& ctx, const PackOptions& options) {
  if (options.Files.empty() && options.ExtraFiles.empty()) return newError("no files to package");

  const int workers = tuning_.Workers > 0 ? tuning_.Workers : util::availableCores();
  deltapack::VersionManifest manifest = deltapack::newVersionManifest(options.AppVersion, tuning_.Clock);
  manifest.ReleaseID = options.ReleaseID;
  manifest.Compressed = true;
  manifest.Policy = deltapack::UpdatePolicy{config_.PreservePaths};

  const std::string baseName = format("%s-Update-%s", options.AppName, options.AppVersion);
  const std::string binPath = path::join(options.OutputDir, baseName + ".bin");
  const std::string manifestPath = path::join(options.OutputDir, baseName + ".manifest.json");

  deltapack::FrameSpool spool;
  if (Error err = spool.open(binPath)) return errorf("failed to write %s: %w", binPath, err);
  const SourceFiles files(options);
  const ScanSettings settings{workers,       tuning_.IdHash, options.Identities,
                              config_.Debug, kReadAsideFrom, options.ReadObserver};
  Result<TreeScan> scanned = scanEntries(ctx, files, settings, spool);
  if (!scanned) return scanned.error();
  // The scan's threads have freed their working sets; giving those pages
  // back keeps the copy's buffers from adding their own on top of them.
  ::malloc_trim(0);

  // The chunk file is written while the MD5s of the last large files are
  // still being taken; a file that fails its read fails the build first.
  Result<AtomicFile> bin = AtomicFile::create(binPath, 0666, Permissions::lessUmask);
  if (!bin) return errorf("failed to create %s: %w", binPath, bin.error());
  FileSink fileSink(bin->fd(), binPath);
  DigestSink md5Sink(Digest::Kind::MD5), sha512Sink(Digest::Kind::SHA512);
  std::vector<deltapack::FrameSink*> sinks{&fileSink, &md5Sink};
  if (options.SHA512) sinks.push_back(&sha512Sink);
  Error written = spool.copyInIdOrder(ctx, std::move(scanned->frames), sinks, manifest);
  Error read = finishReads(ctx, files, settings, *scanned);
  if (Error err = ctx.err()) return err;
  if (read) return read;
  if (written) return errorf("failed to write %s: %w", binPath, written);
  if (Error err = fileSink.flush()) return errorf("failed to write %s: %w", binPath, err);

  // The keys are made only now, when the scan's working set is gone.
  int64_t rawTotal = 0;
  manifest.Files.reserve(files.size());
  for (size_t i = 0; i < files.size(); ++i) {
    ScannedFile& file = scanned->files[i];
    rawTotal += file.Size;
    manifest.Files.push_back({files.key(i), file.Size, file.MD5, std::move(file.Chunks)});
  }
  scanned->files = {};

  Result<WrittenManifest> saved = writeManifest(manifest, manifestPath, options.SHA512);
  if (!saved) return errorf("failed to save %s: %w", manifestPath, saved.error());
  if (Error err = bin->commit()) return errorf("failed to write %s: %w", binPath, err);
  if (Error err = saved->file.commit()) {
    ::unlink(binPath.c_str());
    return errorf("failed to save %s: %w", manifestPath, err);
  }

  const double percent = rawTotal > 0 ? static_cast<double>(manifest.TotalSize) / rawTotal * 100 : 0.0;
  logger_.info(format("  Compressed: %s -> %s (%.1f%%)", util::formatSize(rawTotal),
                      util::formatSize(manifest.TotalSize), percent));

  PackageResult result;
  result.Path = binPath;
  result.PackageType = PackageTypeUpdate;
  result.MD5 = hexEncode(md5Sink.finish());
  result.Size = manifest.TotalSize;
  if (options.SHA512) result.SHA512 = base64Encode(sha512Sink.finish());
  result.Artifacts.push_back(Artifact{manifestPath, ArtifactTypeManifest, saved->md5, saved->size, saved->sha512});
  return result;
}

}  // namespace qh::packer::delta
