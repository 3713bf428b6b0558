// The MSIX packer: name and version rules, staging, the manifest checked by
// xmllint and Python's ElementTree, logos decoded with libpng, and Pack
// with a stand-in makeappx.
#include <gtest/gtest.h>
#include <png.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include "packer/packers/msix/certificate_subject.h"
#include "packer/packers/msix/identity.h"
#include "packer/packers/msix/logos.h"
#include "packer/packers/msix/manifest_text.h"
#include "packer/packers/msix/packer.h"
#include "packer/packers/msix/staging.h"
#include "packer/packers/msix/validate.h"
#include "packer/packers/msix/version.h"
#include "pe/le.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/recording_logger.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::packer::msix {
namespace {

using qh::testing::ChildResult;
using qh::testing::fixturePath;
using qh::testing::kPfxPassword;
using qh::testing::peFixture;
using qh::testing::readFile;
using qh::testing::ScopedEnv;
using qh::testing::TempDir;
using qh::testing::writeFile;

std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

// Decoded with libpng directly, independent of the packer's own codec.
struct Png {
  int width = 0, height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* at(int x, int y) const { return &rgba[(static_cast<size_t>(y) * width + x) * 4]; }
};

Png readPng(const std::string& path) {
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  Png out;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    ADD_FAILURE() << path << ": " << image.message;
    return out;
  }
  image.format = PNG_FORMAT_RGBA;
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) << image.message;
  return out;
}

TEST(MsixNamesTest, Versions) {
  struct Case {
    const char* in;
    const char* want;  // or the error
  } cases[] = {
      {"v1.2.3-beta+7", "1.2.3.0"},
      {"3.10", "3.10.0.0"},
      {"1.2.3.4.5", "1.2.3.4"},
      {"007.1", "7.1.0.0"},
      {" 2 ", "2.0.0.0"},
      {"1. 2 .03", "1.2.3.0"},
      {"70000.1", "MSIX version is invalid: 70000.1"},
      {"1..2", "MSIX version is invalid: 1..2"},
      {"v", "MSIX version is invalid: "},
      {"V1.0", "MSIX version is invalid: V1.0"},
      {"1.x-rc1", "MSIX version is invalid: 1.x"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = normalizeMSIXVersion(c.in);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.in;
  }
  EXPECT_EQ(*msixProcessorArchitecture(" AMD64 "), "x64");
  EXPECT_EQ(*msixProcessorArchitecture("386"), "x86");
  EXPECT_EQ(*msixProcessorArchitecture("arm64"), "arm64");
  EXPECT_EQ(msixProcessorArchitecture("mips").error().message(), "unsupported MSIX processor architecture: mips");
}

TEST(MsixNamesTest, SanitizersKeepValidNamesAndRepairTheRest) {
  struct Case {
    std::string in, identityName, applicationID;
  } cases[] = {
      {"Main.App", "Main.App", "Main.App"},
      {"My App (Beta)!", "My.App.Beta", "My.App.Beta"},
      {"9 lives", "9.lives", "App9.lives"},
      {"my-app.exe", "my.app.exe", "my.app.exe"},
      {"Quill-Notes", "Quill.Notes", "Quill.Notes"},
      {"v1.2.3", "v1.2.3", "v123"},
      {"Con Tool", "Con-Tool", "Con.Tool"},
      {"tools.aux", "tools-aux", "tools.aux"},
      {"a.LPT1.b", "a.LPT1-b", "a.LPT1.b"},
      {"nul", "nul-App", "nul"},
      {"Q!", "Q-App", "Q"},
      {"..Quill..Labs..", "Quill.Labs", "Quill.Labs"},
      {"Caf\xc3\xa9 \xc3\x9cn\xc3\xaf", "Caf.n", "Caf.n"},
      {"!!! ()", kFallbackIdentityName, "App"},
      {" ", kFallbackIdentityName, "App"},
      {std::string(60, 'a'), std::string(50, 'a'), std::string(60, 'a')},
      {std::string(70, 'a'), std::string(50, 'a'), std::string(64, 'a')},
      {std::string(49, 'a') + ".b", std::string(49, 'a'), std::string(49, 'a') + ".b"},
      {std::string(46, 'a') + ".AUXILIARY", std::string(46, 'a') + "-AUX", std::string(46, 'a') + ".AUXILIARY"},
      {std::string(63, 'x') + "_y", std::string(50, 'x'), std::string(63, 'x')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sanitizeMSIXIdentityName(c.in), c.identityName) << c.in;
    EXPECT_EQ(sanitizeMSIXApplicationID(c.in), c.applicationID) << c.in;
  }
}

// Random texts, half bytes and half pieces that come near the rules
// (reserved names, separators, digits), never give a name the platform
// refuses.
TEST(MsixNamesTest, SanitizedNamesAlwaysMatchThePlatformPatterns) {
  const std::vector<std::string> pieces = {"con", "AUX", "Com7", "lpt1", "nul", "PRN", ".",  "..",       " ",
                                           "-",   "_",   "9",    "0",    "a",   "Z",   "\t", "\xc3\xa9", "App"};
  const std::regex identityName("[-.A-Za-z0-9]{3,50}");
  const std::regex applicationID("([A-Za-z][A-Za-z0-9]*)(\\.[A-Za-z][A-Za-z0-9]*)*");
  const std::regex reserved("CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9]", std::regex::icase);
  std::mt19937 random(45);
  for (int round = 0; round < 20000; ++round) {
    std::string text;
    size_t length = random() % 90;
    while (text.size() < length) {
      if (random() % 2)
        text.push_back(static_cast<char>(random() % 256));
      else
        text += pieces[random() % pieces.size()];
    }
    std::string name = sanitizeMSIXIdentityName(text);
    ASSERT_TRUE(std::regex_match(name, identityName)) << ::testing::PrintToString(text) << " -> " << name;
    std::stringstream parts(name);
    for (std::string part; std::getline(parts, part, '.');) {
      ASSERT_FALSE(std::regex_match(part, reserved)) << ::testing::PrintToString(text) << " -> " << name;
    }
    std::string id = sanitizeMSIXApplicationID(text);
    ASSERT_TRUE(std::regex_match(id, applicationID) && id.size() <= 64)
        << ::testing::PrintToString(text) << " -> " << id;
  }
}

TEST(MsixNamesTest, CapabilitiesAndFoldedTexts) {
  auto caps = normalizeManifestCapabilities({"internetClient", "InternetClient", "  ", "runfulltrust"});
  ASSERT_EQ(caps.size(), 2u);
  EXPECT_EQ(caps[0].Name, "internetClient");
  EXPECT_FALSE(caps[0].Restricted);
  EXPECT_EQ(caps[1].Name, "runfulltrust");
  EXPECT_TRUE(caps[1].Restricted);
  for (auto list : {std::vector<std::string>{}, std::vector<std::string>{" ", ""}}) {
    caps = normalizeManifestCapabilities(list);
    ASSERT_EQ(caps.size(), 1u);
    EXPECT_EQ(caps[0].Name, "runFullTrust");
    EXPECT_TRUE(caps[0].Restricted);
  }

  EXPECT_EQ(foldLineBreaks(" Quill\r\n  Notes\tfor  all \n"), "Quill Notes for  all");
}

TEST(MsixNamesTest, PackageRelativePaths) {
  struct Case {
    const char* in;
    const char* want;
  } cases[] = {
      {"bin\\App.exe", "bin/App.exe"},
      {"/a//b/./c.txt", "a/b/c.txt"},
      {" x/../y ", "y "},
      {"", "path is empty"},
      {" ", "path is empty"},
      {".", "path is empty"},
      {"a/..", "path is empty"},
      {"..", "path escapes package root"},
      {"../x", "path escapes package root"},
      {"a/../../x", "path escapes package root"},
      {"C:\\x.exe", "path escapes package root"},
      {"//etc/passwd", "path escapes package root"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = normalizeWindowsPackageRelPath(c.in);
    EXPECT_EQ(got.ok() ? *got : got.error().message(), c.want) << c.in;
  }
}

TEST(MsixValidateTest, RefusesSettingsNoManifestCanHold) {
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    std::string want;  // empty: accepted
  } cases[] = {
      {"defaults", [](Config&) {}, ""},
      {"no publisher", [](Config& c) { c.Publisher = " "; }, "package.windows.msix.publisher is required"},
      {"display name of 256 characters", [](Config& c) { c.DisplayName = repeat("\xc3\xa9", 256); }, ""},
      {"display name of 257 characters", [](Config& c) { c.DisplayName = repeat("\xc3\xa9", 257); },
       "package.windows.msix.displayName is 257 characters long; an MSIX display name holds at most 256"},
      {"product name too long",
       [](Config& c) {
         c.DisplayName = std::string(300, 'n');
         c.DisplayNameKey = "productName";
       },
       "productName is 300 characters long; an MSIX display name holds at most 256"},
      {"publisher display name too long", [](Config& c) { c.PublisherDisplayName = std::string(257, 'p'); },
       "package.windows.msix.publisherDisplayName is 257 characters long; an MSIX publisher display name holds at "
       "most 256"},
      {"description too long", [](Config& c) { c.Description = std::string(2049, 'd'); },
       "package.windows.msix.description is 2049 characters long; an MSIX description holds at most 2048"},
      {"versions compared as numbers",
       [](Config& c) {
         c.MinVersion = "9.0.0.0";
         c.MaxVersionTested = "10.0.22621.0";
       },
       ""},
      {"minimum above the highest tested", [](Config& c) { c.MinVersion = "10.0.22000.0"; },
       "package.windows.msix.minVersion 10.0.22000.0 is above package.windows.msix.maxVersionTested 10.0.19041.0"},
      {"three numbers", [](Config& c) { c.MinVersion = "10.0.19041"; },
       "package.windows.msix.minVersion must be four numbers from 0 to 65535 joined by dots, such as 10.0.19041.0; "
       "got \"10.0.19041\""},
      {"leading zero", [](Config& c) { c.MaxVersionTested = "10.0.019041.0"; },
       "package.windows.msix.maxVersionTested must be four numbers from 0 to 65535 joined by dots, such as "
       "10.0.19041.0; got \"10.0.019041.0\""},
      {"number too large", [](Config& c) { c.MaxVersionTested = "10.0.65536.0"; },
       "package.windows.msix.maxVersionTested must be four numbers from 0 to 65535 joined by dots, such as "
       "10.0.19041.0; got \"10.0.65536.0\""},
  };
  for (const Case& c : cases) {
    Config config;
    config.Publisher = "CN=Quill Labs";
    c.change(config);
    EXPECT_EQ(validateConfig(config).message(), c.want) << c.name;
  }
}

// The certificate's subject in the order and quoting Windows gives it,
// compared with the publisher.
TEST(MsixValidateTest, TheSigningCertificateMustBeThePublisher) {
  TempDir dir;
  ChildResult made = qh::testing::run({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout",
                                       dir.file("key.pem"), "-out", dir.file("cert.pem"), "-days", "2", "-subj",
                                       "/C=US/ST=Washington/O=Quill, Inc./CN=Quill Labs"});
  ASSERT_EQ(made.status, 0) << made.output;
  made = qh::testing::run({"openssl", "pkcs12", "-export", "-inkey", dir.file("key.pem"), "-in", dir.file("cert.pem"),
                           "-out", dir.file("cert.pfx"), "-passout", "pass:"});
  ASSERT_EQ(made.status, 0) << made.output;
  const std::string subject = "CN=Quill Labs, O=\"Quill, Inc.\", S=Washington, C=US";
  EXPECT_EQ(readCertificateSubject(dir.file("cert.pfx"), std::nullopt).valueOr(""), subject);

  Config config;
  config.Publisher = subject;
  config.SigningCertificate = dir.file("cert.pfx");
  config.SigningPasswordEnv = "QH_TEST_UNSET_PFX_PASSWORD";
  EXPECT_TRUE(validateConfig(config).ok()) << validateConfig(config).message();
  config.Publisher = "CN=Quill Labs, O=Quill, C=US";
  EXPECT_EQ(validateConfig(config).message(),
            "package.windows.msix.publisher \"CN=Quill Labs, O=Quill, C=US\" is not the subject of the signing "
            "certificate (signing.windows.pfx) \"CN=Quill Labs, O=\\\"Quill, Inc.\\\", S=Washington, C=US\"; a "
            "signed MSIX package must name its certificate's subject as its publisher");

  config.SigningCertificate = peFixture("cert.pfx");
  config.SigningPasswordEnv = "QH_TEST_PFX_PASSWORD";
  config.Publisher = "CN=quillhaven-fixture";
  {
    ScopedEnv password("QH_TEST_PFX_PASSWORD", kPfxPassword);
    EXPECT_TRUE(validateConfig(config).ok()) << validateConfig(config).message();
  }
  ScopedEnv wrong("QH_TEST_PFX_PASSWORD", "wrong");
  EXPECT_EQ(validateConfig(config).message().rfind("signing.windows.pfx: cannot read the certificate to compare its "
                                                   "subject with package.windows.msix.publisher: " +
                                                       peFixture("cert.pfx") + ": ",
                                                   0),
            0u)
      << validateConfig(config).message();
}

TEST(MsixValidateTest, AnUnreadableCertificateNamesItsPasswordVariable) {
  Config config;
  config.Publisher = "CN=quillhaven-fixture";
  config.SigningCertificate = peFixture("cert.pfx");
  config.SigningPasswordEnv = "QH_TEST_PFX_PASSWORD";
  const std::string prefix =
      "signing.windows.pfx: cannot read the certificate to compare its subject with package.windows.msix.publisher: " +
      peFixture("cert.pfx") + ": ";
  struct Case {
    std::optional<std::string> password;
    std::string why;
  } cases[] = {
      {std::nullopt,
       "the file needs a password, read from the variable QH_TEST_PFX_PASSWORD (signing.windows.passwordEnv), "
       "which is not set"},
      {"",
       "the password in the variable QH_TEST_PFX_PASSWORD (signing.windows.passwordEnv) is wrong (mac verify "
       "failure)"},
      {"wrong",
       "the password in the variable QH_TEST_PFX_PASSWORD (signing.windows.passwordEnv) is wrong (mac "
       "verify failure)"},
  };
  for (const auto& c : cases) {
    ScopedEnv password("QH_TEST_PFX_PASSWORD", c.password);
    Error err = validateConfig(config);
    EXPECT_EQ(err.message(), prefix + c.why);
    EXPECT_TRUE(is(err, ErrSigningInput)) << "reported as a signing input, not as the setup package";
  }
  TempDir dir;
  qh::testing::writeFile(dir.file("not.pfx"), "not a certificate");
  config.SigningCertificate = dir.file("not.pfx");
  EXPECT_EQ(validateConfig(config).message().rfind("signing.windows.pfx: cannot read the certificate to compare its "
                                                   "subject with package.windows.msix.publisher: " +
                                                       dir.file("not.pfx") + ": ",
                                                   0),
            0u);
}

// An ICO directory of one image.
std::string icoOf(const std::string& image, int size, int bits) {
  std::string ico;
  pe::append16(ico, 0);
  pe::append16(ico, 1);
  pe::append16(ico, 1);
  ico.push_back(static_cast<char>(size));
  ico.push_back(static_cast<char>(size));
  ico += std::string(2, '\0');
  pe::append16(ico, 1);
  pe::append16(ico, static_cast<uint16_t>(bits));
  pe::append32(ico, static_cast<uint32_t>(image.size()));
  pe::append32(ico, 22);
  return ico + image;
}

// A BMP icon image, left half red and right half clear: with 32 bits the
// alpha says so, with 24 bits the AND mask.
std::string bmpIcon(int size, int bits) {
  std::string dib(40, '\0');
  pe::put32(dib, 0, 40);
  pe::put32(dib, 4, static_cast<uint32_t>(size));
  pe::put32(dib, 8, static_cast<uint32_t>(size * 2));
  pe::put16(dib, 12, 1);
  pe::put16(dib, 14, static_cast<uint16_t>(bits));
  size_t stride = ((static_cast<size_t>(size) * bits + 31) / 32) * 4;
  for (int y = 0; y < size; y++) {
    std::string row;
    for (int x = 0; x < size; x++) {
      bool red = x < size / 2;
      row += red ? std::string("\x00\x00\xff", 3) : std::string(3, '\0');
      if (bits == 32) row.push_back(red ? '\xff' : '\0');
    }
    row.resize(stride, '\0');
    dib += row;
  }
  size_t maskStride = ((static_cast<size_t>(size) + 31) / 32) * 4;
  for (int y = 0; y < size; y++) {
    std::string mask(maskStride, '\0');
    for (int x = size / 2; x < size; x++) mask[x / 8] = static_cast<char>(mask[x / 8] | (0x80 >> (x % 8)));
    dib += mask;
  }
  return icoOf(dib, size, bits);
}

// A PNG file of the same picture, encoded by libpng.
std::string pngPicture(int size) {
  std::vector<uint8_t> rgba;
  for (int y = 0; y < size; y++) {
    for (int x = 0; x < size; x++) rgba.insert(rgba.end(), {255, 0, 0, static_cast<uint8_t>(x < size / 2 ? 255 : 0)});
  }
  png_image image;
  std::memset(&image, 0, sizeof image);
  image.version = PNG_IMAGE_VERSION;
  image.width = image.height = static_cast<png_uint_32>(size);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t length = 1 << 20;
  std::string out(length, '\0');
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &length, 0, rgba.data(), 0, nullptr));
  out.resize(length);
  return out;
}

class MsixPackTest : public ::testing::Test {
 protected:
  void SetUp() override {
    writeFile(dir.file("app/bin/Quill.exe"), "MZ");
    writeFile(dir.file("app/data/readme.txt"), "read me");
    writeFile(dir.file("extra/app.ini"), "[x]");
    options.TargetDir = dir.file("app");
    options.Files = {"bin/Quill.exe", "data/readme.txt"};
    options.OutputDir = dir.file("out");
    options.AppName = "Quill";
    options.AppVersion = "v1.2.3-beta";
    options.Executable = "bin/Quill.exe";
    options.ExtraFiles = {{dir.file("extra/app.ini"), "config/app.ini"}, {dir.file("extra/app.ini"), " "}};
    config.Publisher = "CN=Quill Labs";
    config.DisplayName = "Quill & \"Friends\" <Notes>";
  }

  Result<PackageResult> pack() { return MsixPacker(&logger, config).pack(Context::background(), options); }

  std::string staged(const std::string& relative) { return dir.file("staged/" + relative); }

  TempDir dir;
  ScopedEnv path{"PATH", fixturePath("tools") + ":/usr/bin:/bin"};
  ScopedEnv log{"QH_FAKE_MAKEAPPX_LOG", dir.file("makeappx.log")};
  ScopedEnv copy{"QH_FAKE_MAKEAPPX_COPY", dir.file("staged")};
  qh::testing::RecordingLogger logger;
  PackOptions options;
  Config config;
};

TEST_F(MsixPackTest, StagesAndPacksWithPlaceholderLogos) {
  Result<PackageResult> result = pack();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(result->Path, dir.file("out/Quill-Setup-v1.2.3-beta.msix"));
  EXPECT_EQ(result->PackageType, "full");
  EXPECT_EQ(result->Size, static_cast<int64_t>(std::filesystem::file_size(result->Path)));
  EXPECT_TRUE(logger.warnings().empty());

  std::vector<std::string> args;
  std::ifstream in(dir.file("makeappx.log"));
  for (std::string line; std::getline(in, line);) args.push_back(line);
  ASSERT_EQ(args.size(), 6u);
  EXPECT_EQ(args[0], "pack");
  EXPECT_EQ(args[1], "/o");
  EXPECT_EQ(args[2], "/d");
  EXPECT_EQ(std::filesystem::path(args[3]).filename(), "package");
  EXPECT_EQ(std::filesystem::path(args[3]).parent_path().filename().string().rfind("Quill_msix_", 0), 0u);
  EXPECT_EQ(args[4], "/p");
  EXPECT_EQ(args[5], result->Path);
  EXPECT_FALSE(std::filesystem::exists(args[3])) << "staging folder left behind";

  EXPECT_EQ(readFile(staged("package/bin/Quill.exe")), "MZ");
  EXPECT_EQ(readFile(staged("package/data/readme.txt")), "read me");
  EXPECT_EQ(readFile(staged("config/app.ini")), "[x]");
  for (auto [name, size] : {std::pair{"StoreLogo", 50}, {"Square44x44Logo", 44}, {"Square150x150Logo", 150}}) {
    Png png = readPng(staged(std::string("Assets/") + name + ".png"));
    ASSERT_EQ(png.width, size);
    ASSERT_EQ(png.height, size);
    for (size_t p = 0; p < png.rgba.size(); p += 4) {
      ASSERT_EQ((std::vector<uint8_t>(png.rgba.begin() + p, png.rgba.begin() + p + 4)),
                (std::vector<uint8_t>{31, 111, 193, 255}));
    }
  }

  std::string manifest = staged("AppxManifest.xml");
  ChildResult lint = qh::testing::run({"xmllint", "--noout", manifest});
  EXPECT_EQ(lint.status, 0) << lint.output;

  const char* check = R"PY(
import sys, xml.etree.ElementTree as ET
F = "{http://schemas.microsoft.com/appx/manifest/foundation/windows10}"
U = "{http://schemas.microsoft.com/appx/manifest/uap/windows10}"
U10 = "{http://schemas.microsoft.com/appx/manifest/uap/windows10/10}"
R = "{http://schemas.microsoft.com/appx/manifest/foundation/windows10/restrictedcapabilities}"
text = open(sys.argv[1], encoding="utf-8").read()
assert text.startswith('<?xml version="1.0" encoding="utf-8"?>\n'), text[:60]
root = ET.fromstring(text)
assert root.tag == F + "Package", root.tag
assert root.get("IgnorableNamespaces") == "uap uap10 rescap"
for prefix, uri in [("uap", U), ("uap10", U10), ("rescap", R)]:
    assert 'xmlns:%s="%s"' % (prefix, uri[1:-1]) in text, prefix
ident = root.find(F + "Identity")
assert ident.attrib == {"Name": "Quill", "Version": "1.2.3.0", "Publisher": "CN=Quill Labs", "ProcessorArchitecture": "x64"}, ident.attrib
props = root.find(F + "Properties")
name = 'Quill & "Friends" <Notes>'
assert props.find(F + "DisplayName").text == name
assert props.find(F + "PublisherDisplayName").text == "Publisher"
assert props.find(F + "Description").text == name
assert props.find(F + "Logo").text == "Assets\\StoreLogo.png"
assert root.find(F + "Resources/" + F + "Resource").get("Language") == "en-us"
fam = root.find(F + "Dependencies/" + F + "TargetDeviceFamily")
assert fam.attrib == {"Name": "Windows.Desktop", "MinVersion": "10.0.19041.0", "MaxVersionTested": "10.0.19041.0"}, fam.attrib
caps = list(root.find(F + "Capabilities"))
assert [(c.tag, c.get("Name")) for c in caps] == [(R + "Capability", "runFullTrust")], caps
app = root.find(F + "Applications/" + F + "Application")
assert app.get("Id") == "App" and app.get("Executable") == "package\\bin\\Quill.exe", app.attrib
assert app.get(U10 + "RuntimeBehavior") == "packagedClassicApp" and app.get(U10 + "TrustLevel") == "mediumIL"
vis = app.find(U + "VisualElements")
assert vis.attrib == {"DisplayName": name, "Description": name, "Square150x150Logo": "Assets\\Square150x150Logo.png",
                      "Square44x44Logo": "Assets\\Square44x44Logo.png", "BackgroundColor": "transparent"}, vis.attrib
)PY";
  ChildResult tree = qh::testing::run({"/usr/bin/python3", "-c", check, manifest});
  EXPECT_EQ(tree.status, 0) << tree.output;

  ChildResult zip = qh::testing::run({"unzip", "-l", result->Path});
  ASSERT_EQ(zip.status, 0) << zip.output;
  EXPECT_NE(zip.output.find("package/bin/Quill.exe"), std::string::npos) << zip.output;
}

TEST_F(MsixPackTest, OrdinaryCapabilitiesComeBeforeRestrictedOnes) {
  config.Capabilities = {"runFullTrust", "internetClient", "INTERNETCLIENT"};
  ASSERT_TRUE(pack().ok());
  std::string manifest = readFile(staged("AppxManifest.xml"));
  EXPECT_NE(manifest.find("  <Capabilities>\n    <Capability Name=\"internetClient\" />\n"
                          "    <rescap:Capability Name=\"runFullTrust\" />\n  </Capabilities>"),
            std::string::npos)
      << manifest;
}

TEST_F(MsixPackTest, IconsBecomeTheThreeLogos) {
  writeFile(dir.file("bmp32.ico"), bmpIcon(32, 32));
  writeFile(dir.file("bmp24.ico"), bmpIcon(20, 24));
  writeFile(dir.file("png.ico"), icoOf(pngPicture(256), 0, 32));
  writeFile(dir.file("picture.png"), pngPicture(64));
  for (const char* icon : {"bmp32.ico", "bmp24.ico", "png.ico", "picture.png"}) {
    std::filesystem::remove_all(staged(""));
    config.IconPath = dir.file(icon);
    Result<PackageResult> result = pack();
    ASSERT_TRUE(result.ok()) << result.error().message();
    EXPECT_TRUE(logger.warnings().empty()) << logger.warnings()[0];
    for (auto [name, size] : {std::pair{"StoreLogo", 50}, {"Square44x44Logo", 44}, {"Square150x150Logo", 150}}) {
      Png png = readPng(staged(std::string("Assets/") + name + ".png"));
      ASSERT_EQ(png.width, size) << icon << " " << name;
      ASSERT_EQ(png.height, size);
      const uint8_t* left = png.at(size / 4, size / 2);
      const uint8_t* right = png.at(size * 3 / 4, size / 2);
      EXPECT_EQ((std::vector<int>{left[0], left[1], left[2], left[3]}), (std::vector<int>{255, 0, 0, 255}))
          << icon << " " << name;
      EXPECT_EQ(right[3], 0) << icon << " " << name;
    }
  }
}

TEST_F(MsixPackTest, AnUnreadableIconFallsBackToPlaceholders) {
  writeFile(dir.file("broken.ico"), "not an icon");
  config.IconPath = dir.file("broken.ico");
  ASSERT_TRUE(pack().ok());
  ASSERT_EQ(logger.warnings(),
            std::vector<std::string>{"Failed to convert icon for MSIX visual assets, using generated placeholders"});
  Png logo = readPng(staged("Assets/Square150x150Logo.png"));
  const uint8_t* px = logo.at(0, 0);
  EXPECT_EQ((std::vector<int>{px[0], px[1], px[2], px[3]}), (std::vector<int>{31, 111, 193, 255}));
  EXPECT_EQ(
      renderWindowsLogo(dir.file("broken.ico"), dir.file("x.png"), 50).message().rfind("convert icon to png: ", 0), 0u);
  EXPECT_EQ(renderWindowsLogo(" ", dir.file("x.png"), 50).message(), "source icon path is empty");
}

TEST_F(MsixPackTest, Failures) {
  config.Publisher = " ";
  EXPECT_EQ(pack().error().message(), "package.windows.msix.publisher is required");
  config.Publisher = "CN=Q";

  options.Executable = "../outside.exe";
  EXPECT_EQ(pack().error().message(), "invalid executable path: path escapes package root");
  options.Executable = "bin/Quill.exe";

  options.AppVersion = "1.99999";
  EXPECT_EQ(pack().error().message(), "MSIX version is invalid: 1.99999");
  options.AppVersion = "1.0";

  options.Files.push_back("../secret.txt");
  EXPECT_EQ(pack().error().message(), "invalid target file path \"../secret.txt\": path escapes package root");
  options.Files.pop_back();

  config.Description = "bell\x07";
  EXPECT_EQ(pack().error().message().rfind("render msix manifest: template: msix-manifest:", 0), 0u);
  config.Description = "";

  {
    ScopedEnv fail("QH_FAKE_MAKEAPPX_FAIL", "MakeAppx : error: 0x80080204\n");
    EXPECT_EQ(pack().error().message(), "makeappx failed: exit status 3\nMakeAppx : error: 0x80080204");
  }
  config.Tool = "no-such-makeappx";
  EXPECT_EQ(pack().error().message().rfind("cannot find makeappx tool \"no-such-makeappx\": ", 0), 0u);
}

TEST_F(MsixPackTest, TheFormatsOwnFileNamesAreRefusedBeforeStaging) {
  for (int i = 0; i < 11; ++i) options.ExtraFiles.push_back({dir.file("extra/app.ini"), "AppxManifest.xml"});
  options.ExtraFiles.push_back({dir.file("extra/app.ini"), "AppxBlockMap.xml"});
  std::string want = "an MSIX package cannot hold these file names (12 in all):";
  for (int i = 0; i < 10; ++i) {
    want +=
        "\n  package.extraFiles destination \"AppxManifest.xml\": the MSIX package format keeps this name for its "
        "own file";
  }
  want += "\n  and 2 more";
  EXPECT_EQ(pack().error().message(), want);
  options.ExtraFiles.clear();
  options.ExtraFiles.push_back({dir.file("extra/app.ini"), "AppxBlockMap.xml"});
  options.ExtraFiles.push_back({dir.file("extra/app.ini"), "appxmetadata/CodeIntegrity.cat"});
  options.ExtraFiles.push_back({dir.file("extra/app.ini"), "docs/AppxBlockMap.xml"});
  EXPECT_EQ(pack().error().message(),
            "an MSIX package cannot hold these file names (2 in all):\n"
            "  package.extraFiles destination \"AppxBlockMap.xml\": the MSIX package format keeps this name for its "
            "own file\n"
            "  package.extraFiles destination \"appxmetadata/CodeIntegrity.cat\": the MSIX package format keeps this "
            "name for its own file");
  EXPECT_FALSE(std::filesystem::exists(dir.file("makeappx.log")));
}

TEST_F(MsixPackTest, NamesWithSpacesAtTheirEndsKeepThem) {
  writeFile(dir.file("app/ leading.txt"), "spaced");
  options.Files.push_back(" leading.txt");
  Result<PackageResult> result = pack();
  ASSERT_TRUE(result.ok()) << result.error().message();
  EXPECT_EQ(readFile(staged("package/ leading.txt")), "spaced");
}

TEST(MsixConfigTest, DefaultsAndResolvedSettings) {
  NopLogger logger;
  MsixPacker packer(&logger, Config{});
  const Config& c = packer.config();
  EXPECT_EQ(c.Tool, "makeappx");
  EXPECT_EQ(c.PublisherDisplayName, "Publisher");
  EXPECT_EQ(c.DisplayName, "Application");
  EXPECT_EQ(c.Description, "Application");
  EXPECT_EQ(c.ApplicationID, "App");
  EXPECT_EQ(c.BackgroundColor, "transparent");
  EXPECT_EQ(c.Language, "en-us");
  EXPECT_EQ(c.MinVersion, "10.0.19041.0");
  EXPECT_EQ(c.MaxVersionTested, "10.0.19041.0");
  EXPECT_EQ(c.Capabilities, std::vector<std::string>{"runFullTrust"});

  config::ResolvedConfig resolved;
  resolved.Name = "quill";
  resolved.Package.Name = "quill-pkg";
  resolved.Package.Publisher = " Quill Labs ";
  resolved.Package.ShortDescription = "Notes";
  EXPECT_EQ(configFromResolved(resolved, "i.ico").DisplayName, "quill");
  resolved.ProductName = "Quill Notes";
  Config fromResolved = configFromResolved(resolved, "i.ico");
  EXPECT_EQ(fromResolved.DisplayName, "Quill Notes");
  EXPECT_EQ(fromResolved.PublisherDisplayName, "Quill Labs");
  EXPECT_EQ(fromResolved.Description, "Notes");
  EXPECT_EQ(fromResolved.IconPath, "i.ico");
  resolved.Package.Windows.Msix.DisplayName = " Store Name ";
  EXPECT_EQ(configFromResolved(resolved, "").DisplayName, "Store Name");
  EXPECT_EQ(configFromResolved(resolved, "").SigningCertificate, "");
}

// Line breaks and tabs of the package texts are folded, and each text
// remembers the key it came from.
TEST(MsixConfigTest, PackageTextsAreFoldedAndNamedByTheirKey) {
  config::ResolvedConfig resolved;
  resolved.Package.Name = "quill";
  resolved.ProductName = resolved.Name = "Quill\r\n\tNotes";
  resolved.Package.Windows.Msix.DisplayName = resolved.ProductName;  // the resolved fallback
  resolved.Package.Publisher = "Quill\nLabs";
  resolved.Package.Windows.Msix.PublisherDisplayName = resolved.Package.Publisher;
  resolved.Package.ShortDescription = "Notes\tfor\n  all";
  Config c = configFromResolved(resolved, "");
  EXPECT_EQ(c.DisplayName, "Quill Notes");
  EXPECT_EQ(c.DisplayNameKey, "productName");
  EXPECT_EQ(c.PublisherDisplayName, "Quill Labs");
  EXPECT_EQ(c.PublisherDisplayNameKey, "package.publisher");
  EXPECT_EQ(c.Description, "Notes for all");
  EXPECT_EQ(c.DescriptionKey, "package.shortDescription");

  resolved.Package.Windows.Msix.DisplayName = "Store\tName";
  resolved.Package.ShortDescription = "";
  c = configFromResolved(resolved, "");
  EXPECT_EQ(c.DisplayName, "Store Name");
  EXPECT_EQ(c.DisplayNameKey, "package.windows.msix.displayName");
  EXPECT_EQ(c.Description, "Store Name");
  EXPECT_EQ(c.DescriptionKey, "package.windows.msix.displayName");

  resolved.Signing = config::ResolvedSigningConfig{};
  resolved.Signing->Windows.Pfx = " cert.pfx ";
  c = configFromResolved(resolved, "");
  EXPECT_EQ(c.SigningCertificate, "cert.pfx");
  EXPECT_EQ(c.SigningPasswordEnv, "QH_SIGN_PFX_PASSWORD");
  resolved.Signing->Windows.Targets = {"app"};
  EXPECT_EQ(configFromResolved(resolved, "").SigningCertificate, "");
}

}  // namespace
}  // namespace qh::packer::msix
