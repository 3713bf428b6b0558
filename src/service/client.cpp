/*
 * Sends one request and decodes its reply envelope, handing the data member to a decoder that the
 * typed doRequest supplies. The method and the URL are checked before anything is sent. A failure
 * is returned with the name of the stage it came from, and a reply code is passed on without being
 * treated as an error. The query helpers prepare the path that goes into a request.
 */
#include "service/client.h"

#include <algorithm>
#include <nlohmann/json_fwd.hpp>

#include "base/format.h"
#include "base/json_record.h"
#include "base/visible_text.h"
#include "net/reply_envelope.h"
#include "net/url.h"
#include "net/url_escape.h"

namespace qh::service {
namespace {

// Accepts visible ASCII without separators, so a space or line break in the method cannot break up
// the request line. GET passes; an empty method or one with a space inside fails.
Error checkMethod(std::string_view method) {
  bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f &&
           std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
  });
  if (!token) return errorf("invalid method %q", method);
  return {};
}

using DataDecoder = std::function<Error(const nlohmann::json& data)>;

// The envelope's data member, handed as it is read to the caller's decoder.
struct DecodedData {
  // Borrowed from the running call; it must be set before the envelope is read, since readValue
  // dereferences it.
  const DataDecoder* decode = nullptr;
};

Error readValue(const nlohmann::json& v, DecodedData& out, const std::string&, json::Member) {
  // Nothing is stored here: the decoder writes straight into the caller's record, so this code
  // needs no knowledge of its type.
  return (*out.decode)(v);
}

Error decodeEnvelope(const std::string& body, int64_t& code, std::string& msg, bool& empty,
                     const DataDecoder& decodeData) {
  net::ReplyEnvelope<DecodedData> envelope;
  envelope.data.decode = &decodeData;
  Result<bool> read = json::decodeFirstRecord(body, envelope, "response");
  if (!read.ok()) return read.error();
  // A successful read that yields false is the JSON null body, which is reported as empty and not
  // as an error.
  empty = !*read;
  code = envelope.code;
  // Only ever shown, also inside error messages of several lines: made
  // visible here, once, so no line break or escape of the service's ends up
  // on the terminal.
  msg = visibleText(envelope.msg);
  return {};
}

}  // namespace

Client::Client(std::string baseURL, std::shared_ptr<net::HTTPClient> httpClient)
    : baseURL_(std::move(baseURL)), httpClient_(std::move(httpClient)) {}

Error Client::exchange(const Context& ctx, std::string_view method, const std::string& path,
                       const std::optional<std::string>& jsonBody, int64_t& code, std::string& msg, bool& empty,
                       const DataDecoder& decodeData) const {
  net::Request request;
  request.method = std::string(method);
  request.url = baseURL_ + path;
  request.context = ctx;
  if (Error err = checkMethod(method)) return errorf("create request: %w", err);
  if (Error err = net::checkControlCharacters(request.url)) return errorf("create request: %w", err);
  if (jsonBody) {
    request.body = *jsonBody;
    request.headers.set("Content-Type", "application/json");
  }
  Result<net::Response> response = httpClient_->send(request);
  if (!response.ok()) return errorf("do request: %w", response.error());
  // Decoded into locals first, so a failed decode leaves the caller's code, msg and empty
  // untouched.
  int64_t decodedCode = 0;
  std::string decodedMsg;
  bool decodedEmpty = false;
  if (Error err = decodeEnvelope(response->body, decodedCode, decodedMsg, decodedEmpty, decodeData)) {
    return errorf("decode response: %w", err);
  }
  code = decodedCode;
  msg = std::move(decodedMsg);
  empty = decodedEmpty;
  return {};
}

std::string encodeQuery(std::vector<std::pair<std::string, std::string>> pairs) {
  // Stable, so pairs with the same key keep their given order: b=2, a=1, b=1 becomes a=1&b=2&b=1.
  std::stable_sort(pairs.begin(), pairs.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : pairs) {
    if (!out.empty()) out += '&';
    out += net::escapeQueryValue(key) + "=" + net::escapeQueryValue(value);
  }
  return out;
}

std::string withQuery(std::string path, std::vector<std::pair<std::string, std::string>> pairs) {
  if (pairs.empty()) return path;
  return path + "?" + encodeQuery(std::move(pairs));
}

}  // namespace qh::service
