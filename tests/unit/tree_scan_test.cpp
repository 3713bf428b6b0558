// The scan of a large file in pieces finds the chunks one pass finds, where
// the pieces meet at once and where they must be scanned again.
#include "packer/packers/delta/tree_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/context.h"
#include "deltapack/chunker.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::packer::delta {
namespace {

using qh::testing::randomBytes;
using qh::testing::TempDir;
using qh::testing::wordBytes;
using qh::testing::writeFile;

constexpr uint64_t kMiB = uint64_t{1} << 20;

void expectSameChunks(const FileScan& got, const FileScan& want) {
  EXPECT_EQ(got.size, want.size);
  ASSERT_EQ(got.chunks.size(), want.chunks.size());
  for (size_t i = 0; i < want.chunks.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got.chunks[i].Offset, want.chunks[i].Offset);
    EXPECT_EQ(got.chunks[i].Length, want.chunks[i].Length);
    EXPECT_EQ(got.chunks[i].Hash, want.chunks[i].Hash);
    EXPECT_TRUE(got.chunks[i].Strong == want.chunks[i].Strong);
  }
}

TEST(ScanEntries, PiecesOfALargeFileGiveTheChunksOfOnePass) {
  // Zeros never meet the boundary masks, so in them every chunk has the
  // largest size and two chains that start out of step stay out of step:
  // the piece that starts in them must be scanned again.
  const std::string zeros(9 * kMiB + 777, '\0');
  const std::vector<std::string> contents = {
      randomBytes(13 * kMiB + 5, 1),
      wordBytes(11 * kMiB, 2),
      randomBytes(3 * kMiB + 123, 3) + zeros + randomBytes(4 * kMiB, 4),
      zeros,
      randomBytes(1 * kMiB, 5),  // one piece: too small to split
  };
  struct Plan {
    const char* name;
    ScanPlan plan;
  };
  const Plan plans[] = {
      {"pieces of 2 MiB, overrun 4 MiB", {2 * kMiB, 4 * kMiB}},
      {"pieces of 1 MiB, no overrun", {1 * kMiB, 0}},
      {"pieces of an odd size", {3 * kMiB + 12345, 1 * kMiB}},
  };
  TempDir dir;
  std::vector<SourceEntry> entries;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string path = dir.file("file" + std::to_string(i));
    writeFile(path, contents[i]);
    entries.push_back({path, "file" + std::to_string(i), "file" + std::to_string(i)});
  }
  deltapack::Chunker chunker = deltapack::newDefaultChunker();
  std::string block;
  std::vector<FileScan> onePass;
  for (const SourceEntry& entry : entries) {
    Result<FileScan> scan = scanFile(Context::background(), entry.path, chunker, block);
    ASSERT_TRUE(scan.ok()) << scan.error().message();
    onePass.push_back(std::move(*scan));
  }
  for (const Plan& p : plans) {
    for (int workers : {1, 4}) {
      SCOPED_TRACE(std::string(p.name) + ", " + std::to_string(workers) + " workers");
      Result<std::vector<FileScan>> scans =
          scanEntries(Context::background(), entries, workers, deltapack::defaultChunkIdHashFactory(), nullptr, p.plan);
      ASSERT_TRUE(scans.ok()) << scans.error().message();
      ASSERT_EQ(scans->size(), entries.size());
      for (size_t i = 0; i < entries.size(); ++i) {
        SCOPED_TRACE(entries[i].name);
        expectSameChunks((*scans)[i], onePass[i]);
      }
    }
  }
}

}  // namespace
}  // namespace qh::packer::delta
