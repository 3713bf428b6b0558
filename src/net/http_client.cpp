/*
 * Header fields sit in one ordered list that is searched from the front, so a name may occur more
 * than once. Beside it stand two independent helpers: one strips a URL for messages, the other
 * loads a file range into memory.
 */
#include "net/http_client.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/format.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"

namespace qh::net {

void Headers::add(std::string name, std::string value) { fields_.push_back({std::move(name), std::move(value)}); }

void Headers::set(const std::string& name, std::string value) {
  // Matches go first and the new field is appended, so a replaced field moves to the end of the
  // list.
  remove(name);
  add(name, std::move(value));
}

void Headers::remove(const std::string& name) {
  std::erase_if(fields_, [&](const Field& f) { return equalFold(f.name, name); });
}

bool Headers::has(const std::string& name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const Field& f) { return equalFold(f.name, name); });
}

std::string Headers::get(const std::string& name) const {
  for (const Field& f : fields_) {
    if (equalFold(f.name, name)) return f.value;
  }
  return "";
}

std::vector<std::string> Headers::values(const std::string& name) const {
  std::vector<std::string> out;
  for (const Field& f : fields_) {
    if (equalFold(f.name, name)) out.push_back(f.value);
  }
  return out;
}

std::string redactURL(std::string_view url) {
  std::string out(url.substr(0, url.find_first_of("?#")));
  size_t scheme = out.find("://");
  size_t authority = scheme == std::string::npos ? 0 : scheme + 3;
  size_t authorityEnd = std::min(out.find('/', authority), out.size());
  size_t at = out.rfind('@', authorityEnd);
  if (at != std::string::npos && at >= authority) out.erase(authority, at + 1 - authority);
  return out;
}

Result<std::string> readFileSection(const FileSection& file) {
  UniqueFd fd(::open(file.path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", file.path, errno);
  std::string bytes(static_cast<size_t>(file.length), '\0');
  size_t done = 0;
  while (done < bytes.size()) {
    // pread may return fewer bytes than asked for, so each round continues at done.
    ssize_t n = ::pread(fd.get(), bytes.data() + done, bytes.size() - done, static_cast<off_t>(file.offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", file.path, errno);
    // End of file before the full length is an error; otherwise the zero-filled rest would pass as
    // content.
    if (n == 0) return errorf("read %s: file is shorter than the body section", file.path);
    done += static_cast<size_t>(n);
  }
  return bytes;
}

}  // namespace qh::net
