// Build inputs: output and target folders, application files, launcher
// and updater sources, the icon, the launcher's resources, the runtime
// executable and the copy steps.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "base/format.h"
#include "packer/inputs/build_output.h"
#include "packer/inputs/prepare_copy.h"
#include "packer/inputs/runtime_executable.h"
#include "packer/launcher/build_icon.h"
#include "packer/launcher/build_resources.h"
#include "packer/launcher/builtin_icon.h"
#include "packer/launcher/launcher_names.h"
#include "packer/launcher/launcher_resources.h"
#include "packer/launcher/resource_provider.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/packer_project.h"
#include "support/recording_logger.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

using qh::testing::readFile;
using qh::testing::RecordingLogger;
using qh::testing::run;
using qh::testing::writeFile;
using testing::SampleProject;
namespace fs = std::filesystem;

// Runs the steps that gather a build's inputs on real files in temporary folders, from the icon,
// names and target folder to the file list, launcher, updater and copies. A test changes
// project.resolved and passes project.build, through which the steps see the change;
// prepareBuildOutput also writes the target it finds back there. Tests that call collectBuildFiles
// without it set Package.Target themselves. A step that returns a bare error is checked with
// ASSERT_FALSE, as an error that holds nothing converts to false. Where the end of a message comes
// from the system, just its start is compared.
TEST(ExtractDefaultIcon, WritesTheBytesWithMode0644) {
  qh::testing::TempDir dir;
  auto written = extractDefaultIcon(dir.file("icon.ico"));
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(readFile(*written), builtinIconBytes());
  struct stat info;
  ASSERT_EQ(::stat(written->c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // The parent folder does not exist and is not created, so the write fails.
  auto failed = extractDefaultIcon(dir.file("missing/icon.ico"));
  EXPECT_EQ(failed.error().message().rfind("failed to extract default icon: ", 0), 0u) << failed.error().message();
}

// A missing icon does not stop the build: resolveBuildIcon falls back to the built-in one, and to
// an empty path when that cannot be written, with a warning at each step.
TEST(BuildIcon, UserIconWhereItLiesElseTheBuiltInOne) {
  SampleProject project;
  RecordingLogger logger;
  writeFile(project.dir.file("icons/app.ico"), "user icon");
  project.resolved.Package.Icon = project.dir.file("icons/app.ico");
  EXPECT_EQ(resolveBuildIcon(project.build, project.dir.file("tmp"), logger), project.dir.file("icons/app.ico"));
  // A user icon is used from its own place, so nothing is written to the temporary folder.
  EXPECT_FALSE(fs::exists(project.dir.file("tmp/icon.ico")));

  fs::create_directories(project.dir.file("tmp"));
  fs::remove(project.dir.file("icons/app.ico"));  // vanished after validation
  EXPECT_EQ(resolveBuildIcon(project.build, project.dir.file("tmp"), logger), project.dir.file("tmp/icon.ico"));
  EXPECT_EQ(readFile(project.dir.file("tmp/icon.ico")), builtinIconBytes());

  project.resolved.Package.Icon = "";
  // With no icon set and no folder to write to, this call gives two warnings; with the one for the
  // vanished icon that makes the three below.
  EXPECT_EQ(resolveBuildIcon(project.build, project.dir.file("no-such-dir"), logger), "");
  ASSERT_EQ(logger.warnings().size(), 3u);
  EXPECT_EQ(logger.warnings()[0],
            "Icon file does not exist: " + project.dir.file("icons/app.ico") + ", using default icon");
  EXPECT_EQ(logger.warnings()[1], "Icon file is not set, using default icon");
  // The text appears twice because the warning puts its own words before the error of
  // extractDefaultIcon, which starts with the same ones.
  EXPECT_EQ(logger.warnings()[2].rfind("Failed to extract default icon: failed to extract default icon: ", 0), 0u);
}

TEST(PrepareBuildIcon, CopiesTheUserIconOrWritesTheBuiltInOne) {
  SampleProject project;
  writeFile(project.dir.file("app.ico"), "user icon");
  // Spaces around the configured path must not keep the file from being found.
  project.resolved.Package.Icon = " " + project.dir.file("app.ico") + " ";
  // The logger may be null here, as a usable icon gives nothing to warn about.
  auto copied = prepareBuildIcon(project.build, project.dir.file("out/a"), nullptr);
  ASSERT_TRUE(copied.ok()) << copied.error().message();
  EXPECT_EQ(readFile(*copied), "user icon");

  project.resolved.Package.Icon = "";
  RecordingLogger logger;
  // The test does not create out/b, so the step has to work without the caller doing so.
  auto builtin = prepareBuildIcon(project.build, project.dir.file("out/b"), &logger);
  ASSERT_TRUE(builtin.ok());
  EXPECT_EQ(*builtin, project.dir.file("out/b/icon.ico"));
  EXPECT_EQ(readFile(*builtin), builtinIconBytes());
  EXPECT_EQ(logger.warnings(), std::vector<std::string>{"Icon file is not set, using default icon"});
}

TEST(LauncherNames, FromTheExecutable) {
  for (auto [input, expected] : std::map<std::string, std::string>{{"C:\\apps\\My App.exe", "My App.exe"},
                                                                   {"/opt/demo/demo", "demo.exe"},
                                                                   {"/opt/demo/Demo.COM", "Demo.COM"},
                                                                   {"", "Launcher.exe"},
                                                                   {" . ", "Launcher.exe"},
                                                                   {"dir/", "dir.exe"}}) {
    EXPECT_EQ(computeLauncherName(input), expected) << input;
  }
  EXPECT_EQ(normalizeUpdaterName(""), "updater.exe");
  // Unlike computeLauncherName, this adds no extension: the last element is taken as it is,
  // without the spaces.
  EXPECT_EQ(normalizeUpdaterName(" x\\Helper "), "Helper");
  EXPECT_EQ(normalizeLauncherName(".."), "Launcher.exe");
}

// The result is the path inside the package, so it starts with package/ and uses forward slashes
// even when the input is a Windows path. A bare App.exe counts as lying in the target folder.
TEST(RuntimeExecutable, RelativeToTheTargetAndNeverOutsideIt) {
  EXPECT_EQ(*computeRelativeExecutable("/p/app/App.exe", "/p/app"), "package/App.exe");
  EXPECT_EQ(*computeRelativeExecutable("C:\\p\\app\\bin\\App.exe", "C:\\p\\app"), "package/bin/App.exe");
  EXPECT_EQ(*computeRelativeExecutable("App.exe", "/p/app"), "package/App.exe");
  EXPECT_EQ(computeRelativeExecutable("/p/other/App.exe", "/p/app").error().message(),
            "source.executable /p/other/App.exe is not inside source.root /p/app");
}

TEST(PrepareBuildOutput, CreatesTheOutputAndResolvesTheTarget) {
  SampleProject blank;
  blank.build.OutputDir = blank.dir.file("out/deep");
  ASSERT_FALSE(prepareBuildOutput(blank.build));
  EXPECT_TRUE(fs::is_directory(blank.dir.file("out/deep")));
  // The test sets no target; it becomes app, the folder that holds the executable.
  EXPECT_EQ(blank.resolved.Package.Target, blank.dir.file("app"));

  SampleProject file;
  // A path that exists but is a file is refused with the same message as a missing folder.
  file.resolved.Package.Target = file.dir.file("app/App.exe");
  EXPECT_EQ(prepareBuildOutput(file.build).message(),
            "target directory does not exist: " + file.dir.file("app/App.exe"));

  SampleProject outside;
  // The target exists, but the executable lies one level above it, so the package could not hold
  // the program it has to start.
  outside.resolved.Package.Target = outside.dir.file("app/data");
  EXPECT_EQ(prepareBuildOutput(outside.build).message(), "source.executable " + outside.dir.file("app/App.exe") +
                                                             " is not inside source.root " +
                                                             outside.dir.file("app/data"));

  SampleProject blocked;
  // A plain file stands where the output folder belongs, so creating the folder fails.
  writeFile(blocked.dir.file("out"), "a file");
  EXPECT_EQ(prepareBuildOutput(blocked.build).message().rfind("create output directory: ", 0), 0u);
}

TEST(CollectBuildFiles, FilteredBySourcePatterns) {
  SampleProject project;
  project.resolved.Package.Target = project.dir.file("app");
  EXPECT_EQ(*collectBuildFiles(project.build), (std::vector<std::string>{"App.exe", "data/readme.txt"}));
  // A pattern ending in a slash takes what the folder holds. The list is the same as without
  // patterns: its order does not follow that of the patterns.
  project.resolved.Package.Files = {"data/", "*.exe"};
  EXPECT_EQ(*collectBuildFiles(project.build), (std::vector<std::string>{"App.exe", "data/readme.txt"}));
  // Patterns that drop the executable are an error here, rather than a package that cannot start.
  project.resolved.Package.Files = {"data/"};
  auto noExecutable = collectBuildFiles(project.build);
  ASSERT_FALSE(noExecutable.ok());
  EXPECT_EQ(noExecutable.error().message(), "the patterns of source.files leave out the executable " +
                                                project.resolved.Package.ExecutablePath + "; add it to source.files");
}

// Each case is one link and the error it must give. Links that really lead out of the application
// folder, to nothing or round a loop are refused for both targets. Those marked onlyWhereCarried
// reach a good file on this machine but would not by their own text in the installed copy, so zip
// refuses them and inno takes them.
TEST(CollectBuildFiles, LinksMustLeadInsideTheApplicationFolderAndByARelativePathWhereTheLayoutCarriesThem) {
  SampleProject project;
  const std::string app = project.dir.file("app");
  project.resolved.Package.Target = app;
  writeFile(project.dir.file("outside.txt"), "not the app's");
  fs::create_directories(project.dir.file("elsewhere"));
  // A second way into the application folder: a link through it ends inside, though its text names
  // a path outside.
  fs::create_directory_symlink(app, project.dir.file("alias"));
  fs::create_directories(app + "/data/sub");
  const auto outside = [](const std::string& link, const std::string& to) {
    return link + " is a link to " + to + ", outside source.root";
  };
  // The zip carries a link's own text, which the user's machine reads; the
  // installer takes the bytes it leads to.
  const auto absolute = [](const std::string& link, const std::string& text) {
    // The suggested text is fixed because both cases that use it lie in data/ and lead to
    // app/App.exe.
    return link + " is a link to the absolute path " + text +
           ", which the installed copy would look for on the user's machine; make it a relative link: ../App.exe";
  };
  // Several cases go through data/folder, a link to data itself. For folder/../../outside.txt the
  // system follows the link to data, then climbs to app and to the project folder, so the target
  // is outside. Read by name, folder/.. is just data, and the same text would end at
  // app/outside.txt, inside. The check must therefore follow links as the system does, and then
  // compare that with the reading by name.
  struct Case {
    std::string link, target;
    std::string refused;  // the error, "" when the link is kept
    bool onlyWhereCarried = false;
  } cases[] = {
      {"data/same.txt", "readme.txt", ""},
      {"data/up.txt", "../App.exe", ""},
      {"data/absolute.txt", app + "/App.exe", absolute("data/absolute.txt", app + "/App.exe"), true},
      {"data/through-alias.txt", project.dir.file("alias/App.exe"),
       absolute("data/through-alias.txt", project.dir.file("alias/App.exe")), true},
      {"data/roundabout.txt", "../../app/App.exe",
       "data/roundabout.txt is a link to ../../app/App.exe, a path that goes outside source.root, where the "
       "installed copy has nothing; make it a relative link: ../App.exe",
       true},
      {"data/folder", ".", ""},
      {"data/past-link.txt", "folder/../../outside.txt",
       outside("data/past-link.txt", project.dir.file("outside.txt"))},
      // data/folder/.. is the application folder here, data by name.
      {"data/after-link.txt", "folder/../App.exe",
       "data/after-link.txt is a link to folder/../App.exe, whose .. after the link folder the installed copy "
       "takes by name, and so finds another place than this machine does; make it a relative link: ../App.exe",
       true},
      {"data/after-link-dot.txt", "folder/./../App.exe",
       "data/after-link-dot.txt is a link to folder/./../App.exe, whose .. after the link folder the installed "
       "copy takes by name, and so finds another place than this machine does; make it a relative link: ../App.exe",
       true},
      // By name data/App.exe: the second .. leaves the link, not the folder below it.
      {"data/below-link.txt", "folder/sub/../../App.exe",
       "data/below-link.txt is a link to folder/sub/../../App.exe, whose .. after the link folder the installed "
       "copy takes by name, and so finds another place than this machine does; make it a relative link: ../App.exe",
       true},
      {"data/back-below-link.txt", "folder/sub/../readme.txt", ""},
      {"data/dangling.txt", "missing.txt",
       "data/dangling.txt is a link to " + app + "/data/missing.txt, which does not exist"},
      {"data/loop", "loop", "data/loop is a link that leads round a loop of links"},
      {"data/out.txt", "../../outside.txt", outside("data/out.txt", project.dir.file("outside.txt"))},
      {"data/abs-out.txt", project.dir.file("outside.txt"),
       outside("data/abs-out.txt", project.dir.file("outside.txt"))},
      {"data/dangling-out.txt", "../../elsewhere/gone.txt",
       outside("data/dangling-out.txt", project.dir.file("elsewhere/gone.txt"))},
      {"data/root.txt", "/", outside("data/root.txt", "/")},
      {"data/chain.txt", "abs-out.txt", outside("data/chain.txt", project.dir.file("outside.txt"))},
  };
  // The links are all made before the first check, since some lead through others: chain.txt needs
  // abs-out.txt, and past-link.txt needs folder.
  for (const Case& c : cases) fs::create_symlink(c.target, app + "/" + c.link);
  // The zip carries the link itself and inno the bytes behind it, so between them the two cover
  // both outcomes of onlyWhereCarried.
  for (const std::string target : {"zip", "inno"}) {
    project.resolved.Package.Targets = {target};
    for (const Case& c : cases) {
      SCOPED_TRACE(target + " " + c.link);
      // App.exe must be listed or the build is refused for leaving out the executable. The readme
      // is there because links lead to it, and a carried link to a file left out has an error of
      // its own, tested below.
      project.resolved.Package.Files = {c.link, "App.exe", "data/readme.txt"};  // one link at a time
      auto files = collectBuildFiles(project.build);
      if (c.refused.empty() || (c.onlyWhereCarried && target == "inno")) {
        ASSERT_TRUE(files.ok()) << files.error().message();
        std::vector<std::string> expected = {"App.exe", c.link, "data/readme.txt"};
        // The link's name may sort before or after data/readme.txt, as data/folder and data/up.txt
        // do, so the expected list is sorted to match the result.
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(*files, expected);
      } else {
        ASSERT_FALSE(files.ok());
        EXPECT_EQ(files.error().message(), c.refused);
      }
    }
  }
  // A link the patterns leave out is no concern of the build.
  project.resolved.Package.Files = {"App.exe"};
  // The refused links still lie in the folder at this point; they do not matter, as no pattern
  // names them.
  EXPECT_TRUE(collectBuildFiles(project.build).ok());
}

TEST(CollectBuildFiles, ALinkToAFileThePatternsLeaveOutIsRefusedWhereTheLayoutCarriesTheLink) {
  // The installed copy holds only the files packed; the installer copies
  // the bytes the link leads to.
  SampleProject project;
  project.resolved.Package.Target = project.dir.file("app");
  fs::create_symlink("readme.txt", project.dir.file("app/data/current.txt"));
  // The link is listed but the readme it leads to is not. The error has to name that file from the
  // application folder, data/readme.txt, since this is the form source.files takes, while the
  // link's text is just readme.txt.
  project.resolved.Package.Files = {"App.exe", "data/current.txt"};
  for (const std::string target : {"zip", "dir", "msix", "inno"}) {
    SCOPED_TRACE(target);
    project.resolved.Package.Targets = {target};
    auto files = collectBuildFiles(project.build);
    if (target == "inno") {
      ASSERT_TRUE(files.ok()) << files.error().message();
      EXPECT_EQ(*files, (std::vector<std::string>{"App.exe", "data/current.txt"}));
    } else {
      ASSERT_FALSE(files.ok());
      EXPECT_EQ(files.error().message(),
                "data/current.txt is a link to readme.txt, which the packed files leave out: the installed copy would "
                "find nothing there; add data/readme.txt to source.files");
    }
  }
}

// Plays the resource provider from a folder on disk. Bundled files are written on request with
// their kind and version as content, so a test can tell from the prepared file which source it
// came from. Local files are found only if the test has put them under local/.
class FakeResources : public ResourceProvider {
 public:
  explicit FakeResources(std::string folder) : folder_(std::move(folder)) {}
  Result<std::string> getLauncher(const std::string& version) override { return cached("launcher", version); }
  Result<std::string> getUpdater(const std::string& version) override { return cached("updater", version); }
  Result<std::string> resolveLocalResourcePath(const std::string& name) override {
    // Recorded before the file is looked for, so misses count too and the tests can check which
    // names were tried and in what order.
    lookups.push_back(name);
    std::string candidate = folder_ + "/local/" + name;
    if (fs::exists(candidate)) return candidate;
    return errorf("resource %s not found", name);
  }
  std::vector<std::string> lookups;
  // Makes both bundle calls fail, as if there were no network; local lookups still work.
  bool failBundle = false;

 private:
  Result<std::string> cached(const std::string& kind, const std::string& version) {
    if (failBundle) return errorf("failed to get %s: offline", kind);
    std::string path = folder_ + "/cache/" + version + "/" + kind;
    writeFile(path, kind + " " + version);
    return path;
  }
  std::string folder_;
};

// The last argument chooses the source: false takes the file of the given version from the bundle,
// true looks in the local folders. The prepared file goes into the temporary folder under its
// final name, so the launcher is called My App.exe after the application.
TEST(LauncherAndUpdater, FromTheBundleOrTheLocalFolders) {
  qh::testing::TempDir dir;
  FakeResources resources(dir.path());
  auto launcher = prepareBuildLauncher(resources, dir.file("tmp"), "1.4.0", "/x/My App.exe", false);
  ASSERT_TRUE(launcher.ok()) << launcher.error().message();
  EXPECT_EQ(*launcher, dir.file("tmp/My App.exe"));
  EXPECT_EQ(readFile(*launcher), "launcher 1.4.0");
  auto updater = prepareBuildUpdater(resources, dir.file("tmp"), "1.4.0", "", false);
  EXPECT_EQ(*updater, dir.file("tmp/updater.exe"));
  EXPECT_EQ(readFile(*updater), "updater 1.4.0");
  // A build from the bundle must not look at local files at all.
  EXPECT_TRUE(resources.lookups.empty());

  // The names tried are fixed ones for the launcher and do not include App.exe. The error lists
  // them and ends with the failure of the last one, launcher.
  auto missing = prepareBuildLauncher(resources, dir.file("tmp"), "1.4.0", "App.exe", true);
  EXPECT_EQ(missing.error().message(),
            "dev build: local launcher resource not found: failed to resolve candidates [Launcher.exe launcher.exe "
            "launcher]: resource launcher not found");

  writeFile(dir.file("local/Updater.exe"), "local updater");
  // Uses a new folder, as tmp already holds the bundled updater from above and could hide a copy
  // that never happened.
  auto local = prepareBuildUpdater(resources, dir.file("tmp2"), "1.4.0", "updater.exe", true);
  ASSERT_TRUE(local.ok()) << local.error().message();
  EXPECT_EQ(readFile(*local), "local updater");

  // The words double in the message because the step puts its own before those of the provider.
  resources.failBundle = true;
  EXPECT_EQ(prepareBuildUpdater(resources, dir.file("tmp"), "1.4.0", "", false).error().message(),
            "failed to get updater: failed to get updater: offline");
}

TEST(LocalResourceCandidates, EmptyAndBlankLists) {
  qh::testing::TempDir dir;
  FakeResources resources(dir.path());
  // An empty list and a list of blanks are told apart by their messages.
  EXPECT_EQ(resolveLocalResourceByCandidates(resources, {}).error().message(), "resource candidate list is empty");
  EXPECT_EQ(resolveLocalResourceByCandidates(resources, {" ", ""}).error().message(),
            "no valid resource candidates provided");
  (void)resolveLocalResourceByCandidates(resources, {" a ", "a", "b"});
  // Names are trimmed and repeats dropped before the lookup, so " a " and "a" cost one try, and a
  // miss moves on to the next name.
  EXPECT_EQ(resources.lookups, (std::vector<std::string>{"a", "b"}));
}

TEST(CopySteps, FilesAndExtrasIntoTheLayout) {
  SampleProject project;
  project.resolved.Package.Target = project.dir.file("app");
  // Files keep their path below the application folder, so data/readme.txt arrives as
  // package/data/readme.txt.
  ASSERT_FALSE(copyBuildFiles(project.build, {"App.exe", "data/readme.txt"}, project.dir.file("out/package")));
  EXPECT_EQ(readFile(project.dir.file("out/package/data/readme.txt")), "read me");
  EXPECT_EQ(copyBuildFiles(project.build, {"gone.txt"}, project.dir.file("out/package"))
                .message()
                .rfind("failed to copy file gone.txt: ", 0),
            0u);

  std::string readme = project.dir.file("app/data/readme.txt");
  ASSERT_FALSE(copyBuildExtraFiles(project.dir.file("out"), {{readme, "\\docs\\a.txt"}, {readme, "  "}}));
  EXPECT_EQ(readFile(project.dir.file("out/docs/a.txt")), "read me");
  // Spaces at the ends belong to the name, as in every package.
  ASSERT_FALSE(copyBuildExtraFiles(project.dir.file("out"), {{readme, " lead.txt"}}));
  EXPECT_EQ(readFile(project.dir.file("out/ lead.txt")), "read me");
  // The path reduces to ../escape.txt, one level above the output folder. It is refused, and the
  // check below looks in the very place where the file would have landed.
  EXPECT_EQ(copyBuildExtraFiles(project.dir.file("out"), {{readme, "x/../../escape.txt"}}).message(),
            "extra path destination is invalid: x/../../escape.txt");
  EXPECT_FALSE(fs::exists(project.dir.file("escape.txt")));
}

// Works on a real PE file and reads the result back with llvm-readobj and strings, so both tools
// must be installed where the test runs.
TEST(CustomizeBuildLauncher, StampsIconAndVersionIntoARealExecutable) {
  SampleProject project;
  qh::testing::copyPeFixture("rsrc_last.exe", project.dir.file("Demo.exe"));
  ASSERT_TRUE(extractDefaultIcon(project.dir.file("icon.ico")).ok());
  project.resolved.Package.ShortDescription = " A demo ";
  project.resolved.Package.Publisher = " Demo Corp ";
  project.build.Version = " 1.2.3 ";

  ASSERT_FALSE(customizeBuildLauncher(project.build, project.dir.file("Demo.exe"), "Demo.exe",
                                      " " + project.dir.file("icon.ico") + " "));
  std::string resources = run({"llvm-readobj", "--coff-resources", project.dir.file("Demo.exe")}).output;
  // A Windows icon needs both kinds of resource: the ICON entries hold the images and GROUP_ICON
  // lists them.
  EXPECT_NE(resources.find("Type: ICON (ID 3)"), std::string::npos) << resources;
  EXPECT_NE(resources.find("Type: GROUP_ICON (ID 14)"), std::string::npos);
  // Version resources store their text as UTF-16, which -el makes strings look for; a plain run
  // would miss it.
  std::string strings = run({"strings", "-el", project.dir.file("Demo.exe")}).output;
  for (const char* expected : {"Demo Corp", "A demo", "1.2.3", "Demo.exe"}) {
    EXPECT_NE(strings.find(expected), std::string::npos) << expected << "\n" << strings;
  }
}

}  // namespace
}  // namespace qh::packer
