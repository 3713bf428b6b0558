// Zip packer benchmarks. Without arguments: packing a 64 MiB generated tree
// on one worker and on every core (Google Benchmark). With a command, the
// driver for compare_zip.sh:
//   zip_bench generate DIR BYTES SEED   write an application-like tree
//   zip_bench pack DIR OUT WORKERS      zip DIR with the zip packer (0: all cores)
// "pack" prints the archive size and "peak_rss_kib=N" afterwards.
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
#include "base/logger.h"
#include "packer/packers/zip/packer.h"
#include "util/files.h"

namespace {

namespace fs = std::filesystem;
using namespace qh;

// A vocabulary of made-up identifiers, so that text compresses about as
// well as source code and markup do.
const std::vector<std::string>& vocabulary() {
  // The list has its own fixed seed, so every tree draws on the same 512 words whatever seed it
  // was given, and building the list takes nothing from the caller's generator.
  static const std::vector<std::string> words = [] {
    std::mt19937_64 rng(99);
    std::vector<std::string> out;
    for (int i = 0; i < 512; ++i) {
      std::string word;
      // Lengths run from 2 to 11 letters. Words may repeat, which does no harm as they are only
      // picked by position.
      const int length = 2 + static_cast<int>(rng() % 10);
      for (int c = 0; c < length; ++c) word += static_cast<char>('a' + rng() % 26);
      out.push_back(word);
    }
    return out;
  }();
  return words;
}

void appendText(std::string& out, size_t size, std::mt19937_64& rng) {
  // The space is listed three times so that it follows a word in about three of ten cases.
  static const char* separators[] = {" ", " ", " ", "(", ");\n", ", ", " = ", ".", "\n  ", "{\n"};
  const auto& words = vocabulary();
  const size_t end = out.size() + size;
  while (out.size() < end) {
    // Skewed choice: a few words are very common, as in real text.
    const size_t pick = static_cast<size_t>(rng() % words.size()) % (1 + rng() % words.size());
    // The second remainder pulls picks toward the front: a draw of 300 with a bound of 100 becomes
    // 0, with a bound of 200 it becomes 100. The result stays below 512, so the index is in range.
    out += words[pick];
    out += separators[rng() % 10];
  }
  // Drops what the last word or separator added past the end.
  out.resize(end);
}

void appendRandom(std::string& out, size_t size, std::mt19937_64& rng) {
  const size_t start = out.size();
  out.resize(start + size);
  // One draw fills 8 bytes. The shorter last copy keeps the write inside the string when size is
  // not a multiple of 8.
  for (size_t i = start; i < out.size(); i += 8) {
    const uint64_t v = rng();
    std::memcpy(&out[i], &v, std::min<size_t>(8, out.size() - i));
  }
}

// Executable-like: runs of random bytes, text, zeros and repeated records.
void appendBinary(std::string& out, size_t size, std::mt19937_64& rng) {
  const size_t end = out.size() + size;
  while (out.size() < end) {
    // Runs are 512 to 16895 bytes, cut to the space left so that the first three kinds cannot pass
    // the end.
    const size_t run = std::min<size_t>(end - out.size(), 512 + rng() % 16384);
    switch (rng() % 4) {
      case 0:
        appendRandom(out, run, rng);
        break;
      case 1:
        appendText(out, run, rng);
        break;
      case 2:
        out.append(run, '\0');
        break;
      // The record has 16 to 63 bytes. If no more than that is left, nothing is appended here and
      // the outer loop draws again until another kind fills the rest.
      default: {
        std::string record;
        appendRandom(record, 16 + rng() % 48, rng);
        while (run > record.size() && out.size() + record.size() < end) out += record;
        out.resize(std::min(out.size(), end));
      }
    }
  }
  out.resize(end);
}

int generateTree(const std::string& dir, uint64_t total, uint64_t seed) {
  std::mt19937_64 rng(seed);
  uint64_t written = 0;
  for (int index = 0; written < total; ++index) {
    // 1 KiB to 16 MiB, most files small; every 97th file 48 to 64 MiB.
    const int shift = 10 + static_cast<int>(rng() % 14);
    // A shift of 10 gives 1024 to 2047 bytes, the highest shift of 23 gives 8 MiB to just under 16
    // MiB.
    uint64_t size = (uint64_t{1} << shift) + rng() % (uint64_t{1} << shift);
    if (index % 97 == 96) size = (48u << 20) + rng() % (16u << 20);
    // The cap comes after the large-file case so that it holds for both, and the sizes add up to
    // exactly total.
    size = std::min<uint64_t>(size, total - written);
    std::string content;
    content.reserve(size);
    // Of twenty values, eight give text, seven binary content and five random bytes, which stand
    // for files that hardly compress.
    const int kind = static_cast<int>(rng() % 20);
    const char* ext = ".txt";
    if (kind < 8) {
      appendText(content, size, rng);
      ext = kind < 4 ? ".js" : ".json";
    } else if (kind < 15) {
      appendBinary(content, size, rng);
      ext = ".dll";
    } else {
      appendRandom(content, size, rng);
      ext = ".png";
    }
    // 7 and 5 share no factor, so the files spread over 35 folders: index 36 goes to m1/s1/f36.
    const fs::path path = fs::path(dir) / std::string("m").append(std::to_string(index % 7)) /
                          std::string("s").append(std::to_string(index % 5)) /
                          std::string("f").append(std::to_string(index)).append(ext);
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary).write(content.data(), static_cast<std::streamsize>(content.size()));
    written += content.size();
  }
  return 0;
}

// Used by both the pack command and the benchmark, so errors are returned and each caller reports
// them in its own way.
Result<packer::PackageResult> packTree(const std::string& dir, const std::string& out, int workers) {
  auto [files, err] = util::collectFiles(dir);
  if (err) return err;
  packer::PackOptions options;
  options.TargetDir = dir;
  options.Files = files;
  options.OutputDir = out;
  options.AppName = "Bench";
  options.AppVersion = "1.0.0";
  NopLogger logger;
  packer::zip::DeflateTuning tuning;
  tuning.workers = workers;
  // The packer is a temporary that lives until pack returns; the logger and the options it works
  // with outlive it.
  return packer::zip::ZipPacker(logger, tuning).pack(Context::background(), options);
}

int packCommand(const std::string& dir, const std::string& out, int workers) {
  Result<packer::PackageResult> result = packTree(dir, out, workers);
  if (!result) {
    std::fprintf(stderr, "%s\n", result.error().message().c_str());
    return 1;
  }
  struct rusage usage {};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("archive_bytes=%lld peak_rss_kib=%ld\n", static_cast<long long>(result->Size), usage.ru_maxrss);
  return 0;
}

// Builds the 64 MiB tree on the first call and returns the same path afterwards. The process id in
// the name keeps runs at the same time apart. The tree stays on disk until main removes it.
const std::string& sampleTree() {
  static const std::string dir = [] {
    const std::string path = (fs::temp_directory_path() / ("zip_bench_tree_" + std::to_string(::getpid()))).string();
    generateTree(path, 64u << 20, 3);
    return path;
  }();
  return dir;
}

void BM_ZipPack(benchmark::State& state) {
  const std::string& tree = sampleTree();
  // The output lies beside the tree and not in it, otherwise the next iteration would collect the
  // archive as input.
  const std::string out = tree + "_out";
  for (auto _ : state) {
    Result<packer::PackageResult> result = packTree(tree, out, static_cast<int>(state.range(0)));
    // Reports the error and ends the timed loop, so a failed pack does not pass as a fast one.
    if (!result) state.SkipWithError(result.error().message().c_str());
  }
  // Must match the size that sampleTree asks for.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * (64 << 20));
  std::error_code ignored;
  fs::remove_all(out, ignored);
}
// Runs once with one worker and once with 0 for all cores. Wall time is used because the main
// thread's CPU time would leave out work done on other threads.
BENCHMARK(BM_ZipPack)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::strcmp(argv[1], "generate") == 0) {
    return generateTree(argv[2], std::stoull(argv[3]), std::stoull(argv[4]));
  }
  if (argc == 5 && std::strcmp(argv[1], "pack") == 0) return packCommand(argv[2], argv[3], std::stoi(argv[4]));
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ignored;
  // This has to follow the benchmarks, which read the tree. If none of them ran, the call builds
  // the tree first and then removes it.
  fs::remove_all(sampleTree(), ignored);
  return 0;
}
