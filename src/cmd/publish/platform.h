#pragma once
// The target platform words the hosted service knows, from what a user
// types: common aliases folded, blank meaning the platform this tool ships
// for (Windows on amd64).

#include <string>

namespace qh::cmd::publish {

// "windows" for blank or "win", "darwin" for "osx" or "macos"; anything else
// trimmed and lower-cased.
std::string resolvePublishOS(const std::string& text);

// "amd64" for blank, "x64" or "x86_64", "arm64" for "aarch64"; anything else
// trimmed and lower-cased.
std::string resolvePublishArch(const std::string& text);

}  // namespace qh::cmd::publish
