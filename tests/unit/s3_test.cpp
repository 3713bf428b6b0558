// The S3 provider: object keys and addresses, the request it sends (through
// a recording client), its failures, and whole uploads to a real S3 server
// on loopback that checks signatures (tests/peers/s3_peer.py).
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/strings.h"
#include "net/curl_client.h"
#include "provider/s3.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/pseudo_terminal.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::provider {
namespace {

using testing::TempDir;
using testing::writeFile;

// Reads every request's body file in small pieces, telling the request as
// the real client does, and answers with one status, or with a transport
// failure.
class RecordingClient : public net::HTTPClient {
 public:
  // The request is kept as a copy, so a test can look at it after the publish has returned. The
  // body stays empty for a request without a body file and for a client with readsBody off.
  struct Seen {
    net::Request request;
    std::string body;
  };

  // Plays one exchange in a fixed order: read the body, record the request, then answer. Since
  // recording comes before the failure check, a request that fails in transport still counts in
  // seen.
  Result<net::Response> send(const net::Request& request) override {
    Seen s{request, ""};
    if (request.bodyFile && readsBody) {
      std::string bytes = testing::readFile(request.bodyFile->path);
      // A request may name just a part of its file, so the recorded body is the slice from offset
      // on, length bytes long.
      s.body = bytes.substr(request.bodyFile->offset, request.bodyFile->length);
      // Offsets passed to the callback count from the start of the body, not of the file. A body
      // of 10000 bytes gives calls at 0, 4096 and 8192, the last with 1808 bytes; an empty body
      // gives none.
      for (size_t at = 0; at < s.body.size() && request.onBodyFileRead; at += 4096) {
        request.onBodyFileRead(static_cast<int64_t>(at), std::string_view(s.body).substr(at, 4096));
      }
    }
    seen.push_back(std::move(s));
    if (failure) return failure;
    net::Response response;
    // A status set for the method wins over the general one, so HEAD and DELETE can be answered
    // differently while PUT keeps succeeding.
    auto answer = statusOf.find(request.method);
    response.status = answer == statusOf.end() ? status : answer->second;
    response.body = replyBody;
    return response;
  }

  std::vector<Seen> seen;
  bool readsBody = true;  // false: answers before the body is sent
  int status = 200;
  std::map<std::string, int> statusOf;  // by method, in place of status
  std::string replyBody;
  Error failure;
};

// The bar is drawn only where someone watches: err is a terminal.
struct Console {
  StringSink out;
  testing::PseudoTerminal err;
  // Built from the two members above it, so it has to stay declared after them: members are
  // initialized in the order of declaration.
  util::Output output{out, err.sink()};
};

// The lookup holds its own copy of the map, so it stays usable after the caller's map is gone. A
// name that is not in the map reads as an empty string, just like a variable set to nothing.
net::EnvLookup envOf(std::map<std::string, std::string> values) {
  return [values](const std::string& name) {
    auto it = values.find(name);
    return it == values.end() ? std::string() : it->second;
  };
}

// The three Env fields hold names of variables, not credentials; the values come from the map
// given to envOf, which must use the same names. With this bucket and prefix, keys land below
// /releases/demo/win/.
config::ResolvedPublishS3Config settingsFor(const std::string& endpoint) {
  config::ResolvedPublishS3Config s;
  s.Endpoint = endpoint;
  s.Bucket = "releases";
  s.Prefix = "demo/win";
  s.Region = "auto";
  s.AccessKeyEnv = "QH_TEST_S3_KEY";
  s.SecretKeyEnv = "QH_TEST_S3_SECRET";
  s.SessionTokenEnv = "QH_TEST_S3_TOKEN";
  return s;
}

// Four artifacts as a build leaves them.
std::vector<LocalPublishArtifact> writeArtifacts(const TempDir& dir, const std::string& setupName) {
  // The order counts: latest.yml comes last, and the tests that need a separate feed take it off
  // the back of this list.
  std::vector<LocalPublishArtifact> artifacts;
  // The first size is no multiple of the recording client's 4096-byte pieces: 700 KiB is 175 whole
  // pieces, and the 3 bytes beyond them make a short last one.
  const std::pair<std::string, std::string> files[] = {
      {setupName, testing::randomBytes(700 * 1024 + 3, 1)},
      {"demo-1.4.0-full.bin", testing::randomBytes(1536 * 1024, 2)},
      {"demo-1.4.0.json", "{\"releaseId\":\"r-1.4.0\"}"},
      {"latest.yml", "version: 1.4.0\n"},
  };
  for (const auto& [name, bytes] : files) {
    writeFile(dir.file(name), bytes);
    // The same name serves as the local file name and as the last part of the object key, and the
    // content type is derived from it too.
    artifacts.push_back({dir.file(name), name, detectPublishArtifactContentType(name)});
  }
  return artifacts;
}

TEST(S3KeyTest, ObjectKeysAndAddresses) {
  struct Case {
    std::string endpoint, bucket, prefix, name, url, host;
  };
  // The rows pin these rules: backslashes become slashes and empty segments vanish; reserved
  // characters and UTF-8 bytes are percent-encoded one byte at a time; an escape already in the
  // endpoint is not encoded again; the endpoint's query, fragment and user info are dropped. A
  // ".." may cancel part of the prefix, so "p/a" with "../n" gives "p/n".
  const Case cases[] = {
      {"http://h/base/", "releases", "app\\win\\", "latest.yml", "http://h/base/releases/app/win/latest.yml", "h"},
      {"https://h", "b", "", "My App-Setup-1.0.0.exe", "https://h/b/My%20App-Setup-1.0.0.exe", "h"},
      {"https://h", "b", "", "App-Setup-1.0.0+5.exe", "https://h/b/App-Setup-1.0.0%2B5.exe", "h"},
      {"https://h", "b", "", "a$b&c=d@e:f;g,h.exe", "https://h/b/a%24b%26c%3Dd%40e%3Af%3Bg%2Ch.exe", "h"},
      {"https://h", "b", "", "\xc3\x9c.exe", "https://h/b/%C3%9C.exe", "h"},
      {" HTTP://h:9000/?list=1#x ", "b", "p", "n", "http://h:9000/b/p/n", "h:9000"},
      {"https://h/my%20base//x/", "b", "/p//q/", "n", "https://h/my%20base/x/b/p/q/n", "h"},
      {"https://h", "b", "p/a", "../n", "https://h/b/p/n", "h"},
      {"https://h", "b", " p ", "", "https://h/b/p", "h"},
      {"http://[::1]:9000", "b", "", "n", "http://[::1]:9000/b/n", "[::1]:9000"},
      {"http://user:pass@h:1", "b", "", "n", "http://h:1/b/n", "h:1"},
  };
  for (const Case& c : cases) {
    Result<S3UploadURL> address = buildS3UploadURL(c.endpoint, c.bucket, c.prefix, c.name);
    ASSERT_TRUE(address.ok()) << c.endpoint << " " << c.name << ": " << address.error().message();
    EXPECT_EQ(address->url, c.url);
    EXPECT_EQ(address->host, c.host);
    // The canonical path goes into the signature, so it must be exactly the path that is sent,
    // escapes included. A difference of one escape would make the store compute another signature.
    EXPECT_TRUE(address->url.ends_with("://" + c.host + address->canonicalPath)) << address->url;
  }
  // Prefix and name are cleaned separately and joined by one slash. With an empty prefix a "."
  // segment stays in the key, as the next line shows, and buildS3UploadURL is what refuses such a
  // key.
  EXPECT_EQ(normalizeS3ObjectKey(" /a\\b/ ", "/c//d/"), "a/b/c/d");
  EXPECT_EQ(normalizeS3ObjectKey("", "x/./y"), "x/./y");
}

TEST(S3KeyTest, RefusesKeysOutsideTheBucketAndEndpointsWithoutHost) {
  struct Case {
    std::string endpoint, prefix, name, message;
  };
  // Keys are judged after joining: in "p" with "../../x" the first ".." cancels "p", and the
  // message names what is left, "../x". An endpoint such as "h:9000" counts as one without a
  // scheme, not as one with the scheme "h".
  const Case cases[] = {
      {"https://h", "", "..", "object key \"..\" leaves the bucket root"},
      {"https://h", "p", "../../x", "object key \"../x\" leaves the bucket root"},
      {"https://h", "", "a/./b", "object key \"a/./b\" leaves the bucket root"},
      {"https://h", "", "", "object key is empty"},
      {"ftp://h", "p", "n", "invalid endpoint: want an http or https URL with a host: scheme \"ftp\""},
      {"h:9000", "p", "n", "invalid endpoint: want an http or https URL with a host: no scheme"},
      {"http:///bucket", "p", "n", "invalid endpoint: want an http or https URL with a host: no host"},
      {"http://h/%zz", "p", "n", "invalid endpoint: invalid URL escape \"%zz\""},
  };
  for (const Case& c : cases) {
    Result<S3UploadURL> address = buildS3UploadURL(c.endpoint, "b", c.prefix, c.name);
    ASSERT_FALSE(address.ok()) << c.endpoint << " " << c.name;
    EXPECT_EQ(address.error().message(), c.message);
  }
}

class S3RequestTest : public ::testing::Test {
 protected:
  // Publishes the fixture's artifacts with a fixed clock, so the date header and the credential
  // scope can be compared with literals. No feed is passed, which is why these runs consist of
  // uploads alone, without HEAD or DELETE requests.
  Error publish(const config::ResolvedPublishS3Config& settings, std::map<std::string, std::string> env) {
    S3Access access{envOf(std::move(env)), [] { return Time::fromUnix(1704164645); }};
    return publishToS3(Context::background(), client, &console.output, settings, artifacts, std::nullopt, access);
  }
  // The blanks around the key are deliberate: the Authorization header is expected to carry "AKID"
  // without them.
  std::map<std::string, std::string> credentials() {
    return {{"QH_TEST_S3_KEY", " AKID "}, {"QH_TEST_S3_SECRET", "s"}};
  }

  TempDir dir;
  // Needs dir to be constructed first, as the files are written into it. The setup name has a
  // blank and a plus sign, which both need encoding in the address.
  std::vector<LocalPublishArtifact> artifacts = writeArtifacts(dir, "Demo App-Setup-1.4.0+5.exe");
  RecordingClient client;
  Console console;
};

TEST_F(S3RequestTest, PutsEachFileSignedWithItsHashAndContentType) {
  auto env = credentials();
  env["QH_TEST_S3_TOKEN"] = " session-token ";
  ASSERT_FALSE(publish(settingsFor("http://127.0.0.1:9000/base"), env));
  ASSERT_EQ(client.seen.size(), 4u);
  // Requests are compared with artifacts by index, so this also checks that the files go up in the
  // order they were given.
  for (size_t i = 0; i < 4; ++i) {
    const RecordingClient::Seen& s = client.seen[i];
    std::string bytes = testing::readFile(artifacts[i].Path);
    SCOPED_TRACE(artifacts[i].Name);
    EXPECT_EQ(s.request.method, "PUT");
    EXPECT_TRUE(s.request.url.starts_with("http://127.0.0.1:9000/base/releases/demo/win/"));
    EXPECT_EQ(s.body, bytes);
    EXPECT_EQ(s.request.bodyFile->length, static_cast<int64_t>(bytes.size()));
    EXPECT_FALSE(s.request.followRedirects) << "the signature and the token are for this host only";
    const net::Headers& h = s.request.headers;
    EXPECT_EQ(h.get("Content-Type"), artifacts[i].ContentType);
    EXPECT_EQ(h.get("Host"), "127.0.0.1:9000");
    // The hash header is checked against a digest taken from the file itself, so a signature over
    // other bytes than those sent would show up here.
    EXPECT_EQ(h.get("X-Amz-Content-Sha256"), sha256Hex(bytes));
    EXPECT_EQ(h.get("X-Amz-Date"), "20240102T030405Z");
    EXPECT_EQ(h.get("X-Amz-Security-Token"), "session-token");
    // The scope is made of the day, the region "auto" from settingsFor, the service and a fixed
    // ending. The signed header names are in alphabetical order, and the token is among them
    // because this run has one. The signature's value is left to the tests against a real server.
    EXPECT_TRUE(h.get("Authorization")
                    .starts_with("AWS4-HMAC-SHA256 Credential=AKID/20240102/auto/s3/aws4_request, "
                                 "SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token, Signature="))
        << h.get("Authorization");
    EXPECT_NE(console.err.text().find("Uploading " + artifacts[i].Name + " 100%"), std::string::npos);
  }
  EXPECT_EQ(console.out.text(), "");
  EXPECT_EQ(client.seen[0].request.url, "http://127.0.0.1:9000/base/releases/demo/win/Demo%20App-Setup-1.4.0%2B5.exe");
}

TEST_F(S3RequestTest, NoBarIsDrawnWhereNoTerminalWatches) {
  // String sinks stand in for output captured to a file or pipe. They are no terminal, so nothing
  // may be written to either, while the four uploads still take place.
  StringSink out, err;
  util::Output captured{out, err};
  S3Access access{envOf(credentials()), [] { return Time::fromUnix(1704164645); }};
  ASSERT_FALSE(
      publishToS3(Context::background(), client, &captured, settingsFor("https://h"), artifacts, std::nullopt, access));
  EXPECT_EQ(client.seen.size(), 4u);
  EXPECT_EQ(out.text(), "");
  EXPECT_EQ(err.text(), "");
}

TEST_F(S3RequestTest, MissingCredentialsStopBeforeAnyFileIsRead) {
  // The file does not exist, so an error that names a variable proves that the credentials were
  // looked at before the file.
  artifacts = {{dir.file("not-there.exe"), "not-there.exe", "application/octet-stream"}};
  // A variable holding just blanks counts as missing, the same as one that is not set.
  Error noKey = publish(settingsFor("https://h"), {{"QH_TEST_S3_SECRET", "s"}, {"QH_TEST_S3_KEY", "  "}});
  EXPECT_EQ(noKey.message(), "missing environment variable: QH_TEST_S3_KEY");
  Error noSecret = publish(settingsFor("https://h"), {{"QH_TEST_S3_KEY", "k"}});
  EXPECT_EQ(noSecret.message(), "missing environment variable: QH_TEST_S3_SECRET");
  EXPECT_TRUE(client.seen.empty());
  // With credentials the missing file is the failure, before any request.
  Error noFile = publish(settingsFor("https://h"), credentials());
  EXPECT_EQ(noFile.message(), "stat not-there.exe: stat " + dir.file("not-there.exe") + ": no such file or directory");
  EXPECT_TRUE(client.seen.empty());
}

TEST_F(S3RequestTest, TheOldFeedGoesFirstOnlyWhenAnArtifactIsReplaced) {
  struct Case {
    // The statuses the client gives to HEAD and to DELETE. PUT has no entry of its own and gets
    // 200.
    int head, remove;
    std::vector<std::string> requests;  // method and the key below the prefix
    std::string error;
  };
  const std::string setup = "Demo%20App-Setup-1.4.0%2B5.exe";
  // The uploads of a whole run in order: the three files, then the feed, so that the feed never
  // appears before the files it names.
  const std::vector<std::string> puts = {"PUT " + setup, "PUT demo-1.4.0-full.bin", "PUT demo-1.4.0.json",
                                         "PUT latest.yml"};
  // Takes its argument by value and appends the uploads to that copy, so each row spells out just
  // the requests that come before them.
  auto after = [&](std::vector<std::string> first) {
    first.insert(first.end(), puts.begin(), puts.end());
    return first;
  };
  // Each file is probed with HEAD until one is found. A 404 or a 403 counts as not found, so all
  // three are probed and the feed is left alone. A 200 on the first ends the probing and has the
  // feed deleted. If that delete is refused, nothing is uploaded.
  const Case cases[] = {
      {404, 204, after({"HEAD " + setup, "HEAD demo-1.4.0-full.bin", "HEAD demo-1.4.0.json"}), ""},
      {403, 204, after({"HEAD " + setup, "HEAD demo-1.4.0-full.bin", "HEAD demo-1.4.0.json"}), ""},
      {200, 204, after({"HEAD " + setup, "DELETE latest.yml"}), ""},
      {200,
       403,
       {"HEAD " + setup, "DELETE latest.yml"},
       "the old feed latest.yml must go before the files it names are replaced (allow s3:DeleteObject, or publish "
       "another version): delete latest.yml failed: 403 Forbidden: AccessDenied"},
  };
  std::vector<LocalPublishArtifact> files = artifacts;
  // Copied before pop_back, which destroys the element it is taken from.
  const LocalPublishArtifact feed = files.back();
  files.pop_back();
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.head) + " " + std::to_string(c.remove));
    client.seen.clear();
    client.statusOf = {{"HEAD", c.head}, {"DELETE", c.remove}};
    client.replyBody = c.remove == 403 ? "<Error><Code>AccessDenied</Code></Error>" : "";
    S3Access access{envOf(credentials()), [] { return Time::fromUnix(1704164645); }};
    // The null output stands for a run without any progress display.
    Error err = publishToS3(Context::background(), client, nullptr, settingsFor("https://h"), files, feed, access);
    EXPECT_EQ(err ? err.message() : "", c.error);
    std::vector<std::string> requests;
    for (const RecordingClient::Seen& s : client.seen) {
      // Cuts off the common start of the address, which leaves the encoded key below the prefix,
      // for example "PUT latest.yml".
      requests.push_back(s.request.method + " " +
                         s.request.url.substr(std::string("https://h/releases/demo/win/").size()));
      EXPECT_FALSE(s.request.followRedirects);
    }
    EXPECT_EQ(requests, c.requests);
  }
}

TEST_F(S3RequestTest, FailuresNameTheArtifactAndClearTheBar) {
  client.readsBody = false;
  client.status = 403;
  // The 5000 filler bytes push the Message past the first 4096 bytes of the reply. The expected
  // text therefore ends with the Code and does not go on with ": late".
  client.replyBody = "\n<Error><Code>SignatureDoesNotMatch</Code>" + std::string(5000, 'x') + "<Message>late</Message>";
  Error rejected = publish(settingsFor("https://h"), credentials());
  EXPECT_EQ(rejected.message(), "upload Demo App-Setup-1.4.0+5.exe failed: 403 Forbidden: SignatureDoesNotMatch")
      << "the store's Code from the first 4096 bytes";
  EXPECT_EQ(client.seen.size(), 1u) << "the first failure ends the run";
  EXPECT_FALSE(client.seen[0].request.headers.has("X-Amz-Security-Token"));
  EXPECT_EQ(console.err.text().find('\n'), std::string::npos) << "a failed upload leaves no finished bar";
  // The bar is wiped by overwriting it with blanks and returning to the start of the line, so the
  // error can be printed in its place.
  EXPECT_TRUE(console.err.text().ends_with(" \r"));

  client.status = 502;
  // A reply of blanks leaves nothing to show after the status, and the message ends with the bare
  // colon and space.
  client.replyBody = "  ";
  EXPECT_EQ(publish(settingsFor("https://h"), credentials()).message(),
            "upload Demo App-Setup-1.4.0+5.exe failed: 502 Bad Gateway: ");

  // With no answer at all there is no status to report, so the message has no "failed:" part. The
  // client returns this error in place of the 502 that is still set.
  client.failure = newError("Put \"https://h/releases/x\": connection refused");
  EXPECT_EQ(publish(settingsFor("https://h"), credentials()).message(),
            "upload Demo App-Setup-1.4.0+5.exe: Put \"https://h/releases/x\": connection refused");

  // The earlier runs left their requests in the list; it must be empty for the check below that a
  // bad endpoint sends nothing.
  client.seen.clear();
  auto bad = settingsFor("file:///srv/s3");
  EXPECT_EQ(publish(bad, credentials()).message(),
            "build s3 upload url for Demo App-Setup-1.4.0+5.exe: invalid endpoint: want an http or https URL with a "
            "host: scheme \"file\"");
  EXPECT_TRUE(client.seen.empty());
}

// A real S3 server: moto with IAM authentication on, else s3rver.
class S3PeerTest : public ::testing::Test {
 protected:
  // Starts one server for the whole suite and reads its first line, a JSON greeting with the
  // endpoint and credentials or with a reason to skip. Trouble is not reported here as a failure:
  // it is put into skip_, and SetUp turns it into skipped tests.
  static void SetUpTestSuite() {
    std::string python = testing::pythonWith("botocore");
    if (python.empty()) {
      skip_ = new std::string("botocore is not importable by python3 or /usr/bin/python3");
      return;
    }
    const char* modules = std::getenv("QH_TEST_NODE_MODULES");
    std::string s3rver = std::string(modules ? modules : "") + "/s3rver/bin/s3rver.js";
    peer_ = new testing::BackgroundChild({python, testing::testsPath("peers/s3_peer.py"), "--s3rver", s3rver});
    // The last argument turns exceptions off, so a line that is not JSON gives a discarded value,
    // which the next check picks up.
    hello_ = new nlohmann::json(nlohmann::json::parse(peer_->firstLine(), nullptr, false));
    if (hello_->is_discarded()) {
      skip_ = new std::string("the S3 peer did not start: " + peer_->firstLine());
    } else if (hello_->contains("skip")) {
      skip_ = new std::string((*hello_)["skip"].get<std::string>());
    }
  }
  static void TearDownTestSuite() {
    delete peer_;
    delete hello_;
    delete skip_;
    // Set back to null so that another run of the suite in the same process does not see freed
    // objects or an old reason to skip.
    peer_ = nullptr;
    hello_ = nullptr;
    skip_ = nullptr;
  }
  // Also protects the accessors below: without botocore hello_ stays null, and they dereference it
  // unchecked.
  void SetUp() override {
    if (skip_) GTEST_SKIP() << "no S3 server to test against: " << *skip_;
  }

  std::string endpoint() const { return (*hello_)["endpoint"]; }
  const nlohmann::json& user() const { return (*hello_)["user"]; }
  bool verifiesSignatures() const { return (*hello_)["verifiesSignatures"].get<bool>(); }

  // Unlike the recording tests, this passes no clock, because a real server compares the request's
  // time with its own. An empty token means that no session is used.
  Error publish(const std::string& key, const std::string& secret, const std::string& token) {
    std::map<std::string, std::string> env = {
        {"QH_TEST_S3_KEY", key}, {"QH_TEST_S3_SECRET", secret}, {"QH_TEST_S3_TOKEN", token}};
    auto settings = settingsFor(endpoint());
    settings.Region = "us-east-1";
    return publishToS3(Context::background(), *http_, &console_.output, settings, artifacts_, std::nullopt,
                       S3Access{envOf(env)});
  }
  nlohmann::json stored(const std::string& name) { return storedAt("demo/win", name); }
  // Asks the server process itself what it holds under the full key, so the check does not depend
  // on the client under test. The answer has an "error" member when the object cannot be had.
  nlohmann::json storedAt(const std::string& prefix, const std::string& name) {
    return nlohmann::json::parse(peer_->ask(nlohmann::json{{"get", prefix + "/" + name}}.dump()));
  }
  // Publishes the artifacts and then the feed below prefix, as the user.
  Error publishWithFeed(net::HTTPClient& http, const std::string& prefix,
                        const std::vector<LocalPublishArtifact>& files, const LocalPublishArtifact& feed) {
    std::map<std::string, std::string> env = {{"QH_TEST_S3_KEY", user()["accessKey"]},
                                              {"QH_TEST_S3_SECRET", user()["secretKey"]}};
    auto settings = settingsFor(endpoint());
    settings.Region = "us-east-1";
    settings.Prefix = prefix;
    return publishToS3(Context::background(), http, nullptr, settings, files, feed, S3Access{envOf(env)});
  }

  // Shared by the tests of the suite and owned by the two suite functions. A skip_ that is not
  // null means that no test body runs.
  static testing::BackgroundChild* peer_;
  static nlohmann::json* hello_;
  static std::string* skip_;
  std::shared_ptr<net::HTTPClient> http_ = net::newCurlClient();
  TempDir dir_;
  // moto refuses signatures (even botocore's) for keys with "+" or "$", so
  // the setup name here has only a blank to encode.
  std::vector<LocalPublishArtifact> artifacts_ = writeArtifacts(dir_, "Demo App-Setup-1.4.0.exe");
  Console console_;
};

testing::BackgroundChild* S3PeerTest::peer_ = nullptr;
nlohmann::json* S3PeerTest::hello_ = nullptr;
std::string* S3PeerTest::skip_ = nullptr;

TEST_F(S3PeerTest, StoresEveryArtifactWithItsBytesAndContentType) {
  Error err = publish(user()["accessKey"], user()["secretKey"], "");
  ASSERT_FALSE(err) << err.message();
  for (const LocalPublishArtifact& a : artifacts_) {
    nlohmann::json object = stored(a.Name);
    std::string bytes = testing::readFile(a.Path);
    ASSERT_FALSE(object.contains("error")) << a.Name << ": " << object.dump();
    EXPECT_EQ(object["size"], bytes.size()) << a.Name;
    EXPECT_EQ(object["sha256"], sha256Hex(bytes)) << a.Name;
    EXPECT_EQ(object["contentType"], a.ContentType) << a.Name;
  }
}

// Forwards the first requests it is allowed and fails every later one, as a
// publish killed there would send nothing more.
class StoppingClient : public net::HTTPClient {
 public:
  // Keeps a reference, so the inner client must outlive this one. With allowed set to 2, the first
  // two requests go through and the third and later ones fail without reaching the server.
  StoppingClient(net::HTTPClient& inner, size_t allowed) : inner_(inner), allowed_(allowed) {}
  Result<net::Response> send(const net::Request& request) override {
    if (allowed_ == 0) return newError("killed");
    --allowed_;
    return inner_.send(request);
  }

 private:
  net::HTTPClient& inner_;
  size_t allowed_;
};

TEST_F(S3PeerTest, ARepublishStoppedAtAnyRequestLeavesAFeedThatNamesWhatTheBucketHolds) {
  std::vector<LocalPublishArtifact> files = artifacts_;
  const LocalPublishArtifact feed = files.back();
  files.pop_back();
  std::map<std::string, std::string> base;
  // The original contents are read once, because build overwrites the files and would otherwise
  // add one tag after another.
  for (const LocalPublishArtifact& a : artifacts_) base[a.Name] = testing::readFile(a.Path);
  // Writes one build of the version; gives each file's SHA-256 by name.
  auto build = [&](const std::string& tag) {
    std::map<std::string, std::string> digests;
    for (const LocalPublishArtifact& a : artifacts_) {
      writeFile(a.Path, base[a.Name] + tag);
      digests[a.Name] = sha256Hex(base[a.Name] + tag);
    }
    return digests;
  };
  // Each round lets one more request through. A whole second run takes six: the HEAD that finds
  // the setup file, the DELETE of the feed, three uploads and the feed's own. The rounds therefore
  // stop the run at each point in turn until one completes.
  for (size_t allowed = 0;; ++allowed) {
    SCOPED_TRACE("stopped after " + std::to_string(allowed) + " requests");
    // A prefix of its own keeps a round from finding objects left by the rounds before it.
    const std::string prefix = "republish-" + std::to_string(allowed);
    const auto first = build("first");
    Error published = publishWithFeed(*http_, prefix, files, feed);
    ASSERT_FALSE(published) << published.message();
    const auto second = build("second");
    StoppingClient stopping(*http_, allowed);
    Error stopped = publishWithFeed(stopping, prefix, files, feed);

    nlohmann::json held = storedAt(prefix, feed.Name);
    // No feed at all is an accepted state: clients then see no release rather than one whose files
    // do not match.
    if (!held.contains("error")) {
      // Finds out which build the stored feed belongs to; each file must then be from that same
      // build. A mix of the two builds is what must not occur.
      const auto& named = held["sha256"] == second.at(feed.Name) ? second : first;
      ASSERT_EQ(held["sha256"], named.at(feed.Name));
      for (const LocalPublishArtifact& a : files) {
        EXPECT_EQ(storedAt(prefix, a.Name)["sha256"], named.at(a.Name)) << a.Name << " is not what the feed names";
      }
    }
    // The one way out of the loop on success: the second run finished within its allowance.
    if (!stopped) {
      EXPECT_EQ(held["sha256"], second.at(feed.Name)) << "a whole run leaves its own feed";
      break;
    }
  }
}

TEST_F(S3PeerTest, WrongSecretIsRefusedWithTheServersReply) {
  if (!verifiesSignatures()) GTEST_SKIP() << (*hello_)["peer"] << " does not verify Signature Version 4";
  Error err = publish(user()["accessKey"], "not-the-secret", "");
  ASSERT_TRUE(err);
  EXPECT_TRUE(err.message().starts_with("upload Demo App-Setup-1.4.0.exe failed: 403 Forbidden: SignatureDoesNotMatch"))
      << err.message();
  // The reply is an XML document, but the user is shown its Code and Message, so no tag may be
  // left in the text.
  EXPECT_EQ(err.message().find('<'), std::string::npos) << err.message();
}

TEST_F(S3PeerTest, SessionTokenIsSignedAndChecked) {
  if (!(*hello_)["session"].is_object()) GTEST_SKIP() << (*hello_)["peer"] << " has no temporary credentials";
  const nlohmann::json& session = (*hello_)["session"];
  // One upload is enough to see whether the token is accepted, and it keeps the refused run on the
  // same file that the message names.
  artifacts_.resize(1);
  Error good = publish(session["accessKey"], session["secretKey"], session["sessionToken"]);
  EXPECT_FALSE(good) << good.message();
  // The key pair stays valid and just the token changes, so the refusal can be put down to the
  // token.
  Error bogus = publish(session["accessKey"], session["secretKey"], "bogus-token");
  ASSERT_TRUE(bogus);
  EXPECT_TRUE(bogus.message().starts_with("upload Demo App-Setup-1.4.0.exe failed: 400 Bad Request: InvalidToken"))
      << bogus.message();
}

}  // namespace
}  // namespace qh::provider
