#pragma once
// Where the script template comes from: a text given by the build, a file
// inno_setup.iss in a "templates" folder, or the built-in template.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/logger.h"

namespace qh::packer::innosetup {

class TemplateLoader {
 public:
  virtual ~TemplateLoader() = default;
  virtual Result<std::string> load() const = 0;
};

struct EmbeddedTemplateLoader : TemplateLoader {
  explicit EmbeddedTemplateLoader(std::string content) : Content(std::move(content)) {}
  // The content; empty content fails.
  Result<std::string> load() const override;
  std::string Content;
};

// The most a script template file may hold; a larger one is not read.
inline constexpr int64_t kMaxTemplateFileBytes = 8 << 20;

struct FileTemplateLoader : TemplateLoader {
  FileTemplateLoader(std::vector<std::string> searchPaths, std::string fileName)
      : SearchPaths(std::move(searchPaths)), FileName(std::move(fileName)) {}
  // The first search path holding a readable FileName gives the text; one
  // that is not a regular file, or is larger than kMaxTemplateFileBytes,
  // is passed over like an unreadable one, and so is one below
  // WorkingFolder that someone else could have put there (with a warning
  // to Log).
  Result<std::string> load() const override;
  std::vector<std::string> SearchPaths;
  std::string FileName;
  std::string WorkingFolder;
  Logger* Log = nullptr;
};

struct ChainTemplateLoader : TemplateLoader {
  explicit ChainTemplateLoader(std::vector<std::shared_ptr<TemplateLoader>> loaders) : Loaders(std::move(loaders)) {}
  // The first loader that succeeds.
  Result<std::string> load() const override;
  std::vector<std::shared_ptr<TemplateLoader>> Loaders;
};

// "templates" beside the running executable, then in the working directory.
std::vector<std::string> getTemplateSearchPaths();

// The custom text (when non-empty), then inno_setup.iss in the search
// paths, then the built-in template; log hears of a file in the working
// directory that is passed over.
std::shared_ptr<TemplateLoader> newDefaultTemplateLoader(const std::string& customTemplate, Logger* log = nullptr);

}  // namespace qh::packer::innosetup
