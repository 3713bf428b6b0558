// Choosing, downloading and unpacking tool releases: the pure rules as
// tables, the release host against the fake static resource host
// (tests/fakes/resource_host.py) through the real libcurl client with the
// waits between attempts recorded instead of slept, and real zip files made
// by Python's zipfile.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "base/digest.h"
#include "selfupdate/build_target.h"
#include "selfupdate/release_host.h"
#include "selfupdate/release_meta.h"
#include "selfupdate/release_paths.h"
#include "selfupdate/resource_swap.h"
#include "selfupdate/zip_extract.h"
#include "support/child.h"
#include "support/fake_resource_host.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::selfupdate {
namespace {

namespace fs = std::filesystem;
using qh::testing::FakeHost;
using qh::testing::readFile;
using qh::testing::TempDir;
using qh::testing::writeFile;

// Uses lstat, so a symbolic link is reported itself and not what it leads to. The mask keeps the
// permission, set-id and sticky bits and drops the file type. If the call fails, the test is
// marked as failed and the result is 0.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Sorted, because a directory is listed in no particular order. Names that start with a dot are
// included, so a forgotten temporary or staging entry makes a comparison fail.
std::vector<std::string> entries(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

// The mask can be read only by setting another one, so it is 0 for a moment and then put back. It
// belongs to the whole process, so no other thread should create files meanwhile.
mode_t currentUmask() {
  mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// This build's platform and architecture folder: "linux" and "x64" on an
// x86-64 Linux machine.
const std::string kPlatform = *cliPlatform();
const std::string kArchDir = buildCLIArchDirectory(cliArch());

// On x86-64 Linux this gives "1.2.0/linux/x64/meta.json" for "1.2.0", and platformMeta gives
// "1.2.0/linux/meta.json". Using the build's own names lets the same expectations hold on each
// platform the tests run on.
std::string archMeta(const std::string& version) { return version + "/" + kPlatform + "/" + kArchDir + "/meta.json"; }
std::string platformMeta(const std::string& version) { return version + "/" + kPlatform + "/meta.json"; }

TEST(BuildTargetTest, TheSystemAndProcessorOfThisBuild) {
#if defined(__linux__)
  EXPECT_EQ(kPlatform, "linux");
  EXPECT_EQ(cliExecutableName(), "quillhaven");
#endif
#if defined(__x86_64__)
  // The processor goes by two names: "amd64" in the program and its messages, "x64" as the folder
  // on the release host.
  EXPECT_EQ(cliArch(), "amd64");
  EXPECT_EQ(kArchDir, "x64");
#elif defined(__aarch64__)
  EXPECT_EQ(cliArch(), "arm64");
  EXPECT_EQ(kArchDir, "arm64");
#endif
}

// The ELF header fields the format check reads: class, byte order, type
// and processor.
std::string withByte(std::string head, size_t offset, unsigned char value) {
  // Works on its own copy of the header, so calls can be nested to change several bytes while the
  // original stays as it was.
  head[offset] = static_cast<char>(value);
  return head;
}

TEST(BuildTargetTest, OnlyAnExecutableThisBuildRunsPassesTheFormatCheck) {
  // The test program itself is an executable of this build.
  const std::string own = readFile("/proc/self/exe").substr(0, 64);
  // The cases are made by changing this header, so it has to be ELF. The literal is split because
  // a hex escape takes in as many hex digits as follow, and the E would become part of it.
  ASSERT_EQ(own.substr(0, 4),
            "\x7f"
            "ELF");
  // The machine field is two bytes from offset 18. Both 62 and 183 fit into the low byte, so
  // changing that one byte turns a little-endian header into one for the other processor.
  const unsigned char otherMachine = own[18] == 62 ? 183 : 62;  // EM_X86_64 and EM_AARCH64
  struct Case {
    const char* name;
    std::string bytes;
    bool runs;
  };
  // Each row changes one property and leaves the rest valid: offset 4 is the class, 5 the byte
  // order, 16 the type and 18 the machine. For the type and for RISC-V the high byte is set to 0
  // as well, so the field has exactly the value meant. A header cut to 19 bytes holds just half of
  // the machine field.
  const Case cases[] = {
      {"this build's header", own, true},
      {"another processor", withByte(own, 18, otherMachine), false},
      {"RISC-V", withByte(withByte(own, 18, 243), 19, 0), false},
      {"the other class", withByte(own, 4, own[4] == 2 ? 1 : 2), false},
      {"the other byte order", withByte(own, 5, own[5] == 1 ? 2 : 1), false},
      {"a relocatable object", withByte(withByte(own, 16, 1), 17, 0), false},
      {"a core file", withByte(withByte(own, 16, 4), 17, 0), false},
      {"the magic alone",
       "\x7f"
       "ELF",
       false},
      {"cut before the machine", own.substr(0, 19), false},
      {"a Windows executable", "MZ quillhaven for windows", false},
      {"empty", "", false},
  };
  TempDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeFile(dir.file("download"), c.bytes);
    Error err = checkExecutableFormat(dir.file("download"));
    EXPECT_EQ(err ? err.message() : "",
              c.runs ? "" : "the downloaded file is not an executable for " + kPlatform + "/" + cliArch());
  }
  // A file that cannot be read is an error too, not a pass.
  EXPECT_TRUE(checkExecutableFormat(dir.file("missing")));
}

TEST(ReleasePathsTest, AssetPathsAndArchFolders) {
  struct Case {
    const char* version;
    const char* path;
    const char* want;
  };
  const Case assets[] = {
      {"1.2.0", "1.2.0/bin/tool.exe", "1.2.0/bin/tool.exe"},
      {"1.2.0", "bin/tool.exe", "1.2.0/bin/tool.exe"},
      {" /1.2.0/ ", "/bin/tool.exe/", "1.2.0/bin/tool.exe"},
      {"1.2.0", "1.2.0.1/tool.exe", "1.2.0/1.2.0.1/tool.exe"},
      {"1.2.0", "https://cdn.example/tool.exe", "https://cdn.example/tool.exe"},
      {"", "bin/tool.exe", "bin/tool.exe"},
      {"1.2.0", "  ", ""},
  };
  for (const Case& c : assets) EXPECT_EQ(resolveCLIAssetPath(c.version, c.path), c.want) << c.path;

  // Spellings of one processor lead to one folder, and an unknown name is trimmed and lower-cased.
  // A blank part gives an empty path, not one with a gap in it.
  EXPECT_EQ(buildPlatformArchMetaPath("1.2.0", "windows", "AMD64"), "1.2.0/windows/x64/meta.json");
  EXPECT_EQ(buildPlatformArchMetaPath("1.2.0", "windows", "aarch64"), "1.2.0/windows/arm64/meta.json");
  EXPECT_EQ(buildPlatformArchMetaPath("1.2.0", "windows", " RiscV64 "), "1.2.0/windows/riscv64/meta.json");
  EXPECT_EQ(buildPlatformArchMetaPath("1.2.0", "windows", " "), "");
  EXPECT_EQ(buildPlatformMetaPath("/1.2.0/", ""), "");
  EXPECT_EQ(buildLegacyMetaPath(" / "), "");
  EXPECT_EQ(normalizeCLIArch(" X86_64 "), "amd64");
}

TEST(ReleasePathsTest, LatestIndexGivesVersionAndMetaPath) {
  struct Case {
    const char* index;
    const char* version;
    const char* metaPath;
  };
  // In the second row the platform is found despite its capital letter, and the slashes around the
  // given path are removed. In the third the architectures sit one level deeper, under "arches",
  // the key is "amd64" and not the folder name "x64", and the missing path is built from the
  // version.
  const Case cases[] = {
      // No platforms: the top-level version and the path built from it.
      {R"({"version": " 2.0.0 "})", "2.0.0", "2.0.0/windows/x64/meta.json"},
      {R"({"platforms": {"Windows": {"x64": {"version": "2.1.0", "meta_path": "/2.1.0/w/meta.json/"}}}})", "2.1.0",
       "2.1.0/w/meta.json"},
      {R"({"platforms": {"windows": {"arches": {"amd64": {"version": "2.2.0"}}}}})", "2.2.0",
       "2.2.0/windows/x64/meta.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.index);
    Result<util::LatestInfo> latest = util::parseLatestInfo(c.index);
    ASSERT_TRUE(latest.ok()) << latest.error().message();
    Result<util::LatestVersion> got = resolveLatestVersionAndMetaPath(*latest, "windows", "amd64");
    ASSERT_TRUE(got.ok()) << got.error().message();
    EXPECT_EQ(got->Version, c.version);
    EXPECT_EQ(got->MetaPath, c.metaPath);
  }
}

TEST(ReleaseMetaTest, ExecutableSelection) {
  struct Case {
    const char* name;
    const char* platform;
    const char* arch;
    const char* meta;
    const char* want;  // the selected path, or the error
  };
  // The entry for Windows on x86_64 stands last and has blanks, a capital letter and slashes
  // around its values. It is found only if the others are passed over and the values are
  // normalized.
  const char* mixed = R"({"executable": {"path": "default.exe", "md5": "d"},
      "artifacts": [{"platform": "linux", "arch": "amd64", "path": "linux", "md5": "l"},
                    {"platform": "windows", "arch": "arm64", "path": "arm", "md5": "a"},
                    {"platform": "linux", "arch": "aarch64", "path": "linux-arm", "md5": "la"},
                    {"platform": " Windows ", "arch": "x86_64", "path": "/win64/", "md5": " w "}]})";
  const char* windowsOnly = R"({"artifacts": [{"platform": "windows", "arch": "amd64", "path": "win", "md5": "w"},
                                              {"platform": "windows", "arch": "arm64", "path": "arm", "md5": "a"}]})";
  // The order of choice is the first artifact that fits and has both a path and an MD5, then the
  // default executable, then an error. A missing platform fits any system, but a missing arch fits
  // none. An executable for another system or processor is never a substitute, even if it is the
  // sole one offered.
  const Case cases[] = {
      {"windows x86_64 artifact before the default", "windows", "amd64", mixed, "win64"},
      {"linux amd64 artifact", "linux", "x86_64", mixed, "linux"},
      {"linux arm64 artifact", "linux", "arm64", mixed, "linux-arm"},
      {"an arm64 build never takes amd64", "linux", "arm64",
       R"({"artifacts": [{"platform": "linux", "arch": "x64", "path": "x64", "md5": "m"}]})",
       "meta.json has no usable executable for linux/arm64"},
      {"any-platform artifact matches", "windows", "amd64",
       R"({"artifacts": [{"arch": "x64", "path": "any", "md5": "m"}]})", "any"},
      {"an artifact without arch never matches; the default is next", "windows", "amd64",
       R"({"executable": {"path": "default.exe", "md5": "d"},
           "artifacts": [{"platform": "windows", "path": "noarch", "md5": "n"}]})",
       "default.exe"},
      {"a match without MD5 is passed over", "windows", "amd64",
       R"({"executable": {"path": "default.exe", "md5": "d"},
           "artifacts": [{"platform": "windows", "arch": "amd64", "path": "nomd5", "md5": " "}]})",
       "default.exe"},
      {"nothing matches and no default: another processor's build is not taken", "windows", "amd64",
       R"({"artifacts": [{"platform": "windows", "arch": "arm64", "path": "", "md5": "x"},
                         {"platform": "windows", "arch": "arm64", "path": "arm", "md5": "a"}]})",
       "meta.json has no usable executable for windows/amd64"},
      {"neither another platform's nor another processor's", "linux", "amd64",
       R"({"artifacts": [{"platform": "windows", "arch": "amd64", "path": "win", "md5": "w"},
                         {"platform": "linux", "arch": "riscv64", "path": "riscv", "md5": "r"},
                         {"arch": "arm64", "path": "any-arm", "md5": "a"}]})",
       "meta.json has no usable executable for linux/amd64"},
      {"other processors' builds beside a default: the default, checked once downloaded", "linux", "amd64",
       R"({"executable": {"path": "default", "md5": "d"},
           "artifacts": [{"platform": "linux", "arch": "arm64", "path": "arm", "md5": "a"},
                         {"platform": "linux", "arch": "riscv64", "path": "riscv", "md5": "r"}]})",
       "default"},
      {"only another platform's executables", "linux", "amd64", windowsOnly,
       "meta.json has no usable executable for linux/amd64"},
      {"only another platform's executables, arm64", " Linux ", "AArch64", windowsOnly,
       "meta.json has no usable executable for linux/arm64"},
      {"members matched without regard to case", "windows", "amd64",
       R"({"Executable": {"PATH": "upper.exe", "Md5": "u"}})", "upper.exe"},
      {"nothing usable", "windows", "amd64", R"({"executable": {"path": "x.exe"}, "artifacts": []})",
       "meta.json has no usable executable for windows/amd64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<CLIMeta> meta = parseCLIMeta(c.meta);
    ASSERT_TRUE(meta.ok()) << meta.error().message();
    Result<CLIFileInfo> got = selectCLIExecutable(&*meta, c.platform, c.arch);
    // One column serves both outcomes: a successful choice is compared by its path, a failed one
    // by its message.
    EXPECT_EQ(got.ok() ? got->Path : got.error().message(), c.want);
  }
  EXPECT_EQ(selectCLIExecutable(nullptr, "linux", "amd64").error().message(), "meta is nil");
  // A member of the wrong JSON type fails the parse; it is not treated as absent.
  EXPECT_FALSE(parseCLIMeta(R"({"resource": {"size": "big"}})").ok());
  EXPECT_FALSE(parseCLIMeta(R"({"artifacts": {}})").ok());
}

// A zip written by Python's zipfile: entries [name, content] in order, a
// null content for a folder entry, and ["name", "target", "link"] for a
// symbolic link.
using Entry = std::vector<nlohmann::json>;

// The assertions in here end just this helper, not the test that called it; a test goes on after a
// failed call and then fails on the missing archive.
void writeZip(const std::string& path, const std::vector<Entry>& entries) {
  // The upper 16 bits of external_attr are the Unix mode: 0o40755 is a folder, 0o120777 a link and
  // 0o100700 a regular file; 0x10 is the DOS folder flag. For a link the second element is its
  // target, stored as the entry's content, and the third merely marks the entry. Names are stored
  // as given, also with a leading slash or "..".
  const char* script = R"(
import json, sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for e in json.loads(sys.argv[2]):
        if e[1] is None:
            info = zipfile.ZipInfo(e[0]); info.external_attr = (0o40755 << 16) | 0x10; z.writestr(info, b"")
        elif len(e) > 2:
            info = zipfile.ZipInfo(e[0]); info.external_attr = 0o120777 << 16; z.writestr(info, e[1])
        else:
            info = zipfile.ZipInfo(e[0]); info.external_attr = 0o100700 << 16; z.writestr(info, e[1])
)";
  fs::create_directories(fs::path(path).parent_path());
  // The whole list goes to Python as one command-line argument, and the system limits the length
  // of one. The largest list here holds a content of 96 KiB, so bigger files need a script that
  // makes its own data, as writeCompressibleZip does.
  nlohmann::json list = nlohmann::json::array();
  for (const Entry& e : entries) list.push_back(nlohmann::json(e));
  qh::testing::ChildResult ran = qh::testing::run({"python3", "-c", script, path, list.dump()});
  ASSERT_EQ(ran.status, 0) << ran.output;
}

TEST(ZipExtractTest, FoldersFilesAndOverwrites) {
  TempDir dir;
  std::string zip = dir.file("r.zip");
  std::string dest = dir.file("resource");
  // There is no entry for "docs/guide", so that folder has to be created for the file in it. The
  // name with a leading slash must end up inside the destination, not at the root of the file
  // system.
  writeZip(zip, {{"docs/", nullptr}, {"docs/guide/a.txt", "alpha"}, {"b.txt", "new b"}, {"/abs.txt", "rooted"}});
  // Longer than its replacement, so a file that was overwritten without being cut would keep a
  // tail of the old text.
  writeFile(dest + "/b.txt", "old b, longer than the new one");
  writeFile(dest + "/keep.txt", "stays");

  ASSERT_FALSE(extractZip(zip, dest));
  EXPECT_EQ(readFile(dest + "/docs/guide/a.txt"), "alpha");
  EXPECT_EQ(readFile(dest + "/b.txt"), "new b");
  EXPECT_EQ(readFile(dest + "/keep.txt"), "stays");
  EXPECT_EQ(readFile(dest + "/abs.txt"), "rooted");
  // New folders get 0755 and new files 0666, both less the umask. With a umask of 022 that is 0755
  // and 0644.
  EXPECT_EQ(modeOf(dest + "/docs"), 0755u & ~currentUmask());
  EXPECT_EQ(modeOf(dest + "/docs/guide"), 0755u & ~currentUmask());
  // The entry's own 0700 is not applied.
  EXPECT_EQ(modeOf(dest + "/docs/guide/a.txt"), 0666u & ~currentUmask());
}

TEST(ZipExtractTest, EntriesLeavingTheFolderAreRefused) {
  TempDir dir;
  std::string dest = dir.file("resource");
  fs::create_directories(dest);
  fs::create_directories(dir.file("outside"));

  std::string escaping = dir.file("escaping.zip");
  // The folder next door is called "resource-evil" on purpose: its path starts with the same
  // characters as the destination's, so comparing the two as plain strings would not tell them
  // apart.
  writeZip(escaping, {{"first.txt", "1"}, {"../resource-evil/x.txt", "evil"}, {"last.txt", "2"}});
  Error err = extractZip(escaping, dest);
  EXPECT_EQ(err.message(), "invalid file path: ../resource-evil/x.txt");
  // Entries are unpacked in archive order and the bad one ends the run, so the file before it
  // stays and the one after it is never written.
  EXPECT_EQ(readFile(dest + "/first.txt"), "1");
  EXPECT_FALSE(fs::exists(dir.file("resource-evil")));
  EXPECT_FALSE(fs::exists(dest + "/last.txt"));

  // A link entry becomes no link, so a later entry cannot write through it.
  std::string linking = dir.file("linking.zip");
  // The link leads out of the destination and the next entry lies below its name. Whether this
  // extraction succeeds is left open; what counts is that there is no link and that the outside
  // folder stays empty.
  writeZip(linking, {{"link", dir.file("outside"), "link"}, {"link/x.txt", "through"}});
  (void)extractZip(linking, dest);
  EXPECT_FALSE(fs::is_symlink(dest + "/link"));
  EXPECT_FALSE(fs::exists(dir.file("outside/x.txt")));

  // Nor through a link that already lies in the folder.
  fs::remove_all(dest + "/link");
  fs::create_directory_symlink(dir.file("outside"), dest + "/planted");
  std::string planted = dir.file("planted.zip");
  writeZip(planted, {{"planted/x.txt", "through"}});
  EXPECT_TRUE(extractZip(planted, dest));
  EXPECT_FALSE(fs::exists(dir.file("outside/x.txt")));
}

// What fn returns, run in a child process whose files cannot grow past
// limit bytes: the disk writer's write() fails there as on a full disk.
std::string withFileSizeLimit(rlim_t limit, const std::function<std::string()>& fn) {
  // The pipe carries the function's result back, since the child's memory is its own and what it
  // changes there is lost to the parent.
  int fds[2];
  if (::pipe(fds) != 0) return "pipe failed";
  pid_t pid = ::fork();
  // A child is needed because the hard limit, once lowered, cannot be raised again by an ordinary
  // process. SIGXFSZ is ignored first: its default action would kill the child, whereas now the
  // write returns an error that the code under test has to handle.
  if (pid == 0) {
    ::close(fds[0]);
    ::signal(SIGXFSZ, SIG_IGN);
    rlimit fileSize{limit, limit};
    ::setrlimit(RLIMIT_FSIZE, &fileSize);
    std::string text = fn();
    // The limit applies to files and not to pipes, so the text gets through. The child then leaves
    // by _exit, which skips the exit handlers and buffered output it inherited from the test
    // program.
    ssize_t written = ::write(fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(fds[1]);
  std::string text;
  char buffer[4096];
  // Reads until end of file, which comes only once no write end is open; the parent must therefore
  // have closed its own. Reading before waiting also keeps a child with a long text from blocking
  // on a full pipe.
  for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;) text.append(buffer, n);
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // An exit status of 0 says that the whole text was written, so a cut message is not taken for
  // the real one.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return text;
}

TEST(ZipExtractTest, AFailedWriteFailsAndLeavesNoFileUnderTheEntrysName) {
  TempDir dir;
  std::string zip = dir.file("r.zip");
  std::string dest = dir.file("resource");
  // With the limit of 16 KiB below, the first file fits and the 96 KiB one fails partway through
  // its data.
  writeZip(zip, {{"first.txt", "1"}, {"big.bin", std::string(96 * 1024, 'x')}, {"last.txt", "2"}});
  writeFile(dest + "/big.bin", "an older copy");

  std::string message = withFileSizeLimit(16 * 1024, [&] { return extractZip(zip, dest).message(); });
  EXPECT_EQ(message, "failed to write file: Write failed: file too large");
  EXPECT_EQ(readFile(dest + "/first.txt"), "1");
  // Neither the cut file nor the older copy may stay: a missing file is noticed, but a partial or
  // outdated one could pass for the new one.
  EXPECT_FALSE(fs::exists(dest + "/big.bin"));
  EXPECT_FALSE(fs::exists(dest + "/last.txt"));
}

TEST(ZipExtractTest, AnEntryFailingItsChecksumIsRemoved) {
  TempDir dir;
  std::string zip = dir.file("r.zip");
  std::string dest = dir.file("resource");
  writeZip(zip, {{"first.txt", "1"}, {"bad.txt", "content as stored"}, {"last.txt", "2"}});
  std::string bytes = readFile(zip);
  // writeZip stores entries uncompressed, so the text can be found in the archive. The replacement
  // has the same length, which keeps the sizes and offsets right and leaves the checksum as the
  // one thing wrong.
  bytes.replace(bytes.find("content as stored"), 7, "CONTENT");
  writeFile(zip, bytes);

  Error err = extractZip(zip, dest);
  // The start is compared and the rest left open, because the detail after it comes from the ZIP
  // reader.
  EXPECT_TRUE(err.message().starts_with("failed to write file: ZIP bad CRC")) << err.message();
  EXPECT_EQ(readFile(dest + "/first.txt"), "1");
  EXPECT_FALSE(fs::exists(dest + "/bad.txt"));
  EXPECT_FALSE(fs::exists(dest + "/last.txt"));
}

// A deflated zip of count entries "part-NN.bin", each of size bytes of one
// letter: honest headers, a tiny archive, much unpacked. Streamed, the sizes
// follow each entry's data and the archive has no central directory, so
// the reader learns no size before the data.
void writeCompressibleZip(const std::string& path, int count, int size, bool streamed) {
  // The wrapper offers neither tell nor seek, so zipfile cannot go back to fill in the sizes and
  // writes them after the data. The file is then cut at the first central directory record, which
  // is recognized by its signature.
  const char* script = R"(
import sys, zipfile
class Unseekable:
    def __init__(self, f): self.f = f
    def write(self, b): return self.f.write(b)
    def flush(self): self.f.flush()
path, count, size, streamed = sys.argv[1], int(sys.argv[2]), int(sys.argv[3]), sys.argv[4] == "1"
with open(path, "wb") as f:
    with zipfile.ZipFile(Unseekable(f) if streamed else f, "w", zipfile.ZIP_DEFLATED) as z:
        for i in range(count):
            z.writestr("part-%02d.bin" % i, b"q" * size)
if streamed:
    data = open(path, "rb").read()
    open(path, "wb").write(data[:data.index(b"PK\x01\x02")])
)";
  qh::testing::ChildResult ran = qh::testing::run(
      {"python3", "-c", script, path, std::to_string(count), std::to_string(size), streamed ? "1" : "0"});
  ASSERT_EQ(ran.status, 0) << ran.output;
}

TEST(ZipExtractTest, UnpackingStopsOnceTheFilesPassTheLimit) {
  // The limit is 1048576 bytes and each part has 262144, so four parts fill it exactly and are
  // allowed. The fifth, part-04.bin, is the one that passes it.
  const uint64_t limit = 1 << 20;
  // Both forms must stop at the same entry. In the streamed one there is no size to add up
  // beforehand, so the bytes have to be counted as they are unpacked.
  for (bool streamed : {false, true}) {
    SCOPED_TRACE(streamed ? "sizes after the data" : "sizes in the headers");
    TempDir dir;
    std::string zip = dir.file("r.zip");
    std::string dest = dir.file("resource");
    fs::create_directories(dest);
    writeCompressibleZip(zip, 16, 256 << 10, streamed);  // 4 MiB

    EXPECT_EQ(extractZip(zip, dest, limit).message(), "unpacked size passes the limit of 1.0 MB at part-04.bin");
    uintmax_t unpacked = 0;
    for (const auto& file : fs::recursive_directory_iterator(dest)) unpacked += file.file_size();
    // Equality shows two things: the four whole parts were kept, and nothing of the fifth was left
    // behind.
    EXPECT_EQ(unpacked, limit);
    EXPECT_EQ(entries(dest), (std::vector<std::string>{"part-00.bin", "part-01.bin", "part-02.bin", "part-03.bin"}));
  }
}

// The process id of a child that has ended and been waited for.
pid_t endedProcessId() {
  // Waiting for the child matters: until then it would remain as a zombie, and its id would still
  // count as that of an existing process.
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(0);
  ::waitpid(pid, nullptr, 0);
  return pid;
}

TEST(ResourceSwapTest, TheArchiveIsSwappedInAndOtherFilesAndTheFoldersModeStay) {
  TempDir dir;
  std::string zip = dir.file("r.zip");
  writeZip(zip, {{"docs/", nullptr}, {"docs/readme.txt", "v2"}});
  std::string resource = dir.file("bin/resource");
  writeFile(resource + "/docs/readme.txt", "v1");
  writeFile(resource + "/local.txt", "mine");
  // Differs from the 0755 that unpacking gives to new folders, so the check at the end shows that
  // the mode was carried over from the old folder.
  fs::permissions(resource, fs::perms(0750));
  // What a run killed after its swap leaves: the old folder under its
  // staging name.
  std::string leftover = dir.file("bin/.resource." + std::to_string(endedProcessId()) + "-1f-0.tmp");
  writeFile(leftover + "/old.txt", "left by a killed run");

  ASSERT_FALSE(replaceResources(zip, resource));
  // A single entry means that both the leftover and this run's own staging folder are gone.
  EXPECT_EQ(entries(dir.file("bin")), std::vector<std::string>{"resource"});
  EXPECT_EQ(entries(resource), (std::vector<std::string>{"docs", "local.txt"}));
  EXPECT_EQ(readFile(resource + "/docs/readme.txt"), "v2");
  EXPECT_EQ(readFile(resource + "/local.txt"), "mine");
  EXPECT_EQ(fs::status(resource).permissions(), fs::perms(0750));
}

TEST(ResourceSwapTest, ALinkInTheFoldersPlaceIsRefusedAndWhatItLeadsToStays) {
  TempDir dir;
  std::string zip = dir.file("r.zip");
  writeZip(zip, {{"docs/", nullptr}, {"docs/readme.txt", "v2"}});
  std::string elsewhere = dir.file("private");
  writeFile(elsewhere + "/secret.txt", "mine");
  fs::permissions(elsewhere, fs::perms(0700));
  fs::create_directories(dir.file("bin"));
  // The target is relative to the folder the link lies in, so from "bin" it leads to the "private"
  // folder made above.
  fs::create_directory_symlink("../private", dir.file("bin/resource"));

  Error err = replaceResources(zip, dir.file("bin/resource"));
  EXPECT_EQ(err.message(), dir.file("bin/resource") +
                               " is a symbolic link; the folder it leads to is not replaced (remove the link to "
                               "install there)");
  EXPECT_TRUE(fs::is_symlink(dir.file("bin/resource")));
  // The refusal must come without traces: no staging folder beside the link, and below also no
  // change to the contents or mode of the folder it leads to.
  EXPECT_EQ(entries(dir.file("bin")), std::vector<std::string>{"resource"});
  EXPECT_EQ(entries(elsewhere), std::vector<std::string>{"secret.txt"});
  EXPECT_EQ(fs::status(elsewhere).permissions(), fs::perms(0700));
  EXPECT_EQ(entries(dir.path()), (std::vector<std::string>{"bin", "private", "r.zip"}));
}

// The release host tests compare downloads by content and MD5 and do not run them, so this need
// not be a real program.
const std::string kExe = "MZ new tool bytes";

class ReleaseHostTest : public ::testing::Test {
 protected:
  // One server serves the suite from root_. Tests publish by writing files below that folder, and
  // SetUp clears them between tests.
  static void SetUpTestSuite() { host_ = new FakeHost(root_.path()); }
  static void TearDownTestSuite() { delete host_; }

  // Removes the published files, the server's recorded requests and set statuses, and the captured
  // output. It can also be called within a test to start over, as the index test does for each
  // case.
  void SetUp() override {
    fs::remove_all(root_.file("static"));
    area_ = root_.file("static/quillhaven-cli");
    host_->reset();
    sink_.clear();
  }

  // Builds a host that talks to the local server and does not really wait: each delay is noted in
  // seconds and reported as finished without an error. The host uses this fixture's members, so it
  // must not outlive the test.
  ReleaseHost releaseHost() {
    ReleaseHostOptions options;
    options.resourceBase = host_->url("/static/");
    options.wait = [this](const Context&, std::chrono::nanoseconds d) {
      waits_.push_back(std::chrono::duration_cast<std::chrono::seconds>(d).count());
      return Error();
    };
    options.out = &out_;
    return ReleaseHost(options);
  }

  void publishMeta(const std::string& metaPath, const std::string& exePath = "bin/tool.exe") {
    // The version in the file is a dummy on purpose: the release's version has to come from the
    // request or from the index.
    nlohmann::json meta{{"version", "ignored"},
                        {"executable", {{"name", "tool.exe"}, {"path", exePath}, {"md5", md5Hex(kExe)}}}};
    writeFile(area_ + "/" + metaPath, meta.dump());
  }

  std::vector<std::string> requests() {
    std::vector<std::string> paths;
    // The area's prefix is common to the requests and is cut off, so they can be compared with the
    // paths that archMeta and platformMeta build.
    for (const std::string& p : host_->requests())
      paths.push_back(p.substr(std::string("/static/quillhaven-cli/").size()));
    return paths;
  }

  static inline TempDir root_;
  static inline FakeHost* host_ = nullptr;
  std::string area_;
  std::vector<int64_t> waits_;
  StringSink sink_;
  // Both streams go to one sink, so a test sees the messages in the order they were written,
  // whichever stream they used.
  util::Output out_{sink_, sink_};
};

TEST_F(ReleaseHostTest, RequestedVersionTriesTheCandidatesInOrder) {
  ReleaseHost host = releaseHost();
  // The version is given with blanks and slashes around it. The paths tried are built from the
  // trimmed form, most specific first: architecture, platform, then the version's own folder.
  Result<CLIRelease> none = host.resolveCLIRelease(" /1.2.0/ ", "Fetching latest version info...");
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().message(),
            "failed to fetch version metadata: failed to read meta.json. tried [" + archMeta("1.2.0") + " " +
                platformMeta("1.2.0") +
                " 1.2.0/meta.json], last error: 1.2.0/meta.json: server returned error: HTTP 404");
  EXPECT_EQ(requests(), (std::vector<std::string>{archMeta("1.2.0"), platformMeta("1.2.0"), "1.2.0/meta.json"}));
  EXPECT_EQ(sink_.text(), "") << "no progress line without the index";

  // Published just at the last place, so the release is found only after the two before it have
  // failed.
  publishMeta("1.2.0/meta.json");
  host_->reset();
  Result<CLIRelease> found = host.resolveCLIRelease(" /1.2.0/ ", "");
  ASSERT_TRUE(found.ok()) << found.error().message();
  // The version is handed back as it was given; buildCLIAssetURL trims it again when it forms the
  // address.
  EXPECT_EQ(found->Version, " /1.2.0/ ");
  EXPECT_EQ(found->Executable.Path, "bin/tool.exe");
  EXPECT_EQ(host.buildCLIAssetURL(found->Version, found->Executable.Path),
            host_->url("/static/quillhaven-cli/1.2.0/bin/tool.exe"));
}

TEST_F(ReleaseHostTest, IndexMetaPathIsTriedSecondAndOnlyOnce) {
  struct Case {
    std::string indexPath;
    std::vector<std::string> requests;
  };
  // In the first row the index names the path that would be built anyway, apart from the slashes
  // around it, so it is requested once and not twice. In the second it is a path of its own and
  // comes right after the built one.
  const Case cases[] = {
      {"/" + archMeta("2.0.0") + "/", {"latest.json", archMeta("2.0.0"), platformMeta("2.0.0"), "2.0.0/meta.json"}},
      {"2.0.0/custom/meta.json",
       {"latest.json", archMeta("2.0.0"), "2.0.0/custom/meta.json", platformMeta("2.0.0"), "2.0.0/meta.json"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.indexPath);
    SetUp();
    // The index also lists another platform with version 1.0.0; taking the wrong entry would show
    // in the version and in the paths requested.
    nlohmann::json index{{"platforms",
                          {{"windows", {{"x64", {{"version", "1.0.0"}}}}},
                           {kPlatform, {{kArchDir, {{"version", "2.0.0"}, {"meta_path", c.indexPath}}}}}}}};
    writeFile(area_ + "/latest.json", index.dump());
    // The file lies at the last candidate, so the whole list of requests becomes visible before
    // the search succeeds.
    publishMeta("2.0.0/meta.json");
    Result<CLIRelease> release = releaseHost().resolveCLIRelease("", "Checking latest version...");
    ASSERT_TRUE(release.ok()) << release.error().message();
    EXPECT_EQ(release->Version, "2.0.0");
    EXPECT_EQ(requests(), c.requests);
    EXPECT_EQ(sink_.text(), "Checking latest version...\n");
  }
}

TEST_F(ReleaseHostTest, ServerErrorsAreRetriedThenTheNextCandidate) {
  publishMeta(platformMeta("3.0.0"));
  // This path fails for good, while the next one fails twice and then answers.
  host_->setStatus("/static/quillhaven-cli/" + archMeta("3.0.0"), 503);
  host_->setStatus("/static/quillhaven-cli/" + platformMeta("3.0.0"), 503, 2);
  Result<CLIRelease> release = releaseHost().resolveCLIRelease("3.0.0", "");
  ASSERT_TRUE(release.ok()) << release.error().message();
  // The first path gets one try and three more after waits of 1, 2 and 4 seconds, which makes four
  // requests. The second succeeds on its third try, after waits of 1 and 2. The delays start again
  // at 1 for each path.
  std::vector<std::string> want(4, archMeta("3.0.0"));
  want.insert(want.end(), 3, platformMeta("3.0.0"));
  EXPECT_EQ(requests(), want);
  EXPECT_EQ(waits_, (std::vector<int64_t>{1, 2, 4, 1, 2}));
}

TEST_F(ReleaseHostTest, LatestIndexFailures) {
  ReleaseHost host = releaseHost();
  Result<CLIRelease> missing = host.resolveCLIRelease("", "");
  EXPECT_EQ(missing.error().message(), "failed to fetch latest version: server returned error: HTTP 404");
  // A valid index that lacks this build's platform is a different failure from one that cannot be
  // fetched, and the message names the platform and processor that were looked for.
  writeFile(area_ + "/latest.json", R"({"platforms": {"windows": {"version": "1.0.0"}}})");
  Result<CLIRelease> onlyWindows = host.resolveCLIRelease("", "");
  EXPECT_EQ(onlyWindows.error().message(),
            "failed to resolve latest version: latest metadata is missing platform " + kPlatform + "/" + cliArch());
  writeFile(area_ + "/latest.json", "not json");
  EXPECT_TRUE(host.resolveCLIRelease("", "").error().message().starts_with(
      "failed to fetch latest version: failed to decode response: "));
}

TEST_F(ReleaseHostTest, DownloadIsVerifiedBeforeItReplacesAnything) {
  writeFile(area_ + "/1.0.0/tool.exe", kExe);
  std::string url = host_->url("/static/quillhaven-cli/1.0.0/tool.exe");
  ReleaseHost host = releaseHost();
  TempDir dir;
  std::string target = dir.file("quillhaven.exe");
  std::string upper = md5Hex(kExe);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));

  struct Case {
    const char* name;
    std::string url, md5;
    std::string error;
  };
  // The MD5 is compared letter by letter, so the right digest in capitals is still a mismatch. The
  // second row fails before there is any content to check.
  const Case failing[] = {
      {"upper-case MD5", url, upper, "MD5 mismatch: expected " + upper + ", got " + md5Hex(kExe)},
      {"missing file", url + ".missing", md5Hex(kExe), "server returned error: HTTP 404"},
  };
  for (const Case& c : failing) {
    SCOPED_TRACE(c.name);
    writeFile(target, "old install");
    EXPECT_EQ(host.downloadFileWithProgress(c.url, target, c.md5, 0, 0755).message(), c.error);
    EXPECT_EQ(readFile(target), "old install");
    // The old file as the sole entry shows that the temporary download was removed as well.
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"quillhaven.exe"});
  }

  ::umask(077);
  // With the umask of 077 set above, a newly created file would lose the bits for group and
  // others, 0755 becoming 0700. The exact modes expected here hold only if the mode is set
  // explicitly after creation.
  for (mode_t mode : {0755u, 0600u, 0750u}) {
    ASSERT_FALSE(host.downloadFileWithProgress(url, target, md5Hex(kExe), 0, mode));
    EXPECT_EQ(readFile(target), kExe);
    EXPECT_EQ(modeOf(target), mode);
    EXPECT_EQ(entries(dir.path()), std::vector<std::string>{"quillhaven.exe"});
  }
  ::umask(022);
}

TEST_F(ReleaseHostTest, ResourceArchiveGoesThroughAPrivateTemporaryFile) {
  TempDir dir;
  // Gives the test a temporary folder of its own, so that anything left behind there can be seen.
  qh::testing::ScopedEnv tmpdir("TMPDIR", dir.file("tmp"));
  fs::create_directories(dir.file("tmp"));
  writeZip(area_ + "/1.0.0/resource.zip", {{"fonts/", nullptr}, {"fonts/a.ttf", "font"}});
  std::string zipMd5 = md5Hex(readFile(area_ + "/1.0.0/resource.zip"));
  std::string resource = dir.file("bin/resource");
  fs::create_directories(resource);
  ReleaseHost host = releaseHost();

  CLIMeta meta;
  // A meta without a resource and no meta at all give the same error, so callers need not tell the
  // two apart.
  EXPECT_EQ(host.downloadAndExtractResource("1.0.0", &meta, resource).message(), "meta.json missing resource field");
  EXPECT_EQ(host.downloadAndExtractResource("1.0.0", nullptr, resource).message(), "meta.json missing resource field");

  meta.Resource = CLIResourceInfo{"resource.zip", "resource.zip", "0" + zipMd5.substr(1), 0};
  Error mismatch = host.downloadAndExtractResource("1.0.0", &meta, resource);
  EXPECT_TRUE(mismatch.message().starts_with("failed to download resource.zip: MD5 mismatch: expected 0"))
      << mismatch.message();
  // The archive is removed from the temporary folder after a failure too, not just after an
  // installation.
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));

  sink_.clear();
  meta.Resource->MD5 = zipMd5;
  ASSERT_FALSE(host.downloadAndExtractResource("1.0.0", &meta, resource));
  EXPECT_EQ(readFile(resource + "/fonts/a.ttf"), "font");
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
  EXPECT_EQ(sink_.text(), "Downloading resource.zip...\nExtracting resource.zip...\nResource installed\n");

  // Published with its correct MD5, so the download passes and the failure comes from opening the
  // archive.
  writeFile(area_ + "/1.0.0/broken.zip", "not a zip");
  meta.Resource = CLIResourceInfo{"broken.zip", "broken.zip", md5Hex("not a zip"), 0};
  EXPECT_TRUE(host.downloadAndExtractResource("1.0.0", &meta, resource)
                  .message()
                  .starts_with("failed to extract resource.zip: failed to open zip file: "));
  EXPECT_TRUE(fs::is_empty(dir.file("tmp")));
}

}  // namespace
}  // namespace qh::selfupdate
