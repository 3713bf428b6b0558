/*
 * Converts between the nested resource directory of a PE image and a flat table keyed by type,
 * name and language. Reading descends from the root, fills one shared key level by level and
 * stores the data at the leaves. Writing first gives every directory, data entry, string and data
 * block its offset, then fills a zeroed buffer at those places. The two steps find each other's
 * offsets by position, so they must walk the table in the same order.
 */
#include "pe/resource_tree.h"

#include <set>
#include <vector>

#include "base/format.h"
#include "pe/le.h"

namespace qh::pe {
namespace {

// In an identifier field this bit marks the offset of a string; in a target field it marks a
// subdirectory. The other 31 bits are the offset.
constexpr uint32_t kHighBit = 0x80000000u;
constexpr size_t kDirectoryHeaderSize = 16;
constexpr size_t kDirectoryEntrySize = 8;
constexpr size_t kDataEntrySize = 16;
constexpr int kLevels = 3;  // type, name, language

Error malformed(std::string_view what) { return errorf("malformed resource directory: %s", std::string(what)); }

// Walks the directory with every read checked against the resource section
// and each directory visited at most once, so a crafted tree cannot loop.
class TreeReader {
 public:
  TreeReader(const Image& image, std::string_view file, std::string_view section)
      : image_(image), file_(file), section_(section) {}

  // Each entry overwrites the part of key that belongs to its level, so at a leaf the key holds
  // the whole path from the root.
  Error readDirectory(uint32_t offset, int level, ResourceKey& key, ResourceTable& out) {
    // This also refuses a directory that two entries share, even where no loop arises.
    if (!visited_.insert(offset).second) return malformed("directory loop");
    if (!inBounds(section_.size(), offset, kDirectoryHeaderSize)) return malformed("directory out of range");
    // Named and numbered entries are counted separately but stored as one run: 2 named and 3
    // numbered make 5 entries, or 40 bytes.
    uint64_t count = uint64_t{get16(section_, offset + 12)} + get16(section_, offset + 14);
    if (!inBounds(section_.size(), offset + kDirectoryHeaderSize, count * kDirectoryEntrySize)) {
      return malformed("directory entries out of range");
    }
    for (uint64_t i = 0; i < count; i++) {
      size_t at = offset + kDirectoryHeaderSize + i * kDirectoryEntrySize;
      Result<ResourceId> id = readId(get32(section_, at));
      if (!id.ok()) return id.error();
      (level == 0 ? key.type : level == 1 ? key.name : key.language) = *id;
      uint32_t target = get32(section_, at + 4);
      bool isDirectory = (target & kHighBit) != 0;
      // Levels 0 and 1 must lead to directories and level 2 to data, which also limits the
      // recursion to three calls deep.
      if (isDirectory != (level < kLevels - 1)) return malformed("unexpected tree depth");
      Error err = isDirectory ? readDirectory(target & ~kHighBit, level + 1, key, out) : readData(target, key, out);
      if (err) return err;
    }
    return {};
  }

 private:
  Result<ResourceId> readId(uint32_t field) {
    if ((field & kHighBit) == 0) {
      if (field > 0xFFFF) return malformed("integer identifier out of range");
      return ResourceId::number(static_cast<uint16_t>(field));
    }
    uint32_t at = field & ~kHighBit;
    if (!inBounds(section_.size(), at, 2)) return malformed("name out of range");
    // The length counts UTF-16 units, not bytes: a name of 4 units takes 2 + 8 = 10 bytes.
    uint16_t length = get16(section_, at);
    if (!inBounds(section_.size(), at + 2, uint64_t{length} * 2)) return malformed("name out of range");
    std::u16string name;
    for (uint16_t i = 0; i < length; i++) name.push_back(static_cast<char16_t>(get16(section_, at + 2 + 2 * i)));
    return ResourceId::text(std::move(name));
  }

  Error readData(uint32_t offset, const ResourceKey& key, ResourceTable& out) {
    if (!inBounds(section_.size(), offset, kDataEntrySize)) return malformed("data entry out of range");
    // Unlike the other offsets in the tree, this is an address in the loaded image, so it has to
    // go through the section table.
    uint32_t rva = get32(section_, offset);
    uint32_t size = get32(section_, offset + 4);
    uint32_t codePage = get32(section_, offset + 8);
    // Empty data has no bytes to find; its address may lie just past a section.
    if (size == 0) {
      out[key] = ResourceData{"", codePage};
      return {};
    }
    uint64_t fileOffset = 0;
    if (!image_.fileOffsetForRVA(rva, size, &fileOffset)) return malformed("resource data out of range");
    // Entries may share their data; copies of it must not add up without bound.
    copied_ += size;
    // In a file of 1000 bytes, two entries sharing the same 600 bytes reach 1200, and the second
    // is refused.
    if (copied_ > file_.size()) return malformed("resource data adds up to more than the file");
    // If a key occurs twice, the later entry replaces the earlier one.
    out[key] = ResourceData{std::string(file_.substr(fileOffset, size)), codePage};
    return {};
  }

  const Image& image_;
  std::string_view file_;
  // Begins at the root directory, not at the start of the section, because offsets in the tree
  // count from there.
  std::string_view section_;
  // Not cleared between walks, so a reader serves for one walk from the root.
  std::set<uint32_t> visited_;
  uint64_t copied_ = 0;
};

uint32_t directorySize(size_t entries) {
  return static_cast<uint32_t>(kDirectoryHeaderSize + kDirectoryEntrySize * entries);
}

}  // namespace

Result<ResourceTable> readResourceTable(const Image& image, std::string_view file) {
  ResourceTable table;
  DataDirectory dir = image.directory(kResourceDirectory);
  // An image without resources gives an empty table, not an error.
  if (dir.address == 0) return table;
  const Section* s = image.sectionForRVA(dir.address);
  if (!s) return malformed("resource directory outside every section");
  uint64_t start = dir.address - s->virtualAddress;
  // The address may fall in the part of the section that exists in memory alone. The length
  // computed below would then wrap.
  if (start >= s->sizeOfRawData) return malformed("resource directory outside the section data");
  std::string_view section = file.substr(s->pointerToRawData + start, s->sizeOfRawData - start);
  TreeReader reader(image, file, section);
  ResourceKey key;
  if (Error err = reader.readDirectory(0, 0, key, table)) return err;
  return table;
}

// The result is tied to baseRVA, the address its first byte will have in memory: data at offset
// 0x200 with base 0x5000 is recorded as 0x5200. Placing the bytes elsewhere means serializing
// again.
std::string serializeResourceTable(const ResourceTable& table, uint32_t baseRVA) {
  // Group the flat table into its three levels, keeping directory order.
  using Languages = std::map<ResourceId, const ResourceData*>;
  using Names = std::map<ResourceId, Languages>;
  std::map<ResourceId, Names> tree;
  // The tree points into table instead of copying the data.
  for (const auto& [key, data] : table) tree[key.type][key.name][key.language] = &data;

  // Directories first (root, then every type directory, then every name
  // directory), then the data entries, the name strings and the data.
  uint32_t offset = directorySize(tree.size());
  // One resource with numeric identifiers gives three directories of 16 + 8 bytes at 0, 24 and 48,
  // its data entry at 72 and its data at 88.
  std::vector<uint32_t> typeDirs, nameDirs;
  size_t leaves = 0;
  for (const auto& [type, names] : tree) {
    typeDirs.push_back(offset);
    offset += directorySize(names.size());
  }
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      nameDirs.push_back(offset);
      offset += directorySize(languages.size());
      leaves += languages.size();
    }
  }
  uint32_t dataEntries = offset;
  offset += static_cast<uint32_t>(kDataEntrySize * leaves);
  std::map<std::u16string, uint32_t> strings;
  auto placeString = [&](const ResourceId& id) {
    // emplace fails for a text already placed, so equal names share one string and offset moves
    // once.
    if (id.named && strings.emplace(id.name, offset).second) {
      offset += static_cast<uint32_t>(2 + 2 * id.name.size());
    }
  };
  for (const auto& [key, data] : table) {
    placeString(key.type);
    placeString(key.name);
    placeString(key.language);
  }
  offset = static_cast<uint32_t>(alignUp(offset, 8));
  std::vector<uint32_t> blobs;
  for (const auto& [key, data] : table) {
    blobs.push_back(offset);
    // Each block starts on a multiple of 8: 11 bytes at 88 end at 99, and the next block starts at
    // 104.
    offset = static_cast<uint32_t>(alignUp(offset + data.bytes.size(), 8));
  }

  std::string out(offset, '\0');
  auto idField = [&](const ResourceId& id) { return id.named ? (kHighBit | strings.at(id.name)) : uint32_t{id.id}; };
  // Calls target once per entry, in order, because the callbacks step a counter. The header bytes
  // before the two counts stay zero.
  auto writeDirectory = [&](uint32_t at, const auto& entries, auto target) {
    uint16_t named = 0;
    // Just the counts are written here, so the map's order itself must put named identifiers
    // before numbers, as the format requires.
    for (const auto& entry : entries) named += entry.first.named ? 1 : 0;
    put16(out, at + 12, named);
    put16(out, at + 14, static_cast<uint16_t>(entries.size() - named));
    uint32_t entryAt = at + kDirectoryHeaderSize;
    for (const auto& entry : entries) {
      put32(out, entryAt, idField(entry.first));
      put32(out, entryAt + 4, target());
      entryAt += kDirectoryEntrySize;
    }
  };
  size_t typeIndex = 0, nameIndex = 0, leafIndex = 0;
  writeDirectory(0, tree, [&] { return kHighBit | typeDirs[typeIndex++]; });
  // The callbacks have moved the counter to the end; the loop needs it from the start to match
  // directories with their offsets.
  typeIndex = 0;
  for (const auto& [type, names] : tree) {
    writeDirectory(typeDirs[typeIndex++], names, [&] { return kHighBit | nameDirs[nameIndex++]; });
  }
  nameIndex = 0;
  for (const auto& [type, names] : tree) {
    for (const auto& [name, languages] : names) {
      writeDirectory(nameDirs[nameIndex++], languages,
                     [&] { return dataEntries + static_cast<uint32_t>(kDataEntrySize * leafIndex++); });
    }
  }
  // Leaves come out in table order, which is tree order.
  leafIndex = 0;
  for (const auto& [key, data] : table) {
    uint32_t entryAt = dataEntries + static_cast<uint32_t>(kDataEntrySize * leafIndex);
    put32(out, entryAt, baseRVA + blobs[leafIndex]);
    put32(out, entryAt + 4, static_cast<uint32_t>(data.bytes.size()));
    put32(out, entryAt + 8, data.codePage);
    // Replaces as many bytes as it inserts, so the buffer keeps its size and later offsets stay
    // valid.
    out.replace(blobs[leafIndex], data.bytes.size(), data.bytes);
    leafIndex++;
  }
  for (const auto& [name, at] : strings) {
    // A string is stored as its length and its units, with no terminator, as readId expects.
    put16(out, at, static_cast<uint16_t>(name.size()));
    for (size_t i = 0; i < name.size(); i++) put16(out, at + 2 + 2 * i, static_cast<uint16_t>(name[i]));
  }
  return out;
}

}  // namespace qh::pe
