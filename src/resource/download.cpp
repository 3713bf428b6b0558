#include "resource/download.h"

#include <fcntl.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <random>

#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "util/files.h"

namespace qh::resource {
namespace {

// One sentinel per status, so that the status survives wrapping as an
// identity that httpStatusCode can find.
struct StatusSentinels {
  std::mutex mu;
  std::map<int, Error> byStatus;

  static StatusSentinels& instance() {
    static StatusSentinels sentinels;
    return sentinels;
  }
  Error get(int status) {
    std::lock_guard lock(mu);
    auto it = byStatus.find(status);
    if (it == byStatus.end()) it = byStatus.emplace(status, newError(format("HTTP %d", status))).first;
    return it->second;
  }
  int find(const Error& err) {
    std::lock_guard lock(mu);
    for (Error e = err; e; e = e.cause()) {
      for (const auto& [status, sentinel] : byStatus) {
        if (e.sameAs(sentinel)) return status;
      }
    }
    return 0;
  }
};

Error writeAll(int fd, std::string_view bytes, const std::string& path) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("write", path, errno);
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

// A new file "<name>.download-<random>" in folder, created 0666 before the
// umask; never an existing file.
Result<std::pair<std::string, UniqueFd>> createTemporary(const std::string& folder, const std::string& name) {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  for (int attempt = 0; attempt < 100; attempt++) {
    std::string candidate = path::join(folder, format("%s.download-%016x", name, random()));
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return std::pair{candidate, UniqueFd(fd)};
    if (errno != EEXIST) return pathError("open", candidate, errno);
  }
  return newError("failed to pick a temporary file name");
}

}  // namespace

Error httpStatusError(int status) {
  return Error::make(format("server returned error: HTTP %d", status), StatusSentinels::instance().get(status));
}

int httpStatusCode(const Error& err) { return StatusSentinels::instance().find(err); }

Result<std::string> fetchBody(net::HTTPClient& client, const std::string& url) {
  net::Request request;
  request.url = url;
  Result<net::Response> response = client.send(request);
  if (!response.ok()) return errorf("request failed: %w", response.error());
  if (response->status != 200) return httpStatusError(response->status);
  return std::move(response->body);
}

Result<std::string> downloadToTemporary(net::HTTPClient& client, const std::string& url, const std::string& folder,
                                        const std::string& name) {
  Result<std::pair<std::string, UniqueFd>> temp = createTemporary(folder, name);
  if (!temp.ok()) return errorf("failed to create temp file: %w", temp.error());
  auto& [tempPath, fd] = *temp;
  auto fail = [&, &tempPath = tempPath](Error err) {
    ::unlink(tempPath.c_str());
    return err;
  };
  Error writeError;
  net::Request request;
  request.url = url;
  request.onBody = [&, &tempPath = tempPath, &fd = fd](std::string_view chunk) {
    writeError = writeAll(fd.get(), chunk, tempPath);
    return writeError;
  };
  Result<net::Response> response = client.send(request);
  if (writeError) return fail(errorf("failed to write file: %w", writeError));
  if (!response.ok()) return fail(errorf("request failed: %w", response.error()));
  if (response->status != 200) return fail(httpStatusError(response->status));
  if (::close(fd.release()) != 0) return fail(errorf("failed to write file: %w", pathError("close", tempPath, errno)));
  return tempPath;
}

Result<std::string> calculateSHA256(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return pathError("open", path, errno);
  Digest digest(Digest::Kind::SHA256);
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return pathError("read", path, errno);
    if (n == 0) break;
    digest.update(buf, static_cast<size_t>(n));
  }
  return digest.finishHex();
}

Result<bool> checkResourceHash(const std::string& path, const std::string& md5, const std::string& sha256) {
  if (std::string want = trim(sha256); !want.empty()) {
    Result<std::string> got = calculateSHA256(path);
    if (!got.ok()) return got.error();
    return equalFold(*got, want);
  }
  if (std::string want = trim(md5); !want.empty()) {
    Result<std::string> got = util::calculateMD5(path);
    if (!got.ok()) return got.error();
    return equalFold(*got, want);
  }
  return true;
}

}  // namespace qh::resource
