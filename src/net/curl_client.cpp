/*
 * Sends HTTP requests through libcurl and follows redirects itself, so that it can decide at each
 * hop which method, headers and body go on. A send keeps one multi handle and one deadline for the
 * whole chain, while each hop gets a new easy handle and a Transfer that the callbacks fill. A
 * callback can only tell libcurl to abort, so it first records the cause in the Transfer, and that
 * record is read before libcurl's own result code. The wait loop also watches the request's
 * context, so a cancellation ends it early.
 */
#include "net/curl_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <optional>

#include "base/format.h"
#include "base/strings.h"
#include "base/syserror.h"
#include "base/unique_fd.h"
#include "net/url.h"

namespace qh::net {
namespace {

using Clock = std::chrono::steady_clock;

// Global initialisation has to be complete before a handle is created; call_once makes clients
// constructed at the same time wait for the first one to finish it.
void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// "Get", "Post", ... as the operation of an error message.
std::string operationName(const std::string& method) {
  std::string op = toLower(method);
  if (!op.empty()) op[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(op[0])));
  return op;
}

// Without "://" the result is empty, which the scheme check in send rejects, so an address lacking
// a scheme fails and is not taken for http.
std::string schemeOf(const std::string& url) {
  size_t end = url.find("://");
  return end == std::string::npos ? "" : toLower(url.substr(0, end));
}

bool isWebScheme(const std::string& scheme) { return scheme == "http" || scheme == "https"; }

bool isSuccess(long status) { return status >= 200 && status <= 299; }

// Other 3xx codes, such as 300 and 304, go back to the caller even when they carry a Location.
bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Headers that carry our credentials; they never follow a redirect to
// another scheme, host or port.
constexpr const char* kCredentialHeaders[] = {"Authorization", "X-Anonymous-Token", "X-Anonymous-Session-Token"};

bool hasCredentialHeader(const Headers& headers) {
  for (const char* name : kCredentialHeaders) {
    if (headers.has(name)) return true;
  }
  return false;
}

// One request of a redirect chain.
struct Hop {
  std::string method;
  std::string url;
  Headers headers;
  bool withBody = true;  // false once a redirect turned the request into a GET
};

// State shared with the libcurl callbacks of one transfer.
struct Transfer {
  const Request* request = nullptr;
  CURL* easy = nullptr;
  Response response;
  bool truncated = false;  // an unsuccessful body reached kMaxErrorBodyBytes
  bool tooLarge = false;   // a successful body kept in memory passed kMaxReplyBodyBytes
  int fileFd = -1;         // the body file of a FileSection body
  int64_t fileSent = 0;
  Error callbackError;  // the first failure of the body file or the body sink
};

// libcurl passes one complete header line per call, without a terminating null. Each status line
// clears what was gathered, so the headers of an interim or proxy reply do not mix with the final
// ones. The blank line that ends the block has no colon and is skipped. Returning less than the
// full size would abort the transfer.
size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response.headers = Headers();  // a new response (after a proxy's CONNECT reply)
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Picks the destination of a chunk by status: a capped buffer for an unsuccessful reply, otherwise
// the caller's sink or a capped body in memory. The status is known by now because the headers
// come before the body. Each early stop surfaces as CURLE_WRITE_ERROR, and the fields set here
// tell transfer which one it was.
size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!isSuccess(status)) {
    // An error reply is kept for its message only; a huge one is not read on.
    size_t room = kMaxErrorBodyBytes - t->response.body.size();
    // With 10 bytes of room, a chunk of 25 leaves its first 10 and ends the transfer, while a
    // chunk of exactly 10 is accepted whole. No more than room is ever appended, so the
    // subtraction above cannot wrap.
    t->response.body.append(chunk.substr(0, room));
    if (chunk.size() <= room) return chunk.size();
    t->truncated = true;
    return CURL_WRITEFUNC_ERROR;
  }
  if (!t->request->onBody) {
    // Comparing with the space left avoids a sum that could overflow; the stored body never passes
    // the limit, so the difference cannot wrap either.
    if (chunk.size() > kMaxReplyBodyBytes - t->response.body.size()) {
      t->tooLarge = true;
      return CURL_WRITEFUNC_ERROR;
    }
    t->response.body.append(chunk);
    return chunk.size();
  }
  // The sink gets chunks as they arrive, so it may already hold part of a body when the transfer
  // fails later.
  if (Error err = t->request->onBody(chunk)) {
    t->callbackError = err;
    return CURL_WRITEFUNC_ERROR;
  }
  return chunk.size();
}

// Fills libcurl's buffer from the file section, continuing at fileSent. pread does not use the
// descriptor's own position, so fileSent is the only state that onSeek has to change. With a
// length of 100, 90 sent and a buffer of 64, want is 10; a further call finds nothing left and
// returns 0, the end of the body.
size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const FileSection& file = *t->request->bodyFile;
  int64_t left = file.length - t->fileSent;
  size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(size * count)));
  if (want == 0) return 0;
  for (;;) {
    ssize_t n = ::pread(t->fileFd, buffer, want, static_cast<off_t>(file.offset + t->fileSent));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) t->callbackError = pathError("read", file.path, errno);
    // Returning 0 here would look like a normal end of the body, although the length already
    // announced promises more bytes.
    if (n == 0) t->callbackError = errorf("read %s: file is shorter than the body section", file.path);
    if (n <= 0) return CURL_READFUNC_ABORT;
    // The observer gets the offset within the section, so it must run before fileSent advances.
    // After a rewind it sees the same bytes again.
    if (t->request->onBodyFileRead) {
      t->request->onBodyFileRead(t->fileSent, std::string_view(buffer, static_cast<size_t>(n)));
    }
    t->fileSent += n;
    return static_cast<size_t>(n);
  }
}

// libcurl calls this to rewind a body it must send again, for example after a reused connection
// turned out to be dead. Offsets count from the start of the section, not of the file; one equal
// to the length is valid and makes the next read return 0.
int onSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (origin != SEEK_SET || offset < 0 || offset > t->request->bodyFile->length) return CURL_SEEKFUNC_CANTSEEK;
  t->fileSent = offset;
  return CURL_SEEKFUNC_OK;
}

// libcurl copies each line into the list but keeps only a pointer to the list itself, so this
// object has to live until the transfer is over.
struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

// A URL held by libcurl's URL API, which resolves a redirect's address
// against the address it came from.
class CurlURL {
 public:
  CurlURL() : handle_(curl_url(), curl_url_cleanup) {}
  // A second set resolves against the address already held: with path /x/y, a location of ../z
  // gives /z on the same host. The flag lets an unfamiliar scheme parse, so that send can name it
  // in its error.
  bool set(const std::string& url) {
    return handle_ && curl_url_set(handle_.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK;
  }
  // The returned text belongs to libcurl and is freed after copying; a part that cannot be read
  // gives an empty string.
  std::string get(CURLUPart part, unsigned flags = 0) const {
    char* out = nullptr;
    if (curl_url_get(handle_.get(), part, &out, flags) != CURLUE_OK) return "";
    std::string text(out);
    curl_free(out);
    return text;
  }

 private:
  std::unique_ptr<CURLU, void (*)(CURLU*)> handle_;
};

// The request a redirect leads to: 303 (and 301 or 302 after a POST) turn
// it into a body-less GET; 307 and 308 repeat method and body. Credentials
// stay behind when the origin changes.
Hop redirectHop(const Hop& from, int status, const std::string& to, bool sameOrigin) {
  Hop next = from;
  next.url = to;
  // A HEAD stays a HEAD on 303, and a PUT answered with 301 or 302 is repeated with its body.
  bool toGet = (status == 303 && from.method != "HEAD") || ((status == 301 || status == 302) && from.method == "POST");
  if (toGet) {
    next.method = "GET";
    // Later hops are copied from this one, so the body stays dropped: a POST answered with 303 and
    // then 307 repeats the GET without it.
    next.withBody = false;
    next.headers.remove("Content-Type");
    next.headers.remove("Content-Length");
  }
  if (!sameOrigin) {
    // The removal lasts for the rest of the chain, even if a later redirect leads back to the
    // first origin.
    for (const char* name : kCredentialHeaders) next.headers.remove(name);
  }
  return next;
}

// Keeps only its options between calls. Every send makes its own handles, so sends share no curl
// handle and do not reuse each other's connections.
class CurlClient : public HTTPClient {
 public:
  explicit CurlClient(CurlClientOptions options) : options_(std::move(options)) { initCurlOnce(); }

  Result<Response> send(const Request& request) override {
    if (Error err = request.context.err()) return err;
    Hop hop{toUpper(request.method.empty() ? "GET" : request.method), request.url, request.headers, true};
    // hop is captured by reference, so a failure after a redirect names the address being fetched
    // at that moment, while the method stays the caller's.
    auto fail = [&](const std::string& reason) {
      return errorf("%s %q: %s", operationName(request.method), redactURL(hop.url), reason);
    };
    std::string scheme = schemeOf(request.url);
    if (!isWebScheme(scheme)) return fail(format("unsupported protocol scheme %q", scheme));

    std::chrono::milliseconds limit = effectiveLimit(request);
    std::optional<Clock::time_point> deadline;
    // Fixed once before the first hop: with a limit of 30 s and 20 s spent on the first request,
    // the second has 10 s.
    if (limit.count() > 0) deadline = Clock::now() + limit;
    // One multi handle for the whole chain, so its hops share connections.
    std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
    if (!multi) return fail("cannot start a transfer");

    for (int redirects = 0;; redirects++) {
      Result<Response> response = transfer(multi.get(), request, hop, deadline, limit, fail);
      if (!response.ok()) return response.error();
      std::string location = response->headers.get("Location");
      if (!request.followRedirects || !isRedirect(response->status) || location.empty()) return response;
      // The counter holds the redirects already followed. If the maximum were 3, four requests
      // would be sent, and a redirect in the fourth reply would be the error.
      if (redirects == kMaxRedirects) return fail(format("stopped after %d redirects", kMaxRedirects));
      CurlURL next;
      // The order matters: the current address is the base that a relative location is resolved
      // against.
      if (!next.set(hop.url) || !next.set(location)) return fail("cannot follow a redirect to an unparsable address");
      std::string target = next.get(CURLUPART_URL);
      std::string nextScheme = toLower(next.get(CURLUPART_SCHEME));
      if (!isWebScheme(nextScheme)) {
        return fail(format("redirected to an unsupported protocol scheme %q", nextScheme));
      }
      Result<URLParts> from = parseURL(hop.url), to = parseURL(target);
      if (!from.ok() || !to.ok()) return fail("cannot follow a redirect to an unparsable address");
      // Moving from http to https on the same host counts as a change of origin, because the
      // schemes differ.
      bool sameOrigin = from->scheme == to->scheme && from->originHost() == to->originHost();
      bool repeatsRequest = response->status == 307 || response->status == 308;
      // Credentials in a body cannot be stripped as headers can, so a 307 or 308 to another origin
      // ends the chain here. A 303 goes ahead, since redirectHop drops the body and the credential
      // headers.
      if (!sameOrigin && repeatsRequest && (request.credentialsInBody || hasCredentialHeader(hop.headers))) {
        return fail(format("redirect to %s not followed: the request carries credentials", to->hostWithPort()));
      }
      hop = redirectHop(hop, response->status, target, sameOrigin);
    }
  }

 private:
  std::chrono::milliseconds effectiveLimit(const Request& r) const {
    auto client = options_.timeout, own = r.timeout;
    // If neither side sets a limit, the result is zero or less and send sets no deadline.
    if (client.count() <= 0) return own;
    if (own.count() <= 0) return client;
    return std::min(client, own);
  }

  // Runs one hop. After perform, the causes are checked from the most specific to the most
  // general: the context, a callback's recorded error, the size flag, and last libcurl's code,
  // which for an aborting callback says only that reading or writing failed. The deadline governs
  // the time; limit serves the error texts.
  template <class Fail>
  Result<Response> transfer(CURLM* multi, const Request& request, const Hop& hop,
                            std::optional<Clock::time_point> deadline, std::chrono::milliseconds limit,
                            const Fail& fail) {
    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return fail("cannot start a transfer");
    Transfer t;
    t.request = &request;
    t.easy = easy.get();
    UniqueFd file;
    // The file is opened again for each hop that sends it, and the new Transfer starts at fileSent
    // 0, so a repeated request carries the whole section.
    if (hop.withBody && request.bodyFile) {
      file = UniqueFd(::open(request.bodyFile->path.c_str(), O_RDONLY | O_CLOEXEC));
      if (!file.valid())
        return errorf("%s %q: %w", operationName(request.method), redactURL(hop.url),
                      pathError("open", request.bodyFile->path, errno));
      t.fileFd = file.get();
    }
    char errorText[CURL_ERROR_SIZE] = {0};
    CurlList headers;
    configure(easy.get(), request, hop, t, headers, errorText);
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      // libcurl takes a timeout of 0 as no limit, so a remainder of 0 has to fail here and not be
      // passed on.
      if (left <= 0) return fail(timeoutText(limit));
      curl_easy_setopt(easy.get(), CURLOPT_TIMEOUT_MS, static_cast<long>(left));
    }

    CURLcode code = perform(multi, easy.get(), request.context);
    if (Error err = request.context.err()) return err;
    if (t.callbackError) return errorf("%s %q: %w", operationName(request.method), redactURL(hop.url), t.callbackError);
    if (t.tooLarge) return fail(format("reply body exceeds the limit of %d MiB", kMaxReplyBodyBytes >> 20));
    // A write error with truncated set is our own stop: the reply counts as complete, with a
    // shortened body.
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && t.truncated)) {
      // libcurl's own clock for the time limit may end it a little before ours.
      bool atDeadline = deadline && Clock::now() + std::chrono::milliseconds(100) >= *deadline;
      // libcurl reports the time limit, a failed connect and a stall with the same code, so the
      // clock decides. With a limit of 30 s, a timeout after 12 s is a stall, and one after 29.95
      // s is the limit.
      if (code == CURLE_OPERATION_TIMEDOUT && !atDeadline) return fail(stallText(hop.url));
      return fail(describe(code, errorText, hop.url, limit));
    }
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    t.response.status = static_cast<int>(status);
    // A member of a local object is not moved implicitly; without std::move the body would be
    // copied.
    return std::move(t.response);
  }

  // libcurl copies strings such as the URL and the proxy, but keeps bare pointers to the error
  // buffer, the Transfer, the header list and an in-memory body. Those must stay alive and in
  // place until perform returns.
  void configure(CURL* e, const Request& r, const Hop& hop, Transfer& t, CurlList& headers, char* errorText) {
    curl_easy_setopt(e, CURLOPT_URL, hop.url.c_str());
    // Otherwise libcurl would resolve /./ and /../ in the path and request a different one than
    // was given.
    curl_easy_setopt(e, CURLOPT_PATH_AS_IS, 1L);
    // Keeps libcurl from using signals such as SIGALRM for timeouts, which would disturb a process
    // with several threads.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    // A cancelled transfer must not wait for a resolver thread that hangs.
    curl_easy_setopt(e, CURLOPT_QUICK_EXIT, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    long stall = stallSeconds();
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, kStallBytesPerSecond);
    curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, stall);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, stall);
    // If libcurl followed redirects, the scheme and credential checks in send would be skipped.
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);
    // The proxy is decided here (empty disables curl's own reading of the
    // environment, which ignores upper-case HTTP_PROXY and loopback rules).
    std::string proxy = proxyFromEnvironment(hop.url, options_.env);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    // An empty list also overrides the no_proxy variable, which could otherwise undo the choice
    // made above.
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    const std::string& method = hop.method;
    // These three methods send a body even when it is empty, so the request states a length of 0.
    // A DELETE without content takes the last branch and sends none.
    bool hasBody =
        hop.withBody && (r.bodyFile || !r.body.empty() || method == "POST" || method == "PUT" || method == "PATCH");
    if (method == "HEAD") {
      // Tells libcurl to expect no reply body; with only the method name changed it would wait for
      // one.
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      if (r.bodyFile) {
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.bodyFile->length));
      } else {
        // The pointer is not null even for an empty body, so libcurl does not turn to its read
        // callback. The separate size lets a body containing zero bytes go out whole.
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      }
      // This replaces only the method word, so PUT and PATCH reuse the upload set up as a POST.
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      // No form content type unless asked for.
      if (!hop.headers.has("Content-Type")) headers.add("Content-Type:");
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // Never a 100-continue round trip.
    if (!hop.headers.has("Expect")) headers.add("Expect:");
    for (const Headers::Field& f : hop.headers.fields()) {
      // In libcurl's list syntax "Name:" suppresses a header, while "Name;" sends it with an empty
      // value.
      headers.add(f.value.empty() ? f.name + ";" : f.name + ": " + f.value);
    }
    // Set after the last add, because the list's head is null until the first one.
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  }

  // Runs the transfer on the multi handle so that the context's descriptor
  // wakes the wait the moment the context is done.
  static CURLcode perform(CURLM* multi, CURL* easy, const Context& ctx) {
    curl_multi_add_handle(multi, easy);
    // Stands when the loop ends without a completion message, as after a cancellation.
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi, &running) != CURLM_OK) break;
      if (!running || ctx.done()) break;
      curl_waitfd extra{ctx.waitFd(), CURL_WAIT_POLLIN, 0};
      // Socket activity or the context's descriptor ends the wait. The cap of 1000 ms lets a
      // context without a descriptor be noticed within about a second.
      curl_multi_poll(multi, extra.fd >= 0 ? &extra : nullptr, extra.fd >= 0 ? 1 : 0, 1000, nullptr);
    }
    int queued = 0;
    // The result has to be read before the handle is removed, since removal discards its pending
    // message.
    while (CURLMsg* msg = curl_multi_info_read(multi, &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
    }
    // The easy handle must leave the multi handle before transfer cleans it up; the connection can
    // stay behind for the next hop.
    curl_multi_remove_handle(multi, easy);
    return result;
  }

  static std::string describe(CURLcode code, const char* errorText, const std::string& url,
                              std::chrono::milliseconds limit) {
    std::string reason;
    if (code == CURLE_OPERATION_TIMEDOUT && limit.count() > 0) {
      reason = timeoutText(limit);
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      reason = "unsupported protocol scheme";
    } else {
      // The buffer stays empty when libcurl has no detail to give, and the general text for the
      // code takes its place.
      reason = errorText[0] ? trim(errorText) : curl_easy_strerror(code);
    }
    // libcurl's texts may name the URL; never let its query through.
    if (size_t q = url.find_first_of("?#"); q != std::string::npos) reason = replaceAll(reason, url.substr(q), "");
    return reason;
  }

  // 30000 gives "30s" and 1500 gives "1500ms", so no fraction is lost.
  static std::string durationText(std::chrono::milliseconds limit) {
    auto ms = limit.count();
    return ms % 1000 == 0 ? format("%ds", ms / 1000) : format("%dms", ms);
  }

  static std::string timeoutText(std::chrono::milliseconds limit) {
    return format("request timed out after %s (client time limit)", durationText(limit));
  }

  // Never below 1, because libcurl reads 0 as no stall check and, for connecting, as its own much
  // longer default.
  long stallSeconds() const { return std::max<long>(1, static_cast<long>(options_.stallLimit.count())); }

  // libcurl ends a stalled transfer, and one that cannot connect, with the
  // same code as a time limit; this names the host it waited on.
  std::string stallText(const std::string& url) const {
    Result<URLParts> parts = parseURL(url);
    std::string host = parts.ok() ? parts->hostWithPort() : "the server";
    return format("transfer stalled: fewer than %d bytes a second to or from %s for %s", kStallBytesPerSecond, host,
                  durationText(std::chrono::seconds(stallSeconds())));
  }

  CurlClientOptions options_;
};

}  // namespace

std::shared_ptr<HTTPClient> newCurlClient(CurlClientOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace qh::net
