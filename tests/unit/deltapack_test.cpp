// Content-defined chunking, the block-fed scanner, the frame spool that the
// chunk file is copied from, and the manifest's JSON form.
#include <gtest/gtest.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/digest.h"
#include "base/format.h"
#include "base/json.h"
#include "deltapack/chunk_hash.h"
#include "deltapack/chunk_scanner.h"
#include "deltapack/chunker.h"
#include "deltapack/encoder.h"
#include "deltapack/frame_spool.h"
#include "deltapack/gear.h"
#include "deltapack/manifest.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::deltapack {
namespace {

constexpr uint64_t MiB = 1048576;
using qh::testing::randomBytes;
using qh::testing::wordBytes;

// Three rows are recomputed by hashing a one-byte file with the external tool, where -H1 selects
// XXH64 and the first 16 characters of its output are the digest. The constants at the end pin the
// same rows as fixed values, because a changed table would move every content-defined cut.
TEST(GearTable, RowsAreXXH64OfEachSingleByteAsXxhsumComputesThem) {
  testing::TempDir dir;
  for (int b : {0, 1, 255}) {
    const std::string file = dir.file("byte" + std::to_string(b));
    testing::writeFile(file, std::string(1, static_cast<char>(b)));
    const std::string out = testing::run({"xxhsum", "-H1", file}, {.separateErrors = true}).output;
    ASSERT_GE(out.size(), 16u) << "xxhsum is needed for this test";
    EXPECT_EQ(format("%016x", gearTable()[b]), out.substr(0, 16)) << "row " << b;
  }
  EXPECT_EQ(gearTable()[0], 0xE934A84ADB052768u);
  EXPECT_EQ(gearTable()[1], 0x8A4127811B21E730u);
  EXPECT_EQ(gearTable()[255], 0x95634172A60B7544u);
}

// With e as the floor of log2 of the average, maskS has e + 1 low bits set and maskL has e - 1.
// For 1048575, e is 19, which gives 20 bits (0xFFFFF) and 18 bits (0x3FFFF). When a shift falls
// outside 0 to 63 the power counts as 0, and subtracting 1 turns the mask into all ones.
TEST(Chunker, MasksFollowTheAverageSize) {
  struct Case {
    uint64_t avg;
    uint64_t maskS;
    uint64_t maskL;
  };
  const Case cases[] = {
      {1048576, 0x1FFFFF, 0x7FFFF},                                // the default: 21 and 19 low bits
      {1048575, 0xFFFFF, 0x3FFFF},                                 // floor of log2
      {1, 1, ~uint64_t{0}},                                        // exponent -1 counts as 0
      {uint64_t{1} << 63, ~uint64_t{0}, (uint64_t{1} << 62) - 1},  // exponent 64 counts as 0
  };
  for (const Case& c : cases) {
    Chunker chunker = newChunker(524288, c.avg, 2097152);
    EXPECT_EQ(chunker.maskS(), c.maskS) << c.avg;
    EXPECT_EQ(chunker.maskL(), c.maskL) << c.avg;
  }
  // A size of zero selects the default for that parameter.
  Chunker defaults = newChunker(0, 0, 0);
  EXPECT_EQ(defaults.minSize(), 524288u);
  EXPECT_EQ(defaults.avgSize(), 1048576u);
  EXPECT_EQ(defaults.maxSize(), 2097152u);
}

// One byte past the minimum gives a single chunk whatever the byte is: the search hashes just that
// byte, and then either the mask is met or the data ends, both at 524289. That keeps the expected
// length independent of the random data.
TEST(Chunker, BoundaryTable) {
  struct Case {
    const char* name;
    std::string data;
    std::vector<uint64_t> lengths;
  };
  const Case cases[] = {
      {"empty", "", {}},
      {"one byte", "x", {1}},
      {"exactly the minimum", randomBytes(524288, 1), {524288}},
      {"one past the minimum", randomBytes(524289, 2), {524289}},
      {"5 MiB of zeros", std::string(5 * MiB, '\0'), {2 * MiB, 2 * MiB, 1 * MiB}},
  };
  for (const Case& c : cases) {
    Chunker chunker = newDefaultChunker();
    std::vector<Chunk> chunks = chunker.chunk(c.data);
    std::vector<uint64_t> lengths;
    for (const Chunk& chunk : chunks) lengths.push_back(chunk.Length);
    EXPECT_EQ(lengths, c.lengths) << c.name;
  }
  Chunker chunker = newDefaultChunker();
  // Zeros never meet a mask. Row 0 of the gear table ends in 0x768, whose lowest set bit is bit 3,
  // and after k zero bytes the hash is that row times 2^k - 1, an odd factor, so bit 3 stays set.
  // The cuts therefore come from the maximum alone.
  std::vector<Chunk> zeros = chunker.chunk(std::string(5 * MiB, '\0'));
  ASSERT_EQ(zeros.size(), 3u);
  EXPECT_EQ(zeros[0].Hash, zeros[1].Hash);
  // The third chunk is also all zeros but half as long, and the length alone has to change the
  // hash.
  EXPECT_NE(zeros[0].Hash, zeros[2].Hash);
}

TEST(Chunker, RandomDataIsCoveredByChunksInRangeNamedByTheirXXH64) {
  const std::string data = randomBytes(40 * MiB, 42);
  Chunker chunker = newDefaultChunker();
  std::vector<ChunkData> chunks = chunker.chunkWithData(data);
  // No chunk may exceed 2 MiB, so 40 MiB needs at least 20 of them. The assertion also keeps the
  // loop below from passing on an empty result.
  ASSERT_GT(chunks.size(), 10u);
  uint64_t offset = 0;
  bool cutBeforeMax = false;
  for (size_t i = 0; i < chunks.size(); ++i) {
    const ChunkData& chunk = chunks[i];
    EXPECT_EQ(chunk.Offset, offset);
    EXPECT_LE(chunk.Length, 2 * MiB);
    // The last chunk is whatever remains and may be shorter. Any other one is at least the minimum
    // plus one, 524289, since the search starts at the minimum and takes in a byte before it tests
    // the mask.
    if (i + 1 < chunks.size()) {
      EXPECT_GE(chunk.Length, 524289u);
    }
    cutBeforeMax |= chunk.Length < 2 * MiB;
    // Data is compared by address: it is a view into the caller's buffer, so the buffer has to
    // outlive the chunks.
    EXPECT_EQ(chunk.Data.data(), data.data() + chunk.Offset);
    EXPECT_EQ(chunk.Hash, XXH64(chunk.Data.data(), chunk.Data.size(), 0));
    offset += chunk.Length;
  }
  EXPECT_EQ(offset, data.size());
  EXPECT_TRUE(cutBeforeMax) << "random data should meet the masks";
  // Equal content, equal chunks.
  std::vector<Chunk> again = newDefaultChunker().chunk(data);
  ASSERT_EQ(again.size(), chunks.size());
  for (size_t i = 0; i < again.size(); ++i) EXPECT_EQ(again[i].Hash, chunks[i].Hash);
}

// The boundary search written out byte by byte, as the format defines it.
uint64_t referenceBoundary(std::string_view d) {
  // These are the numbers the default chunker is expected to use, written out again so that the
  // reference doesn't take them from the code under test.
  const uint64_t minSize = 524288, avgSize = 1048576, maxSize = 2097152;
  const uint64_t maskS = 0x1FFFFF, maskL = 0x7FFFF;
  const uint64_t n = d.size();
  if (n <= minSize) return n;
  // Both limits are clipped to the data, so a short input can end within the first loop and leave
  // the second with nothing to do.
  const uint64_t end = std::min(n, maxSize), mid = std::min(avgSize, end);
  // The bytes before the minimum are skipped, not hashed, so the hash at a cut depends on nothing
  // that lies in the first 524288 bytes of the chunk.
  uint64_t h = 0, i = minSize;
  while (i < mid) {
    // Each step shifts older bytes one bit up, so after 21 steps a byte no longer affects the 21
    // low bits that maskS looks at. The cast keeps bytes above 0x7F from becoming negative
    // indexes.
    h = (h << 1) + gearTable()[static_cast<unsigned char>(d[i])];
    ++i;
    // The index has already moved on, so the byte that met the mask belongs to this chunk and the
    // next one starts after it.
    if ((h & maskS) == 0) return i;
  }
  // The hash carries over from the first loop. Past the average size the mask has two bits fewer,
  // which makes a cut about four times as likely per byte and pulls lengths towards the average.
  while (i < end) {
    h = (h << 1) + gearTable()[static_cast<unsigned char>(d[i])];
    ++i;
    if ((h & maskL) == 0) return i;
  }
  return end;
}

TEST(Chunker, CutsWhereTheByteByByteSearchCuts) {
  size_t cutsBeforeMax = 0;
  for (const std::string& data : {randomBytes(30 * MiB + 1, 5), wordBytes(20 * MiB, 6)}) {
    Chunker chunker = newDefaultChunker();
    size_t offset = 0;
    for (const Chunk& chunk : chunker.chunk(data)) {
      // An assertion rather than an expectation, because one wrong cut shifts every later chunk,
      // and substr throws once the offset lies past the end of the data.
      ASSERT_EQ(chunk.Offset, offset);
      ASSERT_EQ(chunk.Length, referenceBoundary(std::string_view(data).substr(offset))) << "at " << offset;
      cutsBeforeMax += chunk.Length < 2 * MiB;
      offset += chunk.Length;
    }
  }
  // At least six chunks must be shorter than the maximum. No more than two of them can be the
  // tails of the two inputs, so at least four were cut by a mask and the comparison didn't run on
  // maximum cuts alone.
  EXPECT_GT(cutsBeforeMax, 5u);
}

TEST(ChunkScanner, FeedingBlocksGivesTheChunksOfTheWholeBuffer) {
  struct Case {
    const char* name;
    std::string data;
  };
  const Case cases[] = {
      {"random", randomBytes(12 * MiB + 12345, 7)},
      {"words", wordBytes(9 * MiB, 8)},
      {"zeros", std::string(5 * MiB, '\0')},
      {"short", "tiny"},
  };
  // A fixed seed makes the block sizes the same in every run, so a failure can be repeated.
  std::mt19937_64 rng(3);
  for (const Case& c : cases) {
    Chunker whole = newDefaultChunker();
    const std::vector<ChunkData> expected = whole.chunkWithData(c.data);
    // Blocks of up to 1 MiB, 64 KiB and 7 bytes place the block edges differently against the
    // minimum, the average and the cuts. None of this may show in the chunks.
    for (size_t maxBlock : {size_t{1} << 20, size_t{65536}, size_t{7}}) {
      Chunker chunker = newDefaultChunker();
      ChunkScanner scanner(chunker);
      std::vector<ScannedChunk> got;
      size_t offset = 0;
      while (offset < c.data.size()) {
        // Tiny blocks only around the first boundary, to keep the test quick.
        const size_t limit = maxBlock < 100 && offset > 2 * MiB ? (size_t{1} << 20) : maxBlock;
        // The size is between 1 and the limit, then clipped to what is left, so a block is never
        // empty and the loop always advances. A first chunk is at most 2 MiB long, so tiny blocks
        // up to that offset cover its whole search.
        const size_t size = std::min<size_t>(c.data.size() - offset, 1 + rng() % limit);
        scanner.feed(c.data.data() + offset, size, got);
        offset += size;
      }
      // The last chunk ends where the data ends, which the scanner can't know from blocks alone.
      // The four-byte case, far below the minimum length, depends on this call for its only chunk.
      scanner.finish(got);
      // The counts must agree before the loop indexes both vectors.
      ASSERT_EQ(got.size(), expected.size()) << c.name << " in blocks up to " << maxBlock;
      for (size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].Offset, expected[i].Offset) << c.name;
        EXPECT_EQ(got[i].Length, expected[i].Length) << c.name;
        EXPECT_EQ(got[i].Hash, expected[i].Hash) << c.name;
        // The strong hash is checked against one computed over the chunk in one go, so a chunk
        // spread over many blocks must give the same value as contiguous bytes.
        EXPECT_TRUE(got[i].Strong == strongHash(expected[i].Data.data(), expected[i].Data.size())) << c.name;
      }
    }
  }
}

// The text is always 16 digits, so 255 becomes fourteen zeros and "ff". With a fixed width, ids
// sorted as text come out in the same order as ids sorted as numbers.
TEST(HashToString, KeepsLeadingZeros) {
  EXPECT_EQ(hashToString(255), "00000000000000ff");
  EXPECT_EQ(hashToString(0xE934A84ADB052768u), "e934a84adb052768");
}

// Fails from the first frame on, which lets a test see which chunk the copy reports.
class FailingSink : public FrameSink {
 public:
  Error write(std::string_view) override { return newError("disk full"); }
};

// Joins the frames it receives in call order, so its bytes are what a chunk file would hold. A
// default Error means success.
class StringSink : public FrameSink {
 public:
  Error write(std::string_view frame) override {
    bytes.append(frame);
    return Error();
  }
  std::string bytes;
};

// Frames of the given chunks, added by one writer per group, in the order
// given.
std::vector<SpooledFrame> spoolFrames(FrameSpool& spool, const std::vector<std::vector<uint64_t>>& groups,
                                      const std::map<uint64_t, std::string>& chunks) {
  std::vector<SpooledFrame> frames;
  for (const std::vector<uint64_t>& ids : groups) {
    // The fast setting has to match the one in frameOf, since the tests compare the spooled frames
    // with its output byte for byte.
    Result<Encoder> encoder = Encoder::create(true);
    SpoolWriter writer(spool, *encoder);
    // An Error converts to true when it holds a failure, so EXPECT_FALSE means the call succeeded.
    for (uint64_t id : ids) EXPECT_FALSE(writer.add(id, chunks.at(id)));
    // The flush comes before the frames are taken. The writer lays its frames down in id order
    // even when they were added the other way round, so it can't have placed them all as they
    // arrived.
    EXPECT_FALSE(writer.flush());
    std::vector<SpooledFrame> more = writer.takeFrames();
    frames.insert(frames.end(), more.begin(), more.end());
  }
  return frames;
}

std::string frameOf(std::string_view raw) {
  Result<Encoder> encoder = Encoder::create(true);
  // The buffer is given the bound for this input size first and is cut to the size the encoder
  // reports afterwards.
  std::string frame(Encoder::bound(raw.size()), '\0');
  Result<size_t> size = encoder->compressTo(raw, frame.data(), frame.size());
  frame.resize(*size);
  return frame;
}

// Nothing behind: no file, and no pages of the spool once the copy has read
// their frames but the page the last frame ends in, so that the chunk
// file's pages are made from them. The frames of one run of the copy share
// pages with those of others.
TEST(FrameSpool, CopiesTheFramesOfEveryWriterInIdOrderAndLeavesNothingBehind) {
  qh::testing::TempDir dir;
  std::map<uint64_t, std::string> chunks;
  // Multiplying by a large odd constant scatters the ids, so their order has nothing to do with
  // the order of creation or the sizes. The shift leaves the top byte zero, so each id also has
  // leading zeros in hex. Sizes run from 1 to 1560001 bytes.
  for (uint64_t i = 0; i < 40; ++i) chunks[(i * 0x9e3779b97f4a7c15u) >> 8] = randomBytes(1 + i * 40000, i);
  std::vector<std::vector<uint64_t>> groups(3);
  size_t k = 0;
  for (const auto& entry : chunks) {
    // Dealing the sorted ids out in turn puts neighbouring ids into different writers, so the copy
    // has to merge the three groups instead of taking them one after another.
    std::vector<uint64_t>& group = groups[k++ % groups.size()];
    group.insert(group.begin(), entry.first);  // against id order
  }
  FrameSpool spool;
  ASSERT_FALSE(spool.open(dir.file("out.bin")));
  // The spool is already open here, yet the directory has no entry: the path given to open says
  // where the spool lives, and no name appears there.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
  std::vector<SpooledFrame> frames = spoolFrames(spool, groups, chunks);

  // The chunks add up to 31200040 random bytes, which zstd can't shrink, so the spool must hold
  // well over 20 MiB. Without this check the small figure after the copy would prove nothing.
  ASSERT_GT(spool.heldBytes(), uint64_t{20} << 20);

  StringSink first, second;
  VersionManifest manifest = newVersionManifest("1.0.0");
  ASSERT_FALSE(spool.copyInIdOrder(Context::background(), frames, {&first, &second}, manifest));
  EXPECT_LE(spool.heldBytes(), static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)));
  std::string expected;
  int64_t raw = 0;
  ASSERT_EQ(manifest.Chunks.size(), chunks.size());
  size_t next = 0;
  for (const auto& [id, bytes] : chunks) {
    // The manifest lists chunks in the order of the copy, and the map iterates in id order, so the
    // two can be walked side by side.
    const ChunkLocation& at = manifest.Chunks[next++];
    EXPECT_EQ(at.Hash, id);
    // The expected file's size before this frame is added is the frame's offset. The length is
    // then checked after the append, as the growth, so these lines can't change places.
    EXPECT_EQ(at.Offset, static_cast<int64_t>(expected.size()));
    EXPECT_EQ(at.OriginalLength, static_cast<int64_t>(bytes.size()));
    expected += frameOf(bytes);
    EXPECT_EQ(at.Length, static_cast<int64_t>(expected.size()) - at.Offset);
    raw += static_cast<int64_t>(bytes.size());
  }
  // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary data, as
  // EXPECT_EQ would.
  EXPECT_TRUE(first.bytes == expected);
  EXPECT_TRUE(second.bytes == expected);
  EXPECT_EQ(manifest.TotalSize, static_cast<int64_t>(expected.size()));
  EXPECT_EQ(manifest.OriginalSize, raw);
}

// The file a mapping of this process at address maps, or "" for memory of
// its own.
std::string mappedFileAt(const void* address) {
  const auto at = reinterpret_cast<uintptr_t>(address);
  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    uintptr_t begin = 0, end = 0;
    // A line of the maps file starts with the range in hex, such as 7f00-7f10, and the end is
    // exclusive. Lines that don't parse are passed over.
    if (std::sscanf(line.c_str(), "%" SCNxPTR "-%" SCNxPTR, &begin, &end) != 2 || at < begin || at >= end) continue;
    // The path is the only column with a slash. Anonymous memory and entries such as [heap] have
    // none and give "", while a mapped file that has lost its name is still listed with a path and
    // is therefore noticed.
    const size_t file = line.find('/');
    return file == std::string::npos ? "" : line.substr(file);
  }
  return "";
}

// Records where each frame it is handed lies.
class PlaceSink : public StringSink {
 public:
  Error write(std::string_view frame) override {
    // The address is looked up while the write is in progress, when the frame's memory is
    // certainly still there.
    files.insert(mappedFileAt(frame.data()));
    return StringSink::write(frame);
  }
  // A set, so any number of frames from ordinary memory leaves just the one entry "".
  std::set<std::string> files;
};

// A mapped spool would count its pages, touched in id order all over it,
// as memory of the process.
TEST(FrameSpool, TheSinksAreHandedFramesReadIntoMemoryNotAMappingOfTheSpool) {
  qh::testing::TempDir dir;
  std::map<uint64_t, std::string> chunks;
  for (uint64_t i = 0; i < 12; ++i) chunks[(i * 0x9e3779b97f4a7c15u) >> 8] = randomBytes(400000, i);
  std::vector<uint64_t> ids;
  // Inserting at the front reverses the sorted keys, so the writer receives the highest id first.
  for (const auto& entry : chunks) ids.insert(ids.begin(), entry.first);
  FrameSpool spool;
  ASSERT_FALSE(spool.open(dir.file("out.bin")));
  std::vector<SpooledFrame> frames = spoolFrames(spool, {ids}, chunks);

  PlaceSink first, second;
  VersionManifest manifest = newVersionManifest("1.0.0");
  ASSERT_FALSE(spool.copyInIdOrder(Context::background(), frames, {&first, &second}, manifest));
  // Equality with a set of one empty string asks for two things: at least one frame arrived, and
  // none of them lay in a mapped file.
  EXPECT_EQ(first.files, std::set<std::string>{""});
  EXPECT_EQ(second.files, std::set<std::string>{""});
  std::string expected;
  for (const auto& entry : chunks) expected += frameOf(entry.second);
  EXPECT_TRUE(first.bytes == expected);
}

// The copy takes the frames in id order, so a writer sets its frames down
// in that order, where the copy reads them with one read.
TEST(FrameSpool, AWritersFramesLieInTheSpoolOneAfterAnotherInIdOrder) {
  struct Case {
    const char* name;
    // 3000 frames exceed 1024, the value of IOV_MAX on Linux, so gathered writes need at least
    // three calls to place them.
    uint64_t frames;
    size_t size;
  };
  // More frames than one gathered write takes (IOV_MAX) must still lie in
  // order, each whole.
  for (const Case& c : {Case{"a few frames", 12, 1000}, Case{"more frames than one write takes", 3000, 8}}) {
    SCOPED_TRACE(c.name);
    qh::testing::TempDir dir;
    std::map<uint64_t, std::string> chunks;
    // The sizes differ by up to 6 bytes, so an offset worked out from one fixed frame length would
    // be found wrong.
    for (uint64_t i = 0; i < c.frames; ++i) chunks[(i * 0x9e3779b97f4a7c15u) >> 8] = randomBytes(c.size + i % 7, i);
    std::vector<uint64_t> ids;
    for (const auto& entry : chunks) ids.insert(ids.begin(), entry.first);
    FrameSpool spool;
    ASSERT_FALSE(spool.open(dir.file("out.bin")));
    std::vector<SpooledFrame> frames = spoolFrames(spool, {ids}, chunks);
    // Sorting here removes any dependence on the order in which takeFrames returns the records.
    // What is tested is the offset in each record.
    std::sort(frames.begin(), frames.end(),
              [](const SpooledFrame& a, const SpooledFrame& b) { return a.Hash < b.Hash; });
    // A single writer has the spool to itself, so its first frame starts at 0 and each next one
    // starts at the sum of the lengths before it, without gaps.
    uint64_t offset = 0;
    for (const SpooledFrame& frame : frames) {
      EXPECT_EQ(frame.Offset, offset) << hashToString(frame.Hash);
      offset += frame.Length;
    }

    StringSink sink;
    VersionManifest manifest = newVersionManifest("1.0.0");
    ASSERT_FALSE(spool.copyInIdOrder(Context::background(), frames, {&sink}, manifest));
    std::string expected;
    for (const auto& entry : chunks) expected += frameOf(entry.second);
    EXPECT_TRUE(sink.bytes == expected);
  }
}

TEST(FrameSpool, NoFramesGiveAnEmptyFileAndEmptyChunksObject) {
  qh::testing::TempDir dir;
  FrameSpool spool;
  ASSERT_FALSE(spool.open(dir.file("out.bin")));
  StringSink sink;
  // The clock is passed in, so the creation time doesn't depend on when the test runs.
  VersionManifest manifest = newVersionManifest("1.0.0", [] { return int64_t{1}; });
  ASSERT_FALSE(spool.copyInIdOrder(Context::background(), {}, {&sink}, manifest));
  EXPECT_EQ(sink.bytes, "");
  EXPECT_EQ(manifest.TotalSize, 0);
  EXPECT_EQ(manifest.OriginalSize, 0);
  // With no chunks the member must still be there as an empty object, not left out or null.
  EXPECT_NE(manifest.toJSON().find("\"chunks\": {},"), std::string::npos) << manifest.toJSON();
}

TEST(FrameSpool, AFailedWriteNamesTheFirstChunkAndCancellationStopsTheCopy) {
  qh::testing::TempDir dir;
  FrameSpool spool;
  ASSERT_FALSE(spool.open(dir.file("out.bin")));
  const std::map<uint64_t, std::string> chunks = {{0xff00, "second"}, {0x2a, "first"}};
  // The higher id is added first, so the error below can name 0x2a only if the copy goes by id and
  // not by order of arrival.
  std::vector<SpooledFrame> frames = spoolFrames(spool, {{0xff00, 0x2a}}, chunks);
  FailingSink failing;
  VersionManifest manifest = newVersionManifest("1.0.0");
  EXPECT_EQ(spool.copyInIdOrder(Context::background(), frames, {&failing}, manifest).message(),
            "failed to write chunk 000000000000002a: disk full");

  auto [ctx, cancel] = withCancel(Context::background());
  // Cancelled before the copy starts, so not a single frame may reach the sink. The same spool and
  // frames are used again after the failed copy.
  cancel();
  StringSink sink;
  Error err = spool.copyInIdOrder(ctx, frames, {&sink}, manifest);
  EXPECT_TRUE(is(err, ErrCanceled)) << err.message();
  EXPECT_EQ(sink.bytes, "");
}

// Incompressible bytes are stored in raw blocks, so the blocks show the
// largest block size of each setting; zstd itself reads the frame back.
TEST(Encoder, FramesCarryTheirChecksumAndTheLargestBlockOfTheirSetting) {
  struct Case {
    bool fast;
    const char* blocks;
  };
  // 296608 bytes are 4 * 65536 + 34464 and also 2 * 131072 + 34464, so both settings end in the
  // same short block and differ only in the size of the full ones.
  const Case cases[] = {
      {true, "raw 65536\nraw 65536\nraw 65536\nraw 65536\nraw 34464\nchecksum\n"},
      {false, "raw 131072\nraw 131072\nraw 34464\nchecksum\n"},
  };
  testing::TempDir dir;
  const std::string data = randomBytes(296608, 9);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fast ? "fast" : "best");
    Result<Encoder> encoder = Encoder::create(c.fast);
    ASSERT_TRUE(encoder.ok()) << encoder.error().message();
    std::string frame(Encoder::bound(data.size()), '\0');
    Result<size_t> written = encoder->compressTo(data, frame.data(), frame.size());
    ASSERT_TRUE(written.ok()) << written.error().message();
    frame.resize(*written);
    const std::string file = dir.file(c.fast ? "fast.zst" : "best.zst");
    testing::writeFile(file, frame);
    testing::ChildResult walked =
        testing::run({"python3", testing::fixturePath("delta/zstd_blocks.py"), file}, {.separateErrors = true});
    EXPECT_EQ(walked.status, 0);
    EXPECT_EQ(walked.output, c.blocks);
    // The zstd tool also verifies the frame's checksum as it decodes, so a wrong one would show up
    // as a nonzero status.
    testing::ChildResult decoded = testing::run({"zstd", "-d", "-q", "-c", file}, {.separateErrors = true});
    EXPECT_EQ(decoded.status, 0);
    EXPECT_TRUE(decoded.output == data);
  }
}

TEST(VersionManifest, JSONFormHasTheMembersInOrderWithExactNumbers) {
  VersionManifest manifest = newVersionManifest("2.0.0", [] { return int64_t{1700000000}; });
  manifest.Compressed = true;
  // Read as a signed number this would be negative, and passing through a double would round its
  // last digits. The text below expects all twenty digits.
  const uint64_t big = 0xFEDCBA9876543210u;  // above 2^63
  // Added before the file that sorts ahead of it, so the output shows that files are ordered by
  // path. The list of chunk ids, in contrast, keeps its order and its repeats.
  manifest.Files.push_back(FileManifest{"package/b.txt", 3, FileMD5::of(md5Hex("b")), {big, 255, big}});
  manifest.Files.push_back(FileManifest{"a<&>.dll", 0, FileMD5::of("d41d8cd98f00b204e9800998ecf8427e"), {}});
  // An original length of 0 leaves the original_length member out, as the first chunk in the text
  // shows. The other one, with 30, has it.
  manifest.Chunks.push_back(ChunkLocation{255, 0, 10, 0});
  manifest.Chunks.push_back(ChunkLocation{big, 10, 20, 30});
  manifest.TotalSize = 30;
  manifest.OriginalSize = 31;
  manifest.Policy = UpdatePolicy{{"data/", "user.cfg"}};
  EXPECT_EQ(manifest.toJSON(), R"({
  "schemaVersion": 2,
  "version": "2.0.0",
  "compressed": true,
  "files": {
    "a\u003c\u0026\u003e.dll": {
      "path": "a\u003c\u0026\u003e.dll",
      "size": 0,
      "md5": "d41d8cd98f00b204e9800998ecf8427e",
      "chunks": []
    },
    "package/b.txt": {
      "path": "package/b.txt",
      "size": 3,
      "md5": "92eb5ffee6ae2fec3ad71c777531578f",
      "chunks": [
        18364758544493064720,
        255,
        18364758544493064720
      ]
    }
  },
  "chunks": {
    "00000000000000ff": {
      "hash": 255,
      "offset": 0,
      "length": 10
    },
    "fedcba9876543210": {
      "hash": 18364758544493064720,
      "offset": 10,
      "length": 20,
      "original_length": 30
    }
  },
  "total_size": 30,
  "original_size": 31,
  "create_time": 1700000000,
  "policy": {
    "preservePaths": [
      "data/",
      "user.cfg"
    ]
  }
})");
  manifest.ReleaseID = "rel-1";
  // A policy that is present but has no paths is written as {}, which differs from having no
  // policy, where the member is absent.
  manifest.Policy = UpdatePolicy{};
  const std::string json = manifest.toJSON();
  EXPECT_NE(json.find("\"version\": \"2.0.0\",\n  \"releaseId\": \"rel-1\",\n  \"compressed\""), std::string::npos);
  EXPECT_NE(json.find("\"policy\": {}\n}"), std::string::npos);
}

// An object of members whose keys differ, made in one go: an ordered object
// looks every key up when it is inserted, which makes a large manifest's tree
// take seconds.
using Members = std::vector<std::pair<std::string, nlohmann::ordered_json>>;
nlohmann::ordered_json objectOf(Members members) {
  // The move iterators hand over each key and subtree instead of copying them. The range is taken
  // as it is, with no check for repeated keys, so callers must pass distinct ones.
  return nlohmann::ordered_json::object_t(std::make_move_iterator(members.begin()),
                                          std::make_move_iterator(members.end()));
}

// The manifest as a document tree, member by member, through the general
// JSON writer: what toJSON() has to match byte for byte. The files are keyed
// by their paths, in byte order, the last of one path kept; the chunks by
// their ids in hex.
std::string encodedTree(const VersionManifest& manifest) {
  using nlohmann::ordered_json;
  ordered_json out = ordered_json::object();
  out["schemaVersion"] = manifest.SchemaVersion;
  out["version"] = manifest.Version;
  if (!manifest.ReleaseID.empty()) out["releaseId"] = manifest.ReleaseID;
  out["compressed"] = manifest.Compressed;
  // std::string compares its characters as unsigned bytes, so paths with UTF-8 sequences sort
  // after ASCII. The pointers refer into manifest.Files, which stays unchanged while they are
  // used.
  std::map<std::string, const FileManifest*> byPath;
  for (const FileManifest& file : manifest.Files) byPath[file.Path] = &file;
  Members files;
  files.reserve(byPath.size());
  for (const auto& [key, at] : byPath) {
    const FileManifest& file = *at;
    ordered_json entry = ordered_json::object();
    entry["path"] = file.Path;
    entry["size"] = file.Size;
    entry["md5"] = std::string(file.MD5.text());
    // Set to an array explicitly, because a file without chunks would otherwise end up with null
    // instead of [].
    entry["chunks"] = ordered_json::array();
    for (uint64_t id : file.Chunks) entry["chunks"].push_back(id);
    files.emplace_back(key, std::move(entry));
  }
  out["files"] = objectOf(std::move(files));
  Members chunks;
  chunks.reserve(manifest.Chunks.size());
  // Unlike the files, the chunks are neither sorted nor merged here: they follow the order of the
  // manifest's vector, which is why its ids have to be distinct.
  for (const ChunkLocation& location : manifest.Chunks) {
    ordered_json entry = ordered_json::object();
    entry["hash"] = location.Hash;
    entry["offset"] = location.Offset;
    entry["length"] = location.Length;
    if (location.OriginalLength != 0) entry["original_length"] = location.OriginalLength;
    chunks.emplace_back(hashToString(location.Hash), std::move(entry));
  }
  out["chunks"] = objectOf(std::move(chunks));
  out["total_size"] = manifest.TotalSize;
  out["original_size"] = manifest.OriginalSize;
  out["create_time"] = manifest.CreateTime;
  if (manifest.Policy) {
    // Created as an object first, so that a policy without paths gives {} and not null.
    out["policy"] = ordered_json::object();
    if (!manifest.Policy->PreservePaths.empty()) out["policy"]["preservePaths"] = manifest.Policy->PreservePaths;
  }
  return json::encode(out, 2);
}

TEST(VersionManifest, JSONFormIsTheEncodedDocumentOfItsFields) {
  const int64_t most = std::numeric_limits<int64_t>::max();
  const int64_t least = std::numeric_limits<int64_t>::min();
  const uint64_t top = std::numeric_limits<uint64_t>::max();
  // Paths that exercise every kind of escape.
  const std::vector<std::string> oddPaths = {
      "say \"hi\".txt",
      "dir\\file.dll",
      std::string("ctl\0\x01\x1f\x7f\n\t\b\f\r.bin", 15),
      "<script>&amp;.html",
      "caf\xc3\xa9/\xe6\x97\xa5\xe6\x9c\xac/\xf0\x9f\x98\x80.txt",
      "bad\xff\xc0\xaf\xed\xa0\x80\xe6\x97",
      "line\xe2\x80\xa8para\xe2\x80\xa9.txt",
  };
  // Only the version is set. All other fields keep the struct's own defaults, so the first case
  // shows how an otherwise untouched manifest is written.
  auto bare = [] {
    VersionManifest manifest;
    manifest.Version = "1.0.0";
    return manifest;
  };
  struct Case {
    const char* name;
    std::function<void(VersionManifest&)> fill;
  } cases[] = {
      {"nothing at all", [](VersionManifest&) {}},
      {"empty policy and a release",
       [](VersionManifest& m) {
         m.ReleaseID = "rel-\"1\"";
         m.Compressed = true;
         m.Policy = UpdatePolicy{};
       }},
      {"policy paths",
       [&](VersionManifest& m) {
         m.Policy = UpdatePolicy{oddPaths};
         m.Policy->PreservePaths.push_back("");
       }},
      {"a file without chunks and one with repeats",
       [](VersionManifest& m) {
         m.Files.push_back(FileManifest{"twice", 7, FileMD5::of(md5Hex("twice")), {5, 5, 0, 5}});
         m.Files.push_back(FileManifest{"empty", 0, FileMD5::of(md5Hex("")), {}});
         m.Chunks.push_back(ChunkLocation{0, 0, 1, 0});
         m.Chunks.push_back(ChunkLocation{5, 1, 2, 3});
       }},
      {"one path given twice",
       [](VersionManifest& m) {
         // The output should have "a" with size 2, then a single "b" with size 3: the later entry
         // replaces the earlier one of the same path.
         m.Files.push_back(FileManifest{"b", 1, FileMD5::of(md5Hex("first")), {}});
         m.Files.push_back(FileManifest{"a", 2, FileMD5::of(md5Hex("a")), {}});
         m.Files.push_back(FileManifest{"b", 3, FileMD5::of(md5Hex("last")), {}});
       }},
      {"chunks without files",
       [](VersionManifest& m) {
         m.Chunks.push_back(ChunkLocation{1, 2, 3, 4});
       }},
      {"extreme numbers",
       [&](VersionManifest& m) {
         m.SchemaVersion = -1;
         m.Files.push_back(FileManifest{"n", least, FileMD5::of(md5Hex("n")), {top, 0, top}});
         // The id is the largest unsigned value, and the offset and length are the two signed
         // extremes. The original length of -1 is written out, because only 0 leaves it out.
         m.Chunks.push_back(ChunkLocation{top, most, least, -1});
         m.TotalSize = most;
         m.OriginalSize = least;
         m.CreateTime = -1;
       }},
      {"odd paths",
       [&](VersionManifest& m) {
         m.Version = "<&>\xff";
         uint64_t id = 1;
         for (const std::string& path : oddPaths) {
           m.Files.push_back(FileManifest{path, 1, FileMD5::of(md5Hex(path)), {id}});
           m.Files.push_back(FileManifest{"path of " + path, 2, FileMD5::of(md5Hex("")), {id, id}});
           // The remainder is 1 for odd ids and 0 for even ones, so chunks with and without
           // original_length alternate.
           m.Chunks.push_back(ChunkLocation{id, static_cast<int64_t>(id), 1, static_cast<int64_t>(id % 2)});
           ++id;
         }
         m.Policy = UpdatePolicy{{"data/"}};
       }},
  };
  for (const Case& c : cases) {
    VersionManifest manifest = bare();
    c.fill(manifest);
    EXPECT_EQ(manifest.toJSON(), encodedTree(manifest)) << c.name;
  }
}

TEST(VersionManifest, ALargeManifestIsWrittenInPiecesThatJoinToItsText) {
  VersionManifest manifest = newVersionManifest("1.0.0", [] { return 1; });
  // The folder number cycles through 97 values and the file numbers aren't padded, so path order
  // differs from the order of insertion and the writer has to sort.
  for (uint64_t id = 0; id < 20000; ++id) {
    const std::string path = "package/lib/folder-" + std::to_string(id % 97) + "/file-" + std::to_string(id) + ".js";
    // Neighbouring files share a chunk id. The last one refers to id 20000, which has no entry
    // among the chunks; it is written like any other, as the form lists ids without looking them
    // up.
    manifest.Files.push_back(
        FileManifest{path, static_cast<int64_t>(id), FileMD5::of(std::string(32, 'a')), {id, id + 1}});
    manifest.Chunks.push_back(ChunkLocation{id, static_cast<int64_t>(id) * 10, 10, 20});
  }
  std::vector<std::string> pieces;
  ASSERT_FALSE(manifest.writeJSON([&](std::string_view piece) {
    // The piece is only a view, so it is copied to be kept beyond the call.
    pieces.emplace_back(piece);
    return Error();
  }));
  EXPECT_GT(pieces.size(), 2u);
  std::string joined;
  for (const std::string& piece : pieces) joined += piece;
  EXPECT_EQ(joined, encodedTree(manifest));

  // The first failure of the sink ends the writing.
  int calls = 0;
  // The second writing starts from the beginning on the same manifest. The sink's error must come
  // back unchanged and after one call, with no further pieces offered.
  Error err = manifest.writeJSON([&](std::string_view) {
    ++calls;
    return newError("disk full");
  });
  EXPECT_EQ(err.message(), "disk full");
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace qh::deltapack
