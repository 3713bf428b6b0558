// The update package and the setup zip made side by side: the zip's small
// files come from the update package's one read of them, and a failure or
// a cancel of either ends both and leaves nothing.
#include "packer/packers/zip/beside_update.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>

#include "base/context.h"
#include "base/digest.h"
#include "base/logger.h"
#include "packer/packers/delta/packer.h"
#include "support/child.h"
#include "support/sample_bytes.h"
#include "support/temp_dir.h"

namespace qh::packer::zip {
namespace {

namespace fs = std::filesystem;
using qh::testing::ChildResult;
using qh::testing::readFile;
using qh::testing::run;
using qh::testing::TempDir;
using qh::testing::wordBytes;
using qh::testing::writeFile;

constexpr size_t MiB = 1048576;

// "name md5" of every file entry of the archive.
const char* kFileDigests = R"(
import hashlib, sys, zipfile
with zipfile.ZipFile(sys.argv[1]) as z:
    for i in z.infolist():
        if not i.filename.endswith("/") and (i.external_attr >> 28) != 0o12:
            print(i.filename, hashlib.md5(z.read(i)).hexdigest())
)";

// The update packer, with a look at every block it reads, after the
// observer it was given has seen it.
class WatchedPacker : public Packer {
 public:
  using Watch = std::function<void(const Context& ctx, size_t file, uint64_t offset, bool last)>;
  WatchedPacker(Packer& inner, Watch watch) : inner_(inner), watch_(std::move(watch)) {}
  Result<PackageResult> pack(const Context& ctx, const PackOptions& options) override {
    PackOptions watched = options;
    watched.ReadObserver = [&](size_t file, uint64_t offset, std::string_view bytes, bool last) {
      Error err = options.ReadObserver ? options.ReadObserver(file, offset, bytes, last) : Error();
      std::lock_guard lock(mutex_);
      watch_(ctx, file, offset, last);
      return err;
    };
    return inner_.pack(ctx, watched);
  }

 private:
  Packer& inner_;
  Watch watch_;
  std::mutex mutex_;
};

// Small files in folders, an empty one and one of several deflate pieces
// and read blocks, a link, an extra file both packages hold and one only
// the zip holds.
struct Tree {
  TempDir dir;
  NopLogger logger;
  PackOptions update;
  PackOptions setup;
  std::map<std::string, std::string> contents;  // by path

  Tree() {
    ::umask(022);
    const std::string app = dir.file("app");
    update.TargetDir = setup.TargetDir = app;
    update.OutputDir = setup.OutputDir = dir.file("out");
    update.AppName = setup.AppName = "Demo";
    update.AppVersion = setup.AppVersion = "1.0.0";
    for (int i = 0; i < 40; ++i) {
      add(app, "lib/d" + std::to_string(i % 3) + "/f" + std::to_string(i) + ".txt", wordBytes(100 + 997 * i, i));
    }
    add(app, "empty.txt", "");
    add(app, "big.bin", wordBytes(3 * MiB, 99));
    ::symlink("big.bin", (app + "/zz-link").c_str());
    setup.Files = update.Files;
    setup.Files.push_back("zz-link");
    writeFile(dir.file("extra/updater.exe"), wordBytes(5000, 7));
    contents[dir.file("extra/updater.exe")] = readFile(dir.file("extra/updater.exe"));
    writeFile(dir.file("extra/app.dat"), "{}");
    update.ExtraFiles = {{dir.file("extra/updater.exe"), "updater.exe"}};
    setup.ExtraFiles = {{dir.file("extra/app.dat"), "app.dat"}, {dir.file("extra/updater.exe"), "updater.exe"}};
  }
  void add(const std::string& app, const std::string& name, const std::string& content) {
    writeFile(app + "/" + name, content);
    update.Files.push_back(name);
    contents[app + "/" + name] = content;
  }
  // The path of the update package's file, as it numbers them.
  std::string path(size_t file) const {
    return file < update.ExtraFiles.size() ? update.ExtraFiles[file].Path
                                           : update.TargetDir + "/" + update.Files[file - update.ExtraFiles.size()];
  }
  std::string archive() const { return dir.file("out/Demo-Setup-1.0.0.zip"); }
  // The MD5 of every file of the archive, by its name.
  std::map<std::string, std::string> archivedDigests() const {
    ChildResult listed = run({"python3", "-c", kFileDigests, archive()});
    EXPECT_EQ(listed.status, 0) << listed.output;
    std::map<std::string, std::string> digests;
    std::istringstream lines(listed.output);
    for (std::string name, md5; lines >> name >> md5;) digests[name] = md5;
    return digests;
  }
  // What they are when each file is as written first.
  std::map<std::string, std::string> expectedDigests() const {
    std::map<std::string, std::string> digests{{"Demo-v1.0.0/app.dat", md5Hex("{}")}};
    for (const auto& [path, content] : contents) {
      const std::string rel = fs::relative(path, update.TargetDir).string();
      const std::string name = rel.starts_with("..") ? fs::path(path).filename().string() : "package/" + rel;
      digests["Demo-v1.0.0/" + name] = md5Hex(content);
    }
    return digests;
  }
  std::vector<std::string> outputs() const {
    std::vector<std::string> names;
    if (!fs::exists(dir.file("out"))) return names;
    for (const auto& entry : fs::directory_iterator(dir.file("out"))) names.push_back(entry.path().filename());
    return names;
  }
};

TEST(PackBesideUpdate, TheZipsSmallFilesAreDeflatedFromTheUpdatePackagesOneRead) {
  for (int workers : {1, 4}) {
    SCOPED_TRACE(std::to_string(workers) + " workers");
    Tree tree;
    delta::Tuning tuning;
    tuning.Workers = workers;
    delta::UpdatePackagePacker inner(tree.logger, delta::Config{{}, true}, tuning);
    // Once the update package has read a small file whole, the file changes
    // (its size kept): the zip must hold it as that read saw it.
    WatchedPacker update(inner, [&](const Context&, size_t file, uint64_t offset, bool last) {
      if (last && offset <= MiB) writeFile(tree.path(file), std::string(offset, '#'));
    });
    DeflateTuning deflate;
    deflate.workers = workers;
    Result<BothPackages> both =
        packBesideUpdate(Context::background(), update, tree.update, ZipPacker(tree.logger, deflate), tree.setup);
    ASSERT_TRUE(both.ok()) << both.error().message();
    EXPECT_EQ(both->setup.Path, tree.archive());
    EXPECT_EQ(both->setup.MD5, md5Hex(readFile(tree.archive())));

    EXPECT_EQ(tree.archivedDigests(), tree.expectedDigests());
  }
}

// Whichever fails first, or a cancel, ends both packages and leaves no
// output; the failure told is the one that came first.
TEST(PackBesideUpdate, AFailureOfEitherOrACancelStopsBothAndLeavesNothing) {
  struct Case {
    const char* name;
    // Before the run, once the files are recorded.
    std::function<void(Tree&)> before;
    // At each block the update package reads; cancel cancels the run.
    std::function<void(Tree&, const Context&, size_t file, uint64_t offset, const std::function<void()>& cancel)>
        during;
    std::string error;  // how the message starts
  };
  const Case cases[] = {
      // The update package meets the change at a small file, whose bytes
      // the zip takes from its read, so the zip cannot meet it first.
      {"the update package fails",
       {},
       [](Tree& tree, const Context&, size_t file, uint64_t offset, const std::function<void()>&) {
         if (offset == 0 && tree.path(file) == tree.dir.file("extra/updater.exe")) {
           writeFile(tree.path(file), wordBytes(5001, 5));
         }
       },
       "build update package: failed to read file updater.exe: file changed while packaging: "},
      // The zip meets the change at its first file, which the update package
      // does not hold: the update package waits at its first block until
      // that stops it.
      {"the zip fails", [](Tree& tree) { writeFile(tree.dir.file("extra/app.dat"), "{ }"); },
       [](Tree&, const Context& ctx, size_t, uint64_t, const std::function<void()>&) {
         if (!ctx.done()) {
           ASSERT_TRUE(ctx.waitFor(std::chrono::seconds(60))) << "the update package was not stopped";
         }
       },
       "build setup package: failed to write zip archive: file changed while packaging: "},
      {"cancelled",
       {},
       [](Tree&, const Context&, size_t, uint64_t, const std::function<void()>& cancel) { cancel(); },
       "build update package: context canceled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree;
    SourceIdentities identities;
    for (const auto& [path, content] : tree.contents) identities.record(path);
    identities.record(tree.dir.file("extra/app.dat"));
    tree.update.Identities = tree.setup.Identities = &identities;
    if (c.before) c.before(tree);
    auto [ctx, cancel] = withCancel(Context::background());
    delta::UpdatePackagePacker inner(tree.logger, delta::Config{{}, true});
    WatchedPacker update(inner, [&, &cancel = cancel](const Context& packing, size_t file, uint64_t offset, bool) {
      c.during(tree, packing, file, offset, cancel);
    });
    Result<BothPackages> both = packBesideUpdate(ctx, update, tree.update, ZipPacker(tree.logger), tree.setup);
    ASSERT_FALSE(both.ok());
    EXPECT_TRUE(both.error().message().starts_with(c.error)) << both.error().message();
    EXPECT_EQ(tree.outputs(), std::vector<std::string>());
  }
}

}  // namespace
}  // namespace qh::packer::zip
