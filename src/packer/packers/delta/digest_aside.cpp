#include "packer/packers/delta/digest_aside.h"

#include "base/digest.h"

namespace qh::packer::delta {

DigestAside::DigestAside(const Context& ctx, int fd, const std::string& path, uint64_t size)
    : stoppable_(withCancel(ctx)) {
  thread_ = std::thread([this, fd, &path, size] {
    Result<std::string> md5 =
        digestOpenFile(fd, path, Digest::Kind::MD5, &bytesRead_, static_cast<int64_t>(size), &stoppable_.first);
    md5_ = md5 ? Result<std::string>(hexEncode(*md5)) : Result<std::string>(md5.error());
  });
}

DigestAside::~DigestAside() {
  stoppable_.second();
  if (thread_.joinable()) thread_.join();
}

Result<std::string> DigestAside::finish(uint64_t& bytesRead) {
  if (thread_.joinable()) thread_.join();
  bytesRead = static_cast<uint64_t>(bytesRead_);
  return md5_;
}

}  // namespace qh::packer::delta
