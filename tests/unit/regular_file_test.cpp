// Opening and reading the files a user names: regular files only, never
// blocking on a pipe, and bounded; the project file also from a pipe, with a
// wait that ends with its context. The tool's own state files likewise, and
// who could have written them.
#include "base/regular_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "base/syserror.h"
#include "base/unique_fd.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace qh {
namespace {

using testing::TempDir;
using testing::waitUntil;
using testing::writeFile;

// Tests three ways to read a path, which differ in what they accept. readBoundedFile takes regular
// files, readBoundedPath also takes pipes and devices and stops waiting when its context ends, and
// openStateFile with readStateFile serves the tool's own records and tells in foreignWriter
// whether someone else could have written them. Limits are inclusive: 1024 bytes pass a limit of
// 1024 and fail one of 1023. Refusals are compared by their full text, which names the path.
TEST(ReadBoundedFile, ReadsUpToTheLimitAndRefusesMore) {
  TempDir dir;
  writeFile(dir.file("icon.ico"), std::string(1024, 'i'));
  EXPECT_EQ(readBoundedFile(dir.file("icon.ico"), 1024).valueOr(""), std::string(1024, 'i'));
  EXPECT_EQ(readBoundedFile(dir.file("icon.ico"), 1023).error().message(),
            dir.file("icon.ico") + " is 1024 bytes, more than the 1023 bytes allowed");

  // Refused from its size alone: nothing of it is read.
  std::string sparse = dir.file("sparse.ico");
  writeFile(sparse, "");
  // Gives the file a length of 3 GiB without writing data: 3 << 30 is 3221225472, the number in
  // the message. The int64_t is needed because the result does not fit a 32-bit int.
  ASSERT_EQ(::truncate(sparse.c_str(), int64_t{3} << 30), 0);
  EXPECT_EQ(readBoundedFile(sparse, 8 << 20).error().message(),
            sparse + " is 3221225472 bytes, more than the 8 MiB allowed");
}

TEST(ReadBoundedFile, RefusesWhatIsNoRegularFileWithoutWaitingOnIt) {
  TempDir dir;
  std::string fifo = dir.file("pipe");
  // Nobody opens this pipe for writing, so a plain blocking open for reading would hang the test.
  // Getting an answer at all shows that the call did not wait.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path, message;
  };
  for (const Case& c : {Case{fifo, fifo + " is a named pipe, not a regular file"},
                        Case{"/dev/urandom", "/dev/urandom is a device, not a regular file"},
                        Case{dir.path(), dir.path() + " is a directory, not a regular file"},
                        Case{dir.file("missing"), "open " + dir.file("missing") + ": no such file or directory"}}) {
    Result<std::string> read = readBoundedFile(c.path, 1 << 20);
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().message(), c.message);
  }
  // Besides its text, the error must still be recognizable as ErrNotExist, so that callers can
  // tell a missing file from other failures.
  EXPECT_TRUE(is(readBoundedFile(dir.file("missing"), 1).error(), ErrNotExist));
}

TEST(ReadBoundedPath, ReadsFilesPipesAndDevicesUpToTheLimit) {
  TempDir dir;
  writeFile(dir.file("quillhaven.yaml"), "name: x\n");
  Context ctx;
  // The text is 8 bytes with its newline, so 8 is the smallest limit that lets it through and 7
  // the largest that does not.
  EXPECT_EQ(readBoundedPath(dir.file("quillhaven.yaml"), 8, ctx).valueOr(""), "name: x\n");
  EXPECT_EQ(readBoundedPath(dir.file("quillhaven.yaml"), 7, ctx).error().message(),
            dir.file("quillhaven.yaml") + " is 8 bytes, more than the 7 bytes allowed");
  // This device has no length to go by and never ends, so the limit shows up only while reading.
  // That is why the message gives no actual size.
  EXPECT_EQ(readBoundedPath("/dev/zero", 4 << 20, ctx).error().message(), "/dev/zero is larger than the 4 MiB allowed");
  EXPECT_TRUE(is(readBoundedPath(dir.file("missing"), 1, ctx).error(), ErrNotExist));

  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  // Five bytes fit the pipe's buffer, so the write returns without a reader. The write end is then
  // closed, since otherwise the reader would wait for more instead of seeing the end.
  ASSERT_EQ(::write(fds[1], "piped", 5), 5);
  ::close(fds[1]);
  // /dev/fd/N names a descriptor that is already open, as when a shell passes a pipe as a file
  // name.
  EXPECT_EQ(readBoundedPath("/dev/fd/" + std::to_string(fds[0]), 5, ctx).valueOr(""), "piped");
  ::close(fds[0]);
}

TEST(ReadBoundedPath, WaitingForANamedPipeEndsWithTheContext) {
  TempDir dir;
  std::string fifo = dir.file("project.fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  auto [ctx, cancel] = withCancel(Context::background());
  // Runs on another thread because the read blocks until the cancel. The init capture gives the
  // lambda its own copy of ctx, a structured binding, which lambdas could not capture directly
  // before C++20.
  auto read = std::async(std::launch::async, [&, ctx = ctx] { return readBoundedPath(fifo, 1 << 20, ctx); });
  // A writer can open the pipe once the reader has it open; it writes
  // nothing, so the reader waits until the cancel.
  UniqueFd writer;
  ASSERT_TRUE(waitUntil([&] {
    // With O_NONBLOCK, opening a pipe for writing fails while no reader has it open, so a valid
    // descriptor proves that the reader is past its open.
    writer = UniqueFd(::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    return writer.valid();
  }));
  cancel();
  // The outcome is stored before the writer is closed, because closing it would end the read as
  // well and hide a cancel that went unheard. Without the close, get() could then block forever.
  bool ended = read.wait_for(std::chrono::minutes(1)) == std::future_status::ready;
  writer = UniqueFd();  // ends a wait that the cancel did not
  EXPECT_TRUE(ended);
  Result<std::string> result = read.get();
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().sameAs(ErrCanceled)) << result.error().message();
}

TEST(OpenStateFile, RefusesWhatIsNoRegularFileByNameWithoutWaitingOnIt) {
  TempDir dir;
  std::string fifo = dir.file("record.json");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  writeFile(dir.file("target.json"), "{}");
  std::string link = dir.file("link.json");
  ASSERT_EQ(::symlink(dir.file("target.json").c_str(), link.c_str()), 0);
  struct Case {
    std::string path;
    int flags;
    std::string message;
  };
  // The O_RDWR row matters because Linux opens a pipe that way at once, with no peer, so the
  // refusal has to come from the file's type. With O_NOFOLLOW the system refuses the link itself,
  // and the message must still say what it is.
  for (const Case& c : {Case{fifo, O_RDONLY, fifo + " is a named pipe, not a regular file"},
                        Case{fifo, O_RDWR | O_CREAT, fifo + " is a named pipe, not a regular file"},
                        Case{dir.path(), O_RDONLY, dir.path() + " is a directory, not a regular file"},
                        Case{link, O_RDONLY | O_NOFOLLOW, link + " is a symbolic link, not a regular file"}}) {
    Result<StateFile> file = openStateFile(c.path, c.flags, 0600);
    ASSERT_FALSE(file.ok()) << c.path;
    EXPECT_EQ(file.error().message(), c.message);
    EXPECT_TRUE(is(file.error(), ErrNotRegularFile));
  }
  // Followed unless asked not to.
  EXPECT_TRUE(openStateFile(link, O_RDONLY).ok());
}

TEST(OpenStateFile, SaysWhenSomeoneElseCouldHaveWrittenIt) {
  TempDir dir;
  std::string file = dir.file("state.json");
  writeFile(file, "{}");
  struct Case {
    mode_t mode;
    uid_t owner;
    gid_t group;  // -1: the one it was made with, the user's own
    std::string foreignWriter;
  };
  constexpr gid_t kOwn = static_cast<gid_t>(-1);
  // Being readable by others is fine, as 0644 shows. The 2 in 0602 lets others write, and that is
  // told.
  std::vector<Case> cases = {{0600, ::geteuid(), kOwn, ""},
                             {0644, ::geteuid(), kOwn, ""},
                             {0602, ::geteuid(), kOwn, "group or others can write it"}};
  // Changing the owner, or the group to one the user is not in, needs root.
  if (::geteuid() == 0) {
    // Group write is accepted while the group is the user's own, and told in the last row, where
    // the group is 4242.
    cases.push_back({0620, ::geteuid(), kOwn, ""});
    cases.push_back({0600, 0, kOwn, ""});
    cases.push_back({0600, 4242, kOwn, "it is owned by another user"});
    // This row has to stay last: a group of -1 leaves the group as it is, so a later kOwn row
    // would still find 4242 on the file.
    cases.push_back({0620, ::geteuid(), 4242, "group or others can write it"});
  }
  for (const Case& c : cases) {
    ASSERT_EQ(::chown(file.c_str(), c.owner, c.group), 0);
    ASSERT_EQ(::chmod(file.c_str(), c.mode), 0);
    Result<StateFile> opened = openStateFile(file, O_RDONLY | O_NOFOLLOW);
    // A foreign writer does not make the open fail. It is reported in the result, and the caller
    // decides what to do about it.
    ASSERT_TRUE(opened.ok()) << opened.error().message();
    EXPECT_EQ(opened->foreignWriter, c.foreignWriter) << std::oct << c.mode << " " << c.owner << ":" << c.group;
  }
}

TEST(ReadStateFile, ReadsUpToTheLimitAndRefusesMore) {
  TempDir dir;
  std::string file = dir.file("credentials.json");
  writeFile(file, std::string(1 << 20, ' '));
  Result<StateFile> opened = openStateFile(file, O_RDONLY);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(readStateFile(*opened, file, 1 << 20).valueOr("").size(), size_t{1} << 20);

  // Grows the file by one zero byte to 1048577, the smallest size that the limit of 1 MiB refuses.
  ASSERT_EQ(::truncate(file.c_str(), (1 << 20) + 1), 0);
  opened = openStateFile(file, O_RDONLY);
  ASSERT_TRUE(opened.ok());
  EXPECT_EQ(readStateFile(*opened, file, 1 << 20).error().message(),
            file + " is 1048577 bytes, more than the 1 MiB allowed");
}

}  // namespace
}  // namespace qh
