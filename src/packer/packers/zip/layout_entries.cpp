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
  bool operator()(std::string_view a, std::string_view b) const {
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
  std::string_view shown;  // the name in failures, within its key
  bool extra = false;
};

using Placed = std::map<std::string, Source, WalkOrder>;

Error copyFailure(const Source& source, const Error& err) {
  if (source.extra) return errorf("failed to copy extra file %s: %w", source.shown, err);
  return errorf("failed to copy file %s: %w", source.shown, err);
}

// Places source under name; the name shown in failures is the key from
// skip on.
void place(Placed& placed, std::string name, size_t skip, std::string path, bool extra) {
  auto it = placed.insert_or_assign(std::move(name), Source{std::move(path), {}, extra}).first;
  it->second.shown = std::string_view(it->first).substr(skip);
}

Error placeFiles(const PackOptions& options, Placed& placed) {
  constexpr std::string_view kPackage = "package/";
  for (const std::string& name : options.Files) {
    Result<std::string> rel = dir::normalizeRelPath(name);
    if (!rel) return errorf("invalid target file path %q: %w", name, rel.error());
    std::string path = path::join(options.TargetDir, *rel);
    place(placed, std::string(kPackage) + *rel, kPackage.size(), std::move(path), false);
  }
  for (const ExtraFile& extra : options.ExtraFiles) {
    if (isBlank(extra.Path) || isBlank(extra.RelPath)) continue;
    Result<std::string> rel = dir::normalizeRelPath(extra.RelPath);
    if (!rel) return errorf("invalid extra file path %q: %w", extra.RelPath, rel.error());
    place(placed, std::move(*rel), 0, extra.Path, true);
  }
  return Error();
}

// The file entry of a placed source the build recorded and that is no link,
// from its record: the reading of the file checks it against that record.
// The source's path goes to the entry.
std::optional<WalkEntry> recorded(std::string& name, Source& source, const SourceIdentities* identities) {
  const FileIdentity* seen = identities ? identities->find(source.path) : nullptr;
  if (!seen || !seen->linkTarget.empty() || !S_ISREG(seen->mode)) return std::nullopt;
  const int64_t mtime = wholeSeconds(seen->modTimeNanos);
  return WalkEntry{std::move(source.path), std::move(name), static_cast<mode_t>(S_IFREG | (seen->mode & 0777)), mtime,
                   static_cast<uint64_t>(seen->size)};
}

// The file or link entry of a placed source, as examined now; the source's
// path goes to the entry.
Result<WalkEntry> examine(std::string name, Source& source, const SourceIdentities* identities) {
  if (std::optional<WalkEntry> entry = recorded(name, source, identities)) return std::move(*entry);
  struct stat st {};
  if (::lstat(source.path.c_str(), &st) != 0) return copyFailure(source, pathError("lstat", source.path, errno));
  const auto mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (S_ISLNK(st.st_mode)) return WalkEntry{std::move(source.path), std::move(name), S_IFLNK | 0777, mtime, 0};
  if (!S_ISREG(st.st_mode)) {
    return copyFailure(source, errorf("unsupported file type: %s", dir::modeString(st.st_mode)));
  }
  if (identities) {
    if (Error err = identities->checkUnlinked(source.path, st)) return copyFailure(source, err);
  }
  return WalkEntry{std::move(source.path), std::move(name), static_cast<mode_t>(S_IFREG | (st.st_mode & 0777)), mtime,
                   static_cast<uint64_t>(st.st_size)};
}

}  // namespace

Result<std::vector<WalkEntry>> listLayout(const Context& ctx, const PackOptions& options, int64_t folderTime) {
  Placed placed;
  if (Error err = placeFiles(options, placed)) return err;
  // Every name of the layout, its folders too, each with its source when it
  // has one; the names lie within the keys of placed.
  struct Name {
    bool folder = false;
    Source* source = nullptr;
  };
  std::map<std::string_view, Name, WalkOrder> names;
  for (auto& [key, source] : placed) {
    const std::string_view name = key;
    names[name].source = &source;
    // From the nearest folder up: a name already there has its own folders.
    for (size_t slash = name.rfind('/'); slash != std::string::npos && slash > 0; slash = name.rfind('/', slash - 1)) {
      auto [it, fresh] = names.try_emplace(name.substr(0, slash));
      it->second.folder = true;
      if (!fresh) break;
    }
  }
  const std::string top = dir::layoutFolderName(options);
  std::vector<WalkEntry> entries;
  entries.reserve(names.size() + 1);
  entries.push_back({"", top, S_IFDIR | 0755, folderTime, 0});
  for (const auto& [name, node] : names) {
    if (Error err = ctx.err()) return err;
    if (node.folder && node.source) {
      return copyFailure(*node.source, errorf("%s is a folder of the layout", name));
    }
    std::string entryName = top;
    entryName.append("/").append(name);
    if (node.folder) {
      entries.push_back({"", std::move(entryName), S_IFDIR | 0755, folderTime, 0});
      continue;
    }
    Result<WalkEntry> entry = examine(std::move(entryName), *node.source, options.Identities);
    if (!entry) return entry.error();
    entries.push_back(std::move(*entry));
  }
  return entries;
}

}  // namespace qh::packer::zip
