#include "pe/resource_update.h"

#include <algorithm>

#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "base/syserror.h"
#include "base/whole_file.h"
#include "pe/checksum.h"
#include "pe/le.h"
#include "pe/trailing_data.h"

namespace qh::pe {
namespace {

constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kResourceSectionFlags = 0x40000040;  // initialised data, readable

// Where the highest claim of any section on memory ends; sections that
// share an address (an empty one beside a large one) are all counted.
uint64_t sectionsClaimEnd(const Image& image) {
  uint64_t end = 0;
  for (const Section& s : image.sections) end = std::max(end, s.claimEnd());
  return end;
}

// The section whose contents the resource tree can replace in place: the
// one the tree fills, when it lies above every other section in memory, is
// last in the file, and nothing else points into it. Null otherwise.
const Section* rewritableResourceSection(const Image& image) {
  DataDirectory res = image.directory(kResourceDirectory);
  if (res.address == 0) return nullptr;
  const Section* rsrc = image.sectionForRVA(res.address);
  if (!rsrc || rsrc->virtualAddress != res.address || !rsrc->name.starts_with(".rsrc")) return nullptr;
  if (rsrc->sizeOfRawData != 0 && rsrc->rawEnd() != image.rawDataEnd()) return nullptr;
  for (const Section& s : image.sections) {
    if (&s != rsrc && s.claimEnd() > rsrc->virtualAddress) return nullptr;
  }
  for (int i = 0; i < static_cast<int>(image.directories.size()); i++) {
    if (i == kResourceDirectory || i == kCertificateDirectory) continue;
    DataDirectory d = image.directories[i];
    if (d.address != 0 && image.sectionForRVA(d.address) == rsrc) return nullptr;
  }
  return rsrc;
}

constexpr int kDebugDirectory = 6;
constexpr size_t kDebugEntrySize = 28;

// Where a new section header would go, and whether the headers hold it.
size_t newSectionHeaderOffset(const Image& image) {
  return image.sectionTableOffset + kSectionHeaderSize * image.sections.size();
}

uint64_t firstRawData(const Image& image) {
  uint64_t first = image.sizeOfHeaders;
  for (const Section& s : image.sections) {
    if (s.sizeOfRawData != 0) first = std::min<uint64_t>(first, s.pointerToRawData);
  }
  return first;
}

bool headersHaveRoom(const Image& image) {
  return newSectionHeaderOffset(image) + kSectionHeaderSize <= firstRawData(image);
}

// Makes room for one more section header by moving every section's raw data
// back by whole file-alignment units, when the headers may grow without
// reaching the first section in memory. File offsets kept in the image (the
// section table and the debug directory's entries) move along.
bool growHeaders(std::string& out, const Image& image) {
  uint64_t needed = alignUp(newSectionHeaderOffset(image) + kSectionHeaderSize, image.fileAlignment);
  uint64_t first = firstRawData(image);
  uint64_t lowestRVA = UINT32_MAX;
  for (const Section& s : image.sections) lowestRVA = std::min<uint64_t>(lowestRVA, s.virtualAddress);
  if (needed > lowestRVA || first > needed) return false;
  uint32_t delta = static_cast<uint32_t>(needed - first);
  DataDirectory debug = image.directory(kDebugDirectory);
  uint64_t debugAt = 0;
  bool hasDebug = debug.address != 0 && image.fileOffsetForRVA(debug.address, debug.size, &debugAt);
  for (uint32_t i = 0; hasDebug && i + kDebugEntrySize <= debug.size; i += kDebugEntrySize) {
    size_t field = debugAt + i + 24;
    if (uint32_t pointer = get32(out, field); pointer != 0) put32(out, field, pointer + delta);
  }
  for (const Section& s : image.sections) {
    if (s.sizeOfRawData != 0) put32(out, s.headerOffset + 20, s.pointerToRawData + delta);
  }
  put32(out, image.optionalHeaderOffset + 60, static_cast<uint32_t>(needed));
  out.insert(first, delta, '\0');
  return true;
}

void writeSectionHeader(std::string& out, size_t at, std::string_view name, uint32_t virtualSize, uint32_t rva,
                        uint32_t rawSize, uint32_t rawPointer, uint32_t characteristics) {
  std::string header(kSectionHeaderSize, '\0');
  header.replace(0, std::min<size_t>(name.size(), 8), name.substr(0, 8));
  put32(header, 8, virtualSize);
  put32(header, 12, rva);
  put32(header, 16, rawSize);
  put32(header, 20, rawPointer);
  put32(header, 36, characteristics);
  out.replace(at, kSectionHeaderSize, header);
}

Error tooLarge() { return newError("the resources are too large for the executable"); }

struct Placement {
  const Section* replaced = nullptr;  // the section whose contents the tree took, if any
  uint32_t rva = 0;
  std::string blob;
  uint32_t initializedDelta = 0;  // change of SizeOfInitializedData, modulo 2^32
};

// Replaces the section's contents with the serialised tree.
Placement rewriteSection(std::string& out, const Image& image, const Section& section, const ResourceTable& table) {
  Placement p;
  p.replaced = &section;
  p.rva = section.virtualAddress;
  p.blob = serializeResourceTable(table, p.rva);
  uint64_t rawPointer =
      section.sizeOfRawData != 0 ? section.pointerToRawData : alignUp(out.size(), image.fileAlignment);
  out.resize(rawPointer, '\0');
  uint64_t rawSize = alignUp(p.blob.size(), image.fileAlignment);
  writeSectionHeader(out, section.headerOffset, section.name, static_cast<uint32_t>(p.blob.size()), p.rva,
                     static_cast<uint32_t>(rawSize), static_cast<uint32_t>(rawPointer), section.characteristics);
  p.initializedDelta = static_cast<uint32_t>(rawSize - section.sizeOfRawData);
  return p;
}

// Adds a section above every other one in memory for the serialised tree;
// the headers must have room for its header.
Result<Placement> appendSection(std::string& out, const Image& image, const ResourceTable& table) {
  Placement p;
  uint64_t rva = alignUp(sectionsClaimEnd(image), image.sectionAlignment);
  if (rva >= UINT32_MAX) return tooLarge();
  p.rva = static_cast<uint32_t>(rva);
  p.blob = serializeResourceTable(table, p.rva);
  uint64_t rawPointer = alignUp(out.size(), image.fileAlignment);
  out.resize(rawPointer, '\0');
  uint64_t rawSize = alignUp(p.blob.size(), image.fileAlignment);
  writeSectionHeader(out, newSectionHeaderOffset(image), ".rsrc", static_cast<uint32_t>(p.blob.size()), p.rva,
                     static_cast<uint32_t>(rawSize), static_cast<uint32_t>(rawPointer), kResourceSectionFlags);
  put16(out, image.numberOfSectionsOffset(), static_cast<uint16_t>(image.sections.size() + 1));
  p.initializedDelta = static_cast<uint32_t>(rawSize);
  // The old tree stays in its section, unreferenced; its name no longer
  // claims the resources, so tools that look for them by name find the new one.
  DataDirectory old = image.directory(kResourceDirectory);
  const Section* oldSection = old.address != 0 ? image.sectionForRVA(old.address) : nullptr;
  if (oldSection && oldSection->name == ".rsrc") out.replace(oldSection->headerOffset, 8, std::string(".orsrc\0\0", 8));
  return p;
}

// Writes the tree into out (the headers and sections of the image) and
// brings the optional header up to date.
Result<std::string> placeResources(std::string out, const Image& image, const ResourceTable& table) {
  const Section* rsrc = rewritableResourceSection(image);
  Result<Placement> placed = rsrc ? rewriteSection(out, image, *rsrc, table) : appendSection(out, image, table);
  if (!placed.ok()) return placed.error();
  Placement& p = *placed;
  if (p.blob.size() > UINT32_MAX - p.rva) return tooLarge();
  out.append(p.blob);
  out.resize(alignUp(out.size(), image.fileAlignment), '\0');

  put32(out, image.directoryOffset(kResourceDirectory), p.rva);
  put32(out, image.directoryOffset(kResourceDirectory) + 4, static_cast<uint32_t>(p.blob.size()));
  uint64_t imageEnd = uint64_t{p.rva} + p.blob.size();
  for (const Section& s : image.sections) {
    if (&s != p.replaced) imageEnd = std::max(imageEnd, uint64_t{s.virtualAddress} + s.virtualExtent());
  }
  uint64_t sizeOfImage = alignUp(imageEnd, image.sectionAlignment);
  if (sizeOfImage > UINT32_MAX) return tooLarge();
  put32(out, image.sizeOfImageOffset(), static_cast<uint32_t>(sizeOfImage));
  uint32_t initialized = get32(out, image.sizeOfInitializedDataOffset());
  put32(out, image.sizeOfInitializedDataOffset(), initialized + p.initializedDelta);
  return out;
}

// The headers and sections with the tree in place.
Result<std::string> placeInSections(std::string_view file, const Image& image, const ResourceTable& table) {
  std::string out(file.substr(0, image.rawDataEnd()));
  if (image.directories.size() > kCertificateDirectory) {
    put32(out, image.directoryOffset(kCertificateDirectory), 0);
    put32(out, image.directoryOffset(kCertificateDirectory) + 4, 0);
  }
  if (rewritableResourceSection(image) || headersHaveRoom(image)) {
    return placeResources(std::move(out), image, table);
  }
  if (!growHeaders(out, image)) return newError("no room in the executable's headers for a new resource section");
  Result<Image> grown = parseImage(out);
  if (!grown.ok()) return grown.error();
  return placeResources(std::move(out), *grown, table);
}

// An edit whose result the parser refuses is a fault of the edit; it
// must never replace the executable.
Error checkReadsBack(std::string_view edited) {
  Result<Image> image = parseImage(edited);
  if (!image.ok()) return errorf("the edited executable does not read back: %w", image.error());
  Result<ResourceTable> table = readResourceTable(*image, edited);
  if (!table.ok()) return errorf("the edited executable's resources do not read back: %w", table.error());
  return {};
}

}  // namespace

Result<std::string> rebuildImage(std::string_view file, const Image& image, const ResourceTable& table) {
  if (image.sections.empty()) return newError("the executable has no sections");
  if (image.directories.size() <= kResourceDirectory) {
    return newError("the executable's optional header has no resource directory entry");
  }
  Result<TrailingData> trailing = takeTrailingData(file, image);
  if (!trailing.ok()) return trailing.error();
  Result<std::string> out = placeInSections(file, image, table);
  if (!out.ok()) return out.error();
  if (Error err = appendTrailingData(*out, image, *trailing)) return err;
  put32(*out, image.checksumOffset(), imageChecksum(*out, image.checksumOffset()));
  if (Error err = checkReadsBack(*out)) return err;
  return out;
}

Result<std::unique_ptr<ResourceUpdate>> ResourceUpdate::begin(const std::string& path, bool deleteExisting) {
  Result<std::string> file = readWholeFile(path);
  if (!file.ok()) return file.error();
  Result<Image> image = parseImage(*file);
  if (!image.ok()) return image.error();
  std::unique_ptr<ResourceUpdate> update(new ResourceUpdate());
  if (!deleteExisting) {
    Result<ResourceTable> table = readResourceTable(*image, *file);
    if (!table.ok()) return table.error();
    update->table_ = std::move(*table);
  }
  update->path_ = path;
  update->original_ = std::move(*file);
  update->image_ = std::move(*image);
  return update;
}

Error ResourceUpdate::update(const ResourceId& type, const ResourceId& name, uint16_t language, std::string_view data) {
  if (ended_) return newError("resource update has already ended");
  if (type.name.size() > 0xFFFF || name.name.size() > 0xFFFF) return newError("resource name is too long");
  ResourceKey key{type, name, ResourceId::number(language)};
  if (data.empty()) {
    table_.erase(key);
  } else {
    table_[key] = ResourceData{std::string(data), 0};
  }
  return {};
}

Error ResourceUpdate::commit() {
  if (ended_) return newError("resource update has already ended");
  ended_ = true;
  Result<std::string> rebuilt = rebuildImage(original_, image_, table_);
  if (!rebuilt.ok()) return rebuilt.error();
  struct stat st {};
  if (::stat(path_.c_str(), &st) != 0) return pathError("stat", path_, errno);
  return writeFileAtomic(path_, *rebuilt, st.st_mode & 07777);
}

void ResourceUpdate::discard() { ended_ = true; }

Result<std::unique_ptr<ResourceUpdate>> beginUpdateResource(const std::string& path, bool deleteExisting) {
  return ResourceUpdate::begin(path, deleteExisting);
}

Error updateResource(ResourceUpdate& handle, uint16_t type, uint16_t name, uint16_t language, std::string_view data) {
  return handle.update(ResourceId::number(type), ResourceId::number(name), language, data);
}

Error endUpdateResource(std::unique_ptr<ResourceUpdate> handle, bool discard) {
  if (!handle) return newError("resource update handle is empty");
  if (discard) {
    handle->discard();
    return {};
  }
  return handle->commit();
}

}  // namespace qh::pe
