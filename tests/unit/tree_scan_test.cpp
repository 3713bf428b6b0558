// The pass over every packaged file: each file's chunks and MD5 are those
// of one read of it, and each distinct chunk is compressed once, whichever
// thread meets it first, into the spool that the chunk file is copied from.
#include "packer/packers/delta/tree_scan.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/digest.h"
#include "deltapack/chunker.h"
#include "deltapack/encoder.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::packer::delta {
namespace {

using qh::testing::randomBytes;
using qh::testing::TempDir;
using qh::testing::wordBytes;
using qh::testing::writeFile;

constexpr uint64_t kMiB = uint64_t{1} << 20;

class StringSink : public deltapack::FrameSink {
 public:
  Error write(std::string_view frame) override {
    bytes.append(frame);
    return Error();
  }
  std::string bytes;
};

std::string frameOf(std::string_view raw) {
  Result<deltapack::Encoder> encoder = deltapack::Encoder::create(true);
  std::string frame(deltapack::Encoder::bound(raw.size()), '\0');
  Result<size_t> size = encoder->compressTo(raw, frame.data(), frame.size());
  frame.resize(*size);
  return frame;
}

TEST(ScanEntries, ReadsEachFileOnceAndSpoolsEachDistinctChunkOnce) {
  const std::string program = randomBytes(3 * kMiB + 5, 1);
  const std::vector<std::string> contents = {
      program, wordBytes(2 * kMiB, 2), program, program.substr(kMiB), std::string(5 * kMiB, '\0'), "", "x=1\n",
  };
  TempDir dir;
  PackOptions options;
  for (size_t i = 0; i < contents.size(); ++i) {
    const std::string name = "file" + std::to_string(i);
    writeFile(dir.file(name), contents[i]);
    options.ExtraFiles.push_back({dir.file(name), name});
  }
  const SourceFiles entries(options);
  deltapack::Chunker chunker = deltapack::newDefaultChunker();
  std::map<uint64_t, std::string> distinct;
  for (const std::string& content : contents) {
    for (const deltapack::ChunkData& chunk : chunker.chunkWithData(content)) distinct[chunk.Hash] = chunk.Data;
  }
  std::string chunkFile;
  for (const auto& [id, bytes] : distinct) chunkFile += frameOf(bytes);

  for (const auto& [workers, readAsideFrom] : {std::pair{1, kMiB}, std::pair{4, kMiB}, std::pair{4, 64 * kMiB}}) {
    SCOPED_TRACE(std::to_string(workers) + " workers, read aside from " + std::to_string(readAsideFrom));
    deltapack::FrameSpool spool;
    ASSERT_FALSE(spool.open(dir.file("out.bin")));
    // What a watcher of the reads sees of each entry: its bytes, then the
    // end once.
    std::mutex seenMutex;
    std::vector<std::string> seen(entries.size());
    std::vector<int> ends(entries.size());
    const FileBlockObserver observer = [&](size_t entry, uint64_t offset, std::string_view bytes, bool last) {
      std::lock_guard lock(seenMutex);
      EXPECT_EQ(offset, seen[entry].size());
      seen[entry].append(bytes);
      ends[entry] += last ? 1 : 0;
      return Error();
    };
    const ScanSettings settings{workers, deltapack::defaultChunkIdHashFactory(), nullptr, true, readAsideFrom,
                                observer};
    Result<TreeScan> scan = scanEntries(Context::background(), entries, settings, spool);
    ASSERT_TRUE(scan.ok()) << scan.error().message();
    ASSERT_FALSE(finishReads(Context::background(), entries, settings, *scan));
    ASSERT_EQ(scan->files.size(), contents.size());
    for (size_t i = 0; i < contents.size(); ++i) {
      SCOPED_TRACE(entries.name(i));
      EXPECT_TRUE(seen[i] == contents[i]);
      EXPECT_EQ(ends[i], 1);
      EXPECT_EQ(scan->files[i].Size, static_cast<int64_t>(contents[i].size()));
      EXPECT_EQ(scan->files[i].MD5.text(), md5Hex(contents[i]));
      const std::vector<deltapack::Chunk> want = chunker.chunk(contents[i]);
      ASSERT_EQ(scan->files[i].Chunks.size(), want.size());
      for (size_t k = 0; k < want.size(); ++k) EXPECT_EQ(scan->files[i].Chunks[k], want[k].Hash);
    }
    EXPECT_EQ(scan->frames.size(), distinct.size());
    StringSink sink;
    deltapack::VersionManifest manifest = deltapack::newVersionManifest("1.0.0");
    ASSERT_FALSE(spool.copyInIdOrder(Context::background(), scan->frames, {&sink}, manifest));
    EXPECT_TRUE(sink.bytes == chunkFile);
    EXPECT_EQ(manifest.Chunks.size(), distinct.size());
    EXPECT_EQ(manifest.TotalSize, static_cast<int64_t>(chunkFile.size()));
  }
  // The spools were removed as soon as they were made.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), static_cast<long>(contents.size()));
}

// A tree of many files keeps one record a file while they are read: a
// few numbers, and no path of its own beside the list's.
TEST(ScanEntries, KeepsNoPathPerFile) {
  using Record = decltype(TreeScan::files)::value_type;
  EXPECT_LE(sizeof(Record), sizeof(int64_t) + sizeof(deltapack::FileMD5) + sizeof(deltapack::ChunkIds));
}

// A large file's chunks are all spooled before its MD5, taken by a read of
// its own, is done: the file is complete, and checked, only once its read
// ends, and a file changed in between still fails.
TEST(ScanEntries, ALargeFileEndsItsReadOnlyOnceItsMD5IsTaken) {
  const std::string content = randomBytes(5 * kMiB + 7, 3);
  TempDir dir;
  const std::string large = dir.file("large.bin");
  PackOptions options;
  options.ExtraFiles = {{large, "large.bin"}};
  const SourceFiles entries(options);
  struct Case {
    const char* name;
    std::function<void(const std::function<void()>& cancel)> between;  // the scan and the end of the read
    std::string error;
  };
  const Case cases[] = {
      {"unchanged", {}, ""},
      {"grown", [&](const auto&) { writeFile(large, content + "x"); },
       "failed to read file large.bin: file changed while packaging: " + large},
      {"cancelled", [](const auto& cancel) { cancel(); }, ErrCanceled.message()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(large, content);
    SourceIdentities identities;
    identities.record(large);
    int ends = 0;
    const FileBlockObserver observer = [&](size_t, uint64_t, std::string_view, bool last) {
      ends += last ? 1 : 0;
      return Error();
    };
    const ScanSettings settings{2, deltapack::defaultChunkIdHashFactory(), &identities, true, kMiB, observer};
    auto [ctx, cancel] = withCancel(Context::background());
    deltapack::FrameSpool spool;
    ASSERT_FALSE(spool.open(dir.file("out.bin")));
    Result<TreeScan> scan = scanEntries(ctx, entries, settings, spool);
    ASSERT_TRUE(scan.ok()) << scan.error().message();
    EXPECT_EQ(scan->frames.size(), deltapack::newDefaultChunker().chunk(content).size());
    EXPECT_EQ(scan->digesting.count(0), 1u);
    EXPECT_EQ(ends, 0);
    if (c.between) c.between(cancel);
    const Error read = finishReads(ctx, entries, settings, *scan);
    if (!c.error.empty()) {
      ASSERT_TRUE(read);
      EXPECT_EQ(read.message(), c.error);
      EXPECT_EQ(ends, 0);
      continue;
    }
    ASSERT_FALSE(read) << read.message();
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(scan->files[0].MD5.text(), md5Hex(content));
    EXPECT_EQ(scan->files[0].Size, static_cast<int64_t>(content.size()));
  }
}

// A chunk at the best level takes seconds to compress, so a cancel must stop
// the compression under way, not wait for it: cancelled as the read of each
// file's block is seen, before its chunks are compressed, no frame is made.
TEST(ScanEntries, ACancelStopsTheCompressionOfTheChunksUnderWay) {
  TempDir dir;
  for (const auto& [name, content] :
       {std::pair{"small.txt", wordBytes(600 * 1024, 4)}, std::pair{"large.bin", randomBytes(5 * kMiB, 5)}}) {
    SCOPED_TRACE(name);
    writeFile(dir.file(name), content);
    PackOptions one;
    one.ExtraFiles = {{dir.file(name), name}};
    const SourceFiles entries(one);
    auto [ctx, cancel] = withCancel(Context::background());
    const FileBlockObserver observer = [cancel = cancel](size_t, uint64_t, std::string_view, bool) {
      cancel();
      return Error();
    };
    const ScanSettings settings{1, deltapack::defaultChunkIdHashFactory(), nullptr, false, kMiB, observer};
    deltapack::FrameSpool spool;
    ASSERT_FALSE(spool.open(dir.file("out.bin")));
    Result<TreeScan> scan = scanEntries(ctx, entries, settings, spool);
    ASSERT_FALSE(scan.ok());
    EXPECT_EQ(scan.error().message(), ErrCanceled.message());
    Result<uint64_t> spooled = spool.append({});
    ASSERT_TRUE(spooled.ok());
    EXPECT_EQ(*spooled, 0u) << "bytes of frames made after the cancel";
  }
}

}  // namespace
}  // namespace qh::packer::delta
