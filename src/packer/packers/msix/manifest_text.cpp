/*
 * Flattens a text to one line in a single pass, so that "My \n\t App" becomes "My App"; inner
 * spaces that touch no tab or line break stay as they are.
 */
#include "packer/packers/msix/manifest_text.h"

#include "base/strings.h"

namespace qh::packer::msix {
namespace {

bool isBreak(char c) { return c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

std::string foldLineBreaks(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    if (!isBreak(text[i])) {
      out.push_back(text[i++]);
      continue;
    }
    while (!out.empty() && out.back() == ' ') out.pop_back();
    while (i < text.size() && (isBreak(text[i]) || text[i] == ' ')) ++i;
    out.push_back(' ');
  }
  return trim(out);
}

}  // namespace qh::packer::msix
