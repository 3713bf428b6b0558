#pragma once
// Links among the application files and in the folders of extra files. Each
// must lead to something that exists inside its folder, by a relative path
// that stays inside it: the zip and directory layouts carry the link itself,
// which would dangle on the user's machine otherwise. The update package
// carries what a link leads to: a file's bytes, and for a link to a folder
// the files below that folder, under the link's path.

#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/logger.h"
#include "packer/inputs/never_packed.h"
#include "packer/inputs/source_identity.h"

namespace qh::packer {

// The link root/name leads to something that exists, not round a loop of
// links: all a layout that takes the bytes a link leads to asks of it.
Error checkLinkLeadsSomewhere(const std::string& root, const std::string& name);

// Each of links, named relative to root, must lead to a place inside root
// that exists, not round a loop of links. When textTravels (the layout
// carries each link as its own target text, read on the user's machine from
// the link's place: setupLayoutCarriesLinks), also by a relative target text
// that stays inside root. Messages name root as rootName.
Error checkLinksBelow(const std::string& root, const std::string& rootName, const std::vector<std::string>& links,
                      bool textTravels);

// checkLinksBelow of the application folder, named source.root.
Error checkApplicationLinks(const std::string& root, const std::vector<std::string>& links, bool textTravels);

// Where the layout carries each of links (files relative to root) as its
// own text, the entry that text names must be one of files, the files the
// layout carries: the installed copy holds nothing else. A link to a folder
// is left to followFolderLinks.
Error checkLinkTargetsCarried(const std::string& root, const std::vector<std::string>& files,
                              const std::vector<std::string>& links);

struct FollowedFiles {
  // The files in their order, each link to a folder in place of the files
  // below that folder ("<link>/<path below it>"), links among those followed
  // alike; none when no link to a folder is among them, which leaves the
  // files as they were given.
  std::optional<std::vector<std::string>> files;
  // Only the names that came from below a link to a folder.
  std::vector<std::string> linked;
  // The names below such links left out as never packed.
  std::vector<std::string> neverPacked;
};

// The application files (relative to root) as the update package takes
// them. seen tells which of them are links to folders (recorded with the
// links followed). The files below such a link are chosen as the files of
// root are: the tool's own files left out, then the patterns of
// source.files (none selects all), then the files never packed. A link met below one must pass
// checkApplicationLinks; a link to a folder that holds the link itself, or
// a folder met on the way to it, would be followed without end and is
// refused. carried, when given, holds the files that the setup layout
// carries as they are, a link to a folder as the link: each file below
// such a link must then be one of them at its real place.
Result<FollowedFiles> followFolderLinks(const std::string& root, const std::vector<std::string>& files,
                                        const SourceIdentities& seen, const std::vector<std::string>& patterns,
                                        const NeverPacked& never, const std::vector<std::string>* carried = nullptr);

// followFolderLinks of the application files of config (relative to
// Package.Target), each recorded in seen first, as source.files and the
// files never packed choose them; the files below such links left out as
// never packed are named to logger.
Result<FollowedFiles> followApplicationFolderLinks(const config::ResolvedConfig& config,
                                                   const std::vector<std::string>& files, SourceIdentities& seen,
                                                   Logger& logger, const std::vector<std::string>* carried = nullptr);

// The application files of config (relative to Package.Target) with each
// link to a folder replaced by the files below it, as followFolderLinks
// chooses them, for a step that copies what each file leads to; the files
// below such links left out as never packed are named to logger.
Result<std::vector<std::string>> followFolderLinksOnce(const config::ResolvedConfig& config,
                                                       std::vector<std::string> files, Logger& logger);

}  // namespace qh::packer
