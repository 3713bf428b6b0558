#pragma once
// The HTTP client seen by the rest of the tool: one operation, Do, from a
// request to a response. Transports that add tokens or retries wrap another
// HTTPClient; the libcurl client (curl_client.h) is the one that talks to
// the network.

#include <cstdint>
#include <functional>
#include <memory>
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

// A request body read in pieces, for bodies too large to hold in memory.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills up to size bytes; 0 means the end.
  virtual Result<size_t> read(char* buffer, size_t size) = 0;
  // The total length, or -1 when unknown (then sent chunked).
  virtual int64_t length() const = 0;
  // Starts over, for a redirect that repeats the body.
  virtual Error rewind() = 0;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;                         // used when bodySource is empty
  std::shared_ptr<BodySource> bodySource;   // streamed body
  Context context = Context::background();  // cancels the request when done
  // When set, the body of a successful (2xx) response is handed over in
  // pieces as it arrives instead of being kept in Response::body (other
  // responses keep theirs); an error aborts the transfer.
  std::function<Error(std::string_view)> onBody;
};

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
