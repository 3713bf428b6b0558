// Every packer checks each input file against what the build recorded of
// it: a file that changed since, or while it was read, fails the pack with
// "file changed while packaging" and leaves no artifact behind.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "base/context.h"
#include "packer/inputs/source_identity.h"
#include "packer/packers/delta/packer.h"
#include "packer/packers/dir/packer.h"
#include "packer/packers/innosetup/packer.h"
#include "packer/packers/innosetup/template_loader.h"
#include "packer/packers/msix/packer.h"
#include "packer/packers/zip/packer.h"
#include "support/fixtures.h"
#include "support/recording_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

namespace fs = std::filesystem;
using qh::testing::fixturePath;
using qh::testing::readFile;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using qh::testing::writeExecutable;
using qh::testing::writeFile;

struct Inputs {
  TempDir dir;
  PackOptions options;
  SourceIdentities identities;
  qh::testing::RecordingLogger logger;

  Inputs() {
    writeFile(dir.file("app/Demo.exe"), "MZ demo");
    writeFile(dir.file("app/data/readme.txt"), "read me");
    ::symlink("../Demo.exe", dir.file("app/data/link.txt").c_str());
    writeFile(dir.file("extra/app.ini"), "[x]");
    options.TargetDir = dir.file("app");
    options.Files = {"Demo.exe", "data/link.txt", "data/readme.txt"};
    options.OutputDir = dir.file("out");
    options.AppName = "Demo";
    options.AppVersion = "1.2.3";
    options.Executable = "Demo.exe";
    options.ExtraFiles = {{dir.file("extra/app.ini"), "config/app.ini"}};
    identities.recordTree(dir.file("app"), options.Files);
    identities.record(dir.file("extra/app.ini"));
    options.Identities = &identities;
    fs::create_directories(options.OutputDir);
  }
};

// Overwrites the file in place with as many other bytes, again until its
// change time has moved: that clock may tick slower than the test runs.
// With keepTimes its other times are put back, so only its change time
// tells.
void rewriteInPlace(const std::string& path, bool keepTimes) {
  struct stat seen {};
  ASSERT_EQ(::stat(path.c_str(), &seen), 0);
  std::string other = readFile(path);
  for (char& c : other) c = static_cast<char>(c ^ 0x20);
  struct stat now = seen;
  while (now.st_ctim.tv_sec == seen.st_ctim.tv_sec && now.st_ctim.tv_nsec == seen.st_ctim.tv_nsec) {
    int fd = ::open(path.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, other.data(), other.size(), 0), static_cast<ssize_t>(other.size()));
    ::close(fd);
    const struct timespec times[2] = {seen.st_atim, seen.st_mtim};
    if (keepTimes) {
      ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ASSERT_EQ(::stat(path.c_str(), &now), 0);
  }
  ASSERT_EQ(now.st_size, seen.st_size);
  ASSERT_EQ(now.st_ino, seen.st_ino);
  if (keepTimes) {
    ASSERT_EQ(now.st_mtim.tv_nsec, seen.st_mtim.tv_nsec);
    ASSERT_EQ(now.st_mtim.tv_sec, seen.st_mtim.tv_sec);
  }
}

using PackerMaker = std::function<std::unique_ptr<Packer>(Inputs&)>;

std::unique_ptr<Packer> innoPacker(Inputs& in, const std::string& compiler) {
  innosetup::Config config;
  config.CompilerPath = compiler;
  config.TemplateLoader = innosetup::newDefaultTemplateLoader("");
  config.Data = std::make_shared<innosetup::TemplateData>();
  config.Data->AppName = "Demo";
  config.Data->AppVersion = "1.2.3";
  config.Data->OutputDir = in.options.OutputDir;
  return std::make_unique<innosetup::InnoSetupPacker>(in.logger, std::move(config));
}

const std::vector<std::pair<const char*, PackerMaker>>& packers() {
  static const std::vector<std::pair<const char*, PackerMaker>> all = {
      {"update", [](Inputs& in) { return std::make_unique<delta::UpdatePackagePacker>(in.logger, delta::Config{}); }},
      {"dir", [](Inputs& in) { return std::make_unique<dir::DirPacker>(in.logger); }},
      {"zip", [](Inputs& in) { return std::make_unique<zip::ZipPacker>(in.logger); }},
      {"msix",
       [](Inputs& in) {
         msix::Config config;
         config.Publisher = "CN=Demo";
         return std::make_unique<msix::MsixPacker>(&in.logger, config);
       }},
      {"inno", [](Inputs& in) { return innoPacker(in, fixturePath("tools/ISCC.exe")); }},
  };
  return all;
}

TEST(SourceIdentityTest, EveryPackerRefusesAFileChangedSinceItWasRecorded) {
  ScopedEnv path("PATH", fixturePath("tools") + ":/usr/bin:/bin");
  struct Change {
    const char* name;
    std::string file;  // relative to the inputs' folder
    std::function<void(const std::string& path)> apply;
  };
  const std::vector<Change> changes = {
      {"appended to", "app/data/readme.txt", [](const std::string& p) { writeFile(p, "read me, and more"); }},
      {"rewritten with the same size", "app/Demo.exe", [](const std::string& p) { rewriteInPlace(p, false); }},
      {"rewritten in place with its times put back", "app/Demo.exe",
       [](const std::string& p) { rewriteInPlace(p, true); }},
      {"replaced by another file", "app/data/readme.txt",
       [](const std::string& p) {
         writeFile(p + ".new", "read me");
         fs::rename(p + ".new", p);
       }},
      {"a link pointed elsewhere", "app/data/link.txt",
       [](const std::string& p) {
         fs::remove(p);
         fs::create_symlink("readme.txt", p);
       }},
      {"an extra file appended to", "extra/app.ini", [](const std::string& p) { writeFile(p, "[x]\ny=1\n"); }},
  };
  for (const auto& [packerName, makePacker] : packers()) {
    {
      SCOPED_TRACE(std::string(packerName) + ", nothing changed");
      Inputs in;
      auto packed = makePacker(in)->pack(Context::background(), in.options);
      EXPECT_TRUE(packed.ok()) << packed.error().message();
    }
    for (const Change& change : changes) {
      SCOPED_TRACE(std::string(packerName) + ", " + change.name);
      Inputs in;
      const std::string changed = in.dir.file(change.file);
      change.apply(changed);
      auto packed = makePacker(in)->pack(Context::background(), in.options);
      ASSERT_FALSE(packed.ok());
      EXPECT_TRUE(is(packed.error(), ErrFileChanged)) << packed.error().message();
      EXPECT_NE(packed.error().message().find("file changed while packaging: " + changed), std::string::npos)
          << packed.error().message();
      // The directory packer's folder is its artifact and may stay partial.
      if (std::string(packerName) != "dir") {
        EXPECT_TRUE(fs::is_empty(in.options.OutputDir));
      }
    }
  }
}

TEST(SourceIdentityTest, AFileChangedWhileTheCompilerReadsItRemovesTheInstaller) {
  Inputs in;
  const std::string compiler = in.dir.file("bin/ISCC");
  writeExecutable(compiler, "#!/bin/sh\necho more >> '" + in.dir.file("app/data/readme.txt") + "'\necho MZ > '" +
                                in.dir.file("out/Demo-Setup-1.2.3.exe") + "'\n");
  auto packed = innoPacker(in, compiler)->pack(Context::background(), in.options);
  ASSERT_FALSE(packed.ok());
  EXPECT_EQ(packed.error().message(), "file changed while packaging: " + in.dir.file("app/data/readme.txt"));
  EXPECT_TRUE(fs::is_empty(in.options.OutputDir));
}

TEST(SourceIdentityTest, ARefreshTakesChangesMadeOnPurposeAndUnreadablePathsPass) {
  Inputs in;
  writeFile(in.dir.file("app/Demo.exe"), "MZ demo, signed");
  EXPECT_TRUE(is(in.identities.checkAll(), ErrFileChanged));
  in.identities.refresh();
  EXPECT_FALSE(in.identities.checkAll());

  // A file that could not be examined has no record: its reader fails on its own.
  in.identities.record(in.dir.file("app/missing.txt"));
  EXPECT_FALSE(in.identities.check(in.dir.file("app/missing.txt")));
  EXPECT_FALSE(in.identities.checkAll());
}

// The records of a tree answer for its files by path, whatever the order
// of the names; the first change told is the first in path order.
TEST(SourceIdentityTest, ATreeIsRecordedByNameAndItsFirstChangeInPathOrderIsTold) {
  TempDir dir;
  const std::vector<std::string> names = {"a.txt", "b/c.txt", "b-d.txt", "l"};  // walk order
  for (const char* name : {"a.txt", "b/c.txt", "b-d.txt"}) writeFile(dir.file(std::string("app/") + name), name);
  writeFile(dir.file("app2/a.txt"), "beside");
  ASSERT_EQ(::symlink("a.txt", dir.file("app/l").c_str()), 0);
  SourceIdentities identities;
  identities.recordTree(dir.file("app"), names);

  ASSERT_NE(identities.find(dir.file("app/b/c.txt")), nullptr);
  EXPECT_EQ(identities.find(dir.file("app/b/c.txt"))->size, 7);
  EXPECT_EQ(identities.find(dir.file("app/b/../b-d.txt")), identities.find(dir.file("app/b-d.txt")));
  EXPECT_TRUE(identities.findInTree(dir.file("app"), "l")->link);
  EXPECT_FALSE(identities.checkLinkText(dir.file("app/l"), "a.txt"));
  EXPECT_TRUE(identities.checkLinkText(dir.file("app/l"), "b/c.txt"));
  EXPECT_EQ(identities.find(dir.file("app2/a.txt")), nullptr);
  EXPECT_EQ(identities.find(dir.file("app/b")), nullptr);
  EXPECT_FALSE(identities.checkAll());

  writeFile(dir.file("app/b/c.txt"), "changed");
  writeFile(dir.file("app/b-d.txt"), "changed too");
  EXPECT_EQ(identities.checkAll().message(), "file changed while packaging: " + dir.file("app/b-d.txt"));
  identities.refresh();
  EXPECT_FALSE(identities.checkAll());
  fs::remove(dir.file("app/a.txt"));
  EXPECT_EQ(identities.checkAll().message(), "file changed while packaging: " + dir.file("app/a.txt"));
  identities.refresh();
  EXPECT_EQ(identities.find(dir.file("app/a.txt")), nullptr);
}

}  // namespace
}  // namespace qh::packer
