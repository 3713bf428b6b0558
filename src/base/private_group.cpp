#include "base/private_group.h"

#include <unistd.h>

#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qh {
namespace {

// Whether the user, and whether anyone but the user and root, is in one group.
struct Members {
  uid_t user;
  bool userIn = false;
  bool others = false;
  void add(uid_t uid) {
    userIn = userIn || uid == user;
    others = others || (uid != user && uid != 0);
  }
};

}  // namespace

bool privateGroupIn(const UserDatabase& database, gid_t gid, uid_t user) {
  std::multimap<std::string, uid_t> uidsByName;
  for (const UserLine& line : database.users) uidsByName.emplace(line.name, line.uid);
  Members members{.user = user};
  bool known = false;
  for (const GroupLine& line : database.groups) {
    if (line.gid != gid) continue;
    known = true;
    for (const std::string& name : line.members) {
      auto [first, last] = uidsByName.equal_range(name);
      if (first == last) return false;
      for (auto it = first; it != last; ++it) members.add(it->second);
    }
  }
  for (const UserLine& line : database.users) {
    if (line.gid == gid) members.add(line.uid);
  }
  // A group that lists no one may still be taken by whoever the system
  // hands it to (at login, through a set-group-id program, by its
  // password), so it is private only as the user's own or as root's.
  return known && !members.others && (members.userIn || gid == 0);
}

bool privateGroupOfUser(gid_t gid) {
  // The user database is read once a run, and each group judged once: every
  // file of a tree made under a umask of 002 asks of the same few groups.
  static std::mutex mu;
  static std::optional<std::optional<UserDatabase>> database;
  static std::map<gid_t, bool> known;
  std::lock_guard lock(mu);
  if (auto it = known.find(gid); it != known.end()) return it->second;
  if (!database) database = readUserDatabase();
  bool isPrivate = *database && privateGroupIn(**database, gid, ::geteuid());
  known.emplace(gid, isPrivate);
  return isPrivate;
}

}  // namespace qh
