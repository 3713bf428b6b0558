/*
 * Judges whether another user could change a path, and opens folders and files on that judgement.
 * whyUntrusted walks the path name by name, following links by hand so that each link's owner is
 * checked, then judges the entry it ends at; whyUntrustedBelow repeats this for each folder up to
 * root. openTrustedFolder runs that check by path and judges the opened descriptor again, and
 * openTrustedFile opens its file relative to that descriptor. An empty reason means no objection.
 */
#include "base/trusted_folder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/format.h"
#include "base/link_target.h"
#include "base/path.h"
#include "base/private_group.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"

namespace qh {
namespace {

// As many links as the system follows in one lookup.
constexpr int kMaxLinks = 40;

// The names of a path, the first one last, ready to be taken from the back.
void pushNames(std::vector<std::string>& pending, const std::string& text) {
  std::vector<std::string> names = split(text, "/");
  // Reversed, so that taking from the back gives the leftmost name first: "a/b" adds b, then a. A
  // link target pushed midway is thus walked before the names that followed the link.
  pending.insert(pending.end(), names.rbegin(), names.rend());
}

}  // namespace

bool trustedOwner(const struct stat& info, Trust trust) {
  return info.st_uid == ::geteuid() || (trust.rootToo && info.st_uid == 0);
}

std::string whyOthersCanChange(const struct stat& info, const std::string& name, Trust trust) {
  if (!trustedOwner(info, trust)) return format("%s is owned by another user", name);
  bool othersWrite = info.st_mode & S_IWOTH;
  bool groupWrite = (info.st_mode & S_IWGRP) && !privateGroupOfUser(info.st_gid);
  if (othersWrite || groupWrite) return format("group or others can write %s", name);
  return "";
}

bool keptForAnotherUser(const struct stat& folder, const struct stat& entry) {
  return (folder.st_mode & S_ISVTX) && folder.st_uid != ::geteuid() && entry.st_uid != ::geteuid();
}

std::string whyUntrusted(const std::string& path) {
  std::vector<std::string> pending;
  pushNames(pending, path::absolute(path));
  std::string at = "/";
  int links = 0;
  while (!pending.empty()) {
    std::string name = std::move(pending.back());
    pending.pop_back();
    if (name.empty() || name == ".") continue;
    if (name == "..") {
      // Links are expanded before at moves, so at holds none and dropping its last name gives the
      // real parent, as the system's lookup would.
      at = path::dir(at);
      continue;
    }
    std::string next = path::join(at, name);
    struct stat info {};
    if (::lstat(next.c_str(), &info) != 0) return pathError("lstat", next, errno).message();
    if (!S_ISLNK(info.st_mode)) {
      at = next;
      continue;
    }
    if (!trustedOwner(info)) return format("the link %s is owned by another user", next);
    Result<std::string> target = readLinkTarget(next);
    if (!target.ok()) return target.error().message();
    if (++links > kMaxLinks) return format("%s: too many levels of symbolic links", path);
    // A relative target goes on from at, which is still the folder holding the link; an absolute
    // one starts over at the top.
    if (target->starts_with('/')) at.assign(1, '/');
    pushNames(pending, *target);
  }
  struct stat info {};
  if (::lstat(at.c_str(), &info) != 0) return pathError("lstat", at, errno).message();
  return whyOthersCanChange(info, at);
}

std::string whyUntrustedBelow(const std::string& root, const std::string& path) {
  for (std::string at = path;; at = path::dir(at)) {
    if (std::string why = whyUntrusted(at); !why.empty()) return why;
    // Ends once root itself has been judged, or at the top, where dir gives back its argument, so
    // a path outside root ends the loop too.
    if (at == root || path::dir(at) == at) return "";
  }
}

Result<UniqueFd> openTrustedFolder(const std::string& root, const std::string& path) {
  if (std::string why = whyUntrustedBelow(root, path); !why.empty()) return errorf("refusing %s: %s", path, why);
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  // Asked of the descriptor, since the name could have come to mean another folder after the check
  // above.
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return pathError("stat", path, errno);
  if (std::string why = whyOthersCanChange(info, path); !why.empty()) return errorf("refusing %s: %s", path, why);
  return fd;
}

Result<UniqueFd> openTrustedFile(const std::string& root, const std::string& path, struct stat& info) {
  Result<UniqueFd> folder = openTrustedFolder(root, path::dir(path));
  if (!folder.ok()) return folder.error();
  Result<UniqueFd> file = openRegularFileAt(folder->get(), path::base(path), path, O_RDONLY | O_NOFOLLOW, info);
  if (!file.ok()) return file.error();
  if (std::string why = whyOthersCanChange(info, path); !why.empty()) return errorf("refusing %s: %s", path, why);
  return file;
}

}  // namespace qh
