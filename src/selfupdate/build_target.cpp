#include "selfupdate/build_target.h"

#include <fstream>
#include <string_view>

#include "base/format.h"

#include "selfupdate/release_paths.h"
#include "util/release_index.h"

namespace qh::selfupdate {
namespace {

#if defined(_WIN32)
constexpr const char* kBuildOS = "windows";
#elif defined(__linux__)
constexpr const char* kBuildOS = "linux";
#elif defined(__APPLE__)
constexpr const char* kBuildOS = "darwin";
#else
constexpr const char* kBuildOS = "unknown";
#endif

#if defined(__x86_64__) || defined(_M_X64)
constexpr const char* kBuildArch = "x86_64";
#elif defined(__aarch64__) || defined(_M_ARM64)
constexpr const char* kBuildArch = "aarch64";
#else
constexpr const char* kBuildArch = "unknown";
#endif

}  // namespace

Result<std::string> cliPlatform() { return util::currentPlatform(kBuildOS, "macos"); }

std::string cliArch() { return normalizeCLIArch(kBuildArch); }

std::string cliExecutableName() {
#if defined(_WIN32)
  return "quillhaven.exe";
#else
  return "quillhaven";
#endif
}

Error checkExecutableFormat(const std::string& path) {
#if defined(_WIN32)
  constexpr std::string_view kMagic = "MZ";
#elif defined(__APPLE__)
  constexpr std::string_view kMagic = "\xcf\xfa\xed\xfe";
#else
  constexpr std::string_view kMagic =
      "\x7f"
      "ELF";
#endif
  std::string head(kMagic.size(), '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  if (in.gcount() == static_cast<std::streamsize>(head.size()) && head == kMagic) return Error();
  Result<std::string> platform = cliPlatform();
  return errorf("the downloaded file is not an executable for %s/%s", platform.ok() ? *platform : "this system",
                cliArch());
}

}  // namespace qh::selfupdate
