#pragma once
// Files no package carries, whatever source.files selects: the signing
// certificate that signing.windows.pfx names and everything in a folder
// named .quillhaven-cli (the tool's settings, credentials among them). An
// application folder that holds them (source.root: . in a project that keeps
// its certificate beside the code) would otherwise ship them to everyone
// who downloads the release.

#include <string>
#include <vector>

#include "config/project_resolved.h"
#include "packer/types.h"

namespace qh::packer {

class NeverPacked {
 public:
  // For the application folder root of config.
  NeverPacked(const config::ResolvedConfig& config, const std::string& root);

  // Whether the file at rel (below root, '/'-separated) is one of them; a
  // link is judged by where it leads too.
  bool holds(const std::string& rel, bool link) const;
  // The same for a file below a link to a folder: name is its path through
  // the link, real its path below the folder the link leads to.
  bool holdsBelowLink(const std::string& name, const std::string& real) const;
  // Whether the extra file is the certificate, or goes into a
  // .quillhaven-cli folder.
  bool holdsExtra(const ExtraFile& extra) const;
  // Takes the extra files it holds out of extras, adding their sources to
  // leftOut.
  void leaveOutExtras(std::vector<ExtraFile>& extras, std::vector<std::string>& leftOut) const;

  // One warning naming the files left out, when there are any.
  static void warn(Logger& logger, const std::vector<std::string>& leftOut);

 private:
  bool holdsReal(const std::string& real) const;

  std::string realRoot_;
  std::string certificate_;     // its real path; empty when none is named
  std::string certificateRel_;  // the same below realRoot_; empty when not there
};

}  // namespace qh::packer
