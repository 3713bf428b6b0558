// Every endpoint against the fake service: the method, path, query and body
// members the service receives, and the reply decoded.
#include "service/endpoints.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "base/digest.h"
#include "base/json.h"
#include "net/auth_transport.h"
#include "support/fake_service.h"
#include "support/wait_until.h"

namespace qh::service {
namespace {

// Gives the body's top-level names in the order they were sent, which the ordered parser keeps. An
// empty body, invalid JSON and anything but an object all give an empty list, so the caller has to
// tell "no body" apart by other means.
std::vector<std::string> memberNames(const std::string& body) {
  std::vector<std::string> names;
  Result<nlohmann::ordered_json> doc = json::parseOrdered(body);
  if (!doc.ok() || !doc->is_object()) return names;
  for (auto it = doc->begin(); it != doc->end(); ++it) names.push_back(it.key());
  return names;
}

// Runs a table of calls against one fake service and compares the last request it logged with what
// the row expects. The rows form a single story: later ones use the ids that earlier ones stored,
// so their order matters, and a failure early on can make the following rows fail as well.
TEST(EndpointsTest, EveryOperationAgainstTheService) {
  qh::testing::FakeService fake;
  ASSERT_TRUE(fake.running());
  std::shared_ptr<net::HTTPClient> http = net::newCurlClient();
  nlohmann::json user = fake.addUser("ann");
  nlohmann::json session = fake.addSession();
  nlohmann::json app = fake.addApp(user["id"], "Demo");
  std::string appid = app["appid"];
  // Version 1.2.3 and its windows/amd64 target are set up directly in the service, so the rows
  // that read a version do not depend on the ones that create one.
  nlohmann::json version = fake.control("versions", {{"appid", appid}, {"name", "1.2.3"}});
  std::string versionId = version["id"];
  fake.control("targets", {{"version_id", versionId}, {"os", "windows"}, {"arch", "amd64"}, {"status", 1}});

  // Three callers on the same curl client: one without credentials for opening a session, one with
  // the user's token, and one that applies the anonymous session's token in its own way.
  Client plain(fake.url(), http);
  Client asUser(fake.url(), std::make_shared<net::AuthenticatedHTTPClient>(*http, user["access_token"]));
  net::AuthenticatedOptions anonymousOptions;
  anonymousOptions.tokenApplier = net::anonymousTokenApplier();
  Client asAnonymous(fake.url(),
                     std::make_shared<net::AuthenticatedHTTPClient>(*http, session["token"], anonymousOptions));

  Context ctx;
  ApplicationService apps(asUser);
  ChannelService channels(asUser);
  VersionService versions(asUser);
  VersionTargetService targets(asUser);
  // Ids made along the way.
  std::string newApp, channel, newVersion, target, upload, partURL, rotatedToken;
  std::string fileBytes = "artifact bytes";

  // A failed call is reported with its message and gives -1, which can't equal the 200 expected
  // below; the loop then goes on with its other checks.
  auto code = [](const auto& reply) -> int64_t {
    EXPECT_TRUE(reply.ok()) << reply.error().message();
    return reply.ok() ? reply->Code : -1;
  };
  struct Row {
    const char* name;
    std::function<int64_t()> call;
    std::string method;
    // A function rather than a string, because ids such as the channel's are not yet known when
    // the table is built.
    std::function<std::string()> target;  // path and query, as received
    std::vector<std::string> members;     // body members in order; none: no body
  };
  // For paths that are complete while the table is being built; the text is copied into the
  // function. A path with an id made along the way needs a lambda that reads the variable later.
  auto at = [](std::string text) { return [text] { return text; }; };
  std::vector<Row> rows = {
      {"createAnonymousSession",
       [&] { return code(AnonymousService(plain).createAnonymousSession(ctx)); },
       "POST",
       at("/api/anonymous/sessions"),
       {}},
      {"getCurrentAnonymousSession",
       [&] {
         auto r = AnonymousService(asAnonymous).getCurrentAnonymousSession(ctx);
         if (r.ok()) {
           // 8 * 3600 is 28800 seconds, a zone of +08:00: the offset written in the reply is kept
           // when the time is decoded, not folded into UTC.
           EXPECT_EQ(r->Data.ExpiresAt.offsetSeconds(), 8 * 3600);
         }
         return code(r);
       },
       "GET",
       at("/api/anonymous/sessions/current"),
       {}},
      {"getMe",
       [&] {
         auto r = UserService(asUser).getMe(ctx);
         if (r.ok()) {
           EXPECT_EQ(r->Data.Username, "ann");
         }
         return code(r);
       },
       "GET",
       at("/api/auth/me"),
       {}},
      {"listApplications",
       [&] {
         ListOptions options;
         options.Page = 1;
         options.PageSize = 5;
         auto r = apps.listApplications(ctx, options);
         if (r.ok()) {
           // Only the "Demo" application exists at this point; the next row adds a second one, so
           // moving this row down would change the count.
           EXPECT_EQ(r->Data.Items.size(), 1u);
         }
         return code(r);
       },
       "GET",
       at("/api/applications?page=1&page_size=5"),
       {}},
      {"createApplication",
       [&] {
         ApplicationCreateRequest request;
         request.Description = "made by a test";
         request.Name = "Second";
         request.Type = 1;
         auto r = apps.createApplication(ctx, request);
         // The last rows delete this application and leave "Demo" alone, since the other rows work
         // on that one.
         if (r.ok()) newApp = r->Data.Appid;
         return code(r);
       },
       "POST",
       at("/api/applications"),
       {"description", "name", "type"}},
      {"getApplication",
       [&] {
         auto r = apps.getApplication(ctx, appid);
         if (r.ok()) {
           EXPECT_FALSE(r->Data.PublicKey.empty());
         }
         return code(r);
       },
       "GET",
       at("/api/applications/" + appid),
       {}},
      {"updateApplication",
       [&] {
         ApplicationUpdateRequest request;
         // Only the name is set, and the body is expected to hold only that member: fields left
         // unset are not sent at all, so an update does not touch them by accident.
         request.Name = "Renamed";
         return code(apps.updateApplication(ctx, appid, request));
       },
       "PUT",
       at("/api/applications/" + appid),
       {"name"}},
      {"getObfuscatedPublicKey",
       [&] {
         ObfuscatedCodeRequest request;
         request.Language = "go";
         return code(apps.getObfuscatedPublicKey(ctx, appid, request));
       },
       "POST",
       at("/api/applications/" + appid + "/public-key-obfuscated"),
       {"language"}},
      {"createChannel",
       [&] {
         ChannelCreateRequest request;
         request.Name = "beta";
         auto r = channels.createChannel(ctx, appid, request);
         if (r.ok()) channel = r->Data.Id;
         return code(r);
       },
       "POST",
       at("/api/applications/" + appid + "/channels"),
       {"name"}},
      {"setDefaultChannel",
       [&] { return code(channels.setDefaultChannel(ctx, appid, channel)); },
       "PUT",
       [&] { return "/api/applications/" + appid + "/channels/" + channel + "/default"; },
       {}},
      {"updateChannel",
       [&] {
         ChannelUpdateRequest request;
         request.Name = "beta-2";
         return code(channels.updateChannel(ctx, channel, request));
       },
       "PUT",
       [&] { return "/api/channels/" + channel; },
       {"name"}},
      {"listChannelsTyped",
       [&] {
         auto r = channels.listChannelsTyped(ctx, appid);
         if (r.ok()) {
           // One is the channel created above, now called "beta-2"; the other was not made by this
           // test but is already there for the application.
           EXPECT_EQ(r->Data.size(), 2u);
         }
         return code(r);
       },
       "GET",
       at("/api/applications/" + appid + "/channels"),
       {}},
      {"listVersions",
       [&] { return code(versions.listVersions(ctx, appid)); },
       "GET",
       at("/api/applications/" + appid + "/versions"),
       {}},
      {"createVersion",
       [&] {
         VersionCreateRequest request;
         request.Description = "notes";
         request.Name = "2.0.0";
         auto r = versions.createVersion(ctx, appid, request);
         if (r.ok()) newVersion = r->Data.Id;
         return code(r);
       },
       "POST",
       at("/api/applications/" + appid + "/versions"),
       {"description", "name"}},
      {"getLatestVersion",
       [&] {
         GetLatestVersionOptions options;
         options.Channel = "stable";
         auto r = versions.getLatestVersion(ctx, appid, "windows", "amd64", options);
         if (r.ok()) {
           // Version 2.0.0 was created by the row before, yet 1.2.3 is still the answer: it is the
           // one that was given a target for windows/amd64.
           EXPECT_EQ(r->Data.Version.Name, "1.2.3");
         }
         return code(r);
       },
       "GET",
       at("/api/applications/" + appid + "/versions/latest/windows/amd64?channel=stable"),
       {}},
      {"getVersion",
       [&] {
         auto r = versions.getVersion(ctx, versionId);
         if (r.ok()) {
           // The middle number of 1.2.3, decoded from a member of its own in the reply.
           EXPECT_EQ(r->Data.SemverMinor, 2);
         }
         return code(r);
       },
       "GET",
       at("/api/versions/" + versionId),
       {}},
      {"updateVersion",
       [&] {
         VersionUpdateRequest request;
         request.Description = "better notes";
         return code(versions.updateVersion(ctx, versionId, request));
       },
       "PUT",
       at("/api/versions/" + versionId),
       {"description"}},
      {"getVersionQuota",
       [&] { return code(versions.getVersionQuota(ctx, versionId)); },
       "GET",
       at("/api/versions/" + versionId + "/quota"),
       {}},
      {"listVersionTargetsTyped",
       [&] {
         auto r = versions.listVersionTargetsTyped(ctx, versionId);
         if (r.ok()) {
           // Just the target set up at the start; ensureVersionTarget comes later and works on
           // another version.
           EXPECT_EQ(r->Data.size(), 1u);
         }
         return code(r);
       },
       "GET",
       at("/api/versions/" + versionId + "/targets"),
       {}},
      {"ensureVersionTarget",
       [&] {
         EnsureVersionTargetRequest request;
         request.Arch = "amd64";
         request.Os = "windows";
         // No row has created version 3.0.0, so the call has to provide the version as well as the
         // target. This target then carries the rows for gray release, publishing, upload and
         // download.
         request.VersionName = "3.0.0";
         auto r = targets.ensureVersionTarget(ctx, appid, request);
         if (r.ok()) {
           target = r->Data.Target.Id;
           EXPECT_TRUE(r->Data.TargetCreated);
           EXPECT_FALSE(r->Data.Target.ReleaseId.empty());
         }
         return code(r);
       },
       "POST",
       at("/api/applications/" + appid + "/targets/ensure"),
       {"arch", "os", "version_name"}},
      {"getVersionTarget",
       [&] { return code(targets.getVersionTarget(ctx, target)); },
       "GET",
       [&] { return "/api/version-targets/" + target; },
       {}},
      {"grayVersionTarget",
       [&] {
         VersionTargetGrayRequest request;
         request.GrayRatio = 30;
         auto r = targets.grayVersionTarget(ctx, target, request);
         if (r.ok()) {
           EXPECT_EQ(r->Data.GrayRatio, 30);
         }
         return code(r);
       },
       "POST",
       [&] { return "/api/version-targets/" + target + "/gray"; },
       {"gray_ratio"}},
      {"publishVersionTarget",
       [&] { return code(targets.publishVersionTarget(ctx, target)); },
       "POST",
       [&] { return "/api/version-targets/" + target + "/publish"; },
       {}},
      {"unpublishVersionTarget",
       [&] { return code(targets.unpublishVersionTarget(ctx, target)); },
       "POST",
       [&] { return "/api/version-targets/" + target + "/unpublish"; },
       {}},
      {"createTargetUploadSession",
       [&] {
         CreateArtifactUploadRequest request;
         // The MD5 of the very bytes that the completeUpload row sends, and the value that the
         // download row expects back.
         request.Etag = md5Hex(fileBytes);
         request.Filename = "Demo-Setup-3.0.0.exe";
         request.Kind = "full";
         request.Size = static_cast<int64_t>(fileBytes.size());
         auto r = targets.createTargetUploadSession(ctx, target, request);
         if (r.ok()) {
           upload = r->Data.UploadId;
           // The parts arrive as raw JSON text and are parsed here. The 14 bytes of the file
           // should need one part; with any other number partURL stays empty and the PUT in the
           // next row fails.
           Result<nlohmann::json> parts = json::parse(r->Data.Parts.text);
           if (parts.ok() && parts->size() == 1) partURL = (*parts)[0]["presigned_url"];
         }
         return code(r);
       },
       "POST",
       [&] { return "/api/version-targets/" + target + "/uploads"; },
       {"etag", "filename", "kind", "size"}},
      {"completeUpload",
       [&] {
         // The bytes go to the presigned address through the bare client, so the user's token is
         // not attached. It happens before completeUpload so that the completing request is the
         // last one logged, which is the one the loop examines.
         net::Request put;
         put.method = "PUT";
         put.url = partURL;
         put.body = fileBytes;
         Result<net::Response> sent = http->send(put);
         EXPECT_TRUE(sent.ok());
         UploadCompleteRequest request;
         // Completing needs the ETag that the upload was answered with, paired with part number 1.
         // If the PUT failed an empty tag is sent, so the row still runs and reports its result.
         request.Parts = {{sent.ok() ? sent->headers.get("ETag") : "", 1}};
         auto r = UploadService(asUser).completeUpload(ctx, upload, request);
         if (r.ok()) {
           EXPECT_TRUE(r->Data.Completed);
         }
         return code(r);
       },
       "POST",
       [&] { return "/api/uploads/" + upload + "/complete"; },
       {"parts"}},
      {"getTargetDownloadUrl",
       [&] {
         GetTargetDownloadUrlOptions options;
         options.Kind = "full";
         auto r = targets.getTargetDownloadUrl(ctx, target, options);
         if (r.ok()) {
           // Closes the circle: the checksum offered with the download is that of the bytes
           // uploaded two rows earlier.
           EXPECT_EQ(r->Data.Md5, md5Hex(fileBytes));
         }
         return code(r);
       },
       "GET",
       [&] { return "/api/version-targets/" + target + "/download?kind=full"; },
       {}},
      {"deleteVersionTarget",
       [&] { return code(targets.deleteVersionTarget(ctx, target)); },
       "DELETE",
       [&] { return "/api/version-targets/" + target; },
       {}},
      {"deleteVersion",
       [&] { return code(versions.deleteVersion(ctx, newVersion)); },
       "DELETE",
       [&] { return "/api/versions/" + newVersion; },
       {}},
      {"deleteChannel",
       [&] { return code(channels.deleteChannel(ctx, channel)); },
       "DELETE",
       [&] { return "/api/channels/" + channel; },
       {}},
      {"deleteApplication",
       [&] { return code(apps.deleteApplication(ctx, newApp)); },
       "DELETE",
       [&] { return "/api/applications/" + newApp; },
       {}},
      {"rotateAnonymousSessionToken",
       [&] {
         auto r = AnonymousService(asAnonymous).rotateAnonymousSessionToken(ctx);
         // The client itself keeps the token it was built with; the new one is stored for the bind
         // row, which has to present it.
         if (r.ok()) rotatedToken = r->Data.AnonymousToken;
         return code(r);
       },
       "POST",
       at("/api/anonymous/sessions/rotate"),
       {}},
      {"bindAnonymousSession",
       [&] {
         // Binding needs both identities in one request: the user's token as the usual
         // authorization and the rotated anonymous token in the two extra headers. That is why the
         // row expects no body.
         net::AuthenticatedOptions options;
         options.headers = {{"X-Anonymous-Token", rotatedToken}, {"X-Anonymous-Session-Token", rotatedToken}};
         Client binding(fake.url(),
                        std::make_shared<net::AuthenticatedHTTPClient>(*http, user["access_token"], options));
         auto r = AnonymousService(binding).bindAnonymousSession(ctx);
         if (r.ok()) {
           EXPECT_EQ(r->Data.ToUserId, user["id"]);
         }
         return code(r);
       },
       "POST",
       at("/api/anonymous/sessions/bind"),
       {}},
  };
  // Guards against a row getting lost; adding or removing an operation means changing this number
  // too.
  EXPECT_EQ(rows.size(), 33u);
  for (const Row& row : rows) {
    // The call has to come before row.target() is evaluated, since the call may be what stores the
    // id that the path contains.
    EXPECT_EQ(row.call(), 200) << row.name;
    std::vector<nlohmann::json> log = fake.requests();
    ASSERT_FALSE(log.empty());
    // The log grows over the whole test, so only its last entry belongs to this row. The reference
    // points into the local copy, which lives until the end of the pass.
    const nlohmann::json& seen = log.back();
    std::string target = seen["path"].get<std::string>();
    // The service logs path and query apart; they are joined with "?" only when there is a query,
    // to match the form used in the table.
    if (!seen["query"].get<std::string>().empty()) target += "?" + seen["query"].get<std::string>();
    EXPECT_EQ(seen["method"], row.method) << row.name;
    EXPECT_EQ(target, row.target()) << row.name;
    EXPECT_EQ(memberNames(seen["body"]), row.members) << row.name;
    // Complements the name check, which can't tell a missing body from an empty object: a row
    // without members must not announce a content type either, even when it is a POST or PUT.
    EXPECT_EQ(seen["headers"].contains("content-type"), !row.members.empty()) << row.name;
  }
}

// Each fault is set just before the call that meets it, and all calls go to the same path. The
// requests add up in the service's log, which the last part relies on, so an extra call in between
// would upset its count.
TEST(EndpointsTest, TransportFailuresReachTheCaller) {
  qh::testing::FakeService fake;
  ASSERT_TRUE(fake.running());
  std::shared_ptr<net::HTTPClient> http = net::newCurlClient();
  nlohmann::json user = fake.addUser("ann");
  Client asUser(fake.url(), std::make_shared<net::AuthenticatedHTTPClient>(*http, user["access_token"]));
  std::string me = fake.url() + "/api/auth/me";

  fake.addFault({{"path", "/api/auth/me"}, {"drop", "before_reply"}});
  Reply<UserResponse> dropped = UserService(asUser).getMe(Context());
  ASSERT_FALSE(dropped.ok());
  // The message starts with the method and the full address, so the caller can see which request
  // failed; the rest depends on the transport and is left open.
  EXPECT_TRUE(dropped.error().message().starts_with("do request: Get \"" + me + "\": ")) << dropped.error().message();

  // Here the reply has begun and breaks off after 10 bytes. It has to surface as a failed request,
  // not as a short body handed to the decoder.
  fake.addFault({{"path", "/api/auth/me"}, {"drop", "after_bytes"}, {"drop_after", 10}});
  Reply<UserResponse> cut = UserService(asUser).getMe(Context());
  ASSERT_FALSE(cut.ok());
  EXPECT_TRUE(cut.error().message().starts_with("do request: Get \"" + me + "\": ")) << cut.error().message();

  // A redirect to another host arrives there without the token.
  std::string port = fake.url().substr(fake.url().rfind(':') + 1);
  // The same service under another host name: the port is unchanged, so the redirected request
  // still arrives in this log and can be inspected.
  fake.addFault({{"path", "/api/auth/me"}, {"redirect", "http://localhost:" + port + "/api/auth/me"}});
  Reply<UserResponse> redirected = UserService(asUser).getMe(Context());
  ASSERT_TRUE(redirected.ok()) << redirected.error().message();
  // The exchange itself succeeded, so the reply is ok and the refusal shows only in its code. A
  // 401 is what a request without the token should get.
  EXPECT_EQ(redirected->Code, 401);
  nlohmann::json arrived = fake.requests().back();
  EXPECT_EQ(arrived["host"], "localhost:" + port);
  EXPECT_FALSE(arrived["headers"].contains("authorization"));

  // A request held by the service ends when the caller cancels: the gate
  // opens only after the call has returned.
  fake.addFault({{"path", "/api/auth/me"}, {"gate", "held"}});
  auto [ctx, cancel] = withCancel(Context::background());
  std::thread canceller([&, cancel = cancel] {
    // Five requests for this path means the held one has arrived: one dropped, one cut, two for
    // the redirect (the first and the one it led to), and then this one. Cancelling before that
    // would not test a request in flight.
    qh::testing::waitUntil([&] { return fake.requests("GET", "/api/auth/me").size() >= 5; });
    cancel();
  });
  Reply<UserResponse> held = UserService(asUser).getMe(ctx);
  // The thread uses locals of this test by reference, so it has to end before they go away.
  canceller.join();
  // Opened only now, so that the reply can't have ended the call, and opened in any case so that
  // the service does not keep the request waiting.
  fake.control("gates/held/release");
  ASSERT_FALSE(held.ok());
  // The cancellation must stay recognisable through the layers of the client, not just appear as
  // some transport error.
  EXPECT_TRUE(is(held.error(), ErrCanceled)) << held.error().message();
}

}  // namespace
}  // namespace qh::service
