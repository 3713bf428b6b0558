// A folder's listing: every entry but "." and "..", each with the kind of
// the entry itself, sorted on request, and the error of a folder that
// cannot be read.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/folder_entries.h"
#include "support/temp_dir.h"

namespace qh {
namespace {

TEST(FolderEntries, ListsEachEntryWithItsOwnKindSortedByName) {
  testing::TempDir dir;
  testing::writeFile(dir.file("top/b.txt"), "b");
  testing::writeFile(dir.file("top/sub/inner.txt"), "i");
  ASSERT_EQ(::symlink("sub", dir.file("top/a-link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir.file("top/c-pipe").c_str(), 0600), 0);

  Result<std::vector<FolderEntry>> entries = readSortedFolderEntries(dir.file("top"));
  ASSERT_TRUE(entries.ok()) << entries.error().message();
  std::vector<std::pair<std::string, FolderEntry::Kind>> got;
  for (const FolderEntry& entry : *entries) got.emplace_back(entry.name, entry.kind);
  using Kind = FolderEntry::Kind;
  const std::vector<std::pair<std::string, FolderEntry::Kind>> want = {
      {"a-link", Kind::Link}, {"b.txt", Kind::File}, {"c-pipe", Kind::Other}, {"sub", Kind::Folder}};
  EXPECT_EQ(got, want);

  Result<std::vector<FolderEntry>> missing = readFolderEntries(dir.file("none"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "open " + dir.file("none") + ": no such file or directory");
}

}  // namespace
}  // namespace qh
