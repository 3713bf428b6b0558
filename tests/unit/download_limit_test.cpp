/*
 * Checks the cap that limitDownload puts around a body sink, by pushing equal pieces through it
 * until one is refused or a set amount has been sent. An announced size is the cap itself; a size
 * of 0 means none was announced and a fixed bound applies.
 */
#include "net/download_limit.h"

#include <gtest/gtest.h>

#include <string>

namespace qh::net {
namespace {

// Feeds pieces of size bytes until the limit refuses one; gives how many
// bytes the sink took and the refusal.
std::pair<int64_t, Error> feed(int64_t announcedSize, size_t piece, int64_t upTo) {
  int64_t taken = 0;
  BodySink sink = limitDownload(announcedSize, [&](std::string_view chunk) {
    taken += static_cast<int64_t>(chunk.size());
    return Error();
  });
  std::string bytes(piece, 'x');
  for (int64_t sent = 0; sent < upTo; sent += static_cast<int64_t>(piece)) {
    if (Error err = sink(bytes)) return {taken, err};
  }
  return {taken, Error()};
}

TEST(DownloadLimit, StopsAtTheAnnouncedSizeOrTheBound) {
  auto [exact, none] = feed(10, 5, 10);
  EXPECT_EQ(exact, 10);
  EXPECT_FALSE(none);

  // Two pieces of 4 make 8; a third would make 12, past 10, and is refused whole instead of being
  // cut to fit.
  auto [announced, tooLarge] = feed(10, 4, 1 << 20);
  EXPECT_EQ(announced, 8) << "the piece that passes the size is not taken";
  EXPECT_EQ(tooLarge.message(), "the download is larger than the 10 bytes announced for it");

  // Offering twice the bound makes sure the loop ends by a refusal, not by running out of data.
  auto [bounded, unannounced] = feed(0, 1 << 20, kUnannouncedDownloadLimit * 2);
  EXPECT_EQ(bounded, kUnannouncedDownloadLimit);
  EXPECT_EQ(unannounced.message(), "the download is larger than 256 MiB, the most taken when no size is announced");
}

}  // namespace
}  // namespace qh::net
