/*
 * Puts the three logo images into the staging folder, either from the application's icon or as
 * squares of one colour. For each logo the icon is read, decoded, scaled, encoded, written and
 * then decoded again from disk. prepareAssets treats the logos as one set: if one conversion
 * fails, placeholders replace all three. A failure to create the folder or to write a placeholder
 * ends the step with an error.
 */
#include "packer/packers/msix/logos.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/dirs.h"
#include "base/format.h"
#include "base/path.h"
#include "base/regular_file.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "base/whole_file.h"
#include "packer/packers/msix/icon_decode.h"
#include "packer/packers/msix/png_codec.h"
#include "packer/packers/msix/scale.h"
#include "pe/ico.h"

namespace qh::packer::msix {
namespace {

constexpr int kStoreLogoSize = 50;
constexpr int kSquare44Size = 44;
constexpr int kSquare150Size = 150;

Error writeBytes(const std::string& path, std::string_view bytes) {
  // O_TRUNC matters when a placeholder replaces a longer file left by a conversion: no old bytes
  // remain behind the new ones.
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!fd.valid()) return pathError("open", path, errno);
  while (!bytes.empty()) {
    ssize_t n = ::write(fd.get(), bytes.data(), bytes.size());
    // A signal that interrupts the write before any byte is taken is no failure, so the same bytes
    // are tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", path, errno);
    // write may take fewer bytes than offered; the loop goes on with the rest.
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  // Some file systems report a failed write only at close, so its result counts as well.
  if (int err = fd.close()) return pathError("close", path, err);
  return Error();
}

// The conversion counts only when the file on disk decodes to the size asked for.
Error verifyPNG(const std::string& path, int size) {
  Result<std::string> written = readWholeFile(path);
  if (!written.ok()) return written.error();
  Result<RgbaImage> decoded = decodePNG(*written);
  if (!decoded.ok()) return decoded.error();
  if (decoded->width != size || decoded->height != size)
    return errorf("written png is %dx%d, want %dx%d", decoded->width, decoded->height, size, size);
  return Error();
}

Error convertIcon(const std::string& source, const std::string& destination, int size) {
  // The size limit applies before decoding, so an oversized file is turned away without being held
  // in memory.
  Result<std::string> bytes = readBoundedFile(source, pe::kMaxIconFileBytes);
  if (!bytes.ok()) return bytes.error();
  Result<RgbaImage> icon = decodeIcon(*bytes);
  if (!icon.ok()) return icon.error();
  Result<std::string> png = encodePNG(scaleImage(*icon, size));
  if (!png.ok()) return png.error();
  if (Error err = writeBytes(destination, *png)) return err;
  return verifyPNG(destination, size);
}

}  // namespace

VisualAssets assetsIn(const std::string& contentRoot) {
  VisualAssets a;
  // The relative names keep forward slashes and must match the files written below contentRoot,
  // which is why the absolute paths are built from them.
  a.StoreLogo = "Assets/StoreLogo.png";
  a.Square44x44Logo = "Assets/Square44x44Logo.png";
  a.Square150x150Logo = "Assets/Square150x150Logo.png";
  a.StoreLogoAbs = path::join(contentRoot, a.StoreLogo);
  a.Square44x44LogoAbs = path::join(contentRoot, a.Square44x44Logo);
  a.Square150x150Abs = path::join(contentRoot, a.Square150x150Logo);
  return a;
}

Error renderWindowsLogo(const std::string& source, const std::string& destination, int size) {
  if (isBlank(source)) return newError("source icon path is empty");
  if (Error err = convertIcon(source, destination, size)) return errorf("convert icon to png: %w", err);
  return Error();
}

Error writePlaceholderPNG(const std::string& path, int size, uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
  RgbaImage image;
  image.width = image.height = size;
  image.pixels.reserve(static_cast<size_t>(size) * size * 4);
  // Four bytes for each pixel: a size of 50 gives 2,500 pixels and 10,000 bytes.
  for (int i = 0; i < size * size; i++) image.pixels.insert(image.pixels.end(), {red, green, blue, alpha});
  Result<std::string> png = encodePNG(image);
  if (!png.ok()) return errorf("encode placeholder icon: %w", png.error());
  if (Error err = writeBytes(path, *png)) return errorf("create placeholder icon: %w", err);
  return Error();
}

Result<VisualAssets> prepareAssets(const std::string& contentRoot, const std::string& iconPath, Logger* logger) {
  VisualAssets assets = assetsIn(contentRoot);
  // The folder must exist before the first logo, as writeBytes creates files but no folders.
  if (Error err = makeDirs(path::join(contentRoot, "Assets"), 0755))
    return errorf("failed to create assets directory: %w", err);
  // The table points into assets, so assets has to stay in place until both loops are done.
  const std::pair<const std::string*, int> logos[] = {{&assets.StoreLogoAbs, kStoreLogoSize},
                                                      {&assets.Square44x44LogoAbs, kSquare44Size},
                                                      {&assets.Square150x150Abs, kSquare150Size}};
  if (!isBlank(iconPath)) {
    Error failed;
    for (const auto& [file, size] : logos) {
      // The assignment is also the test: the first error stops the loop and stays in failed for
      // the check after it.
      if ((failed = renderWindowsLogo(iconPath, *file, size))) break;
    }
    if (!failed) return assets;
    if (logger) logger->warn("Failed to convert icon for MSIX visual assets, using generated placeholders");
  }
  // Starts again from the first logo, so files already converted are overwritten and the set does
  // not mix icon and placeholder.
  for (const auto& [file, size] : logos) {
    if (Error err = writePlaceholderPNG(*file, size, 31, 111, 193, 255)) return err;
  }
  return assets;
}

}  // namespace qh::packer::msix
