#pragma once
// The icon a build uses when the project has none: one 128x128 image at 32
// bits per pixel in an ICO file of exactly 67,646 bytes. The bytes are
// drawn by a small fixed procedure, so they are the same on every run.

#include <string>

namespace qh::packer {

inline constexpr int kBuiltinIconSize = 128;
inline constexpr size_t kBuiltinIconFileSize = 67646;

const std::string& builtinIconBytes();

}  // namespace qh::packer
