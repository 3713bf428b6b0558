#include "base/private_group.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace qh {
namespace {

// What the user database says of one group for the running user.
struct Members {
  bool user = false;    // the running user is in it
  bool others = false;  // another user (not root) is in it
  void add(uid_t uid) {
    if (uid == ::geteuid()) {
      user = true;
    } else if (uid != 0) {
      others = true;
    }
  }
};

// The getpw*_r and getgr*_r functions grow their buffer until it fits.
template <typename Entry, typename Lookup>
bool lookUp(Entry& entry, std::vector<char>& buffer, Lookup lookup) {
  for (buffer.resize(1024); buffer.size() <= (1u << 24); buffer.resize(buffer.size() * 2)) {
    Entry* found = nullptr;
    int err = lookup(&entry, buffer.data(), buffer.size(), &found);
    if (err == ERANGE) continue;
    return err == 0 && found != nullptr;
  }
  return false;
}

// The group's listed members and the users whose primary group it is;
// false when the database cannot tell them all.
bool readMembers(gid_t gid, Members& members) {
  std::vector<char> buffer;
  struct group grp {};
  if (!lookUp(grp, buffer, [&](group* e, char* b, size_t n, group** r) { return ::getgrgid_r(gid, e, b, n, r); }))
    return false;
  std::vector<std::string> listed;
  for (char** name = grp.gr_mem; name && *name; ++name) listed.emplace_back(*name);
  for (const std::string& name : listed) {
    struct passwd pw {};
    std::vector<char> pwBuffer;
    auto byName = [&](passwd* e, char* b, size_t n, passwd** r) { return ::getpwnam_r(name.c_str(), e, b, n, r); };
    if (!lookUp(pw, pwBuffer, byName)) return false;
    members.add(pw.pw_uid);
  }
  ::setpwent();
  for (;;) {
    struct passwd pw {};
    std::vector<char> pwBuffer;
    bool more = lookUp(pw, pwBuffer, [](passwd* e, char* b, size_t n, passwd** r) { return ::getpwent_r(e, b, n, r); });
    if (!more) break;
    if (pw.pw_gid == gid) members.add(pw.pw_uid);
  }
  ::endpwent();
  return true;
}

}  // namespace

bool privateGroupOfUser(gid_t gid) {
  // The user database is walked once a group: every file of a tree made
  // under a umask of 002 asks of the same one or two groups.
  static std::mutex mu;
  static std::map<gid_t, bool> known;
  std::lock_guard lock(mu);
  if (auto it = known.find(gid); it != known.end()) return it->second;
  Members members;
  bool isPrivate = readMembers(gid, members) && members.user && !members.others;
  known.emplace(gid, isPrivate);
  return isPrivate;
}

}  // namespace qh
