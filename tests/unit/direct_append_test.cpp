// Appending writes that go past the page cache: the file holds exactly the
// bytes written, whatever their sizes and alignment, and its whole blocks
// written from aligned memory are left out of the cache.
#include "util/direct_append.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "support/page_cache.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"
#include "util/page_buffer.h"

namespace qh::util {
namespace {

using qh::testing::cachedPages;
using qh::testing::randomBytes;
using qh::testing::readFile;
using qh::testing::TempDir;
using qh::testing::writesPastTheCache;

constexpr size_t kBlock = DirectAppend::kBlock;

struct Piece {
  size_t size;
  size_t misalign;  // bytes the piece starts past a block boundary in memory
};

TEST(DirectAppend, WritesEveryByteAndLeavesWholeAlignedBlocksOutOfTheCache) {
  struct Case {
    const char* name;
    std::vector<Piece> pieces;
    size_t uncachedBlocks;  // from the file's start
  };
  const Case cases[] = {
      {"whole blocks, then a tail", {{4 * kBlock, 0}, {8 * kBlock, 0}, {100, 0}}, 12},
      {"one piece with a tail of its own", {{5 * kBlock + 7, 0}}, 5},
      {"less than a block", {{10, 0}}, 0},
      {"nothing", {}, 0},
      {"memory off its boundary", {{2 * kBlock, 0}, {3 * kBlock, 1}, {kBlock, 0}}, 2},
      {"an unaligned end before whole blocks", {{kBlock + 1, 0}, {4 * kBlock, 0}}, 1},
  };
  TempDir dir;
  const bool cacheCheck = writesPastTheCache(dir.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.file(std::string("out-") + std::to_string(&c - cases));
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    ASSERT_TRUE(fd.valid());
    DirectAppend out(fd.get(), path);
    std::string expected;
    for (const Piece& piece : c.pieces) {
      const std::string bytes = randomBytes(piece.size, static_cast<uint32_t>(expected.size() + 1));
      PageBuffer memory;
      ASSERT_TRUE(memory.reserve(piece.size + kBlock));
      std::copy(bytes.begin(), bytes.end(), memory.data() + piece.misalign);
      ASSERT_TRUE(out.write(std::string_view(memory.data() + piece.misalign, piece.size)).ok());
      expected += bytes;
    }
    if (cacheCheck) {  // before the file is read back, which caches it
      const std::vector<bool> cached = cachedPages(fd.get(), expected.size());
      ASSERT_EQ(cached.size(), (expected.size() + kBlock - 1) / kBlock);
      for (size_t block = 0; block < c.uncachedBlocks; ++block) EXPECT_FALSE(cached[block]) << "block " << block;
    }
    EXPECT_EQ(readFile(path), expected);
  }
}

TEST(DirectAppend, AFailedWriteNamesTheFile) {
  TempDir dir;
  const std::string path = dir.file("read-only");
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd.valid());
  DirectAppend out(fd.get(), path);
  PageBuffer memory;
  ASSERT_TRUE(memory.reserve(2 * kBlock));
  const Error err = out.write(std::string_view(memory.data(), 2 * kBlock));
  ASSERT_FALSE(err.ok());
  EXPECT_NE(err.message().find(path), std::string::npos) << err.message();
}

}  // namespace
}  // namespace qh::util
