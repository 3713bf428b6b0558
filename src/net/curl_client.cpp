#include "net/curl_client.h"

#include <curl/curl.h>

#include <cstring>
#include <mutex>

#include "base/format.h"
#include "base/strings.h"

namespace qh::net {
namespace {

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

std::string schemeOf(const std::string& url) {
  size_t end = url.find("://");
  return end == std::string::npos ? "" : toLower(url.substr(0, end));
}

// State shared with the libcurl callbacks of one transfer.
struct Transfer {
  const Request* request = nullptr;
  CURL* easy = nullptr;
  Response response;
  Error callbackError;  // the first failure of a body source or body sink
};

size_t onHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view line(data, size * count);
  if (line.starts_with("HTTP/")) {
    t->response.headers = Headers();  // a new response of the redirect chain
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
    t->response.headers.add(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

size_t onBody(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string_view chunk(data, size * count);
  long status = 0;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
  if (!t->request->onBody || status < 200 || status > 299) {
    t->response.body.append(chunk);
    return chunk.size();
  }
  if (Error err = t->request->onBody(chunk)) {
    t->callbackError = err;
    return CURL_WRITEFUNC_ERROR;
  }
  return chunk.size();
}

size_t onRead(char* buffer, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  Result<size_t> n = t->request->bodySource->read(buffer, size * count);
  if (!n.ok()) {
    t->callbackError = n.error();
    return CURL_READFUNC_ABORT;
  }
  return *n;
}

int onSeek(void* user, curl_off_t offset, int origin) {
  auto* t = static_cast<Transfer*>(user);
  if (offset != 0 || origin != SEEK_SET) return CURL_SEEKFUNC_CANTSEEK;
  return t->request->bodySource->rewind() ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

struct CurlList {
  curl_slist* list = nullptr;
  ~CurlList() { curl_slist_free_all(list); }
  void add(const std::string& line) { list = curl_slist_append(list, line.c_str()); }
};

class CurlClient : public HTTPClient {
 public:
  explicit CurlClient(CurlClientOptions options) : options_(std::move(options)) { initCurlOnce(); }

  Result<Response> send(const Request& request) override {
    if (Error err = request.context.err()) return err;
    std::string shownURL = redactURL(request.url);
    auto fail = [&](const std::string& reason) {
      return errorf("%s %q: %s", operationName(request.method), shownURL, reason);
    };
    std::string scheme = schemeOf(request.url);
    if (scheme != "http" && scheme != "https") return fail(format("unsupported protocol scheme %q", scheme));

    std::unique_ptr<CURL, void (*)(CURL*)> easy(curl_easy_init(), curl_easy_cleanup);
    if (!easy) return fail("cannot start a transfer");
    Transfer transfer;
    transfer.request = &request;
    transfer.easy = easy.get();
    char errorText[CURL_ERROR_SIZE] = {0};
    CurlList headers;
    configure(easy.get(), request, transfer, headers, errorText);

    CURLcode code = perform(easy.get(), request.context);
    if (Error err = request.context.err()) return err;
    if (transfer.callbackError) return errorf("%s %q: %w", operationName(request.method), shownURL, transfer.callbackError);
    if (code != CURLE_OK) return fail(describe(code, errorText, request.url));
    long status = 0;
    curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &status);
    transfer.response.status = static_cast<int>(status);
    return std::move(transfer.response);
  }

 private:
  void configure(CURL* e, const Request& r, Transfer& t, CurlList& headers, char* errorText) {
    curl_easy_setopt(e, CURLOPT_URL, r.url.c_str());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(kMaxRedirects));
    if (options_.timeout.count() > 0) curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(options_.timeout.count()));
    // The proxy is decided here (empty disables curl's own reading of the
    // environment, which ignores upper-case HTTP_PROXY and loopback rules).
    std::string proxy = proxyFromEnvironment(r.url, options_.env);
    curl_easy_setopt(e, CURLOPT_PROXY, proxy.c_str());
    curl_easy_setopt(e, CURLOPT_NOPROXY, "");
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);

    std::string method = toUpper(r.method.empty() ? "GET" : r.method);
    bool hasBody = r.bodySource || !r.body.empty() || method == "POST" || method == "PUT" || method == "PATCH";
    if (method == "HEAD") {
      curl_easy_setopt(e, CURLOPT_NOBODY, 1L);
    } else if (hasBody) {
      curl_easy_setopt(e, CURLOPT_POST, 1L);
      if (r.bodySource) {
        curl_easy_setopt(e, CURLOPT_READFUNCTION, onRead);
        curl_easy_setopt(e, CURLOPT_READDATA, &t);
        curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, onSeek);
        curl_easy_setopt(e, CURLOPT_SEEKDATA, &t);
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.bodySource->length()));
      } else {
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, r.body.data());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size()));
      }
      if (method != "POST") curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
      // No form content type and no 100-continue round trip unless asked for.
      if (!r.headers.has("Content-Type")) headers.add("Content-Type:");
      if (!r.headers.has("Expect")) headers.add("Expect:");
    } else if (method != "GET") {
      curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    for (const Headers::Field& f : r.headers.fields()) {
      headers.add(f.value.empty() ? f.name + ";" : f.name + ": " + f.value);
    }
    curl_easy_setopt(e, CURLOPT_HTTPHEADER, headers.list);
  }

  // Runs the transfer on a multi handle so that the context's descriptor
  // can wake the wait the moment the context is done.
  static CURLcode perform(CURL* easy, const Context& ctx) {
    std::unique_ptr<CURLM, CURLMcode (*)(CURLM*)> multi(curl_multi_init(), curl_multi_cleanup);
    curl_multi_add_handle(multi.get(), easy);
    CURLcode result = CURLE_ABORTED_BY_CALLBACK;
    int running = 1;
    while (running) {
      if (curl_multi_perform(multi.get(), &running) != CURLM_OK) break;
      if (!running || ctx.done()) break;
      curl_waitfd extra{ctx.waitFd(), CURL_WAIT_POLLIN, 0};
      curl_multi_poll(multi.get(), extra.fd >= 0 ? &extra : nullptr, extra.fd >= 0 ? 1 : 0, 1000, nullptr);
    }
    int queued = 0;
    while (CURLMsg* msg = curl_multi_info_read(multi.get(), &queued)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) result = msg->data.result;
    }
    curl_multi_remove_handle(multi.get(), easy);
    return result;
  }

  std::string describe(CURLcode code, const char* errorText, const std::string& url) const {
    std::string reason;
    if (code == CURLE_OPERATION_TIMEDOUT && options_.timeout.count() > 0) {
      reason = format("request timed out after %s (client time limit)", limitText());
    } else if (code == CURLE_TOO_MANY_REDIRECTS) {
      reason = format("stopped after %d redirects", kMaxRedirects);
    } else if (code == CURLE_UNSUPPORTED_PROTOCOL) {
      reason = "redirected to an unsupported protocol scheme";
    } else {
      reason = errorText[0] ? trim(errorText) : curl_easy_strerror(code);
    }
    // libcurl's texts may name the URL; never let its query through.
    if (size_t q = url.find_first_of("?#"); q != std::string::npos) reason = replaceAll(reason, url.substr(q), "");
    return reason;
  }

  std::string limitText() const {
    auto ms = options_.timeout.count();
    return ms % 1000 == 0 ? format("%ds", ms / 1000) : format("%dms", ms);
  }

  CurlClientOptions options_;
};

}  // namespace

std::shared_ptr<HTTPClient> newCurlClient(CurlClientOptions options) {
  return std::make_shared<CurlClient>(std::move(options));
}

}  // namespace qh::net
