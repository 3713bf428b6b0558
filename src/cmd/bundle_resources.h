#pragma once
// Connects the packaging engine to the launcher-bundle manager.

namespace qh::cmd {

// Makes the process-wide launcher-bundle manager the engine's source of
// launchers and updaters (once per process).
void useLauncherBundleResources();

}  // namespace qh::cmd
