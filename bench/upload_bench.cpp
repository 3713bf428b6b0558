// Upload benchmarks. Without arguments: the whole-file MD5 of the upload plan
// (Google Benchmark). With a command, the driver for compare_upload.sh:
//   upload_bench upload API_BASE TOKEN TARGET_ID FILE
// uploads FILE into the version target through the multipart uploader and
// prints "seconds=S peak_rss_kib=N".
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "base/context.h"
#include "net/auth_transport.h"
#include "net/curl_client.h"
#include "uploader/artifact_uploader.h"
#include "uploader/upload_plan.h"

namespace {

using namespace qh;

int uploadCommand(const std::string& apiBase, const std::string& token, const std::string& targetID,
                  const std::string& file) {
  std::shared_ptr<net::HTTPClient> http = net::newCurlClient();
  // The wrapper is given *http and not the shared pointer, so http must stay in scope for as long
  // as auth is used.
  auto auth = std::make_shared<net::AuthenticatedHTTPClient>(*http, token);
  uploader::ArtifactUploaderConfig config;
  config.VersionTargetService = service::VersionTargetService(service::Client(apiBase, auth));
  uploader::ArtifactUploader uploader(config);
  // The clock starts once the clients are set up, so the figure covers the upload call alone. A
  // steady clock is not moved by changes to the system time.
  auto started = std::chrono::steady_clock::now();
  std::string name = std::filesystem::path(file).filename();
  auto result = uploader.upload(Context(), uploader::UploadOptions{file, name, "full", targetID}, {});
  double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  if (!result.ok()) {
    std::fprintf(stderr, "upload failed: %s\n", result.error().message().c_str());
    return 1;
  }
  // A reused file counts as a failure, since the time measured would not be that of a transfer.
  if (result->Reused) {
    std::fprintf(stderr, "the service already held the file; nothing was sent\n");
    return 1;
  }
  // The peak is that of the whole process, in KiB on Linux.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  std::printf("seconds=%.3f peak_rss_kib=%ld\n", seconds, usage.ru_maxrss);
  return 0;
}

void BM_PlanUploadFile(benchmark::State& state) {
  std::string path = (std::filesystem::temp_directory_path() / "qh-upload-bench.bin").string();
  {
    // The inner scope closes the stream, so all 64 MiB are flushed before the first plan reads the
    // file.
    std::ofstream out(path, std::ios::binary);
    std::string block(1 << 20, 'q');
    for (int i = 0; i < 64; i++) out << block;
  }
  for (auto _ : state) {
    auto plan = uploader::planUploadFile(path);
    benchmark::DoNotOptimize(plan);
  }
  // The 64-bit operand keeps the product from being computed in a narrower type. 64 has to match
  // the number of 1 MiB blocks written above.
  state.SetBytesProcessed(state.iterations() * (int64_t(64) << 20));
  std::filesystem::remove(path);
}
BENCHMARK(BM_PlanUploadFile)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  // The command needs exactly four arguments after its name; with any other number the benchmarks
  // run instead.
  if (argc == 6 && std::strcmp(argv[1], "upload") == 0) return uploadCommand(argv[2], argv[3], argv[4], argv[5]);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
