#pragma once
// Whether a folder (or a file in it) can be changed by no one but the
// running user and root, judged the way git judges a repository it finds
// and OpenSSH the files it reads: every entry on the way is looked at
// itself (lstat), so a link planted by another user is caught even when
// it leads to one of the user's own folders.

#include <sys/stat.h>

#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace qh {

// Whom the running user trusts besides themselves with what they read.
// The tool's own state and what it ships are trusted only when no one else
// could have written them; how strictly depends on what is judged.
struct Trust {
  // Root's entries count as the user's own.
  bool rootToo = true;
};

// Whether info belongs to the running user (or to root, as trust says).
bool trustedOwner(const struct stat& info, Trust trust = {});

// Why someone but the running user (and root, as trust says) could change
// what info describes, called name in the reason: "<name> is owned by
// another user", "group or others can write <name>", or "" when no one
// else can. Group write is harmless when no one but the user and root is in
// the group (a umask of 002 gives it to every file of theirs, and to root's
// own files root's group); a group that another user is in could change it.
std::string whyOthersCanChange(const struct stat& info, const std::string& name, Trust trust = {});

// Whether entry, which lies in folder, is another user's that the folder
// keeps for them: a shared folder (sticky, as /tmp is) that is not the
// running user's lets only an entry's owner replace or remove it. Root
// could, but leaves it to them too.
bool keptForAnotherUser(const struct stat& folder, const struct stat& entry);

// Why someone but the running user and root could change what path names,
// or "" when no one else can. path is followed as the system follows it:
// every symbolic link met on the way must be owned by the user or root,
// and what path ends at must be owned by them too and not be writable by
// others (nor by a group that another user is in). The reason
// names the entry that fails:
// "<entry> is owned by another user", "the link <entry> is owned by another
// user", "group or others can write <entry>", or why it cannot be looked at.
std::string whyUntrusted(const std::string& path);

// whyUntrusted of path and of every folder above it up to root (root
// included, path lying below it): the first reason found from path up.
std::string whyUntrustedBelow(const std::string& root, const std::string& path);

// The folder at path (lying below root) open, for its entries to be
// opened relative to it (openat), when whyUntrustedBelow(root, path) finds
// no reason and the folder opened is itself one no one else can change,
// whatever was swapped in between; else "refusing <path>: <why>".
Result<UniqueFd> openTrustedFolder(const std::string& root, const std::string& path);

// The regular file at path (lying below root) open for reading, through its
// folder opened as openTrustedFolder opens it and without following a
// link, when it too is one no one else can change; else "refusing <path>:
// <why>" or why it cannot be opened. info gets the file's status.
Result<UniqueFd> openTrustedFile(const std::string& root, const std::string& path, struct stat& info);

}  // namespace qh
