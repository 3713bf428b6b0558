// File-selection patterns: every input line is a pattern line, matched
// against a fixed list of files. The selection keeps the files' order and
// holds nothing else, and the brace count agrees with the expansion.
#include <algorithm>

#include "base/strings.h"
#include "fuzz_support.h"
#include "util/brace_expansion.h"
#include "util/patterns.h"

namespace {

const std::vector<std::string> kFiles = {
    "app.exe",          "readme.txt",  "data/a.txt",   "data/sub/b.bin",           "docs/guide.md",
    "lib/x64/core.dll", "file[1].log", "{data}/x.txt", "r\xC3\xA9sum\xC3\xA9.pdf", "a b/c,d.txt",
};

// Brace expansion is only run on lines that count small.
constexpr uint64_t kExpansionChecked = 64;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qh;
  std::vector<std::string> lines = split(std::string(fuzz::asText(data, size)), "\n");
  for (const std::string& line : lines) {
    uint64_t count = util::countBraceExpansions(line, kExpansionChecked);
    if (count <= kExpansionChecked && count != util::expandBracePatterns(line).size()) {
      fuzz::fail("brace count differs from the expansion");
    }
  }
  Result<std::vector<std::string>> selected = util::filterFilesByPatterns(kFiles, lines);
  if (!selected.ok()) return 0;
  auto next = kFiles.begin();
  for (const std::string& file : *selected) {
    next = std::find(next, kFiles.end(), file);
    if (next == kFiles.end()) fuzz::fail("selected a file that is not in the list, or out of order: " + file);
    ++next;
  }
  return 0;
}
