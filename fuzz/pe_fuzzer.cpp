// Windows executables and icons: the input read as an ICO file, and as the
// launcher that gets an icon and a version resource through the
// begin/update/end cycle. A refused edit leaves the file as it was; an edit
// that succeeds leaves an image that reads back with the new resources.
#include "fuzz_support.h"
#include "pe/ico.h"
#include "pe/le.h"
#include "pe/resource_update.h"
#include "pe/version_info.h"
#include "pe/windows_executable.h"

namespace {

using namespace qh;
using namespace qh::pe;

// One 4-byte image; the editor copies image data as it is.
std::string tinyIcon() {
  std::string ico;
  append16(ico, 0);
  append16(ico, 1);
  append16(ico, 1);
  ico += std::string("\x10\x10\0\0", 4);
  append16(ico, 1);
  append16(ico, 32);
  append32(ico, 4);
  append32(ico, 22);
  return ico + "icon";
}

void checkEdited(const std::string& path) {
  Result<std::string> edited = readWholeFile(path);
  if (!edited.ok()) fuzz::fail(edited.error().message());
  Result<Image> image = parseImage(*edited);
  if (!image.ok()) fuzz::fail("the edited executable does not parse: " + image.error().message());
  Result<ResourceTable> table = readResourceTable(*image, *edited);
  if (!table.ok()) fuzz::fail("the edited resources do not read back: " + table.error().message());
  auto english = ResourceId::number(kLanguageEnglishUS);
  for (uint16_t type : {kResourceTypeIcon, kResourceTypeGroupIcon, kResourceTypeVersion}) {
    if (!table->count({ResourceId::number(type), ResourceId::number(1), english})) {
      fuzz::fail("the edited executable lacks resource type " + std::to_string(type));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes = fuzz::asText(data, size);
  (void)parseICO(bytes);
  static const std::string icon = fuzz::scratchFile("app.ico", tinyIcon());
  std::string path = fuzz::scratchFile("Launcher.exe", bytes);
  WindowsExecutableOptions options;
  options.IconPath = icon;
  options.ProductName = "Fuzz";
  options.ProductVersion = "1.2.3";
  if (customizeWindowsExecutable(path, options)) {
    Result<std::string> after = readWholeFile(path);
    if (!after.ok() || *after != bytes) fuzz::fail("a refused edit changed the executable");
    return 0;
  }
  checkEdited(path);
  return 0;
}
