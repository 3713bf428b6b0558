#pragma once
// Whether a group gives its write permission to no one but the running
// user: Debian's user-private groups make the user's own files group
// writable under a umask of 002, and such a file is still the user's alone.

#include <sys/types.h>

namespace qh {

// Whether the running user belongs to group gid and no other user but root
// does, as its primary group or as a listed member. An unknown group, one
// of no one, or one the user database cannot be read for is not private.
bool privateGroupOfUser(gid_t gid);

}  // namespace qh
