/*
 * Formats a status code for messages; a code without a reason stays a bare number, without a
 * trailing space.
 */
#include "provider/status_text.h"

#include <string_view>

#include "base/reason_phrase.h"

namespace qh::provider {

std::string statusLine(int status) {
  std::string line = std::to_string(status);
  std::string_view reason = reasonPhrase(status);
  if (!reason.empty()) line.append(" ").append(reason);
  return line;
}

}  // namespace qh::provider
