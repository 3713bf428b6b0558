#include "packer/packers/zip/feed_match.h"

#include <sys/stat.h>

#include <string_view>

#include "packer/packers/dir/rel_path.h"

namespace qh::packer::zip {
namespace {

// The source of each file the entries were listed from, by its number.
FeedMatch sourcesByListing(const EntryList& entries, size_t listed) {
  FeedMatch sources(listed, kNoSource);
  uint32_t source = 0;
  for (const ArchiveEntry& entry : entries) {
    if (!S_ISREG(entry.mode)) continue;
    if (entry.listed < listed) sources[entry.listed] = source;
    ++source;
  }
  return sources;
}

// Each of the update package's extra files against the next setup extra
// file of its path.
void matchExtraFiles(const PackOptions& setup, const PackOptions& update, const FeedMatch& sources, FeedMatch& match) {
  size_t next = 0;
  for (size_t file = 0; file < update.ExtraFiles.size(); ++file) {
    for (size_t at = next; at < setup.ExtraFiles.size(); ++at) {
      if (setup.ExtraFiles[at].Path != update.ExtraFiles[file].Path) continue;
      match[file] = sources[at];
      next = at + 1;
      break;
    }
  }
}

// The application files in step: a setup file the update package does not
// list next is a followed folder link, whose files come first.
void matchApplicationFiles(const PackOptions& setup, const PackOptions& update, const FeedMatch& sources,
                           FeedMatch& match) {
  if (setup.TargetDir != update.TargetDir) return;
  const size_t setupExtras = setup.ExtraFiles.size(), updateExtras = update.ExtraFiles.size();
  size_t next = 0;
  for (size_t file = 0; file < update.Files.size(); ++file) {
    const std::string& name = update.Files[file];
    while (next < setup.Files.size() && setup.Files[next] != name && !dir::inFolder(name, setup.Files[next])) ++next;
    if (next == setup.Files.size()) return;
    if (setup.Files[next] == name) match[updateExtras + file] = sources[setupExtras + next++];
  }
}

}  // namespace

FeedMatch matchUpdateFiles(const EntryList& entries, const PackOptions& setup, const PackOptions& update) {
  const FeedMatch sources = sourcesByListing(entries, setup.ExtraFiles.size() + setup.Files.size());
  FeedMatch match(update.ExtraFiles.size() + update.Files.size(), kNoSource);
  matchExtraFiles(setup, update, sources, match);
  matchApplicationFiles(setup, update, sources, match);
  return match;
}

}  // namespace qh::packer::zip
