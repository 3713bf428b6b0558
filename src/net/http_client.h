#pragma once
// The HTTP client seen by the rest of the tool: one operation, Do, from a
// request to a response. Transports that add tokens or retries wrap another
// HTTPClient; the libcurl client (curl_client.h) is the one that talks to
// the network.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace qh::net {

// Header fields in order; names compare without regard to case.
class Headers {
 public:
  struct Field {
    std::string name;
    std::string value;
  };

  void add(std::string name, std::string value);
  // Replaces every field of the name with one.
  void set(const std::string& name, std::string value);
  void remove(const std::string& name);
  bool has(const std::string& name) const;
  // The first value of the name, or "".
  std::string get(const std::string& name) const;
  std::vector<std::string> values(const std::string& name) const;
  const std::vector<Field>& fields() const { return fields_; }

 private:
  std::vector<Field> fields_;
};

// A byte range of a file sent as the request body. It is read from disk as
// it goes out, so it can be replayed (on a redirect) and never sits in memory.
struct FileSection {
  std::string path;
  int64_t offset = 0;
  int64_t length = 0;
};

// The bytes of the section, for senders that must hold a body in memory.
Result<std::string> readFileSection(const FileSection& file);

struct Request {
  std::string method = "GET";
  // Sent with its path bytes as written: no dot segment is removed.
  std::string url;
  Headers headers;
  std::string body;                     // used when bodyFile is empty
  std::optional<FileSection> bodyFile;  // the body read from a file instead
  // Told each piece read from bodyFile to be sent, with its offset within
  // the section: for progress displays and digests of what was sent. A body
  // sent again (a redirect, a retried connection) starts again at offset 0.
  std::function<void(int64_t offset, std::string_view bytes)> onBodyFileRead;
  Context context = Context::background();  // cancels the request when done
  // Limit for this request, redirects and body included; zero for none. The
  // client's own limit applies too, whichever ends first.
  std::chrono::milliseconds timeout{0};
  // Redirects are followed unless this is false; then a 3xx comes back as
  // the response.
  bool followRedirects = true;
  // The body holds a secret (a refresh token): like credential headers, it
  // is never repeated to another origin.
  bool credentialsInBody = false;
  // When set, the body of a successful (2xx) response is handed over in
  // pieces as it arrives instead of being kept in Response::body (other
  // responses keep theirs); an error aborts the transfer. Without it the
  // body is kept, up to kMaxReplyBodyBytes.
  std::function<Error(std::string_view)> onBody;
};

// The most of an unsuccessful (non-2xx) reply's body that is read; the
// rest is left unread.
inline constexpr size_t kMaxErrorBodyBytes = 64 * 1024;

// The most of a successful reply's body kept in Response::body; a longer
// one fails the request. Far above any document the tool reads whole;
// bodies handed to onBody are not limited.
inline constexpr size_t kMaxReplyBodyBytes = 16 * 1024 * 1024;

struct Response {
  int status = 0;
  Headers headers;  // of the final response when redirects were followed
  std::string body;
};

class HTTPClient {
 public:
  virtual ~HTTPClient() = default;
  // A transport failure is an error; any HTTP status is a response.
  virtual Result<Response> send(const Request& request) = 0;
};

// The request URL as error messages show it: without user information,
// query or fragment, so no token or signature ends up in a message.
std::string redactURL(std::string_view url);

}  // namespace qh::net
