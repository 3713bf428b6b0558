#include "packer/packers/zip/layout_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <optional>

#include "base/format.h"
#include "base/mod_time.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "packer/packers/dir/copy_entry.h"
#include "packer/packers/dir/packer.h"
#include "packer/packers/dir/rel_path.h"

namespace qh::packer::zip {
namespace {

// The order of a depth-first walk that lists each folder's entries by name:
// the '/' that ends a folder's name sorts before every other byte.
struct WalkOrder {
  bool operator()(const std::string& a, const std::string& b) const {
    const size_t n = std::min(a.size(), b.size());
    const size_t i = static_cast<size_t>(std::mismatch(a.data(), a.data() + n, b.data()).first - a.data());
    if (i == n) return a.size() < b.size();
    const unsigned x = a[i] == '/' ? 0 : static_cast<unsigned char>(a[i]);
    const unsigned y = b[i] == '/' ? 0 : static_cast<unsigned char>(b[i]);
    return x < y;
  }
};

struct Source {
  std::string path;
  std::string shown;  // the name in failures
  bool extra = false;
};

using Placed = std::map<std::string, Source, WalkOrder>;

Error copyFailure(const Source& source, const Error& err) {
  if (source.extra) return errorf("failed to copy extra file %s: %w", source.shown, err);
  return errorf("failed to copy file %s: %w", source.shown, err);
}

Error placeFiles(const PackOptions& options, Placed& placed) {
  for (const std::string& name : options.Files) {
    Result<std::string> rel = dir::normalizeRelPath(name);
    if (!rel) return errorf("invalid target file path %q: %w", name, rel.error());
    placed["package/" + *rel] = {path::join(options.TargetDir, *rel), *rel, false};
  }
  for (const ExtraFile& extra : options.ExtraFiles) {
    if (isBlank(extra.Path) || isBlank(extra.RelPath)) continue;
    Result<std::string> rel = dir::normalizeRelPath(extra.RelPath);
    if (!rel) return errorf("invalid extra file path %q: %w", extra.RelPath, rel.error());
    placed[*rel] = {extra.Path, *rel, true};
  }
  return Error();
}

// The file entry of a placed source the build recorded and that is no link,
// from its record: the reading of the file checks it against that record.
std::optional<WalkEntry> recorded(const std::string& name, const Source& source, const SourceIdentities* identities) {
  const FileIdentity* seen = identities ? identities->find(source.path) : nullptr;
  if (!seen || !seen->linkTarget.empty() || !S_ISREG(seen->mode)) return std::nullopt;
  const int64_t mtime = wholeSeconds(seen->modTimeNanos);
  return WalkEntry{source.path, name, static_cast<mode_t>(S_IFREG | (seen->mode & 0777)), mtime,
                   static_cast<uint64_t>(seen->size)};
}

// The file or link entry of a placed source, as examined now.
Result<WalkEntry> examine(const std::string& name, const Source& source, const SourceIdentities* identities) {
  if (std::optional<WalkEntry> entry = recorded(name, source, identities)) return std::move(*entry);
  struct stat st {};
  if (::lstat(source.path.c_str(), &st) != 0) return copyFailure(source, pathError("lstat", source.path, errno));
  const auto mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (S_ISLNK(st.st_mode)) return WalkEntry{source.path, name, S_IFLNK | 0777, mtime, 0};
  if (!S_ISREG(st.st_mode)) {
    return copyFailure(source, errorf("unsupported file type: %s", dir::modeString(st.st_mode)));
  }
  if (identities) {
    if (Error err = identities->checkUnlinked(source.path, st)) return copyFailure(source, err);
  }
  return WalkEntry{source.path, name, static_cast<mode_t>(S_IFREG | (st.st_mode & 0777)), mtime,
                   static_cast<uint64_t>(st.st_size)};
}

}  // namespace

Result<std::vector<WalkEntry>> listLayout(const Context& ctx, const PackOptions& options, int64_t folderTime) {
  Placed placed;
  if (Error err = placeFiles(options, placed)) return err;
  std::map<std::string, bool, WalkOrder> names;  // name -> is a folder
  for (const auto& [name, source] : placed) {
    names.emplace(name, false);
    // From the nearest folder up: a name already there has its own folders.
    for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0; slash = name.rfind('/', slash - 1)) {
      auto [it, fresh] = names.emplace(name.substr(0, slash), true);
      it->second = true;
      if (!fresh) break;
    }
  }
  const std::string top = dir::layoutFolderName(options);
  std::vector<WalkEntry> entries;
  entries.reserve(names.size() + 1);
  entries.push_back({"", top, S_IFDIR | 0755, folderTime, 0});
  for (const auto& [name, folder] : names) {
    if (Error err = ctx.err()) return err;
    auto source = placed.find(name);
    if (folder && source != placed.end()) {
      return copyFailure(source->second, errorf("%s is a folder of the layout", name));
    }
    if (folder) {
      entries.push_back({"", top + "/" + name, S_IFDIR | 0755, folderTime, 0});
      continue;
    }
    Result<WalkEntry> entry = examine(top + "/" + name, source->second, options.Identities);
    if (!entry) return entry.error();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace qh::packer::zip
