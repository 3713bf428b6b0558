#pragma once
// Sentinel errors of the configuration package. Callers compare them by
// identity through any wrapping: qh::is(err, qh::config::ErrNotLoggedIn).

#include "base/error.h"

namespace qh::config {

// "not logged in; please run 'quillhaven login' first"
extern const Error ErrNotLoggedIn;
// "anonymous session not found; run a remote command or 'quillhaven anonymous create' first"
extern const Error ErrAnonymousSessionNotFound;
// "project config file not found" (wrapped as "%w: %s" with the source name)
extern const Error ErrProjectConfigNotFound;
// "project config source is not writable"
extern const Error ErrProjectConfigNotWritable;
// "project config is missing required field: source.executable"
extern const Error ErrMissingSourceExecutable;
// "project config is missing required field: source.plugin"
extern const Error ErrMissingSourcePlugin;

}  // namespace qh::config
