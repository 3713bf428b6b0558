#pragma once
// Resource updates of a PE executable in three steps, like the platform's
// resource-update API: begin (read and check the file), update (add,
// replace or delete one resource in memory), end (commit or discard).
// Commit writes the new image to a temporary file beside the original and
// renames it into place, so a failure leaves the executable as it was.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "pe/image.h"
#include "pe/resource_tree.h"

namespace qh::pe {

class ResourceUpdate {
 public:
  // Reads and checks the executable. With deleteExisting the update starts
  // from an empty resource table.
  static Result<std::unique_ptr<ResourceUpdate>> begin(const std::string& path, bool deleteExisting);

  // Adds or replaces one resource; empty data deletes it.
  Error update(const ResourceId& type, const ResourceId& name, uint16_t language, std::string_view data);

  // Writes the executable with the updated resources. Once ended (either
  // way) the update takes no further calls.
  Error commit();
  void discard();

  const ResourceTable& table() const { return table_; }

 private:
  ResourceUpdate() = default;

  std::string path_;
  std::string original_;
  Image image_;
  ResourceTable table_;
  bool ended_ = false;
};

// The new image bytes for a table of resources; exposed for tests.
Result<std::string> rebuildImage(std::string_view file, const Image& image, const ResourceTable& table);

// The three steps under the platform's names.
Result<std::unique_ptr<ResourceUpdate>> beginUpdateResource(const std::string& path, bool deleteExisting);
Error updateResource(ResourceUpdate& handle, uint16_t type, uint16_t name, uint16_t language, std::string_view data);
Error endUpdateResource(std::unique_ptr<ResourceUpdate> handle, bool discard);

}  // namespace qh::pe
