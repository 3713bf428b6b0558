#pragma once
// A local file handed to a publish provider: where the build left it, the
// name it gets on the remote side, and its content type.

#include <string>
#include <string_view>

namespace qh::provider {

struct LocalPublishArtifact {
  std::string Path;
  std::string Name;
  std::string ContentType;
};

// By the lower-cased extension of the name's last element: the feed
// ".yml"/".yaml" as YAML text, ".json" as JSON, anything else as bytes.
std::string detectPublishArtifactContentType(std::string_view name);

}  // namespace qh::provider
