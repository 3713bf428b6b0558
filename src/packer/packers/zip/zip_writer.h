#pragma once
// A small zip archive writer: stored and deflated entries with Unix modes
// (version made by Unix, the mode in the high 16 bits of the external
// attributes), DOS times plus the extended-timestamp field, the UTF-8 name
// flag, and zip64 records when sizes, offsets or the entry count need them.
//
// The writer never compresses: deflated data comes from elsewhere, either
// whole with its CRC (the sizes go into the local header) or in pieces
// (the CRC and sizes follow the data in a data descriptor). Its output
// depends only on the calls made, so the same entries give the same bytes.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "packer/packers/zip/directory_spool.h"

namespace qh::packer::zip {

// What the archive records of an entry besides its data.
struct EntryInfo {
  std::string name;   // '/'-separated; folders end in "/"
  mode_t mode = 0;    // st_mode: file type and permission bits
  int64_t mtime = 0;  // seconds since the Unix epoch
};

class ZipWriter {
 public:
  // Receives the archive's bytes in order.
  using Output = std::function<Error(std::string_view bytes)>;

  // spoolBeside: the archive's path, beside which the central directory is
  // spooled as it grows; empty holds it in memory.
  explicit ZipWriter(Output output, std::string spoolBeside = {});

  // An entry stored as it is (a folder with no data, or a link's target).
  Error addStored(const EntryInfo& info, std::string_view data);
  // A raw deflate stream with the CRC-32 and size of the data it holds.
  Error addDeflated(const EntryInfo& info, uint32_t crc, uint64_t size, std::string_view compressed);

  // An entry deflated in pieces: begin, then its pieces in order, then the
  // CRC-32 and size of the whole. expectedSize decides whether the entry
  // uses zip64 sizes from the start.
  Error beginDeflated(const EntryInfo& info, uint64_t expectedSize);
  Error writePiece(std::string_view compressed);
  Error finishDeflated(uint32_t crc, uint64_t size);

  // Writes the central directory and the end records.
  Error close();

  // Bytes handed to the output so far (buffered bytes included).
  uint64_t offset() const { return offset_; }

 private:
  // What the central directory records of an entry besides its info.
  struct Record {
    uint16_t method = 0;
    uint16_t flags = 0;
    uint32_t crc = 0;
    uint64_t compressedSize = 0;
    uint64_t size = 0;
    uint64_t headerOffset = 0;
    bool zip64Sizes = false;
  };

  Error writeLocalHeader(const EntryInfo& info, const Record& record, bool descriptor);
  // Appends the entry's central header, once its data is written.
  Error addToDirectory(const EntryInfo& info, const Record& record);
  Error emit(std::string_view bytes);
  Error flush();

  Output output_;
  std::string buffer_;
  uint64_t offset_ = 0;
  // The central headers of the finished entries: only the headers are
  // kept per entry, not their records.
  DirectorySpool directory_;
  uint64_t entries_ = 0;
  EntryInfo openInfo_;  // the pieced entry between begin and finish
  Record openRecord_;
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace qh::packer::zip
