/*
 * Writes a zip archive from a list of entries or from a walked folder, and returns its digests and
 * size. One thread runs makeArchive, which pushes the archive's bytes into a ByteRelay; another
 * writes them to the file, and the rest hash them. EntryWriter puts folders and links in their
 * places among the files, whose pieces come from deflateInOrder. The file is committed only when
 * neither the threads, the entries nor the relay reported a failure.
 */
#include "packer/packers/zip/folder_archive.h"

#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

#include "base/atomic_file.h"
#include "base/digest.h"
#include "base/format.h"
#include "base/link_target.h"
#include "base/syserror.h"
#include "packer/packers/dir/copy_entry.h"
#include "packer/packers/zip/byte_relay.h"
#include "packer/packers/zip/folder_walk.h"
#include "packer/packers/zip/zip_writer.h"
#include "util/direct_append.h"
#include "util/threads.h"

namespace qh::packer::zip {
namespace {

EntryInfo infoOf(const EntryList& entries, size_t index) {
  return {entries.archiveName(index), entries[index].mode, entries[index].mtime};
}

// Feeds the walked entries to the writer in order: folders and links as
// they come, files as their deflated pieces arrive from the pool.
class EntryWriter {
 public:
  // Sources are numbered by counting regular files in entry order, and fileEntries_ maps a source
  // back to its entry. For a folder, a file, a link and a file it holds 1 and 3, so source 1 is
  // entry 3.
  EntryWriter(const Context& ctx, const EntryList& entries, ZipWriter& writer, const SourceIdentities* identities)
      : ctx_(ctx), entries_(entries), writer_(writer), identities_(identities) {
    const size_t files = entries.countFiles();
    fileEntries_.reserve(files);
    sources_.reserve(files);
    for (size_t i = 0; i < entries.size(); ++i) {
      if (S_ISREG(entries[i].mode)) {
        fileEntries_.push_back(static_cast<uint32_t>(i));
        sources_.push_back({entries[i].size});
      }
    }
  }

  const std::vector<DeflateSource>& sources() const { return sources_; }
  std::string sourcePath(size_t source) const { return entries_.path(fileEntries_[source]); }

  // Relies on pieces coming one at a time, in source order and in order within a file: next_, crc_
  // and size_ carry over from one call to the next without a lock.
  Error addPiece(const DeflatedPiece& piece) {
    if (piece.first) {
      const size_t index = fileEntries_[piece.source];
      // Folders and links listed before this file must be written first. A regular file skipped by
      // the pieces would end in addStoredEntry's unsupported type error.
      if (Error err = addUpTo(index)) return err;
      if (Error err = ctx_.err()) return err;
      next_ = index + 1;
      // A file of a single piece has its final CRC and size already, so it is written in one call
      // and leaves crc_ and size_ alone.
      if (piece.last) return writer_.addDeflated(infoOf(entries_, index), piece.crc, piece.inputSize, piece.data);
      crc_ = piece.crc;
      size_ = piece.inputSize;
      if (Error err = writer_.beginDeflated(infoOf(entries_, index), entries_[index].size)) return err;
      return writer_.writePiece(piece.data);
    }
    // Each piece's CRC covers only its own bytes. crc32_combine joins it to the CRC of the bytes
    // before it and needs the second part's uncompressed length for that, so inputSize is passed
    // and not the length of the deflated data.
    crc_ = static_cast<uint32_t>(::crc32_combine(crc_, piece.crc, static_cast<z_off_t>(piece.inputSize)));
    size_ += piece.inputSize;
    if (Error err = writer_.writePiece(piece.data)) return err;
    return piece.last ? writer_.finishDeflated(crc_, size_) : Error();
  }

  // Writes the folders and links before entry end.
  Error addUpTo(size_t end) {
    for (; next_ < end; ++next_) {
      if (Error err = ctx_.err()) return err;
      if (Error err = addStoredEntry(next_)) return err;
    }
    return Error();
  }

 private:
  Error addStoredEntry(size_t index) {
    const mode_t mode = entries_[index].mode;
    if (S_ISDIR(mode)) return writer_.addStored(infoOf(entries_, index), "");
    if (S_ISLNK(mode)) {
      const std::string path = entries_.path(index);
      Result<std::string> target = readLinkTarget(path);
      if (!target) return target.error();
      // Without identities, as when writeFolderArchive calls, the link's text is stored as it was
      // read.
      if (identities_) {
        if (Error err = identities_->checkLinkText(path, *target)) return err;
      }
      return writer_.addStored(infoOf(entries_, index), *target);
    }
    return errorf("unsupported file type: %s", dir::modeString(mode));
  }

  const Context& ctx_;
  const EntryList& entries_;
  ZipWriter& writer_;
  const SourceIdentities* identities_;
  std::vector<uint32_t> fileEntries_;
  std::vector<DeflateSource> sources_;
  size_t next_ = 0;
  uint32_t crc_ = 0;
  uint64_t size_ = 0;
};

Error writeEntries(const Context& ctx, const EntryList& entries, ZipWriter& writer, const DeflateTuning& tuning,
                   const SourceIdentities* identities, ReadFeed* feed = nullptr) {
  EntryWriter entryWriter(ctx, entries, writer, identities);
  Error err = deflateInOrder(
      ctx, entryWriter.sources(), [&](size_t source) { return entryWriter.sourcePath(source); }, tuning,
      [&](const DeflatedPiece& piece) { return entryWriter.addPiece(piece); }, identities, feed);
  if (err) return err;
  // No piece follows the last file, so the folders and links after it are written here, as is the
  // whole list when it has no regular files.
  return entryWriter.addUpTo(entries.size());
}

// What making the archive's bytes came to.
struct Made {
  Error filling;
  Error closing;
  // The archive's offset once the entries are done and before close() adds its bytes; madeFailure
  // uses it to tell which step a failed write belongs to.
  uint64_t directoryStart = 0;
  uint64_t size = 0;
};

// Runs fill with a writer whose bytes go through relay, then closes the
// archive at archivePath.
Made makeArchive(const std::string& archivePath, const std::function<Error(ZipWriter&)>& fill, ByteRelay& relay) {
  Made made;
  ZipWriter writer([&](std::string_view bytes) { return relay.append(bytes); }, archivePath);
  made.filling = fill(writer);
  made.directoryStart = writer.offset();
  // Closing is tried only after a successful fill, so at most one of filling and closing holds an
  // error.
  if (!made.filling) made.closing = writer.close();
  made.size = writer.offset();
  // The relay is told how the bytes ended only after the last append, close() included, since
  // closing sends bytes through it too.
  if (made.filling || made.closing) {
    relay.stop();
  } else {
    relay.finish();
  }
  return made;
}

// The failure told as the step it belongs to; a failed write belongs to
// the step whose bytes it was writing.
Error madeFailure(const Made& made, const ByteRelay& relay) {
  // The relay is asked first because a failed append can also come back as a filling or closing
  // error, which would not say where the write failed. With directoryStart at 5000, a failure at
  // 4999 counts as writing and one at 5000 as finalizing.
  if (Error failed = relay.failure()) {
    if (relay.failedAt() < made.directoryStart) return errorf("failed to write zip archive: %w", failed);
    return errorf("failed to finalize zip archive: %w", failed);
  }
  if (made.filling) return errorf("failed to write zip archive: %w", made.filling);
  if (made.closing) return errorf("failed to finalize zip archive: %w", made.closing);
  return Error();
}

// The archive at archivePath with the entries fill writes. One thread
// writes the archive's bytes and another takes their digest (a third their
// SHA-512, when asked for) while the entries are still being deflated.
Result<WrittenArchive> writeArchive(const std::string& archivePath, const std::function<Error(ZipWriter&)>& fill,
                                    FileOps* ops = nullptr, bool withSHA512 = false) {
  Result<AtomicFile> file =
      ops ? AtomicFile::create(archivePath, 0644, *ops) : AtomicFile::create(archivePath, 0644, Permissions::lessUmask);
  if (!file) return errorf("failed to create zip file: %w", file.error());
  Digest md5(Digest::Kind::MD5), sha512(Digest::Kind::SHA512);
  // One reader for the file and one for each digest. The thread count below is one higher, for the
  // thread that makes the bytes, so both numbers must change together.
  ByteRelay relay(withSHA512 ? 3 : 2);
  // Writes that a test's ops stand in for go through them; else the
  // archive, which is not read back, goes past the page cache.
  std::optional<util::DirectAppend> direct;
  if (!ops) direct.emplace(file->fd(), archivePath);
  const auto writeOut = [&](std::string_view bytes) { return direct ? direct->write(bytes) : file->write(bytes); };
  Made made;
  // Thread 0 makes the bytes, thread 1 is relay reader 0, and thread t from 2 on is reader t - 1.
  // made and each digest are touched by a single thread inside and read only after this call
  // returns.
  Error spawn = util::runOnThreads(
      withSHA512 ? 4 : 3,
      [&](int thread) {
        if (thread == 0) made = makeArchive(archivePath, fill, relay);
        if (thread == 1) relay.run(0, writeOut);
        if (thread >= 2)
          relay.run(thread - 1, [&](std::string_view bytes) {
            (thread == 2 ? md5 : sha512).update(bytes);
            return Error();
          });
      },
      [&] { relay.stop(); });
  // Checked before made, which holds no error if thread 0 never ran and would pass for a success.
  if (spawn) return errorf("failed to write zip archive: %w", spawn);
  if (Error err = madeFailure(made, relay)) return err;
  if (Error err = file->commit()) return errorf("failed to close zip file: %w", err);
  return WrittenArchive{md5.finishHex(), static_cast<int64_t>(made.size),
                        withSHA512 ? base64Encode(sha512.finish()) : ""};
}

}  // namespace

Result<WrittenArchive> writeEntriesArchive(const Context& ctx, const EntryList& entries, const std::string& archivePath,
                                           const DeflateTuning& tuning, const SourceIdentities* identities,
                                           FileOps* ops, bool withSHA512, ReadFeed* feed) {
  return writeArchive(
      archivePath, [&](ZipWriter& writer) { return writeEntries(ctx, entries, writer, tuning, identities, feed); }, ops,
      withSHA512);
}

Result<WrittenArchive> writeFolderArchive(const Context& ctx, const std::string& folder, const std::string& archivePath,
                                          const DeflateTuning& tuning) {
  // The walk runs inside fill, after the archive's file has been created, so a failed walk is
  // reported as a failure to write the archive. The list is local to the lambda and outlives the
  // EntryWriter that refers to it.
  return writeArchive(archivePath, [&](ZipWriter& writer) {
    Result<EntryList> entries = walkFolder(ctx, folder);
    if (!entries) return entries.error();
    return writeEntries(ctx, *entries, writer, tuning, nullptr);
  });
}

}  // namespace qh::packer::zip
