#include "packer/packers/delta/tree_scan.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <string>

#include "base/format.h"
#include "deltapack/chunker.h"
#include "util/threads.h"

namespace qh::packer::delta {
namespace {

constexpr uint64_t kToTheEnd = UINT64_MAX;

struct PieceTask {
  size_t entry;
  size_t piece;
  uint64_t start;
  uint64_t stopAfter;  // kToTheEnd for the last piece
  uint64_t bytes;      // about what the scan reads
};

// The size the build recorded of the file, else the size it has now, or 0
// when it cannot be stat'ed: then its scan is one piece and reports why. The
// size only plans the work: each piece's reading checks the file afresh.
uint64_t plannedSize(const std::string& path, const SourceIdentities* identities) {
  if (const FileIdentity* seen = identities ? identities->find(path) : nullptr) {
    return seen->size > 0 ? static_cast<uint64_t>(seen->size) : 0;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

std::vector<PieceTask> piecesOf(size_t entry, uint64_t size, const ScanPlan& plan) {
  if (plan.pieceSize == 0 || size <= 2 * plan.pieceSize) return {{entry, 0, 0, kToTheEnd, size}};
  const uint64_t count = (size + plan.pieceSize - 1) / plan.pieceSize;
  std::vector<PieceTask> pieces;
  for (uint64_t i = 0; i < count; ++i) {
    const uint64_t start = i * plan.pieceSize;
    const bool last = i + 1 == count;
    const uint64_t stopAfter = last ? kToTheEnd : start + plan.pieceSize + plan.overrun;
    pieces.push_back({entry, i, start, stopAfter, std::min(size, stopAfter) - start});
  }
  return pieces;
}

// Carries the chunks of whole on with those of next, whose scan started at
// start: at the first chunk of whole that ends where a chunk of next begins,
// both chains agree from there on. False when they do not meet.
bool joinAt(FileScan& whole, const FileScan& next, uint64_t start) {
  const auto chunkEnd = [](const deltapack::ScannedChunk& c) { return c.Offset + c.Length; };
  auto mine = std::partition_point(whole.chunks.begin(), whole.chunks.end(),
                                   [&](const deltapack::ScannedChunk& c) { return chunkEnd(c) < start; });
  for (; mine != whole.chunks.end(); ++mine) {
    const uint64_t end = chunkEnd(*mine);
    auto theirs = std::partition_point(next.chunks.begin(), next.chunks.end(),
                                       [&](const deltapack::ScannedChunk& c) { return c.Offset < end; });
    if (theirs == next.chunks.end() || theirs->Offset != end) continue;
    whole.chunks.erase(mine + 1, whole.chunks.end());
    whole.chunks.insert(whole.chunks.end(), theirs, next.chunks.end());
    whole.size = next.size;
    return true;
  }
  return false;
}

// One file's chunks from the scans of its pieces. A piece that the chunks
// before it do not meet is scanned again from where they end.
Result<FileScan> joinPieces(const Context& ctx, const std::string& path, const std::vector<PieceTask>& pieces,
                            std::vector<Result<FileScan>>& scans, deltapack::Chunker& chunker, std::string& block,
                            const SourceIdentities* identities) {
  FileScan whole = std::move(*scans[0]);
  for (size_t k = 1; k < pieces.size(); ++k) {
    if (joinAt(whole, *scans[k], pieces[k].start)) continue;
    Result<FileScan> again =
        scanRange(ctx, path, chunker, block, identities, static_cast<uint64_t>(whole.size), pieces[k].stopAfter);
    if (!again) return again.error();
    whole.chunks.insert(whole.chunks.end(), again->chunks.begin(), again->chunks.end());
    whole.size = again->size;
  }
  return whole;
}

}  // namespace

Result<std::vector<FileScan>> scanEntries(const Context& ctx, const std::vector<SourceEntry>& entries, int workers,
                                          const deltapack::ChunkIdHashFactory& idHash,
                                          const SourceIdentities* identities, const ScanPlan& plan) {
  std::vector<std::vector<PieceTask>> planned;
  std::vector<PieceTask> tasks;
  std::vector<std::vector<Result<FileScan>>> scans(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    planned.push_back(piecesOf(i, plannedSize(entries[i].path, identities), plan));
    tasks.insert(tasks.end(), planned.back().begin(), planned.back().end());
    scans[i].assign(planned.back().size(), Result<FileScan>(newError("not scanned")));
  }
  // The scan ends with the work taken last, so large work taken late would
  // hold it up.
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const PieceTask& a, const PieceTask& b) { return a.bytes > b.bytes; });

  std::atomic<size_t> next{0};
  std::atomic<size_t> firstFailure{entries.size()};
  std::atomic<bool> stop{false};
  const int threads = static_cast<int>(std::min<size_t>(static_cast<size_t>(std::max(1, workers)), tasks.size()));
  Error spawn = util::runOnThreads(
      threads,
      [&](int) {
        deltapack::Chunker chunker = deltapack::newDefaultChunker(idHash);
        std::string block;
        while (!stop) {
          if (ctx.done()) break;
          const size_t taken = next.fetch_add(1);
          if (taken >= tasks.size()) break;
          const PieceTask& task = tasks[taken];
          if (task.entry > firstFailure) continue;
          Result<FileScan>& scan = scans[task.entry][task.piece];
          scan = scanRange(ctx, entries[task.entry].path, chunker, block, identities, task.start, task.stopAfter);
          if (scan) continue;
          size_t known = firstFailure;
          while (task.entry < known && !firstFailure.compare_exchange_weak(known, task.entry)) {
          }
        }
      },
      [&] { stop = true; });
  if (spawn) return spawn;
  if (Error err = ctx.err()) return err;

  deltapack::Chunker chunker = deltapack::newDefaultChunker(idHash);
  std::string block;
  std::vector<FileScan> done;
  done.reserve(entries.size());
  for (size_t i = 0; i < entries.size(); ++i) {
    for (const Result<FileScan>& piece : scans[i]) {
      if (!piece) return errorf("failed to read file %s: %w", entries[i].name, piece.error());
    }
    if (scans[i].size() == 1) {
      done.push_back(std::move(*scans[i][0]));
      continue;
    }
    Result<FileScan> whole = joinPieces(ctx, entries[i].path, planned[i], scans[i], chunker, block, identities);
    if (Error err = ctx.err()) return err;
    if (!whole) return errorf("failed to read file %s: %w", entries[i].name, whole.error());
    done.push_back(std::move(*whole));
  }
  return done;
}

}  // namespace qh::packer::delta
