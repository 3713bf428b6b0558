// Build validation: every step, its messages and its normalisations.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "packer/build.h"
#include "packer/pipeline/build_validate.h"
#include "support/packer_project.h"
#include "support/recording_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

using qh::testing::RecordingLogger;
using testing::SampleProject;

// Both parts are functions because each row gets its own temporary folder. change spoils a fresh
// sample project, and message then builds the expected text from that same project, since several
// messages quote its paths.
struct FailureCase {
  const char* label;
  std::function<void(SampleProject&)> change;
  std::function<std::string(SampleProject&)> message;
};

// Each row spoils one setting of an otherwise valid project and compares the whole message, so the
// wording, the quoting and the cleaned path are all fixed here. A change to any text in the
// validator has to be made in this table too.
TEST(ValidateBuildConfig, RefusesWithTheMessageOfEachStep) {
  const std::vector<FailureCase> cases = {
      {"adapter without plugin", [](SampleProject& p) { p.resolved.Source.Type = "adapter"; },
       [](SampleProject&) { return std::string("source.type=adapter is not supported by the core packer"); }},
      {"adapter with plugin",
       [](SampleProject& p) {
         // The blanks around both values are part of the case: the type must still be recognised
         // as adapter, and the message must name electron without its blanks.
         p.resolved.Source.Type = " adapter ";
         p.resolved.Source.Plugin = " electron ";
       },
       [](SampleProject&) {
         return std::string(
             "source.type=adapter is not supported by the core packer; use the matching adapter entrypoint for "
             "electron");
       }},
      {"blank executable", [](SampleProject& p) { p.resolved.Package.ExecutablePath = ""; },
       [](SampleProject&) { return std::string("invalid executable path: path must not be empty"); }},
      {"missing executable", [](SampleProject& p) { p.resolved.Package.ExecutablePath = p.dir.file("app/none.exe"); },
       [](SampleProject& p) { return "executable does not exist: " + p.dir.file("app/none.exe"); }},
      {"executable is a folder", [](SampleProject& p) { p.resolved.Package.ExecutablePath = p.dir.file("app/data"); },
       [](SampleProject& p) { return "executable does not exist: " + p.dir.file("app/data"); }},
      {"batch file",
       [](SampleProject& p) {
         // The batch file has to exist, or the row would stop at the "does not exist" message and
         // not reach the check of the extension.
         qh::testing::writeFile(p.dir.file("app/run.bat"), "@echo");
         // The path is cleaned before it is reported: app/x/../run.bat appears in the message as
         // app/run.bat.
         p.resolved.Package.ExecutablePath = p.dir.file("app/x/../run.bat");
       },
       [](SampleProject& p) { return "executable must be a .exe file: " + p.dir.file("app/run.bat"); }},
      {"third extra resource missing",
       [](SampleProject& p) {
         // The entry with a blank From is passed over and the second one exists, so the third is
         // the first to fail. Its index is its place in the configured list, blank entry counted,
         // hence [2].
         p.resolved.Package.ExtraResources = {{"", ""}, {p.dir.file("app/data"), ""}, {p.dir.file("nothing"), ""}};
       },
       [](SampleProject& p) { return "package.extraResources[2].from does not exist: " + p.dir.file("nothing"); }},
      {"two targets",
       [](SampleProject& p) {
         // Two different targets are refused, while two spellings of one target fold into one and
         // pass, as the normalising test below shows with Inno and innosetup.
         p.resolved.Package.Targets = {"zip", "dir"};
       },
       [](SampleProject&) {
         return std::string("package.targets currently supports exactly one target, got [zip dir]");
       }},
      {"dmg target", [](SampleProject& p) { p.resolved.Package.Targets = {" DMG "}; },
       [](SampleProject&) {
         // The unsupported target is quoted as it was written, blanks and capitals included.
         return std::string("package.targets contains unsupported target \" DMG \" on current OS windows");
       }},
      {"install scope", [](SampleProject& p) { p.resolved.Package.Windows.InstallScope = "machine"; },
       [](SampleProject&) {
         return std::string("package.windows.installScope is invalid: machine (supported: perMachine/perUser)");
       }},
      {"privileges", [](SampleProject& p) { p.resolved.Package.Windows.PrivilegesRequired = " root "; },
       [](SampleProject&) {
         // Unlike the target above, this value is trimmed before it is reported: " root " becomes
         // root.
         return std::string("package.windows.privilegesRequired is invalid: root (supported: admin/lowest)");
       }},
      {"msix without publisher", [](SampleProject& p) { p.resolved.Package.Targets = {"MSIX"}; },
       [](SampleProject&) {
         // The capitals show that MSIX is recognised in any case before the publisher is asked
         // for.
         return std::string("package.windows.msix.publisher is required when package.targets includes msix");
       }},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.label);
    // A fresh project for each row, because validation rewrites the configuration in place and one
    // row's damage would otherwise reach the next.
    SampleProject project;
    c.change(project);
    // The message functions read the project without changing it, so it does not matter which of
    // the two arguments is evaluated first.
    EXPECT_EQ(validateBuildConfig(project.build, nullptr).message(), c.message(project));
  }
}

// A relative From is trimmed, then joined to the current folder. With " gone.txt " the message
// ends in /gone.txt below that folder, so the user sees where the file was looked for.
TEST(ValidateBuildConfig, RelativeExtraSourceIsReportedAbsolute) {
  SampleProject project;
  qh::testing::ScopedCwd cwd(project.dir.path());
  project.resolved.Package.ExtraFiles = {{" gone.txt ", ""}};
  EXPECT_EQ(validateBuildConfig(project.build, nullptr).message(),
            "package.extraFiles[0].from does not exist: " + std::filesystem::current_path().string() + "/gone.txt");
}

TEST(ValidateBuildConfig, RefusesVersionsAndNamesThatWouldLeaveTheOutputFolder) {
  // The length 2 keeps the NUL inside the string. Built from the plain literal, the value would
  // end at the NUL and be the harmless version "1".
  const std::vector<std::string> bad = {"../x", "a/b", "a\\b", "C:x", ".", "..", "1.0\n", std::string("1\0", 2),
                                        "1\x7f"};
  for (const std::string& value : bad) {
    SCOPED_TRACE(value);
    // Version and name are spoilt in separate projects. With both bad in one, the first refusal
    // would hide the other.
    SampleProject version;
    version.build.Version = value;
    Error err = validateBuildConfig(version.build, nullptr);
    // rfind with position 0 matches at the start or not at all, so this asks whether the message
    // begins with the text. The rest of the wording is compared once, for ../../evil below.
    EXPECT_EQ(err.message().rfind("version is invalid: \"", 0), 0u) << err.message();
    SampleProject name;
    name.resolved.Package.Name = value;
    err = validateBuildConfig(name.build, nullptr);
    EXPECT_EQ(err.message().rfind("package.name is invalid: \"", 0), 0u) << err.message();
  }
  SampleProject project;
  project.build.Version = "../../evil";
  EXPECT_EQ(validateBuildConfig(project.build, nullptr).message(),
            "version is invalid: \"../../evil\" (must not contain path separators, ':' or control characters, nor "
            "be . or ..)");
  // Refusing the version must happen before anything is written, so the output folder has not been
  // created.
  EXPECT_FALSE(std::filesystem::exists(project.build.OutputDir));
  // Dots are refused when they are the whole value, not inside a longer one: 1..2 passes where ..
  // does not. A blank within the version is accepted as well.
  for (const char* fine : {"1.2.3-beta+7", "1..2", "v 1"}) {
    SampleProject ok;
    ok.build.Version = fine;
    EXPECT_FALSE(validateBuildConfig(ok.build, nullptr)) << fine;
  }
}

// Reserved device names are matched without regard to case and against the part before the dot.
// Lpt3.app is refused for Lpt3, whereas my.con is accepted because the part before its dot is my.
TEST(ValidateBuildConfig, RefusesAPackageNameWindowsCannotGiveAFolderOrShortcut) {
  struct Case {
    const char *name, *message;  // message empty: accepted
  } cases[] = {
      {"con",
       "package.name \"con\" cannot name a folder or a shortcut on Windows: \"con\" is a device name that "
       "Windows reserves"},
      {"Lpt3.app",
       "package.name \"Lpt3.app\" cannot name a folder or a shortcut on Windows: \"Lpt3\" is a device "
       "name that Windows reserves"},
      {"Demo.",
       "package.name \"Demo.\" cannot name a folder or a shortcut on Windows: ends in a dot, which Windows "
       "drops from file names"},
      {"Demo?",
       "package.name \"Demo?\" cannot name a folder or a shortcut on Windows: holds '?', which Windows file "
       "names cannot hold"},
      {"Demo App", ""},
      {"my.con", ""},
  };
  for (const Case& c : cases) {
    SampleProject project;
    project.resolved.Package.Name = c.name;
    // A validation that succeeds returns an Error with an empty message, so the accepted rows go
    // through the same comparison.
    EXPECT_EQ(validateBuildConfig(project.build, nullptr).message(), c.message) << c.name;
  }
}

// The first run tidies untidy spellings in the caller's own configuration. The second run must
// accept its own output and leave it alone, so validating the same build twice does no harm.
TEST(ValidateBuildConfig, NormalisesInPlaceAndAgainChangesNothing) {
  SampleProject project;
  qh::testing::ScopedCwd cwd(project.dir.path());
  // A reference, not a copy: validation is handed project.build, and its changes have to show up
  // here.
  config::ResolvedPackageConfig& package = project.resolved.Package;
  package.ExecutablePath = "\\\\?\\app/data/../App.EXE";
  // The file is written with the same capitals as the path above, so that path can be found. The
  // .EXE ending also shows that the extension check ignores case.
  qh::testing::writeFile(project.dir.file("app/App.EXE"), "MZ");
  package.Targets = {"Inno", "innosetup"};
  package.Windows.InstallScope = " PERUSER ";
  package.Windows.PrivilegesRequired = "Admin";
  package.Windows.AppID = " W ";
  package.Windows.Msix.Publisher = " CN=Me ";
  package.Windows.Msix.Capabilities = {" internetClient ", " ", ""};
  package.Darwin.BundleID = " com.demo ";
  package.ExtraFiles = {{" app/data ", " docs/ "}, {"", " keep "}};

  ASSERT_FALSE(validateBuildConfig(project.build, nullptr));
  // This has to be a copy taken after the first run. A reference would compare the second run's
  // result with itself.
  config::ResolvedPackageConfig once = package;
  EXPECT_EQ(package.ExecutablePath, project.dir.file("app/App.EXE"));
  // Inno and innosetup are both spellings of inno. The duplicate is removed before the targets are
  // counted, otherwise this list would be refused as two targets.
  EXPECT_EQ(package.Targets, std::vector<std::string>{"inno"});
  EXPECT_EQ(package.Windows.InstallScope, "perUser");
  EXPECT_EQ(package.Windows.PrivilegesRequired, "admin");
  EXPECT_EQ(package.Windows.AppID, "W");
  EXPECT_EQ(package.Windows.Msix.Publisher, "CN=Me");
  // Entries that are blank after trimming are dropped, so three configured capabilities leave one.
  EXPECT_EQ(package.Windows.Msix.Capabilities, std::vector<std::string>{"internetClient"});
  EXPECT_EQ(package.Darwin.BundleID, "com.demo");
  EXPECT_EQ(package.ExtraFiles[0].From, project.dir.file("app/data"));
  // To is trimmed but not cleaned as a path: its trailing slash survives.
  EXPECT_EQ(package.ExtraFiles[0].To, "docs/");
  EXPECT_EQ(package.ExtraFiles[1].To, " keep ");  // blank From: left untouched

  ASSERT_FALSE(validateBuildConfig(project.build, nullptr));
  EXPECT_EQ(package.ExecutablePath, once.ExecutablePath);
  EXPECT_EQ(package.Targets, once.Targets);
  EXPECT_EQ(package.Windows.InstallScope, once.Windows.InstallScope);
  EXPECT_EQ(package.Windows.PrivilegesRequired, once.Windows.PrivilegesRequired);
  EXPECT_EQ(package.ExtraFiles[0].From, once.ExtraFiles[0].From);
  EXPECT_EQ(package.Windows.Msix.Capabilities, once.Windows.Msix.Capabilities);
}

// Rows cover a scope given in other capitals, target aliases (unpacked for dir, APPX for msix), a
// repeated target, and an empty list, which becomes inno. A blank scope is accepted and stays
// exactly as written.
TEST(ValidateBuildConfig, ScopeAndTargetsMapTheirAliases) {
  struct Case {
    std::string scope, expectedScope;
    std::vector<std::string> targets;
    std::string expectedTarget;
  };
  for (const Case& c : std::vector<Case>{{"permachine", "perMachine", {"unpacked"}, "dir"},
                                         {" ", " ", {"APPX"}, "msix"},
                                         {"", "", {" zip ", "zip"}, "zip"},
                                         {"perUser", "perUser", {}, "inno"}}) {
    SampleProject project;
    project.resolved.Package.Windows.InstallScope = c.scope;
    // Set for every row because the APPX row turns into msix, which is refused without a
    // publisher. The other rows do not depend on it.
    project.resolved.Package.Windows.Msix.Publisher = "CN=x";
    project.resolved.Package.Targets = c.targets;
    ASSERT_FALSE(validateBuildConfig(project.build, nullptr)) << c.scope;
    EXPECT_EQ(project.resolved.Package.Windows.InstallScope, c.expectedScope);
    EXPECT_EQ(project.resolved.Package.Targets, std::vector<std::string>{c.expectedTarget});
  }
}

// A missing icon does not stop the build: it is reported as a warning and the setting is cleared.
// A folder at the path counts as a missing file.
TEST(ValidateBuildConfig, IconProblemsOnlyWarn) {
  SampleProject folder;
  folder.resolved.Package.Icon = folder.dir.file("app/data");
  RecordingLogger logger;
  ASSERT_FALSE(validateBuildConfig(folder.build, &logger));
  EXPECT_EQ(folder.resolved.Package.Icon, "");
  EXPECT_EQ(logger.warnings(),
            std::vector<std::string>{"icon file does not exist, ignoring: " + folder.dir.file("app/data")});

  SampleProject present;
  // One 1x1 image of four bytes after the header and its one entry.
  const std::string ico("\0\0\1\0\1\0\1\1\0\0\1\0\x20\0\4\0\0\0\x16\0\0\0abcd", 26);
  // The bytes hold NULs, so the string needs its explicit length: 6 for the header, 16 for the
  // entry and 4 of image data make 26.
  qh::testing::writeFile(present.dir.file("icons/app.ico"), ico);
  present.resolved.Package.Icon = present.dir.file("icons/../icons/app.ico");
  ASSERT_FALSE(validateBuildConfig(present.build, nullptr));
  // An icon that is accepted stays set, with its path cleaned.
  EXPECT_EQ(present.resolved.Package.Icon, present.dir.file("icons/app.ico"));
}

// A file that is there but cannot be used is an error, in contrast to a missing one, which is a
// warning. The message keeps the relative path from the configuration, not an absolute one.
TEST(ValidateBuildConfig, AnIconThatIsNoIcoFileFailsNamingTheKeyAndThePathAsWritten) {
  struct Case {
    std::string bytes, error;
  } cases[] = {
      {std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
       "package.icon icons/app.png is a PNG image; a Windows .ico is needed"},
      {"GIF89a", "package.icon icons/app.png cannot be read as a Windows .ico: invalid ICO header: reserved must be 0"},
      {std::string("\0\0\1\0\0\0", 6),
       "package.icon icons/app.png cannot be read as a Windows .ico: ICO contains no images"},
  };
  for (const Case& c : cases) {
    SampleProject project;
    qh::testing::writeFile(project.dir.file("icons/app.png"), c.bytes);
    // Makes the relative icon path resolve inside the project. Being declared after project, it is
    // destroyed first, while that folder still stands.
    qh::testing::ScopedCwd cwd(project.dir.path());
    project.resolved.Package.Icon = "icons/app.png";
    EXPECT_EQ(validateBuildConfig(project.build, nullptr).message(), c.error);
  }
}

// One builder is used throughout, although the paths change after it is made: validate reads the
// project's current settings at each call. The same calls also write cleaned paths back into the
// project.
TEST(BuilderValidate, LicenceAlwaysAndCertificateOnlyWhenSigning) {
  SampleProject project;
  RecordingLogger logger;
  testing::NoResources resources;
  StandardPackers packers;
  Builder builder(project.build, logger, resources, packers);
  project.build.LicensePath = project.dir.file("LICENSE");
  EXPECT_EQ(builder.validate().message(), "license file does not exist: " + project.dir.file("LICENSE"));
  qh::testing::writeFile(project.dir.file("LICENSE"), "MIT");
  project.build.LicensePath = project.dir.file("x/../LICENSE");
  ASSERT_FALSE(builder.validate());
  EXPECT_EQ(project.build.LicensePath, project.dir.file("LICENSE"));

  project.resolved.Signing = config::ResolvedSigningConfig{};
  project.resolved.Signing->Enabled = false;
  project.resolved.Signing->Windows.Pfx = project.dir.file("missing.pfx");
  // With signing switched off, the missing certificate is not looked for, so the same path that
  // fails below passes here.
  EXPECT_FALSE(builder.validate());

  project.resolved.Signing->Enabled = true;
  EXPECT_EQ(builder.validate().message(), "PFX certificate does not exist: " + project.dir.file("missing.pfx"));

  // Blanks around the path are trimmed before it is made absolute.
  qh::testing::writeFile(project.dir.file("cert.pfx"), "pfx");
  project.resolved.Signing->Windows.Pfx = "  " + project.dir.file("cert.pfx") + "\t";
  ASSERT_FALSE(builder.validate());
  EXPECT_EQ(project.resolved.Signing->Windows.Pfx, project.dir.file("cert.pfx"));
}

}  // namespace
}  // namespace qh::packer
