/*
 * Builds a version resource from the inside out, since a block's header states the length of
 * everything nested in it. Texts become UTF-16 values in blocks of their own, and finished blocks
 * are concatenated as children of the next level until one root holds the tree. The version texts
 * also go in as numbers, packed into the root's fixed value. A block that grows too long ends the
 * build with its error.
 */
#include "pe/version_info.h"

#include <algorithm>

#include "base/format.h"
#include "base/strings.h"
#include "base/utf8.h"
#include "pe/le.h"

namespace qh::pe {
namespace {

constexpr uint16_t kLanguageEnUS = 1033;
constexpr uint16_t kCodePageUnicode = 1200;
// The type goes with the unit of the value length: text values count 16-bit units, binary ones
// bytes.
constexpr uint16_t kTypeBinary = 0;
constexpr uint16_t kTypeText = 1;

}  // namespace

std::string utf16Bytes(std::string_view text, bool addZero) {
  std::string out;
  while (!text.empty()) {
    size_t consumed = 1;
    int32_t rune = utf8::decodeRune(text, &consumed);
    if (rune < 0) rune = 0xFFFD;
    text.remove_prefix(consumed);
    if (rune > 0xFFFF) {
      // Beyond 16 bits a surrogate pair is needed: U+1F600 leaves v = 0xF600, which gives 0xD83D
      // and 0xDE00.
      uint32_t v = static_cast<uint32_t>(rune) - 0x10000;
      append16(out, static_cast<uint16_t>(0xD800 + (v >> 10)));
      append16(out, static_cast<uint16_t>(0xDC00 + (v & 0x3FF)));
    } else {
      append16(out, static_cast<uint16_t>(rune));
    }
  }
  if (addZero) append16(out, 0);
  return out;
}

std::array<uint16_t, 4> parseVersionQuad(std::string_view text) {
  std::array<uint16_t, 4> parts{0, 0, 0, 0};
  size_t found = 0;
  size_t i = 0;
  while (i < text.size() && found < parts.size()) {
    // Anything but a digit separates parts, so "v1.2-rc3" reads as 1, 2, 3, 0.
    if (text[i] < '0' || text[i] > '9') {
      i++;
      continue;
    }
    uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; i++) {
      // Capping at every digit, not after the loop, keeps a long run from overflowing 32 bits.
      value = std::min<uint32_t>(value * 10 + static_cast<uint32_t>(text[i] - '0'), 0xFFFF);
    }
    parts[found++] = static_cast<uint16_t>(value);
  }
  if (found == 0) return {1, 0, 0, 0};
  return parts;
}

Result<std::string> buildVersionBlock(std::string_view key, std::string_view value, uint16_t valueLength, uint16_t type,
                                      const std::vector<std::string>& children) {
  std::string out(6, '\0');
  put16(out, 2, valueLength);
  put16(out, 4, type);
  out += utf16Bytes(key, true);
  // Padding counts from this block's start. It still holds inside a parent, because children begin
  // at a padded offset and end padded themselves.
  padTo(out, 4);
  out += value;
  padTo(out, 4);
  for (const std::string& child : children) out += child;
  if (out.size() > 0xFFFF) {
    return errorf("version block %q is too long: %d bytes, at most 65535", std::string(key), out.size());
  }
  // Written last because it covers padding and children: "Translation" takes 6 + 24 bytes, padded
  // to 32, plus a 4-byte value, so 36.
  put16(out, 0, static_cast<uint16_t>(out.size()));
  return out;
}

Result<std::string> buildStringValueBlock(std::string_view key, std::string_view value) {
  std::string units = utf16Bytes(value, true);
  // The count includes the terminating zero, so "1.0" has 4 units in 8 bytes.
  if (units.size() / 2 > 0xFFFF) return errorf("version string %q is too long", std::string(key));
  return buildVersionBlock(key, units, static_cast<uint16_t>(units.size() / 2), kTypeText, {});
}

std::string buildFixedFileInfo(std::string_view fileVersion, std::string_view productVersion) {
  auto file = parseVersionQuad(fileVersion);
  auto product = parseVersionQuad(productVersion);
  auto high = [](const std::array<uint16_t, 4>& v) { return static_cast<uint32_t>(v[0]) << 16 | v[1]; };
  auto low = [](const std::array<uint16_t, 4>& v) { return static_cast<uint32_t>(v[2]) << 16 | v[3]; };
  std::string out;
  for (uint32_t word : {0xFEEF04BDu, 0x00010000u, high(file), low(file), high(product), low(product), 0x3Fu, 0u,
                        0x00040004u, 1u, 0u, 0u, 0u}) {
    append32(out, word);
  }
  return out;
}

Result<std::string> buildVersionInfoResource(const WindowsExecutableOptions& o) {
  std::vector<std::string> strings;
  const std::pair<const char*, const std::string*> named[] = {
      {"CompanyName", &o.CompanyName},      {"FileDescription", &o.FileDescription},   {"FileVersion", &o.FileVersion},
      {"InternalName", &o.InternalName},    {"OriginalFilename", &o.OriginalFilename}, {"ProductName", &o.ProductName},
      {"ProductVersion", &o.ProductVersion}};
  for (const auto& [key, value] : named) {
    // Leaves out the string only; a blank version still yields numbers in the fixed information.
    if (isBlank(*value)) continue;
    Result<std::string> block = buildStringValueBlock(key, *value);
    if (!block.ok()) return block.error();
    strings.push_back(std::move(*block));
  }
  // The key spells language and code page in hex, 040904B0, and must name the same pair as the
  // Translation value below.
  Result<std::string> table =
      buildVersionBlock(format("%04X%04X", kLanguageEnUS, kCodePageUnicode), "", 0, kTypeText, strings);
  if (!table.ok()) return table.error();
  Result<std::string> stringInfo = buildVersionBlock("StringFileInfo", "", 0, kTypeText, {*table});
  if (!stringInfo.ok()) return stringInfo.error();

  std::string translation;
  append16(translation, kLanguageEnUS);
  append16(translation, kCodePageUnicode);
  Result<std::string> translationBlock = buildVersionBlock("Translation", translation, 4, kTypeBinary, {});
  if (!translationBlock.ok()) return translationBlock.error();
  Result<std::string> varInfo = buildVersionBlock("VarFileInfo", "", 0, kTypeText, {*translationBlock});
  if (!varInfo.ok()) return varInfo.error();

  // The 52 is the size in bytes of the 13 words of fixed information and has to change with them.
  return buildVersionBlock("VS_VERSION_INFO", buildFixedFileInfo(o.FileVersion, o.ProductVersion), 52, kTypeBinary,
                           {*stringInfo, *varInfo});
}

}  // namespace qh::pe
