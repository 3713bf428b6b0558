// The latest.json model: lenient platform entries, platform and
// architecture lookup, and the resolution of version and metadata path.
#include <gtest/gtest.h>

#include "util/release_index.h"

namespace qh::util {
namespace {

// Parses a document the calling test needs to be valid. A failed parse is recorded with EXPECT and
// answered with an empty LatestInfo, so the test goes on without dereferencing a Result that holds
// no value.
LatestInfo parsed(const std::string& text) {
  Result<LatestInfo> latest = parseLatestInfo(text);
  EXPECT_TRUE(latest.ok()) << latest.error().message();
  return latest.ok() ? *latest : LatestInfo{};
}

// The slashes at both ends are there to be trimmed: for 5.0.0, windows and x64 this gives
// "/5.0.0/windows/x64/meta.json/", while the table expects "5.0.0/windows/x64/meta.json". What a
// builder returns is thus normalised like a path read from the document.
std::string bundlePath(const std::string& version, const std::string& platform, const std::string& arch) {
  return "/" + version + "/" + platform + "/" + arch + "/meta.json/";
}

// One document holds the lenient cases together. "Version" is read despite its capital, and
// strings lose outer blanks and paths their outer slashes. Beside the version, "note", "count" and
// "broken" make no architecture and no error. Under "arches", "empty" is dropped because both of
// its fields are blank once trimmed.
TEST(ReleaseIndexTest, ReadsArchitecturesFromArchesAndBesideTheVersion) {
  LatestInfo latest = parsed(R"({
    "version": "9.9.9",
    "platforms": {
      "windows": {
        "Version": " 1.2.0 ",
        "meta_path": "/1.2.0/windows/meta.json/",
        "x64": {"meta_path": "1.2.0/windows/x64/meta.json"},
        "arm64": {"version": "1.1.0"},
        "note": "a plain text",
        "count": 3,
        "broken": {"version": 5},
        "arches": {
          "x64": {"version": "0.0.1"},
          " x86 ": {"version": "1.0.0", "uploaded_at": " today "},
          "empty": {"version": " ", "meta_path": "//"}
        }
      },
      "gone": null
    }
  })");
  // A platform given as null keeps its key and has no value, so it counts here and at("gone") does
  // not throw.
  ASSERT_EQ(latest.Platforms.size(), 2u);
  EXPECT_FALSE(latest.Platforms.at("gone").has_value());
  const PlatformLatestInfo& windows = *latest.Platforms.at("windows");
  EXPECT_EQ(windows.Version, "1.2.0");
  EXPECT_EQ(windows.MetaPath, "1.2.0/windows/meta.json");
  ASSERT_TRUE(windows.Arches.has_value());
  std::vector<std::string> keys;
  for (const auto& [key, arch] : *windows.Arches) keys.push_back(key);
  // Arches is a std::map, so the keys come out sorted, whatever their order in the document; " x86
  // " is stored under its trimmed key.
  EXPECT_EQ(keys, (std::vector<std::string>{"arm64", "x64", "x86"}));
  // The member beside the version replaces the same key from "arches".
  EXPECT_EQ(windows.Arches->at("x64").MetaPath, "1.2.0/windows/x64/meta.json");
  // The replacement is of the whole entry, not field by field: the "0.0.1" under "arches" does not
  // fill the version that the member beside it lacks.
  EXPECT_EQ(windows.Arches->at("x64").Version, "");
  EXPECT_EQ(windows.Arches->at("x86").UploadedAt, "today");
}

// Marks where leniency ends. A plain string is skipped beside a platform's version, but it is an
// error as a platform or as an entry of "arches". A platform's own version must be a string,
// "platforms" an object, and the document itself an object, so empty text fails too.
TEST(ReleaseIndexTest, MalformedDocumentsFail) {
  for (const char* text :
       {R"({"platforms": {"windows": "1.0.0"}})", R"({"platforms": {"windows": {"arches": {"x64": "1.0.0"}}}})",
        R"({"platforms": {"windows": {"version": 1}}})", R"({"platforms": []})", "[1]", ""}) {
    EXPECT_FALSE(parseLatestInfo(text).ok()) << text;
  }
}

TEST(ReleaseIndexTest, ResolvesVersionAndMetaPath) {
  // The second argument is the word wanted for the x64 family, so "AMD64" from the caller and
  // "X86_64" from the document both become "x64" and meet.
  auto arch = [](std::string_view a) { return normalizeArch(a, "x64"); };
  // The blank first key must be passed over. For windows and x64 the next one, "windows-x64",
  // finds "WINDOWS-X64" whatever the case, so 1.5.0 wins over the 1.0.0 of the plain "windows"
  // entry.
  auto keys = [](const std::string& platform, const std::string& arch) {
    return std::vector<std::string>{" ", platform + "-" + arch, platform};
  };
  // The lookup values are positional: architecture normaliser, path builder, platform keys, and
  // whether the top-level version may be used. An empty wantError means the row must succeed. An
  // empty wantMetaPath is a valid result, as a version without a path is enough.
  struct Case {
    std::string name;
    std::string document;
    std::string platform, arch;
    LatestLookup lookup;
    std::string wantVersion, wantMetaPath, wantError;
  } cases[] = {
      {"arch entry beside the version",
       R"({"platforms": {"windows": {"version": "2.0.0", "x64": {"meta_path": "2.0.0/windows/x64/m.json"}}}})",
       "Windows",
       "x64",
       {},
       "2.0.0",
       "2.0.0/windows/x64/m.json",
       ""},
      {"caller's arch word finds x64",
       R"({"platforms": {"windows": {"arches": {"x64": {"version": "3.1.0"}}}}})",
       "windows",
       "AMD64",
       {arch, nullptr, nullptr, false},
       "3.1.0",
       "",
       ""},
      {"stored key normalised by the caller",
       R"({"platforms": {"windows": {"arches": {"X86_64": {"version": "3.2.0"}}}}})",
       "windows",
       "amd64",
       {arch, nullptr, nullptr, false},
       "3.2.0",
       "",
       ""},
      {"platform's own entry when the arch is not listed",
       R"({"platforms": {"windows": {"version": "1.0.0", "meta_path": "1.0.0/w.json", "x64": {"version": "1.0.1"}}}})",
       "windows",
       "arm64",
       {},
       "1.0.0",
       "1.0.0/w.json",
       ""},
      {"missing arch without a platform version",
       R"({"platforms": {" Windows ": {"x64": {"version": "1.0.1"}}}})",
       "windows",
       "ARM64",
       {},
       "",
       "",
       "latest metadata platform  Windows  is missing arch arm64"},
      {"version from the metadata path",
       R"({"platforms": {"windows": {"x64": {"meta_path": "/4.5.6/windows/x64/meta.json"}}}})",
       "windows",
       "x64",
       {},
       "4.5.6",
       "4.5.6/windows/x64/meta.json",
       ""},
      {"builder fills a missing path",
       R"({"platforms": {"windows": {"version": "5.0.0"}}})",
       "windows",
       "x64",
       {nullptr, bundlePath, nullptr, false},
       "5.0.0",
       "5.0.0/windows/x64/meta.json",
       ""},
      {"no builder, no path",
       R"({"platforms": {"windows": {"version": "5.0.0"}}})",
       "windows",
       "x64",
       {},
       "5.0.0",
       "",
       ""},
      {"top level allowed",
       R"({"version": " 7.0.0 "})",
       "linux",
       "x64",
       {nullptr, bundlePath, nullptr, true},
       "7.0.0",
       "7.0.0/linux/x64/meta.json",
       ""},
      {"top level not allowed",
       R"({"version": "7.0.0"})",
       "linux",
       "x64",
       {},
       "",
       "",
       "latest metadata is missing platforms"},
      {"top level allowed but blank",
       R"({"version": " ", "platforms": {}})",
       "linux",
       "x64",
       {nullptr, nullptr, nullptr, true},
       "",
       "",
       "latest metadata is missing version or platforms"},
      {"platform keys tried in order",
       R"({"platforms": {"windows": {"version": "1.0.0"}, "WINDOWS-X64": {"version": "1.5.0"}}})",
       "windows",
       "x64",
       {nullptr, nullptr, keys, false},
       "1.5.0",
       "",
       ""},
      {"missing platform",
       R"({"platforms": {"linux": {"version": "1.0.0"}}})",
       "Windows ",
       " X64",
       {},
       "",
       "",
       "latest metadata is missing platform windows/x64"},
      {"null platform",
       R"({"platforms": {"windows": null}})",
       "windows",
       "x64",
       {},
       "",
       "",
       "latest metadata is missing platform windows/x64"},
      {"platform without anything usable",
       R"({"platforms": {"windows": {"uploaded_at": "x"}}})",
       "windows",
       "x64",
       {},
       "",
       "",
       "platform windows has no available version info"},
  };
  for (const Case& c : cases) {
    LatestInfo latest = parsed(c.document);
    Result<LatestVersion> got = resolveLatestVersionAndMetaPath(&latest, c.platform, c.arch, c.lookup);
    if (!c.wantError.empty()) {
      // A row that succeeds against expectation compares "" with the wanted message, so it fails
      // here without asking a good Result for its error. The version and path are not looked at
      // for rows that want an error.
      EXPECT_EQ(got.ok() ? "" : got.error().message(), c.wantError) << c.name;
      continue;
    }
    // ASSERT leaves the test at the first row that fails to resolve, because the next two lines
    // dereference the result.
    ASSERT_TRUE(got.ok()) << c.name << ": " << got.error().message();
    EXPECT_EQ(got->Version, c.wantVersion) << c.name;
    EXPECT_EQ(got->MetaPath, c.wantMetaPath) << c.name;
  }
  // A null index is reported as an error by both entry points, not dereferenced.
  EXPECT_EQ(resolveLatestVersionAndMetaPath(nullptr, "windows", "x64", {}).error().message(), "latest is nil");
  EXPECT_EQ(selectPlatformLatestInfo(nullptr, "windows", "x64", {}).error().message(), "latest is nil");
}

// The struct is filled by hand, so no parser has trimmed it: the resolver itself must see " " as
// no version, cut "/8.0.0/x/" to "8.0.0/x" and take the first segment, 8.0.0.
TEST(ReleaseIndexTest, AnEntryWithAPathButNoVersionTakesItFromThePath) {
  LatestInfo latest;
  latest.Platforms["windows"] =
      PlatformLatestInfo{"", "", "", std::map<std::string, ArchLatestInfo>{{"x64", {" ", "/8.0.0/x/", ""}}}};
  Result<LatestVersion> got = resolveLatestVersionAndMetaPath(&latest, "windows", "x64", {});
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(got->Version, "8.0.0");
  EXPECT_EQ(got->MetaPath, "8.0.0/x");
  // With only an upload time left, the entry is still found but gives neither a version nor a path
  // to take one from. The error therefore names the platform and the architecture.
  latest.Platforms["windows"]->Arches->at("x64").MetaPath = "";
  latest.Platforms["windows"]->Arches->at("x64").UploadedAt = "only";
  EXPECT_EQ(resolveLatestVersionAndMetaPath(&latest, "windows", "x64", {}).error().message(),
            "latest info for windows/x64 is missing version");
}

// The second argument of currentPlatform matters only for darwin: it is ignored for windows,
// replaces "darwin" when given, and leaves it alone when blank. The error for an unknown platform
// quotes the word untrimmed, hence the two spaces.
TEST(ReleaseIndexTest, PlatformAndArchWords) {
  EXPECT_EQ(*currentPlatform(" Windows ", "macos"), "windows");
  EXPECT_EQ(*currentPlatform("linux", ""), "linux");
  EXPECT_EQ(*currentPlatform("darwin", " MacOS "), "macos");
  EXPECT_EQ(*currentPlatform("darwin", " "), "darwin");
  EXPECT_EQ(currentPlatform(" FreeBSD", "").error().message(), "unsupported platform:  FreeBSD");

  // The second argument names the x64 family and falls back to "x64" when blank. "AArch64" has a
  // fixed result, and a word outside both groups, such as IA32, is only trimmed and lowercased.
  EXPECT_EQ(normalizeArch(" AMD64 ", "amd64"), "amd64");
  EXPECT_EQ(normalizeArch("x86_64", " "), "x64");
  EXPECT_EQ(normalizeArch("AArch64", "x64"), "arm64");
  EXPECT_EQ(normalizeArch(" IA32 ", "x64"), "ia32");

  EXPECT_EQ(normalizeRelativePath(" //a/b// "), "a/b");
  // The version segment is trimmed again after the split, so " 1.0 " between slashes gives "1.0".
  EXPECT_EQ(extractVersionFromMetaPath("/ 1.0 /windows/x"), "1.0");
  EXPECT_EQ(extractVersionFromMetaPath(""), "");
}

}  // namespace
}  // namespace qh::util
