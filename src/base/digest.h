#pragma once
// Digests and encodings over OpenSSL: MD5, SHA-256, SHA-512, HMAC-SHA-256,
// lower-case hexadecimal and standard Base64 with padding.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace qh {

class Context;

class Digest {
 public:
  enum class Kind { MD5, SHA256, SHA512 };
  explicit Digest(Kind kind);
  ~Digest();
  Digest(Digest&&) noexcept;
  Digest& operator=(Digest&&) noexcept;

  void update(const void* data, size_t size);
  void update(std::string_view data) { update(data.data(), data.size()); }
  // The raw digest bytes; the object is spent afterwards.
  std::string finish();
  std::string finishHex();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

std::string md5Hex(std::string_view data);
std::string sha256Hex(std::string_view data);
std::string sha256(std::string_view data);                            // raw bytes
std::string sha512(std::string_view data);                            // raw bytes
std::string hmacSha256(std::string_view key, std::string_view data);  // raw bytes

// The digest of a whole regular file, read in pieces; raw bytes. The error
// is "open <path>: ...", "read <path>: ..." or, for a named pipe or a
// device, "<path> is a named pipe, not a regular file".
Result<std::string> digestFile(const std::string& path, Digest::Kind kind);
// The digest of what is left to read of the open file fd (named path in the
// error, "read <path>: ..."); raw bytes. bytesRead, when given, is set to
// how much was read. With the size the caller knows the file to have, a
// short read that reaches it ends the read without one more to see the end.
// With ctx, cancellation is checked between pieces and returns its error.
Result<std::string> digestOpenFile(int fd, const std::string& path, Digest::Kind kind, int64_t* bytesRead = nullptr,
                                   std::optional<int64_t> knownSize = std::nullopt, const Context* ctx = nullptr);

std::string hexEncode(std::string_view bytes);
std::string base64Encode(std::string_view bytes);

}  // namespace qh
