// The Inno Setup packer: the built-in script against golden files, compiler
// discovery, the template loader chain, and Pack with a stand-in compiler.
#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include "base/context.h"
#include "base/dirs.h"
#include "base/path.h"
#include "base/strings.h"
#include "packer/packers/innosetup/builtin_template.h"
#include "packer/packers/innosetup/compiler_host.h"
#include "packer/packers/innosetup/compiler_path.h"
#include "packer/packers/innosetup/compiler_start.h"
#include "packer/packers/innosetup/packer.h"
#include "packer/packers/innosetup/script_escape.h"
#include "support/fixtures.h"
#include "support/recording_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"
#include "util/files.h"

namespace qh::packer::innosetup {
namespace {

using qh::testing::fixturePath;
using qh::testing::readFile;
using qh::testing::ScopedCwd;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using qh::testing::writeFile;

// A per-user one-click build of two files, as the pipeline fills it.
TemplateData oneClickPerUser() {
  TemplateData d;
  d.AppName = "Quill Notes";
  d.AppVersion = "1.4.0";
  d.Publisher = "Quill Labs";
  d.AppURL = "https://quill.example/notes";
  d.OutputDir = "C:\\build\\out";
  // Derived from AppName once, here. A test that changes AppName later has to derive this again,
  // as the escaping case does.
  d.DefaultDirName = perUserDefaultDirName(d.AppName);
  d.PrivilegesRequired = "lowest";
  d.OneClick = true;
  d.AllowChangeInstallationDirectory = false;
  d.RunAfterFinish = true;
  d.CreateStartMenuShortcut = true;
  // Each pair is the source path and the folder it goes to below the application's package folder.
  // An empty folder means the file sits directly in it.
  d.Files = {{"C:\\src\\app\\QuillNotes.exe", ""}, {"C:\\src\\app\\bin\\x64\\a.dll", "bin\\x64"}};
  d.AppMetadataPath = "C:\\tmp\\b\\app.dat";
  d.LauncherPath = "C:\\tmp\\b\\QuillNotes.exe";
  d.LauncherName = "QuillNotes.exe";
  d.UpdaterPath = "C:\\tmp\\b\\updater.exe";
  d.UpdaterName = "updater.exe";
  return d;
}

// Per machine, folder page shown, desktop icon, licence, icon, extras, debug.
TemplateData perMachineChangeableFolder() {
  TemplateData d;
  d.AppName = "Quill";
  d.AppVersion = "2.0.0";
  // The doubled opening brace is Inno Setup's way to write a literal one. A single brace would
  // start a constant such as {app}.
  d.AppID = "{{8E2A1C4B-0000-4000-8000-00000000C0DE}";
  d.OutputDir = "C:\\out";
  d.PrivilegesRequired = "admin";
  d.AllowChangeInstallationDirectory = true;
  d.RunAfterFinish = false;
  d.CreateStartMenuShortcut = false;
  d.DesktopIcon = true;
  d.IconPath = "C:\\tmp\\b\\icon.ico";
  d.LicensePath = "C:\\src\\LICENSE.txt";
  d.Files = {{"C:\\src\\app\\Quill.exe", ""}};
  d.AppMetadataPath = "C:\\tmp\\b\\app.dat";
  d.LauncherPath = "C:\\tmp\\b\\Quill.exe";
  d.LauncherName = "Quill.exe";
  // Goes through buildExtraEntries rather than being written out, so the golden file also covers
  // the split of a destination into folder and name, once with a folder and once without.
  d.ExtraEntries = buildExtraEntries({{"C:\\src\\app.ini", "/config/app.ini"}, {"C:\\src\\top.txt", "top.txt"}});
  d.Language = "german";
  d.Debug = true;
  return d;
}

// Renders from the built-in text alone, so no template file lying in the working directory can
// change the outcome. The data is copied into a new shared object, which leaves the caller's value
// as it was for further cases.
Result<std::string> renderBuiltin(const TemplateData& data) {
  Config config;
  config.TemplateLoader = std::make_shared<EmbeddedTemplateLoader>(std::string(builtinTemplate()));
  config.Data = std::make_shared<TemplateData>(data);
  NopLogger logger;
  return InnoSetupPacker(logger, config).renderScript();
}

// Compares a whole rendered script with a stored one. The ASSERT leaves only this helper, so after
// a failed render the calling test still goes on to its next golden file.
void expectGolden(const TemplateData& data, const std::string& name) {
  Result<std::string> script = renderBuiltin(data);
  ASSERT_TRUE(script.ok()) << script.error().message();
  std::string goldenPath = fixturePath("innosetup/" + name);
  // Setting the variable, whatever its value, rewrites the golden file before it is read back. The
  // comparison below then passes by construction, so the changed files have to be checked by eye
  // before they are kept.
  if (std::getenv("QH_UPDATE_GOLDEN")) writeFile(goldenPath, *script);
  EXPECT_EQ(*script, readFile(goldenPath)) << name;
}

TEST(InnoSetupScriptTest, GoldenRenders) {
  expectGolden(oneClickPerUser(), "one_click_per_user.iss");
  expectGolden(perMachineChangeableFolder(), "per_machine_changeable.iss");

  // Differs from the render before it in DesktopIcon only, so the two golden files should differ
  // just where the desktop icon matters.
  TemplateData noDesktop = perMachineChangeableFolder();
  noDesktop.DesktopIcon = false;
  expectGolden(noDesktop, "per_machine_no_desktop_icon.iss");

  // Quotes, braces, commas and percent signs that would change the script.
  TemplateData tricky = oneClickPerUser();
  tricky.AppName = "Quill \"Pro\" {app}, 100%";
  tricky.Publisher = "Labs {win}";
  // The copy still holds the folder made from the old name, so it is derived again to carry the
  // awkward characters too.
  tricky.DefaultDirName = perUserDefaultDirName(tricky.AppName);
  tricky.LauncherName = "Quill\".exe";
  tricky.Files = {{"C:\\src\\we\"ird\\{x}.dll", "we\"ird"}};
  // Reads as the end of a quoted value followed by a further parameter. The script must keep all
  // of it inside the one quoted path, or the launcher entry would gain a flag.
  tricky.LauncherPath = "C:\\tmp\\\"; Flags: deleteafterinstall";
  tricky.DesktopIcon = true;
  expectGolden(tricky, "values_needing_escapes.iss");
}

// Returns the first line below the [Languages] heading, without its line break. It uses EXPECT
// because gtest's ASSERT macros work only in functions that return void.
std::string languageLine(const std::string& language) {
  TemplateData d = oneClickPerUser();
  d.Language = language;
  Result<std::string> script = renderBuiltin(d);
  EXPECT_TRUE(script.ok());
  size_t at = script->find("[Languages]\n");
  // 12 is the length of the heading with its line break: 11 characters for "[Languages]" and one
  // for the newline.
  size_t start = at + 12;
  return script->substr(start, script->find('\n', start) - start);
}

// Names match by exact spelling and case. "german" selects the German messages, while "German" and
// an empty name fall back to English without an error, so a misspelt language shows only in the
// finished installer.
TEST(InnoSetupScriptTest, LanguagesAreChosenByExactName) {
  struct Case {
    const char* language;
    const char* line;
  } cases[] = {
      {"chinese", "Name: \"chinesesimplified\"; MessagesFile: \"compiler:Languages\\ChineseSimplified.isl\""},
      {"chinesetraditional",
       "Name: \"chinesetraditional\"; MessagesFile: \"compiler:Languages\\ChineseTraditional.isl\""},
      {"german", "Name: \"german\"; MessagesFile: \"compiler:Languages\\German.isl\""},
      {"french", "Name: \"french\"; MessagesFile: \"compiler:Languages\\French.isl\""},
      {"japanese", "Name: \"japanese\"; MessagesFile: \"compiler:Languages\\Japanese.isl\""},
      {"korean", "Name: \"korean\"; MessagesFile: \"compiler:Languages\\Korean.isl\""},
      {"russian", "Name: \"russian\"; MessagesFile: \"compiler:Languages\\Russian.isl\""},
      {"spanish", "Name: \"spanish\"; MessagesFile: \"compiler:Languages\\Spanish.isl\""},
      {"portuguese", "Name: \"portuguese\"; MessagesFile: \"compiler:Languages\\Portuguese.isl\""},
      {"italian", "Name: \"italian\"; MessagesFile: \"compiler:Languages\\Italian.isl\""},
      {"German", "Name: \"english\"; MessagesFile: \"compiler:Default.isl\""},
      {"", "Name: \"english\"; MessagesFile: \"compiler:Default.isl\""},
  };
  for (const Case& c : cases) EXPECT_EQ(languageLine(c.language), c.line) << c.language;
}

TEST(InnoSetupScriptTest, LineBreaksInValuesAreRefused) {
  // Covers a name, a version and a file path. The NUL case gives its length, 5, explicitly: built
  // from the literal alone, the string would stop at the NUL and hold just "1.0", which is a valid
  // version.
  for (auto mutate : std::vector<void (*)(TemplateData&)>{
           [](TemplateData& d) { d.AppName = "Quill\r\n[Run]"; },
           [](TemplateData& d) { d.AppVersion = std::string("1.0\0x", 5); },
           [](TemplateData& d) { d.Files[0].Source = "a\nb.dll"; },
       }) {
    TemplateData d = oneClickPerUser();
    mutate(d);
    Result<std::string> script = renderBuiltin(d);
    ASSERT_FALSE(script.ok());
    // Looks for part of the message only, since the text around it names the field and so differs
    // from case to case.
    EXPECT_NE(script.error().message().find("must not contain line breaks or NUL characters"), std::string::npos)
        << script.error().message();
  }
  // The script functions refuse them too, for user templates.
  EXPECT_FALSE(innoParam("a\nb").ok());
  // A comma separates the arguments of an Inno Setup message constant, and a bar or closing brace
  // would end one early, so they become percent codes. The percent sign is coded as well, or "5%"
  // could be read as the start of a code.
  EXPECT_EQ(*innoMessageArg("A, B | {c} 5%"), "A%2c B %7c %7bc%7d 5%25");
}

TEST(InnoSetupFilesTest, EntriesAndExtras) {
  // The relative path does two jobs: joined to the root it gives the source, and its folder part
  // alone gives the destination. Thus bin/x64/a.dll goes to bin\x64, and Quill.exe, which has no
  // folder, gets an empty one. Slashes become backslashes in both.
  Result<std::vector<FileEntry>> files = buildFileEntries("C:/src/app", {"bin/x64/a.dll", "Quill.exe"});
  ASSERT_TRUE(files.ok());
  EXPECT_EQ((*files)[0].Source, "C:\\src\\app\\bin\\x64\\a.dll");
  EXPECT_EQ((*files)[0].DestDir, "bin\\x64");
  EXPECT_EQ((*files)[1].DestDir, "");

  // Three go in and two come out, because an entry with a blank destination is dropped. Leading
  // separators of either kind are removed, so a destination stays relative: "/config/app.ini"
  // becomes folder "config" and name "app.ini".
  std::vector<ExtraEntry> extras =
      buildExtraEntries({{"a.ini", "/config/app.ini"}, {"b", "  "}, {"c.txt", "\\deep\\er\\c.txt"}});
  ASSERT_EQ(extras.size(), 2u);
  EXPECT_EQ(extras[0].DestDir, "config");
  EXPECT_EQ(extras[0].DestName, "app.ini");
  EXPECT_EQ(extras[0].Source, "a.ini");
  EXPECT_EQ(extras[1].DestDir, "deep\\er");
  EXPECT_EQ(extras[1].DestName, "c.txt");
}

// Each environment variable the discovery reads, cleared or set for a case.
class DiscoveryEnv {
 public:
  // Clears every place a real installation could be named, so that only a case's own files decide.
  // PATH and the Wine prefix always get a value, as both would otherwise lead to the machine's own
  // programs.
  DiscoveryEnv(const std::string& pathValue, const std::string& winePrefix)
      : compiler_("QUILLHAVEN_INNOSETUP_COMPILER", std::nullopt),
        dir_("QUILLHAVEN_INNOSETUP_DIR", std::nullopt),
        resource_("QUILLHAVEN_RESOURCE_DIR", std::nullopt),
        pf86_("ProgramFiles(x86)", std::nullopt),
        pf_("ProgramFiles", std::nullopt),
        path_("PATH", pathValue),
        prefix_("WINEPREFIX", winePrefix) {}

 private:
  ScopedEnv compiler_, dir_, resource_, pf86_, pf_, path_, prefix_;
};

// Many cases also place a compiler somewhere that is searched later, so they prove the order and
// not just that a place is searched. In the case about letter case, pf holds nothing and PF does.
// PF counts as the folder already tried, so the compiler there is not found.
TEST(InnoSetupCompilerTest, DiscoveryOrder) {
  struct Case {
    const char* name;
    std::vector<std::string> files;                        // executables created below the root
    std::vector<std::pair<std::string, std::string>> env;  // "{root}" is replaced
    // An expected bare "ISCC.exe" means that no place held a compiler: discovery then returns the
    // plain name instead of an error.
    std::string want;                                      // "{root}" is replaced; bare names stay
  } cases[] = {
      {"explicit file",
       {"x/ISCC.exe", "pf/Inno Setup 6/ISCC.exe"},
       {{"QUILLHAVEN_INNOSETUP_COMPILER", " {root}/x//ISCC.exe "}},
       "{root}/x/ISCC.exe"},
      {"explicit command on PATH", {"bin/myiscc"}, {{"QUILLHAVEN_INNOSETUP_COMPILER", "myiscc"}}, "{root}/bin/myiscc"},
      {"explicit neither falls through",
       {"pf/Inno Setup 6/ISCC.exe"},
       {{"QUILLHAVEN_INNOSETUP_COMPILER", "{root}/missing.exe"}, {"ProgramFiles", "{root}/pf"}},
       "{root}/pf/Inno Setup 6/ISCC.exe"},
      {"dir itself before its InnoSetup folder",
       {"d/ISCC.exe", "d/InnoSetup/ISCC.exe"},
       {{"QUILLHAVEN_INNOSETUP_DIR", "{root}/d"}},
       "{root}/d/ISCC.exe"},
      {"dir's InnoSetup folder",
       {"d/InnoSetup/ISCC.exe"},
       {{"QUILLHAVEN_INNOSETUP_DIR", "{root}/d"}},
       "{root}/d/InnoSetup/ISCC.exe"},
      {"resource dir after the innosetup dir",
       {"r/InnoSetup/ISCC.exe", "pf/Inno Setup 6/ISCC.exe"},
       {{"QUILLHAVEN_INNOSETUP_DIR", "{root}/empty"},
        {"QUILLHAVEN_RESOURCE_DIR", "{root}/r"},
        {"ProgramFiles", "{root}/pf"}},
       "{root}/r/InnoSetup/ISCC.exe"},
      {"working directory's resource folder",
       {"cwd/resource/ISCC.exe", "pf/Inno Setup 6/ISCC.exe"},
       {{"ProgramFiles", "{root}/pf"}},
       "{root}/cwd/resource/ISCC.exe"},
      {"working directory's InnoSetup folder", {"cwd/InnoSetup/ISCC.exe"}, {}, "{root}/cwd/InnoSetup/ISCC.exe"},
      {"x86 program files first",
       {"pf86/Inno Setup 6/ISCC.exe", "pf/Inno Setup 6/ISCC.exe"},
       {{"ProgramFiles(x86)", "{root}/pf86"}, {"ProgramFiles", "{root}/pf"}},
       "{root}/pf86/Inno Setup 6/ISCC.exe"},
      {"same folder in another case is tried once",
       {"PF/Inno Setup 6/ISCC.exe"},
       {{"ProgramFiles(x86)", "{root}/pf"}, {"ProgramFiles", "{root}/PF"}},
       "ISCC.exe"},
      {"Wine prefix after the program files",
       {"pf/Inno Setup 6/ISCC.exe", "wine/drive_c/Program Files (x86)/Inno Setup 6/ISCC.exe"},
       {{"ProgramFiles", "{root}/pf"}},
       "{root}/pf/Inno Setup 6/ISCC.exe"},
      {"Wine prefix's x86 program files first",
       {"wine/drive_c/Program Files (x86)/Inno Setup 6/ISCC.exe", "wine/drive_c/Program Files/Inno Setup 6/ISCC.exe",
        "bin/ISCC.exe"},
       {},
       "{root}/wine/drive_c/Program Files (x86)/Inno Setup 6/ISCC.exe"},
      {"Wine prefix's program files",
       {"wine/drive_c/Program Files/Inno Setup 6/ISCC.exe", "bin/ISCC.exe"},
       {},
       "{root}/wine/drive_c/Program Files/Inno Setup 6/ISCC.exe"},
      {"PATH last", {"bin/ISCC.exe"}, {}, "{root}/bin/ISCC.exe"},
      {"nothing anywhere", {}, {}, "ISCC.exe"},
  };
  for (const Case& c : cases) {
    TempDir root;
    // Works on a copy, so the table keeps its placeholders. The 6 is the length of "{root}". The
    // temporary path must not contain that text itself, or the loop would never end.
    auto expand = [&](std::string text) {
      for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.path());
      return text;
    };
    for (const std::string& file : c.files) qh::testing::writeExecutable(root.file(file), "#!/bin/sh\n");
    // Made for every case, since not all of them put files there, and the working directory must
    // exist before it can be entered.
    std::filesystem::create_directories(root.file("cwd"));
    std::filesystem::create_directories(root.file("bin"));
    ScopedCwd cwd(root.file("cwd"));
    DiscoveryEnv env(root.file("bin"), root.file("wine"));
    std::vector<std::unique_ptr<ScopedEnv>> set;
    // Set after DiscoveryEnv on purpose: it clears these same variables, so built the other way
    // round it would wipe out the case's values.
    for (const auto& [name, value] : c.env) set.push_back(std::make_unique<ScopedEnv>(name, expand(value)));
    // The first case also shows how a named path is tidied: " {root}/x//ISCC.exe " loses its outer
    // blanks and its doubled slash.
    EXPECT_EQ(getDefaultCompilerPath(), expand(c.want)) << c.name;
  }
}

// A compiler or template that the tool finds in the working directory on
// its own is taken only when no one else could have put it there: it and
// its folders up to the working directory are the user's (or root's) and
// no one else's to write. One the user names is taken as it is.
TEST(InnoSetupCompilerTest, OneFoundInTheWorkingDirectoryThatSomeoneElseCouldChangeIsPassedOver) {
  // These ids need no account or group behind them. They only have to differ from those of the
  // user running the test.
  constexpr uid_t kOtherUser = 65534;
  constexpr gid_t kUnknownGroup = 4242;
  // Uses lchown because one case hands over a symbolic link: chown would follow it and change the
  // folder behind it instead. An id of -1 leaves that owner or group as it is.
  auto chown = [](const std::string& p, uid_t uid, gid_t gid) { ASSERT_EQ(::lchown(p.c_str(), uid, gid), 0); };
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;  // given the root
    std::string named;                               // QUILLHAVEN_INNOSETUP_DIR, "{root}" replaced
    std::string want;                                // the compiler, "{root}" replaced
    std::string warning;                             // "" none; "{root}" replaced
    // Set for the cases that give files to another user or to a group the user is not in.
    bool needsRoot;
  } cases[] = {
      {"the user's own", [](auto&) {}, "", "{root}/cwd/resource/ISCC.exe", "", false},
      {"a folder on the way that others can write",
       [](auto& r) { std::filesystem::permissions(r + "/cwd/resource", std::filesystem::perms(0777)); }, "",
       "{root}/pf/Inno Setup 6/ISCC.exe",
       "skipping {root}/cwd/resource/ISCC.exe found in {root}/cwd: group or others can write {root}/cwd/resource",
       false},
      {"writable by a group that is not the user's",
       [&](auto& r) {
         // The mode set next gives others no write access, so the write bit of the foreign group
         // alone has to be enough for the compiler to be passed over.
         chown(r + "/cwd/resource/ISCC.exe", -1, kUnknownGroup);
         std::filesystem::permissions(r + "/cwd/resource/ISCC.exe", std::filesystem::perms(0775));
       },
       "", "{root}/pf/Inno Setup 6/ISCC.exe",
       "skipping {root}/cwd/resource/ISCC.exe found in {root}/cwd: group or others can write "
       "{root}/cwd/resource/ISCC.exe",
       true},
      {"a working directory of another user", [&](auto& r) { chown(r + "/cwd", kOtherUser, -1); }, "",
       "{root}/pf/Inno Setup 6/ISCC.exe",
       "skipping {root}/cwd/resource/ISCC.exe found in {root}/cwd: {root}/cwd is owned by another user", true},
      {"a link of another user's on the way",
       [&](auto& r) {
         // Moves the real folder out and puts a link in its place, so the compiler is still
         // reachable by the same path. The folder behind the link keeps its owner and mode, so the
         // refusal can only come from looking at the link itself.
         std::filesystem::rename(r + "/cwd/resource", r + "/resource");
         std::filesystem::create_directory_symlink(r + "/resource", r + "/cwd/resource");
         chown(r + "/cwd/resource", kOtherUser, -1);
       },
       "", "{root}/pf/Inno Setup 6/ISCC.exe",
       "skipping {root}/cwd/resource/ISCC.exe found in {root}/cwd: the link {root}/cwd/resource is owned by another "
       "user",
       true},
      {"named by the user",
       [](auto& r) { std::filesystem::permissions(r + "/cwd/resource", std::filesystem::perms(0777)); },
       "{root}/cwd/resource", "{root}/cwd/resource/ISCC.exe", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Goes on to the next case instead of using GTEST_SKIP, which would leave the whole test and
    // with it the cases that work without root.
    if (c.needsRoot && ::geteuid() != 0) {
      std::cout << "skipped \"" << c.name << "\": giving a file to another user needs root\n";
      continue;
    }
    TempDir root;
    auto expand = [&](std::string text) {
      for (size_t at; (at = text.find("{root}")) != std::string::npos;) text.replace(at, 6, root.path());
      return text;
    };
    // Both compilers exist in every case. Passing over the one in the working directory must
    // therefore lead on to the one in the program files, not to a failure.
    for (const char* file : {"cwd/resource/ISCC.exe", "pf/Inno Setup 6/ISCC.exe"}) {
      qh::testing::writeExecutable(root.file(file), "#!/bin/sh\n");
    }
    std::filesystem::create_directories(root.file("bin"));
    // Runs once the files exist, because the changes act on them.
    c.change(root.path());
    ScopedCwd cwd(root.file("cwd"));
    DiscoveryEnv env(root.file("bin"), root.file("wine"));
    ScopedEnv programFiles("ProgramFiles", root.file("pf"));
    // Declared outside the if so that the variable is still set when discovery runs. In cases that
    // name no folder it stays empty and sets nothing.
    std::optional<ScopedEnv> named;
    if (!c.named.empty()) named.emplace("QUILLHAVEN_INNOSETUP_DIR", expand(c.named));
    qh::testing::RecordingLogger log;
    EXPECT_EQ(getDefaultCompilerPath(&log), expand(c.want));
    // Compares the whole list, so a case without a warning also fails if one is logged.
    EXPECT_EQ(log.warnings(), c.warning.empty() ? std::vector<std::string>{} : std::vector{expand(c.warning)});
  }
}

TEST(InnoSetupTemplateLoaderTest, OneInTheWorkingDirectoryThatOthersCanWriteIsPassedOver) {
  TempDir root;
  writeFile(root.file("cwd/templates/inno_setup.iss"), "in the working directory");
  std::filesystem::permissions(root.file("cwd/templates"), std::filesystem::perms(0777));
  ScopedCwd cwd(root.file("cwd"));
  qh::testing::RecordingLogger log;
  // With no custom text the chain gets as far as the working directory, skips the file there and
  // ends at the built-in script. Loading still succeeds, and the log is the only sign that a file
  // was ignored.
  EXPECT_EQ(*newDefaultTemplateLoader("", &log)->load(), builtinTemplate());
  // Built from workingDirectory(), as the warning spells the path the way that function reports
  // it.
  std::string file = path::join(workingDirectory(), "templates/inno_setup.iss");
  EXPECT_EQ(log.warnings(), std::vector<std::string>{"skipping " + file + " found in " + workingDirectory() +
                                                     ": group or others can write " + path::dir(file)});
}

TEST(InnoSetupTemplateLoaderTest, Precedence) {
  TempDir root;
  writeFile(root.file("exe/templates/inno_setup.iss"), "beside the executable");
  writeFile(root.file("cwd/templates/inno_setup.iss"), "in the working directory");
  // An existing but empty folder: the loader must look for the file itself and move on when the
  // folder lacks it.
  std::filesystem::create_directories(root.file("none/templates"));

  FileTemplateLoader both({root.file("exe/templates"), root.file("cwd/templates")}, "inno_setup.iss");
  EXPECT_EQ(*both.load(), "beside the executable");
  FileTemplateLoader cwdOnly({root.file("none/templates"), root.file("cwd/templates")}, "inno_setup.iss");
  EXPECT_EQ(*cwdOnly.load(), "in the working directory");
  FileTemplateLoader neither({root.file("none/templates")}, "inno_setup.iss");
  EXPECT_EQ(neither.load().error().message(), "template file not found: inno_setup.iss");
  EXPECT_EQ(EmbeddedTemplateLoader("").load().error().message(), "embedded template content is empty");
  // A chain whose loaders all fail reports a message of its own, so the reason given by the
  // embedded loader does not come through.
  EXPECT_EQ(ChainTemplateLoader({std::make_shared<EmbeddedTemplateLoader>("")}).load().error().message(),
            "all template loaders failed");

  // Order matters here: the folder beside the executable comes first, so a template installed with
  // the tool wins over one in the working directory.
  std::vector<std::string> paths = getTemplateSearchPaths();
  ASSERT_EQ(paths.size(), 2u);
  EXPECT_EQ(paths[0], path::join(path::dir(executablePath()), "templates"));
  EXPECT_EQ(paths[1], path::join(workingDirectory(), "templates"));

  // The default chain: custom text, then the working directory's file, then built in.
  ScopedCwd cwd(root.file("cwd"));
  EXPECT_EQ(*newDefaultTemplateLoader("custom text")->load(), "custom text");
  EXPECT_EQ(*newDefaultTemplateLoader("")->load(), "in the working directory");
  // With the file gone and no custom text, only the last link of the chain is left.
  std::filesystem::remove(root.file("cwd/templates/inno_setup.iss"));
  EXPECT_EQ(*newDefaultTemplateLoader("")->load(), builtinTemplate());
}

// Pack over a two-file application with the stand-in compiler.
class InnoSetupPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("app/Quill.exe"), "MZ");
    writeFile(dir.file("app/bin/a.dll"), "dll");
    std::filesystem::create_directories(dir.file("out"));
    options.TargetDir = dir.file("app");
    // Relative to TargetDir and written with forward slashes. Packing turns them into the source
    // and destination pairs of the script.
    options.Files = {"Quill.exe", "bin/a.dll"};
    options.OutputDir = dir.file("out");
    options.AppName = "Quill";
    options.AppVersion = "1.0.0";
    data = std::make_shared<TemplateData>(oneClickPerUser());
    data->AppName = "Quill";
    data->AppVersion = "1.0.0";
    // Replaces the sample's Windows folder with a real one, because the test compiler writes its
    // result there and pack then measures it.
    data->OutputDir = dir.file("out");
    config.CompilerPath = fixturePath("tools/ISCC.exe");
    config.TemplateLoader = newDefaultTemplateLoader("");
    // The same object as data, not a copy. Tests change the input through data after this point
    // and also read back what pack wrote into it.
    config.Data = data;
  }

  // Builds a new packer from the current config on each call, so a test can change config between
  // two packs and see the effect.
  Result<PackageResult> pack(const Context& ctx = Context::background()) {
    NopLogger logger;
    return InnoSetupPacker(logger, config).pack(ctx, options);
  }

  // Reads the log anew each time and gives an empty list while the file does not exist yet, which
  // lets a test poll it as the compiler starts.
  std::vector<std::string> logLines() {
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  TempDir dir;
  // Members are initialised in the order they are declared: log needs dir, and logEnv needs log.
  // Moving one above what it uses would read an object that is not yet built.
  std::string log = dir.file("iscc.log");
  ScopedEnv logEnv{"QH_FAKE_ISCC_LOG", log};
  PackOptions options;
  std::shared_ptr<TemplateData> data;
  Config config;
};

TEST_F(InnoSetupPackTest, CompilesTheScriptFromAPrivateFolder) {
  // The script's folder is removed once pack ends, so the compiler is told to leave a copy that
  // can be read afterwards.
  ScopedEnv copy("QH_FAKE_ISCC_COPY", dir.file("seen.iss"));
  Result<PackageResult> result = pack();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->Path, dir.file("out/Quill-Setup-1.0.0.exe"));
  EXPECT_EQ(result->PackageType, "full");
  EXPECT_EQ(result->MD5, *util::calculateMD5(result->Path));
  EXPECT_EQ(result->Size, static_cast<int64_t>(std::filesystem::file_size(result->Path)));
  EXPECT_TRUE(result->Artifacts.empty());

  // The file entries went into the shared data and into the script.
  ASSERT_EQ(data->Files.size(), 2u);
  // The sample's C:\src entries are gone: pack replaced them with entries made from options.Files.
  EXPECT_EQ(data->Files[1].DestDir, "bin");
  std::string seen = readFile(dir.file("seen.iss"));
  EXPECT_NE(seen.find("DestDir: \"{app}\\package\\bin\""), std::string::npos);

  std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 4u);
  // The log holds the argument count, the script path, the process id and the mode of the script's
  // folder, in that order. One argument means that the compiler gets the script path and nothing
  // else.
  EXPECT_EQ(lines[0], "argc=1");
  EXPECT_EQ(path::base(lines[1]).rfind("Quill_setup_", 0), 0u) << lines[1];
  EXPECT_EQ(path::ext(lines[1]), ".iss");
  // Only the owner may enter the script's folder.
  EXPECT_EQ(lines[3], "dirmode=700");
  EXPECT_FALSE(std::filesystem::exists(path::dir(lines[1]))) << "script folder left behind";
}

TEST_F(InnoSetupPackTest, FailingCompilerOutputIsShown) {
  ScopedEnv fail("QH_FAKE_ISCC_FAIL", "Error on line 12: unknown directive");
  ::testing::internal::CaptureStdout();
  Result<PackageResult> result = pack();
  std::string printed = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Inno Setup compilation failed: exit status 2");
  // The compiler's text is printed for the user to read, while the error above carries just the
  // exit status.
  EXPECT_EQ(printed, "Error on line 12: unknown directive\n");

  ScopedEnv silent("QH_FAKE_ISCC_FAIL", "");
  ::testing::internal::CaptureStdout();
  result = pack();
  // A compiler that fails without a word must not cause even an empty line to be printed.
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  EXPECT_FALSE(result.ok());
}

TEST_F(InnoSetupPackTest, CancellationKillsTheCompiler) {
  ScopedEnv slow("QH_FAKE_ISCC_SLEEP", "30");
  auto [ctx, cancel] = withCancel(Context::background());
  // The copy in the capture list is needed because C++17 lambdas cannot capture a structured
  // binding directly.
  std::thread canceller([&, cancel = cancel] {
    // The third line holds the process id. Cancelling before it is written could stop the compiler
    // too early and leave nothing to check below.
    qh::testing::waitUntil([&] { return logLines().size() >= 3; });
    cancel();
  });
  Result<PackageResult> result = pack(ctx);
  canceller.join();
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "Inno Setup compilation failed: signal: killed");
  std::vector<std::string> lines = logLines();
  ASSERT_GE(lines.size(), 3u);
  // Skips the four characters in front of the number on the process id line.
  pid_t pid = std::stoi(lines[2].substr(4));
  // Signal 0 sends nothing and only asks whether the process exists. A killed process that nobody
  // has waited for still counts as existing, so this also shows that pack collected it.
  EXPECT_NE(::kill(pid, 0), 0) << "compiler still running";
}

// Wine's form of a host path on Z:, the host's root.
std::string onZ(const std::string& hostPath) { return "Z:" + replaceAll(hostPath, "/", "\\"); }

TEST_F(InnoSetupPackTest, AWindowsCompilerRunsUnderWineWithWindowsPaths) {
  // The first two bytes decide: "MZ" opens every Windows executable, so this file needs Wine. The
  // compiler used by the other tests has the same name but runs directly.
  writeFile(dir.file("win/ISCC.exe"), "MZ");
  std::string wineLog = dir.file("wine.log");
  ScopedEnv wine("QUILLHAVEN_WINE", fixturePath("tools/wine"));
  ScopedEnv run("QH_FAKE_WINE_RUN", fixturePath("tools/ISCC.exe"));
  // Hides the fixture's member of the same name within this test. logLines() still reads the
  // member, which is the compiler's log and not Wine's.
  ScopedEnv log("QH_FAKE_WINE_LOG", wineLog);
  ScopedEnv prefix("WINEPREFIX", dir.file("prefix"));  // made on first use, with Z: as the root
  // Cleared so that the default set for Wine shows up below, whatever the machine running the test
  // has set.
  ScopedEnv debug("WINEDEBUG", std::nullopt);
  ScopedEnv copy("QH_FAKE_ISCC_COPY", dir.file("seen.iss"));
  config.CompilerPath = dir.file("win/ISCC.exe");
  Result<CompilerHost> host = compilerHostFor(config.CompilerPath);
  ASSERT_TRUE(host.ok()) << host.error().message();
  ASSERT_TRUE(host->usesWine());
  config.Host = *host;
  // Here the two output folders differ on purpose: the script needs the path as Wine sees it,
  // while options.OutputDir stays a host path, by which the finished installer is found.
  data->OutputDir = config.Host.path(dir.file("out"));

  Result<PackageResult> result = pack();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->Path, dir.file("out/Quill-Setup-1.0.0.exe"));
  std::string seen = readFile(dir.file("seen.iss"));
  EXPECT_NE(seen.find("Source: \"" + onZ(dir.file("app/bin/a.dll")) + "\"; DestDir: \"{app}\\package\\bin\""),
            std::string::npos)
      << seen;
  std::ifstream in(wineLog);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "WINEDEBUG=-all");
  EXPECT_EQ(lines[1], config.CompilerPath) << "Wine takes the program as a host path";
  // The script, in the system temporary folder, as the compiler got it.
  EXPECT_EQ(lines[2].rfind(onZ(std::filesystem::temp_directory_path().string() + "/"), 0), 0u) << lines[2];
  EXPECT_EQ(path::ext(lines[2]), ".iss");
  // The compiler logged the very argument that Wine was given, so the path was converted once and
  // then passed on unchanged.
  EXPECT_EQ(logLines()[1], lines[2]);

  // The user's own Wine diagnostics stay.
  ScopedEnv userDebug("WINEDEBUG", "warn+all");
  ASSERT_TRUE(pack().ok());
  in = std::ifstream(wineLog);
  std::string first;
  // Keeps the latest match, so the check holds even if the second run adds its lines to those of
  // the first.
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("WINEDEBUG=", 0) == 0) first = line;
  }
  EXPECT_EQ(first, "WINEDEBUG=warn+all");
}

TEST_F(InnoSetupPackTest, CompilerHosts) {
  writeFile(dir.file("win/ISCC.exe"), "MZ");
  ScopedEnv noWine("QUILLHAVEN_WINE", std::nullopt);
  // Points PATH at a folder that does not exist, so a Wine installed on the machine cannot be
  // found.
  ScopedEnv emptyPath("PATH", dir.file("nothing"));
  // A compiler that is no Windows program runs as it is.
  Result<CompilerHost> native = compilerHostFor(fixturePath("tools/ISCC.exe"));
  ASSERT_TRUE(native.ok());
  EXPECT_FALSE(native->usesWine());
  // Without Wine a path stays as it is, blanks included, and the command below has no program put
  // in front of the compiler.
  EXPECT_EQ(native->path("/tmp/a b/x.exe"), "/tmp/a b/x.exe");
  EXPECT_EQ(native->command("ISCC.exe", "/tmp/s.iss").argv, (std::vector<std::string>{"ISCC.exe", "/tmp/s.iss"}));

  {
    // A bare name is never the working directory's file.
    ScopedCwd cwd(dir.file("win"));
    EXPECT_FALSE(compilerHostFor("ISCC.exe")->usesWine());
  }
  // Ends with the reason the lookup of Wine gave, after the advice on how to get it.
  EXPECT_EQ(compilerHostFor(dir.file("win/ISCC.exe")).error().message(),
            "Inno Setup compilation failed: " + dir.file("win/ISCC.exe") +
                " is a Windows program and needs Wine (install Debian's wine, or name Wine in QUILLHAVEN_WINE; "
                "package.targets can name zip, dir or msix instead): executable \"wine\" not found in PATH");

  // No compiler anywhere: the message says where one would be found.
  config.CompilerPath = "ISCC.exe";
  EXPECT_EQ(pack().error().message(),
            "Inno Setup compilation failed: executable \"ISCC.exe\" not found in PATH (on this system ISCC.exe runs "
            "under Wine: install Wine, then Inno Setup 6 into its prefix or set QUILLHAVEN_INNOSETUP_DIR to the "
            "folder holding ISCC.exe; package.targets can name zip, dir or msix instead)");
  ScopedEnv wine("QUILLHAVEN_WINE", fixturePath("tools/wine"));
  // This prefix is only quoted in the message. With Wine now available, the advice changes from
  // installing Wine to installing Inno Setup into the prefix.
  ScopedEnv prefix("WINEPREFIX", "/srv/wine");
  EXPECT_EQ(pack().error().message(),
            "Inno Setup compilation failed: executable \"ISCC.exe\" not found in PATH (install Inno Setup 6 into the "
            "Wine prefix /srv/wine, or set QUILLHAVEN_INNOSETUP_DIR to the folder holding ISCC.exe; it runs under " +
                fixturePath("tools/wine") + "; package.targets can name zip, dir or msix instead)");
}

TEST(InnoSetupCompilerStartTest, ACompilerThatCannotStartIsToldFromOneThatFailed) {
  // Stands for a program that ran to its end with the given status. The cases built from newError
  // stand for one that could not be started at all.
  auto exited = [](int code, std::string output) {
    ProcessResult r;
    r.exitCode = code;
    r.output = std::move(output);
    return Result<ProcessResult>(r);
  };
  struct Case {
    std::string name;
    Result<ProcessResult> run;
    std::string wine;
    std::string why;
  } cases[] = {
      {"compiled and failed", exited(2, "Error on line 3"), "/usr/bin/wine", ""},
      {"failed on its own under Wine", exited(1, "Compile aborted."), "/usr/bin/wine", ""},
      {"no 32-bit programs", exited(126, "wine: could not exec the loader: Exec format error"), "/usr/bin/wine",
       "the kernel of this system runs no 32-bit programs, and ISCC.exe under Wine is one"},
      {"exec format error with another status", exited(1, "... exec format error"), "/usr/bin/wine",
       "the kernel of this system runs no 32-bit programs, and ISCC.exe under Wine is one"},
      {"a part of Wine missing", exited(127, ""), "/usr/bin/wine",
       "Wine (/usr/bin/wine) is missing a part it needs to run ISCC.exe, a 32-bit program (on Debian: wine32:i386)"},
      {"Wine cannot be executed", Result<ProcessResult>(newError("fork/exec /usr/bin/wine: permission denied")),
       "/usr/bin/wine", "Wine (/usr/bin/wine) cannot be executed"},
      {"a native compiler of another format", Result<ProcessResult>(newError("exec format error")), "",
       "this system cannot execute the compiler's file (Exec format error)"},
      {"a native compiler not executable", exited(126, ""), "", "the compiler's file cannot be executed"},
      {"a native compiler that failed", exited(1, "bad script"), "", ""},
  };
  // An empty reason means that the compiler did start and failed by itself. The text about the
  // exec format is recognised in either letter case and with any of the statuses tried, 126 or 1.
  // Without it, 126 means a file that cannot be executed and 127 a missing part, as in a shell. An
  // empty Wine path marks a native compiler.
  for (const auto& c : cases) EXPECT_EQ(compilerStartFailure(c.run, c.wine), c.why) << c.name;
}

TEST_F(InnoSetupPackTest, Failures) {
  // Empties a copy, so that the later calls of pack() still have files and get as far as the
  // failure they are meant to show.
  PackOptions empty = options;
  empty.Files.clear();
  NopLogger logger;
  EXPECT_EQ(InnoSetupPacker(logger, config).pack(Context::background(), empty).error().message(),
            "no files to package");

  config.CompilerPath = "  ";
  EXPECT_EQ(pack().error().message(), "Inno Setup compiler path is empty");

  // Each fault is undone before the next is set, here the compiler and further down the publisher.
  // Otherwise a later message could come from an earlier fault.
  config.CompilerPath = fixturePath("tools/ISCC.exe");
  data->Publisher = "Evil\n[Run]";
  // The prefix appears twice because pack puts its own in front of the one from rendering. The
  // value is quoted with its line break escaped, which keeps the message on one line.
  EXPECT_EQ(pack().error().message(),
            "failed to render template: failed to render template: Publisher must not contain line breaks or NUL "
            "characters: \"Evil\\n[Run]\"");

  data->Publisher = "";
  // An if without its end, so parsing fails before any value is filled in.
  config.TemplateLoader = std::make_shared<EmbeddedTemplateLoader>("{{if .AppName}}");
  EXPECT_EQ(pack().error().message(),
            "failed to render template: failed to parse template: template: inno_setup:1: unexpected EOF");
}

}  // namespace
}  // namespace qh::packer::innosetup
