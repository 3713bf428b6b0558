/*
 * Shortens the XML reply of a refused request to one line for messages. The first Code and Message
 * are cut out by plain substring search, and only then decoded and trimmed. A body without a
 * usable Code, such as an HTML page from a proxy, comes back whole, so what the server said is not
 * lost.
 */
#include "provider/s3_error.h"

#include <optional>

#include "base/strings.h"

namespace qh::provider {
namespace {

// The text of the first <name>...</name> element.
std::optional<std::string_view> elementText(std::string_view body, std::string_view name) {
  std::string open = std::string("<").append(name).append(">");
  std::string close = std::string("</").append(name).append(">");
  size_t start = body.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  size_t end = body.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return body.substr(start, end - start);
}

// The five predefined entities; S3 stores write no others.
std::string decodeEntities(std::string_view text) {
  std::string out = replaceAll(text, "&lt;", "<");
  out = replaceAll(out, "&gt;", ">");
  out = replaceAll(out, "&quot;", "\"");
  out = replaceAll(out, "&apos;", "'");
  // The ampersand goes last: "&amp;lt;" stands for the text "&lt;", and decoding "&amp;" first
  // would go on to turn it into "<".
  return replaceAll(out, "&amp;", "&");
}

}  // namespace

std::string describeS3ErrorBody(std::string_view body) {
  std::optional<std::string_view> code = elementText(body, "Code");
  if (!code || isBlank(*code)) return std::string(body);
  std::string text = trim(decodeEntities(*code));
  std::optional<std::string_view> message = elementText(body, "Message");
  if (message && !isBlank(*message)) text += ": " + trim(decodeEntities(*message));
  return text;
}

}  // namespace qh::provider
