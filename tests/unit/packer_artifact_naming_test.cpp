// Artifact names from templates, the rename inside the output folder, and
// the setup and signing target vocabularies.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "packer/artifact_naming.h"
#include "packer/rename_in_same_dir.h"
#include "packer/setup_targets.h"
#include "packer/sign_targets.h"
#include "packer_test_support.h"

namespace qh::packer {
namespace {

using qh::testing::readFile;
using qh::testing::writeFile;
namespace fs = std::filesystem;

// These tests follow an artifact name from its template to the file on disk. A template is
// rendered from a set of variables, checked to be a plain file name, given an extension where it
// lacks one, and then used to rename the packed file or folder within its own directory. The later
// tests drive the same steps through a Builder, whose result must carry the new path, and the last
// ones map the spellings users may write for setup and signing targets to the canonical names.
// Refused renames are also checked for leaving the files as they were.
ArtifactNameVars demo(const char* type, const char* ext) {
  return {"Demo", "Demo Pro", "1.2", "", "", type, ext};
}

TEST(RenderArtifactName, ReplacesTheNineVariablesInOnePass) {
  struct Case {
    std::string tmpl;
    ArtifactNameVars vars;
    std::string expected;
  };
  // The operating system and architecture are empty in demo() and come out as windows and amd64;
  // the last row gives both and they are used as given. Unknown names and names in another case
  // stay as written, and "${${name}}" has only its inner part replaced. A blank template gives an
  // empty name without an error.
  for (const Case& c : std::vector<Case>{
           {"${name}-${version}-${arch}", demo("setup", "exe"), "Demo-1.2-amd64"},
           {"${appName}|${productName}|${os}|${platform}|${type}|${ext}", demo("update", "bin"),
            "Demo|Demo Pro|windows|windows|update|bin"},
           {"${name}-${foo}-${NAME}", demo("setup", "exe"), "Demo-${foo}-${NAME}"},
           {"${${name}}", demo("setup", "exe"), "${Demo}"},
           {"  ${name}  ", demo("setup", "exe"), "Demo"},
           {" ", demo("setup", "exe"), ""},
           {"${os}-${arch}", {"n", "p", "v", "linux", "arm64", "setup", ""}, "linux-arm64"},
       }) {
    auto rendered = renderArtifactName(c.tmpl, c.vars);
    ASSERT_TRUE(rendered.ok()) << c.tmpl << ": " << rendered.error().message();
    EXPECT_EQ(*rendered, c.expected) << c.tmpl;
  }
  // Replaced text is not scanned again.
  ArtifactNameVars tricky = demo("setup", "exe");
  // The name itself looks like a variable. Scanning the result again would turn it into 1.2.
  tricky.name = "${version}";
  EXPECT_EQ(*renderArtifactName("${name}", tricky), "${version}");
}

TEST(RenderArtifactName, RefusesNamesThatAreNoPlainFileName) {
  struct Case {
    std::string tmpl;
    std::string message;
  };
  ArtifactNameVars vars = demo("setup", "exe");
  // The name is checked after rendering, so "${name}\\.." is reported as "Demo\\..", quoted and
  // escaped. The row with a NUL gives its length of 3, because a string built from the bare
  // literal would end at the NUL.
  for (const Case& c : std::vector<Case>{
           {"${ext}", "artifactName rendered to empty"},
           {"x/y", "artifactName must not contain path separators: \"x/y\""},
           {"${name}\\..", "artifactName must not contain path separators: \"Demo\\\\..\""},
           {".", "invalid artifactName: \".\""},
           {"..", "invalid artifactName: \"..\""},
           {"C:${name}", "invalid artifactName (drive letter/URL not allowed): \"C:Demo\""},
           {"a\tb", "artifactName must not contain control characters: \"a\\tb\""},
           {std::string("a\0b", 3), "artifactName must not contain control characters: \"a\\x00b\""},
       }) {
    // An empty extension makes "${ext}" render to nothing. Unlike a blank template, that is an
    // error.
    vars.ext = c.tmpl == "${ext}" ? "" : "exe";
    EXPECT_EQ(renderArtifactName(c.tmpl, vars).error().message(), c.message) << c.tmpl;
  }
}

TEST(EnsureExt, AppendsOnlyWhenMissing) {
  struct Case {
    const char *name, *ext, *expected;
  };
  // The comparison ignores case, looks at the final suffix and needs the dot: "Demo.EXE" is kept,
  // while "Demo.exe.bak" and "Demoexe" gain ".exe". An added extension is lower-cased and may be
  // given with its own dot; an empty name stays empty.
  for (const Case& c : std::vector<Case>{{"Demo.EXE", "exe", "Demo.EXE"},
                                         {"Demo.exe.bak", "exe", "Demo.exe.bak.exe"},
                                         {" Demo ", ".BIN", "Demo.bin"},
                                         {"Demo-v1.2.3", "", "Demo-v1.2.3"},
                                         {"Demoexe", "exe", "Demoexe.exe"},
                                         {"", "exe", ""}}) {
    EXPECT_EQ(ensureExt(c.name, c.ext), c.expected) << c.name;
  }
}

TEST(RenameInSameDir, MovesReplacesAndKeeps) {
  qh::testing::TempDir dir;
  writeFile(dir.file("out/a.exe"), "new");
  writeFile(dir.file("out/b.exe"), "old");
  // The spaces around the new name are trimmed, and the file already there is replaced.
  auto moved = renameInSameDir(dir.file("out/a.exe"), " b.exe ");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_EQ(*moved, dir.file("out/b.exe"));
  EXPECT_EQ(readFile(*moved), "new");
  EXPECT_FALSE(fs::exists(dir.file("out/a.exe")));

  // Renaming to the present name, or to a blank one, succeeds and returns the present path. The
  // file must not be removed as its own obstacle.
  EXPECT_EQ(*renameInSameDir(*moved, "b.exe"), dir.file("out/b.exe"));
  EXPECT_EQ(*renameInSameDir(*moved, "  "), dir.file("out/b.exe"));
  EXPECT_EQ(renameInSameDir(*moved, "x/y.exe").error().message(),
            "target filename must not contain path separators: \"x/y.exe\"");
  EXPECT_EQ(renameInSameDir(*moved, "..").error().message(), "invalid target filename: \"..\"");
  EXPECT_TRUE(fs::exists(dir.file("out/b.exe")));
}

// The old folder is replaced as a whole and not merged into, so a stale file from an earlier build
// cannot end up in the new artifact.
TEST(RenameInSameDir, FolderArtifactReplacesAFolder) {
  qh::testing::TempDir dir;
  writeFile(dir.file("out/Demo-v1/App.exe"), "new");
  writeFile(dir.file("out/portable/stale.txt"), "old");
  auto moved = renameInSameDir(dir.file("out/Demo-v1"), "portable");
  ASSERT_TRUE(moved.ok()) << moved.error().message();
  EXPECT_TRUE(fs::exists(dir.file("out/portable/App.exe")));
  EXPECT_FALSE(fs::exists(dir.file("out/portable/stale.txt")));
}

TEST(RenameInSameDir, NeverReplacesBuildInputsOrAFolderWithAFile) {
  qh::testing::TempDir dir;
  writeFile(dir.file("out/Demo-Setup-1.exe"), "setup");
  writeFile(dir.file("out/app/App.exe"), "input");
  writeFile(dir.file("out/LICENSE.exe"), "licence");
  // The second input is spelled with "./" on purpose: paths have to be compared by the place they
  // lead to, while the message repeats the input as it was given.
  std::vector<std::string> inputs = {dir.file("out/app/App.exe"), dir.file("out/./LICENSE.exe")};

  EXPECT_EQ(renameInSameDir(dir.file("out/Demo-Setup-1.exe"), "LICENSE.exe", inputs).error().message(),
            "refusing to replace " + dir.file("out/LICENSE.exe") + ": it holds the build input " +
                dir.file("out/./LICENSE.exe"));
  // No inputs are passed, so the refusal comes from the kinds alone: a file may not take the place
  // of a folder.
  EXPECT_EQ(renameInSameDir(dir.file("out/Demo-Setup-1.exe"), "app", {}).error().message(),
            "refusing to replace the folder " + dir.file("out/app") + " with the file " +
                dir.file("out/Demo-Setup-1.exe"));
  // Here both are folders, which would be allowed but for the input inside the target.
  fs::create_directories(dir.file("out/Demo-v1"));
  EXPECT_EQ(renameInSameDir(dir.file("out/Demo-v1"), "app", inputs).error().message(),
            "refusing to replace " + dir.file("out/app") + ": it holds the build input " +
                dir.file("out/app/App.exe"));
  // Reached through a link to the output folder: still the same input.
  fs::create_directory_symlink(dir.file("out"), dir.file("alias"));
  EXPECT_TRUE(renameInSameDir(dir.file("alias/Demo-Setup-1.exe"), "LICENSE.exe", inputs).error());

  // After all the refusals the inputs and the setup still hold their content, so a rename is
  // refused before anything is moved or deleted.
  EXPECT_EQ(readFile(dir.file("out/app/App.exe")), "input");
  EXPECT_EQ(readFile(dir.file("out/LICENSE.exe")), "licence");
  EXPECT_EQ(readFile(dir.file("out/Demo-Setup-1.exe")), "setup");
}

// A sample project with a Builder on top. The builder is declared last because members are
// initialised in order of declaration and it is given the ones before it. Tests change the
// configuration after the builder exists, and it works with the changed values.
struct NamingProject : testing::SampleProject {
  testing::RecordingLogger logger;
  testing::NoResources resources;
  StandardPackers packers;
  Builder builder{build, logger, resources, packers};
  NamingProject() { fs::create_directories(build.OutputDir); }
  std::string out(const std::string& name) { return build.OutputDir + "/" + name; }
};

TEST(ApplyArtifactNaming, RenamesUpdateAndManifestByTheirTemplates) {
  NamingProject p;
  p.build.Version = "1.2";
  // Both templates are the same text; the extensions taken from the packed files keep the results
  // apart, as Demo-1.2-amd64.bin and Demo-1.2-amd64.json. Of ".manifest.json" just the last part
  // is carried over.
  p.resolved.Package.UpdateArtifactName = "${name}-${version}-${arch}";
  p.resolved.Package.ManifestArtifactName = "${name}-${version}-${arch}";
  writeFile(p.out("Demo-Update-1.2.bin"), "chunks");
  writeFile(p.out("Demo-Update-1.2.manifest.json"), "{}");
  PackageResult update{p.out("Demo-Update-1.2.bin"), PackageTypeUpdate, "md5", 6,
                       {{p.out("Demo-Update-1.2.manifest.json"), ArtifactTypeManifest, "m", 2}}};
  // The call returns an error that is empty on success, hence the ASSERT_FALSE. It updates the
  // paths inside the result in place and leaves the digest alone.
  ASSERT_FALSE(p.builder.applyArtifactNaming(update));
  EXPECT_EQ(update.Path, p.out("Demo-1.2-amd64.bin"));
  EXPECT_EQ(update.Artifacts[0].Path, p.out("Demo-1.2-amd64.json"));
  EXPECT_EQ(update.MD5, "md5");
  EXPECT_EQ(readFile(update.Path), "chunks");
  EXPECT_EQ(readFile(update.Artifacts[0].Path), "{}");

  // The setup may not take the place of the update package it ran after.
  p.resolved.Package.Targets = {"dir"};
  // Renders to Demo-1.2-amd64.bin, the name the update package has just been given.
  p.resolved.Package.ArtifactName = "${name}-${version}-${arch}.bin";
  fs::create_directories(p.out("Demo-v1.2"));
  PackageResult setup{p.out("Demo-v1.2"), PackageTypeFull, "", 0, {}};
  EXPECT_TRUE(p.builder.renameSetupArtifact(setup));
  EXPECT_EQ(readFile(p.out("Demo-1.2-amd64.bin")), "chunks");
}

TEST(RenameSetupArtifact, ExtensionComesFromThePackerOutput) {
  struct Case {
    std::string target, produced, tmpl, expected;
  };
  // The extension is that of the packed file in lower case, so ".ZIP" gives "zip", and it is not
  // added twice to "Demo.EXE". A folder has none: "Demo-v1.2.3" does not count as ending in ".3",
  // and "[${ext}]" becomes "[]". The last row renders to the name the file already has.
  for (const Case& c : std::vector<Case>{
           {"inno", "Demo-Setup-1.2.3.exe", "${name}-${version}-${arch}", "Demo-1.2.3-amd64.exe"},
           {"inno", "Demo-Setup-1.2.3.exe", "${name}.EXE", "Demo.EXE"},
           {"zip", "Demo-Setup-1.2.3.ZIP", "${name}-${type}.${ext}", "Demo-setup.zip"},
           {"dir", "Demo-v1.2.3", "${name}-portable", "Demo-portable"},
           {"dir", "Demo-v1.2.3", "${name}[${ext}]", "Demo[]"},
           {"inno", "Demo-Setup-1.2.3.exe", "Demo-Setup-${version}", "Demo-Setup-1.2.3.exe"},
       }) {
    NamingProject p;
    p.resolved.Package.Targets = {c.target};
    p.resolved.Package.ArtifactName = c.tmpl;
    // The folder target produces a directory, so a file is written inside it to bring it into
    // being.
    if (c.target == "dir") {
      writeFile(p.out(c.produced + "/App.exe"), "MZ");
    } else {
      writeFile(p.out(c.produced), "setup");
    }
    PackageResult setup{p.out(c.produced), PackageTypeFull, "", 0, {}};
    ASSERT_FALSE(p.builder.renameSetupArtifact(setup)) << c.tmpl;
    EXPECT_EQ(setup.Path, p.out(c.expected)) << c.tmpl;
    EXPECT_TRUE(fs::exists(setup.Path)) << c.tmpl;
  }
}

TEST(SetupTargets, OneSupportedTarget) {
  struct Case {
    std::vector<std::string> targets;
    std::string target, message;
  };
  // An empty list and a blank entry both mean inno. Several entries are accepted when they resolve
  // to one target, as "Inno" and "innosetup" do, and refused when they do not. The messages repeat
  // the target in the user's own spelling.
  for (const Case& c : std::vector<Case>{
           {{}, "inno", ""},
           {{"Inno", "innosetup"}, "inno", ""},
           {{" default "}, "inno", ""},
           {{""}, "inno", ""},
           {{"unpack"}, "dir", ""},
           {{"Unpacked", "dir"}, "dir", ""},
           {{"appx"}, "msix", ""},
           {{"zip", "dir"}, "", "package.targets currently supports exactly one target, got [zip dir]"},
           {{"dmg"}, "", "package.targets contains unsupported target \"dmg\" on current OS windows"},
           {{"AppImage"}, "", "package.targets contains unsupported target \"AppImage\" on current OS windows"},
           {{"nsis"}, "", "package.targets contains unsupported target \"nsis\" on current OS windows"},
       }) {
    auto target = effectiveSetupTarget(c.targets);
    EXPECT_EQ(target.ok() ? *target : target.error().message(), c.message.empty() ? c.target : c.message);
  }
  testing::SampleProject project;
  testing::RecordingLogger logger;
  testing::NoResources resources;
  StandardPackers packers;
  Builder builder(project.build, logger, resources, packers);
  // Two different targets are an error for effectiveSetupTarget, but currentSetupTarget returns a
  // plain name and falls back to inno.
  project.resolved.Package.Targets = {"zip", "dir"};
  EXPECT_EQ(builder.currentSetupTarget(), "inno");
  project.resolved.Package.Targets = {"ZIP"};
  EXPECT_EQ(builder.currentSetupTarget(), "zip");
}

// Aliases are folded into canonical names, and the set merges those that coincide. An empty list
// selects the defaults.
TEST(SignTargets, AliasesAndDefaults) {
  EXPECT_EQ(targetsSet({"Installer", "LAUNCHER.EXE"}, kDefaultSignTargets),
            (std::set<std::string>{"setup", "launcher"}));
  EXPECT_EQ(targetsSet({}, kDefaultSignTargets), (std::set<std::string>{"setup", "app", "launcher", "updater"}));
  // "exe" stands for the setup, the blank entry is dropped, and "dll", which is no alias, is
  // passed through as it is.
  EXPECT_EQ(targetsSet({" app-bundle ", "exe", "", "Updater.exe", "dll"}, kDefaultSignTargets),
            (std::set<std::string>{"app", "setup", "updater", "dll"}));
  // "dmg" is accepted here as a name for the setup, although it is refused as a setup target
  // above.
  EXPECT_EQ(normalizeSignTarget(" DMG "), "setup");
  EXPECT_EQ(normalizeSignTarget("  "), "");
}

}  // namespace
}  // namespace qh::packer
