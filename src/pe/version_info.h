#pragma once
// The binary layout of a version resource (VS_VERSION_INFO): a tree of
// length-prefixed blocks with UTF-16 keys, fixed file information and one
// string table in US English, Unicode.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "pe/executable_options.h"

namespace qh::pe {

// UTF-16LE of the text's code points (invalid UTF-8 bytes as U+FFFD),
// optionally with a terminating zero unit.
std::string utf16Bytes(std::string_view text, bool addZero);

// The four parts of a version text: runs of digits, each at most 65535;
// missing parts are 0 and a text without digits is 1.0.0.0.
std::array<uint16_t, 4> parseVersionQuad(std::string_view text);

// One block. Fails when the block would be longer than its 16-bit length
// field can say.
Result<std::string> buildVersionBlock(std::string_view key, std::string_view value, uint16_t valueLength, uint16_t type,
                                      const std::vector<std::string>& children);
Result<std::string> buildStringValueBlock(std::string_view key, std::string_view value);
// The 52-byte fixed file information.
std::string buildFixedFileInfo(std::string_view fileVersion, std::string_view productVersion);
// The whole version resource for normalised options.
Result<std::string> buildVersionInfoResource(const WindowsExecutableOptions& options);

}  // namespace qh::pe
