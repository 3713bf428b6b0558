// Update-package benchmarks. Without arguments: chunking throughput on one
// core (Google Benchmark). With a command, the driver for
// compare_deltapack.sh:
//   deltapack_bench generate DIR BYTES SEED   write a tree of mixed files
//   deltapack_bench pack DIR OUT fast|best    build the update package of DIR
// "pack" prints "peak_rss_kib=N" after the build.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/digest.h"
#include "base/logger.h"
#include "deltapack/chunk_scanner.h"
#include "deltapack/chunker.h"
#include "packer/packers/delta/packer.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using namespace qh;

// Text-like bytes: about 4:1 under zstd.
void appendWords(std::string& out, size_t size, std::mt19937_64& rng) {
  static const char* words[] = {"package ", "update ",  "chunk\n",    "window ",  "frame ", "launcher, ",
                                "version ", "release ", "manifest\t", "content ", "delta ", "stream "};
  // The end is fixed before the loop grows the string, so bytes that out already held are not
  // counted against size.
  const size_t end = out.size() + size;
  while (out.size() < end) out += words[rng() % 12];
  // The last word may run past the end. Cutting it off makes the function add exactly size bytes,
  // which the callers' size arithmetic relies on.
  out.resize(end);
}

// Grows the string first, then overwrites the new part with one 64-bit draw for every 8 bytes. The
// last copy is shortened to what is left: 13 bytes take one copy of 8 and one of 5.
void appendRandom(std::string& out, size_t size, std::mt19937_64& rng) {
  const size_t start = out.size();
  out.resize(start + size);
  for (size_t i = start; i < out.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&out[i], &v, std::min<size_t>(8, out.size() - i));
  }
}

// Half text-like, half random, in runs of up to 256 KiB, like a mix of
// resources and compressed assets.
std::string mixedBytes(size_t size, uint64_t seed) {
  // The generator is seeded here and is the only source of randomness, so equal size and seed give
  // equal bytes.
  std::mt19937_64 rng(seed);
  std::string out;
  out.reserve(size);
  while (out.size() < size) {
    // A run is 4096 to 266239 bytes long. The minimum cuts the last one, so the result has exactly
    // the requested size.
    const size_t run = std::min<size_t>(size - out.size(), 4096 + rng() % (256 * 1024));
    if (rng() % 2) {
      appendWords(out, run, rng);
    } else {
      appendRandom(out, run, rng);
    }
  }
  return out;
}

// Writes files until their sizes add up to total. Every choice comes from one generator, so
// adding, dropping or moving a draw changes all later files for the same seed.
int generateTree(const std::string& dir, uint64_t total, uint64_t seed) {
  std::mt19937_64 rng(seed);
  uint64_t written = 0;
  std::string previous;
  for (int index = 0; written < total; ++index) {
    // Sizes from 4 KiB to 64 MiB, most of them small.
    const int shift = 12 + static_cast<int>(rng() % 15);
    // A shift of 12 gives 4096 to 8191 bytes, and each further step doubles that range. The cap at
    // what is left is never zero inside the loop, so each pass makes progress.
    size_t size = std::min<uint64_t>(total - written, (uint64_t{1} << shift) + rng() % (uint64_t{1} << shift));
    std::string content;
    const int kind = static_cast<int>(rng() % 10);
    if (kind < 4) {
      appendWords(content, size, rng);
    } else if (kind < 7) {
      appendRandom(content, size, rng);
    } else if (kind < 9 || previous.empty()) {
      // Only one draw is taken here, as the seed of a separate generator, so the outer sequence
      // moves on by one step however long the content is. The first file lands here instead of in
      // the repeat branch, as there is nothing to repeat yet.
      content = mixedBytes(size, rng());
    } else {
      // The copy keeps its full length and is not cut to what is left, so the tree can end up to 8
      // MiB above total.
      content = previous;  // a repeated file
      size = content.size();
    }
    // The index in the name keeps paths unique across the 16 folders: index 17 becomes d1/f17.dat.
    const fs::path path = fs::path(dir) / std::string("d").append(std::to_string(index % 16)) /
                          std::string("f").append(std::to_string(index)).append(".dat");
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    written += content.size();
    // This has to come after the write and the count, because the move empties content. Larger
    // files leave the earlier candidate in place, which bounds the memory held between passes.
    if (content.size() <= 8 * 1048576) previous = std::move(content);
  }
  return 0;
}

int packTree(const std::string& dir, const std::string& out, bool fast) {
  auto [files, err] = util::collectFiles(dir);
  if (err) {
    std::fprintf(stderr, "%s\n", err.message().c_str());
    return 1;
  }
  fs::create_directories(out);
  packer::PackOptions options;
  options.TargetDir = dir;
  options.Files = files;
  options.OutputDir = out;
  options.AppName = "Bench";
  options.AppVersion = "1.0.0";
  NopLogger logger;
  // The logger is declared before the packer and so outlives it.
  packer::delta::UpdatePackagePacker packer(logger, packer::delta::Config{{}, fast});
  Result<packer::PackageResult> result = packer.pack(Context::background(), options);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  // The peak covers the whole process up to here, including the collecting of the file list, not
  // the build alone. Linux reports it in KiB.
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("package_bytes=%lld peak_rss_kib=%ld\n", static_cast<long long>(result->Size), usage.ru_maxrss);
  return 0;
}

// Built on the first call and then shared by both benchmarks. They call it ahead of their timed
// loops, so making the 256 MiB is not measured.
const std::string& sample() {
  static const std::string bytes = mixedBytes(256 * 1048576, 11);
  return bytes;
}

void BM_ChunkScan(benchmark::State& state) {
  const std::string& data = sample();
  deltapack::Chunker chunker = deltapack::newDefaultChunker();
  std::vector<deltapack::ScannedChunk> chunks;
  for (auto _ : state) {
    // Clearing keeps the capacity, so later iterations do not pay for growing the vector again.
    chunks.clear();
    deltapack::ChunkScanner scanner(chunker);
    for (size_t offset = 0; offset < data.size(); offset += 1048576) {
      scanner.feed(data.data() + offset, std::min<size_t>(1048576, data.size() - offset), chunks);
    }
    // finish gets the same vector as feed and belongs to the scan, so it is timed too.
    scanner.finish(chunks);
    benchmark::DoNotOptimize(chunks.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
  // The vector is cleared in each iteration, so this is the count of one pass over the sample, not
  // a sum.
  state.counters["chunks"] = static_cast<double>(chunks.size());
}
BENCHMARK(BM_ChunkScan)->Unit(benchmark::kMillisecond);

// The per-file pass: MD5 and chunking over the same blocks.
void BM_ChunkScanWithMD5(benchmark::State& state) {
  const std::string& data = sample();
  deltapack::Chunker chunker = deltapack::newDefaultChunker();
  std::vector<deltapack::ScannedChunk> chunks;
  for (auto _ : state) {
    chunks.clear();
    // Digest and scanner are made anew in each iteration, so no state carries over from the pass
    // before.
    Digest md5(Digest::Kind::MD5);
    deltapack::ChunkScanner scanner(chunker);
    for (size_t offset = 0; offset < data.size(); offset += 1048576) {
      const size_t n = std::min<size_t>(1048576, data.size() - offset);
      // Both consumers take the same 1 MiB block before the next one is touched. The gap to
      // BM_ChunkScan shows what the MD5 adds.
      md5.update(data.data() + offset, n);
      scanner.feed(data.data() + offset, n, chunks);
    }
    scanner.finish(chunks);
    benchmark::DoNotOptimize(md5.finishHex());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * data.size()));
}
BENCHMARK(BM_ChunkScanWithMD5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "generate") == 0) {
    return generateTree(argv[2], std::stoull(argv[3]), std::stoull(argv[4]));
  }
  if (argc == 5 && std::strcmp(argv[1], "pack") == 0) {
    // Any word other than "fast" selects the best setting.
    return packTree(argv[2], argv[3], std::strcmp(argv[4], "fast") == 0);
  }
  // Reached without a command, but also when a command has the wrong number of arguments.
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
