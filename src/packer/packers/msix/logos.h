#pragma once
// The three logo images of the package: rendered from the application's
// icon, or plain placeholders in the tool's blue.

#include <cstdint>
#include <string>

#include "base/error.h"
#include "base/logger.h"

namespace qh::packer::msix {

struct VisualAssets {
  std::string StoreLogo, Square44x44Logo, Square150x150Logo;       // package-relative
  std::string StoreLogoAbs, Square44x44LogoAbs, Square150x150Abs;  // in the staging folder
};

VisualAssets assetsIn(const std::string& contentRoot);

// Creates Assets/ and writes StoreLogo (50), Square44x44Logo (44) and
// Square150x150Logo (150). A failed conversion of the icon warns and falls
// back to placeholders.
Result<VisualAssets> prepareAssets(const std::string& contentRoot, const std::string& iconPath, Logger* logger);

// The icon (ICO or PNG) scaled to size × size, written as PNG and read back.
Error renderWindowsLogo(const std::string& source, const std::string& destination, int size);

// A size × size PNG of one colour (mode 0644).
Error writePlaceholderPNG(const std::string& path, int size, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha);

}  // namespace qh::packer::msix
