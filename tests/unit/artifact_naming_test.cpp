// Artifact names from templates, and the renames of the update package, its
// manifest and the setup artifact.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "packer/build.h"
#include "packer/naming/artifact_name_checks.h"
#include "packer/naming/artifact_naming.h"
#include "support/packer_project.h"
#include "support/recording_logger.h"
#include "support/temp_dir.h"

namespace qh::packer {
namespace {

using qh::testing::readFile;
using qh::testing::writeFile;
namespace fs = std::filesystem;

// The two empty strings are the operating system and the architecture. The expected names show
// what they fall back to: windows and amd64.
ArtifactNameVars demo(const char* type, const char* ext) { return {"Demo", "Demo Pro", "1.2", "", "", type, ext}; }

// Unknown variables and ones in another letter case stay as typed, and blanks around the result
// are trimmed.
TEST(RenderArtifactName, ReplacesTheNineVariablesInOnePass) {
  struct Case {
    std::string tmpl;
    ArtifactNameVars vars;
    std::string expected;
  };
  // In "${${name}}" only the inner variable is replaced, which leaves "${Demo}". A blank template
  // renders to an empty name without an error, and the last case shows that a given system and
  // architecture override the defaults.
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
  // The value itself looks like a variable; a second pass over the result would turn it into 1.2.
  tricky.name = "${version}";
  EXPECT_EQ(*renderArtifactName("${name}", tricky), "${version}");
}

// The message is compared in full, including the rendered name, which is quoted with backslashes
// and control characters escaped.
TEST(RenderArtifactName, RefusesNamesThatAreNoPlainFileName) {
  struct Case {
    std::string tmpl;
    std::string message;
  };
  ArtifactNameVars vars = demo("setup", "exe");
  // Both kinds of slash count as separators on every platform. The last template is built with an
  // explicit length of 3, because a plain C string would end at its zero byte.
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
    // Only the first template needs an empty extension, so that a template that is not blank
    // renders to nothing, which is an error.
    vars.ext = c.tmpl == "${ext}" ? "" : "exe";
    EXPECT_EQ(renderArtifactName(c.tmpl, vars).error().message(), c.message) << c.tmpl;
  }
}

// The existing extension is compared without regard to case and kept as typed, so "Demo.EXE"
// stays. Only the last one counts: "Demo.exe.bak" gets another .exe. An added extension is
// lower-cased and its leading dot is optional, the name is trimmed, and an empty name or extension
// adds nothing.
TEST(EnsureExt, AppendsOnlyWhenMissing) {
  struct Case {
    const char *name, *ext, *expected;
  };
  for (const Case& c : std::vector<Case>{{"Demo.EXE", "exe", "Demo.EXE"},
                                         {"Demo.exe.bak", "exe", "Demo.exe.bak.exe"},
                                         {" Demo ", ".BIN", "Demo.bin"},
                                         {"Demo-v1.2.3", "", "Demo-v1.2.3"},
                                         {"Demoexe", "exe", "Demoexe.exe"},
                                         {"", "exe", ""}}) {
    EXPECT_EQ(ensureExt(c.name, c.ext), c.expected) << c.name;
  }
}

// A sample project with a builder ready to rename artifacts. The builder is constructed from the
// members above it, so it has to stay declared after them.
struct NamingProject : testing::SampleProject {
  qh::testing::RecordingLogger logger;
  testing::NoResources resources;
  StandardPackers packers;
  Builder builder{build, logger, resources, packers};
  // The tests place their artifacts straight into the output folder.
  NamingProject() { fs::create_directories(build.OutputDir); }
  std::string out(const std::string& name) { return build.OutputDir + "/" + name; }
};

// Renames a finished update package and its manifest, then lets a setup artifact claim the same
// name.
TEST(ApplyArtifactNaming, RenamesUpdateAndManifestByTheirTemplates) {
  NamingProject p;
  p.build.Version = "1.2";
  // Both templates are the same text; the extensions .bin and .json, added because the templates
  // name none, keep the two files apart.
  p.resolved.Package.UpdateArtifactName = "${name}-${version}-${arch}";
  p.resolved.Package.ManifestArtifactName = "${name}-${version}-${arch}";
  // Real files are needed, since the rename happens on disk as well as in the result's paths.
  writeFile(p.out("Demo-Update-1.2.bin"), "chunks");
  writeFile(p.out("Demo-Update-1.2.manifest.json"), "{}");
  PackageResult update{.Path = p.out("Demo-Update-1.2.bin"),
                       .PackageType = PackageTypeUpdate,
                       .MD5 = "md5",
                       .Size = 6,
                       .Artifacts = {{.Path = p.out("Demo-Update-1.2.manifest.json"),
                                      .Type = ArtifactTypeManifest,
                                      .MD5 = "m",
                                      .Size = 2,
                                      .SHA512 = ""}},
                       .SHA512 = ""};
  // An Error tests as true when it holds a failure, so false means success here.
  ASSERT_FALSE(p.builder.applyArtifactNaming(update));
  EXPECT_EQ(update.Path, p.out("Demo-1.2-amd64.bin"));
  EXPECT_EQ(update.Artifacts[0].Path, p.out("Demo-1.2-amd64.json"));
  // The made-up checksum survives, which shows that renaming carries it over and does not compute
  // it from the file.
  EXPECT_EQ(update.MD5, "md5");
  EXPECT_EQ(readFile(update.Path), "chunks");
  EXPECT_EQ(readFile(update.Artifacts[0].Path), "{}");

  // The setup may not take the place of the update package it ran after.
  p.resolved.Package.Targets = {"dir"};
  // Renders to Demo-1.2-amd64.bin, the name the update package has just been given.
  p.resolved.Package.ArtifactName = "${name}-${version}-${arch}.bin";
  fs::create_directories(p.out("Demo-v1.2"));
  PackageResult setup;
  setup.Path = p.out("Demo-v1.2");
  setup.PackageType = PackageTypeFull;
  // The rename has to fail, and the check after it shows that the update package still holds its
  // own bytes.
  EXPECT_TRUE(p.builder.renameSetupArtifact(setup));
  EXPECT_EQ(readFile(p.out("Demo-1.2-amd64.bin")), "chunks");
}

// Templates without an extension get that of the file the packer produced, and a folder gets none.
TEST(RenameSetupArtifact, ExtensionComesFromThePackerOutput) {
  struct Case {
    std::string target, produced, tmpl, expected;
  };
  // "${name}.EXE" already matches .exe apart from case and is kept. The produced .ZIP reaches
  // ${ext} in lower case, while for a folder ${ext} is empty and gives "Demo[]". The last template
  // renders to the name the file already has, which must succeed and leave it in place.
  for (const Case& c : std::vector<Case>{
           {"inno", "Demo-Setup-1.2.3.exe", "${name}-${version}-${arch}", "Demo-1.2.3-amd64.exe"},
           {"inno", "Demo-Setup-1.2.3.exe", "${name}.EXE", "Demo.EXE"},
           {"zip", "Demo-Setup-1.2.3.ZIP", "${name}-${type}.${ext}", "Demo-setup.zip"},
           {"dir", "Demo-v1.2.3", "${name}-portable", "Demo-portable"},
           {"dir", "Demo-v1.2.3", "${name}[${ext}]", "Demo[]"},
           {"inno", "Demo-Setup-1.2.3.exe", "Demo-Setup-${version}", "Demo-Setup-1.2.3.exe"},
       }) {
    // A fresh project for each case, so one case's files cannot stand in the way of the next.
    NamingProject p;
    p.resolved.Package.Targets = {c.target};
    p.resolved.Package.ArtifactName = c.tmpl;
    // A dir target yields a folder, made here by writing a file inside it; the other targets yield
    // a single file.
    if (c.target == "dir") {
      writeFile(p.out(c.produced + "/App.exe"), "MZ");
    } else {
      writeFile(p.out(c.produced), "setup");
    }
    PackageResult setup;
    setup.Path = p.out(c.produced);
    setup.PackageType = PackageTypeFull;
    ASSERT_FALSE(p.builder.renameSetupArtifact(setup)) << c.tmpl;
    EXPECT_EQ(setup.Path, p.out(c.expected)) << c.tmpl;
    // The path in the result must match what is on disk, not just the expected text.
    EXPECT_TRUE(fs::exists(setup.Path)) << c.tmpl;
  }
}

// Checks names before anything is built: no artifact exists on disk here. The message blames the
// template when one was set, and otherwise says which name or version to change.
TEST(CheckArtifactNames, RefusesNamesWindowsCannotHoldWithTheTemplateOrWhatMadeThem) {
  struct Case {
    std::string target, key, tmpl, version;
    std::string message;  // empty: accepted
  };
  // A device name is refused when it is all that precedes the extension, so "nul.zip" fails but
  // "COM1-setup.exe" passes. A dot matters only at the very end: version "1.2." spoils the folder
  // "Demo-v1.2." but not a zip, whose extension follows it. Version "1*" fails although the setup
  // template leaves the version out, because the update package's default name still includes it.
  for (const Case& c : std::vector<Case>{
           {"dir", "artifactName", "con", "1.2",
            "package.artifactName \"con\" gives \"con\", which cannot exist on Windows: \"con\" is a device name "
            "that Windows reserves"},
           {"zip", "artifactName", "nul", "1.2",
            "package.artifactName \"nul\" gives \"nul.zip\", which cannot exist on Windows: \"nul\" is a device "
            "name that Windows reserves"},
           {"inno", "artifactName", "${name}<${version}>", "1.2",
            "package.artifactName \"${name}<${version}>\" gives \"Demo<1.2>.exe\", which cannot exist on Windows: "
            "holds '<', which Windows file names cannot hold"},
           {"dir", "artifactName", "${name}-${version}", "1.2.",
            "package.artifactName \"${name}-${version}\" gives \"Demo-1.2.\", which cannot exist on Windows: ends "
            "in a dot, which Windows drops from file names"},
           {"zip", "updateArtifactName", "${name}|${version}", "1.2",
            "package.updateArtifactName \"${name}|${version}\" gives \"Demo|1.2.bin\", which cannot exist on "
            "Windows: holds '|', which Windows file names cannot hold"},
           {"zip", "manifestArtifactName", "Aux", "1.2",
            "package.manifestArtifactName \"Aux\" gives \"Aux.json\", which cannot exist on Windows: \"Aux\" is a "
            "device name that Windows reserves"},
           {"dir", "", "", "1.2.",
            "the setup folder would be named \"Demo-v1.2.\", which cannot exist on Windows: ends in a dot, which "
            "Windows drops from file names; change package.name or the version, or name it with package.artifactName"},
           {"msix", "", "", "1.2?",
            "the setup artifact would be named \"Demo-Setup-1.2?.msix\", which cannot exist on Windows: holds '?', "
            "which Windows file names cannot hold; change package.name or the version, or name it with "
            "package.artifactName"},
           {"zip", "artifactName", "${name}", "1*",
            "the update package would be named \"Demo-Update-1*.bin\", which cannot exist on Windows: holds '*', "
            "which Windows file names cannot hold; change package.name or the version, or name it with "
            "package.updateArtifactName"},
           {"inno", "artifactName", "COM1-setup", "1.2", ""},
           {"dir", "artifactName", "${name}", "1.2.", ""},
           {"zip", "", "", "1.2.", ""},
       }) {
    SCOPED_TRACE(c.key + " " + c.tmpl + " " + c.version);
    testing::SampleProject p;
    p.resolved.Package.Targets = {c.target};
    p.build.Version = c.version;
    // At most one template is set; an empty key leaves all three alone, so the default names are
    // checked.
    if (c.key == "artifactName") p.resolved.Package.ArtifactName = c.tmpl;
    if (c.key == "updateArtifactName") p.resolved.Package.UpdateArtifactName = c.tmpl;
    if (c.key == "manifestArtifactName") p.resolved.Package.ManifestArtifactName = c.tmpl;
    // Success has an empty message, so this one comparison covers accepted and refused names
    // alike.
    EXPECT_EQ(checkArtifactNames(p.build, c.target).message(), c.message);
  }
}

}  // namespace
}  // namespace qh::packer
