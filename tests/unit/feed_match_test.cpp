// Which of the update package's files feed which of the zip's sources.
#include "packer/packers/zip/feed_match.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

namespace qh::packer::zip {
namespace {

// Walk order is not listing order: the zip's sources are numbered as the
// walk meets its regular files, the match goes by the listing's numbers.
EntryList zipEntries() {
  EntryList entries("App-v1", "/app", 8);
  const auto file = [&](const char* name, uint32_t listed) { entries.add(name, S_IFREG | 0644, listed, 0, 10); };
  const auto link = [&](const char* name, uint32_t listed) { entries.add(name, S_IFLNK | 0777, listed, 0, 0); };
  const auto folder = [&](const char* name) { entries.add(name, S_IFDIR | 0755, ArchiveEntry::kNotListed, 0, 0); };
  folder("");
  file("app.dat", 0);
  file("Launcher.exe", 1);
  folder("package");
  file("package/a.txt", 4);
  file("package/b.txt", 6);
  link("package/filelink", 7);
  link("package/linked", 5);
  file("package/c.txt", 8);
  file("updater.exe", 2);
  file("user.txt", 3);
  return entries;
}

TEST(FeedMatch, TheUpdatePackagesFilesMatchTheZipsByPositionAroundWhatOnlyOneOfThemHolds) {
  PackOptions setup;
  setup.TargetDir = "/app";
  setup.ExtraFiles = {{"/x/app.dat", "app.dat"},
                      {"/x/Launcher.exe", "Launcher.exe"},
                      {"/x/updater.exe", "updater.exe"},
                      {"/x/user.txt", "user.txt"}};
  setup.Files = {"a.txt", "linked", "b.txt", "filelink", "c.txt"};
  PackOptions update;
  update.TargetDir = "/app";
  update.ExtraFiles = {{"/x/Launcher.exe", "Launcher.exe"}, {"/x/updater.exe", "updater.exe"}, {"/x/user.txt", "u"}};
  // A followed folder link's files stand in the link's place.
  update.Files = {"a.txt", "linked/one.txt", "linked/deeper/two.txt", "b.txt", "filelink", "c.txt"};
  constexpr uint32_t none = kNoSource;
  struct Case {
    const char* name;
    std::string updateTarget;
    FeedMatch want;  // by the update package's numbering
  } cases[] = {
      {"one application folder", "/app", {1, 5, 6, 2, none, none, 3, none, 4}},
      {"another application folder", "/other", {1, 5, 6, none, none, none, none, none, none}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    update.TargetDir = c.updateTarget;
    EXPECT_EQ(matchUpdateFiles(zipEntries(), setup, update), c.want);
  }
}

}  // namespace
}  // namespace qh::packer::zip
