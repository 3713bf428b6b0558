/*
 * Turns entries into the bytes of a zip archive and passes them in order to one output. Each local
 * header, data block and end record goes through emit, which advances offset_ as it buffers, so
 * the offset noted in a record before its header is written is where that header starts. Once an
 * entry's data is out, its central header goes to the directory spool, and close drains the spool
 * behind the last entry before adding the end records. An entry written in pieces holds the single
 * open record, so its begin, pieces and finish must run with no other entry between them.
 */
#include "packer/packers/zip/zip_writer.h"

#include <sys/stat.h>
#include <zlib.h>

#include <climits>
#include <ctime>

#include "base/format.h"
#include "base/utf8.h"

namespace qh::packer::zip {
namespace {

constexpr uint32_t kLocalHeaderSig = 0x04034b50;
constexpr uint32_t kCentralHeaderSig = 0x02014b50;
constexpr uint32_t kDataDescriptorSig = 0x08074b50;
constexpr uint32_t kZip64EndSig = 0x06064b50;
constexpr uint32_t kZip64LocatorSig = 0x07064b50;
constexpr uint32_t kEndSig = 0x06054b50;

constexpr uint16_t kStored = 0;
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kFlagDataDescriptor = 1u << 3;
constexpr uint16_t kFlagUTF8 = 1u << 11;
constexpr uint16_t kVersion20 = 20;
constexpr uint16_t kVersion45 = 45;  // zip64
constexpr uint16_t kMadeByUnix = 3u << 8;

constexpr uint64_t kMax32 = 0xFFFFFFFFu;
constexpr uint64_t kMax16 = 0xFFFFu;
// A deflate stream can be slightly larger than its input; an entry this
// close to 4 GiB gets zip64 sizes before its compressed size is known.
constexpr uint64_t kStreamZip64Threshold = kMax32 - (uint64_t{1} << 24);

constexpr size_t kBufferLimit = 1 << 20;
constexpr size_t kDirectWrite = 256 << 10;
// A central header without its name and extra fields.
constexpr size_t kCentralHeaderSize = 46;

void put16(std::string& out, uint64_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Least significant byte first on any host: 0x04034b50 comes out as the bytes 50 4b 03 04.
void put32(std::string& out, uint64_t v) {
  put16(out, v & 0xFFFF);
  put16(out, (v >> 16) & 0xFFFF);
}
void put64(std::string& out, uint64_t v) {
  put32(out, v & kMax32);
  put32(out, v >> 32);
}

// MS-DOS time and date in local time, clamped to the years 1980..2107.
std::pair<uint16_t, uint16_t> dosTime(int64_t mtime) {
  const time_t t = static_cast<time_t>(mtime);
  struct tm tm {};
  // tm_year counts from 1900, so 80 is 1980. Earlier or unconvertible times become midnight on 1
  // January 1980, since month and day cannot be 0 in this format.
  if (::localtime_r(&t, &tm) == nullptr || tm.tm_year < 80) return {0, (1u << 5) | 1u};
  // The last time the format can hold: 31 December 2107, 23:59:58, with 29 standing for 58
  // seconds.
  if (tm.tm_year > 207) return {(23u << 11) | (59u << 5) | 29u, (127u << 9) | (12u << 5) | 31u};
  // Seconds are kept in steps of two, so odd ones round down: 13:45:31 gives 13<<11 | 45<<5 | 15 =
  // 28079.
  const auto time = static_cast<uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  const auto date = static_cast<uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return {time, date};
}

bool isASCII(std::string_view text) {
  for (unsigned char c : text) {
    if (c >= 0x80) return false;
  }
  return true;
}

// A name that is neither ASCII nor valid UTF-8 keeps its bytes but goes unflagged, so readers are
// not told to decode it as UTF-8.
uint16_t nameFlags(std::string_view name) { return !isASCII(name) && utf8::valid(name) ? kFlagUTF8 : 0; }

// The extended-timestamp field with the modification time only, when the
// time fits its 32 bits.
void appendTimestampField(std::string& extra, int64_t mtime) {
  if (mtime < INT32_MIN || mtime > INT32_MAX) return;
  put16(extra, 0x5455);
  // Five bytes follow: one of flags, whose bit 0 says a modification time is present, and four of
  // time.
  put16(extra, 5);
  extra += static_cast<char>(1);
  put32(extra, static_cast<uint32_t>(static_cast<int32_t>(mtime)));
}

// The low bits are the DOS attributes: 0x10 for a folder, 0x01 for read-only when the owner may
// not write. A regular file of mode 0644 gives 0x81A40000, one of mode 0444 gives 0x81240001.
uint32_t externalAttributes(mode_t mode) {
  uint32_t dos = 0;
  if (S_ISDIR(mode)) dos |= 0x10;
  if ((mode & S_IWUSR) == 0) dos |= 0x01;
  return (static_cast<uint32_t>(mode & 0xFFFF) << 16) | dos;
}

}  // namespace

ZipWriter::ZipWriter(Output output, std::string spoolBeside)
    : output_(std::move(output)), directory_(std::move(spoolBeside)) {}

Error ZipWriter::addStored(const EntryInfo& info, std::string_view data) {
  // offset_ is read before the header is emitted, so it points at the header. A size of exactly
  // 0xFFFFFFFF already needs zip64, because that value in a 32-bit field means the real one is in
  // the extra field.
  Record record{kStored, nameFlags(info.name), 0, data.size(), data.size(), offset_, data.size() >= kMax32};
  record.crc = static_cast<uint32_t>(::crc32_z(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  if (Error err = writeLocalHeader(info, record, false)) return err;
  if (Error err = emit(data)) return err;
  return addToDirectory(info, record);
}

Error ZipWriter::addDeflated(const EntryInfo& info, uint32_t crc, uint64_t size, std::string_view compressed) {
  const Record record{kDeflated,
                      nameFlags(info.name),
                      crc,
                      compressed.size(),
                      size,
                      offset_,
                      size >= kMax32 || compressed.size() >= kMax32};
  if (Error err = writeLocalHeader(info, record, false)) return err;
  if (Error err = emit(compressed)) return err;
  return addToDirectory(info, record);
}

Error ZipWriter::beginDeflated(const EntryInfo& info, uint64_t expectedSize) {
  const auto flags = static_cast<uint16_t>(nameFlags(info.name) | kFlagDataDescriptor);
  // The zip64 choice is made here for good, as the header goes out before the sizes are known.
  openRecord_ = Record{kDeflated, flags, 0, 0, 0, offset_, expectedSize >= kStreamZip64Threshold};
  if (Error err = writeLocalHeader(info, openRecord_, true)) return err;
  openInfo_ = info;
  open_ = true;
  return Error();
}

Error ZipWriter::writePiece(std::string_view compressed) {
  // The compressed size is summed here because finishDeflated is told only the CRC and the
  // uncompressed size.
  openRecord_.compressedSize += compressed.size();
  return emit(compressed);
}

Error ZipWriter::finishDeflated(uint32_t crc, uint64_t size) {
  Record& record = openRecord_;
  open_ = false;
  record.crc = crc;
  record.size = size;
  // The local header is already written without a zip64 field, so the entry cannot be widened now
  // and has to fail.
  if (!record.zip64Sizes && (size >= kMax32 || record.compressedSize >= kMax32)) {
    return errorf("zip entry %s grew past 4 GiB while it was written", openInfo_.name);
  }
  std::string descriptor;
  put32(descriptor, kDataDescriptorSig);
  put32(descriptor, crc);
  // The descriptor's sizes are 8 bytes wide exactly when the local header has the zip64 field;
  // readers use that field to tell the two layouts apart.
  if (record.zip64Sizes) {
    put64(descriptor, record.compressedSize);
    put64(descriptor, size);
  } else {
    put32(descriptor, record.compressedSize);
    put32(descriptor, size);
  }
  if (Error err = emit(descriptor)) return err;
  return addToDirectory(openInfo_, record);
}

Error ZipWriter::writeLocalHeader(const EntryInfo& info, const Record& record, bool descriptor) {
  const auto [time, date] = dosTime(info.mtime);
  std::string extra;
  if (record.zip64Sizes) {
    put16(extra, 0x0001);
    put16(extra, 16);
    put64(extra, descriptor ? 0 : record.size);
    put64(extra, descriptor ? 0 : record.compressedSize);
  }
  appendTimestampField(extra, info.mtime);
  std::string header;
  put32(header, kLocalHeaderSig);
  put16(header, record.zip64Sizes ? kVersion45 : kVersion20);
  put16(header, record.flags);
  put16(header, record.method);
  put16(header, time);
  put16(header, date);
  put32(header, descriptor ? 0 : record.crc);
  // Zip64 takes precedence over the descriptor's zero: the all-ones value sends readers to the
  // extra field, which itself holds zeros when a descriptor follows.
  put32(header, record.zip64Sizes ? kMax32 : descriptor ? 0 : record.compressedSize);
  put32(header, record.zip64Sizes ? kMax32 : descriptor ? 0 : record.size);
  put16(header, info.name.size());
  put16(header, extra.size());
  header += info.name;
  header += extra;
  return emit(header);
}

Error ZipWriter::addToDirectory(const EntryInfo& info, const Record& record) {
  const bool zip64Offset = record.headerOffset >= kMax32;
  std::string extra;
  if (record.zip64Sizes || zip64Offset) {
    put16(extra, 0x0001);
    // The field holds only the values whose 32-bit places are all ones, in fixed order: sizes,
    // then offset. A small entry starting past 4 GiB has 8 bytes here, a huge one there has 24.
    put16(extra, (record.zip64Sizes ? 16 : 0) + (zip64Offset ? 8 : 0));
    if (record.zip64Sizes) {
      put64(extra, record.size);
      put64(extra, record.compressedSize);
    }
    if (zip64Offset) put64(extra, record.headerOffset);
  }
  appendTimestampField(extra, info.mtime);
  const uint16_t version = record.zip64Sizes || zip64Offset ? kVersion45 : kVersion20;
  const auto [time, date] = dosTime(info.mtime);
  // The room asked for is exactly what is appended below: the 46 fixed bytes, the name and the
  // extra fields.
  Result<std::string*> room = directory_.room(kCentralHeaderSize + info.name.size() + extra.size());
  if (!room) return room.error();
  std::string& out = **room;
  put32(out, kCentralHeaderSig);
  put16(out, kMadeByUnix | version);
  put16(out, version);
  put16(out, record.flags);
  put16(out, record.method);
  put16(out, time);
  put16(out, date);
  put32(out, record.crc);
  put32(out, record.zip64Sizes ? kMax32 : record.compressedSize);
  put32(out, record.zip64Sizes ? kMax32 : record.size);
  put16(out, info.name.size());
  put16(out, extra.size());
  put16(out, 0);  // comment
  put16(out, 0);  // disk
  put16(out, 0);  // internal attributes
  put32(out, externalAttributes(info.mode));
  put32(out, zip64Offset ? kMax32 : record.headerOffset);
  out += info.name;
  out += extra;
  ++entries_;
  return Error();
}

Error ZipWriter::close() {
  if (closed_) return Error();
  // Such an entry has no central header yet, so the directory would not list it.
  if (open_) return newError("zip entry left unfinished");
  closed_ = true;
  const uint64_t directoryStart = offset_;
  if (Error err = directory_.drain([&](std::string_view bytes) { return emit(bytes); })) return err;
  const uint64_t directorySize = offset_ - directoryStart;
  const uint64_t count = entries_;
  std::string end;
  // The comparisons include the maximum because it is the marker for zip64: 65534 entries fit the
  // plain end record, 65535 do not.
  if (count >= kMax16 || directorySize >= kMax32 || directoryStart >= kMax32) {
    // The end records are emitted together after this, so the zip64 record starts at the current
    // offset, which the locator below repeats.
    const uint64_t zip64End = offset_;
    put32(end, kZip64EndSig);
    // The record's length without its signature and this field: two 2-byte, two 4-byte and four
    // 8-byte values make 44.
    put64(end, 44);
    put16(end, kMadeByUnix | kVersion45);
    put16(end, kVersion45);
    put32(end, 0);
    put32(end, 0);
    put64(end, count);
    put64(end, count);
    put64(end, directorySize);
    put64(end, directoryStart);
    put32(end, kZip64LocatorSig);
    put32(end, 0);
    put64(end, zip64End);
    put32(end, 1);
  }
  put32(end, kEndSig);
  put16(end, 0);
  put16(end, 0);
  put16(end, std::min(count, kMax16));
  put16(end, std::min(count, kMax16));
  put32(end, std::min(directorySize, kMax32));
  put32(end, std::min(directoryStart, kMax32));
  put16(end, 0);
  if (Error err = emit(end)) return err;
  return flush();
}

Error ZipWriter::emit(std::string_view bytes) {
  offset_ += bytes.size();
  // Large data skips the copy into the buffer, but what is buffered comes before it in the archive
  // and must go out first.
  if (bytes.size() >= kDirectWrite) {
    if (Error err = flush()) return err;
    return output_(bytes);
  }
  buffer_.append(bytes);
  return buffer_.size() >= kBufferLimit ? flush() : Error();
}

Error ZipWriter::flush() {
  if (buffer_.empty()) return Error();
  Error err = output_(buffer_);
  // Emptied even when the output failed, so the same bytes are not handed over twice.
  buffer_.clear();
  return err;
}

}  // namespace qh::packer::zip
