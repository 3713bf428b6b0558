/*
 * Cleans the option strings, then fills the empty ones from each other. The order of the steps
 * matters, because a later default builds on values set by earlier ones.
 */
#include "pe/executable_options.h"

#include <algorithm>

#include "base/path.h"
#include "base/strings.h"

namespace qh::pe {
namespace {

std::string clean(const std::string& value) {
  std::string out = trim(value);
  out.erase(std::remove(out.begin(), out.end(), '\0'), out.end());
  return out;
}

std::string withoutExtension(const std::string& name) {
  size_t separator = name.find_last_of("/\\");
  size_t dot = name.rfind('.');
  // A dot in a folder name is no extension: "a.b/tool" stays whole, while "tool.exe" becomes
  // "tool".
  if (dot == std::string::npos || (separator != std::string::npos && dot < separator)) return name;
  return name.substr(0, dot);
}

}  // namespace

void WindowsExecutableOptions::normalize(const std::string& executablePath) {
  for (std::string* value : {&IconPath, &ProductName, &FileDescription, &CompanyName, &ProductVersion, &FileVersion,
                             &OriginalFilename, &InternalName}) {
    *value = clean(*value);
  }
  // With no names given, "out/tool.exe" yields "tool.exe" here and "tool" for the three names
  // below.
  if (OriginalFilename.empty()) OriginalFilename = path::base(executablePath);
  if (InternalName.empty()) InternalName = withoutExtension(OriginalFilename);
  if (ProductName.empty()) ProductName = InternalName;
  if (FileDescription.empty()) FileDescription = ProductName;
  // One given version fills the other. The fixed default applies when both are empty, and reaches
  // ProductVersion through FileVersion.
  if (FileVersion.empty()) FileVersion = ProductVersion;
  if (ProductVersion.empty()) ProductVersion = FileVersion;
  if (FileVersion.empty()) FileVersion = "1.0.0.0";
  if (ProductVersion.empty()) ProductVersion = FileVersion;
}

}  // namespace qh::pe
