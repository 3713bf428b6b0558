// The one parser of addresses: its parts, the host as a request and as an
// origin write it, and what it refuses.
#include <gtest/gtest.h>

#include "net/url.h"

namespace qh::net {
namespace {

TEST(URLParser, PartsAndTheHostAsRequestsAndOriginsWriteIt) {
  struct Case {
    const char* url;
    std::string scheme, host, port, path, hostWithPort, originHost;
  } cases[] = {
      {"https://api.example.com/v1/x?q=1#f", "https", "api.example.com", "", "/v1/x", "api.example.com",
       "api.example.com"},
      {"HTTP://User:Secret@Host.Example:8080", "http", "Host.Example", "8080", "", "Host.Example:8080",
       "host.example:8080"},
      {"https://h.example:443/a%20b", "https", "h.example", "443", "/a%20b", "h.example:443", "h.example"},
      {"http://h.example:80?x", "http", "h.example", "80", "", "h.example:80", "h.example"},
      {"http://[::1]:9000/p", "http", "::1", "9000", "/p", "[::1]:9000", "[::1]:9000"},
      {"http://[::1]", "http", "::1", "", "", "[::1]", "[::1]"},
      {"http://h.example:/x", "http", "h.example", "", "/x", "h.example", "h.example"},
      {"file:///etc/passwd", "file", "", "", "/etc/passwd", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<URLParts> parts = parseURL(c.url);
    ASSERT_TRUE(parts.ok()) << parts.error().message();
    EXPECT_EQ(parts->scheme, c.scheme);
    EXPECT_EQ(parts->host, c.host);
    EXPECT_EQ(parts->port, c.port);
    EXPECT_EQ(parts->path, c.path);
    EXPECT_EQ(parts->hostWithPort(), c.hostWithPort);
    EXPECT_EQ(parts->originHost(), c.originHost);
  }
  EXPECT_EQ(parseURL("https://h").value().portOrDefault(), "443");
  EXPECT_EQ(parseURL("http://h").value().portOrDefault(), "80");
  EXPECT_EQ(parseURL("http://h:8080").value().portOrDefault(), "8080");
}

TEST(URLParser, RefusesWhatNamesNoPlaceToSendTo) {
  struct Case {
    const char* url;
    const char* any;   // parseURL's error; empty when it parses
    const char* http;  // parseHTTPURL's
  } cases[] = {
      {"h:9000", "no scheme", "want an http or https URL with a host: no scheme"},
      {"://h", "no scheme", "want an http or https URL with a host: no scheme"},
      {"/relative/path", "no scheme", "want an http or https URL with a host: no scheme"},
      {"ftp://h", "", "want an http or https URL with a host: scheme \"ftp\""},
      {"http:///bucket", "", "want an http or https URL with a host: no host"},
      {"http://:8080/x", "", "want an http or https URL with a host: no host"},
      {"http://h h/", "invalid host", "want an http or https URL with a host: invalid host"},
      {"http://h\\x/", "invalid host", "want an http or https URL with a host: invalid host"},
      {"http://[::1/", "invalid host", "want an http or https URL with a host: invalid host"},
      {"http://h:port/", "invalid port", "want an http or https URL with a host: invalid port"},
      {"http://h:65536/", "invalid port", "want an http or https URL with a host: invalid port"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    Result<URLParts> any = parseURL(c.url);
    EXPECT_EQ(any.ok() ? "" : any.error().message(), c.any);
    Result<URLParts> http = parseHTTPURL(c.url);
    ASSERT_FALSE(http.ok());
    EXPECT_EQ(http.error().message(), c.http);
  }
}

}  // namespace
}  // namespace qh::net
