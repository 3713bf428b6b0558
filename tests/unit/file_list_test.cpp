// A list of file names that views the build's table: its copies view the
// same names, and an edit makes the names the list's own, leaving the table
// as it was.
#include "packer/inputs/file_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace qh::packer {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

TEST(FileList, CopiesOfAViewReadTheTableItself) {
  const std::vector<std::string> table = {"a.txt", "lib/b.dll"};
  const FileList view = FileList::viewOf(table);
  FileList copied = view;
  FileList source = view;
  FileList moved = std::move(source);
  FileList assigned;
  assigned = copied;
  for (const FileList* list : std::initializer_list<const FileList*>{&view, &copied, &moved, &assigned}) {
    EXPECT_EQ(list->begin(), table.data());
    EXPECT_EQ(list->size(), 2u);
  }
}

TEST(FileList, AnEditOfAViewLeavesTheTableAsItWas) {
  struct Case {
    const char* name;
    std::function<void(FileList&)> edit;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"push_back", [](FileList& l) { l.push_back("c.txt"); }, {"a.txt", "lib/b.dll", "c.txt"}},
      {"insert at the front", [](FileList& l) { l.insert(l.begin(), {"0.txt"}); }, {"0.txt", "a.txt", "lib/b.dll"}},
      {"insert at the end",
       [](FileList& l) {
         l.insert(l.end(), {"c", "d"});
       },
       {"a.txt", "lib/b.dll", "c", "d"}},
      {"pop_back", [](FileList& l) { l.pop_back(); }, {"a.txt"}},
      {"resize", [](FileList& l) { l.resize(1); }, {"a.txt"}},
      {"clear", [](FileList& l) { l.clear(); }, {}},
  };
  const std::vector<std::string> table = {"a.txt", "lib/b.dll"};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FileList list = FileList::viewOf(table);
    const FileList before = list;
    c.edit(list);
    EXPECT_THAT(list, ElementsAreArray(c.want));
    EXPECT_THAT(table, ElementsAre("a.txt", "lib/b.dll"));
    EXPECT_EQ(before.begin(), table.data());
    // A copy of the edited list holds names of its own too.
    const FileList copy = list;
    EXPECT_THAT(copy, ElementsAreArray(c.want));
    if (!c.want.empty()) {
      EXPECT_NE(copy.begin(), list.begin());
    }
  }
}

}  // namespace
}  // namespace qh::packer
