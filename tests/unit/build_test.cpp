// The build pipeline with stand-in packers and a stand-in launcher bundle:
// stage order, the pack cache, and what is left behind on failure.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>

#include "base/strings.h"
#include "config/project_load.h"
#include "packer/build.h"
#include "packer/cache/pack_cache.h"
#include "packer/launcher/resource_provider.h"
#include "packer/outputs/output_record.h"
#include "packer/packer_factory.h"
#include "packer/packers/zip/packer.h"
#include "packer/types.h"
#include "support/fixtures.h"
#include "support/packer_project.h"
#include "support/recording_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "util/files.h"

namespace qh::packer {
namespace {

namespace fs = std::filesystem;
using qh::testing::peFixture;
using qh::testing::readFile;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using qh::testing::writeFile;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Real PE files (the launcher must take icon and version resources).
class FakeResources : public ResourceProvider {
 public:
  // Runs the callback before handing out the launcher bytes, so a test can step into the middle of
  // a build. The name asked for is ignored.
  Result<std::string> getLauncher(const std::string&) override {
    // The guard is needed because calling an empty std::function throws, and only the cancel test
    // sets one.
    if (whenLauncherIsTaken) whenLauncherIsTaken();
    return peFixture("rsrc_last.exe");
  }
  Result<std::string> getUpdater(const std::string&) override { return peFixture("rsrc_last.exe"); }
  Result<std::string> resolveLocalResourcePath(const std::string&) override { return newError("no local resources"); }

  // Empty by default. It must be set before build() is called, since the launcher is fetched
  // during the run.
  std::function<void()> whenLauncherIsTaken;
};

// Appends one line to the shared event log.
void logEvent(const std::string& log, const std::string& line) { writeFile(log, readFile(log) + line + "\n"); }

// Writes tiny artifacts with fixed contents and logs each call. The log line comes before the
// failure check, so even a packer told to fail shows up among the events.
class FakePacker : public Packer {
 public:
  // kind is "update" or "setup". It names the event and picks the artifacts: "update" writes a
  // package and a manifest, any other value writes an installer.
  FakePacker(std::string log, std::string kind, bool fail = false) : log_(log), kind_(kind), fail_(fail) {}
  Result<PackageResult> pack(const Context&, const PackOptions& o) override {
    logEvent(log_, "pack:" + kind_);
    // Fails before any file is written, so what a failed setup leaves behind can only come from
    // the rest of the build.
    if (fail_) return newError("compiler exploded");
    PackageResult r;
    if (kind_ == "update") {
      // For app Demo and version 1.0.0 this gives Demo-Update-1.0.0.bin, next to
      // Demo-Update-1.0.0.manifest.json. Tests match these names literally, so a change here must
      // be made there too.
      r.Path = o.OutputDir + "/" + o.AppName + "-Update-" + o.AppVersion + ".bin";
      writeFile(r.Path, "chunks");
      std::string manifest = o.OutputDir + "/" + o.AppName + "-Update-" + o.AppVersion + ".manifest.json";
      writeFile(manifest, "{}");
      // Size and MD5 describe the two bytes "{}" written just above; all three must change
      // together.
      r.Artifacts.push_back({.Path = manifest,
                             .Type = ArtifactTypeManifest,
                             .MD5 = util::calculateMD5Bytes("{}"),
                             .Size = 2,
                             .SHA512 = ""});
    } else {
      r.Path = o.OutputDir + "/" + o.AppName + "-Setup-" + o.AppVersion + ".exe";
      writeFile(r.Path, "installer");
    }
    // Taken from the file on disk, so it matches the bytes really written.
    r.MD5 = util::calculateMD5(r.Path).valueOr("");
    // A readable marker, not a real digest. A digest computed from the file could not equal it, so
    // a test that finds it knows the value came from the packer.
    if (o.SHA512) r.SHA512 = "sha512 of " + kind_;
    return r;
  }

 private:
  std::string log_, kind_;
  bool fail_;
};

// Each test gets its own work folder holding the application, the signing tool, the project file,
// the event log and the outputs. build() can run several times in one test, and the pack cache in
// the output folder carries over between those runs.
class BuildPipelineTest : public ::testing::Test {
 protected:
  // Lays out an application of two files, Demo.exe and data/readme.txt, plus a signing tool that
  // only logs.
  void SetUp() override {
    qh::testing::copyPeFixture("rsrc_last.exe", work.file("app/Demo.exe"));
    writeFile(work.file("app/data/readme.txt"), "hello");
    // The empty loop leaves the last argument in $last, so the script needs to know nothing of the
    // options before it. Only the base name is logged: signing .../app/Demo.exe gives
    // "sign:Demo.exe".
    qh::testing::writeExecutable(
        work.file("signtool"),
        "#!/bin/sh\nfor last; do :; done\necho \"sign:$(basename \"$last\")\" >> " + events() + "\n");
  }

  // Hooks, the signing tool and the fake packers all append to this one file. That is what makes
  // the order between separate processes and in-process calls visible.
  std::string events() const { return work.file("events.txt"); }

  // Builds the project text with one logging hook per stage. Tests edit the result by searching
  // for "hooks:" or "echo hook:afterPack", so those strings must stay in it.
  std::string project(bool signing) const {
    auto hookFor = [&](const char* stage) { return std::string("echo hook:") + stage + " >> " + events(); };
    std::string yaml =
        "productName: Demo App\n"
        "package:\n  name: Demo\n  packerVersion: \"1.0.0\"\n  targets: [inno]\n"
        "source:\n  root: " +
        work.file("app") + "\n  executable: " + work.file("app/Demo.exe") +
        "\n"
        "hooks:\n"
        "  beforePack: [\"" +
        hookFor("beforePack") +
        "\"]\n"
        "  beforeSign: [\"" +
        hookFor("beforeSign") +
        "\"]\n"
        "  afterSign: [\"" +
        hookFor("afterSign") +
        "\"]\n"
        "  afterPack: [\"" +
        hookFor("afterPack") + "\"]\n";
    // Goes last, after the hooks. An edit that erases from "hooks:" to the end would therefore
    // take the signing section with it.
    if (signing) yaml += "signing:\n  windows:\n    tool: " + work.file("signtool") + "\n";
    return yaml;
  }

  // Runs one build; the events it caused, in order.
  std::vector<std::string> build(bool signing, bool failSetup = false, Result<BuildResult>* out = nullptr,
                                 const std::function<void(std::string&)>& editProject = {}) {
    // Clears what an earlier build in the same test logged, so the returned list covers this run
    // alone.
    writeFile(events(), "");
    std::string yaml = project(signing);
    // Runs after the signing section is added and before the file is written, so the edit sees the
    // whole text.
    if (editProject) editProject(yaml);
    writeFile(work.file("quillhaven.yaml"), yaml);
    auto resolved = config::loadProjectConfigFromSource({work.file("quillhaven.yaml"), std::nullopt});
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and this
    // function returns a vector.
    EXPECT_TRUE(resolved.ok()) << resolved.error().message();
    config_ = *resolved;
    BuildConfig cfg(config_);
    cfg.Version = "1.0.0";
    cfg.OutputDir = work.file("out");
    // FakePacker fills SHA512 only when asked to; the digest test depends on this.
    cfg.OutputSHA512 = true;
    std::string log = events();
    packer::testing::StubPackers packers;
    // The log path is captured by value, so the factory does not depend on the local variable.
    packers.update = [log] { return std::make_unique<FakePacker>(log, "update"); };
    packers.setup = [log, failSetup](const std::string&) {
      return std::make_unique<FakePacker>(log, "setup", failSetup);
    };
    Builder builder(cfg, logger, resources_, packers);
    auto result = builder.build(runContext);
    if (result.ok()) tempDirs_.push_back(result->TempDir);
    // The next build here would find the folder locked.
    if (result.ok()) result->Lock.reset();
    // Copied after the lock is reset, so the caller's copy does not hold the output folder.
    if (out) *out = result;
    auto lines = split(trim(readFile(events())), "\n");
    // Splitting an empty log gives one empty string, which is turned into an empty list so that
    // "no events" can be tested with IsEmpty.
    return lines == std::vector<std::string>{""} ? std::vector<std::string>{} : lines;
  }

  // Used by build() for every run. A test that wants to cancel replaces it first.
  Context runContext = Context::background();
  // Must be declared before tmpdir, whose initializer calls work.path(); members are initialized
  // in declaration order.
  TempDir work;
  // Makes the build's temporary folders appear directly under the work folder, where tests look
  // for names starting with "quillhaven-build-".
  ScopedEnv tmpdir{"TMPDIR", work.path()};
  ScopedEnv cacheOn{"QUILLHAVEN_PACK_CACHE", std::nullopt};
  // Collects lines over all builds of a test, so a Contains check can be met by any of them.
  qh::testing::RecordingLogger logger;
  config::ResolvedConfig config_;
  std::vector<std::string> tempDirs_;
  FakeResources resources_;
};

TEST_F(BuildPipelineTest, StagesRunInOrderWithAndWithoutSigningAndOnACacheHit) {
  EXPECT_THAT(build(false), ElementsAre("hook:beforePack", "pack:update", "pack:setup", "hook:afterPack"));
  // Same inputs again: neither packer logs anything, but the hooks around packing still run.
  EXPECT_THAT(build(false), ElementsAre("hook:beforePack", "hook:afterPack"));
  EXPECT_THAT(logger.lines(), ::testing::Contains("I: Cache hit: reuse packaged artifacts"));

  // Turning signing on misses the cache although the earlier runs packed the same application
  // files. The executables are signed before the packers run and the installer after, since it
  // does not exist until then.
  EXPECT_THAT(build(true), ElementsAre("hook:beforePack", "hook:beforeSign", "sign:Demo.exe", "sign:updater.exe",
                                       "sign:Demo.exe", "pack:update", "pack:setup", "sign:Demo-Setup-1.0.0.exe",
                                       "hook:afterSign", "hook:afterPack"));
  // On a hit with signing, all four hooks run but the tool itself signs nothing.
  EXPECT_THAT(build(true), ElementsAre("hook:beforePack", "hook:beforeSign", "hook:afterSign", "hook:afterPack"));
}

TEST_F(BuildPipelineTest, ACacheHitWritesNoAppMetadataAndHandsOverTheTempDir) {
  // Starting from an error means the later ok() checks can pass only on a result that build() has
  // stored.
  Result<BuildResult> first = newError("unset"), second = newError("unset");
  build(false, false, &first);
  ASSERT_TRUE(first.ok()) << first.error().message();
  EXPECT_TRUE(fs::exists(first->TempDir + "/app.dat"));
  build(false, false, &second);
  ASSERT_TRUE(second.ok()) << second.error().message();
  // Missing app.dat shows that the second run took the cached path, while Demo.exe shows that its
  // temporary folder was still filled and handed over.
  EXPECT_FALSE(fs::exists(second->TempDir + "/app.dat"));
  EXPECT_TRUE(fs::exists(second->TempDir + "/Demo.exe"));
  EXPECT_EQ(second->SetupMD5, first->SetupMD5);
  EXPECT_EQ(second->ManifestPath, first->ManifestPath);
}

// The digests the packers took while writing reach the result and the pack
// cache, unless a hook after packing may have rewritten the artifacts.
TEST_F(BuildPipelineTest, DigestsTakenWhileWritingAreKeptUnlessAHookRunsAfterPacking) {
  // Erases from the hooks section to the end of the text. With signing off, nothing follows the
  // hooks, so only they are lost.
  auto withoutHooks = [](std::string& yaml) { yaml.erase(yaml.find("hooks:\n")); };
  Result<BuildResult> fresh = newError("unset"), hit = newError("unset");
  build(false, false, &fresh, withoutHooks);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  EXPECT_EQ(fresh->SetupSHA512, "sha512 of setup");
  EXPECT_EQ(fresh->UpdateSHA512, "sha512 of update");
  build(false, false, &hit, withoutHooks);
  ASSERT_TRUE(hit.ok()) << hit.error().message();
  EXPECT_EQ(hit->SetupSHA512, "sha512 of setup");
  // Checked first because two empty optionals compare equal, which would let the next line pass
  // without any id.
  ASSERT_TRUE(fresh->ReleaseID.has_value());
  EXPECT_EQ(hit->ReleaseID, fresh->ReleaseID);

  // New file contents make the next build pack again instead of answering from the cache.
  writeFile(work.file("app/data/readme.txt"), "changed");
  build(false, false, &fresh);
  ASSERT_TRUE(fresh.ok()) << fresh.error().message();
  // The packer did supply a digest, but the afterPack hook is back. Its presence is enough to drop
  // the digest, even though this hook only writes to the log.
  EXPECT_EQ(fresh->SetupSHA512, "");
  EXPECT_EQ(fresh->UpdateSHA512, "");
}

// The release id reads every file before the packers start; a cancel while
// the inputs are prepared ends the build there.
TEST_F(BuildPipelineTest, ACancelWhileTheInputsArePreparedStopsTheBuildAtTheReleaseId) {
  auto [cancelled, cancel] = withCancel(Context::background());
  runContext = cancelled;
  // Cancels from inside getLauncher(), so the build starts with a live context and loses it while
  // the inputs are being prepared.
  resources_.whenLauncherIsTaken = cancel;
  Result<BuildResult> result = newError("unset");
  // With hooks erased and signing off, only a packer could log an event, so an empty list proves
  // that none started.
  EXPECT_THAT(build(false, false, &result, [](std::string& yaml) { yaml.erase(yaml.find("hooks:\n")); }),
              ::testing::IsEmpty());
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(is(result.error(), ErrCanceled)) << result.error().message();
  // The full text is compared because its prefix names the stage where the build stopped.
  EXPECT_EQ(result.error().message(), "compute release id: context canceled");
  EXPECT_FALSE(fs::exists(work.file("out/Demo-Update-1.0.0.bin")));
}

// Every file below folder, by its relative path, with its bytes.
std::map<std::string, std::string> snapshot(const std::string& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Directories are skipped, so an empty leftover folder does not show in a snapshot and has to
    // be looked for separately.
    if (entry.is_regular_file()) files[fs::relative(entry.path(), folder).string()] = readFile(entry.path().string());
  }
  return files;
}

// Each case makes a good build, then a failing one from changed inputs, and expects the output
// folder to be byte for byte as the good build left it.
TEST_F(BuildPipelineTest, AFailedRebuildKeepsTheEarlierOutputsAndLeavesNoneOfItsOwn) {
  auto buildFolders = [&] {
    size_t count = 0;
    for (const auto& entry : fs::directory_iterator(work.path())) {
      // rfind with position 0 can match only at the start of the name, so this adds 1 for each
      // name with the prefix.
      count += entry.path().filename().string().rfind("quillhaven-build-", 0) == 0;
    }
    return count;
  };
  struct Case {
    std::string name;
    bool failSetup;
    // A shell line run once $last is set. A non-empty value also switches signing on for the
    // failing build.
    std::string signtool;   // with signing
    std::string afterPack;  // replaces the afterPack hook
    // Compared as a prefix, since the message for a failed command goes on with details of that
    // command.
    std::string wantError;
  } cases[] = {
      {"the setup packer fails", true, "", "", "build setup package: compiler exploded"},
      {"signing the installer fails", false, "case \"$last\" in *Setup*) exit 4;; esac", "",
       "code signing setup: code signing failed: command failed: "},
  };
  const std::string outputDir = work.file("out");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Also removes the pack cache and the output record, so each case starts from a full build.
    fs::remove_all(outputDir);
    Result<BuildResult> result = newError("unset");
    build(false, false, &result);
    ASSERT_TRUE(result.ok()) << result.error().message();
    const auto earlier = snapshot(outputDir);
    // Guards the comparison below: two empty snapshots would be equal and prove nothing.
    ASSERT_TRUE(earlier.count("Demo-Setup-1.0.0.exe") && earlier.count(outputs::kOutputRecordFileName));

    // Not zero, because the good builds keep their temporary folders until cleanup() is called.
    // Only growth during the failing run counts as a leftover.
    const size_t folders = buildFolders();
    // Puts the case name into the file so the rebuild differs from the good build and cannot end
    // in a cache hit.
    writeFile(work.file("app/data/readme.txt"), "changed: " + c.name);
    // Replaces the logging tool. In the signing case it exits with 4 only for a path containing
    // "Setup", so Demo.exe is signed, both packers run, and the failure comes at the finished
    // installer.
    qh::testing::writeExecutable(work.file("signtool"), "#!/bin/sh\nfor last; do :; done\n" + c.signtool + "\n");
    build(!c.signtool.empty(), c.failSetup, &result, [&](std::string& yaml) {
      if (c.afterPack.empty()) return;
      size_t at = yaml.find("echo hook:afterPack");
      yaml.replace(at, yaml.find('"', at) - at, c.afterPack);
    });
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().message().rfind(c.wantError, 0), 0u) << result.error().message();
    EXPECT_EQ(snapshot(outputDir), earlier);
    std::vector<std::string> left;
    for (const auto& entry : fs::directory_iterator(outputDir)) {
      if (entry.is_directory()) left.push_back(entry.path().filename().string());
    }
    EXPECT_THAT(left, ::testing::IsEmpty()) << "the run's folder is left";
    EXPECT_EQ(buildFolders(), folders) << "the failed run's temporary folder is left";
  }
}

// Unlike a failure while packing or signing, a failing afterPack hook does not bring the earlier
// outputs back. The new files stay and are recorded, but the pack cache gains no entry.
TEST_F(BuildPipelineTest, AFailingHookAfterPackingLeavesTheNewOutputsInPlaceOnRecord) {
  const std::string outputDir = work.file("out");
  Result<BuildResult> result = newError("unset");
  build(false, false, &result);
  ASSERT_TRUE(result.ok()) << result.error().message();
  const std::string cache = readFile(outputDir + "/" + kPackCacheFileName);
  writeFile(work.file("app/data/readme.txt"), "changed");
  build(false, false, &result, [](std::string& yaml) {
    size_t at = yaml.find("echo hook:afterPack");
    // Replaces the command up to its closing quote. The escaped quotes survive the YAML string and
    // reach the shell, so the path is passed as one word. The hook first appends to the installer,
    // then fails with status 3.
    yaml.replace(at, yaml.find('"', at) - at, "echo signed >> \\\"$QH_SETUP_PATH\\\"; exit 3");
  });
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message().rfind("hook afterPack failed", 0), 0u) << result.error().message();
  // FakePacker writes "installer" without a newline, so the hook's "signed" lands on the same
  // line.
  EXPECT_EQ(readFile(outputDir + "/Demo-Setup-1.0.0.exe"), "installersigned\n");
  // The record has to match the installer with the hook's text in it, not the bytes the packer
  // wrote.
  EXPECT_TRUE(outputs::isRecordedUnchanged(outputDir, "Demo-Setup-1.0.0.exe"));
  EXPECT_EQ(readFile(outputDir + "/" + kPackCacheFileName), cache) << "no entry for the failed run";
}

TEST_F(BuildPipelineTest, NoFilesToPackageLeavesNoTempDir) {
  std::string yaml = project(false);
  // The two-space indent, placed just before the top-level "hooks:", makes the pattern list part
  // of the source section.
  yaml.insert(yaml.find("hooks:"), "  files: [\"nothing-matches-*\"]\n");
  writeFile(work.file("quillhaven.yaml"), yaml);
  auto resolved = config::loadProjectConfigFromSource({work.file("quillhaven.yaml"), std::nullopt});
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();
  BuildConfig cfg(*resolved);
  cfg.Version = "1.0.0";
  cfg.OutputDir = work.file("out");
  // The real packers will do here, as the build stops while collecting files.
  StandardPackers packers;
  Builder builder(cfg, logger, resources_, packers);
  auto result = builder.build(Context::background());
  ASSERT_FALSE(result.ok());
  // With nothing selected, the executable is left out too.
  EXPECT_EQ(result.error().message(), "collect files: the patterns of source.files leave out the executable " +
                                          work.file("app/Demo.exe") + "; add it to source.files");
  // No build succeeded in this test, so not even one temporary folder may exist.
  for (const auto& entry : fs::directory_iterator(work.path())) {
    EXPECT_EQ(entry.path().filename().string().rfind("quillhaven-build-", 0), std::string::npos) << entry.path();
  }
}

TEST_F(BuildPipelineTest, OutputsOfEarlierBuildsInTheAppFolderAreNotPackedAgain) {
  // Look-alikes of outputs that the user made are the user's files.
  writeFile(work.file("app/Demo-Setup-guide.exe"), "user's");
  writeFile(work.file("app/Demo-v0.1/notes.txt"), "user's");
  writeFile(work.file("quillhaven.yaml"), project(false));
  auto resolved = config::loadProjectConfigFromSource({work.file("quillhaven.yaml"), std::nullopt});
  ASSERT_TRUE(resolved.ok());
  // Notes the file list it is given, then lets the inner packer do the work.
  struct Recorder : Packer {
    std::vector<std::string>* seen;
    std::unique_ptr<Packer> inner;
    Result<PackageResult> pack(const Context& ctx, const PackOptions& o) override {
      // Copies the names, so they can still be read after the build has ended.
      seen->assign(o.Files.begin(), o.Files.end());
      return inner->pack(ctx, o);
    }
  };
  std::vector<std::string> seen;
  std::string log = events();
  packer::testing::StubPackers packers;
  packers.update = [&seen, log] {
    auto r = std::make_unique<Recorder>();
    r->seen = &seen;
    r->inner = std::make_unique<FakePacker>(log, "update");
    return r;
  };
  packers.setup = [log](const std::string&) { return std::make_unique<FakePacker>(log, "setup"); };
  // Both versions write into the application folder itself. The 0.9.0 run leaves its outputs among
  // the source files, and the 1.0.0 run must then leave them out.
  for (const char* version : {"0.9.0", "1.0.0"}) {
    config::ResolvedConfig c = *resolved;
    BuildConfig cfg(c);
    cfg.Version = version;
    cfg.OutputDir = work.file("app");
    Builder builder(cfg, logger, resources_, packers);
    auto result = builder.build(Context::background());
    ASSERT_TRUE(result.ok()) << result.error().message();
    // The same list is expected for both versions: the user's two look-alikes stay in, and the
    // outputs of 0.9.0 stay out.
    EXPECT_THAT(seen, ElementsAre("Demo-Setup-guide.exe", "Demo-v0.1/notes.txt", "Demo.exe", "data/readme.txt"));
    BuildResult r = *result;
    r.cleanup();
  }
  // The three are the files of the 0.9.0 run: the update package, its manifest and the installer.
  EXPECT_THAT(logger.lines(),
              ::testing::Contains("I: Left out 3 earlier output(s) of quillhaven found among the application files"));
}

TEST_F(BuildPipelineTest, BothPackersReadTheBuildsOneTableOfFileNames) {
  writeFile(work.file("quillhaven.yaml"), project(false));
  auto resolved = config::loadProjectConfigFromSource({work.file("quillhaven.yaml"), std::nullopt});
  ASSERT_TRUE(resolved.ok());
  // Where the first name of the list a packer is given lies.
  struct Recorder : Packer {
    // Points at a variable of the test, because the packer itself belongs to the builder's side
    // and cannot be asked afterwards.
    const std::string** first = nullptr;
    std::unique_ptr<Packer> inner;
    Result<PackageResult> pack(const Context& ctx, const PackOptions& o) override {
      *first = o.Files.begin();
      return inner->pack(ctx, o);
    }
  };
  const std::string* updateFirst = nullptr;
  const std::string* setupFirst = nullptr;
  std::string log = events();
  // Serves both factories; name becomes the FakePacker kind, and first says where to store the
  // address.
  auto recorder = [log](const std::string** first, const char* name) {
    auto r = std::make_unique<Recorder>();
    r->first = first;
    r->inner = std::make_unique<FakePacker>(log, name);
    return r;
  };
  packer::testing::StubPackers packers;
  packers.update = [&] { return recorder(&updateFirst, "update"); };
  packers.setup = [&](const std::string&) { return recorder(&setupFirst, "setup"); };
  BuildConfig cfg(*resolved);
  cfg.Version = "1.0.0";
  cfg.OutputDir = work.file("out");
  Builder builder(cfg, logger, resources_, packers);
  auto result = builder.build(Context::background());
  ASSERT_TRUE(result.ok()) << result.error().message();
  // Without this, two addresses that were never recorded would compare equal.
  ASSERT_NE(updateFirst, nullptr);
  // Compares addresses, not names: equal pointers mean both packers read the same array, not two
  // equal copies. The pointers are not dereferenced, as the table need not outlive the build.
  EXPECT_EQ(updateFirst, setupFirst);
  BuildResult r = *result;
  r.cleanup();
}

TEST_F(BuildPipelineTest, HooksAndSigningMayChangeTheFilesButAChangeUnderAPackerRemovesTheUpdatePackage) {
  // The signing tool and a hook change application files on purpose.
  qh::testing::writeExecutable(work.file("signtool"), "#!/bin/sh\nfor last; do :; done\necho signed >> \"$last\"\n");
  const std::string readme = work.file("app/data/readme.txt");
  std::string yaml = project(true);
  // Replacing zero characters inserts text, so the hook first appends to the readme and then logs
  // as before.
  yaml.replace(yaml.find("echo hook:beforePack"), 0, "echo more >> " + readme + "; ");
  writeFile(work.file("quillhaven.yaml"), yaml);
  auto resolved = config::loadProjectConfigFromSource({work.file("quillhaven.yaml"), std::nullopt});
  ASSERT_TRUE(resolved.ok()) << resolved.error().message();

  // A setup packer under which a file changes, as a background writer would.
  struct ChangingZip : Packer {
    Logger* logger;
    std::string file;
    Result<PackageResult> pack(const Context& ctx, const PackOptions& o) override {
      // Appends just before the archive is written, after the build has already looked at its
      // inputs. An empty file name leaves everything alone.
      if (!file.empty()) writeFile(file, readFile(file) + "more");
      // Uses the real zip packer because FakePacker does not read the application files and could
      // not notice a change.
      return zip::ZipPacker(*logger).pack(ctx, o);
    }
  };
  // The first pass shows that changes by the hook and the signing tool are accepted; the second
  // adds a change while the setup packer runs.
  for (const std::string& changed : {std::string(), readme}) {
    SCOPED_TRACE(changed.empty() ? "nothing changes under the packers" : "a file changes under the setup packer");
    config::ResolvedConfig copy = *resolved;
    BuildConfig cfg(copy);
    cfg.Version = "1.0.0";
    // Separate folders keep the second run from finding the first one's cache, and let the last
    // check ask whether the folder is gone altogether.
    cfg.OutputDir = work.file(changed.empty() ? "out-ok" : "out-changed");
    packer::testing::StubPackers packers;
    packers.setup = [&](const std::string&) {
      auto zip = std::make_unique<ChangingZip>();
      zip->logger = &logger;
      zip->file = changed;
      return zip;
    };
    Builder builder(cfg, logger, resources_, packers);
    auto result = builder.build(Context::background());
    if (changed.empty()) {
      ASSERT_TRUE(result.ok()) << result.error().message();
      BuildResult r = *result;
      r.cleanup();
      continue;
    }
    ASSERT_FALSE(result.ok());
    // The error kind must survive both prefixes added on the way up, so callers can test for it
    // without reading the message.
    EXPECT_TRUE(is(result.error(), ErrFileChanged));
    EXPECT_EQ(result.error().message(),
              "build setup package: failed to write zip archive: file changed while packaging: " + readme);
    // The folder the run made goes too, once nothing of the run is left in it.
    EXPECT_FALSE(fs::exists(cfg.OutputDir)) << "an output of the failed run is left";
  }
}

}  // namespace
}  // namespace qh::packer
