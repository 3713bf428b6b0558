/*
 * Tests names by their text alone, without touching the disk. A path is split at its slashes and
 * each element is judged for refused bytes, then for its ending, then as a device name; the first
 * problem found is the one told for that path. checkWindowsFileNames gathers one line per
 * offending path, and offenderListError turns the lines into a single error, or into success when
 * there are none.
 */
#include "packer/inputs/windows_names.h"

#include <array>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"

namespace qh::packer {
namespace {

constexpr size_t kListedOffenders = 10;

// The bytes no Windows file name holds: control characters and < > : " / \ | ? *.
constexpr std::array<bool, 256> kRefusedBytes = [] {
  std::array<bool, 256> refused{};
  for (int c = 0; c < 0x20; ++c) refused[c] = true;
  for (unsigned char c : std::string_view("<>:\"/\\|?*")) refused[c] = true;
  return refused;
}();

// Windows reads "con .txt" as the device too: the part before the first
// dot, less its trailing spaces, names the device.
bool namesDevice(std::string_view name) {
  // Without a dot, find gives npos and substr takes the whole name. "con .txt" gives "con ", then
  // "con".
  std::string_view stem = name.substr(0, name.find('.'));
  while (stem.ends_with(' ')) stem.remove_suffix(1);
  return isReservedDeviceName(stem);
}

// The first element of a '/'-separated path that Windows cannot hold, with
// the reason; empty when there is none. "." and ".." name no file.
std::string pathProblem(std::string_view path) {
  // The bound includes path.size(), so an empty path or a trailing slash yields one empty element,
  // which has no problem. For "bin/aux.c" the elements are "bin" and "aux.c", and the second is
  // refused for its stem "aux".
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view element = path.substr(start, end - start);
    if (element != "." && element != "..") {
      if (std::string problem = windowsNameProblem(element); !problem.empty()) return problem;
    }
    start = end + 1;
  }
  return "";
}

}  // namespace

bool isReservedDeviceName(std::string_view name) {
  // The shortest names have 3 bytes and CONOUT$ has 7; a superscript digit takes two bytes, so
  // "COM¹" counts 5.
  if (name.size() < 3 || name.size() > 7) return false;
  std::string upper = toUpper(name);
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL" || upper == "CONIN$" || upper == "CONOUT$") {
    return true;
  }
  if (!upper.starts_with("COM") && !upper.starts_with("LPT")) return false;
  std::string_view number = std::string_view(upper).substr(3);
  // Windows reads the superscript digits one to three (in UTF-8) as digits.
  if (number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3") return true;
  return number.size() == 1 && number[0] >= '1' && number[0] <= '9';
}

std::string windowsNameProblem(std::string_view name) {
  for (char c : name) {
    // char may be signed: without the cast, a UTF-8 byte such as 0xC3 could become a negative
    // index into the table.
    auto byte = static_cast<unsigned char>(c);
    if (!kRefusedBytes[byte]) continue;
    if (byte < 0x20) return format("holds the control character 0x%02X, which Windows file names cannot hold", byte);
    return format("holds '%s', which Windows file names cannot hold", std::string(1, c));
  }
  if (name.ends_with('.')) return "ends in a dot, which Windows drops from file names";
  if (name.ends_with(' ')) return "ends in a space, which Windows drops from file names";
  if (namesDevice(name)) {
    return format("%q is a device name that Windows reserves", name.substr(0, name.find('.')));
  }
  return "";
}

Error checkWindowsFileNames(std::span<const std::string> files, const std::vector<ExtraFile>& extras) {
  std::vector<std::string> offenders;
  for (const std::string& file : files) {
    if (std::string problem = pathProblem(file); !problem.empty()) offenders.push_back(format("%q: %s", file, problem));
  }
  for (const ExtraFile& extra : extras) {
    if (isBlank(extra.Path) || isBlank(extra.RelPath)) continue;
    // Backslashes in a destination act as separators and are converted first; in an application
    // file's name a backslash is refused as a byte.
    std::string destination = path::toSlash(extra.RelPath);
    if (std::string problem = pathProblem(destination); !problem.empty()) {
      offenders.push_back(format("extra file destination %q (from %s): %s", destination, extra.Path, problem));
    }
  }
  return offenderListError("these file names cannot exist on Windows", offenders);
}

Error offenderListError(std::string_view what, const std::vector<std::string>& offenders) {
  if (offenders.empty()) return Error();
  // With 13 offenders, ten are listed and the last line says "and 3 more".
  size_t listed = std::min(offenders.size(), kListedOffenders);
  std::string text = format("%s (%d in all):", what, offenders.size());
  for (size_t i = 0; i < listed; ++i) text += "\n  " + offenders[i];
  if (offenders.size() > listed) text += format("\n  and %d more", offenders.size() - listed);
  return newError(text);
}

}  // namespace qh::packer
