// File names Windows cannot hold: the rule for one name, and the check of
// a build's application files and extra destinations.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "packer/inputs/windows_names.h"

namespace qh::packer {
namespace {

// Two tables pin down which file names count as impossible on Windows and the words that say why.
// The first gives single names to windowsNameProblem, where an empty answer means the name is
// fine. The second gives lists of application files and extra destinations to
// checkWindowsFileNames, which also judges the folders on a path and gathers what it finds in one
// error. The reasons in that error are worded as in the first table, so a change of wording has to
// be made in both.
TEST(WindowsNameProblem, NamesWindowsCannotHoldAndWhy) {
  // A device name is matched without regard to letter case on the part before the first dot, and
  // quoted as typed: "Nul.tar.gz" reports "Nul", and "con .txt" reports "con " with its space.
  // That whole part has to match, so "COM10" and "console.txt" pass, and so does "my.con", where
  // the device name comes last.
  struct Case {
    const char* name;
    const char* problem;  // empty: Windows holds it
  } cases[] = {
      {"what?.txt", "holds '?', which Windows file names cannot hold"},
      {"star*.txt", "holds '*', which Windows file names cannot hold"},
      {"a<b.txt", "holds '<', which Windows file names cannot hold"},
      {"a>b.txt", "holds '>', which Windows file names cannot hold"},
      {"a|b.txt", "holds '|', which Windows file names cannot hold"},
      {"a\"b.txt", "holds '\"', which Windows file names cannot hold"},
      {"a\\b.txt", "holds '\\', which Windows file names cannot hold"},
      {"a:b.txt", "holds ':', which Windows file names cannot hold"},
      {"bell\x07.txt", "holds the control character 0x07, which Windows file names cannot hold"},
      {"two\nlines", "holds the control character 0x0A, which Windows file names cannot hold"},
      {"tab\t", "holds the control character 0x09, which Windows file names cannot hold"},
      {"trailing.", "ends in a dot, which Windows drops from file names"},
      {"...", "ends in a dot, which Windows drops from file names"},
      {"trailing ", "ends in a space, which Windows drops from file names"},
      {"con", "\"con\" is a device name that Windows reserves"},
      {"con.txt", "\"con\" is a device name that Windows reserves"},
      {"AUX", "\"AUX\" is a device name that Windows reserves"},
      {"Nul.tar.gz", "\"Nul\" is a device name that Windows reserves"},
      {"prn.log", "\"prn\" is a device name that Windows reserves"},
      {"com1", "\"com1\" is a device name that Windows reserves"},
      {"Com9.tar.gz", "\"Com9\" is a device name that Windows reserves"},
      {"LPT1.txt", "\"LPT1\" is a device name that Windows reserves"},
      {"lpt9", "\"lpt9\" is a device name that Windows reserves"},
      {"con .txt", "\"con \" is a device name that Windows reserves"},
      {"CONIN$", "\"CONIN$\" is a device name that Windows reserves"},
      {"conout$.log", "\"conout$\" is a device name that Windows reserves"},
      {"COM\xc2\xb9.txt", "\"COM\xc2\xb9\" is a device name that Windows reserves"},
      {"lpt\xc2\xb3", "\"lpt\xc2\xb3\" is a device name that Windows reserves"},
      {"com\xc2\xb4", ""},
      {"LPT\xc2\xb9x", ""},
      {"conin", ""},
      {"console.txt", ""},
      {"COM10", ""},
      {"com0", ""},
      {"lpt", ""},
      {"auxiliary", ""},
      {"my.con", ""},
      {" leading.txt", ""},
      {".hidden", ""},
      {"caf\xc3\xa9 [1] #2.txt", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(windowsNameProblem(c.name), c.problem) << c.name;
}

TEST(CheckWindowsFileNames, NamesEachFileAndDestinationWithTheReason) {
  struct Case {
    const char* label;
    std::vector<std::string> files;
    // Each extra pairs a source path with its destination. The destination is what gets judged;
    // the source only shows up after "from". The entry with an empty source and destination "con"
    // is not reported, which is why its list counts 2 and not 3.
    std::vector<ExtraFile> extras;
    std::string message;  // empty: accepted
  };
  std::vector<std::string> many;
  for (int i = 0; i < 12; ++i) many.push_back("data/what" + std::to_string(i) + "?.txt");
  std::string manyMessage = "these file names cannot exist on Windows (12 in all):";
  // The heading counts all twelve names, but the lines stop after what0 to what9, which leaves 12
  // - 10 = 2 for the closing line.
  for (int i = 0; i < 10; ++i) {
    manyMessage += "\n  \"data/what" + std::to_string(i) + "?.txt\": holds '?', which Windows file names cannot hold";
  }
  manyMessage += "\n  and 2 more";
  for (const Case& c : std::vector<Case>{
           {"clean",
            {"App.exe", "bin/lib.dll", " spaced name/.hidden"},
            {{"/s/l", "App.exe"}, {"/s/d", "docs/a.txt"}},
            ""},
           {"a folder on the way",
            {"App.exe", "nul/inside.txt", "data/dots./x"},
            {},
            "these file names cannot exist on Windows (2 in all):\n"
            "  \"nul/inside.txt\": \"nul\" is a device name that Windows reserves\n"
            "  \"data/dots./x\": ends in a dot, which Windows drops from file names"},
           {"extra destinations",
            {"App.exe"},
            {{"/s/l", "App.exe"}, {"/s/a", "package/docs/aux.txt"}, {"/s/n", "notes\n.txt"}, {"", "con"}},
            "these file names cannot exist on Windows (2 in all):\n"
            "  extra file destination \"package/docs/aux.txt\" (from /s/a): \"aux\" is a device name that Windows "
            "reserves\n"
            "  extra file destination \"notes\\n.txt\" (from /s/n): holds the control character 0x0A, which Windows "
            "file names cannot hold"},
           {"the first ten", many, {}, manyMessage},
       }) {
    // Accepted lists are compared too: their error has an empty message.
    EXPECT_EQ(checkWindowsFileNames(c.files, c.extras).message(), c.message) << c.label;
  }
}

}  // namespace
}  // namespace qh::packer
