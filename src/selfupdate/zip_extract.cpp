#include "selfupdate/zip_extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>
#include <vector>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "base/visible_text.h"
#include "util/files.h"

namespace qh::selfupdate {
namespace {

using Reader = std::unique_ptr<archive, int (*)(archive*)>;
using Writer = std::unique_ptr<archive, int (*)(archive*)>;

// libarchive's text, followed by the system's reason when it has one
// ("Write failed: no space left on device").
Error archiveError(archive* a) {
  const char* text = archive_error_string(a);
  std::string message = text && *text ? text : "unknown archive error";
  if (int err = archive_errno(a); err > 0) message += ": " + errnoText(err);
  return newError(message);
}

// The folder with links in its path resolved: the writer refuses to
// extract through a link, so a linked folder above the destination (such
// as a home reached through one) must not look like one.
std::string resolvedFolder(const std::string& folder) {
  std::string absolute = path::absolute(folder);
  char* real = ::realpath(absolute.c_str(), nullptr);
  if (!real) return absolute;
  std::string resolved = real;
  ::free(real);
  return resolved;
}

Writer newDiskWriter() {
  Writer writer(archive_write_disk_new(), archive_write_free);
  // No owners, modes, times or attributes from the archive; never through
  // a link, never a ".." element.
  archive_write_disk_set_options(writer.get(), ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_SECURE_NODOTDOT);
  return writer;
}

// The bytes the archive's files may still take.
struct Budget {
  uint64_t limit = 0;
  uint64_t used = 0;
  bool passed = false;

  bool fits(uint64_t bytes) const { return !passed && bytes <= limit - used; }
  bool take(uint64_t bytes) {
    passed = !fits(bytes);
    if (!passed) used += bytes;
    return !passed;
  }
};

Error limitError(const Budget& budget, const std::string& name) {
  return errorf("unpacked size passes the limit of %s at %s", util::formatSize(static_cast<int64_t>(budget.limit)),
                name);
}

// Any status but OK fails: the disk writer reports a failed write (a full
// disk) or more data than the header stated as a warning, the reader a
// checksum mismatch.
Error copyData(archive* reader, archive* writer, Budget& budget) {
  for (;;) {
    const void* block = nullptr;
    size_t size = 0;
    la_int64_t offset = 0;
    int status = archive_read_data_block(reader, &block, &size, &offset);
    if (status == ARCHIVE_EOF) return Error();
    if (status != ARCHIVE_OK) return archiveError(reader);
    if (!budget.take(size)) return Error();
    if (archive_write_data_block(writer, block, size, offset) != ARCHIVE_OK) return archiveError(writer);
  }
}

// Writes the file's content and closes it. On failure the file is removed,
// so a short or zero-filled one never stays under the entry's name.
Error writeFileData(archive* reader, archive* writer, const std::string& target, const std::string& name,
                    Budget& budget) {
  Error err = copyData(reader, writer, budget);
  int finished = archive_write_finish_entry(writer);
  if (!err && !budget.passed && finished != ARCHIVE_OK) err = archiveError(writer);
  if (!err && !budget.passed) return Error();
  ::unlink(target.c_str());
  if (budget.passed) return limitError(budget, name);
  return errorf("failed to write file: %w", err);
}

// The folders above relative that are missing below root, made 0755 as
// the writer would make them 0777 less the umask. None is reached through
// a link: where one cannot be made, the writer meets it and says why.
void makeParentFolders(const std::string& root, const std::string& relative) {
  UniqueFd at(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (at.valid()) (void)makeDirsAt(at.get(), path::dir(relative), 0755);
}

Error extractEntry(archive* reader, archive* writer, archive_entry* entry, const std::string& target,
                   const std::string& name, Budget& budget) {
  bool isDir = archive_entry_filetype(entry) == AE_IFDIR;
  archive_entry_set_pathname(entry, target.c_str());
  archive_entry_set_hardlink(entry, nullptr);
  archive_entry_set_symlink(entry, nullptr);
  archive_entry_set_filetype(entry, isDir ? AE_IFDIR : AE_IFREG);
  archive_entry_set_perm(entry, isDir ? 0755 : 0666);
  if (archive_write_header(writer, entry) != ARCHIVE_OK) {
    return isDir ? errorf("failed to create directory: %w", archiveError(writer))
                 : errorf("failed to create file: %w", archiveError(writer));
  }
  if (!isDir) return writeFileData(reader, writer, target, name, budget);
  if (archive_write_finish_entry(writer) != ARCHIVE_OK) {
    return errorf("failed to create directory: %w", archiveError(writer));
  }
  return Error();
}

}  // namespace

Error extractZip(const std::string& archivePath, const std::string& destination, uint64_t limit) {
  Reader reader(archive_read_new(), archive_read_free);
  archive_read_support_format_zip(reader.get());
  if (archive_read_open_filename(reader.get(), archivePath.c_str(), 1 << 16) != ARCHIVE_OK) {
    return errorf("failed to open zip file: %w", archiveError(reader.get()));
  }
  Writer writer = newDiskWriter();
  std::string diskRoot = resolvedFolder(destination);
  Budget budget{limit};
  for (bool first = true;; first = false) {
    archive_entry* entry = nullptr;
    int status = archive_read_next_header(reader.get(), &entry);
    if (status == ARCHIVE_EOF) return Error();
    if (status < ARCHIVE_WARN) {
      return first ? errorf("failed to open zip file: %w", archiveError(reader.get()))
                   : errorf("failed to open zip entry: %w", archiveError(reader.get()));
    }
    std::string name = archive_entry_pathname(entry) ? archive_entry_pathname(entry) : "";
    std::string target = path::join(destination, name);
    if (!path::isWithin(destination, target)) return errorf("invalid file path: %s", visibleText(name));
    bool ok = false;
    std::string relative = path::rel(path::absolute(destination), path::absolute(target), &ok);
    if (!ok) return errorf("invalid file path: %s", visibleText(name));
    // Refused before it is begun when its stated size would pass the limit.
    la_int64_t size = archive_entry_size_is_set(entry) ? archive_entry_size(entry) : 0;
    if (size > 0 && !budget.fits(static_cast<uint64_t>(size))) return limitError(budget, name);
    makeParentFolders(diskRoot, relative);
    if (Error err = extractEntry(reader.get(), writer.get(), entry, path::join(diskRoot, relative), name, budget)) {
      return err;
    }
  }
}

}  // namespace qh::selfupdate
