// The pack-cache signature: its stream against an independent encoding, and
// the inputs that move it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "base/digest.h"
#include "packer/cache/pack_signature.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using qh::testing::writeFile;

// An encoder of the signature stream written from its description, to check
// the one in the code against.
struct Stream {
  std::string bytes;
  // Appends the integer as it lies in memory, so the byte order is the machine's: on a
  // little-endian one, 2 becomes the byte 2 and seven zero bytes.
  void u64(uint64_t v) { bytes.append(reinterpret_cast<const char*>(&v), 8); }
  void u32(uint32_t v) { bytes.append(reinterpret_cast<const char*>(&v), 4); }
  // The length goes first so that neighbouring texts cannot run together: "ab" then "c" and "a"
  // then "bc" give different streams.
  void text(const std::string& s) {
    u64(s.size());
    bytes += s;
  }
  void kv(const std::string& key, const std::string& value) { text(key), text(value); }
  // A flag takes the same eight bytes as a length or a count, not a single byte.
  void kb(const std::string& key, bool value) { text(key), u64(value ? 1 : 0); }
  // The count is written even for an empty list, which therefore still adds its key and eight zero
  // bytes.
  void kl(const std::string& key, const std::vector<std::string>& list) {
    text(key);
    u64(list.size());
    for (const auto& item : list) text(item);
  }
};

// The stream is order-sensitive and hashed whole, so a field added, dropped or moved in the
// signature code needs the same change here. Fields left unset are still encoded, with their
// defaults.
TEST(PackSignatureTest, MatchesAnIndependentEncodingOfTheStream) {
  TempDir dir;
  writeFile(dir.file("app/a.txt"), "abc");
  config::ResolvedConfig c;
  c.Name = "Demo";
  c.ProductName = "Demo";
  c.Update = "auto";
  c.Package.Name = "Demo";
  c.Package.Target = dir.file("app");
  c.Source.Root = dir.file("app");
  c.Source.Executable = dir.file("app/Demo.exe");
  SignatureInputs in;
  // The inputs point at the configuration, so the later edits to c take effect in the next
  // computation without being assigned again.
  in.config = &c;
  // The spaces are there to be trimmed: the expected stream holds "1.0.0".
  in.version = " 1.0.0 ";
  in.omitReleaseID = true;
  in.setupTarget = "zip";
  const std::vector<std::string> files = {"a.txt"};
  in.files = files;
  in.launcherName = "Demo.exe";
  in.updaterName = "updater.exe";
  // Digests are passed as 64 characters, the length of a SHA-256 in hex, with a different letter
  // for each so that swapped fields would show.
  in.defaultIconSHA256 = std::string(64, 'e');
  in.innoSetupTemplate = "[Setup]";
  in.launcherSHA256 = std::string(64, 'a');
  in.updaterSHA256 = std::string(64, 'b');

  Stream s;
  s.text("schema"), s.u64(2);
  s.kv("goos", "windows"), s.kv("goarch", "amd64"), s.kv("appid", ""), s.kv("publish.provider", "");
  s.kv("publish.appId", ""), s.kv("publish.latestUrl", ""), s.kv("name", "Demo"), s.kv("productName", "Demo");
  s.kv("updateMode", "auto"), s.kv("version", "1.0.0"), s.kb("omitReleaseId", true), s.kv("releaseId", "");
  s.kv("appURL", ""), s.kb("desktopIcon", false), s.kb("debug", false), s.kb("localResourceOnly", false);
  s.kv("pkg.name", "Demo"), s.kv("pkg.shortDescription", ""), s.kv("pkg.appId", ""), s.kv("pkg.packerVersion", "");
  s.kl("pkg.files", {}), s.kl("pkg.preservePaths", {}), s.kv("pkg.language", ""), s.kv("pkg.publisher", "");
  s.kv("artifactName", ""), s.kv("updateArtifactName", ""), s.kv("manifestArtifactName", "");
  // The executable is expressed relative to the source root and placed under "package/":
  // app/Demo.exe within app becomes package/Demo.exe. The test does not create that file, so the
  // signature does not depend on its presence.
  s.kv("runtimeExecutable", "package/Demo.exe"), s.kv("launcherName", "Demo.exe"), s.kv("updaterName", "updater.exe");
  // The flags that are true in these lines were not set above; they are the values an untouched
  // configuration resolves to.
  s.kv("windows.installScope", ""), s.kb("windows.oneClick", false), s.kb("windows.allowChangeDir", true);
  s.kb("windows.runAfterFinish", true), s.kb("windows.startMenu", true), s.kv("windows.appId", "");
  s.kv("windows.defaultDir", ""), s.kv("windows.privileges", ""), s.kv("darwin.volumeName", "");
  s.kv("darwin.bundleId", ""), s.kb("darwin.addAppsLink", true), s.kv("darwin.compression", "");
  s.kl("darwin.imageKeys", {});
  s.kv("setupTarget", "zip");
  for (const char* key : {"msix.tool", "msix.identityName", "msix.publisher", "msix.publisherDisplayName",
                          "msix.displayName", "msix.description", "msix.applicationId", "msix.backgroundColor",
                          "msix.language", "msix.minVersion", "msix.maxVersionTested"}) {
    s.kv(key, "");
  }
  s.kl("msix.capabilities", {});
  // The template comes in as text and enters as its digest, while the other digests enter as they
  // were given.
  s.kv("innoSetupTemplateSHA256", sha256Hex("[Setup]"));
  s.kv("launcherSHA256", std::string(64, 'a')), s.kv("updaterSHA256", std::string(64, 'b'));
  s.kv("defaultIconSHA256", std::string(64, 'e'));
  s.text("files"), s.u64(1);
  s.text("target"), s.text("a.txt");
  struct stat st {};
  ASSERT_EQ(::lstat(dir.file("app/a.txt").c_str(), &st), 0);
  // A plain file enters by permission bits, size, modification time in nanoseconds and an empty
  // link text. A time of 1 s and 5 ns would be written as 1000000005.
  s.u32(st.st_mode & 0777), s.u64(3), s.u64(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec), s.text("");

  auto got = computePackCacheSignature(in);
  ASSERT_TRUE(got.ok()) << got.error().message();
  EXPECT_EQ(*got, sha256Hex(s.bytes));

  // What must and must not move the signature.
  in.setupTarget = "inno";
  EXPECT_NE(*computePackCacheSignature(in), *got);
  in.setupTarget = "zip";
  // Each input is put back before the next is changed, so a difference has one cause. The PFX
  // digest has no place in the stream above, which matched while it was empty, so it enters once
  // it is set.
  for (std::string* content : {&in.innoSetupTemplate, &in.launcherSHA256, &in.updaterSHA256, &in.pfxSHA256}) {
    std::string was = *content;
    *content = std::string(64, 'f');
    EXPECT_NE(*computePackCacheSignature(in), *got);
    *content = was;
  }
  c.Signing = config::ResolvedSigningConfig{};
  c.Signing->Windows.PasswordEnv = "PW";
  // A new baseline, since turning signing on may itself change the signature.
  auto withSigning = *computePackCacheSignature(in);
  {
    // Setting the variable must change nothing: the name of the password variable is part of the
    // signature, its value is not.
    ScopedEnv pw("PW", "secret-1");
    EXPECT_EQ(*computePackCacheSignature(in), withSigning);
  }
  c.Signing->Windows.PasswordEnv = "OTHER_PW";
  EXPECT_NE(*computePackCacheSignature(in), withSigning);
  writeFile(dir.file("app/a.txt"), "abd");
  EXPECT_TRUE(computePackCacheSignature(in).ok());
  ::unlink(dir.file("app/a.txt").c_str());
  // A listed file that is gone makes the computation fail instead of yielding a signature without
  // it.
  EXPECT_FALSE(computePackCacheSignature(in).ok());
}

TEST(PackSignatureTest, ALinkEntersWithItsTargetText) {
  TempDir dir;
  // The target does not exist, which shows that the link itself is examined and not what it leads
  // to.
  ASSERT_EQ(::symlink("somewhere/else", dir.file("link").c_str()), 0);
  auto state = fileStateForSignature(dir.file("link"));
  ASSERT_TRUE(state.ok());
  EXPECT_EQ(state->linkTarget, "somewhere/else");
  // A link is marked by bit 27, well above the nine permission bits checked next.
  EXPECT_EQ(state->mode & (1u << 27), 1u << 27);
  EXPECT_EQ(state->mode & 0777, 0777u);
}

TEST(PackSignatureTest, ALinkAmongTheFilesMovesWithTheContentItLeadsTo) {
  TempDir dir;
  writeFile(dir.file("app/real.txt"), "abc");
  ASSERT_EQ(::symlink("real.txt", dir.file("app/link").c_str()), 0);
  config::ResolvedConfig c;
  c.Package.Target = dir.file("app");
  SignatureInputs in;
  in.config = &c;
  const std::vector<std::string> files = {"link"};
  in.files = files;
  auto before = computePackCacheSignature(in);
  ASSERT_TRUE(before.ok()) << before.error().message();

  // Same size and times: only the content tells.
  struct stat st {};
  ASSERT_EQ(::stat(dir.file("app/real.txt").c_str(), &st), 0);
  writeFile(dir.file("app/real.txt"), "abd");
  // Rewriting the file moved its modification time, so the old times are put back to leave the
  // content as the sole difference.
  const timespec times[2] = {st.st_atim, st.st_mtim};
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("app/real.txt").c_str(), times, 0), 0);
  auto after = computePackCacheSignature(in);
  ASSERT_TRUE(after.ok());
  EXPECT_NE(*after, *before);

  writeFile(dir.file("app/real.txt"), "abc");
  ASSERT_EQ(::utimensat(AT_FDCWD, dir.file("app/real.txt").c_str(), times, 0), 0);
  // The old content with the old times gives the old signature again, so having been rewritten in
  // between leaves no trace.
  EXPECT_EQ(*computePackCacheSignature(in), *before);

  ::unlink(dir.file("app/real.txt").c_str());
  // A link among the packed files must lead somewhere, unlike the lone link examined in the test
  // above.
  EXPECT_FALSE(computePackCacheSignature(in).ok());
}

// The build's records of its files stand for examining them: the same
// signature, and a change after the records were taken is not seen.
TEST(PackSignatureTest, TheRecordsOfTheFilesGiveTheSignatureAnExaminationGives) {
  TempDir dir;
  writeFile(dir.file("app/a.txt"), "abc");
  writeFile(dir.file("app/sub/b.txt"), "b");
  ASSERT_EQ(::symlink("a.txt", dir.file("app/l").c_str()), 0);
  config::ResolvedConfig c;
  c.Package.Target = dir.file("app");
  // Covers a plain file, a link and a file in a subfolder, so the records have to stand in for
  // each of these kinds.
  const std::vector<std::string> files = {"a.txt", "l", "sub/b.txt"};
  SignatureInputs in;
  in.config = &c;
  in.files = files;
  // Computed before any records are attached, so this value comes from examining the files.
  auto examined = computePackCacheSignature(in);
  ASSERT_TRUE(examined.ok()) << examined.error().message();
  SourceIdentities identities;
  identities.recordTree(dir.file("app"), files);
  in.identities = &identities;
  EXPECT_EQ(*computePackCacheSignature(in), *examined);
  // The size goes from 1 byte to 6, which a fresh examination would notice; the equal signature
  // shows that the records were used.
  writeFile(dir.file("app/sub/b.txt"), "longer");
  EXPECT_EQ(*computePackCacheSignature(in), *examined);
}

}  // namespace
}  // namespace qh::packer
