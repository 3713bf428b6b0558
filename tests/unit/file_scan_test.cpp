// The one read of a source file, on the caller's thread or beside it: the
// MD5 and the chunker's chunks of its bytes, each chunk's bytes handed out
// as it completes, and a file that changes before or while it is read
// refused; whoever watches the read sees its blocks, and its end only once
// the file has been checked.
#include "packer/packers/delta/file_scan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/digest.h"
#include "deltapack/chunker.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::packer::delta {
namespace {

using qh::testing::randomBytes;
using qh::testing::TempDir;
using qh::testing::writeFile;

TEST(ScanFile, TakesTheMD5AndChunksOfOneReadAndRefusesAFileThatChangesWhileRead) {
  const std::string content = randomBytes(5 * 1048576 + 123, 4);
  TempDir dir;
  const std::string path = dir.file("app.bin");
  struct Case {
    const char* name;
    std::function<void()> before;  // after the record is taken
    std::function<void()> during;  // when the first chunk is handed out
  };
  const Case cases[] = {
      {"unchanged", {}, {}},
      {"grown before the read", [&] { writeFile(path, content + "x"); }, {}},
      {"grown while read", {}, [&] { writeFile(path, content + "x"); }},
      {"cut short while read", {}, [&] { writeFile(path, content.substr(0, content.size() - 1)); }},
      {"emptied while read", {}, [&] { writeFile(path, ""); }},
  };
  deltapack::Chunker chunker = deltapack::newDefaultChunker();
  const std::vector<deltapack::Chunk> expected = chunker.chunk(content);
  ASSERT_GT(expected.size(), 2u);
  util::PageBuffer buffer;
  for (const auto& [mode, readAsideFrom] : {std::pair{"read here", UINT64_MAX}, std::pair{"read aside", uint64_t{0}}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + ", " + c.name);
      writeFile(path, content);
      SourceIdentities identities;
      identities.record(path);
      if (c.before) c.before();
      std::string handedOut;
      const ChunkVisitor visit = [&](const deltapack::ScannedChunk& chunk, const ChunkBytes& bytes) {
        EXPECT_EQ(chunk.Offset, handedOut.size());
        EXPECT_EQ(bytes.size(), chunk.Length);
        if (handedOut.empty() && c.during) c.during();
        handedOut.resize(handedOut.size() + bytes.size());
        bytes.copyTo(handedOut.data() + chunk.Offset);
        return Error();
      };
      // The blocks as read, and whether the end was told: only after the
      // checks, so never for a file that changed.
      std::string seen;
      bool ended = false;
      const BlockVisitor seeBlock = [&](uint64_t offset, std::string_view bytes, bool last) {
        EXPECT_FALSE(ended);
        EXPECT_EQ(offset, seen.size());
        seen.append(bytes);
        ended = last;
        return Error();
      };
      Result<FileScan> scan =
          scanFile(Context::background(), path, chunker, buffer, &identities, visit, readAsideFrom, seeBlock);
      if (c.before || c.during) {
        ASSERT_FALSE(scan.ok());
        EXPECT_EQ(scan.error().message(), "file changed while packaging: " + path);
        EXPECT_FALSE(ended);
        continue;
      }
      ASSERT_TRUE(scan.ok()) << scan.error().message();
      EXPECT_TRUE(ended);
      EXPECT_TRUE(seen == content);
      EXPECT_EQ(scan->size, static_cast<int64_t>(content.size()));
      EXPECT_EQ(scan->md5, md5Hex(content));
      EXPECT_TRUE(handedOut == content);
      ASSERT_EQ(scan->chunks.size(), expected.size());
      for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(scan->chunks[i].Offset, expected[i].Offset);
        EXPECT_EQ(scan->chunks[i].Length, expected[i].Length);
        EXPECT_EQ(scan->chunks[i].Hash, expected[i].Hash);
      }
    }
}

// A recorded file replaced by something that is no regular file is told
// as what it now is, whether it is opened with a status of its own (read
// aside) or without one (read here, checked against its record after).
TEST(ScanFile, ARecordedFileReplacedByAPipeOrAFolderIsToldAsWhatItIs) {
  TempDir dir;
  const std::string path = dir.file("app.bin");
  struct Case {
    const char* name;
    std::function<void()> replace;
    std::string message;
  };
  const Case cases[] = {
      {"pipe", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, path + " is a named pipe, not a regular file"},
      {"folder", [&] { std::filesystem::create_directory(path); }, path + " is a directory, not a regular file"},
  };
  deltapack::Chunker chunker = deltapack::newDefaultChunker();
  util::PageBuffer buffer;
  for (const auto& [mode, readAsideFrom] : {std::pair{"read here", UINT64_MAX}, std::pair{"read aside", uint64_t{0}}})
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(mode) + ", " + c.name);
      writeFile(path, randomBytes(1000, 6));
      SourceIdentities identities;
      identities.record(path);
      std::filesystem::remove(path);
      c.replace();
      Result<FileScan> scan = scanFile(Context::background(), path, chunker, buffer, &identities, {}, readAsideFrom);
      ASSERT_FALSE(scan.ok());
      EXPECT_EQ(scan.error().message(), c.message);
      std::filesystem::remove(path);
    }
}

// The bytes this process has read so far, from any descriptor.
uint64_t bytesReadByThisProcess() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  ADD_FAILURE() << "no rchar in /proc/self/io";
  return 0;
}

// What the read aside of a file of the given content came to.
struct ScannedAside {
  Result<FileScan> scan;
  size_t expectedChunks = 0;  // the chunker's count for content
  size_t bufferTaken = 0;     // capacity of the caller's buffer after the read
  uint64_t bytesRead = 0;     // by this process during the read
};

ScannedAside scanWrittenFile(const std::string& content) {
  TempDir dir;
  const std::string path = dir.file("app.bin");
  writeFile(path, content);
  deltapack::Chunker chunker = deltapack::newDefaultChunker();
  util::PageBuffer buffer;
  const uint64_t before = bytesReadByThisProcess();
  Result<FileScan> scan = scanFile(Context::background(), path, chunker, buffer, nullptr, {}, 0);
  const uint64_t read = bytesReadByThisProcess() - before;
  return {std::move(scan), chunker.chunk(content).size(), buffer.capacity(), read};
}

// The reader's blocks are scanned where they lie: a file read aside takes
// no buffer of the caller's to be copied into.
TEST(ScanFile, AFileReadAsideIsScannedInTheReadersOwnBlocks) {
  const std::string content = randomBytes(5 * 1048576 + 123, 5);
  const ScannedAside read = scanWrittenFile(content);
  ASSERT_TRUE(read.scan.ok()) << read.scan.error().message();
  EXPECT_EQ(read.scan->md5, md5Hex(content));
  EXPECT_EQ(read.scan->chunks.size(), read.expectedChunks);
  EXPECT_EQ(read.bufferTaken, 0u);
}

// A file read aside is read once: its MD5 is taken from the blocks its
// chunks are found in, so it is of the very bytes chunked.
TEST(ScanFile, AFileReadAsideIsReadOnceForItsChunksAndItsMD5) {
  const std::string content = randomBytes(24 * 1048576 + 7, 7);
  const ScannedAside read = scanWrittenFile(content);
  ASSERT_TRUE(read.scan.ok()) << read.scan.error().message();
  EXPECT_EQ(read.scan->md5, md5Hex(content));
  // Beside the file, only /proc/self/io itself is read.
  EXPECT_GE(read.bytesRead, content.size());
  EXPECT_LT(read.bytesRead, content.size() + 65536);
}

}  // namespace
}  // namespace qh::packer::delta
