#pragma once
// The pack-cache build signature: a SHA-256 over every setting that shapes
// the artifacts and the state (type, mode, size, time, link target) of every
// input file. It reads file information only, never contents, except the
// content a link leads to.

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "base/digest.h"
#include "base/error.h"
#include "config/project_resolved.h"
#include "packer/inputs/source_identity.h"
#include "packer/types.h"

namespace qh::packer {

// Typed writes into the signature stream; integers are little-endian.
class SigHasher {
 public:
  SigHasher() : digest_(Digest::Kind::SHA256) {}
  SigHasher& bytes(std::string_view b);
  SigHasher& str(std::string_view s);  // trimmed
  SigHasher& raw(std::string_view s);
  SigHasher& boolean(bool v);
  SigHasher& i64(int64_t v);
  SigHasher& u32(uint32_t v);
  SigHasher& strs(const std::vector<std::string>& list);
  std::string sumHex() {
    digest_.update(pending_);
    return digest_.finishHex();
  }

 private:
  // A few words a row: gathered into pieces of some KiB for the digest.
  static constexpr size_t kPiece = 64 * 1024;
  void put(const void* data, size_t size) {
    pending_.append(static_cast<const char*>(data), size);
    if (pending_.size() < kPiece) return;
    digest_.update(pending_);
    pending_.clear();
  }
  Digest digest_;
  std::string pending_;
};

struct FileState {
  uint32_t mode = 0;
  int64_t size = 0;
  int64_t modTimeNanos = 0;
  std::string linkTarget;
};

// The state of path itself; a symbolic link is not followed.
Result<FileState> fileStateForSignature(const std::string& path);

// Everything the signature covers beside the resolved configuration.
struct SignatureInputs {
  const config::ResolvedConfig* config = nullptr;
  std::string version, releaseID, appURL, licensePath;
  std::string innoSetupTemplate;  // the script template in use; empty when none
  bool omitReleaseID = false, desktopIcon = false, debug = false, localResourceOnly = false;
  std::string setupTarget;
  std::string latestURL;
  // Not copied: the lists must live while the signature is computed.
  std::span<const std::string> files;
  // The update package's files below links to folders, under the links' paths.
  std::span<const std::string> linkedFiles;
  std::vector<ExtraFile> extraRootFiles, extraPkgFiles;
  std::string launcherName, updaterName;
  std::string defaultIconSHA256;
  // Contents the state of a file does not show: the launcher and updater
  // from the bundle, the certificate when signing is on (else empty).
  std::string launcherSHA256, updaterSHA256, pfxSHA256;
  // Found only when the build takes local resources; empty when not found.
  std::string localLauncher, localUpdater;
  // What the build recorded of its input files, which serves for any file
  // that is no link instead of examining it again; null examines them all.
  const SourceIdentities* identities = nullptr;
};

Result<std::string> computePackCacheSignature(const SignatureInputs& inputs);

}  // namespace qh::packer
