#pragma once

namespace qh::cmd {

// The Markdown quick reference that `prompt` prints for AI assistants.
extern const char* const kQuickReferenceText;

}  // namespace qh::cmd
