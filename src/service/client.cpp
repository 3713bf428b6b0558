#include "service/client.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/json.h"
#include "base/json_record.h"
#include "base/visible_text.h"
#include "net/url.h"
#include "net/url_escape.h"

namespace qh::service {
namespace {

Error checkMethod(std::string_view method) {
  bool token = !method.empty() && std::all_of(method.begin(), method.end(), [](unsigned char c) {
    return c > 0x20 && c < 0x7f &&
           std::string_view("\"(),/:;<=>?@[\\]{}").find(static_cast<char>(c)) == std::string_view::npos;
  });
  if (!token) return errorf("invalid method %q", method);
  return {};
}

// The members every reply holds; its data is read by the caller's decoder.
struct Envelope {
  int64_t& code;
  std::string& msg;

  template <class V>
  void fields(V& v) {
    v("code", code);
    v("msg", msg);
  }
};

Error decodeEnvelope(const std::string& body, int64_t& code, std::string& msg, bool& empty,
                     const std::function<Error(const nlohmann::json&)>& decodeData) {
  Result<nlohmann::json> doc = json::parseFirstValue(body);
  if (!doc.ok()) return doc.error();
  if (doc->is_null()) {
    empty = true;
    return {};
  }
  Envelope envelope{code, msg};
  if (Error err = json::readParsed(*doc, envelope, "response")) return err;
  // Only ever shown, also inside error messages of several lines: made
  // visible here, once, so no line break or escape of the service's ends up
  // on the terminal.
  msg = visibleText(msg);
  const nlohmann::json* data = json::findMember(*doc, "data");
  return decodeData(data ? *data : nlohmann::json());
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
