#pragma once
// Host paths in the form a program inside a Wine prefix reads them. Wine
// gives each drive letter a folder of the host through a link in the
// prefix's "dosdevices" folder ("c:" -> ../drive_c, "z:" -> /); a path is
// written on the drive whose folder holds it most closely, as winepath -w
// does.

#include <string>
#include <vector>

namespace qh::packer::wine {

struct Drive {
  char letter = 'Z';  // upper case
  std::string root;   // absolute, clean host folder
};

class DriveMap {
 public:
  explicit DriveMap(std::vector<Drive> drives) : drives_(std::move(drives)) {}

  // The drives of the prefix; a prefix without drives yet (Wine creates
  // it on first use) gets the one Wine creates for the host's root, Z:.
  static DriveMap ofPrefix(const std::string& prefix);

  // "/tmp/a b/x.exe" -> "Z:\tmp\a b\x.exe". A relative path is made
  // absolute first. A path no drive holds gets Wine's own form for host
  // paths, "\\?\unix\tmp\...".
  std::string toWindows(const std::string& hostPath) const;

 private:
  std::vector<Drive> drives_;
};

}  // namespace qh::packer::wine
