/*
 * Fetches documents and files through the client it is given and checks digests. fetchBody keeps
 * the body in memory, while downloadToTemporary streams it into an AtomicFile that it returns
 * uncommitted. Both turn a status other than 200 into an error that carries a shared per-status
 * sentinel as its cause. Checking the hash is a separate step that the caller has to take.
 */
#include "resource/download.h"

#include <map>
#include <mutex>

#include "base/atomic_file.h"
#include "base/digest.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "net/download_limit.h"
#include "util/files.h"

namespace qh::resource {
namespace {

// One sentinel per status, so that the status survives wrapping as an
// identity that httpStatusCode can find.
struct StatusSentinels {
  // Guards byStatus, since the one instance serves the whole process and get may add to the map.
  std::mutex mu;
  std::map<int, Error> byStatus;

  static StatusSentinels& instance() {
    static StatusSentinels sentinels;
    return sentinels;
  }
  // Makes the sentinel on first use and returns that same one afterwards; a fresh error with equal
  // text would not be found by identity.
  Error get(int status) {
    std::lock_guard lock(mu);
    auto it = byStatus.find(status);
    if (it == byStatus.end()) it = byStatus.emplace(status, newError(format("HTTP %d", status))).first;
    return it->second;
  }
  // Walks from the outermost error down its causes and stops at the first sentinel; a null error
  // skips the loop and gives 0.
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

}  // namespace

Error httpStatusError(int status) {
  return Error::make(format("server returned error: HTTP %d", status), StatusSentinels::instance().get(status));
}

int httpStatusCode(const Error& err) { return StatusSentinels::instance().find(err); }

Result<std::string> fetchBody(net::HTTPClient& client, const std::string& url, const Context& ctx) {
  net::Request request;
  request.url = url;
  request.context = ctx;
  Result<net::Response> response = client.send(request);
  if (!response.ok()) return errorf("request failed: %w", response.error());
  if (response->status != 200) return httpStatusError(response->status);
  return std::move(response->body);
}

Result<AtomicFile> downloadToTemporary(net::HTTPClient& client, const std::string& url, const std::string& target,
                                       int64_t announcedSize, const Context& ctx) {
  // The cache is the tool's own: its files get exact bits, since a umask
  // that lets the group write (002) would make them ones others can change.
  Result<AtomicFile> file = AtomicFile::create(target, 0644, Permissions::exact);
  if (!file.ok()) return errorf("failed to create temp file: %w", file.error());
  // Lives outside the callback so that the reason for a failed write is still known after send
  // returns.
  Error writeError;
  net::Request request;
  request.url = url;
  request.context = ctx;
  request.onBody = net::limitDownload(announcedSize, [&](std::string_view chunk) {
    writeError = file->write(chunk);
    return writeError;
  });
  Result<net::Response> response = client.send(request);
  // Comes before the look at the response, so that a failed write is reported as such and not as a
  // failed request.
  if (writeError) return errorf("failed to write file: %w", writeError);
  if (!response.ok()) return errorf("request failed: %w", response.error());
  if (response->status != 200) return httpStatusError(response->status);
  return file;
}

Result<std::string> calculateSHA256(const std::string& path) {
  Result<std::string> digest = digestFile(path, Digest::Kind::SHA256);
  if (!digest.ok()) return digest.error();
  return hexEncode(*digest);
}

Result<bool> checkResourceHash(int fd, const std::string& path, const std::string& md5, const std::string& sha256) {
  // A sha256 that is not blank decides alone: when it differs, a matching md5 does not help.
  std::string want = trim(sha256);
  Digest::Kind kind = Digest::Kind::SHA256;
  if (want.empty()) {
    want = trim(md5);
    kind = Digest::Kind::MD5;
  }
  if (want.empty()) return true;
  // Hashes what is open at fd rather than opening path again, so the answer holds for the caller's
  // file even if the name has since moved to another.
  Result<std::string> got = digestOpenFile(fd, path, kind);
  if (!got.ok()) return got.error();
  return equalFold(hexEncode(*got), want);
}

}  // namespace qh::resource
