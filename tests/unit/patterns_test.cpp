// File-selection patterns against one fixed file list.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/format.h"
#include "support/sample_bytes.h"
#include "util/patterns.h"

namespace qh::util {
namespace {

using qh::testing::repeat;

using Files = std::vector<std::string>;

const Files kFiles = {
    "app.exe",
    "readme.txt",
    "notes.TXT",
    "config.json",
    "data/a.txt",
    "data/sub/b.txt",
    "data/sub/c.bin",
    "docs/guide.md",
    "docs/img/logo.png",
    "lib/x64/core.dll",
    "lib/x86/core.dll",
    "file1.log",
    "file2.log",
    "fileA.log",
    "file[1.log",
    "file[!].log",
    "{data}/x.txt",
    "{data/y.txt",
    "r\xC3\xA9sum\xC3\xA9.pdf",
    ".\\win\\path.txt",
    "./lead.txt",
};

// kFiles as the filter returns them.
Files normalized() {
  Files files = kFiles;
  files[files.size() - 2] = "win/path.txt";
  files.back() = "lead.txt";
  return files;
}

Files allBut(const Files& excluded) {
  Files files = normalized();
  std::erase_if(files,
                [&](const std::string& f) { return std::find(excluded.begin(), excluded.end(), f) != excluded.end(); });
  return files;
}

TEST(PatternsTest, SelectsFilesByTheLastMatchingLine) {
  struct Case {
    Files patterns;
    Files want;
  } cases[] = {
      // A single star stays in the top folder; a folder pattern goes deep.
      {{"*.txt"}, {"readme.txt", "lead.txt"}},
      {{"*.TXT"}, {"notes.TXT"}},
      {{"data/"}, {"data/a.txt", "data/sub/b.txt", "data/sub/c.bin"}},
      {{"win/"}, {"win/path.txt"}},
      {{"lib/**/core.dll"}, {"lib/x64/core.dll", "lib/x86/core.dll"}},
      {{"**", "!*.txt"}, allBut({"readme.txt", "lead.txt"})},
      {{"**", "!**/*.txt"},
       allBut(
           {"readme.txt", "data/a.txt", "data/sub/b.txt", "{data}/x.txt", "{data/y.txt", "win/path.txt", "lead.txt"})},
      {{"data/", "!data/sub/", "data/sub/*.bin"}, {"data/a.txt", "data/sub/c.bin"}},
      {{"# *.txt", "*.json"}, {"config.json"}},
      // Only negated lines: everything else starts included.
      {{"!data/"}, allBut({"data/a.txt", "data/sub/b.txt", "data/sub/c.bin"})},
      {{"!docs", " ! data/ "},
       allBut({"docs/guide.md", "docs/img/logo.png", "data/a.txt", "data/sub/b.txt", "data/sub/c.bin"})},
      // A plain name is the file or folder and everything below it, whole elements only.
      {{"docs"}, {"docs/guide.md", "docs/img/logo.png"}},
      {{"app.exe"}, {"app.exe"}},
      {{"doc"}, {}},
      // Braces: decided by the first group, nested groups, failing alternatives skipped.
      {{"{data,docs}/*"}, {"data/a.txt", "docs/guide.md"}},
      {{"{data}/*"}, {"{data}/x.txt"}},
      {{"{data/*"}, {"{data/y.txt"}},
      {{"{data}/x.{txt,md}"}, {}},
      {{"{data/{a,z},docs/guide}.*"}, {"data/a.txt", "docs/guide.md"}},
      {{"{[z-a],*.json}"}, {"config.json"}},
      // Folder lines that normalise to everything or to nothing.
      {{"**/"}, normalized()},
      {{"/", "!data/"}, {}},
      // Classes.
      {{"file[0-9].log"}, {"file1.log", "file2.log"}},
      {{"file[!0-9].log"}, {"fileA.log"}},
      {{"data[!x]a.txt"}, {"data/a.txt"}},
      {{"file[1.log"}, {"file[1.log"}},
      {{"file[!].log"}, {"file[!].log"}},
      // Characters outside ASCII, quoted whole and matched by "?" as one.
      {{"r\xC3\xA9sum*"}, {"r\xC3\xA9sum\xC3\xA9.pdf"}},
      {{"r?sum?.pdf"}, {"r\xC3\xA9sum\xC3\xA9.pdf"}},
      // Lines that yield no pattern leave the list exactly as given.
      {{"!  "}, kFiles},
      {{"/"}, kFiles},
      {{"[z-a]"}, kFiles},
      {{"", "# only a comment"}, kFiles},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(*filterFilesByPatterns(kFiles, c.patterns), c.want) << format("%v", c.patterns);
  }
}

TEST(PatternsTest, EmptyInputsAndBlankPaths) {
  EXPECT_EQ(*filterFilesByPatterns(kFiles, {}), kFiles);
  EXPECT_EQ(*filterFilesByPatterns({}, {"*"}), Files{});
  EXPECT_EQ(*filterFilesByPatterns({" ", "/", "./", "a"}, {"!b"}), Files{"a"});
}

TEST(PatternsTest, LinesExpandingToTooMuchAreRefusedNamingTheLine) {
  struct Case {
    std::string line;
    std::string error;  // empty: accepted
  } cases[] = {
      {repeat("{a,b}", 10), ""},               // 1024 alternatives
      {repeat("{a,b}", 10) + "{x,", ""},       // the unclosed group is literal text
      {"{a,b}{c}" + repeat("{a,b}", 40), ""},  // expansion stops at {c}
      {repeat("{a,b}", 11), "expands to more than 1024 alternatives"},
      {repeat("{a,b}", 22), "expands to more than 1024 alternatives"},
      {"!" + repeat("{a,b}", 22) + "/", "expands to more than 1024 alternatives"},
      {"{a,b}" + std::string(600'000, 'x'), "expands to more than 1048576 bytes"},
      {std::string(2'000'000, 'x'), ""},  // nothing to expand
  };
  for (const Case& c : cases) {
    Result<Files> files = filterFilesByPatterns(kFiles, {"*.txt", c.line});
    if (c.error.empty()) {
      EXPECT_TRUE(files.ok()) << files.error().message();
      continue;
    }
    ASSERT_FALSE(files.ok()) << c.line.substr(0, 40);
    EXPECT_EQ(files.error().message(), format("file pattern %q %s", c.line, c.error));
  }
}

TEST(PatternsTest, TheAlternativesOfAllLinesTogetherAreCapped) {
  // Four lines of 1024 alternatives reach the cap; lines without braces do
  // not count towards it.
  std::vector<std::string> lines(4, repeat("{a,b}", 10));
  lines.insert(lines.end(), 1000, "*.txt");
  ASSERT_TRUE(filterFilesByPatterns(kFiles, lines).ok());
  lines.push_back("!{x,y}/");
  Result<Files> files = filterFilesByPatterns(kFiles, lines);
  ASSERT_FALSE(files.ok());
  EXPECT_EQ(files.error().message(),
            "file patterns expand to more than 4096 alternatives together; the line \"!{x,y}/\" goes past that");
}

}  // namespace
}  // namespace qh::util
