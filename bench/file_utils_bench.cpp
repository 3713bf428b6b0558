// Throughput of the file utilities on the packaging path: MD5 of a large
// file, a plain copy, and pattern filtering of a big file list.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "util/files.h"
#include "util/patterns.h"

namespace {

// 64 MiB, or 67108864 bytes. The benchmarks also use it for their byte counts, so file and
// throughput stay in step.
constexpr size_t kFileSize = 64 << 20;

class BenchFile {
 public:
  BenchFile() {
    // mkdtemp replaces the X characters in place, so it needs this writable string and not a
    // constant.
    std::string pattern = (std::filesystem::temp_directory_path() / "qh-bench-XXXXXX").string();
    dir_ = ::mkdtemp(pattern.data());
    std::string block(1 << 20, '\0');
    // 131 and 251 share no factor, so the bytes run through all values from 0 to 250 before
    // repeating: 0, 131, 11 and so on.
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<char>(i * 131 % 251);
    // The stream closes when the constructor ends, which flushes the data before a benchmark reads
    // the file.
    std::ofstream out(source(), std::ios::binary);
    for (size_t written = 0; written < kFileSize; written += block.size()) out << block;
  }
  ~BenchFile() { std::filesystem::remove_all(dir_); }
  std::string source() const { return dir_ + "/source.bin"; }
  std::string target() const { return dir_ + "/target.bin"; }

 private:
  std::string dir_;
};

const BenchFile& benchFile() {
  // Made on first use, outside the timed loops, and shared. Its destructor removes the folder at
  // normal exit.
  static BenchFile file;
  return file;
}

void BM_CalculateMD5(benchmark::State& state) {
  const BenchFile& file = benchFile();
  for (auto _ : state) benchmark::DoNotOptimize(qh::util::calculateMD5(file.source()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CalculateMD5)->Unit(benchmark::kMillisecond);

void BM_CopyFile(benchmark::State& state) {
  const BenchFile& file = benchFile();
  // The target path stays the same, so after the first copy each iteration meets an existing file.
  for (auto _ : state) benchmark::DoNotOptimize(qh::util::copyFile(file.source(), file.target()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileSize));
}
BENCHMARK(BM_CopyFile)->Unit(benchmark::kMillisecond);

void BM_FilterFilesByPatterns(benchmark::State& state) {
  std::vector<std::string> files;
  for (int folder = 0; folder < 100; ++folder) {
    for (int file = 0; file < 100; ++file) {
      // This gives 10000 names. In each folder the 34 numbers divisible by 3 become .pdb and the
      // other 66 .dll.
      files.push_back("folder" + std::to_string(folder) + "/sub/file" + std::to_string(file) +
                      (file % 3 ? ".dll" : ".pdb"));
    }
  }
  std::vector<std::string> patterns = {"**", "!**/*.pdb", "folder1*/", "!folder{2,3}*/sub/*.dll", "*.exe"};
  for (auto _ : state) benchmark::DoNotOptimize(qh::util::filterFilesByPatterns(files, patterns));
  // Items are file names, not name and pattern pairs.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * files.size()));
}
BENCHMARK(BM_FilterFilesByPatterns)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
