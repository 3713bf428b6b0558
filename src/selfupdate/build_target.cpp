/*
 * Fixes at compile time which system, processor and ELF layout this build belongs to, and compares
 * the first bytes of a downloaded file with them. The system and processor names are normalised
 * before callers see them, while the ELF constants serve only the format check.
 */
#include "selfupdate/build_target.h"

#include <elf.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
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

#if defined(__linux__) && defined(__x86_64__)
constexpr uint16_t kElfMachine = EM_X86_64;
#elif defined(__linux__) && defined(__aarch64__)
constexpr uint16_t kElfMachine = EM_AARCH64;
#else
constexpr uint16_t kElfMachine = EM_NONE;  // nothing is taken for this build
#endif
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kElfData = std::endian::native == std::endian::little ? ELFDATA2LSB : ELFDATA2MSB;
// e_ident, e_type and e_machine: the same offsets in both classes.
constexpr size_t kElfHeadSize = EI_NIDENT + 2 * sizeof(uint16_t);

// The caller makes sure that two bytes exist at offset. They are copied because they need not be
// aligned, and read in native byte order, so the file's byte order has to be compared first.
uint16_t halfAt(std::string_view head, size_t offset) {
  uint16_t value = 0;
  std::memcpy(&value, head.data() + offset, sizeof value);
  return value;
}

// An ELF program or shared object of this build's class, byte order and
// processor: the kernel runs nothing else here.
bool runsHere(std::string_view head) {
  // The length comes first so that the fixed offsets below stay inside head: 16 identification
  // bytes and two 2-byte fields make 20.
  if (kElfMachine == EM_NONE || head.size() < kElfHeadSize || head.substr(0, SELFMAG) != ELFMAG) return false;
  if (static_cast<unsigned char>(head[EI_CLASS]) != kElfClass) return false;
  if (static_cast<unsigned char>(head[EI_DATA]) != kElfData) return false;
  // The type lies at offset 16 and the machine at 18. ET_DYN is accepted as well because
  // position-independent executables carry that type.
  uint16_t type = halfAt(head, EI_NIDENT);
  return (type == ET_EXEC || type == ET_DYN) && halfAt(head, EI_NIDENT + sizeof(uint16_t)) == kElfMachine;
}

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
  std::string head(kElfHeadSize, '\0');
  std::ifstream in(path, std::ios::binary);
  in.read(head.data(), static_cast<std::streamsize>(head.size()));
  // A missing or short file yields fewer bytes than asked for. Cutting head to that count makes
  // runsHere refuse it by length instead of reading the zero fill.
  head.resize(static_cast<size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  if (runsHere(head)) return Error();
  Result<std::string> platform = cliPlatform();
  return errorf("the downloaded file is not an executable for %s/%s", platform.ok() ? *platform : "this system",
                cliArch());
}

}  // namespace qh::selfupdate
