#pragma once
// A zip archive of one folder, with the folder as the archive's single top
// folder: folders stored (name ending in "/"), links stored with their
// target text, files deflated on a worker pool and written in walk order.
// The archive appears under its name only once complete; a failed or
// cancelled run leaves nothing behind.

#include <cstdint>
#include <string>

#include "base/atomic_file.h"
#include "base/context.h"
#include "base/error.h"
#include "packer/inputs/source_identity.h"
#include "packer/packers/zip/deflate_pool.h"
#include "packer/packers/zip/entry_list.h"

namespace qh::packer::zip {

struct WrittenArchive {
  std::string md5;  // of the archive's bytes, lower-case hexadecimal
  int64_t size = 0;
  std::string sha512;  // Base64, when asked for; empty otherwise
};

// Writes the archive of folder to archivePath (mode 0644 before the umask).
// Failures: "failed to create zip file: %w", "failed to write zip archive:
// %w" (walking, reading, writing, cancellation), "failed to finalize zip
// archive: %w" (central directory), "failed to close zip file: %w".
Result<WrittenArchive> writeFolderArchive(const Context& ctx, const std::string& folder, const std::string& archivePath,
                                          const DeflateTuning& tuning);

// The same for entries listed beforehand (as a walk lists them), each read
// from its path; with identities, every file and link is checked against
// its record as it is read. With ops (tests), the archive is written
// through them with the mode exactly 0644. withSHA512 also takes the
// archive's SHA-512. With feed (made of these entries), the files it feeds
// are deflated from another reader's read of them.
Result<WrittenArchive> writeEntriesArchive(const Context& ctx, const EntryList& entries, const std::string& archivePath,
                                           const DeflateTuning& tuning, const SourceIdentities* identities = nullptr,
                                           FileOps* ops = nullptr, bool withSHA512 = false, ReadFeed* feed = nullptr);

}  // namespace qh::packer::zip
