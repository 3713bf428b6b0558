// Project files: both decoders, then the two in-place edits on a copy
// written as quillhaven.yaml and as quillhaven.json. A file that decoded
// before an edit still decodes after it.
#include "config/project_decode.h"
#include "config/project_edit.h"
#include "fuzz_support.h"

namespace {

using namespace qh;

bool decodes(const std::string& format, std::string_view text) {
  return format == "json" ? config::decodeProjectJSON(text).ok() : config::decodeProjectYAML(text).ok();
}

void editAs(const std::string& format, std::string_view text) {
  std::string path = fuzz::scratchFile("quillhaven." + format, text);
  config::ProjectConfigSource source{path, std::nullopt};
  bool decodedBefore = decodes(format, text);
  Result<bool> appID = config::saveProjectAppID(source, "4711");
  Result<bool> packerVersion = config::saveProjectPackerVersionIfMissingToSource(source, "1.4.0");
  bool written = (appID.ok() && *appID) || (packerVersion.ok() && *packerVersion);
  if (!decodedBefore || !written) return;
  Result<std::string> edited = readWholeFile(path);
  if (!edited.ok()) fuzz::fail(edited.error().message());
  if (!decodes(format, *edited)) fuzz::fail("the edited " + format + " file no longer decodes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text = fuzz::asText(data, size);
  editAs("yaml", text);
  editAs("json", text);
  return 0;
}
