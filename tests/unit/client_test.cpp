// The REST client: how paths and queries are formed, what a request
// carries, and how reply envelopes are decoded (strictly typed, any HTTP
// status, times in the offset the service sent).
#include "service/client.h"

#include <gtest/gtest.h>

#include "net/url_escape.h"
#include "service/endpoints.h"
#include "support/http_fakes.h"

namespace qh::service {
namespace {

using qh::testing::FakeHTTP;
using qh::testing::reply;

// Covers escaping at two levels: the helpers alone, row by row, then the whole addresses that the
// operations hand to a fake transport.
TEST(ServiceClientTest, PathSegmentsAndQueries) {
  struct Segment {
    std::string in, want;
  } segments[] = {
      {"app_1", "app_1"},
      {"a/b", "a%2Fb"},
      {"a?b#c%d", "a%3Fb%23c%25d"},
      {"a b", "a%20b"},
      {"$&+:=@", "$&+:=@"},
      {";,", "%3B%2C"},
      {"é", "%C3%A9"},
      {"", ""},
      // Dot segments would address the parent resource; other dots stay.
      {".", "%2E"},
      {"..", "%2E%2E"},
      {"...", "%2E%2E%2E"},
      {"1.0.0", "1.0.0"},
      {"..a", "..a"},
  };
  // An id has to stay one path segment, so "a/b" becomes "a%2Fb" instead of adding a level. Text
  // beyond ASCII is escaped byte by byte in UTF-8, which turns "é" into "%C3%A9".
  for (const Segment& s : segments) EXPECT_EQ(net::escapePathSegment(s.in), s.want) << s.in;

  struct Query {
    std::vector<std::pair<std::string, std::string>> pairs;
    std::string want;
  } queries[] = {
      {{{"page_size", "20"}, {"page", "2"}}, "page=2&page_size=20"},
      {{{"channel", ""}}, "channel="},
      {{{"q", "a b&c=d/é"}}, "q=a+b%26c%3Dd%2F%C3%A9"},
      {{}, ""},
  };
  // Pairs come out ordered by key: the first row gives page_size before page and expects page
  // first. A space becomes "+" here, while a path segment writes it as "%20".
  for (const Query& q : queries) EXPECT_EQ(encodeQuery(q.pairs), q.want) << q.want;
  // With no pairs the path comes back without a trailing "?".
  EXPECT_EQ(withQuery("/api/x", {}), "/api/x");

  // The operations form their addresses the same way.
  FakeHTTP http;
  // The fake lives on the stack, so the shared pointer gets a deleter that does nothing; the
  // default one would delete an object that was not made with new. The base ends in a slash and
  // the paths start with one. It is joined as given, hence the double slash in the wanted
  // addresses.
  Client client("https://api.example/", std::shared_ptr<net::HTTPClient>(&http, [](net::HTTPClient*) {}));
  Context ctx;
  // Sets the size alone; the wanted address then has no page parameter, so an unset Page is left
  // out rather than sent as a number.
  ListOptions sized;
  sized.PageSize = 50;
  ListOptions paged;
  paged.Page = 2;
  paged.PageSize = 20;
  // A channel set to empty text is sent as "channel=", while a call without options has no query
  // at all. The two rows for getLatestVersion hold that difference.
  GetLatestVersionOptions emptyChannel;
  emptyChannel.Channel = "";
  struct Call {
    std::function<Error()> call;
    std::string wantURL;
  } calls[] = {
      {[&] { return ApplicationService(client).listApplications(ctx).error(); },
       "https://api.example//api/applications"},
      {[&] { return ApplicationService(client).listApplications(ctx, sized).error(); },
       "https://api.example//api/applications?page_size=50"},
      {[&] { return VersionService(client).listVersions(ctx, "a", paged).error(); },
       "https://api.example//api/applications/a/versions?page=2&page_size=20"},
      {[&] { return VersionService(client).getLatestVersion(ctx, "a", "windows", "amd64", emptyChannel).error(); },
       "https://api.example//api/applications/a/versions/latest/windows/amd64?channel="},
      {[&] { return VersionService(client).getLatestVersion(ctx, "a", "windows", "amd64").error(); },
       "https://api.example//api/applications/a/versions/latest/windows/amd64"},
      {[&] { return ApplicationService(client).getApplication(ctx, "team/app?x").error(); },
       "https://api.example//api/applications/team%2Fapp%3Fx"},
      {[&] { return ChannelService(client).deleteChannel(ctx, "").error(); }, "https://api.example//api/channels/"},
  };
  // The call has to run first, since its address is read from the last request the fake recorded.
  // An Error tests false when there is none, and no handler is set, so the fake's default reply
  // has to decode for every operation listed.
  for (const Call& c : calls) {
    EXPECT_FALSE(c.call());
    EXPECT_EQ(http.requests().back().url, c.wantURL);
  }
}

TEST(ServiceClientTest, WhatARequestCarries) {
  FakeHTTP http;
  auto shared = std::shared_ptr<net::HTTPClient>(&http, [](net::HTTPClient*) {});
  Client client("https://api.example", shared);
  auto [ctx, cancel] = withCancel(Context::background());

  ASSERT_TRUE(AnonymousService(client).createAnonymousSession(ctx).ok());
  // Held by value, so these checks do not depend on what the fake records later.
  net::Request bare = http.requests().back();
  EXPECT_EQ(bare.method, "POST");
  EXPECT_EQ(bare.body, "");
  EXPECT_FALSE(bare.headers.has("Content-Type"));
  EXPECT_TRUE(bare.headers.fields().empty());
  // The same wait descriptor on both sides shows that the request got this context and not a fresh
  // one, so cancelling it can reach the transport.
  EXPECT_EQ(bare.context.waitFd(), ctx.waitFd()) << "the caller's context rides on the request";

  ApplicationUpdateRequest onlyName;
  onlyName.Name = "New <name>";
  ASSERT_TRUE(ApplicationService(client).updateApplication(ctx, "a", onlyName).ok());
  net::Request withBody = http.requests().back();
  EXPECT_EQ(withBody.method, "PUT");
  EXPECT_EQ(withBody.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(withBody.body, R"({"name":"New \u003cname\u003e"})");

  ApplicationCreateRequest create;
  create.Name = "Demo";
  create.Type = 2;
  ASSERT_TRUE(ApplicationService(client).createApplication(ctx, create).ok());
  EXPECT_EQ(http.requests().back().body, R"({"name":"Demo","type":2})");
  // Empty text that was set is still sent, unlike the unset Description in the request before.
  // Members are written in alphabetical order, not in the order they are assigned.
  create.Description = "";
  create.Icon = "https://x/icon.png";
  ASSERT_TRUE(ApplicationService(client).createApplication(ctx, create).ok());
  EXPECT_EQ(http.requests().back().body, R"({"description":"","icon":"https://x/icon.png","name":"Demo","type":2})");

  Error canceled = ErrCanceled;
  // The handler reads canceled by reference, so that variable has to live as long as the handler
  // is in use. The return type is spelled out because the lambda returns an Error that must
  // convert to a Result.
  http.setHandler([&](const net::Request&) -> Result<net::Response> { return canceled; });
  Reply<RawJSON> failed = ApplicationService(client).deleteApplication(ctx, "a");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().message(), "do request: context canceled");
  // The added "do request: " text must not hide the cause: callers still have to recognise a
  // cancellation through the wrapping.
  EXPECT_TRUE(is(failed.error(), ErrCanceled));

  // The line break in the base makes the address invalid, so the call fails while the request is
  // built. The count taken before the call proves that the transport was not reached.
  Client broken("https://api.example\n", shared);
  size_t before = http.count();
  Reply<UserResponse> unbuilt = UserService(broken).getMe(ctx);
  ASSERT_FALSE(unbuilt.ok());
  EXPECT_EQ(unbuilt.error().message(),
            "create request: parse \"https://api.example\\n/api/auth/me\": invalid control character in URL");
  EXPECT_EQ(http.count(), before) << "nothing sent";
}

TEST(ServiceClientTest, EnvelopeDecoding) {
  FakeHTTP http;
  Client client("https://api.example", std::shared_ptr<net::HTTPClient>(&http, [](net::HTTPClient*) {}));
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::string wantError;  // empty: decodes
    // The code inside the envelope, which is independent of the HTTP status: the 502 row with code
    // 200 counts as a success.
    int64_t wantCode = 0;
  } cases[] = {
      {"404 envelope", 404, R"({"code":404,"msg":"application not found","data":null})", "", 404},
      {"500 envelope", 500, R"({"code":500,"msg":"boom","data":null})", "", 500},
      {"success in any status", 502, R"({"code":200,"data":{"appid":"a"}})", "", 200},
      {"502 HTML", 502, "<html><body>Bad Gateway</body></html>", "decode response: invalid JSON at line 1, column 1"},
      {"empty 204", 204, "", "decode response: unexpected end of JSON input at line 1, column 1"},
      {"code as text", 200, R"({"code":"200"})",
       "decode response: cannot read response.code: want an integer, got string"},
      {"not an object", 200, "[1,2]", "decode response: cannot read response: want an object, got array"},
      {"type mismatch", 200, R"({"code":200,"data":{"appid":5}})",
       "decode response: cannot read data.appid: want a string, got number"},
      {"float for an integer", 200, R"({"code":200,"data":{"type":2.5}})",
       "decode response: cannot read data.type: want an integer, got number"},
      {"bad time", 200, R"({"code":200,"data":{"created_at":"yesterday"}})",
       "decode response: cannot read data.created_at: \"yesterday\" is not an RFC 3339 time"},
      {"null data", 200, R"({"code":200,"msg":"ok","data":null})", "", 200},
      {"letter case of members", 200, R"({"Code":200,"DATA":{"AppID":"a"}})", "", 200},
      {"text after the value", 200, R"({"code":200} trailing)", "", 200},
  };
  for (const Case& c : cases) {
    // The handler refers to the current row and is replaced before each request, so it is not
    // called with a row that is gone.
    http.setHandler([&](const net::Request&) { return Result<net::Response>(reply(c.status, c.body)); });
    Reply<ApplicationDetailResponse> r = ApplicationService(client).getApplication(Context(), "a");
    if (c.wantError.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().message();
      EXPECT_EQ(r->Code, c.wantCode) << c.name;
      // Two different questions: r.ok() says that the reply could be decoded, r->ok() that the
      // envelope's code is 200. For the 404 envelope the first is true and the second false.
      EXPECT_EQ(r->ok(), c.wantCode == 200) << c.name;
      EXPECT_NE(r->ok(), r->fail()) << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().message(), c.wantError) << c.name;
    }
  }

  // An empty object is not taken as an empty list; the typed list call reports the mismatch.
  http.setHandler([](const net::Request&) { return Result<net::Response>(reply(200, R"({"code":200,"data":{}})")); });
  Reply<std::vector<ChannelResponse>> listAsObject = ChannelService(client).listChannelsTyped(Context(), "a");
  EXPECT_EQ(listAsObject.error().message(), "decode response: cannot read data: want a list, got object");
}

TEST(ServiceClientTest, RecordsKeepWhatTheServiceSent) {
  FakeHTTP http;
  Client client("https://api.example", std::shared_ptr<net::HTTPClient>(&http, [](net::HTTPClient*) {}));
  http.setHandler([](const net::Request&) {
    return Result<net::Response>(reply(200, R"({"code":200,"msg":"ok","data":{
      "appid":"app_1","created_at":"2024-05-01T10:00:00+08:00","updated_at":null,"type":2,
      "anonymous_publisher_id":null,"public_key":"PK","unknown":{"deep":[1]}}})"));
  });
  Reply<ApplicationDetailResponse> app = ApplicationService(client).getApplication(Context(), "app_1");
  ASSERT_TRUE(app.ok()) << app.error().message();
  EXPECT_EQ(app->Msg, "ok");
  EXPECT_EQ(app->Data.Appid, "app_1");
  EXPECT_EQ(app->Data.PublicKey, "PK");
  // The clock time stays as sent. Converted to UTC it would read 02:00:00, and the offset of 28800
  // seconds would be lost.
  EXPECT_EQ(app->Data.CreatedAt.dateTime(), "2024-05-01 10:00:00");
  EXPECT_EQ(app->Data.CreatedAt.offsetSeconds(), 8 * 3600);
  // A null time decodes to the zero time and a null optional id to no value; neither is an error.
  // The unknown member with nested values is skipped.
  EXPECT_TRUE(app->Data.UpdatedAt.isZero());
  EXPECT_FALSE(app->Data.AnonymousPublisherId.has_value());

  for (std::string data : {R"({"deleted":true})", "null", R"("gone")"}) {
    http.setHandler(
        [&](const net::Request&) { return Result<net::Response>(reply(200, R"({"code":200,"data":)" + data + "}")); });
    Reply<RawJSON> deleted = VersionService(client).deleteVersion(Context(), "v");
    ASSERT_TRUE(deleted.ok()) << data;
    // Raw data keeps its JSON text, so "gone" still has its quotes, but null becomes empty text.
    EXPECT_EQ(deleted->Data.text, data == "null" ? "" : data);
  }

  http.setHandler([](const net::Request&) {
    return Result<net::Response>(reply(200, R"({"code":200,"data":{"items":[{"id":"v1","targets":[{"os":"windows"}]},
      null],"total":2,"page":1,"page_size":20,"total_pages":1}})"));
  });
  Reply<PaginatedResponse<VersionResponse>> page = VersionService(client).listVersions(Context(), "a");
  ASSERT_TRUE(page.ok()) << page.error().message();
  // The null entry is kept as a record with empty fields, not dropped, so the list has two items
  // and the second has an empty Id.
  ASSERT_EQ(page->Data.Items.size(), 2u);
  EXPECT_EQ(page->Data.Items[0].Targets.text, R"([{"os":"windows"}])");
  EXPECT_EQ(page->Data.Items[1].Id, "");
  EXPECT_EQ(page->Data.Total, 2);
}

}  // namespace
}  // namespace qh::service
