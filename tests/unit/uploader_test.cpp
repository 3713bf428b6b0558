// The multipart uploader: the local plan and the reply's part list on their
// own, and whole uploads against the fake service and its part sink.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <nlohmann/json.hpp>
#include <thread>

#include "base/digest.h"
#include "base/format.h"
#include "net/auth_transport.h"
#include "net/curl_client.h"
#include "support/fake_service.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "uploader/artifact_uploader.h"
#include "uploader/completion.h"
#include "uploader/part_urls.h"
#include "uploader/upload_plan.h"

namespace qh::uploader {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

TEST(RetryConfigTest, WaitsDoubleFromTheInitialWaitUpToTheLimit) {
  RetryConfig standard;
  struct Row {
    int n;
    nanoseconds want;
  } rows[] = {{-1, seconds(1)}, {0, seconds(1)},  {1, seconds(2)},  {2, seconds(4)},
              {3, seconds(8)},  {4, seconds(16)}, {5, seconds(30)}, {60, seconds(30)}};
  for (const Row& row : rows) EXPECT_EQ(standard.calculateWait(row.n), row.want) << row.n;

  RetryConfig odd{3, nanoseconds(3), nanoseconds(100), 1.5};
  EXPECT_EQ(odd.calculateWait(1), nanoseconds(4));  // 4.5 truncated
  EXPECT_EQ(odd.calculateWait(2), nanoseconds(6));
}

TEST(UploadPlanTest, PartsCoverTheFileInOrder) {
  auto parts = buildUploadPartsForSize(12 * 1024 * 1024, 0);
  ASSERT_TRUE(parts.ok());
  ASSERT_EQ(parts->size(), 3u);
  int64_t mib = 1024 * 1024;
  int64_t want[][3] = {{1, 0, 5 * mib}, {2, 5 * mib, 5 * mib}, {3, 10 * mib, 2 * mib}};
  for (size_t i = 0; i < 3; i++) {
    EXPECT_EQ((*parts)[i].Number, want[i][0]);
    EXPECT_EQ((*parts)[i].Offset, want[i][1]);
    EXPECT_EQ((*parts)[i].Size, want[i][2]);
  }
  EXPECT_TRUE(buildUploadPartsForSize(0, 10)->empty());
  EXPECT_EQ(buildUploadPartsForSize(-1, 10).error().message(), "invalid file size: -1");
  EXPECT_EQ(*countUploadParts(10, 3), 4);
  EXPECT_EQ(*countUploadParts(9, 3), 3);
}

TEST(UploadPlanTest, ETagQuoting) {
  struct Row {
    const char* in;
    const char* want;
  } rows[] = {{"abc", "\"abc\""}, {" abc ", "\"abc\""},           {"\"abc\"", "\"abc\""},
              {"  ", ""},         {"W/\"abc\"", "\"W/\"abc\"\""}, {"\"abc", "\"\"abc\""}};
  for (const Row& row : rows) EXPECT_EQ(formatETag(row.in), row.want) << row.in;
}

TEST(UploadPlanTest, CompletionPartsTakeTheStoredTagElseThePlannedOne) {
  std::vector<UploadPart> parts = {{1, 0, 5, ""}, {2, 5, 5, "planned"}, {3, 10, 1, ""}};
  auto built = buildUploadCompleteParts(parts, {{1, "\"one\""}, {2, "two"}, {3, "three"}});
  ASSERT_TRUE(built.ok());
  EXPECT_EQ((*built)[0].Etag, "\"one\"");
  EXPECT_EQ((*built)[1].Etag, "\"two\"");
  EXPECT_EQ((*built)[2].PartNumber, 3);
  EXPECT_EQ((*buildUploadCompleteParts(parts, {{1, "x"}, {3, "y"}}))[1].Etag, "\"planned\"");
  EXPECT_EQ(buildUploadCompleteParts(parts, {{1, "x"}, {2, "y"}}).error().message(), "missing etag for part 3");
}

TEST(PartURLsTest, ShapesOfThePartList) {
  struct Row {
    const char* json;
    std::map<int64_t, std::string> want;
  } rows[] = {
      {"", {}},
      {"[]", {}},
      {R"([{"part_number":0,"presigned_url":"http://a"},{"part_number":2,"presigned_url":"  "},null])", {}},
      {R"([{"part_number":1,"presigned_url":" http://a "},{"part_number":2,"presigned_url":"http://b"},)"
       R"({"part_number":1,"presigned_url":"http://c"}])",
       {{1, "http://c"}, {2, "http://b"}}},
      {R"({"part_number":1,"presigned_url":" http://one "})", {{1, " http://one "}}},
      {R"({"part_number":-1,"presigned_url":"http://one"})", {}},
      {R"({"something":"else"})", {}},
  };
  for (const Row& row : rows) {
    auto urls = parseUploadPartURLMap(service::RawJSON{row.json});
    ASSERT_TRUE(urls.ok()) << row.json << ": " << urls.error().message();
    EXPECT_EQ(*urls, row.want) << row.json;
  }
  auto bad = parseUploadPartURLMap(service::RawJSON{R"("parts")"});
  EXPECT_EQ(bad.error().message(), "failed to parse upload parts: cannot read data: want a list, got string");
  auto badItem = parseUploadPartURLMap(service::RawJSON{R"([{"part_number":"1"}])"});
  EXPECT_EQ(badItem.error().message(),
            "failed to parse upload parts: cannot read data[0].part_number: want an integer, got string");
}

// ---- Whole uploads against the fake service ----

constexpr int64_t kPartSize = 64 * 1024;

class UploadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fake_ = new qh::testing::FakeService(); }
  static void TearDownTestSuite() {
    delete fake_;
    fake_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(fake_->running());
    fake_->control("reset");
    fake_->control("config", {{"part_size", kPartSize}});
    nlohmann::json user = fake_->addUser("ann");
    std::string appid = fake_->addApp(user["id"], "Demo")["appid"];
    std::string version = fake_->control("versions", {{"appid", appid}, {"name", "1.0.0"}})["id"];
    targetID_ = fake_->control("targets", {{"version_id", version}, {"os", "windows"}, {"arch", "amd64"}})["id"];
    auth_ = std::make_shared<net::AuthenticatedHTTPClient>(*http_, user["access_token"]);
  }

  ArtifactUploaderConfig config(int workers = 4) {
    ArtifactUploaderConfig c;
    c.VersionTargetService = service::VersionTargetService(service::Client(fake_->url(), auth_));
    c.RetryConfig = RetryConfig{5, std::chrono::milliseconds(1), std::chrono::milliseconds(20), 2.0};
    c.ConcurrentConfig = ConcurrentConfig{workers};
    return c;
  }

  std::string writeSample(const std::string& name, size_t size, uint64_t seed = 1) {
    std::string path = dir_.file(name);
    qh::testing::writeFile(path, qh::testing::randomBytes(size, seed));
    return path;
  }

  Result<UploadResult> upload(const std::string& path, ArtifactUploaderConfig c, const ProgressCallback& progress = {},
                              const Context& ctx = Context()) {
    ArtifactUploader uploader(std::move(c));
    return uploader.upload(ctx, UploadOptions{path, "demo-setup.exe", "full", targetID_}, progress);
  }
  Result<UploadResult> upload(const std::string& path) { return upload(path, config()); }

  // The object the fake assembled for the target's one artifact.
  std::string storedObject() {
    nlohmann::json target = fake_->control("state", nullptr, "GET")["targets"][targetID_];
    if (target["artifacts"].empty()) return "<none>";
    net::Request get;
    get.url = fake_->url() + "/__download/" + target["artifacts"][0]["artifact_id"].get<std::string>();
    auto response = http_->send(get);
    return response.ok() && response->status == 200 ? response->body : "<missing>";
  }

  std::string sessionPath() const { return "/api/version-targets/" + targetID_ + "/uploads"; }
  size_t partRequests() { return fake_->requests("PUT").size(); }
  size_t completions() {
    size_t n = 0;
    for (const auto& r : fake_->requests("POST")) n += r["path"].get<std::string>().ends_with("/complete");
    return n;
  }
  // The session reply given by the service for the next session request.
  void answerSession(const nlohmann::json& data, int code = 200, const std::string& msg = "success") {
    fake_->addFault({{"method", "POST"},
                     {"path", sessionPath()},
                     {"body", nlohmann::json({{"code", code}, {"msg", msg}, {"data", data}}).dump()}});
  }

  static qh::testing::FakeService* fake_;
  std::shared_ptr<net::HTTPClient> http_ = net::newCurlClient();
  std::shared_ptr<net::HTTPClient> auth_;
  std::string targetID_;
  qh::testing::TempDir dir_;
};

qh::testing::FakeService* UploadTest::fake_ = nullptr;

TEST_F(UploadTest, TheAssembledObjectIsTheFile) {
  for (int64_t size : {int64_t(1), kPartSize - 1, kPartSize, kPartSize + 1, 5 * kPartSize + 7}) {
    SetUp();
    std::string path = writeSample(format("f%d", size), static_cast<size_t>(size), size);
    std::atomic<int64_t> lastTotal{0}, maxUploaded{0};
    auto result = upload(path, config(), [&](int64_t uploaded, int64_t total) {
      lastTotal = total;
      for (int64_t seen = maxUploaded; uploaded > seen && !maxUploaded.compare_exchange_weak(seen, uploaded);) {
      }
    });
    ASSERT_TRUE(result.ok()) << size << ": " << result.error().message();
    EXPECT_FALSE(result->Reused);
    std::string bytes = qh::testing::readFile(path);
    EXPECT_TRUE(storedObject() == bytes) << size;
    EXPECT_EQ(partRequests(), static_cast<size_t>((size + kPartSize - 1) / kPartSize)) << size;
    EXPECT_EQ(lastTotal, size);
    EXPECT_EQ(maxUploaded, size);

    nlohmann::json session = fake_->requests("POST", sessionPath()).at(0)["json"];
    EXPECT_EQ(
        session,
        nlohmann::json({{"etag", md5Hex(bytes)}, {"filename", "demo-setup.exe"}, {"kind", "full"}, {"size", size}}));
  }
}

TEST_F(UploadTest, AFileTheServiceHoldsIsReusedWithoutSendingParts) {
  std::string path = writeSample("setup.exe", 3 * kPartSize);
  ASSERT_TRUE(upload(path).ok());
  size_t sent = partRequests();
  auto again = upload(path);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_TRUE(again->Reused);
  EXPECT_EQ(partRequests(), sent);
  EXPECT_EQ(completions(), 1u);
}

TEST_F(UploadTest, PartFailures) {
  struct Row {
    const char* name;
    nlohmann::json fault;  // on every part request, `times` of them
    bool succeeds;
    size_t wantRequests;
    const char* wantError;
  } rows[] = {
      {"503 five times", {{"code", 503}, {"msg", "slow down"}, {"times", 5}}, true, 6, ""},
      {"503 six times",
       {{"code", 503}, {"msg", "slow down"}, {"times", 6}},
       false,
       6,
       "failed to upload chunk 1: upload failed after 5 retries: HTTP 503 - "
       "{\"code\": 503, \"msg\": \"slow down\", \"data\": null}"},
      {"403", {{"html", "denied"}, {"status", 403}}, false, 1, "failed to upload chunk 1: HTTP 403 - denied"},
      {"404", {{"html", "gone"}, {"status", 404}}, false, 1, "failed to upload chunk 1: HTTP 404 - gone"},
      {"408", {{"html", "t"}, {"status", 408}, {"times", 2}}, true, 3, ""},
      {"429", {{"html", "t"}, {"status", 429}, {"times", 2}}, true, 3, ""},
      {"a redirect",
       {{"redirect", "http://127.0.0.1:1/x"}, {"redirect_status", 307}},
       false,
       1,
       "failed to upload chunk 1: HTTP 307 - "},
      {"a dropped connection", {{"drop", "before_reply"}, {"times", 2}}, true, 3, ""},
  };
  for (const Row& row : rows) {
    SetUp();
    std::string path = writeSample("one-part", kPartSize / 2);
    nlohmann::json fault = row.fault;
    fault["method"] = "PUT";
    fault["path"] = "/__parts/*";
    fake_->addFault(fault);
    auto result = upload(path);
    EXPECT_EQ(result.ok(), row.succeeds) << row.name << ": " << (result.ok() ? "" : result.error().message());
    if (!result.ok()) {
      EXPECT_EQ(result.error().message(), row.wantError) << row.name;
    }
    if (result.ok()) {
      EXPECT_TRUE(storedObject() == qh::testing::readFile(path)) << row.name;
    }
    EXPECT_EQ(partRequests(), row.wantRequests) << row.name;
  }
}

TEST_F(UploadTest, APartAnsweredWithoutATagIsCompletedWithItsQuotedMD5) {
  std::string path = writeSample("one-part", 1000);
  fake_->addFault({{"method", "PUT"}, {"path", "/__parts/*"}, {"body", ""}, {"status", 200}});
  auto result = upload(path);
  // The fake never stored the part, so it refuses the completion; what was
  // sent is what counts here.
  EXPECT_FALSE(result.ok());
  nlohmann::json complete;
  for (const auto& r : fake_->requests("POST")) {
    if (r["path"].get<std::string>().ends_with("/complete")) complete = r["json"];
  }
  EXPECT_EQ(complete["parts"][0]["etag"], "\"" + md5Hex(qh::testing::readFile(path)) + "\"");
  EXPECT_EQ(complete["parts"][0]["part_number"], 1);
}

TEST_F(UploadTest, CompletionFailures) {
  struct Row {
    const char* name;
    nlohmann::json fault;
    bool succeeds;
    size_t wantCompletions;
    const char* wantError;
  } rows[] = {
      {"409 at once", {{"code", 409}, {"msg", "conflict"}}, false, 1, "complete upload failed: conflict"},
      {"500 retried", {{"code", 500}, {"msg", "oops"}, {"times", 2}}, true, 3, ""},
      {"500 for good",
       {{"code", 500}, {"msg", "oops"}, {"times", 0}},
       false,
       6,
       "complete upload failed after 5 retries: complete upload failed: oops"},
      {"a dropped reply", {{"drop", "before_reply"}}, true, 2, ""},
  };
  for (const Row& row : rows) {
    SetUp();
    std::string path = writeSample("setup.exe", 2 * kPartSize);
    nlohmann::json fault = row.fault;
    fault["method"] = "POST";
    fault["path"] = "/api/uploads/*";
    fake_->addFault(fault);
    auto result = upload(path);
    EXPECT_EQ(result.ok(), row.succeeds) << row.name;
    if (!result.ok()) {
      EXPECT_EQ(result.error().message(), row.wantError) << row.name;
    }
    EXPECT_EQ(completions(), row.wantCompletions) << row.name;
    fake_->control("faults/clear");
  }
}

TEST_F(UploadTest, SessionReplies) {
  std::string url = "http://127.0.0.1:1/__parts/u/1";
  struct Row {
    const char* name;
    nlohmann::json data;
    int64_t fileSize;
    const char* want;  // "" for a reused result
  } rows[] = {
      {"no parts, no upload id", {{"upload_id", ""}}, 10, ""},
      {"null parts", {{"upload_id", "u"}, {"parts", nullptr}}, 10, ""},
      {"unusable parts", {{"upload_id", "u"}, {"parts", {{{"part_number", 0}, {"presigned_url", url}}}}}, 10, ""},
      {"parts of the wrong type",
       {{"upload_id", "u"}, {"parts", "x"}},
       10,
       "failed to parse upload parts: failed to parse upload parts: cannot read data: want a list, got string"},
      {"blank upload id",
       {{"upload_id", "  "}, {"parts", {{{"part_number", 1}, {"presigned_url", url}}}}},
       10,
       "missing upload_id"},
      {"an empty file",
       {{"upload_id", "u"}, {"parts", {{{"part_number", 1}, {"presigned_url", url}}}}},
       0,
       "file content is empty; cannot upload"},
      {"part count mismatch",
       {{"upload_id", "u"},
        {"part_size", 4},
        {"total_parts", 2},
        {"parts", {{{"part_number", 1}, {"presigned_url", url}}}}},
       10,
       "part count mismatch: local=3, server=2"},
      {"a part without an address",
       {{"upload_id", "u"},
        {"part_size", 4},
        {"parts", {{{"part_number", 1}, {"presigned_url", url}}, {{"part_number", 3}, {"presigned_url", url}}}}},
       10,
       "missing upload URL for part 2"},
  };
  for (const Row& row : rows) {
    SetUp();
    std::string path = dir_.file("f");
    qh::testing::writeFile(path, std::string(static_cast<size_t>(row.fileSize), 'x'));
    answerSession(row.data);
    auto result = upload(path);
    if (std::string(row.want).empty()) {
      ASSERT_TRUE(result.ok()) << row.name << ": " << result.error().message();
      EXPECT_TRUE(result->Reused) << row.name;
    } else {
      EXPECT_EQ(result.ok() ? "<ok>" : result.error().message(), row.want) << row.name;
    }
    EXPECT_EQ(partRequests(), 0u) << row.name;
  }
}

TEST_F(UploadTest, AnUnusablePartAddressFailsWithoutRetries) {
  struct Row {
    std::string address;
    std::string want;
  } rows[] = {
      {"http://127.0.0.1:1/__parts/u/1\n?X-Amz-Signature=s",
       "parse \"http://127.0.0.1:1/__parts/u/1\\n\": invalid control character in URL"},
      {"ftp://127.0.0.1/__parts/u/1?X-Amz-Signature=s",
       "\"ftp://127.0.0.1/__parts/u/1\": unsupported protocol scheme \"ftp\""},
      {"/__parts/u/1", "parse \"/__parts/u/1\": not an absolute URL"},
  };
  for (const Row& row : rows) {
    SetUp();
    std::string path = writeSample("f", 10);
    answerSession({{"upload_id", "u"}, {"parts", {{{"part_number", 1}, {"presigned_url", row.address}}}}});
    auto result = upload(path);
    // Retried, it would end "upload failed after 5 retries: ...".
    EXPECT_EQ(result.ok() ? "<ok>" : result.error().message(),
              "failed to upload chunk 1: failed to create upload request: " + row.want);
  }
}

TEST_F(UploadTest, ARefusedOrEmptySessionReply) {
  std::string path = writeSample("f", 10);
  answerSession(nullptr, 500, "quota exceeded");
  EXPECT_EQ(upload(path).error().message(), "failed to prepare upload: quota exceeded");
  fake_->addFault({{"method", "POST"}, {"path", sessionPath()}, {"body", "null"}});
  EXPECT_EQ(upload(path).error().message(), "failed to prepare upload: empty response");
  fake_->addFault({{"method", "POST"}, {"path", sessionPath()}, {"html", true}});
  EXPECT_TRUE(upload(path).error().message().starts_with("failed to prepare upload: decode response: "));

  ArtifactUploader unconfigured(ArtifactUploaderConfig{});
  EXPECT_EQ(unconfigured.upload(Context(), UploadOptions{path, "f", "full", targetID_}, {}).error().message(),
            "missing VersionTargetService config");
  EXPECT_EQ(upload(dir_.file("absent")).error().message(),
            format("failed to inspect upload file: open %s: no such file or directory", dir_.file("absent")));
}

// A tiny part size against a large file: the count is checked against the
// reply before any part list exists, so this fails at once instead of
// planning sixty-seven million parts.
TEST_F(UploadTest, ATinyPartSizeIsCheckedBeforeThePartsArePlanned) {
  std::string path = dir_.file("sparse");
  qh::testing::writeFile(path, "");
  ASSERT_EQ(::truncate(path.c_str(), 64 << 20), 0);
  std::string url = "http://127.0.0.1:1/__parts/u/1";
  answerSession({{"upload_id", "u"}, {"part_size", 1}, {"parts", {{{"part_number", 1}, {"presigned_url", url}}}}});
  EXPECT_EQ(upload(path).error().message(), "missing upload URL for part 2");
  answerSession({{"upload_id", "u"},
                 {"part_size", 1},
                 {"total_parts", 1},
                 {"parts", {{{"part_number", 1}, {"presigned_url", url}}}}});
  EXPECT_EQ(upload(path).error().message(), format("part count mismatch: local=%d, server=1", int64_t(64) << 20));
}

TEST_F(UploadTest, NoWorkersCountsAsOne) {
  std::string path = writeSample("setup.exe", 3 * kPartSize);
  auto result = upload(path, config(0));
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_TRUE(storedObject() == qh::testing::readFile(path));
}

TEST_F(UploadTest, OnePartAndFourWorkers) {
  std::string path = writeSample("setup.exe", 10);
  ASSERT_TRUE(upload(path, config(4)).ok());
  EXPECT_EQ(partRequests(), 1u);
}

TEST_F(UploadTest, ThePartThatFailsForGoodStopsTheOthers) {
  std::string path = writeSample("setup.exe", 8 * kPartSize);
  // The first part request is refused; every other one is slow, so the
  // second worker is still sending when the refusal comes.
  fake_->addFault({{"method", "PUT"}, {"path", "/__parts/*"}, {"html", "denied"}, {"status", 403}});
  fake_->addFault({{"method", "PUT"}, {"path", "/__parts/*"}, {"delay_ms", 300}, {"times", 0}});
  auto result = upload(path, config(2));
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().message().starts_with("failed to upload chunk ")) << result.error().message();
  EXPECT_TRUE(result.error().message().ends_with(": HTTP 403 - denied")) << result.error().message();
  EXPECT_LE(partRequests(), 3u);
  EXPECT_EQ(completions(), 0u);
}

TEST_F(UploadTest, CancellingStopsTheUploadWithTheCancellation) {
  std::string path = writeSample("setup.exe", 4 * kPartSize);
  fake_->addFault({{"method", "PUT"}, {"path", "/__parts/*"}, {"gate", "held"}, {"times", 0}});
  auto [ctx, cancel] = withCancel(Context());
  std::thread canceller([&fake = *fake_, cancel = cancel]() {
    qh::testing::waitUntil([&] { return !fake.requests("PUT").empty(); });
    cancel();
  });
  auto result = upload(path, config(), {}, ctx);
  canceller.join();
  fake_->control("gates/held/release");
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is(result.error(), ErrCanceled)) << result.error().message();
  EXPECT_EQ(completions(), 0u);
}

}  // namespace
}  // namespace qh::uploader
