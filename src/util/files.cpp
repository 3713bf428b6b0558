#include "util/files.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <iterator>

#include "base/dirs.h"
#include "base/folder_entries.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/utf8.h"
#include "util/threads.h"

namespace qh::util {

namespace {

using Entry = FolderEntry;

// name within the folder at relative, "" being the root.
std::string childPath(const std::string& relative, const std::string& name) {
  return relative.empty() ? name : relative + "/" + name;
}

// One folder of the walk: its entries, and for each of its subfolders in
// entry order the index of that folder's own listing.
struct Listing {
  std::string relative;
  Result<std::vector<Entry>> entries{std::vector<Entry>{}};
  std::vector<size_t> subfolders;
};

// Every folder below root, read level by level, each level's folders on
// every core. A folder that cannot be read has no subfolders listed.
std::vector<Listing> listFolders(const std::string& root) {
  std::vector<Listing> folders(1);
  for (size_t level = 0; level < folders.size();) {
    const size_t levelEnd = folders.size();
    auto read = [&](size_t k) {
      Listing& folder = folders[level + k];
      folder.entries = readSortedFolderEntries(folder.relative.empty() ? root : path::join(root, folder.relative));
    };
    if (Error err = forEachIndex(levelEnd - level, read)) {
      for (size_t k = 0; k < levelEnd - level; ++k) read(k);
    }
    std::vector<Listing> next;
    for (size_t i = level; i < levelEnd; ++i) {
      if (!folders[i].entries.ok()) continue;
      for (const Entry& entry : *folders[i].entries) {
        if (entry.kind != Entry::Kind::Folder) continue;
        folders[i].subfolders.push_back(levelEnd + next.size());
        Listing child;
        child.relative = childPath(folders[i].relative, entry.name);
        next.push_back(std::move(child));
      }
    }
    folders.insert(folders.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
    level = levelEnd;
  }
  return folders;
}

// Every name handed on is read as "/"-separated UTF-8, as Windows reads
// it: a name holding a backslash would be looked for in folders that are
// not there, and one of other bytes would be recorded as another name.
Error plainEntryName(const std::string& root, const std::string& relative, const std::string& name) {
  const bool validUTF8 = utf8::valid(name);
  if (validUTF8 && name.find('\\') == std::string::npos) return Error();
  std::string whole = path::join(root, childPath(relative, name));
  if (!validUTF8) return errorf("%q has a name that is not valid UTF-8, which Windows cannot hold; rename it", whole);
  return errorf("%s holds a backslash in its name, which Windows reads as a folder separator; rename it", whole);
}

// The files of folder and below in walk order, up to the first folder that
// could not be read or the first name that cannot be handed on.
Error gatherFiles(const std::string& root, std::vector<Listing>& folders, size_t index, std::vector<std::string>& files,
                  std::vector<std::string>* links) {
  Listing& folder = folders[index];
  if (!folder.entries.ok()) return folder.entries.error();
  size_t subfolder = 0;
  for (const Entry& entry : *folder.entries) {
    if (Error err = plainEntryName(root, folder.relative, entry.name)) return err;
    if (entry.kind == Entry::Kind::Folder) {
      if (Error err = gatherFiles(root, folders, folder.subfolders[subfolder++], files, links)) return err;
      continue;
    }
    std::string child = childPath(folder.relative, entry.name);
    if (entry.kind == Entry::Kind::Link && links) links->push_back(child);
    files.push_back(std::move(child));
  }
  return Error();
}

bool statOf(const std::string& path, struct stat& st) { return ::stat(path.c_str(), &st) == 0; }

}  // namespace

std::pair<std::vector<std::string>, Error> collectFiles(const std::string& root, std::vector<std::string>* links) {
  std::vector<Listing> folders = listFolders(root);
  std::vector<std::string> files;
  Error err = gatherFiles(root, folders, 0, files, links);
  return {std::move(files), err};
}

std::string stripExtendedPathPrefix(std::string_view path) {
  constexpr std::string_view prefix = "\\\\?\\";
  if (path.substr(0, prefix.size()) == prefix) path.remove_prefix(prefix.size());
  return std::string(path);
}

Result<std::string> normalizePath(std::string_view path) {
  if (path.empty()) return newError("path must not be empty");
  std::string slashed = path::toSlash(stripExtendedPathPrefix(path));
  std::string normalized;
  if (path::isAbs(slashed)) {
    normalized = path::clean(slashed);
  } else {
    std::string cwd = workingDirectory();
    if (cwd.empty()) return errorf("failed to get absolute path: %w", pathError("getwd", "", errno));
    normalized = path::join(cwd, slashed);
  }
  // No system call takes a longer path, so it could name nothing.
  if (normalized.size() >= PATH_MAX) {
    return errorf("path %q is %d bytes long, more than the %d bytes a path may have", normalized, normalized.size(),
                  PATH_MAX - 1);
  }
  return normalized;
}

std::string normalizedPathOrInput(std::string_view path) {
  Result<std::string> normalized = normalizePath(path);
  return normalized.ok() ? *normalized : std::string(path);
}

bool fileExists(const std::string& path) {
  struct stat st {};
  return statOf(path, st) && !S_ISDIR(st.st_mode);
}

bool dirExists(const std::string& path) {
  struct stat st {};
  return statOf(path, st) && S_ISDIR(st.st_mode);
}

Error validateFileExists(const std::string& path, std::string_view label) {
  if (fileExists(path)) return Error();
  return errorf("%s does not exist: %s", label, path);
}

Error validateFileExtension(const std::string& path, std::string_view extension, std::string_view label) {
  if (Error err = validateFileExists(path, label)) return err;
  std::string lowerPath = toLower(path), lowerExtension = toLower(extension);
  if (lowerPath.size() >= lowerExtension.size() &&
      lowerPath.compare(lowerPath.size() - lowerExtension.size(), lowerExtension.size(), lowerExtension) == 0) {
    return Error();
  }
  return errorf("%s must be a %s file: %s", label, extension, path);
}

std::string formatSize(int64_t bytes) {
  constexpr int64_t KB = 1024, MB = KB * 1024, GB = MB * 1024;
  if (bytes >= GB) return format("%.1f GB", static_cast<double>(bytes) / GB);
  if (bytes >= MB) return format("%.1f MB", static_cast<double>(bytes) / MB);
  if (bytes < KB) return format("%d B", bytes);
  return format("%.1f KB", static_cast<double>(bytes) / KB);
}

}  // namespace qh::util
