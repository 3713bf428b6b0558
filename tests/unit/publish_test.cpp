// The parts of the publish command that need no service: platform words,
// the installer address, staging and collecting the artifacts, the upload
// loop, and the result lines.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "base/context.h"
#include "base/format.h"
#include "base/sink.h"
#include "cmd/app.h"
#include "cmd/publish/artifacts.h"
#include "cmd/publish/installer_url.h"
#include "cmd/publish/platform.h"
#include "cmd/publish/result.h"
#include "cmd/publish/upload.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::cmd {
namespace {

namespace fs = std::filesystem;
using qh::testing::TempDir;
using qh::testing::writeFile;

// Drives the helpers with temporary folders, in-memory sinks and a scripted uploader. Staging
// moves the built files and rewrites their paths in the build result, collecting turns paths into
// typed artifacts, and the upload loop hands those to an uploader one by one and prints what was
// reused. The platform words and the installer address are string mappings checked by table.
TEST(PublishPlatformTest, Aliases) {
  struct Row {
    const char* in;
    const char* os;
    const char* arch;
  } rows[] = {{"", "windows", "amd64"},        {"  WIN ", "windows", "win"},  {"MacOS", "darwin", "macos"},
              {"osx", "darwin", "osx"},        {"X64", "x64", "amd64"},       {"x86_64", "x86_64", "amd64"},
              {"AArch64", "aarch64", "arm64"}, {" Linux ", "linux", "linux"}, {"RISCV64", "riscv64", "riscv64"}};
  // Both resolvers get the same word, whichever of the two it names. A word that one of them has
  // no alias for comes back trimmed and lower-cased: X64 gives the system x64 but the architecture
  // amd64. The empty word takes the defaults windows and amd64.
  for (const Row& row : rows) {
    EXPECT_EQ(publish::resolvePublishOS(row.in), row.os) << row.in;
    EXPECT_EQ(publish::resolvePublishArch(row.in), row.arch) << row.in;
  }
}

TEST(InstallerURLTest, TheAppsOwnHostOrTheAPIFallback) {
  // The first string is the built-in API address and the last the download domain, which may be a
  // full URL, a bare host or blank. A blank one leaves the host to be derived from the API
  // address.
  ServiceAddresses builtIn{"https://api.quillhaven.example", "", "", "https://download.quillhaven.example"};
  ServiceAddresses bareDomain{"https://api.quillhaven.example", "", "", "dl.quillhaven.example"};
  ServiceAddresses noDomain{"https://api.quillhaven.example", "", "", " "};
  struct Row {
    const ServiceAddresses& addresses;
    const char* base;
    const char* channel;
    const char* want;
  } rows[] = {
      {builtIn, "https://api.quillhaven.example", "",
       "https://app_1.download.quillhaven.example/installer/windows/amd64"},
      {builtIn, "https://API.QuillHaven.Example/", "beta 1",
       "https://app_1.download.quillhaven.example/installer/windows/amd64?channel=beta+1"},
      {bareDomain, "https://api.quillhaven.example", "", "https://app_1.dl.quillhaven.example/installer/windows/amd64"},
      {noDomain, "https://api.quillhaven.example", "", "https://app_1.quillhaven.example/installer/windows/amd64"},
      {builtIn, "http://api.other.test:8443/base", "", "http://app_1.other.test:8443/installer/windows/amd64"},
      {builtIn, "https://svc.other.test", "", "https://app_1.svc.other.test/installer/windows/amd64"},
      {builtIn, "https://API.other.test", "", "https://app_1.API.other.test/installer/windows/amd64"},
      {builtIn, "http://localhost:8080/", "", "http://localhost:8080/api/applications/app_1/installer/windows/amd64"},
      {builtIn, "http://127.0.0.1:9", "c&d",
       "http://127.0.0.1:9/api/applications/app_1/installer/windows/amd64?channel=c%26d"},
      {builtIn, "http://[::1]:9", "", "http://[::1]:9/api/applications/app_1/installer/windows/amd64"},
      {builtIn, "http://intranet//", "", "http://intranet/api/applications/app_1/installer/windows/amd64"},
      {builtIn, "http://api./x?k=v", "b", "http://api./x?k=v/api/applications/app_1/installer/windows/amd64&channel=b"},
      {builtIn, "not a url", "", "not a url/api/applications/app_1/installer/windows/amd64"},
  };
  for (const Row& row : rows) {
    // The app id is passed with blanks around it and must come out trimmed. The channel is escaped
    // as a query value: a space becomes a plus and c&d becomes c%26d.
    EXPECT_EQ(publish::buildInstallerURL(row.addresses, row.base, " app_1 ", "windows", "amd64", row.channel), row.want)
        << row.base;
  }
}

TEST(PublishArtifactsTest, StagingMovesUpdateAndManifestIntoTheTemporaryFolder) {
  TempDir out, temp;
  packer::BuildResult result;
  result.SetupPath = out.file("Demo-Setup-1.0.zip");
  result.UpdatePath = out.file("Demo-Update-1.0.bin");
  result.ManifestPath = out.file("Demo-Update-1.0.manifest.json");
  result.TempDir = temp.path();
  writeFile(result.SetupPath, "setup");
  writeFile(result.UpdatePath, "update");
  writeFile(result.ManifestPath, "manifest");
  // Already in the place the update moves to. The move has to replace it, which the read of
  // "update" below confirms.
  writeFile(temp.file("publish-artifacts/Demo-Update-1.0.bin"), "an older copy");

  // A returned Error is true on failure, so ASSERT_FALSE asks for success. The call changes both
  // paths inside result, and the reads below go through the new ones.
  ASSERT_FALSE(publish::stageTemporaryPublishArtifacts(result));
  EXPECT_EQ(result.UpdatePath, temp.file("publish-artifacts/Demo-Update-1.0.bin"));
  EXPECT_EQ(result.ManifestPath, temp.file("publish-artifacts/Demo-Update-1.0.manifest.json"));
  EXPECT_EQ(qh::testing::readFile(result.UpdatePath), "update");
  EXPECT_EQ(qh::testing::readFile(result.ManifestPath), "manifest");
  std::vector<std::string> left;
  // What is left in the output folder tells a move from a copy: the installer alone may remain.
  for (const auto& entry : fs::directory_iterator(out.path())) left.push_back(entry.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"Demo-Setup-1.0.zip"});

  // Staged twice, a file already in place stays where it is.
  ASSERT_FALSE(publish::stageTemporaryPublishArtifacts(result));
  EXPECT_EQ(qh::testing::readFile(result.UpdatePath), "update");
  // An empty path is handed back empty and is no error, so a result without that artifact can be
  // staged too.
  EXPECT_EQ(*publish::movePublishArtifactToTemp("", temp.path()), "");
}

TEST(PublishArtifactsTest, WithoutATemporaryFolderOneIsMadeAndRecorded) {
  TempDir out, tmp;
  // TMPDIR decides where the new folder is made, so the test can find it by its prefix and later
  // see that it is gone.
  qh::testing::ScopedEnv tmpdir("TMPDIR", tmp.path());
  packer::BuildResult result;
  result.UpdatePath = out.file("u.bin");
  writeFile(result.UpdatePath, "u");
  // TempDir is still empty here, which is what makes staging create a folder. ManifestPath is
  // empty as well and is passed over.
  ASSERT_FALSE(publish::stageTemporaryPublishArtifacts(result));
  EXPECT_TRUE(result.TempDir.starts_with(tmp.file("quillhaven-publish-"))) << result.TempDir;
  EXPECT_EQ(result.UpdatePath, result.TempDir + "/publish-artifacts/u.bin");
  // Cleanup works from the path that staging recorded in TempDir. A folder made but not recorded
  // would stay behind and keep tmp from being empty.
  result.cleanup();
  EXPECT_TRUE(fs::is_empty(tmp.path()));
}

TEST(PublishArtifactsTest, CollectingChecksEachFile) {
  TempDir dir;
  writeFile(dir.file("setup.exe"), "s");
  writeFile(dir.file("u.bin"), "u");
  fs::create_directories(dir.file("Demo-v1"));
  // The arguments are installer, update and manifest, in that order. The blank second one is left
  // out of the list, and u.bin comes out as a manifest because the type follows the position, not
  // the name.
  auto list = publish::collectPublishArtifactsFromPaths(dir.file("setup.exe"), " ", dir.file("u.bin"));
  ASSERT_TRUE(list.ok());
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].PackageType, "full");
  EXPECT_EQ((*list)[1].PackageType, "manifest");

  // One bad path fails the whole collection, although u.bin beside it is fine.
  EXPECT_EQ(publish::collectPublishArtifactsFromPaths(dir.file("Demo-v1"), dir.file("u.bin"), "").error().message(),
            "artifact must be a file, got directory: " + dir.file("Demo-v1"));
  EXPECT_EQ(publish::collectPublishArtifactsFromPaths(dir.file("gone.exe"), "", "").error().message(),
            format("artifact does not exist: %s: stat %s: no such file or directory", dir.file("gone.exe"),
                   dir.file("gone.exe")));
  // Having nothing to upload is an error and not an empty list.
  EXPECT_EQ(publish::collectPublishArtifactsFromPaths("", "", "").error().message(), "no artifacts to upload");
}

// Answers each upload from a list of outcomes and records what it was asked.
class ScriptedUploader : public uploader::Uploader {
 public:
  std::string name() const override { return "scripted"; }
  Result<uploader::UploadResult> upload(const Context&, const uploader::UploadOptions& options,
                                        const uploader::ProgressCallback& progress) override {
    // Recorded before the outcome is looked up, so size() - 1 is the index of this call, and a
    // failed upload is counted as asked too.
    asked.push_back(options);
    // Reports progress once, so that a caller that wrongly drew a bar into a plain sink would show
    // up in the err text.
    if (progress) progress(1, 1);
    // With at(), a call beyond the scripted outcomes throws instead of reading past the end.
    Result<uploader::UploadResult> next = outcomes.at(asked.size() - 1);
    return next;
  }
  std::vector<Result<uploader::UploadResult>> outcomes;
  std::vector<uploader::UploadOptions> asked;
};

TEST(PublishUploadTest, UploadsInOrderAndStopsAtTheFirstFailure) {
  StringSink out, err;
  util::Output printer(out, err);
  uploader::UploadResult fresh, reused;
  // Reused is what brings out the "(cached)" line; the two fresh uploads print nothing.
  reused.Reused = true;
  std::vector<publish::PublishArtifact> artifacts = {
      {"/out/Demo-Setup-1.0.zip", "full"}, {"/tmp/x/Demo-Update-1.0.bin", "update"}, {"/tmp/x/m.json", "manifest"}};

  ScriptedUploader uploader;
  uploader.outcomes = {fresh, reused, fresh};
  ASSERT_FALSE(publish::uploadPublishArtifacts(Context(), &printer, uploader, "tgt_1", artifacts));
  ASSERT_EQ(uploader.asked.size(), 3u);
  EXPECT_EQ(uploader.asked[1].FilePath, "/tmp/x/Demo-Update-1.0.bin");
  // The file name is the last part of the path, without the folder it was staged in.
  EXPECT_EQ(uploader.asked[1].Filename, "Demo-Update-1.0.bin");
  EXPECT_EQ(uploader.asked[1].PackageType, "update");
  EXPECT_EQ(uploader.asked[1].TargetID, "tgt_1");
  EXPECT_EQ(out.text(), "Uploaded Demo-Update-1.0.bin (cached)\n");
  EXPECT_EQ(err.text(), "");  // no bar away from a terminal

  ScriptedUploader failing;
  // The third outcome would succeed, so two recorded calls show that the loop stopped at the
  // failure and not at the end of the list.
  failing.outcomes = {fresh, Error(newError("failed to prepare upload: nope")), fresh};
  EXPECT_EQ(publish::uploadPublishArtifacts(Context(), &printer, failing, "tgt_1", artifacts).message(),
            "failed to prepare upload: nope");
  EXPECT_EQ(failing.asked.size(), 2u);

  auto [ctx, cancel] = withCancel(Context());
  // Canceled before the first upload, so the context must be looked at before the uploader is
  // called. This uploader has no outcomes, and a call would throw.
  cancel();
  ScriptedUploader untouched;
  EXPECT_TRUE(is(publish::uploadPublishArtifacts(ctx, &printer, untouched, "tgt_1", artifacts), ErrCanceled));
  EXPECT_TRUE(untouched.asked.empty());
}

TEST(PublishResultTest, OnlyTheKnownPartsArePrinted) {
  StringSink out, err;
  util::Output printer(out, err);
  // Filled by position. The app id and version are set but have no line in the output, and empty
  // parts such as the feed URL leave no blank line.
  publish::PublishExecutionResult cloud{"cloud", "app_1", "1.0", "windows", "amd64", "", "https://x/installer", "", ""};
  publish::printPublishExecutionResult(&printer, cloud);
  EXPECT_EQ(out.text(), "Provider: cloud\nTarget: windows/amd64\nDownload URL: https://x/installer\n");
  out.clear();
  publish::PublishExecutionResult github{"github", "", "1.0", "", "", "", "", "https://f/latest.yml", "https://r"};
  publish::printPublishExecutionResult(&printer, github);
  EXPECT_EQ(out.text(), "Provider: github\nFeed URL: https://f/latest.yml\nRelease URL: https://r\n");
  // A null printer must be accepted; getting past this call is the whole check.
  publish::printPublishExecutionResult(nullptr, github);
}

}  // namespace
}  // namespace qh::cmd
