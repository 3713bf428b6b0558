#pragma once
// The user and group lines of the system's user database, read whole. A
// read that cannot be trusted to hold every line gives nothing: a line that
// cannot be read, or a name service that answers only the names it is asked
// for (LDAP, sssd, winbind, NIS) and so lists no one else.

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qh {

// One group line; a group id may have several.
struct GroupLine {
  gid_t gid = 0;
  std::vector<std::string> members;  // the names listed on the line
};

// One user line.
struct UserLine {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;  // the primary group
};

struct UserDatabase {
  std::vector<GroupLine> groups;
  std::vector<UserLine> users;
};

// The next line of a walk, called as getgrent_r and getpwent_r are: 0 with
// the line, ENOENT at the end, ERANGE for a larger buffer, else an error.
using NextGroupLine = std::function<int(group*, char*, size_t, group**)>;
using NextUserLine = std::function<int(passwd*, char*, size_t, passwd**)>;

// Every line the walk gives, or nothing when it ends in anything but ENOENT.
std::optional<std::vector<GroupLine>> readGroupLines(const NextGroupLine& next);
std::optional<std::vector<UserLine>> readUserLines(const NextUserLine& next);

// Whether the services that nsswitch.conf (its text) names for users and
// groups all list every line they know: files and systemd do.
bool servicesListEveryLine(std::string_view nsswitch);

// The system's database, or nothing when it cannot be read whole.
std::optional<UserDatabase> readUserDatabase();

}  // namespace qh
