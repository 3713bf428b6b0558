// The launcher-bundle manager against the fake static resource host
// (tests/fakes/resource_host.py), through the real libcurl client.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "base/strings.h"
#include "resource/bundle_paths.h"
#include "resource/local_resources.h"
#include "resource/manager.h"
#include "support/fake_resource_host.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::resource {
namespace {

namespace fs = std::filesystem;
using qh::testing::FakeHost;
using qh::testing::readFile;
using qh::testing::ScopedEnv;
using qh::testing::writeFile;

// The two contents differ so that a test can tell which file it received; the digests are computed
// from them.
const std::string kLauncher = "MZ launcher bytes";
const std::string kUpdater = "MZ updater bytes";

// The host serves what lies under dir_/host, and the manager caches under dir_/home. A test
// publishes files, calls a manager, then compares the returned path, the cached bytes and the
// requests the host logged.
class ResourceManagerTest : public ::testing::Test {
 protected:
  // One host for the whole suite (starting Python is the slow part); every
  // test gets an empty host folder, an empty cache and a clean log.
  static void SetUpTestSuite() {
    // The folder comes first because the host is started on a path inside it.
    folder_ = new qh::testing::TempDir;
    dir_ = folder_->path();
    fs::create_directories(dir_ / "host");
    host_ = new FakeHost(dir_ / "host");
  }
  static void TearDownTestSuite() {
    // The reverse order of the set-up: the host goes before the folder it serves from.
    delete host_;
    delete folder_;
  }
  void SetUp() override {
    // The host folder itself stays, as the running server was started on it; only its "static"
    // content is removed below.
    for (const auto& entry : fs::directory_iterator(dir_)) {
      if (entry.path().filename() != "host") fs::remove_all(entry.path());
    }
    fs::remove_all(dir_ / "host" / "static");
    // Clears the request log and the statuses forced by setStatus, so neither reaches the next
    // test.
    host_->reset();
    bundles_ = dir_ / "host" / "static" / "launcher-bundle";
    cache_ = dir_ / "home" / ".quillhaven-cli";
    writeFile(bundles_ / "latest.json",
              R"({"platforms": {"windows": {"version": "1.4.0", "meta_path": "/1.4.0/windows/x64/meta.json/"}}})");
    // The launcher gets only a sha256 and the updater only an md5, so the usual bundle exercises
    // both kinds of check.
    publish("1.4.0/windows/x64", sha256Hex(kLauncher), md5Hex(kUpdater));
  }

  // A bundle version: meta.json with the launcher under bin/ and the
  // updater beside it.
  void publish(const std::string& folder, const std::string& launcherSha256, const std::string& updaterMd5,
               const std::string& version = "") {
    nlohmann::json meta = {{"launcher", {{"name", "Launcher.exe"}, {"path", "bin/Launcher.exe"}}},
                           {"updater", {{"name", "updater.exe"}, {"path", "updater.exe"}}}};
    // Without a version in meta.json the cache folder takes the requested one; with it, the folder
    // is named after meta.json's version.
    if (!version.empty()) meta["version"] = version;
    if (!launcherSha256.empty()) meta["launcher"]["sha256"] = launcherSha256;
    if (!updaterMd5.empty()) meta["updater"]["md5"] = updaterMd5;
    writeFile(bundles_ / folder / "meta.json", meta.dump());
    writeFile(bundles_ / folder / "bin" / "Launcher.exe", kLauncher);
    writeFile(bundles_ / folder / "updater.exe", kUpdater);
  }

  // Each call gives a new Manager over the same cache folder. Metadata is remembered per Manager,
  // so a new one asks the host again while the files on disk are shared. The default root ends in
  // "launcher", which becomes "launcher-bundle/".
  Manager manager(const std::string& storageRoot = "") {
    return Manager(launcherBundleBaseURL(storageRoot.empty() ? host_->url("/static/launcher") : storageRoot),
                   cache_.string(), net::newCurlClient({std::chrono::seconds(60)}));
  }
  fs::path versionDir(const std::string& version) {
    return cache_ / "cache" / "launcher-bundle" / "windows" / "x64" / version;
  }

  static qh::testing::TempDir* folder_;
  static fs::path dir_;
  static FakeHost* host_;
  fs::path bundles_, cache_;
};

qh::testing::TempDir* ResourceManagerTest::folder_ = nullptr;
fs::path ResourceManagerTest::dir_;
FakeHost* ResourceManagerTest::host_ = nullptr;

TEST_F(ResourceManagerTest, ResolvesVersionsThroughLatestJson) {
  Manager m = manager();
  // Case and outer blanks do not matter, and an empty version means latest.
  for (std::string v : {"Latest", "  latest ", ""}) {
    Result<std::string> resolved = m.resolvePackerVersion(v);
    ASSERT_TRUE(resolved.ok()) << resolved.error().message();
    EXPECT_EQ(*resolved, "1.4.0") << v;
  }
  // "dev" and explicit versions are only normalised: they add nothing to the three requests
  // counted below, and 2.0.1 is not checked for existence here.
  EXPECT_EQ(*m.resolvePackerVersion("DEV"), "dev");
  EXPECT_EQ(*m.resolvePackerVersion(" /2.0.1/ "), "2.0.1");
  EXPECT_EQ(host_->requests().size(), 3u) << "latest.json is fetched on every call";
}

TEST_F(ResourceManagerTest, DownloadsVerifiesAndReusesTheCache) {
  Result<std::string> launcher = manager().getLauncher("latest");
  ASSERT_TRUE(launcher.ok()) << launcher.error().message();
  // The file lies directly in the version folder, although the bundle keeps it under bin/.
  EXPECT_EQ(*launcher, (versionDir("1.4.0") / "Launcher.exe").string());
  EXPECT_EQ(readFile(*launcher), kLauncher);
  EXPECT_EQ(fs::status(cache_).permissions(), fs::perms::owner_all) << "the tool's folder it makes is the user's alone";
  Result<std::string> updater = manager().getUpdater("1.4.0");
  ASSERT_TRUE(updater.ok()) << updater.error().message();
  EXPECT_EQ(readFile(*updater), kUpdater);
  // The order matters: metadata before the file it describes. meta.json appears twice because the
  // updater was fetched through another Manager.
  EXPECT_EQ(host_->requests(), (std::vector<std::string>{
                                   "/static/launcher-bundle/latest.json",
                                   "/static/launcher-bundle/1.4.0/windows/x64/meta.json",
                                   "/static/launcher-bundle/1.4.0/windows/x64/bin/Launcher.exe",
                                   "/static/launcher-bundle/1.4.0/windows/x64/meta.json",
                                   "/static/launcher-bundle/1.4.0/windows/x64/updater.exe",
                               }));

  // A second build: only the metadata is asked for.
  host_->reset();
  // The first call asks for the metadata and finds that the cached file matches its digest; the
  // second, on the same Manager, needs no request at all.
  Manager second = manager();
  ASSERT_TRUE(second.getLauncher("1.4.0").ok());
  ASSERT_TRUE(second.getLauncher("1.4.0").ok());
  EXPECT_EQ(host_->requests(), std::vector<std::string>{"/static/launcher-bundle/1.4.0/windows/x64/meta.json"});

  // A cached file that no longer matches is fetched again.
  writeFile(*launcher, "tampered");
  host_->reset();
  // A new Manager reads the metadata again, finds that "tampered" does not match the sha256 and
  // downloads over it.
  ASSERT_TRUE(manager().getLauncher("1.4.0").ok());
  EXPECT_EQ(readFile(*launcher), kLauncher);
  // The last request is the one to check, since the metadata is asked for first.
  EXPECT_EQ(host_->requests().back(), "/static/launcher-bundle/1.4.0/windows/x64/bin/Launcher.exe");
}

TEST_F(ResourceManagerTest, AUmaskThatLetsTheGroupWriteStillGivesTheLauncherAndReusesIt) {
  // Where every user has a group of their own, 002 is the usual umask.
  const mode_t before = ::umask(002);
  Result<std::string> launcher = manager().getLauncher("1.4.0");
  // Only the second call's requests are to be counted.
  host_->reset();
  Result<std::string> again = manager().getLauncher("1.4.0");
  ::umask(before);
  // The results are checked only after the umask is restored: it belongs to the whole process, and
  // a failing ASSERT would return early and leave it set for later tests. Success shows that the
  // group write bit, which 002 lets through, does not end up on what the manager makes and later
  // refuses.
  ASSERT_TRUE(launcher.ok()) << launcher.error().message();
  EXPECT_EQ(readFile(*launcher), kLauncher);
  ASSERT_TRUE(again.ok()) << again.error().message();
  EXPECT_EQ(host_->requests(), std::vector<std::string>{"/static/launcher-bundle/1.4.0/windows/x64/meta.json"});
}

TEST_F(ResourceManagerTest, MetaPathsOfExplicitVersions) {
  // This folder lies outside the usual platform and architecture layout, so it is reached only
  // when the version carries its own path.
  publish("1.4.0/custom", "", "");
  // Asked for as 2.0.0, this bundle calls itself 2.0.0-rc1, and the cache folder follows the
  // latter.
  publish("2.0.0/windows/x64", "", "", "2.0.0-rc1");
  struct Case {
    std::string version;
    std::string metaRequest;
    std::string folder;
  } cases[] = {
      {"1.4.0", "/static/launcher-bundle/1.4.0/windows/x64/meta.json", "1.4.0"},
      {"1.4.0/custom", "/static/launcher-bundle/1.4.0/custom/meta.json", "1.4.0"},
      {"/1.4.0/custom/meta.json", "/static/launcher-bundle/1.4.0/custom/meta.json", "1.4.0"},
      {"2.0.0", "/static/launcher-bundle/2.0.0/windows/x64/meta.json", "2.0.0-rc1"},
  };
  for (const Case& c : cases) {
    host_->reset();
    // The first three rows share the cache folder 1.4.0, so it is removed to start each row
    // without the file of the one before.
    fs::remove_all(cache_);
    Result<std::string> path = manager().getLauncher(c.version);
    ASSERT_TRUE(path.ok()) << c.version << ": " << path.error().message();
    EXPECT_EQ(host_->requests().front(), c.metaRequest) << c.version;
    EXPECT_EQ(*path, (versionDir(c.folder) / "Launcher.exe").string()) << c.version;
  }
}

TEST_F(ResourceManagerTest, Failures) {
  // The setup is a function so that it runs inside the loop, after the reset that would undo its
  // forced status. A 404 for a version the user named reads as "not found", with only the version
  // part quoted; a 404 behind "latest", or a 503, is reported as a failed fetch.
  struct Case {
    std::string name;
    std::function<void()> setup;
    std::string version;
    std::string message;
  } cases[] = {
      {"unknown version", [] {}, "9.9.9", "failed to get launcher: packer version \"9.9.9\" not found for windows/x64"},
      {"unknown version with its own path", [] {}, "9.9.9/custom",
       "failed to get launcher: packer version \"9.9.9\" not found for windows/x64"},
      {"latest.json missing", [&] { host_->setStatus("/static/launcher-bundle/latest.json", 404); }, "latest",
       "failed to get launcher: failed to fetch launcher-bundle latest: server returned error: HTTP 404"},
      {"metadata of latest missing",
       [&] { host_->setStatus("/static/launcher-bundle/1.4.0/windows/x64/meta.json", 404); }, "",
       "failed to get launcher: failed to fetch launcher-bundle meta: server returned error: HTTP 404"},
      {"metadata failing", [&] { host_->setStatus("/static/launcher-bundle/1.4.0/windows/x64/meta.json", 503); },
       "1.4.0", "failed to get launcher: failed to fetch launcher-bundle meta: server returned error: HTTP 503"},
      {"file missing", [&] { host_->setStatus("/static/launcher-bundle/1.4.0/windows/x64/bin/Launcher.exe", 404); },
       "1.4.0", "failed to get launcher: failed to download Launcher.exe: server returned error: HTTP 404"},
      {"no platforms", [&] { writeFile(bundles_ / "latest.json", R"({"version": "1.4.0"})"); }, "latest",
       "failed to get launcher: failed to fetch launcher-bundle latest: launcher-bundle latest.json is missing "
       "platforms"},
      {"no launcher entry", [&] { writeFile(bundles_ / "3.0.0/windows/x64/meta.json", R"({"version": "3.0.0"})"); },
       "3.0.0", "failed to get launcher: launcher-bundle meta is missing launcher info"},
      {"blank launcher path",
       [&] { writeFile(bundles_ / "3.0.0/windows/x64/meta.json", R"({"launcher": {"path": " "}})"); }, "3.0.0",
       "failed to get launcher: launcher-bundle meta: launcher.path is empty"},
      {"version leaving the cache", [&] { publish("4.0.0/windows/x64", "", "", "../../../escaped"); }, "4.0.0",
       "failed to get launcher: launcher-bundle version \"../../../escaped\" is not a plain folder name"},
      {"version with a backslash", [&] { publish("4.0.0/windows/x64", "", "", "..\\up"); }, "4.0.0",
       "failed to get launcher: launcher-bundle version \"..\\\\up\" is not a plain folder name"},
  };
  // Files published by one row stay for the next, so rows sharing 3.0.0 or 4.0.0 overwrite
  // meta.json. No row succeeds, hence no launcher is in the cache when "file missing" needs a
  // download.
  for (const Case& c : cases) {
    host_->reset();
    c.setup();
    Result<std::string> path = manager().getLauncher(c.version);
    ASSERT_FALSE(path.ok()) << c.name;
    EXPECT_EQ(path.error().message(), c.message) << c.name;
  }
  // From the folder x64, "../../../escaped" climbs past windows and launcher-bundle and would land
  // in cache/escaped. The next line looks further up as well.
  EXPECT_FALSE(fs::exists(cache_ / "cache" / "escaped"));
  EXPECT_FALSE(fs::exists(dir_ / "home" / "escaped"));
}

TEST_F(ResourceManagerTest, DigestMismatchRemovesTheFile) {
  // Both digests are of other content, so the download itself cannot match.
  publish("1.4.0/windows/x64", sha256Hex("something else"), md5Hex("something else"));
  fs::create_directories(versionDir("1.4.0"));
  // With a stale copy in place, the launcher goes through both steps: the cached file is rejected
  // first, then the fresh download.
  writeFile(versionDir("1.4.0") / "Launcher.exe", "stale copy");
  // Member pointers run the same check for the sha256 of the launcher and the md5 of the updater.
  for (auto get : {&Manager::getLauncher, &Manager::getUpdater}) {
    Manager m = manager();
    Result<std::string> path = (m.*get)("1.4.0");
    ASSERT_FALSE(path.ok());
    EXPECT_TRUE(path.error().message().ends_with(" checksum mismatch")) << path.error().message();
  }
  EXPECT_TRUE(fs::is_empty(versionDir("1.4.0"))) << "neither the download nor a temporary file stays";

  // Only sha256 counts when both are given; with neither, anything passes.
  nlohmann::json meta = {{"launcher",
                          {{"path", "bin/Launcher.exe"},
                           {"sha256", toUpper(sha256Hex(kLauncher))},
                           {"md5", "00000000000000000000000000000000"}}},
                         {"updater", {{"path", "updater.exe"}}}};
  writeFile(bundles_ / "1.4.0/windows/x64/meta.json", meta.dump());
  // The sha256 is given in capitals, so digests must be compared without regard to case. The
  // version folder is empty at this point, so both files are really downloaded.
  EXPECT_TRUE(manager().getLauncher("1.4.0").ok());
  EXPECT_TRUE(manager().getUpdater("1.4.0").ok());
}

TEST_F(ResourceManagerTest, DownloadLargerThanItsAnnouncedSizeFailsAndLeavesNothing) {
  // No digest: only the size tells the host sent more than it announced.
  nlohmann::json meta = {{"launcher", {{"path", "bin/Launcher.exe"}, {"size", 4}}},
                         {"updater", {{"path", "updater.exe"}, {"size", kUpdater.size()}}}};
  writeFile(bundles_ / "1.4.0/windows/x64/meta.json", meta.dump());
  // The launcher has 17 bytes against the 4 announced, so the download must be refused by its
  // size.
  Result<std::string> launcher = manager().getLauncher("1.4.0");
  ASSERT_FALSE(launcher.ok());
  EXPECT_TRUE(launcher.error().message().ends_with(": the download is larger than the 4 bytes announced for it"))
      << launcher.error().message();
  EXPECT_TRUE(fs::is_empty(versionDir("1.4.0"))) << "nothing of the download stays";
  // The limit is inclusive: the updater announces its real 16 bytes and is accepted.
  EXPECT_TRUE(manager().getUpdater("1.4.0").ok()) << "a download of exactly its size passes";
}

// What is cached goes into every package built with it: a cache folder
// that someone else could change, or a folder on the way to it, is refused
// before anything in it is taken or replaced.
TEST_F(ResourceManagerTest, ACacheFolderThatSomeoneElseCouldChangeIsRefused) {
  // The path is only computed here; each row creates the folders anew by writing the planted file.
  const fs::path folder = versionDir("1.4.0");
  struct Case {
    std::string name;
    fs::path changed;  // made writable by everyone, or given to another user
    bool chown;
  } cases[] = {
      {"version folder writable by others", folder, false},
      {"a folder on the way writable by others", cache_ / "cache" / "launcher-bundle", false},
      {"version folder of another user", folder, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.chown && ::geteuid() != 0) continue;  // giving a folder away needs root
    // Also takes away the mode or owner set by the previous row, which would otherwise be found
    // first.
    fs::remove_all(cache_);
    writeFile(folder / "Launcher.exe", "planted");
    // uid_t(-1) leaves the group unchanged, so the chown rows differ only in the owner.
    ASSERT_EQ(c.chown ? ::chown(c.changed.c_str(), 65534, uid_t(-1)) : ::chmod(c.changed.c_str(), 0777), 0);
    Result<std::string> refused = manager().getLauncher("1.4.0");
    ASSERT_FALSE(refused.ok());
    std::string why =
        c.chown ? c.changed.string() + " is owned by another user" : "group or others can write " + c.changed.string();
    // The message names the version folder that is refused and then the folder at fault, which may
    // be one of its parents.
    EXPECT_EQ(refused.error().message(), "failed to get launcher: refusing " + folder.string() + ": " + why);
    // The planted file is still there, so the folder was turned down before its content was
    // replaced.
    EXPECT_EQ(readFile(folder / "Launcher.exe"), "planted");
  }
}

// A cached copy that someone else could change is fetched again, also when
// the bundle gives no digest to check it by.
TEST_F(ResourceManagerTest, ACachedCopyThatSomeoneElseCouldChangeIsFetchedAgain) {
  // The updater is published without a digest, so only the owner and mode of the cached copy can
  // cause a new download.
  publish("1.4.0/windows/x64", sha256Hex(kLauncher), "");
  const fs::path updater = versionDir("1.4.0") / "updater.exe";
  for (bool chown : {false, true}) {
    SCOPED_TRACE(chown ? "of another user" : "writable by others");
    if (chown && ::geteuid() != 0) continue;  // giving a file away needs root
    writeFile(updater, "planted");
    // Only the file is changed and its folder stays the user's own, which is why the answer is a
    // fresh copy and not a refusal.
    ASSERT_EQ(chown ? ::chown(updater.c_str(), 65534, uid_t(-1)) : ::chmod(updater.c_str(), 0666), 0);
    Result<std::string> fetched = manager().getUpdater("1.4.0");
    ASSERT_TRUE(fetched.ok()) << fetched.error().message();
    // Having the published bytes again shows that the planted ones were not accepted, although
    // nothing in the metadata contradicts them.
    EXPECT_EQ(readFile(updater), kUpdater);
  }
}

TEST_F(ResourceManagerTest, ProxyFromTheEnvironmentIsUsed) {
  // Declared outside the block so that the result outlives the proxy setting; the error stands
  // until the call replaces it.
  Result<std::string> version = newError("unset");
  {
    // Set before the manager creates its client and kept until the request is done. The name is
    // lower case because libcurl does not read HTTP_PROXY in capitals.
    ScopedEnv proxy("http_proxy", host_->url());
    // Names under .test are reserved and do not resolve in public DNS, so an answer can come only
    // through the proxy.
    Manager m = manager("http://bundles.example.test/static/");
    version = m.resolvePackerVersion("latest");
  }
  ASSERT_TRUE(version.ok()) << version.error().message();
  EXPECT_EQ(*version, "1.4.0");
  // The host logs the absolute address, which a client sends only to a proxy.
  EXPECT_EQ(host_->requests(),
            std::vector<std::string>{"proxied http://bundles.example.test/static/launcher-bundle/latest.json"});
}

TEST_F(ResourceManagerTest, LocalDevBundle) {
  fs::path dev = versionDir("dev");
  Result<std::string> none = manager().getLauncher("dev");
  ASSERT_FALSE(none.ok());
  // Without a meta.json the usual names are tried in this fixed order, and the error lists each
  // path so the user knows where to put the file.
  EXPECT_EQ(none.error().message(), "failed to get launcher: local launcher resource not found in " + dev.string() +
                                        "; tried [" + (dev / "Launcher.exe").string() + " " +
                                        (dev / "launcher.exe").string() + " " + (dev / "launcher").string() + " " +
                                        (dev / "Launcher").string() + "]");

  // The name without .exe is enough, and "DEV" leads to the same folder as "dev".
  writeFile(dev / "updater", "u");
  EXPECT_EQ(*manager().getUpdater("DEV"), (dev / "updater").string());

  writeFile(dev / "meta.json", R"({"launcher": {"path": "bin/Custom.exe"}})");
  writeFile(dev / "launcher.exe", "l");
  Result<std::string> fallback = manager().getLauncher("dev");
  ASSERT_TRUE(fallback.ok());
  EXPECT_EQ(*fallback, (dev / "launcher.exe").string()) << "a missing meta target falls back to the usual names";
  writeFile(dev / "bin" / "Custom.exe", "c");
  // Once the file named by meta.json exists it goes before launcher.exe, which is still there.
  EXPECT_EQ(*manager().getLauncher("dev"), (dev / "bin" / "Custom.exe").string());
  // The dev version works from disk alone: no call in this test may reach the host.
  EXPECT_TRUE(host_->requests().empty());
}

// The dev bundle's files go into every package built with it: a meta.json
// that names a file outside the bundle folder is not followed, and a file
// that someone else could change, or a folder on the way to it, is refused.
TEST_F(ResourceManagerTest, ADevBundleFileOutsideItsFolderOrThatSomeoneElseCouldChangeIsNotTaken) {
  fs::path dev = versionDir("dev");
  writeFile(dir_ / "elsewhere" / "Launcher.exe", "theirs");
  // Seven steps up from dev lead through x64, windows, launcher-bundle, cache, .quillhaven-cli and
  // home to dir_, where elsewhere/Launcher.exe does exist. The path is therefore passed over for
  // leaving the folder, not for a missing file.
  writeFile(dev / "meta.json", R"({"launcher": {"path": "../../../../../../../elsewhere/Launcher.exe"}})");
  writeFile(dev / "launcher.exe", "mine");
  EXPECT_EQ(*manager().getLauncher("dev"), (dev / "launcher.exe").string());

  // The refusals below name the file that would have been taken, and then whichever path is at
  // fault.
  const std::string file = (dev / "launcher.exe").string();
  struct Case {
    std::string name;
    fs::path changed;  // made writable by everyone, or given to another user
    bool chown;
  } cases[] = {
      {"file writable by others", dev / "launcher.exe", false},
      {"bundle folder writable by others", dev, false},
      {"cache folder writable by others", cache_, false},
      {"bundle folder of another user", dev, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.chown && ::geteuid() != 0) continue;  // giving a folder away needs root
    ASSERT_EQ(c.chown ? ::chown(c.changed.c_str(), 65534, uid_t(-1)) : ::chmod(c.changed.c_str(), 0777), 0);
    Result<std::string> refused = manager().getLauncher("dev");
    ASSERT_FALSE(refused.ok());
    std::string why =
        c.chown ? c.changed.string() + " is owned by another user" : "group or others can write " + c.changed.string();
    EXPECT_EQ(refused.error().message(), "failed to get launcher: refusing " + file + ": " + why);
    // All rows work on the same tree, so the owner or mode is put back before the next one;
    // otherwise that row would report this path instead of its own.
    ASSERT_EQ(c.chown ? ::chown(c.changed.c_str(), ::geteuid(), uid_t(-1)) : ::chmod(c.changed.c_str(), 0755), 0);
  }
  // The named local resources are looked for in the same folder.
  ASSERT_EQ(::chmod(dev.c_str(), 0777), 0);
  // There is no "failed to get launcher" in front here, because this call does not go through
  // getLauncher.
  EXPECT_EQ(resolveLocalResourcePath(cache_.string(), "launcher.exe").error().message(),
            "refusing " + file + ": group or others can write " + dev.string());
}

TEST_F(ResourceManagerTest, NamedLocalResources) {
  fs::path dev = versionDir("dev");
  // A blank name is refused before any folder is searched.
  EXPECT_EQ(resolveLocalResourcePath(cache_.string(), " ").error().message(), "resource filename is empty");
  // The error tells the user both places where the file may be put: the dev folder and the one
  // named by the variable.
  EXPECT_EQ(resolveLocalResourcePath(cache_.string(), "Launcher.exe").error().message(),
            "local resource Launcher.exe not found; put the file under " + dev.string() +
                ", or set QUILLHAVEN_RESOURCE_DIR for resource directory");
  writeFile(dev / "Launcher.exe", "dev");
  EXPECT_EQ(*resolveLocalResourcePath(cache_.string(), "Launcher.exe"), (dev / "Launcher.exe").string());
  writeFile(dir_ / "res" / "Launcher.exe", "res");
  // Both folders now hold a Launcher.exe, so the result shows that the variable goes before the
  // dev bundle. The blanks around its value must be trimmed for the path to be found.
  ScopedEnv resourceDir("QUILLHAVEN_RESOURCE_DIR", " " + (dir_ / "res").string() + " ");
  Result<std::string> fromEnv = resolveLocalResourcePath(cache_.string(), "Launcher.exe");
  EXPECT_EQ(*fromEnv, (dir_ / "res" / "Launcher.exe").string());
}

TEST(BundlePathsTest, StorageRootsAndUrls) {
  // A last segment of launcher, launcher-runtime or launcher-bundle is replaced, not extended, so
  // all these roots lead to one address ending in a single slash.
  for (std::string root : {"https://h/root", " https://h/root/ ", "https://h/root/launcher-bundle/",
                           "https://h/root/launcher", "https://h/root/launcher-runtime//"}) {
    EXPECT_EQ(launcherBundleBaseURL(root), "https://h/root/launcher-bundle/") << root;
  }
  // Only the last segment is replaced; an earlier "launcher" belongs to the root and stays.
  EXPECT_EQ(launcherBundleBaseURL("https://h/launcher/launcher"), "https://h/launcher/launcher-bundle/");
  // Slashes on both sides of the join become one, and an empty base gives the relative path
  // without a leading slash.
  EXPECT_EQ(joinURL(" https://h/b/// ", "//x/y"), "https://h/b/x/y");
  EXPECT_EQ(joinURL("", "/x"), "x");
  // "latest" has no path of its own; it comes from latest.json, so the result is empty.
  EXPECT_EQ(normalizeBundleMetaPath("latest", "windows", "x64"), "");
  // An empty architecture leaves out its segment and makes no double slash.
  EXPECT_EQ(normalizeBundleMetaPath("1.4.0", "windows", ""), "1.4.0/windows/meta.json");
  // Dot segments are resolved before the file name is added: 1.4.0/a/../b becomes 1.4.0/b and then
  // 1.4.0/b/meta.json.
  EXPECT_EQ(normalizeBundleMetaPath("1.4.0/a/../b", "windows", "x64"), "1.4.0/b/meta.json");
  // The more specific key comes first, so an entry for windows-arm64 is tried before the general
  // one for windows.
  EXPECT_EQ(bundlePlatformKeys("windows", "arm64"), (std::vector<std::string>{"windows-arm64", "windows"}));
}

}  // namespace
}  // namespace qh::resource
