// The pack cache: the switches, and the record and its reuse.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "packer/cache/pack_cache.h"
#include "support/recording_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace qh::packer {
namespace {

using qh::testing::readFile;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using qh::testing::writeFile;

// These tests record three small artifacts under a signature, then check when a lookup returns
// them and when it reports a miss. The fixture writes the files, takes their digests and records
// them, in that order, since the record describes files that must already exist. Later tests then
// edit the artifacts, their owner or mode, or the record itself, and look up again through the
// same folder. A miss is an empty optional and a bad record is an error with a message, so the two
// are checked separately. Ahead of them stands a table for the environment switches, which needs
// no files.
TEST(PackCacheTest, SwitchesDecideInOrder) {
  struct Case {
    const char* packCache;
    const char* noCache;
    const char* target;
    bool want;
  };
  // Read in order, the rows show the precedence. " ON " is trimmed and matched without regard to
  // case, and beats a set no-cache switch; "maybe" is no known value, so the no-cache switch
  // decides; "yes" still gives false for "dir", so the target can overrule the switch.
  std::vector<Case> cases = {
      {nullptr, nullptr, "zip", true}, {" ON ", "1", "zip", true},     {"maybe", "1", "zip", false},
      {"0", nullptr, "zip", false},    {"yes", nullptr, "dir", false}, {nullptr, "off", "inno", true},
  };
  for (const auto& c : cases) {
    // A null column is passed as nullopt and not as an empty string, which keeps a variable that
    // is not set apart from one set to nothing.
    ScopedEnv a("QUILLHAVEN_PACK_CACHE", c.packCache ? std::optional<std::string>(c.packCache) : std::nullopt);
    ScopedEnv b("QUILLHAVEN_NO_CACHE", c.noCache ? std::optional<std::string>(c.noCache) : std::nullopt);
    // Cleared in each case, so a value left in the environment of whoever runs the tests cannot
    // decide the outcome.
    ScopedEnv d("QUILLHAVEN_PACK_NO_CACHE", std::nullopt);
    EXPECT_EQ(packCacheEnabled(c.target), c.want) << (c.packCache ? c.packCache : "-") << " " << c.target;
  }
}

class PackCacheReuseTest : public ::testing::Test {
 protected:
  // GoogleTest builds a fresh fixture for each test, so edits to the files or the record in one
  // test do not reach the next.
  void SetUp() override {
    // Each file holds its own name, so the three have different digests and a mix-up between them
    // would show.
    for (const char* name : {"Demo-Setup-1.exe", "Demo-Update-1.bin", "Demo-Update-1.manifest.json"}) {
      writeFile(dir.file(name), std::string("content of ") + name);
    }
    result.SetupPath = dir.file("Demo-Setup-1.exe");
    result.UpdatePath = dir.file("Demo-Update-1.bin");
    result.ManifestPath = dir.file("Demo-Update-1.manifest.json");
    result.SetupMD5 = *util::calculateMD5(result.SetupPath);
    result.UpdateMD5 = *util::calculateMD5(result.UpdatePath);
    result.ManifestMD5 = *util::calculateMD5(result.ManifestPath);
    recordPackCache(dir.path(), "sig-1", result, logger);
  }
  // Sets the modification time to 1000 seconds after the epoch, which differs from the time the
  // file had when SetUp recorded it. UTIME_NOW in the nanosecond field sets the access time to now
  // and makes the seconds beside it irrelevant.
  void touch(const std::string& p) {
    struct timespec times[2] = {{0, UTIME_NOW}, {1000, 0}};
    ::utimensat(AT_FDCWD, p.c_str(), times, 0);
  }
  // The hit or miss of a lookup that must not fail.
  std::optional<BuildResult> reuse(const std::string& signature, const std::string& tempDir,
                                   bool manifestWanted = true) {
    return tryReusePackCache(dir.path(), signature, tempDir, manifestWanted, logger).value();
  }
  // Parses the file on disk directly, not through readPackCache, so the tests see the members as
  // stored and can alter them one at a time.
  nlohmann::json record() { return nlohmann::json::parse(readFile(packCachePath(dir.path()))); }
  void rewrite(const nlohmann::json& j) { writeFile(packCachePath(dir.path()), j.dump()); }

  TempDir dir;
  BuildResult result;
  qh::testing::RecordingLogger logger;
};

TEST_F(PackCacheReuseTest, RecordListsTheArtifactsAndAHitReturnsThem) {
  auto j = record();
  EXPECT_EQ(j["schema"], 2);
  EXPECT_EQ(j["goos"], "windows");
  EXPECT_EQ(j["artifacts"]["setup"]["name"], "Demo-Setup-1.exe");
  EXPECT_EQ(j["artifacts"]["update"]["md5"], result.UpdateMD5);
  EXPECT_EQ(readFile(packCachePath(dir.path())).back(), '\n');
  // Spaces around the signature are ignored, but its case counts: "SIG-1" misses below. The temp
  // folder in the result is the caller's, not one taken from the record.
  auto hit = reuse(" sig-1 ", "/tmp/build-x");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->SetupPath, result.SetupPath);
  EXPECT_EQ(hit->ManifestMD5, result.ManifestMD5);
  EXPECT_EQ(hit->TempDir, "/tmp/build-x");
  EXPECT_FALSE(reuse("SIG-1", "").has_value());
}

// The digests taken while writing and the release id are kept for a hit,
// which needs them for the feed; a record without them hits without them.
TEST_F(PackCacheReuseTest, AHitReturnsTheDigestsAndReleaseIdTheBuildRecorded) {
  // SetUp left the SHA-512 digests and the release id unset, so they are left out of the JSON
  // altogether and not stored as empty members.
  auto plain = reuse("sig-1", "");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->SetupSHA512, "");
  EXPECT_FALSE(plain->ReleaseID.has_value());
  EXPECT_FALSE(record().contains("release_id"));
  EXPECT_FALSE(record()["artifacts"]["setup"].contains("sha512"));

  result.SetupSHA512 = "setup-sha";
  result.UpdateSHA512 = "update-sha";
  result.ManifestSHA512 = "manifest-sha";
  result.ReleaseID = "sha256:abc";
  // Recording again under the same signature replaces the first record, so the lookup below sees
  // the added values.
  recordPackCache(dir.path(), "sig-1", result, logger);
  auto hit = reuse("sig-1", "");
  ASSERT_TRUE(hit.has_value());
  EXPECT_EQ(hit->SetupSHA512, "setup-sha");
  EXPECT_EQ(hit->UpdateSHA512, "update-sha");
  EXPECT_EQ(hit->ManifestSHA512, "manifest-sha");
  EXPECT_EQ(hit->ReleaseID, "sha256:abc");
}

TEST_F(PackCacheReuseTest, ChangedArtifactsAndBadRecordsAreMisses) {
  touch(result.UpdatePath);  // new time, same content: the digest vouches for it
  EXPECT_TRUE(reuse("sig-1", "").has_value());
  // Both texts are 28 bytes long, so the size gives nothing away. As a new time alone was accepted
  // above, the changed content is what makes this a miss.
  writeFile(result.UpdatePath, "content of Demo-Update-1.biX");  // same size, new content
  touch(result.UpdatePath);
  EXPECT_FALSE(reuse("sig-1", "").has_value());
  // The update package gets its recorded content back, which leaves the longer setup as the one
  // artifact that does not match.
  writeFile(result.UpdatePath, "content of Demo-Update-1.bin");
  writeFile(result.SetupPath, "longer content of Demo-Setup-1.exe");
  EXPECT_FALSE(reuse("sig-1", "").has_value());

  recordPackCache(dir.path(), "sig-2", result, logger);
  auto j = record();
  j["schema"] = 1;
  rewrite(j);
  EXPECT_FALSE(readPackCache(dir.path()).ok());
  EXPECT_EQ(readPackCache(dir.path()).error().message(), "unsupported pack cache schema: 1");
  // The schema must be valid again, or its error would come first and the signature check would
  // not be reached.
  j["schema"] = 2;
  j["signature"] = " ";
  rewrite(j);
  EXPECT_EQ(readPackCache(dir.path()).error().message(), "pack cache signature is empty");
  // The stored signature and the one asked for are both blank here and would compare equal, yet a
  // blank signature must not produce a hit.
  EXPECT_FALSE(reuse(" ", "").has_value());
}

// In a folder others may write, an artifact can be replaced by a file of
// another user's with the recorded size and time; only the user's own
// artifacts are reused.
TEST_F(PackCacheReuseTest, AnArtifactAnotherUserPutInItsPlaceIsAMiss) {
  if (::geteuid() != 0) GTEST_SKIP() << "handing a file to another user needs root";
  constexpr uid_t kOtherUser = 4242;
  for (const std::string& artifact : {result.SetupPath, result.UpdatePath, result.ManifestPath}) {
    SCOPED_TRACE(artifact);
    struct stat recorded {};
    ASSERT_EQ(::stat(artifact.c_str(), &recorded), 0);
    const std::string planted = artifact + ".planted";
    std::string content = readFile(artifact);
    // Flipping the lowest bit of the last byte keeps the length and surely changes the content:
    // the setup's final 'e' (0x65) becomes 'd' (0x64).
    content.back() ^= 1;
    writeFile(planted, content);
    ASSERT_EQ(::chown(planted.c_str(), kOtherUser, kOtherUser), 0);
    // Times are copied to the nanosecond, so the planted file agrees with the record in both size
    // and modification time.
    const struct timespec times[2] = {recorded.st_atim, recorded.st_mtim};
    ASSERT_EQ(::utimensat(AT_FDCWD, planted.c_str(), times, 0), 0);
    const std::string own = artifact + ".own";
    // The user's file is moved aside, not deleted: a rename keeps its owner and modification time,
    // so it can be put back unchanged.
    ASSERT_EQ(::rename(artifact.c_str(), own.c_str()), 0);
    ASSERT_EQ(::rename(planted.c_str(), artifact.c_str()), 0);
    EXPECT_FALSE(reuse("sig-1", "").has_value());
    ASSERT_EQ(::rename(own.c_str(), artifact.c_str()), 0);
    // The hit shows that the planted file alone caused the miss, and that the next artifact starts
    // from a valid state.
    EXPECT_TRUE(reuse("sig-1", "").has_value());
  }
}

// An artifact that others can write could be changed between its check
// and its reuse: write by others, or by a group no one is known in, makes
// it a miss.
TEST_F(PackCacheReuseTest, AnArtifactOthersCanWriteIsAMiss) {
  constexpr gid_t kUnknownGroup = 4242;
  for (const std::string& artifact : {result.SetupPath, result.UpdatePath, result.ManifestPath}) {
    SCOPED_TRACE(artifact);
    struct stat own {};
    ASSERT_EQ(::stat(artifact.c_str(), &own), 0);
    // In 0646 the last digit gives write to others while the group may only read, so this miss is
    // due to others alone.
    ASSERT_EQ(::chmod(artifact.c_str(), 0646), 0);
    EXPECT_FALSE(reuse("sig-1", "").has_value());
    // Handing a file to a group one does not belong to needs root, so the group half is left out
    // for other users.
    if (::geteuid() == 0) {
      // An owner of -1 leaves the owner as it is. Mode 0664 then takes write away from others,
      // which leaves the unknown group as the reason for the miss.
      ASSERT_EQ(::chown(artifact.c_str(), -1, kUnknownGroup), 0);
      ASSERT_EQ(::chmod(artifact.c_str(), 0664), 0);
      EXPECT_FALSE(reuse("sig-1", "").has_value());
      ASSERT_EQ(::chown(artifact.c_str(), -1, own.st_gid), 0);
    }
    ASSERT_EQ(::chmod(artifact.c_str(), 0644), 0);
    EXPECT_TRUE(reuse("sig-1", "").has_value());
  }
}

// A member of another type is refused, not read as something else, and
// so is a record nested deeper than every parse allows; the error names
// the member or the place, and the lookup is a miss.
TEST_F(PackCacheReuseTest, ARecordOfOtherTypesOrNestedTooDeepIsRefusedSayingWhy) {
  // Starts from the record on disk each time, so a case has one wrong member and the error can
  // name only that one.
  auto withSetupSize = [&](const nlohmann::json& size) {
    auto j = record();
    j["artifacts"]["setup"]["size"] = size;
    return j.dump();
  };
  auto numberSignature = record();
  numberSignature["signature"] = 7;
  std::string nested =
      R"({"schema":2,"signature":"sig-1","release_id":)" + std::string(600, '[') + std::string(600, ']') + "}";
  struct Case {
    std::string name, text, want;
  };
  // The whole table is built before the loop first overwrites the record, because withSetupSize
  // still has to read the good one.
  const Case cases[] = {
      {"a size in quotes", withSetupSize("12"), "cannot read record.artifacts.setup.size: want an integer, got string"},
      {"a size with a fraction", withSetupSize(1.5),
       "cannot read record.artifacts.setup.size: want an integer, got number"},
      {"a signature that is a number", numberSignature.dump(),
       "cannot read record.signature: want a string, got number"},
      {"arrays nested past the limit", nested,
       "JSON nests deeper than 512 levels at line 1, column " + std::to_string(nested.find('[') + 512)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(packCachePath(dir.path()), c.text);
    auto read = readPackCache(dir.path());
    EXPECT_EQ(read.ok() ? "" : read.error().message(),
              "decode pack cache " + packCachePath(dir.path()) + ": " + c.want);
    EXPECT_FALSE(reuse("sig-1", "").has_value());
  }
}

TEST_F(PackCacheReuseTest, AManifestSetAsideStillHitsAndComesBackOnlyWhenWanted) {
  std::string copy = dir.file(kPackCacheManifestCopyName);
  setManifestAside(dir.path(), result.ManifestPath);
  EXPECT_FALSE(std::filesystem::exists(result.ManifestPath));
  // With no manifest wanted, the hit points at the copy and leaves it where it is.
  auto aside = reuse("sig-1", "", false);
  ASSERT_TRUE(aside.has_value());
  EXPECT_EQ(aside->ManifestPath, copy);
  setManifestAside(dir.path(), aside->ManifestPath);  // already aside: stays
  EXPECT_TRUE(std::filesystem::exists(copy));

  // Asking for the manifest moves the copy back under its recorded name, so the copy is gone
  // afterwards.
  auto wanted = reuse("sig-1", "", true);
  ASSERT_TRUE(wanted.has_value());
  EXPECT_EQ(wanted->ManifestPath, result.ManifestPath);
  EXPECT_EQ(readFile(result.ManifestPath), "content of Demo-Update-1.manifest.json");
  EXPECT_FALSE(std::filesystem::exists(copy));

  // A manifest the record does not name is removed, not kept.
  writeFile(dir.file("Other.manifest.json"), "{}");
  setManifestAside(dir.path(), dir.file("Other.manifest.json"));
  EXPECT_FALSE(std::filesystem::exists(dir.file("Other.manifest.json")));
  EXPECT_FALSE(std::filesystem::exists(copy));
}

}  // namespace
}  // namespace qh::packer
