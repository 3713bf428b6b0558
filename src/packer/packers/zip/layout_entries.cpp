#include "packer/packers/zip/layout_entries.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "packer/inputs/mod_time.h"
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

constexpr std::string_view kPackage = "package/";

struct Source {
  std::string name;  // in the layout, '/'-separated
  size_t skip = 0;   // where the name shown in failures starts within it
  bool extra = false;
  uint32_t listed = 0;  // see ArchiveEntry
  std::string_view shown() const { return std::string_view(name).substr(skip); }
};

Error copyFailure(const Source& source, const Error& err) {
  if (source.extra) return errorf("failed to copy extra file %s: %w", source.shown(), err);
  return errorf("failed to copy file %s: %w", source.shown(), err);
}

Result<std::vector<Source>> placeFiles(const PackOptions& options) {
  std::vector<Source> placed;
  placed.reserve(options.Files.size() + options.ExtraFiles.size());
  auto listed = static_cast<uint32_t>(options.ExtraFiles.size());
  for (const std::string& name : options.Files) {
    Result<std::string> rel = dir::normalizeRelPath(name);
    if (!rel) return errorf("invalid target file path %q: %w", name, rel.error());
    placed.push_back({std::string(kPackage) + *rel, kPackage.size(), false, listed++});
  }
  listed = 0;
  for (const ExtraFile& extra : options.ExtraFiles) {
    const uint32_t number = listed++;
    if (isBlank(extra.Path) || isBlank(extra.RelPath)) continue;
    Result<std::string> rel = dir::normalizeRelPath(extra.RelPath);
    if (!rel) return errorf("invalid extra file path %q: %w", extra.RelPath, rel.error());
    placed.push_back({std::move(*rel), 0, true, number});
  }
  return placed;
}

// The placed sources in walk order, a later source of a name taking the
// place of the earlier ones. The application files come in walk order
// already, so mostly only the check runs.
void sortPlaced(std::vector<Source>& placed) {
  const auto before = [](const Source& a, const Source& b) { return WalkOrder()(a.name, b.name); };
  if (std::is_sorted(placed.begin(), placed.end(), before) &&
      std::adjacent_find(placed.begin(), placed.end(),
                         [](const Source& a, const Source& b) { return a.name == b.name; }) == placed.end()) {
    return;
  }
  std::stable_sort(placed.begin(), placed.end(), before);
  // Of a run of one name, the last placed is kept.
  auto kept = placed.begin();
  for (auto it = placed.begin(); it != placed.end(); ++it) {
    if (std::next(it) != placed.end() && std::next(it)->name == it->name) continue;
    if (kept != it) *kept = std::move(*it);
    ++kept;
  }
  placed.erase(kept, placed.end());
}

// What the entry of a placed source records besides its name.
struct Examined {
  mode_t mode = 0;
  int64_t mtime = 0;
  uint64_t size = 0;
};

// A placed source the build recorded and that is no link, from its record:
// the reading of the file checks it against that record.
std::optional<Examined> recorded(const std::string& path, const SourceIdentities* identities) {
  const FileIdentity* seen = identities ? identities->find(path) : nullptr;
  if (!seen || seen->link || !S_ISREG(seen->mode)) return std::nullopt;
  return Examined{static_cast<mode_t>(S_IFREG | (seen->mode & 0777)), wholeSeconds(seen->modTimeNanos),
                  static_cast<uint64_t>(seen->size)};
}

// A placed source's file or link, read from path, as examined now.
Result<Examined> examine(const Source& source, const std::string& path, const SourceIdentities* identities) {
  if (std::optional<Examined> entry = recorded(path, identities)) return *entry;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return copyFailure(source, pathError("lstat", path, errno));
  const auto mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (S_ISLNK(st.st_mode)) return Examined{S_IFLNK | 0777, mtime, 0};
  if (!S_ISREG(st.st_mode)) {
    return copyFailure(source, errorf("unsupported file type: %s", dir::modeString(st.st_mode)));
  }
  if (identities) {
    if (Error err = identities->checkUnlinked(path, st)) return copyFailure(source, err);
  }
  return Examined{static_cast<mode_t>(S_IFREG | (st.st_mode & 0777)), mtime, static_cast<uint64_t>(st.st_size)};
}

}  // namespace

Result<EntryList> listLayout(const Context& ctx, const PackOptions& options, int64_t folderTime) {
  Result<std::vector<Source>> placed = placeFiles(options);
  if (!placed) return placed.error();
  sortPlaced(*placed);
  EntryList entries(dir::layoutFolderName(options), path::clean(options.TargetDir), kPackage.size(),
                    options.ExtraFiles);
  size_t nameBytes = 0;
  for (const Source& source : *placed) nameBytes += source.name.size();
  entries.reserve(placed->size() + placed->size() / 8 + 1, nameBytes + nameBytes / 4);
  entries.add("", S_IFDIR | 0755, ArchiveEntry::kNotListed, folderTime, 0);
  // A folder's entries come together, right after it, so the folders of a
  // name that are new are those it does not share with the name before it.
  std::string_view previous;
  for (size_t i = 0; i < placed->size(); ++i) {
    const Source& source = (*placed)[i];
    const std::string_view name = source.name;
    const size_t shared = static_cast<size_t>(
        std::mismatch(name.begin(), name.end(), previous.begin(), previous.end()).first - name.begin());
    for (size_t slash = name.find('/', 1); slash != std::string::npos; slash = name.find('/', slash + 1)) {
      if (slash < shared) continue;
      if (Error err = ctx.err()) return err;
      entries.add(name.substr(0, slash), S_IFDIR | 0755, ArchiveEntry::kNotListed, folderTime, 0);
    }
    if (Error err = ctx.err()) return err;
    if (i + 1 < placed->size() && dir::inFolder((*placed)[i + 1].name, name)) {
      return copyFailure(source, errorf("%s is a folder of the layout", name));
    }
    previous = name;
    Result<Examined> examined = examine(source, entries.pathOf(name, source.listed), options.Identities);
    if (!examined) return examined.error();
    entries.add(name, examined->mode, source.listed, examined->mtime, examined->size);
  }
  return entries;
}

}  // namespace qh::packer::zip
