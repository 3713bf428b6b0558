// The temporary-name form and the removal of what killed runs left behind.
#include "base/temp_names.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <utility>
#include <vector>

#include "base/atomic_file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/unique_fd.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh {
namespace {

namespace fs = std::filesystem;
using qh::testing::TempDir;
using qh::testing::writeFile;

// The id of a process that has ended (and was reaped).
pid_t deadPid() {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(TemporaryNames, TheOwnerIsReadBackOnlyFromTheFullForm) {
  std::string made = temporaryPathFor("/out/Demo-Update-1.0.bin");
  EXPECT_EQ(path::dir(made), "/out");
  EXPECT_EQ(temporaryNameOwner(path::base(made)), getpid());
  struct Case {
    const char* name;
    std::optional<pid_t> owner;
  } cases[] = {
      {".Demo-Update-1.0.bin.4242-1a2b-0.tmp", 4242},
      {".a.b-c.7-ff-12.tmp", 7},
      {".Demo-v1.0.99-0-3.tmp", 99},
      {"Demo-Update-1.0.bin.4242-1a2b-0.tmp", std::nullopt},  // no leading dot
      {".Demo.4242-1a2b-0.tmp.bak", std::nullopt},
      {".Demo.4242-xyz-0.tmp", std::nullopt},
      {".Demo.-1a2b-0.tmp", std::nullopt},
      {".4242-1a2b-0.tmp", std::nullopt},  // no name before the id
      {".Demo.0-1a2b-0.tmp", std::nullopt},
      {".tmp", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(temporaryNameOwner(c.name), c.owner) << c.name;
}

TEST(TemporaryNames, OnlyLeftoversOfEndedWritersAreRemoved) {
  TempDir dir;
  pid_t dead = deadPid();
  std::string deadFile = dir.file(format(".Demo.bin.%d-ab-0.tmp", static_cast<int64_t>(dead)));
  std::string deadFolder = dir.file(format(".Demo-v1.0.%d-ab-1.tmp", static_cast<int64_t>(dead)));
  std::string liveFile = dir.file(format(".Demo.bin.%d-ab-0.tmp", static_cast<int64_t>(getppid())));
  std::string lookAlike = dir.file(format("Demo.bin.%d-ab-0.tmp", static_cast<int64_t>(dead)));
  for (const auto& p : {deadFile, deadFolder + "/package/a.txt", liveFile, lookAlike}) writeFile(p, "x");
  removeDeadTemporaries(dir.path());
  EXPECT_FALSE(fs::exists(deadFile));
  EXPECT_FALSE(fs::exists(deadFolder));
  EXPECT_TRUE(fs::exists(liveFile));
  EXPECT_TRUE(fs::exists(lookAlike));
}

// A process id read from a name is of the writer's PID namespace and host;
// a writer in another one (a container, another host of a shared home)
// holds what it writes, and that hold is what keeps it. Here the writer is
// this process, under names of an id no process has here.
TEST(TemporaryNames, WhatItsWriterHoldsIsKeptWhateverIdItsNameGives) {
  TempDir dir;
  pid_t dead = deadPid();
  std::string file = dir.file(format(".Demo.bin.%d-ab-0.tmp", static_cast<int64_t>(dead)));
  std::string folder = dir.file(format(".quillhaven-run.%d-ab-1.tmp", static_cast<int64_t>(dead)));
  std::string written = dir.file(format(".project.yaml.%d-ab-2.tmp", static_cast<int64_t>(dead)));
  writeFile(file, "x");
  writeFile(folder + "/Demo.zip", "x");
  {
    UniqueFd heldFile(::open(file.c_str(), O_WRONLY | O_CLOEXEC));
    holdNewTemporary(heldFile.get(), file);
    UniqueFd heldFolder = holdTemporaryFolder(folder);
    ASSERT_TRUE(heldFolder.valid());
    Result<AtomicFile> writer = AtomicFile::create(dir.file("project.yaml"), 0644);
    ASSERT_TRUE(writer.ok()) << writer.error().message();
    ASSERT_EQ(::rename(writer->tempPath().c_str(), written.c_str()), 0);
    removeDeadTemporaries(dir.path());
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(folder + "/Demo.zip"));
    EXPECT_TRUE(fs::exists(written));
  }
  removeDeadTemporaries(dir.path());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(folder));
  EXPECT_FALSE(fs::exists(written));
}

// The clean-up as a run in another PID namespace does it, where no process
// has this one's id; false when no namespace can be made here.
bool cleanedFromAnotherNamespace(const std::string& folder) {
  pid_t child = ::fork();
  if (child == 0) {
    if (::unshare(CLONE_NEWPID) != 0) ::_exit(77);
    pid_t inside = ::fork();
    if (inside == 0) {
      removeDeadTemporaries(folder);
      ::_exit(0);
    }
    int status = 0;
    ::waitpid(inside, &status, 0);
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A file handed over to a program that writes it itself is held by its
// writer until it is renamed into place.
TEST(TemporaryNames, AFileHandedOverToAProgramIsKeptWhileTheProgramWritesIt) {
  TempDir dir;
  Result<AtomicFile> copy = AtomicFile::create(dir.file("Demo.exe"), 0755);
  ASSERT_TRUE(copy.ok()) << copy.error().message();
  ASSERT_FALSE(copy->handOver());
  writeFile(copy->tempPath(), "signed");
  if (!cleanedFromAnotherNamespace(dir.path())) GTEST_SKIP() << "no PID namespace can be made here";
  EXPECT_TRUE(fs::exists(copy->tempPath()));
  ASSERT_FALSE(copy->commit());
  EXPECT_EQ(qh::testing::readFile(dir.file("Demo.exe")), "signed");
  EXPECT_EQ(fs::status(dir.file("Demo.exe")).permissions(), fs::perms(0755));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(RunTempDirs, FoldersOfEndedRunsAreRemovedFromTheTemporaryFolder) {
  TempDir dir;
  qh::testing::ScopedEnv tmpdir{"TMPDIR", dir.path()};
  EXPECT_EQ(runTempDirPattern("quillhaven-build-"), format("quillhaven-build-%d-*", static_cast<int64_t>(getpid())));
  auto dead = static_cast<int64_t>(deadPid());
  auto live = static_cast<int64_t>(getppid());
  std::vector<std::string> gone = {format("quillhaven-build-%d-123", dead), format("quillhaven-inno-%d-5", dead),
                                   format("Demo_zip_stage_%d-77", dead), format("My App_msix_%d-1", dead)};
  std::vector<std::string> kept = {format("quillhaven-build-%d-123", live), format("other-build-%d-123", dead),
                                   format("quillhaven-build-%d", dead), format("_zip_stage_%d-7", dead),
                                   "quillhaven-build-x-1"};
  for (const auto& name : gone) writeFile(dir.file(name + "/f"), "x");
  for (const auto& name : kept) writeFile(dir.file(name + "/f"), "x");
  writeFile(dir.file(format("quillhaven-publish-%d-9", dead)), "a file, not a folder");
  removeDeadRunTempDirs();
  for (const auto& name : gone) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
  EXPECT_TRUE(fs::exists(dir.file(format("quillhaven-publish-%d-9", dead))));
}

// A run in another PID namespace or on another host of a shared temporary
// folder holds its folders there for as long as they live, under names of
// an id no process has here; the hold is what keeps them. Here the run is
// this process.
TEST(RunTempDirs, WhatItsRunHoldsIsKeptWhateverIdItsNameGives) {
  TempDir dir;
  qh::testing::ScopedEnv tmpdir{"TMPDIR", dir.path()};
  auto dead = static_cast<int64_t>(deadPid());
  std::vector<std::string> names = {format("quillhaven-build-%d-1", dead), format("quillhaven-inno-%d-2", dead),
                                    format("quillhaven-publish-%d-3", dead), format("My App_msix_%d-4", dead)};
  {
    std::vector<UniqueFd> holds;
    for (const auto& name : names) {
      writeFile(dir.file(name + "/f"), "x");
      holds.push_back(holdTemporaryFolder(dir.file(name)));
    }
    removeDeadRunTempDirs();
    for (const auto& name : names) EXPECT_TRUE(fs::exists(dir.file(name))) << name;
  }
  removeDeadRunTempDirs();
  for (const auto& name : names) EXPECT_FALSE(fs::exists(dir.file(name))) << name;
}

// The folders are held from before anyone else could see them; a run that
// removes dead ones cannot take them while the hold is open.
TEST(RunTempDirs, AFolderIsMadeHeld) {
  TempDir dir;
  qh::testing::ScopedEnv tmpdir{"TMPDIR", dir.path()};
  Result<std::pair<std::string, UniqueFd>> run = makeRunTempDir("quillhaven-build-");
  ASSERT_TRUE(run.ok()) << run.error().message();
  Result<std::pair<std::string, UniqueFd>> beside = makeHeldFolderBeside(dir.file("Demo-v1.0"), 0755);
  ASSERT_TRUE(beside.ok()) << beside.error().message();
  EXPECT_EQ(path::dir(run->first), dir.path());
  EXPECT_TRUE(temporaryNameOwner(path::base(beside->first)).has_value()) << beside->first;
  for (auto* made : {&*run, &*beside}) {
    SCOPED_TRACE(made->first);
    UniqueFd remover(::open(made->first.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    EXPECT_NE(::flock(remover.get(), LOCK_EX | LOCK_NB), 0);
    made->second.reset();
    EXPECT_EQ(::flock(remover.get(), LOCK_EX | LOCK_NB), 0);
  }
}

// Between the making of a temporary and its hold a run that removes dead
// ones can take it (hold it to remove it, or have removed it already); the
// maker then leaves it to that run.
TEST(TemporaryNames, ANewTemporaryIsHeldOnlyWhenNoOneTookItFirst) {
  TempDir dir;
  for (bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "a folder" : "a file");
    for (const std::string taken : {"", "held", "removed"}) {
      SCOPED_TRACE(taken);
      std::string p = temporaryPathFor(dir.file("Demo.zip"));
      if (folder) {
        ASSERT_EQ(::mkdir(p.c_str(), 0700), 0);
      } else {
        writeFile(p, "x");
      }
      UniqueFd made(::open(p.c_str(), (folder ? O_RDONLY | O_DIRECTORY : O_WRONLY) | O_CLOEXEC));
      UniqueFd remover(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
      ASSERT_TRUE(made.valid() && remover.valid());
      const int removersLock = (folder ? LOCK_EX : LOCK_SH) | LOCK_NB;
      if (taken == "held") {
        ASSERT_EQ(::flock(remover.get(), removersLock), 0);
      }
      if (taken == "removed") fs::remove(p);
      EXPECT_EQ(holdNewTemporary(made.get(), p), taken.empty());
      if (taken.empty()) {
        EXPECT_NE(::flock(remover.get(), removersLock), 0);
      }
      fs::remove_all(p);
    }
  }
}

}  // namespace
}  // namespace qh
