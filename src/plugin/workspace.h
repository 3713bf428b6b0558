#pragma once
// The scratch folder of an adapter run, <projectDir>/.quillhaven/work:
// emptied when the run starts, removed afterwards unless the project keeps it.
// A checked-out project could carry .quillhaven or work as a link to any
// folder, so each must be a real folder inside the project (or not exist yet)
// before anything is removed, and is made one level at a time.

#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "util/output.h"

namespace qh::plugin {

struct AdapterWorkspace {
  std::string dir;
  std::function<void()> cleanup;  // removes dir with its contents, or nothing when kept
};

std::string adapterWorkspaceDir(std::string_view projectDir);

// The project folder must exist and be a folder. The clean-up checks the
// workspace folders again and leaves them, with a warning on out (when
// given), when they no longer are real folders.
Result<AdapterWorkspace> prepareAdapterWorkspace(std::string_view projectDir, bool keep, util::Output* out);

}  // namespace qh::plugin
