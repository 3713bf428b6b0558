/*
 * Creates version manifests and serialises them as indented JSON. writeJSON() drives a JSONWriter
 * that appends to one string, and hands that string to the sink whenever a finished file or chunk
 * entry has brought it to 1 MiB, then once more for the rest. Files are sorted by path and
 * stripped of duplicates first, while chunks go out in the order they are stored. toJSON() is the
 * same path with a sink that joins the pieces.
 */
#include "deltapack/manifest.h"

#include <charconv>
#include <chrono>
#include <concepts>
#include <cstdint>

#include "base/json.h"
#include "util/parallel_sort.h"

namespace qh::deltapack {
namespace {

// Writes JSON text in the layout json::encode gives a document: two-space
// indentation, ": " after member names, [] and {} for empty ones.
class JSONWriter {
 public:
  explicit JSONWriter(std::string& out) : out_(out) {}

  void open(char bracket) {
    out_ += bracket;
    ++depth_;
    // One flag serves all depths: it is set for the new level here, and close() clears it because
    // the enclosing level then holds at least this value.
    empty_ = true;
  }
  void close(char bracket) {
    --depth_;
    // An empty container skips the line break, which gives [] and {}.
    if (!empty_) newline();
    out_ += bracket;
    empty_ = false;
  }
  // Starts the next array element.
  void element() {
    if (!empty_) out_ += ',';
    empty_ = false;
    newline();
  }
  // Starts the next object member; its value follows.
  void member(std::string_view name) {
    element();
    json::appendQuoted(out_, name);
    out_ += ": ";
  }
  template <class Value>
  void member(std::string_view name, const Value& v) {
    member(name);
    value(v);
  }

  void value(std::string_view text) { json::appendQuoted(out_, text); }
  template <std::integral Number>
  void value(Number n) {
    // bool counts as integral too, but std::to_chars does not accept it.
    if constexpr (std::same_as<Number, bool>) {
      out_ += n ? "true" : "false";
    } else {
      // A 64-bit number takes at most 20 characters, sign included, so the conversion cannot run
      // out of room.
      char digits[24];
      out_.append(digits, std::to_chars(digits, digits + sizeof digits, n).ptr);
    }
  }
  template <class Item>
  void value(const std::vector<Item>& items) {
    array(items);
  }
  void value(const ChunkIds& ids) { array(ids); }

 private:
  template <class Items>
  void array(const Items& items) {
    open('[');
    for (const auto& item : items) {
      element();
      value(item);
    }
    close(']');
  }
  void newline() {
    out_ += '\n';
    out_.append(2 * depth_, ' ');
  }

  std::string& out_;
  size_t depth_ = 0;
  bool empty_ = true;
};

void writeFile(JSONWriter& w, const FileManifest& file) {
  w.open('{');
  w.member("path", file.Path);
  w.member("size", file.Size);
  w.member("md5", file.MD5.text());
  w.member("chunks", file.Chunks);
  w.close('}');
}

void writeLocation(JSONWriter& w, const ChunkLocation& location) {
  w.open('{');
  w.member("hash", location.Hash);
  w.member("offset", location.Offset);
  w.member("length", location.Length);
  // A length of 0 is left out of the document rather than written as 0.
  if (location.OriginalLength != 0) w.member("original_length", location.OriginalLength);
  w.close('}');
}

void writePolicy(JSONWriter& w, const UpdatePolicy& policy) {
  w.open('{');
  if (!policy.PreservePaths.empty()) w.member("preservePaths", policy.PreservePaths);
  w.close('}');
}

// The positions of the files to write, in byte order of their paths; of
// files with one path only the last is kept.
std::vector<uint32_t> writtenOrder(const std::vector<FileManifest>& files) {
  std::vector<uint32_t> order(files.size());
  for (uint32_t i = 0; i < order.size(); ++i) order[i] = i;
  util::parallelSort(order, [&files](uint32_t a, uint32_t b) {
    const int byPath = files[a].Path.compare(files[b].Path);
    // Equal paths are ordered by position, so the last of a group is also the last in files; the
    // step below relies on that.
    return byPath != 0 ? byPath < 0 : a < b;
  });
  size_t kept = 0;
  for (size_t k = 0; k < order.size(); ++k) {
    // Paths b, a, b sort to positions 1, 0, 2. Position 0 is dropped because its successor has the
    // same path, leaving 1, 2. kept never passes k, so compacting in place overwrites no entry
    // still to be read.
    const bool replaced = k + 1 < order.size() && files[order[k + 1]].Path == files[order[k]].Path;
    if (!replaced) order[kept++] = order[k];
  }
  order.resize(kept);
  return order;
}

// hashToString(id) without a format: 16 lower-case hex digits.
std::string_view chunkKey(uint64_t id, char (&digits)[16]) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Fills from the right, lowest four bits first: id 0x1f becomes fourteen zeros and then 1f. The
  // view returned points into digits and changes with the next call on that array.
  for (int i = 15; i >= 0; --i, id >>= 4) digits[i] = kHex[id & 0xf];
  return {digits, sizeof digits};
}

}  // namespace

int64_t systemUnixSeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

VersionManifest newVersionManifest(const std::string& version, const UnixClock& clock) {
  VersionManifest manifest;
  manifest.Version = version;
  manifest.CreateTime = clock ? clock() : systemUnixSeconds();
  // Set but empty, so it is written as an empty object; an unset policy leaves the member out.
  manifest.Policy = UpdatePolicy{};
  return manifest;
}

Error VersionManifest::writeJSON(const std::function<Error(std::string_view)>& sink) const {
  // Written out a piece at a time, so a manifest of many files is never
  // held whole.
  constexpr size_t kPiece = 1 << 20;
  std::string out;
  // The size is checked after whole entries, so the text runs past kPiece; the second half takes
  // an entry of up to 1 MiB without growing the string.
  out.reserve(2 * kPiece);
  Error failed;
  auto flushFull = [&] {
    // After a failure the sink is not called again, and the first error is what writeJSON()
    // returns.
    if (out.size() < kPiece || failed) return;
    failed = sink(out);
    // Depth and comma state live in the writer, so emptying the text between entries does not
    // disturb the layout.
    out.clear();
  };
  JSONWriter w(out);
  w.open('{');
  w.member("schemaVersion", SchemaVersion);
  w.member("version", Version);
  if (!ReleaseID.empty()) w.member("releaseId", ReleaseID);
  w.member("compressed", Compressed);
  w.member("files");
  w.open('{');
  for (uint32_t i : writtenOrder(Files)) {
    w.member(Files[i].Path);
    writeFile(w, Files[i]);
    flushFull();
  }
  w.close('}');
  w.member("chunks");
  w.open('{');
  char digits[16];
  // Nothing is sorted or dropped here: key order and unique ids are up to whoever fills Chunks.
  for (const ChunkLocation& location : Chunks) {
    w.member(chunkKey(location.Hash, digits));
    writeLocation(w, location);
    flushFull();
  }
  w.close('}');
  w.member("total_size", TotalSize);
  w.member("original_size", OriginalSize);
  w.member("create_time", CreateTime);
  if (Policy) {
    w.member("policy");
    writePolicy(w, *Policy);
  }
  w.close('}');
  if (failed) return failed;
  return out.empty() ? Error() : sink(out);
}

std::string VersionManifest::toJSON() const {
  std::string text;
  (void)writeJSON([&](std::string_view piece) {
    text.append(piece);
    return Error();
  });
  return text;
}

}  // namespace qh::deltapack
