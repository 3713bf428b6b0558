/*
 * Turns pack options into one zip file in two steps: list prepares the output folder, gathers the
 * entries and clears the archive's path, then write fills that path and describes the result. pack
 * runs both in a row. A caller with a ReadFeed runs them separately, since the feed is made of the
 * listed entries. The options must outlive the layout, whose entries refer to their extra files.
 */
#include "packer/packers/zip/packer.h"

#include <sys/stat.h>

#include <cerrno>
#include <ctime>
#include <filesystem>
#include <system_error>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/syserror.h"
#include "packer/packers/dir/packer.h"
#include "packer/packers/zip/folder_archive.h"
#include "packer/packers/zip/layout_entries.h"

namespace qh::packer::zip {

Error removeExisting(const std::string& path) {
  // lstat sees a link as a link, so one that points to a folder takes the plain remove below and
  // its target stays.
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? Error() : pathError("lstat", path, errno);
  std::error_code ec;
  if (S_ISDIR(st.st_mode)) {
    std::filesystem::remove_all(path, ec);
  } else {
    std::filesystem::remove(path, ec);
  }
  return ec ? pathError("remove", path, ec.value()) : Error();
}

Result<PackageResult> ZipPacker::pack(const Context& ctx, const PackOptions& options) {
  Result<ZipLayout> layout = list(ctx, options);
  if (!layout) return layout.error();
  return write(ctx, options, std::move(*layout));
}

Result<ZipLayout> ZipPacker::list(const Context& ctx, const PackOptions& options) const {
  (void)logger_;
  if (Error err = dir::checkOptions(options)) return err;
  // The layout is read from the sources as it is archived, never staged.
  const std::string folder = dir::layoutFolderName(options);
  // Refused before anything is created on disk: a name such as "a/b-v1" would nest the archive's
  // top folder.
  if (folder.find('/') != std::string::npos) return errorf("invalid package folder name %q", folder);
  if (Error err = makeDirs(options.OutputDir, 0755)) return errorf("failed to create output directory: %w", err);
  Result<EntryList> entries = listLayout(ctx, options, static_cast<int64_t>(::time(nullptr)));
  if (!entries) return entries.error();
  ZipLayout layout{std::move(*entries),
                   path::join(options.OutputDir, format("%s-Setup-%s.zip", options.AppName, options.AppVersion))};
  // Comes last, so that bad options or a source that cannot be listed leave an earlier archive in
  // place.
  if (Error err = removeExisting(layout.archivePath)) return err;
  return layout;
}

Result<PackageResult> ZipPacker::write(const Context& ctx, const PackOptions& options, ZipLayout layout,
                                       ReadFeed* feed) const {
  const std::string& archivePath = layout.archivePath;
  Result<WrittenArchive> archive =
      writeEntriesArchive(ctx, layout.entries, archivePath, tuning_, options.Identities, nullptr, options.SHA512, feed);
  if (!archive) return archive.error();
  struct stat st {};
  // The archive has its final name by now, so a failure here returns an error although the file
  // exists.
  if (::stat(archivePath.c_str(), &st) != 0) {
    return errorf("failed to stat zip file: %w", pathError("stat", archivePath, errno));
  }
  PackageResult result;
  result.Path = archivePath;
  result.PackageType = PackageTypeFull;
  result.MD5 = archive->md5;
  result.SHA512 = archive->sha512;
  result.Size = st.st_size;
  return result;
}

}  // namespace qh::packer::zip
