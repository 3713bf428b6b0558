#pragma once
// The resource tree of a PE image as a flat table keyed by (type, name,
// language), read from and written to the three-level directory layout of
// the resource section.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "pe/image.h"

namespace qh::pe {

// A resource type, name or language: an integer or a UTF-16 string.
struct ResourceId {
  bool named = false;
  uint16_t id = 0;
  std::u16string name;

  static ResourceId number(uint16_t id) { return {false, id, {}}; }
  static ResourceId text(std::u16string name) { return {true, 0, std::move(name)}; }

  // Directory order: named entries first (by UTF-16 units), then numbers.
  bool operator<(const ResourceId& o) const {
    if (named != o.named) return named;
    return named ? name < o.name : id < o.id;
  }
  bool operator==(const ResourceId& o) const { return named == o.named && id == o.id && name == o.name; }
};

struct ResourceKey {
  ResourceId type;
  ResourceId name;
  ResourceId language;

  bool operator<(const ResourceKey& o) const {
    return std::tie(type, name, language) < std::tie(o.type, o.name, o.language);
  }
};

struct ResourceData {
  std::string bytes;
  uint32_t codePage = 0;
};

using ResourceTable = std::map<ResourceKey, ResourceData>;

// Reads the resource tree that the image's resource directory points at.
// An image without a resource directory gives an empty table.
Result<ResourceTable> readResourceTable(const Image& image, std::string_view file);

// Lays out the table as a resource section that will be loaded at baseRVA.
std::string serializeResourceTable(const ResourceTable& table, uint32_t baseRVA);

}  // namespace qh::pe
