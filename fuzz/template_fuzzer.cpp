// Script templates: the Inno Setup packer renders the input as its
// template over a small set of build values.
#include <memory>

#include "base/logger.h"
#include "fuzz_support.h"
#include "packer/packers/innosetup/packer.h"

namespace {

using namespace qh::packer::innosetup;

TemplateData sampleData() {
  TemplateData d;
  d.AppName = "Demo";
  d.AppVersion = "1.2.3";
  // Inno Setup reads a doubled opening brace as one literal brace.
  d.AppID = "{{8C5E-demo}";
  d.Publisher = "Acme & Sons";
  d.OutputDir = "Z:\\out";
  d.OneClick = true;
  d.CreateStartMenuShortcut = true;
  // One file has an empty second value and one a subfolder, so templates that loop over the files
  // meet both cases.
  d.Files = {{"Z:\\app\\Demo.exe", ""}, {"Z:\\app\\bin\\core.dll", "bin"}};
  d.LauncherPath = "Z:\\build\\Launcher.exe";
  d.LauncherName = "Demo.exe";
  d.ExtraEntries = {{"extra/app.ini", "config", "app.ini"}};
  d.Language = "german";
  return d;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static qh::NopLogger logger;
  Config config;
  config.TemplateLoader = std::make_shared<EmbeddedTemplateLoader>(std::string(qh::fuzz::asText(data, size)));
  // The data is built anew for each input, so nothing carries over between runs. The render result
  // is dropped: a template may be refused, and only a crash counts.
  config.Data = std::make_shared<TemplateData>(sampleData());
  InnoSetupPacker packer(logger, config);
  (void)packer.renderScript();
  return 0;
}
