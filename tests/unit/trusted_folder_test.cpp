// Whether a folder can be changed by no one but the user and root: the
// folder itself and every link on the way to it, each judged on itself.
#include "base/trusted_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "support/temp_dir.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using qh::testing::TempDir;

constexpr uid_t kOtherUser = 65534;

TEST(TrustedFolderTest, TheFolderAndEveryLinkOnTheWay) {
  struct Case {
    std::string name;
    std::function<void(const std::string&)> change;  // given the test folder
    std::string path;                                // judged, below the test folder
    std::string reason;                              // "%s" the test folder; "" trusted
    bool needsRoot;
  } cases[] = {
      {"an own folder", [](auto&) {}, "own", "", false},
      {"reached through own links", [](auto& d) { fs::create_directory_symlink("via", d + "/link"); }, "link/own", "",
       false},
      {"writable by a group no one is known in",
       [](auto& d) {
         ASSERT_EQ(::chown((d + "/own").c_str(), -1, 4242), 0);
         fs::permissions(d + "/own", fs::perms(0775));
       },
       "own", "group or others can write %s/own", true},
      {"a link leading to a folder others can write",
       [](auto& d) {
         fs::permissions(d + "/own", fs::perms(0777));
         fs::create_directory_symlink("own", d + "/to-own");
       },
       "to-own", "group or others can write %s/own", false},
      {"a missing folder", [](auto&) {}, "none", "lstat %s/none: no such file or directory", false},
      {"owned by another user", [](auto& d) { ASSERT_EQ(::chown((d + "/own").c_str(), kOtherUser, -1), 0); }, "own",
       "%s/own is owned by another user", true},
      {"another user's link to an own folder",
       [](auto& d) {
         fs::create_directory_symlink("own", d + "/theirs");
         ASSERT_EQ(::lchown((d + "/theirs").c_str(), kOtherUser, -1), 0);
       },
       "theirs", "the link %s/theirs is owned by another user", true},
      {"another user's link on the way",
       [](auto& d) {
         fs::create_directory_symlink(".", d + "/theirs");
         ASSERT_EQ(::lchown((d + "/theirs").c_str(), kOtherUser, -1), 0);
       },
       "theirs/own", "the link %s/theirs is owned by another user", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped \"" << c.name << "\": giving a file to another user needs root\n";
      continue;
    }
    TempDir dir;
    std::string base = fs::canonical(dir.path());
    fs::create_directories(base + "/own");
    fs::create_directories(base + "/via/own");
    fs::permissions(base + "/own", fs::perms(0755));
    fs::permissions(base + "/via/own", fs::perms(0755));
    c.change(base);
    std::string expected = c.reason;
    if (size_t at = expected.find("%s"); at != std::string::npos) expected.replace(at, 2, base);
    EXPECT_EQ(whyUntrusted(base + "/" + c.path), expected);
  }
}

// The one judgement behind every trusted folder and state file, at each of
// its strengths: whether root counts as the user, and whether a group may
// write. A group no one is known in could be anyone's; which groups are the
// user's alone is the user database's to say, judged on its own lines.
TEST(TrustedFolderTest, WhoElseCanChangeAnEntryAtEachStrength) {
  constexpr gid_t kUnknownGroup = 4242;
  struct Case {
    uid_t owner;
    gid_t group;
    mode_t mode;
    Trust trust;
    std::string reason;  // "" trusted
    bool needsRoot;
  } cases[] = {
      {::geteuid(), kUnknownGroup, 0644, {}, "", false},
      {::geteuid(), kUnknownGroup, 0664, {}, "group or others can write x", false},
      {::geteuid(), kUnknownGroup, 0646, {}, "group or others can write x", false},
      {::geteuid(), 0, 0666, {}, "group or others can write x", true},
      {kOtherUser, 0, 0644, {}, "x is owned by another user", false},
      {0, kUnknownGroup, 0644, {}, "", false},
      {0, kUnknownGroup, 0644, {.rootToo = false}, ::geteuid() == 0 ? "" : "x is owned by another user", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.owner << ":" << c.group << " " << std::oct << c.mode << " root "
                                      << c.trust.rootToo);
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped a case of root's own group: the test runs as another user\n";
      continue;
    }
    struct stat info {};
    info.st_uid = c.owner;
    info.st_gid = c.group;
    info.st_mode = S_IFREG | c.mode;
    EXPECT_EQ(whyOthersCanChange(info, "x", c.trust), c.reason);
    EXPECT_EQ(trustedOwner(info, c.trust), c.reason.find("owned") == std::string::npos);
  }
}

}  // namespace
}  // namespace qh
