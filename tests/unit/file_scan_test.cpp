// The two passes over a source file: the scan finds the chunker's chunks,
// the digest takes the MD5 and refuses bytes that the scan did not see.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/context.h"
#include "base/digest.h"
#include "deltapack/chunker.h"
#include "packer/packers/delta/file_scan.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::packer::delta {
namespace {

using qh::testing::randomBytes;
using qh::testing::TempDir;
using qh::testing::writeFile;

// Digests the file a step at a time, as the compression workers do.
Result<std::string> digestWhole(const std::string& path, const FileScan& scan) {
  FileDigest digest(path, scan);
  std::string block;
  for (;;) {
    Result<bool> done = digest.step(block);
    if (!done) return done.error();
    if (*done) return digest.md5();
  }
}

TEST(FileDigest, TakesTheMD5OfWhatTheScanSawAndRefusesAnythingElse) {
  const std::string content = randomBytes(5 * 1048576 + 123, 4);
  struct Case {
    const char* name;
    std::function<std::string(std::string)> change;
    bool refused;
  };
  const Case cases[] = {
      {"unchanged", [](std::string s) { return s; }, false},
      {"a byte of the first chunk",
       [](std::string s) {
         s[10] ^= 1;
         return s;
       },
       true},
      {"a byte of the last chunk",
       [](std::string s) {
         s[s.size() - 1] ^= 1;
         return s;
       },
       true},
      {"cut short",
       [](std::string s) {
         s.pop_back();
         return s;
       },
       true},
      {"grown", [](std::string s) { return s + "x"; }, true},
      {"emptied", [](std::string) { return std::string(); }, true},
  };
  TempDir dir;
  const std::string path = dir.file("app.bin");
  deltapack::Chunker chunker = deltapack::newDefaultChunker();
  std::string block;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(path, content);
    Result<FileScan> scan = scanFile(Context::background(), path, chunker, block);
    ASSERT_TRUE(scan.ok()) << scan.error().message();
    EXPECT_EQ(scan->size, static_cast<int64_t>(content.size()));
    const std::vector<deltapack::Chunk> expected = chunker.chunk(content);
    ASSERT_EQ(scan->chunks.size(), expected.size());
    ASSERT_GT(expected.size(), 2u);
    for (size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(scan->chunks[i].Offset, expected[i].Offset);
      EXPECT_EQ(scan->chunks[i].Length, expected[i].Length);
      EXPECT_EQ(scan->chunks[i].Hash, expected[i].Hash);
    }

    writeFile(path, c.change(content));
    Result<std::string> md5 = digestWhole(path, *scan);
    if (c.refused) {
      ASSERT_FALSE(md5.ok());
      EXPECT_EQ(md5.error().message(), "file changed while packaging: " + path);
    } else {
      ASSERT_TRUE(md5.ok()) << md5.error().message();
      EXPECT_EQ(*md5, md5Hex(content));
    }
  }
}

}  // namespace
}  // namespace qh::packer::delta
