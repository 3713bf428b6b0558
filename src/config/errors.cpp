/*
 * Defines the single instance of each sentinel error that the configuration code reports. Callers
 * match these errors by identity, so a second error made elsewhere with the same text would not
 * compare as equal.
 */
#include "config/errors.h"

namespace qh::config {

const Error ErrNotLoggedIn = newError("not logged in; please run 'quillhaven login' first");
const Error ErrAnonymousSessionNotFound =
    newError("anonymous session not found; run a remote command or 'quillhaven anonymous create' first");
const Error ErrProjectConfigNotFound = newError("project config file not found");
const Error ErrProjectConfigNotWritable = newError("project config source is not writable");
const Error ErrMissingSourceExecutable = newError("project config is missing required field: source.executable");
const Error ErrMissingSourcePlugin = newError("project config is missing required field: source.plugin");

}  // namespace qh::config
