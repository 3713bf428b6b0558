#pragma once
// Keys of the project file that the schema does not know. They are not an
// error: the decoders skip them, and the command shell warns of each one.

#include <string>
#include <vector>

namespace qh::config {

struct UnknownKey {
  std::string path;     // as written, from the top: "package.target"
  std::string closest;  // the known key it may have meant ("package.targets"), or empty
};

// Appends every written key of one mapping that no known key of it matches
// (exactly, or with ignoreCase without regard to ASCII letter case). Both
// paths start with prefix ("package.").
void collectUnknownKeys(const std::vector<std::string>& written, const std::vector<std::string>& known, bool ignoreCase,
                        const std::string& prefix, std::vector<UnknownKey>& out);

// "unknown key package.target (did you mean package.targets?)"
std::string describeUnknownKey(const UnknownKey& key);

}  // namespace qh::config
