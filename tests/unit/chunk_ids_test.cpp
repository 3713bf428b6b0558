// A file's chunk ids: one kept in place, more apart, the same ids either
// way through copies, moves and assignments.

#include "deltapack/chunk_ids.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace qh::deltapack {
namespace {

std::vector<uint64_t> idsOf(const ChunkIds& ids) { return {ids.begin(), ids.end()}; }

TEST(ChunkIds, KeepTheirIdsInOrderThroughCopiesMovesAndAssignments) {
  const std::vector<std::vector<uint64_t>> cases = {{}, {7}, {7, 7}, {1, 2, 3, 2, 1}};
  for (const std::vector<uint64_t>& want : cases) {
    SCOPED_TRACE(want.size());
    ChunkIds ids(want.size());
    for (size_t i = 0; i < want.size(); ++i) ids[i] = want[i];
    EXPECT_EQ(ids.size(), want.size());
    EXPECT_EQ(ids.empty(), want.empty());
    EXPECT_EQ(idsOf(ids), want);

    ChunkIds copy(ids);
    EXPECT_EQ(idsOf(copy), want);
    ChunkIds moved(std::move(copy));
    EXPECT_EQ(idsOf(moved), want);
    EXPECT_TRUE(copy.empty());  // NOLINT(bugprone-use-after-move): moved from is left empty

    // Assigned over ids of every other size, one and many.
    for (const std::vector<uint64_t>& other : cases) {
      ChunkIds assigned(other.size());
      assigned = ids;
      EXPECT_EQ(idsOf(assigned), want);
      ChunkIds taken(other.size());
      ChunkIds source(ids);
      taken = std::move(source);
      EXPECT_EQ(idsOf(taken), want);
    }
    const ChunkIds& same = ids;
    ids = same;
    EXPECT_EQ(idsOf(ids), want);
  }
  const ChunkIds listed{5, 0, 5};
  EXPECT_EQ(idsOf(listed), (std::vector<uint64_t>{5, 0, 5}));
}

}  // namespace
}  // namespace qh::deltapack
