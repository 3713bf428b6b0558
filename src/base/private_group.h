#pragma once
// Whether a group gives its write permission to no one but the running
// user and root: Debian's user-private groups make the user's own files
// group writable under a umask of 002, and such a file is still the user's
// alone; root's own files under that umask are writable by root's group,
// which no one else is in either.

#include <sys/types.h>

#include "base/user_database.h"

namespace qh {

// Whether group gid is the user's own or root's, and no user but user and
// root belongs to it, as its primary group or as a member listed on any of
// the group's lines. A group with no line, or with a listed name that is no
// user's, is not.
bool privateGroupIn(const UserDatabase& database, gid_t gid, uid_t user);

// privateGroupIn of the system's database for the running user; no group is
// private when the database cannot be read whole (readUserDatabase).
bool privateGroupOfUser(gid_t gid);

}  // namespace qh
