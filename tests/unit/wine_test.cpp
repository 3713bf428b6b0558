// Running Windows programs through Wine: recognising them, finding Wine and
// its prefix, and writing host paths on the prefix's drives.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "packer/wine/wine.h"
#include "packer/wine/wine_drives.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::packer::wine {
namespace {

using qh::testing::ScopedCwd;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using qh::testing::writeFile;

void link(const std::string& target, const std::string& at) {
  std::filesystem::create_directories(std::filesystem::path(at).parent_path());
  ASSERT_EQ(::symlink(target.c_str(), at.c_str()), 0) << at;
}

// Wine's form of a path on Z:, the host's root.
std::string onZ(const std::string& hostPath) {
  std::string windows = "Z:" + hostPath;
  for (char& c : windows) {
    if (c == '/') c = '\\';
  }
  return windows;
}

TEST(WineDrivesTest, PathsGoOnTheClosestDrive) {
  TempDir tmp;
  // Drive folders are compared resolved.
  std::string root = std::filesystem::canonical(tmp.path()).string();
  auto file = [&](const std::string& rel) { return root + "/" + rel; };
  std::string prefix = file("prefix");
  std::filesystem::create_directories(file("prefix/drive_c/windows"));
  std::filesystem::create_directories(file("data"));
  // As Wine lays them out: C: relative into the prefix, Z: the root; plus
  // a drive of the user's, a broken one and a device that is no drive.
  link("../drive_c", prefix + "/dosdevices/c:");
  link("/", prefix + "/dosdevices/z:");
  link(file("data"), prefix + "/dosdevices/d:");
  link(file("gone"), prefix + "/dosdevices/e:");
  link("/dev/ttyS0", prefix + "/dosdevices/com1");
  DriveMap drives = DriveMap::ofPrefix(prefix);

  struct Case {
    std::string host, windows;
  } cases[] = {
      {"/tmp/a b/ü {x}/app.exe", "Z:\\tmp\\a b\\ü {x}\\app.exe"},
      {"/", "Z:\\"},
      {"/tmp//x/../y/", "Z:\\tmp\\y"},
      {file("prefix/drive_c/windows/notepad.exe"), "C:\\windows\\notepad.exe"},
      {file("data"), "D:\\"},
      {file("data/sub/f.txt"), "D:\\sub\\f.txt"},
      {file("database/f.txt"), onZ(file("database/f.txt"))},
  };
  for (const Case& c : cases) EXPECT_EQ(drives.toWindows(c.host), c.windows) << c.host;

  ScopedCwd cwd(file("data"));
  EXPECT_EQ(drives.toWindows("sub/f.txt"), "D:\\sub\\f.txt");
}

TEST(WineDrivesTest, PrefixesWithoutUsableDrives) {
  TempDir root;
  // Not created yet: Wine will give it Z: for the root.
  EXPECT_EQ(DriveMap::ofPrefix(root.file("new")).toWindows("/srv/x"), "Z:\\srv\\x");
  EXPECT_EQ(DriveMap::ofPrefix("").toWindows("/srv/x"), "Z:\\srv\\x");
  // Drives removed by the user: Wine's own form for any host path.
  std::filesystem::create_directories(root.file("bare/dosdevices"));
  EXPECT_EQ(DriveMap::ofPrefix(root.file("bare")).toWindows("/srv/x"), "\\\\?\\unix\\srv\\x");
}

TEST(WineTest, WindowsExecutablesAndWine) {
  TempDir dir;
  writeFile(dir.file("ISCC.exe"), std::string("MZ\x90\0", 4));
  writeFile(dir.file("script"), "#!/bin/sh\n");
  writeFile(dir.file("M"), "M");
  EXPECT_TRUE(isWindowsExecutable(dir.file("ISCC.exe")));
  EXPECT_FALSE(isWindowsExecutable(dir.file("script")));
  EXPECT_FALSE(isWindowsExecutable(dir.file("M")));
  EXPECT_FALSE(isWindowsExecutable(dir.file("missing")));
  EXPECT_EQ(needsWine(dir.file("ISCC.exe")), !kWindowsHost);

  qh::testing::writeExecutable(dir.file("bin/wine"), "#!/bin/sh\n");
  qh::testing::writeExecutable(dir.file("my/wine-stable"), "#!/bin/sh\n");
  ScopedEnv path("PATH", dir.file("bin"));
  {
    ScopedEnv unset("QUILLHAVEN_WINE", std::nullopt);
    EXPECT_EQ(*findWine(), dir.file("bin/wine"));
  }
  {
    ScopedEnv file("QUILLHAVEN_WINE", " " + dir.file("my/wine-stable") + " ");
    EXPECT_EQ(*findWine(), dir.file("my/wine-stable"));
  }
  {
    ScopedEnv missing("QUILLHAVEN_WINE", "wine-staging");
    EXPECT_EQ(findWine().error().message(), "QUILLHAVEN_WINE: executable \"wine-staging\" not found in PATH");
  }
  ScopedEnv emptyPath("PATH", dir.file("none"));
  ScopedEnv unset("QUILLHAVEN_WINE", std::nullopt);
  EXPECT_EQ(findWine().error().message(), "executable \"wine\" not found in PATH");
}

TEST(WineTest, PrefixAndQuietEnvironment) {
  ScopedEnv home("HOME", "/home/ann");
  {
    ScopedEnv prefix("WINEPREFIX", "  ");
    EXPECT_EQ(prefixDir(), "/home/ann/.wine");
  }
  {
    ScopedEnv prefix("WINEPREFIX", "/srv/wine64/");
    EXPECT_EQ(prefixDir(), "/srv/wine64");
  }
  {
    ScopedEnv prefix("WINEPREFIX", std::nullopt);
    ScopedEnv noHome("HOME", std::nullopt);
    EXPECT_EQ(prefixDir(), "");
  }
  {
    ScopedEnv debug("WINEDEBUG", std::nullopt);
    EXPECT_EQ(quietEnvironment(), (std::vector<std::pair<std::string, std::string>>{{"WINEDEBUG", "-all"}}));
  }
  ScopedEnv debug("WINEDEBUG", "warn+all");
  EXPECT_TRUE(quietEnvironment().empty());
}

}  // namespace
}  // namespace qh::packer::wine
