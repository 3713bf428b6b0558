// Signature Version 4: AWS's published key-derivation and signature
// examples, and our S3 request signing against botocore's S3SigV4Auth for
// the same requests at a fixed time.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "net/url_escape.h"
#include "provider/s3.h"
#include "provider/sigv4.h"
#include "support/child.h"
#include "support/fixtures.h"

namespace qh::provider {
namespace {

const std::string kEmptyHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

TEST(SigV4Test, SigningKeyOfThePublishedDerivationExample) {
  std::string key = deriveAWSV4SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam");
  EXPECT_EQ(hexEncode(key), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

// The signature test suite's get-vanilla request and the S3 guide's GET
// and PUT object examples, built from their listed headers.
TEST(SigV4Test, PublishedExampleSignatures) {
  struct Case {
    const char* title;
    const char* method;
    std::string path;
    SignedHeaderValues headers;
    std::string payloadHash;
    const char* secret;
    const char* time;
    const char* service;
    const char* signature;
  };
  const char* s3Secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  std::string putHash = sha256Hex("Welcome to Amazon S3.");
  const Case cases[] = {
      {"get-vanilla",
       "GET",
       "/",
       {{"host", "example.amazonaws.com"}, {"x-amz-date", "20150830T123600Z"}},
       kEmptyHash,
       "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY",
       "20150830T123600Z",
       "service",
       "5fa00fa31553b73ebf1942676e86291e8372ff2a2260956d9b8aae1d763fbf31"},
      {"S3 GET object",
       "GET",
       "/test.txt",
       {{"host", "examplebucket.s3.amazonaws.com"},
        {"range", "bytes=0-9"},
        {"x-amz-content-sha256", kEmptyHash},
        {"x-amz-date", "20130524T000000Z"}},
       kEmptyHash,
       s3Secret,
       "20130524T000000Z",
       "s3",
       "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41"},
      {"S3 PUT object",
       "PUT",
       "/" + net::escapeUnreserved("test$file.text"),
       {{"date", "Fri, 24 May 2013 00:00:00 GMT"},
        {"host", "examplebucket.s3.amazonaws.com"},
        {"x-amz-content-sha256", putHash},
        {"x-amz-date", "20130524T000000Z"},
        {"x-amz-storage-class", "REDUCED_REDUNDANCY"}},
       putHash,
       s3Secret,
       "20130524T000000Z",
       "s3",
       "98ad721746da40c64f1a55b78f14c238d841ea1380cd77a1b5971af0ece108bd"},
  };
  EXPECT_EQ(putHash, "44ce7dd67c959e0d3524ffac1771dfbba87d2b6b4b4e99e42034a8b803f8b072");
  for (const Case& c : cases) {
    std::string date = std::string(c.time).substr(0, 8);
    std::string request = buildCanonicalRequest(c.method, c.path, "", c.headers, c.payloadHash);
    std::string toSign = buildStringToSign(c.time, credentialScope(date, "us-east-1", c.service), request);
    std::string key = deriveAWSV4SigningKey(c.secret, date, "us-east-1", c.service);
    EXPECT_EQ(signStringToSign(key, toSign), c.signature) << c.title << "\n" << request;
  }
}

// Our canonical request, string to sign and headers for S3 uploads, next to
// what botocore makes of the same object, body, credentials and time.
TEST(SigV4Test, S3SigningMatchesBotocore) {
  std::string python = testing::pythonWith("botocore");
  if (python.empty()) GTEST_SKIP() << "botocore is not importable by python3 or /usr/bin/python3";

  struct Case {
    std::string endpoint, bucket, prefix, name, region, token, body;
  };
  const Case cases[] = {
      {"http://127.0.0.1:9000", "releases", "app/win", "App-Setup-1.0.0+5.exe", "", "", "setup bytes"},
      {"https://s3.eu-west-1.example.com/base/", "rel", "", "My App-Setup 1.0.0.exe", "eu-west-1",
       "FwoGZXIvYXdzEJr//////////session+token/=", "update bytes"},
      {"https://objects.example.com:8443", "b", " nightly\\x64 ", "odd $&=@:;,'()!*[]^`{}|\"<>#%\xc3\x9c.json", "auto",
       "", "{\"releaseId\":\"r1\"}"},
      {"http://localhost:4566/?list-type=2", "feed-bucket", "", "latest.yml", "us-east-1", "token-without-specials",
       ""},
  };
  const Time when = Time::fromUnix(1704164645);  // 2024-01-02T03:04:05Z

  nlohmann::json requests = nlohmann::json::array();
  std::vector<S3Signature> ours;
  std::vector<S3UploadURL> addresses;
  for (const Case& c : cases) {
    Result<S3UploadURL> address = buildS3UploadURL(c.endpoint, c.bucket, c.prefix, c.name);
    ASSERT_TRUE(address.ok()) << address.error().message();
    net::Request request;
    request.method = "PUT";
    request.url = address->url;
    S3Credentials credentials{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY", c.token};
    ours.push_back(signS3Request(request, *address, sha256Hex(c.body), c.region, credentials, when));
    addresses.push_back(*address);

    std::string origin = address->url.substr(0, address->url.size() - address->canonicalPath.size());
    std::string basePath = c.endpoint.substr(origin.size());
    basePath = basePath.substr(0, basePath.find('?'));
    requests.push_back({{"origin", origin},
                        {"basePath", basePath},
                        {"bucket", c.bucket},
                        {"key", normalizeS3ObjectKey(c.prefix, c.name)},
                        {"region", c.region.empty() ? "auto" : c.region},
                        {"accessKey", credentials.accessKey},
                        {"secretKey", credentials.secretKey},
                        {"sessionToken", c.token},
                        {"time", "20240102T030405Z"},
                        {"body", c.body}});
  }

  testing::ChildResult run = testing::run({python, testing::testsPath("peers/botocore_sigv4.py")},
                                          {.input = requests.dump(), .separateErrors = true});
  ASSERT_EQ(run.status, 0) << run.errors << run.output;
  nlohmann::json theirs = nlohmann::json::parse(run.output);

  for (size_t i = 0; i < std::size(cases); ++i) {
    const nlohmann::json& t = theirs[i];
    SCOPED_TRACE(cases[i].name);
    EXPECT_EQ(addresses[i].canonicalPath, t["path"].get<std::string>());
    EXPECT_EQ(ours[i].canonicalRequest, t["canonicalRequest"].get<std::string>());
    EXPECT_EQ(ours[i].stringToSign, t["stringToSign"].get<std::string>());
    EXPECT_EQ(ours[i].signature, t["signature"].get<std::string>());
    EXPECT_EQ(ours[i].authorization, t["headers"]["authorization"].get<std::string>());
  }
  // The cases cover the scope's region, the host's port and the token.
  EXPECT_NE(ours[0].scope.find("/auto/s3/aws4_request"), std::string::npos);
  EXPECT_NE(ours[1].scope.find("/eu-west-1/s3/aws4_request"), std::string::npos);
  EXPECT_NE(ours[0].canonicalRequest.find("\nhost:127.0.0.1:9000\n"), std::string::npos);
  EXPECT_NE(ours[1].authorization.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date;x-amz-security-token,"),
            std::string::npos);
  EXPECT_NE(ours[0].authorization.find("SignedHeaders=host;x-amz-content-sha256;x-amz-date,"), std::string::npos);
}

}  // namespace
}  // namespace qh::provider
