/*
 * Digests, an HMAC and text encodings computed through OpenSSL. Strings and files take the same
 * path: a Digest is set up for one algorithm, fed by update() and closed once by finish(), whose
 * raw bytes hexEncode can turn into text. digestFile opens the path and leaves the reading to
 * digestOpenFile, which feeds the digest piece by piece, so memory use does not grow with the
 * file.
 */
#include "base/digest.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "base/context.h"
#include "base/regular_file.h"
#include "base/syserror.h"
#include "base/unique_fd.h"

namespace qh {

struct Digest::Impl {
  EVP_MD_CTX* ctx = nullptr;
  ~Impl() { EVP_MD_CTX_free(ctx); }
};

namespace {

// Each algorithm looked up once: handing EVP_DigestInit_ex a built-in
// EVP_MD makes OpenSSL look its implementation up again under a lock shared
// by all threads, which for a digest per small file costs more than the
// hashing. When the lookup fails the built-in one serves.
const EVP_MD* fetched(const char* name, const EVP_MD* builtIn) {
  const EVP_MD* md = EVP_MD_fetch(nullptr, name, nullptr);
  return md ? md : builtIn;
}

const EVP_MD* algorithm(Digest::Kind kind) {
  // Local statics are initialised once even when several threads arrive together; the fetched
  // algorithms are kept until the process ends.
  static const EVP_MD* const md5 = fetched("MD5", EVP_md5());
  static const EVP_MD* const sha256 = fetched("SHA256", EVP_sha256());
  static const EVP_MD* const sha512 = fetched("SHA512", EVP_sha512());
  return kind == Digest::Kind::MD5 ? md5 : kind == Digest::Kind::SHA256 ? sha256 : sha512;
}

}  // namespace

Digest::Digest(Kind kind) : impl_(std::make_unique<Impl>()) {
  impl_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(impl_->ctx, algorithm(kind), nullptr);
}

Digest::~Digest() = default;
Digest::Digest(Digest&&) noexcept = default;
Digest& Digest::operator=(Digest&&) noexcept = default;

void Digest::update(const void* data, size_t size) { EVP_DigestUpdate(impl_->ctx, data, size); }

std::string Digest::finish() {
  // Sized for the largest digest; length tells how much is filled: 16 bytes for MD5, 32 for
  // SHA-256, 64 for SHA-512.
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(impl_->ctx, out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

std::string Digest::finishHex() { return hexEncode(finish()); }

namespace {

std::string digestOf(Digest::Kind kind, std::string_view data) {
  Digest d(kind);
  d.update(data);
  return d.finish();
}

}  // namespace

std::string md5Hex(std::string_view data) { return hexEncode(digestOf(Digest::Kind::MD5, data)); }
std::string sha256Hex(std::string_view data) { return hexEncode(digestOf(Digest::Kind::SHA256, data)); }
std::string sha256(std::string_view data) { return digestOf(Digest::Kind::SHA256, data); }
std::string sha512(std::string_view data) { return digestOf(Digest::Kind::SHA512, data); }

std::string hmacSha256(std::string_view key, std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()), reinterpret_cast<const unsigned char*>(data.data()),
       data.size(), out, &length);
  return std::string(reinterpret_cast<char*>(out), length);
}

Result<std::string> digestFile(const std::string& path, Digest::Kind kind) {
  struct stat info {};
  Result<UniqueFd> opened = openRegularFile(path, O_RDONLY, 0, info);
  if (!opened.ok()) return opened.error();
  return digestOpenFile(opened->get(), path, kind);
}

Result<std::string> digestOpenFile(int fd, const std::string& path, Digest::Kind kind, int64_t* bytesRead,
                                   std::optional<int64_t> knownSize, const Context* ctx) {
  // One buffer of 1 MiB per thread, reused from file to file, so parallel digests neither share it
  // nor allocate it each time.
  thread_local std::vector<char> buffer(1 << 20);
  Digest digest(kind);
  int64_t total = 0;
  for (;;) {
    if (Error err = ctx ? ctx->err() : Error()) return err;
    ssize_t n = ::read(fd, buffer.data(), buffer.size());
    // An interrupted read goes round the loop again, so cancellation is checked before the retry.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) break;
    digest.update(buffer.data(), static_cast<size_t>(n));
    total += n;
    // With knownSize 1,500,000 the first read may fill the buffer (1,048,576) and the second bring
    // 451,424: short, and the total matches, so the loop ends. A full last piece, or a total that
    // differs, reads on until read() returns 0; an absent knownSize equals no total.
    if (static_cast<size_t>(n) < buffer.size() && total == knownSize) break;
  }
  // Set on success only; the error returns above leave the caller's value as it was.
  if (bytesRead) *bytesRead = total;
  return digest.finish();
}

std::string hexEncode(std::string_view bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // Unsigned, so that c >> 4 stays within 0 to 15; a negative char would index before the table.
  // The byte 0xaf gives "af".
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string base64Encode(std::string_view bytes) {
  // Four characters for every three bytes begun, plus one for the NUL that EVP_EncodeBlock
  // appends. Four bytes need 4 * 2 + 1 = 9; the call returns 8, and the resize drops the NUL.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

}  // namespace qh
