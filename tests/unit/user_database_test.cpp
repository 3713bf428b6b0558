// Reading the user database whole, or not at all.
#include "base/user_database.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

namespace qh {
namespace {

// A walk over fixture group lines in the way getgrent_r walks: each line
// is copied into the caller's buffer (ERANGE when it does not fit), and
// after the lines comes the end, given as endError.
struct FixtureGroups {
  std::vector<std::pair<gid_t, std::vector<std::string>>> lines;
  int endError = ENOENT;
  size_t at = 0;

  int operator()(group* entry, char* buffer, size_t size, group** found) {
    *found = nullptr;
    if (at == lines.size()) return endError;
    const auto& [gid, names] = lines[at];
    size_t pointers = (names.size() + 1) * sizeof(char*);
    size_t need = pointers;
    for (const std::string& name : names) need += name.size() + 1;
    if (size < need) return ERANGE;
    char** members = reinterpret_cast<char**>(buffer);
    char* text = buffer + pointers;
    for (size_t i = 0; i < names.size(); ++i) {
      members[i] = std::strcpy(text, names[i].c_str());
      text += names[i].size() + 1;
    }
    members[names.size()] = nullptr;
    *entry = group{};
    entry->gr_gid = gid;
    entry->gr_mem = members;
    *found = entry;
    ++at;
    return 0;
  }
};

TEST(UserDatabaseTest, AWalkIsWholeOnlyWhenItEndsAtTheEnd) {
  std::vector<std::string> many(400, "a-rather-long-member-name");
  FixtureGroups whole{.lines = {{1000, {}}, {1000, {"bob"}}, {2000, many}}};
  auto lines = readGroupLines(std::ref(whole));
  ASSERT_TRUE(lines.has_value());
  ASSERT_EQ(lines->size(), 3u);
  EXPECT_EQ((*lines)[1].gid, 1000u);
  EXPECT_EQ((*lines)[1].members, std::vector<std::string>{"bob"});
  EXPECT_EQ((*lines)[2].members, many);

  for (int error : {EIO, EAGAIN, 0}) {
    SCOPED_TRACE(error);
    FixtureGroups broken{.lines = {{1000, {}}}, .endError = error};
    EXPECT_FALSE(readGroupLines(std::ref(broken)).has_value());
  }
}

TEST(UserDatabaseTest, OnlyServicesThatListEveryLineLetTheDatabaseBeRead) {
  struct Case {
    std::string text;
    bool listsEvery;
  } cases[] = {
      {"passwd: files systemd\ngroup: files systemd\nshadow: files\n", true},
      {"passwd:\tfiles\ngroup: files [NOTFOUND=return] systemd # local only\n", true},
      {"hosts: files dns ldap\nnetgroup: nis\n", true},
      {"passwd: files sss\ngroup: files sss\n", false},
      {"passwd: files\ngroup: files ldap\n", false},
      {"passwd: compat\n", false},
      {"group: files [ NOTFOUND = return ] winbind\n", false},
      {"# passwd: files ldap\npasswd: files\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(servicesListEveryLine(c.text), c.listsEvery);
  }
}

}  // namespace
}  // namespace qh
