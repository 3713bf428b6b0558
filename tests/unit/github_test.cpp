// The GitHub release provider against the fake GitHub API
// (tests/fakes/github_api.py), through the real libcurl client: release
// lookup and creation as a draft, same-named asset replacement after the
// uploads, streamed uploads with their exact headers, failures, and where
// the token goes.
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/strings.h"
#include "net/curl_client.h"
#include "provider/github.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/pseudo_terminal.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::provider {
namespace {

using testing::TempDir;

// The environment holds this value with blanks around it, the headers must carry it without them,
// and no output may contain it.
const std::string kToken = "ghp_Secret-Token-0123456789";

// One fake API process; requests to it and its log through plain HTTP.
class FakeGitHub {
 public:
  // The server picks its port and announces it on its first line: "PORT 40123" gives 40123 after
  // the five leading characters. Without that line port_ stays 0 and later requests fail.
  FakeGitHub() : process_({"python3", testing::testsPath("fakes/github_api.py")}) {
    if (process_.firstLine().starts_with("PORT ")) port_ = std::stoi(process_.firstLine().substr(5));
  }
  std::string url(const std::string& path = "") const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

  // Drives the fake itself, apart from the API under test; these requests do not appear in its
  // log. The default body is JSON null, which sends no body. A failed request or an empty reply
  // yields JSON null, so callers get a value in every case.
  nlohmann::json control(const std::string& method, const std::string& name, const nlohmann::json& body = {}) {
    net::Request r;
    r.method = method;
    r.url = url("/__control/" + name);
    if (!body.is_null()) r.body = body.dump();
    Result<net::Response> reply = http_->send(r);
    EXPECT_TRUE(reply.ok()) << reply.error().message();
    if (!reply.ok() || reply->body.empty()) return nullptr;
    return nlohmann::json::parse(reply->body);
  }
  nlohmann::json log() { return control("GET", "log"); }
  void reset() { control("POST", "reset"); }

 private:
  testing::BackgroundChild process_;
  int port_ = 0;
  std::shared_ptr<net::HTTPClient> http_ = net::newCurlClient();
};

// The values of a header in a logged request.
std::vector<std::string> headerValues(const nlohmann::json& entry, const std::string& name) {
  std::vector<std::string> values;
  // The log keeps headers as name and value pairs, repeats included. Comparing the result with a
  // one-element list therefore also proves that the header was sent just once. Names are matched
  // without regard to case.
  for (const auto& field : entry["headers"]) {
    if (equalFold(field[0].get<std::string>(), name)) values.push_back(field[1]);
  }
  return values;
}

config::ResolvedConfig projectConfig() {
  config::ResolvedConfig c;
  c.ProductName = "Demo App";
  c.Package.Name = "demo";
  c.Publish.Provider = "github";
  c.Publish.GitHub.Owner = "acme";
  c.Publish.GitHub.Repo = "demo";
  // Holds the name of the variable, not the token; the fixture's env_ provides the value under the
  // same name.
  c.Publish.GitHub.TokenEnv = "QH_TEST_GH_TOKEN";
  c.Publish.GitHub.LatestFile = "latest.yml";
  return c;
}

// All tests of the suite share one fake server, which is reset before each, while the files,
// output and environment belong to a single test. A test prepares the server through control(),
// runs publish() and then reads the server's log and releases.
class GitHubTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { github_ = new FakeGitHub(); }
  static void TearDownTestSuite() {
    delete github_;
    github_ = nullptr;
  }

  void SetUp() override {
    // The server outlives the single test, so releases, faults and logged requests of an earlier
    // one must go, or the exact request counts below would be off.
    github_->reset();
    // The order matters: uploads and renames are expected in the log in this same order. The two
    // binaries are 614407 and 1228800 bytes of generated data, enough to be sent in many pieces.
    const std::pair<std::string, std::string> files[] = {
        {"Demo App-Setup-1.4.0.exe", testing::randomBytes(600 * 1024 + 7, 11)},
        {"demo-1.4.0-full.bin", testing::randomBytes(1200 * 1024, 12)},
        {"demo-1.4.0.json", "{\"releaseId\":\"r\"}"},
        {"latest.yml", "version: 1.4.0\n"},
    };
    for (const auto& [name, bytes] : files) {
      testing::writeFile(dir_.file(name), bytes);
      artifacts_.push_back({dir_.file(name), name, detectPublishArtifactContentType(name)});
    }
  }

  Result<std::string> publish(const config::ResolvedConfig& config, const std::string& description = "") {
    // Points the provider at the fake and answers its variable look-ups from env_ instead of the
    // process environment. A name that is not in the map comes back as an empty string.
    GitHubAccess access{github_->url(), [this](const std::string& name) { return env_[name]; }};
    Result<std::string> result =
        publishToGitHub(Context::background(), *http_, &console_, config, "1.4.0", description, artifacts_, access);
    // Gathers all a user could see: normal output, terminal, and the returned address or error.
    // Since every test publishes through here, each success and failure is searched for the token.
    std::string everything = out_.text() + terminal_.text() + (result.ok() ? *result : result.error().message());
    EXPECT_EQ(everything.find(kToken), std::string::npos) << "the token was shown";
    return result;
  }

  static FakeGitHub* github_;
  std::shared_ptr<net::HTTPClient> http_ = net::newCurlClient();
  std::map<std::string, std::string> env_ = {{"QH_TEST_GH_TOKEN", " " + kToken + "\n"}};
  TempDir dir_;
  std::vector<LocalPublishArtifact> artifacts_;
  StringSink out_;
  testing::PseudoTerminal terminal_;  // err: the bar is drawn only where someone watches
  // Declared after the two outputs it is built from, because members are initialised in that
  // order.
  util::Output console_{out_, terminal_.sink()};
};

FakeGitHub* GitHubTest::github_ = nullptr;

TEST_F(GitHubTest, CreatesTheMissingReleaseAndStreamsEveryArtifact) {
  Result<std::string> url = publish(projectConfig(), "  Fixes <b> & more\n");
  ASSERT_TRUE(url.ok()) << url.error().message();
  EXPECT_EQ(*url, "https://github.example/acme/demo/releases/tag/v1.4.0");

  nlohmann::json log = github_->log();
  // One look-up, one creation, four uploads, four renames and one request that publishes the
  // draft: 1 + 1 + 4 + 4 + 1 = 11. The indexes used below rest on this order.
  ASSERT_EQ(log.size(), 11u) << log.dump(1);
  EXPECT_EQ(log[0]["method"], "GET");
  EXPECT_EQ(log[0]["target"], "/repos/acme/demo/releases/tags/v1.4.0");
  EXPECT_EQ(log[1]["method"], "POST");
  EXPECT_EQ(log[1]["target"], "/repos/acme/demo/releases");
  // Compared as text rather than as parsed JSON, so the order of the fields and the form of the
  // escapes are part of what is checked.
  EXPECT_EQ(log[1]["body"], R"({"tag_name":"v1.4.0","name":"Demo App 1.4.0",)"
                            R"("body":"Fixes \u003cb\u003e \u0026 more","draft":true})");
  EXPECT_EQ(headerValues(log[1], "Content-Type"), std::vector<std::string>{"application/json"});

  // Read from the fake's state after the run; its id is needed for the addresses expected below.
  nlohmann::json release = github_->control("GET", "releases")["v1.4.0"];
  std::string releaseID = std::to_string(release["id"].get<int>());
  for (size_t i = 0; i < artifacts_.size(); ++i) {
    // With four artifacts, uploads take log entries 2 to 5 and renames 6 to 9. Artifact 1 is thus
    // uploaded in entry 3 and renamed in entry 7.
    const nlohmann::json& upload = log[2 + i];
    const nlohmann::json& rename = log[2 + artifacts_.size() + i];
    const LocalPublishArtifact& a = artifacts_[i];
    std::string bytes = testing::readFile(a.Path);
    SCOPED_TRACE(a.Name);
    EXPECT_EQ(upload["method"], "POST");
    // In the query a space is written as '+'. Each file first goes up under a prefixed temporary
    // name, so it does not clash with an existing asset of the final name.
    std::string name = a.Name == "Demo App-Setup-1.4.0.exe" ? "Demo+App-Setup-1.4.0.exe" : a.Name;
    EXPECT_EQ(upload["target"],
              "/uploads/repos/acme/demo/releases/" + releaseID + "/assets?name=quillhaven-upload-" + name);
    // Size and digest come from the bytes the fake received, so together they show that streaming
    // neither lost nor changed anything.
    EXPECT_EQ(upload["size"], bytes.size());
    EXPECT_EQ(upload["sha256"], sha256Hex(bytes));
    EXPECT_EQ(headerValues(upload, "Content-Type"), std::vector<std::string>{a.ContentType});
    // A declared length equal to the file's size, given once, means that the size is known before
    // the body is streamed.
    EXPECT_EQ(headerValues(upload, "Content-Length"), std::vector<std::string>{std::to_string(bytes.size())});
    EXPECT_NE(terminal_.text().find("Uploading " + a.Name + " 100%"), std::string::npos);
    EXPECT_EQ(rename["method"], "PATCH") << "renamed once every upload is done";
    EXPECT_EQ(rename["body"], nlohmann::json({{"name", a.Name}}).dump());
    EXPECT_EQ(headerValues(rename, "Content-Type"), std::vector<std::string>{"application/json"});
  }
  EXPECT_EQ(log[10]["method"], "PATCH");
  EXPECT_EQ(log[10]["target"], "/repos/acme/demo/releases/" + releaseID);
  EXPECT_EQ(log[10]["body"], R"({"draft":false})") << "public once every asset is in place";
  EXPECT_FALSE(release["draft"]);
  // The first name differs from the one sent: the space in "Demo App" is stored as a dot. Code
  // that looks for an existing asset has to allow for this.
  std::vector<std::string> names;
  for (const nlohmann::json& asset : release["assets"]) names.push_back(asset["name"]);
  EXPECT_EQ(names, (std::vector<std::string>{"Demo.App-Setup-1.4.0.exe", "demo-1.4.0-full.bin", "demo-1.4.0.json",
                                             "latest.yml"}))
      << "the names GitHub stores";
  // Every request of the run, uploads included, has to carry these four headers exactly once.
  for (const nlohmann::json& entry : log) {
    EXPECT_EQ(headerValues(entry, "Accept"), std::vector<std::string>{"application/vnd.github+json"});
    EXPECT_EQ(headerValues(entry, "Authorization"), std::vector<std::string>{"Bearer " + kToken});
    EXPECT_EQ(headerValues(entry, "X-GitHub-Api-Version"), std::vector<std::string>{"2022-11-28"});
    EXPECT_EQ(headerValues(entry, "User-Agent"), std::vector<std::string>{"quillhaven-cli"});
  }
  // Still four assets: no entry under a temporary name is left beside the renamed ones.
  EXPECT_EQ(github_->control("GET", "releases")["v1.4.0"]["assets"].size(), 4u);
}

TEST_F(GitHubTest, DeletesOnlyAssetsNamedLikeAnArtifact) {
  // Of the three seeded assets, only the setup file has the name of an artifact. "notes.txt" is
  // unrelated, and "LATEST.YML" differs from "latest.yml" in case, which makes it another asset.
  nlohmann::json seeded = github_->control("POST", "seed",
                                           {{"owner", "acme"},
                                            {"repo", "demo"},
                                            {"tag", "v1.4.0"},
                                            {"assets", {"Demo App-Setup-1.4.0.exe", "notes.txt", "LATEST.YML"}}});
  Result<std::string> url = publish(projectConfig());
  ASSERT_TRUE(url.ok()) << url.error().message();

  nlohmann::json log = github_->log();
  std::vector<std::string> calls;
  for (const nlohmann::json& entry : log)
    calls.push_back(entry["method"].get<std::string>() + " " + entry["path"].get<std::string>());
  // The release exists, so there is no creation, and no request to publish a draft follows either:
  // 1 + 4 + 1 + 4 = 10.
  ASSERT_EQ(calls.size(), 10u) << "one look-up, four uploads, one deletion, four renames";
  EXPECT_EQ(calls[0], "GET /repos/acme/demo/releases/tags/v1.4.0");
  for (int i = 1; i <= 4; ++i) EXPECT_TRUE(calls[i].starts_with("POST /uploads/")) << calls[i];
  // The id is taken from the seeding reply, where the setup file is asset 0. Deleting after the
  // uploads keeps the old file available if an upload fails, and deleting before the renames frees
  // the name.
  EXPECT_EQ(calls[5], "DELETE /repos/acme/demo/releases/assets/" + std::to_string(seeded["assets"][0]["id"].get<int>()))
      << "the old asset goes once the new ones are up";
  for (int i = 6; i <= 9; ++i) EXPECT_TRUE(calls[i].starts_with("PATCH /repos/acme/demo/releases/assets/")) << calls[i];

  nlohmann::json releases = github_->control("GET", "releases");
  std::vector<std::string> names;
  for (const nlohmann::json& asset : releases["v1.4.0"]["assets"]) names.push_back(asset["name"]);
  // The two untouched assets keep their places at the front, and the four new ones follow in
  // upload order.
  EXPECT_EQ(names, (std::vector<std::string>{"notes.txt", "LATEST.YML", "Demo.App-Setup-1.4.0.exe",
                                             "demo-1.4.0-full.bin", "demo-1.4.0.json", "latest.yml"}));
}

TEST_F(GitHubTest, NoTokenSendsNothing) {
  // First the variable is absent, then it holds nothing but blanks. Both count as missing, with
  // the same message.
  env_.erase("QH_TEST_GH_TOKEN");
  EXPECT_EQ(publish(projectConfig()).error().message(), "missing environment variable: QH_TEST_GH_TOKEN");
  env_["QH_TEST_GH_TOKEN"] = " \t";
  EXPECT_EQ(publish(projectConfig()).error().message(), "missing environment variable: QH_TEST_GH_TOKEN");
  // The token is checked before anything is sent, so not even the look-up reaches the server.
  EXPECT_TRUE(github_->log().empty());
}

TEST_F(GitHubTest, FailuresCarryTheStatusAndTheBodyCut) {
  const std::string lookup = "/repos/acme/demo/releases/tags/v1.4.0";
  // The body is cut to 8192 bytes first and trimmed afterwards: a newline, a blank and 8190 times
  // 'x' fill the limit exactly, so "yz" is lost. Trimming first would let "yz" into the message.
  std::string longBody = "\n " + std::string(8190, 'x') + "yz past the cut";
  struct Case {
    std::string title;
    nlohmann::json fault;
    std::string message;
  };
  // Each fault strikes a given step: look-up, creation or upload. A body of blanks leaves the
  // message without a colon, and a creation that answers 201 still fails if its body is not an
  // object. The id 101 in the upload path is the one the fake gives the first release after a
  // reset.
  const Case cases[] = {
      {"look-up 500",
       {{"method", "GET"}, {"path", lookup}, {"status", 500}, {"body", longBody}},
       "github request failed: 500 Internal Server Error: " + std::string(8190, 'x')},
      {"look-up 401 without body",
       {{"method", "GET"}, {"path", lookup}, {"status", 401}, {"body", " \n"}},
       "github request failed: 401 Unauthorized"},
      {"creation 422",
       {{"method", "POST"},
        {"path", "/repos/acme/demo/releases"},
        {"status", 422},
        {"body", "{\"message\":\"Validation Failed\"}"}},
       "github request failed: 422 Unprocessable Entity: {\"message\":\"Validation Failed\"}"},
      {"creation reply no release",
       {{"method", "POST"}, {"path", "/repos/acme/demo/releases"}, {"status", 201}, {"body", "[1]"}},
       "cannot read release: want an object, got array"},
      {"upload 502",
       {{"method", "POST"},
        {"path", "/uploads/repos/acme/demo/releases/101/assets"},
        {"status", 502},
        {"body", "bad gateway"}},
       "github request failed: 502 Bad Gateway: bad gateway"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Without this, the fault and the release of the previous case would still be in place.
    github_->reset();
    github_->control("POST", "fault", c.fault);
    Result<std::string> result = publish(projectConfig());
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message(), c.message);
  }
  // The log was cleared at the start of each case, so it holds the last one, the 502. The failed
  // upload is not repeated, and the three other artifacts are not tried.
  EXPECT_EQ(github_->log().size(), 3u) << "the run ends at the failed upload: look-up, creation, one upload";
}

TEST_F(GitHubTest, DeletionMustAnswer204) {
  github_->control("POST", "seed",
                   {{"owner", "acme"}, {"repo", "demo"}, {"tag", "v1.4.0"}, {"assets", {"latest.yml"}}});
  // The fault has to name the exact address, and the id in it is assigned by the fake, so the
  // asset is read back first.
  nlohmann::json assets = github_->control("GET", "releases")["v1.4.0"]["assets"];
  github_->control("POST", "fault",
                   {{"method", "DELETE"},
                    {"path", "/repos/acme/demo/releases/assets/" + std::to_string(assets[0]["id"].get<int>())},
                    {"status", 200}});
  // Even a success status counts as a failure if it is not the 204 expected, and the error shows
  // the status received.
  EXPECT_EQ(publish(projectConfig()).error().message(), "github request failed: 200 OK");
}

TEST_F(GitHubTest, OwnerRepoAndTagAreEscapedAsPathSegments) {
  config::ResolvedConfig c = projectConfig();
  // Each value holds characters with a meaning in an address: a blank, slashes, dots and a
  // question mark. Unescaped, the repository would spread over several path segments and begin a
  // query.
  c.Publish.GitHub.Owner = "acme corp";
  c.Publish.GitHub.Repo = "demo/../../admin?x";
  c.Publish.GitHub.Tag = " release/${version}+win ";
  // The fake matches faults against the decoded path, so this one names the plain text. The tag
  // has been trimmed and its ${version} replaced by 1.4.0.
  github_->control("POST", "fault",
                   {{"method", "GET"},
                    {"path", "/repos/acme corp/demo/../../admin?x/releases/tags/release/1.4.0+win"},
                    {"status", 403}});
  EXPECT_EQ(publish(c).error().message(), "github request failed: 403 Forbidden");
  // The raw target shows what was sent: blank as %20, '/' as %2F and '?' as %3F, while '+' and the
  // dots stay as they are.
  EXPECT_EQ(github_->log()[0]["target"],
            "/repos/acme%20corp/demo%2F..%2F..%2Fadmin%3Fx/releases/tags/release%2F1.4.0+win");
}

TEST_F(GitHubTest, RedirectToAnotherHostIsNotFollowedWithTheToken) {
  // A second fake on the same address but another port; a different port is enough to count as
  // another host here.
  FakeGitHub elsewhere;
  // Status 307 asks the client to repeat the same request elsewhere, which would include its
  // credentials.
  github_->control("POST", "fault",
                   {{"method", "GET"},
                    {"path", "/repos/acme/demo/releases/tags/v1.4.0"},
                    {"status", 307},
                    {"location", elsewhere.url("/moved/releases/tags/v1.4.0")}});
  Result<std::string> url = publish(projectConfig());
  ASSERT_FALSE(url.ok());
  // The error has to state why the redirect was left alone, not just show the status.
  EXPECT_NE(url.error().message().find("not followed: the request carries credentials"), std::string::npos)
      << url.error().message();
  EXPECT_TRUE(elsewhere.log().empty()) << elsewhere.log().dump();
  EXPECT_EQ(headerValues(github_->log()[0], "Authorization"), std::vector<std::string>{"Bearer " + kToken})
      << "the origin itself still gets it";
}

// A 302 turns into a GET that another host may have, without the token.
TEST_F(GitHubTest, AFoundRedirectToAnotherHostCarriesNoToken) {
  FakeGitHub elsewhere;
  github_->control("POST", "fault",
                   {{"method", "GET"},
                    {"path", "/repos/acme/demo/releases/tags/v1.4.0"},
                    {"status", 302},
                    {"location", elsewhere.url("/moved/releases/tags/v1.4.0")}});
  // If the look-up at the other host finds no release, the run goes on to create one at the
  // origin; this fault ends it there.
  github_->control("POST", "fault", {{"method", "POST"}, {"path", "/repos/acme/demo/releases"}, {"status", 500}});
  EXPECT_FALSE(publish(projectConfig()).ok());
  nlohmann::json moved = elsewhere.log();
  // The redirect was followed exactly once. Without this check the empty header list below could
  // not be told from a request that was not made.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_TRUE(headerValues(moved[0], "Authorization").empty()) << moved.dump();
}

// A release reply may name any upload address; the token never goes to one
// off the API's host, and nothing is deleted before that is known.
TEST_F(GitHubTest, UploadAddressOffTheAPIHostGetsNoToken) {
  FakeGitHub elsewhere;
  std::string elsewhereHost = elsewhere.url().substr(std::string("http://").size());
  // Skips the four characters "http" and puts "https" in front: same host and port, another
  // scheme. That is also turned down.
  std::string sameHostHTTPS = "https" + github_->url().substr(4);
  struct Case {
    std::string uploadURL;
    std::string shownHost;
  } cases[] = {
      {elsewhere.url("/uploads/repos/acme/demo/releases/1/assets{?name,label}"), "http://" + elsewhereHost},
      {sameHostHTTPS + "/uploads/repos/acme/demo/releases/1/assets", sameHostHTTPS},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.uploadURL);
    github_->reset();
    // Seeds an asset named like an artifact, so a run that went past the address check would have
    // something to delete.
    nlohmann::json seeded = github_->control(
        "POST", "seed", {{"owner", "acme"}, {"repo", "demo"}, {"tag", "v1.4.0"}, {"assets", {"latest.yml"}}});
    // The look-up answers with the real release in which only the upload address has been changed.
    // A fault of status 200 serves as this custom reply.
    nlohmann::json release = seeded;
    release["upload_url"] = c.uploadURL;
    github_->control("POST", "fault",
                     {{"method", "GET"},
                      {"path", "/repos/acme/demo/releases/tags/v1.4.0"},
                      {"status", 200},
                      {"body", release.dump()}});
    Result<std::string> url = publish(projectConfig());
    ASSERT_FALSE(url.ok());
    // The message gives scheme, host and port but leaves out the path, and the colon after it
    // makes sure that nothing else follows the host.
    EXPECT_NE(url.error().message().find("refusing to send the GitHub token to " + c.shownHost + ":"),
              std::string::npos)
        << url.error().message();
    // The address is checked right after the look-up, before the uploads and the deletion.
    EXPECT_EQ(github_->log().size(), 1u) << "only the look-up; no asset deleted";
  }
  EXPECT_TRUE(elsewhere.log().empty()) << elsewhere.log().dump();
}

// For api.github.com, https on that host or on uploads.github.com is accepted; any other API base
// accepts only its own host.
TEST(GitHubReleaseTest, UploadAddressMustBeOnTheAPIHost) {
  // Host case and an explicit default port make no difference: "API.github.com:443" equals
  // "api.github.com". The host is what counts, not where its name appears: as a prefix of a longer
  // name, in a query, or before '@', where it is a user name, it does not match. Plain http passes
  // only where the API base uses http itself, on the same port.
  struct Case {
    std::string apiBase, uploadURL;
    bool allowed;
  } cases[] = {
      {"https://api.github.com", "https://uploads.github.com/repos/a/b/releases/1/assets{?name,label}", true},
      {"https://api.github.com/", "https://API.github.com:443/x", true},
      {"https://api.github.com", "http://uploads.github.com/repos/a/b/releases/1/assets", false},
      {"https://api.github.com", "https://uploads.github.com.evil.example/x", false},
      {"https://api.github.com", "https://evil.example/x?h=uploads.github.com", false},
      {"https://api.github.com", "https://uploads.github.com@evil.example/x", false},
      {"https://api.github.com", "https://uploads.github.com:8443/x", false},
      {"https://ghe.corp.example/api/v3", "https://ghe.corp.example/api/uploads/repos/a/b/releases/1/assets", true},
      {"https://ghe.corp.example/api/v3", "https://uploads.ghe.corp.example/x", false},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/uploads/x", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8081/uploads/x", false},
      {"http://api.corp.example", "http://uploads.corp.example/x", false},
      {"https://api.github.com", "", false},
  };
  for (const Case& c : cases) {
    // The function returns an Error, which is empty when the address is accepted; the negation
    // turns that into "allowed".
    EXPECT_EQ(!checkGitHubUploadURL(c.apiBase, c.uploadURL), c.allowed) << c.apiBase << " -> " << c.uploadURL;
  }
  EXPECT_EQ(checkGitHubUploadURL("https://api.github.com", "https://evil.example/x").message(),
            "refusing to send the GitHub token to https://evil.example: the release's upload address must be https "
            "on api.github.com or uploads.github.com");
}

TEST(GitHubReleaseTest, TagAndNameRendering) {
  config::ResolvedConfig c = projectConfig();
  // An empty template falls back to "v" and the trimmed version. A template of one's own is used
  // as written, with no "v" added.
  EXPECT_EQ(renderGitHubReleaseTag("", " 1.4.0 "), "v1.4.0");
  EXPECT_EQ(renderGitHubReleaseTag(" release-${version} ", "1.4.0"), "release-1.4.0");
  EXPECT_EQ(renderGitHubReleaseName("", c, " 1.4.0"), "Demo App 1.4.0");
  EXPECT_EQ(renderGitHubReleaseName(" ${productName} (${name}) ${version} ", c, "1.4.0"), "Demo App (demo) 1.4.0");
  EXPECT_EQ(renderGitHubReleaseName(" ${name} ", c, "1.4.0"), "demo");
  // The default name falls back step by step: the product name, then the package name if the first
  // is blank, and at last the version alone, without a leading blank.
  c.ProductName = " ";
  EXPECT_EQ(renderGitHubReleaseName("", c, "1.4.0"), "demo 1.4.0");
  c.Package.Name = "";
  EXPECT_EQ(renderGitHubReleaseName("", c, "1.4.0"), "1.4.0");

  // The {?name,label} part is a template for optional parameters; it is cut off and replaced by
  // the name alone.
  EXPECT_EQ(githubAssetUploadURL(" https://uploads.example/r/1/assets{?name,label} ", "My App-Setup-1.0.0.exe"),
            "https://uploads.example/r/1/assets?name=My+App-Setup-1.0.0.exe");
  // In the query, '&', '=' and '+' have meanings of their own, so they become %26, %3D and %2B; a
  // bare '+' would be read as a blank.
  EXPECT_EQ(githubAssetUploadURL("https://uploads.example/a", "a&b=c+d.exe"),
            "https://uploads.example/a?name=a%26b%3Dc%2Bd.exe");
}

TEST(GitHubReleaseTest, ReleaseReplyDecoding) {
  // Keys are matched without regard to case, as "ID", "Html_Url" and "NAME" show, and the unknown
  // key "x" is ignored.
  Result<GitHubRelease> r = decodeGitHubRelease(
      R"({"ID": 7, "Html_Url": "https://h/r", "upload_url": "u", "assets": [{"id": 9007199254740993, "NAME": "a"}], "x": 1})");
  ASSERT_TRUE(r.ok()) << r.error().message();
  EXPECT_EQ(r->id, 7);
  EXPECT_EQ(r->html_url, "https://h/r");
  ASSERT_EQ(r->assets.size(), 1u);
  // This is 2^53 + 1, the first whole number a double cannot hold. Going through floating point
  // would give a value ending in 992 and so address another asset.
  EXPECT_EQ(r->assets[0].id, 9007199254740993);
  EXPECT_EQ(r->assets[0].name, "a");
  // Errors name the field by its path. A number in quotes is not converted, and neither is 1.5
  // rounded to fit.
  EXPECT_EQ(decodeGitHubRelease(R"({"id": "7"})").error().message(),
            "cannot read release.id: want a 64-bit integer, got string");
  EXPECT_EQ(decodeGitHubRelease(R"({"id": 1.5})").error().message(),
            "cannot read release.id: want a 64-bit integer, got number");
  EXPECT_FALSE(decodeGitHubRelease("not json").ok());
}

}  // namespace
}  // namespace qh::provider
