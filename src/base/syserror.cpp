#include "base/syserror.h"

#include <cerrno>
#include <cstring>

namespace qh {

const Error ErrNotExist = newError("file does not exist");

std::string errnoText(int err) {
  char buffer[256];
  // The GNU strerror_r returns the text, which may or may not live in buffer.
  std::string text = ::strerror_r(err, buffer, sizeof buffer);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z') {
    // Keep acronyms such as "I/O error" as they are.
    bool acronym = text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z';
    if (!acronym) text[0] = static_cast<char>(text[0] - 'A' + 'a');
  }
  return text;
}

Error pathError(std::string_view op, std::string_view path, int err) {
  std::string message(op);
  if (!path.empty()) {
    message += ' ';
    message += path;
  }
  message += ": ";
  message += errnoText(err);
  return Error::make(std::move(message), err == ENOENT ? ErrNotExist : Error());
}

}  // namespace qh
