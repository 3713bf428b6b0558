#pragma once
// The scratch folder of an adapter run, <projectDir>/.quillhaven/work:
// emptied when the run starts, removed afterwards unless the project keeps it.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh::plugin {

struct AdapterWorkspace {
  std::string dir;
  std::function<void()> cleanup;  // removes dir with its contents, or nothing when kept
};

std::string adapterWorkspaceDir(std::string_view projectDir);

// The project folder must exist and be a folder.
Result<AdapterWorkspace> prepareAdapterWorkspace(std::string_view projectDir, bool keep);

}  // namespace qh::plugin
