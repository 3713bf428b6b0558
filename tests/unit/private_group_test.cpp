// Whether a group is the user's alone, judged from every line of the user
// database that names it.
#include "base/private_group.h"

#include <gtest/gtest.h>

#include <string>

namespace qh {
namespace {

constexpr uid_t kUser = 1000;
constexpr uid_t kOther = 1001;
constexpr gid_t kGroup = 1000;

TEST(PrivateGroupTest, OnlyAGroupNoOtherUserIsInOnAnyLineIsPrivate) {
  const std::vector<UserLine> users = {
      {.name = "root", .uid = 0, .gid = 0},
      {.name = "ann", .uid = kUser, .gid = kGroup},
      {.name = "bob", .uid = kOther, .gid = 1001},
  };
  struct Case {
    std::string name;
    std::vector<GroupLine> groups;
    std::vector<UserLine> moreUsers;
    bool isPrivate;
  } cases[] = {
      {"the user's primary group", {{kGroup, {}}}, {}, true},
      {"the user and root listed", {{kGroup, {"ann", "root"}}}, {}, true},
      {"a second line listing another user", {{kGroup, {}}, {kGroup, {"bob"}}}, {}, false},
      {"another user listed", {{kGroup, {"bob"}}}, {}, false},
      {"another user's primary group too", {{kGroup, {}}}, {{.name = "carl", .uid = 1002, .gid = kGroup}}, false},
      {"a listed name that is no user's", {{kGroup, {"ghost"}}}, {}, false},
      {"a name on two user lines, one of another user",
       {{kGroup, {"ann"}}},
       {{.name = "ann", .uid = 1003, .gid = 1003}},
       false},
      {"no line of the group", {{1001, {}}}, {}, false},
      {"another group's members", {{kGroup, {}}, {2000, {"bob"}}}, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UserDatabase database{.groups = c.groups, .users = users};
    database.users.insert(database.users.end(), c.moreUsers.begin(), c.moreUsers.end());
    EXPECT_EQ(privateGroupIn(database, kGroup, kUser), c.isPrivate);
  }
  UserDatabase notIn{.groups = {{2000, {"bob"}}}, .users = users};
  EXPECT_FALSE(privateGroupIn(notIn, 2000, kUser));
}

// Root's files under a umask of 002 are writable by root's group; the user
// is not in it, and no one else is either.
// A group that lists no one is another matter: the system may hand it to
// anyone at login or through a set-group-id program.
TEST(PrivateGroupTest, RootsGroupNoOneElseIsInIsPrivateToAnotherUserAGroupOfNoOneIsNot) {
  UserDatabase database{
      .groups = {{0, {}}, {0, {"root"}}, {3000, {}}, {3001, {"root"}}},
      .users = {{.name = "root", .uid = 0, .gid = 0}, {.name = "ann", .uid = kUser, .gid = kGroup}},
  };
  EXPECT_TRUE(privateGroupIn(database, 0, kUser));
  EXPECT_FALSE(privateGroupIn(database, 3000, kUser));
  EXPECT_FALSE(privateGroupIn(database, 3001, kUser));
  database.groups.push_back({0, {"ann"}});
  EXPECT_TRUE(privateGroupIn(database, 0, kUser));
  database.users.push_back({.name = "bob", .uid = kOther, .gid = 0});
  EXPECT_FALSE(privateGroupIn(database, 0, kUser));
}

}  // namespace
}  // namespace qh
