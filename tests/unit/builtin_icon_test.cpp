// The built-in icon: one 128-pixel image at 32 bits with a matching mask,
// the same bytes everywhere, read back by file(1).
#include <gtest/gtest.h>

#include <string>

#include "base/digest.h"
#include "packer/launcher/build_icon.h"
#include "packer/launcher/builtin_icon.h"
#include "support/child.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

using qh::testing::run;

uint32_t le(const std::string& bytes, size_t offset, int width) {
  uint32_t value = 0;
  for (int i = width - 1; i >= 0; --i) value = value << 8 | static_cast<uint8_t>(bytes[offset + i]);
  return value;
}

TEST(BuiltinIcon, IsOne128PixelImageAt32BitsWithAMatchingMask) {
  const std::string& ico = builtinIconBytes();
  ASSERT_EQ(ico.size(), 67646u);
  EXPECT_EQ(le(ico, 0, 2), 0u);
  EXPECT_EQ(le(ico, 2, 2), 1u);  // icon
  EXPECT_EQ(le(ico, 4, 2), 1u);  // one image
  EXPECT_EQ(le(ico, 6, 1), 128u);
  EXPECT_EQ(le(ico, 7, 1), 128u);
  EXPECT_EQ(le(ico, 10, 2), 1u);
  EXPECT_EQ(le(ico, 12, 2), 32u);
  EXPECT_EQ(le(ico, 14, 4), 67624u);
  EXPECT_EQ(le(ico, 18, 4), 22u);
  EXPECT_EQ(le(ico, 22, 4), 40u);   // BITMAPINFOHEADER
  EXPECT_EQ(le(ico, 26, 4), 128u);  // width
  EXPECT_EQ(le(ico, 30, 4), 256u);  // colour and mask rows
  EXPECT_EQ(le(ico, 36, 2), 32u);
  EXPECT_EQ(le(ico, 38, 4), 0u);  // uncompressed

  const size_t pixels = 62, mask = pixels + 128 * 128 * 4;
  int transparent = 0, opaque = 0;
  for (int i = 0; i < 128 * 128; ++i) {
    uint8_t alpha = static_cast<uint8_t>(ico[pixels + i * 4 + 3]);
    bool masked = (static_cast<uint8_t>(ico[mask + i / 8]) >> (7 - i % 8)) & 1;
    ASSERT_EQ(masked, alpha == 0) << "pixel " << i;
    transparent += alpha == 0;
    opaque += alpha == 255;
  }
  EXPECT_GT(transparent, 1000);
  EXPECT_GT(opaque, 8000);
  // The drawing is fixed: the same bytes on every run and every compiler.
  EXPECT_EQ(sha256Hex(ico), "712aa2e45de20c5379a38b369035d6aefbd242ff73e81a9443dbf47b539b697d");

  qh::testing::TempDir dir;
  ASSERT_TRUE(extractDefaultIcon(dir.file("icon.ico")).ok());
  // file(1) reads the size bytes as signed: "1 icon, -128x-128, 32 bits/pixel".
  std::string described = run({"file", "-b", dir.file("icon.ico")}).output;
  EXPECT_NE(described.find("icon resource - 1 icon, "), std::string::npos) << described;
  EXPECT_NE(described.find("128x"), std::string::npos) << described;
  EXPECT_NE(described.find("32 bits/pixel"), std::string::npos) << described;
}

}  // namespace
}  // namespace qh::packer
