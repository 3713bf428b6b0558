/*
 * Finds the script template by asking several sources in order until one gives a text.
 * newDefaultTemplateLoader fixes the order and the folders when it builds the chain, but a
 * template file is opened only in load(), and a second load() searches again. A source that fails
 * just hands over to the next one.
 */
#include "packer/packers/innosetup/template_loader.h"

#include "base/dirs.h"
#include "base/format.h"
#include "base/found_file.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "packer/packers/innosetup/builtin_template.h"
#include "util/files.h"

namespace qh::packer::innosetup {

Result<std::string> EmbeddedTemplateLoader::load() const {
  if (Content.empty()) return newError("embedded template content is empty");
  return Content;
}

Result<std::string> FileTemplateLoader::load() const {
  for (const std::string& folder : SearchPaths) {
    std::string candidate = path::join(folder, FileName);
    if (!util::fileExists(candidate)) continue;
    // An empty WorkingFolder turns this check off, as isWithin would have no folder to compare
    // with.
    bool found = !WorkingFolder.empty() && path::isWithin(WorkingFolder, candidate);
    if (found && !trustedFoundFile(WorkingFolder, candidate, Log)) continue;
    Result<std::string> text = readBoundedFile(candidate, kMaxTemplateFileBytes);
    // A read error is dropped here, so a bad file in one folder does not hide a good one in the
    // next.
    if (text.ok()) return text;
  }
  return errorf("template file not found: %s", FileName);
}

Result<std::string> ChainTemplateLoader::load() const {
  for (const auto& loader : Loaders) {
    Result<std::string> text = loader->load();
    if (text.ok()) return text;
  }
  return newError("all template loaders failed");
}

std::vector<std::string> getTemplateSearchPaths() {
  std::vector<std::string> paths;
  std::string exe = executablePath();
  if (!exe.empty()) paths.push_back(path::join(path::dir(exe), "templates"));
  std::string cwd = workingDirectory();
  if (!cwd.empty()) paths.push_back(path::join(cwd, "templates"));
  return paths;
}

std::shared_ptr<TemplateLoader> newDefaultTemplateLoader(const std::string& customTemplate, Logger* log) {
  std::vector<std::shared_ptr<TemplateLoader>> loaders;
  if (!customTemplate.empty()) loaders.push_back(std::make_shared<EmbeddedTemplateLoader>(customTemplate));
  auto files = std::make_shared<FileTemplateLoader>(getTemplateSearchPaths(), "inno_setup.iss");
  // The same directory supplies the second search path, so a template found there goes through the
  // check in load().
  files->WorkingFolder = workingDirectory();
  files->Log = log;
  loaders.push_back(std::move(files));
  loaders.push_back(std::make_shared<EmbeddedTemplateLoader>(std::string(builtinTemplate())));
  return std::make_shared<ChainTemplateLoader>(std::move(loaders));
}

}  // namespace qh::packer::innosetup
