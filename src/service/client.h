#pragma once
// The REST client of the hosted service: forms a request from a method and
// a path below the base address, sends it through an HTTPClient (which
// carries the credentials), and decodes the reply envelope
// {"code", "msg", "data"}. It never reads the HTTP status and never judges
// the envelope's code: the callers do.

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "net/http_client.h"

namespace qh::service {

// The envelope of every reply.
template <class T>
struct GeneralResponse {
  int64_t Code = 0;  // 200 means success
  std::string Msg;   // control characters already made visible (see visibleText)
  T Data{};
  // The body was JSON null: a reply without any envelope.
  bool Empty = false;

  bool ok() const { return Code == 200; }
  bool fail() const { return Code != 200; }
};

// A JSON value kept uninterpreted, as compact JSON text; empty when the
// member was absent or null.
struct RawJSON {
  std::string text;
  bool empty() const { return text.empty(); }
};

// Decodes the envelope's data member into a record; null leaves out as it
// is. A member of another JSON type than the record's field fails. Defined
// for every reply record of records.h, lists of them, and RawJSON.
template <class T>
Error decodeData(const nlohmann::json& data, T& out);

// A request record as a JSON body: members in field order, absent optional
// members left out.
template <class T>
std::string encodeBody(const T& request);

class Client {
 public:
  // baseURL is used exactly as given: every request goes to baseURL followed
  // by the path.
  Client(std::string baseURL, std::shared_ptr<net::HTTPClient> httpClient);

  const std::string& baseURL() const { return baseURL_; }
  net::HTTPClient& httpClient() const { return *httpClient_; }

  // Sends method and path (query included) with an optional JSON body and
  // returns the decoded envelope whatever its code. Errors:
  // "create request: %w", "do request: %w", "decode response: %w".
  template <class T>
  Result<GeneralResponse<T>> doRequest(const Context& ctx, std::string_view method, const std::string& path,
                                       const std::optional<std::string>& jsonBody = std::nullopt) const {
    GeneralResponse<T> envelope;
    Error err = exchange(ctx, method, path, jsonBody, envelope.Code, envelope.Msg, envelope.Empty,
                         [&envelope](const nlohmann::json& data) { return decodeData(data, envelope.Data); });
    if (err) return err;
    return envelope;
  }

 private:
  using DataDecoder = std::function<Error(const nlohmann::json& data)>;
  Error exchange(const Context& ctx, std::string_view method, const std::string& path,
                 const std::optional<std::string>& jsonBody, int64_t& code, std::string& msg, bool& empty,
                 const DataDecoder& decodeData) const;

  std::string baseURL_;
  std::shared_ptr<net::HTTPClient> httpClient_;
};

// The reply's message for a failure text: "empty response" for a reply
// without an envelope, else its msg as it stands.
template <class T>
std::string replyMessage(const GeneralResponse<T>& reply) {
  return reply.Empty ? "empty response" : reply.Msg;
}

// Query pairs form-encoded with keys in byte order ("a=1&b=x+y"); empty for
// no pairs.
std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs);

// path, followed by "?" and the encoded query when there is at least one pair.
std::string withQuery(std::string path, std::vector<std::pair<std::string, std::string>> pairs);

}  // namespace qh::service
