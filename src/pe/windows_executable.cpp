/*
 * Customizing works as one transaction on the executable's resources: check the path, open an
 * update, write the icon if one was given, write the version block, then commit. Both kinds of
 * resource go through the same ResourceUpdate handle. A failure after the update was opened ends
 * it with the discard flag set, and the error that caused it is the one returned.
 */
#include "pe/windows_executable.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/format.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "pe/ico.h"
#include "pe/version_info.h"

namespace qh::pe {

Error updateExecutableIcon(ResourceUpdate& handle, const std::string& iconPath) {
  Result<std::vector<IcoImage>> images = readICO(iconPath);
  if (!images.ok()) return errorf("failed to read icon: %w", images.error());
  if (images->empty()) return newError("icon file contains no usable images");
  if (images->size() > 0xFFFF) return newError("icon contains too many images");
  for (size_t i = 0; i < images->size(); i++) {
    // The size check above keeps i at 65534 or less, so i + 1 runs from 1 to 65535 and fits
    // uint16_t without wrapping to 0.
    uint16_t name = static_cast<uint16_t>(i + 1);
    if (Error err = updateResource(handle, kResourceTypeIcon, name, kLanguageEnglishUS, (*images)[i].data)) {
      return errorf("failed to write icon resource #%d: %w", name, err);
    }
  }
  // A group icon refers to its images by number, so it has to be built from the same list and the
  // same first number as the loop above.
  if (Error err =
          updateResource(handle, kResourceTypeGroupIcon, 1, kLanguageEnglishUS, buildGroupIconResource(*images, 1))) {
    return errorf("failed to write group icon resource: %w", err);
  }
  return {};
}

Error customizeWindowsExecutable(const std::string& rawPath, WindowsExecutableOptions options) {
  std::string path = trim(rawPath);
  if (path.empty()) return newError("executable path must not be empty");
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    return errorf("executable is not accessible: %w", pathError("stat", path, errno));
  }
  // Has to run before IconPath and the version fields are read below, since it may change them.
  options.normalize(path);

  Result<std::unique_ptr<ResourceUpdate>> begun = beginUpdateResource(path, false);
  if (!begun.ok()) return errorf("failed to open resource update handle: %w", begun.error());
  std::unique_ptr<ResourceUpdate> handle = std::move(*begun);

  if (!options.IconPath.empty()) {
    if (Error err = updateExecutableIcon(*handle, options.IconPath)) {
      (void)endUpdateResource(std::move(handle), true);
      return err;
    }
  }
  Result<std::string> version = buildVersionInfoResource(options);
  // A failed build and a failed write meet in one error, so both take the discard branch below.
  Error err =
      version.ok() ? updateResource(*handle, kResourceTypeVersion, 1, kLanguageEnglishUS, *version) : version.error();
  if (err) {
    (void)endUpdateResource(std::move(handle), true);
    return errorf("failed to write version resource: %w", err);
  }
  return endUpdateResource(std::move(handle), false);
}

}  // namespace qh::pe
