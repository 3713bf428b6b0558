// The PE resource editor against executables built by the real Windows
// toolchain of LLVM (the PE fixtures), read back with llvm-readobj and
// signed and verified with osslsigncode.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "pe/ico.h"
#include "pe/le.h"
#include "pe/resource_update.h"
#include "pe/version_info.h"
#include "pe/windows_executable.h"
#include "support/child.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace qh::pe {
namespace {

namespace fs = std::filesystem;
using qh::testing::ChildResult;
using qh::testing::peFixture;
using qh::testing::readFile;
using qh::testing::runShell;
using qh::testing::writeFile;

// An ICO of images with distinct, recognisable bytes (the editor copies
// image data as it is, whatever its format).
std::string makeICO(const std::vector<int>& sizes) {
  std::string out;
  append16(out, 0);
  append16(out, 1);
  append16(out, static_cast<uint16_t>(sizes.size()));
  // Image data starts behind the 6-byte header and the 16-byte entries, so with two images the
  // first one lies at 6 + 32 = 38.
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sizes.size());
  std::string images;
  for (size_t i = 0; i < sizes.size(); i++) {
    // Both length and letter depend on the position: sizes 16 and 32 give 160 times 'a' and 321
    // times 'b', so swapped or cut images show up in a comparison.
    std::string data(static_cast<size_t>(sizes[i]) * 10 + i, static_cast<char>('a' + i));
    // Width and height are one byte each, so a size has to stay below 256.
    out.push_back(static_cast<char>(sizes[i]));
    out.push_back(static_cast<char>(sizes[i]));
    out.push_back(0);
    out.push_back(0);
    append16(out, 1);
    append16(out, 32);
    append32(out, static_cast<uint32_t>(data.size()));
    append32(out, offset);
    offset += static_cast<uint32_t>(data.size());
    images += data;
  }
  return out + images;
}

// llvm-readobj --coff-resources as "type/name/language" -> data bytes, where
// each level is its number or its name.
using ResourceDump = std::map<std::string, std::string>;

// Takes the text between the first ": " and the last " [" and prefers the number in it: "Type:
// VERSION (ID 16) [" gives "16", while "Name: CONFIG [" has no number and gives "CONFIG".
std::string levelLabel(const std::string& line) {
  size_t colon = line.find(": ");
  std::string rest = line.substr(colon + 2, line.rfind(" [") - colon - 2);
  size_t id = rest.find("(ID ");
  if (id != std::string::npos) return rest.substr(id + 4, rest.find(')', id) - id - 4);
  return rest;
}

// Walks the indented output line by line and remembers the latest type and name, since a language
// line completes the key for the data rows below it. The key is entered at the language line
// already, so a resource without data rows still appears, with empty bytes.
ResourceDump dumpResources(const fs::path& exe) {
  ChildResult r = runShell("llvm-readobj --coff-resources " + exe.string());
  EXPECT_EQ(r.status, 0) << r.output;
  ResourceDump dump;
  std::istringstream lines(r.output);
  std::string line, type, name, key;
  bool inData = false;
  while (std::getline(lines, line)) {
    // A blank line has no first non-space character; the min turns that into an empty string where
    // substr would otherwise throw.
    std::string t = line.substr(std::min(line.find_first_not_of(' '), line.size()));
    if (t.starts_with("Type: "))
      type = levelLabel(t);
    else if (t.starts_with("Name: "))
      name = levelLabel(t);
    else if (t.starts_with("Language: "))
      key = type + "/" + name + "/" + levelLabel(t), dump[key];
    else if (t == "Data (")
      inData = true;
    else if (t == ")")
      inData = false;
    else if (inData) {
      // A data row has an offset before its first colon and the readable text after a '|'. Both
      // are cut off, so that just the hex digits are decoded.
      std::string hex = t.substr(t.find(':') + 1);
      hex = hex.substr(0, hex.find('|'));
      for (size_t i = 0; i < hex.size();) {
        if (hex[i] == ' ') {
          i++;
          continue;
        }
        // Digits come in groups parted by spaces, and two digits make one byte.
        dump[key].push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        i += 2;
      }
    }
  }
  return dump;
}

// A version block read independently of the writer.
struct VersionBlock {
  // UTF-16 units are cut down to one byte each, which is enough for the ASCII keys compared here.
  std::string key;
  // Kept as stored: a count of UTF-16 units for text (type 1) and of bytes for binary values.
  uint16_t valueLength = 0;
  uint16_t type = 0;
  std::string value;
  std::vector<VersionBlock> children;
};

// Reads the block at offset at and its children recursively: three 16-bit words, the key with its
// terminator, padding, the value, padding, then the children. Padding is counted from the start of
// the block. For CompanyName with the value "Acme", header and key take 30 bytes, padded to 32,
// and the value's 10 bytes make 42, padded to 44.
VersionBlock parseVersionBlock(std::string_view b, size_t at) {
  VersionBlock block;
  uint16_t length = get16(b, at);
  block.valueLength = get16(b, at + 2);
  block.type = get16(b, at + 4);
  size_t p = at + 6;
  for (; get16(b, p) != 0; p += 2) block.key.push_back(static_cast<char>(get16(b, p)));
  // Steps over the key's two-byte terminator before aligning to the value.
  p = alignUp(p + 2 - at, 4) + at;
  size_t valueBytes = block.type == 1 ? block.valueLength * 2u : block.valueLength;
  block.value = std::string(b.substr(p, valueBytes));
  p = alignUp(p + valueBytes - at, 4) + at;
  // Children lie back to back, each one's length word leading to the next, so a length has to
  // include the padding at its end.
  while (p < at + length) {
    block.children.push_back(parseVersionBlock(b, p));
    p += get16(b, p);
  }
  // Holds if the children fill the parent exactly; a length that is too short or leaves out
  // padding fails here, with the key naming the block.
  EXPECT_EQ(p, at + length) << block.key;
  return block;
}

// Flattens the string tables below StringFileInfo into name and text, passing over other children
// such as VarFileInfo. The table key is language 0409 followed by code page 04B0, both in hex.
std::map<std::string, std::string> versionStrings(const VersionBlock& root) {
  std::map<std::string, std::string> out;
  for (const VersionBlock& info : root.children) {
    if (info.key != "StringFileInfo") continue;
    for (const VersionBlock& table : info.children) {
      EXPECT_EQ(table.key, "040904B0");
      for (const VersionBlock& s : table.children) {
        std::string text;
        // The bound leaves out the terminator: "Acme" is stored in 10 bytes, and the loop reads at
        // 0, 2, 4 and 6.
        for (size_t i = 0; i + 2 < s.value.size(); i += 2) text.push_back(static_cast<char>(get16(s.value, i)));
        out[s.key] = text;
      }
    }
  }
  return out;
}

// The value of the first "Field: value" line after position from.
uint64_t headerField(const std::string& dump, const std::string& field, size_t* from) {
  // The position moves behind the field name found, so calls in the order of the output walk
  // through repeated fields section by section. A missing field fails the test, returns 0 and
  // leaves the position where it was.
  size_t at = dump.find(field + ": ", *from);
  EXPECT_NE(at, std::string::npos) << field;
  if (at == std::string::npos) return 0;
  *from = at + field.size();
  // Base 0 lets one call read both the hexadecimal and the decimal numbers of the output.
  return std::stoull(dump.substr(at + field.size() + 2), nullptr, 0);
}

// The section table and SizeOfImage agree, raw data does not overlap, the
// resource directory starts a section named .rsrc, and the file ends that
// many bytes after the sections.
void expectConsistentHeaders(const fs::path& exe, uint64_t trailingBytes = 0) {
  ChildResult r = runShell("llvm-readobj --file-headers --sections " + exe.string());
  ASSERT_EQ(r.status, 0) << r.output;
  size_t pos = 0;
  // These lookups have to keep the order in which the tool prints the fields, because the position
  // moves forward and an earlier field would be missed.
  uint64_t alignment = headerField(r.output, "SectionAlignment", &pos);
  uint64_t sizeOfImage = headerField(r.output, "SizeOfImage", &pos);
  uint64_t resourceRVA = headerField(r.output, "ResourceTableRVA", &pos);
  uint64_t imageEnd = 0, rawEnd = 0;
  bool resourceSection = false;
  // Each round starts at a section's name and reads its four fields from there; the next search
  // then begins behind the last of them.
  for (size_t at; (at = r.output.find("Name: ", pos)) != std::string::npos;) {
    pos = at;
    // The name ends at the first space, which drops what the tool prints after it on the same
    // line.
    std::string name = r.output.substr(at + 6, r.output.find(' ', at + 6) - at - 6);
    uint64_t virtualSize = headerField(r.output, "VirtualSize", &pos);
    uint64_t rva = headerField(r.output, "VirtualAddress", &pos);
    uint64_t rawSize = headerField(r.output, "RawDataSize", &pos);
    uint64_t rawPointer = headerField(r.output, "PointerToRawData", &pos);
    imageEnd = std::max(imageEnd, rva + virtualSize);
    // Sections are expected in the order of their raw data, so comparing with the end of the one
    // before is enough to find an overlap.
    EXPECT_GE(rawPointer, rawEnd) << name << " overlaps the section before it";
    rawEnd = rawPointer + rawSize;
    resourceSection |= rva == resourceRVA && name == ".rsrc";
  }
  // The end of the highest section in memory is rounded up: with an alignment of 0x1000, an end of
  // 0x5123 asks for a SizeOfImage of 0x6000.
  EXPECT_EQ(sizeOfImage, alignUp(imageEnd, alignment));
  EXPECT_TRUE(resourceSection);
  // An exact size catches both lost trailing data and leftover bytes, such as an old certificate
  // table that was not cut off.
  EXPECT_EQ(fs::file_size(exe), rawEnd + trailingBytes);
}

// Where the sections' raw data ends in the file, by llvm-readobj.
uint64_t sectionsEnd(const fs::path& exe) {
  ChildResult r = runShell("llvm-readobj --sections " + exe.string());
  EXPECT_EQ(r.status, 0) << r.output;
  uint64_t end = 0;
  // The size is printed before the pointer, so it is read first. Taking the maximum makes the
  // result independent of the order of the sections.
  for (size_t pos = 0; r.output.find("RawDataSize: ", pos) != std::string::npos;) {
    uint64_t size = headerField(r.output, "RawDataSize", &pos);
    end = std::max(end, headerField(r.output, "PointerToRawData", &pos) + size);
  }
  return end;
}

// The COFF header's symbol table pointer and count, by llvm-readobj.
std::pair<uint64_t, uint64_t> symbolTableField(const fs::path& exe) {
  ChildResult r = runShell("llvm-readobj --file-headers " + exe.string());
  EXPECT_EQ(r.status, 0) << r.output;
  size_t pos = 0;
  uint64_t pointer = headerField(r.output, "PointerToSymbolTable", &pos);
  return {pointer, headerField(r.output, "SymbolCount", &pos)};
}

// The bytes of a section as llvm-readobj dumps them.
std::string sectionDump(const fs::path& exe, const std::string& section) {
  // What the tool prints ahead of the dump is cut off, so two results can be compared as section
  // bytes alone. Without a dump the result is empty.
  std::string out = runShell("llvm-readobj -x " + section + " " + exe.string()).output;
  return out.substr(std::min(out.find("Hex dump"), out.size()));
}

// Gives each test a temporary folder of its own. Edits work on copies made there, so the shared
// fixtures stay as they are for the other tests.
class PeFixtures : public ::testing::Test {
 protected:
  // A private copy of a fixture to edit.
  fs::path copyFixture(const std::string& name) { return qh::testing::copyPeFixture(name, dir_.file(name)); }
  // The file name is fixed, so a second call in one test replaces the first icon.
  fs::path writeICO(const std::vector<int>& sizes) {
    writeFile(dir_.file("app.ico"), makeICO(sizes));
    return dir_.file("app.ico");
  }
  // One certificate plays both parts: it signs here and is the trusted root in caArgs, so a check
  // with caArgs accepts what certArgs signed. The leading space lets both be appended to a
  // command.
  static std::string certArgs() { return " -certs " + peFixture("cert.pem") + " -key " + peFixture("key.pem"); }
  static std::string caArgs() { return " -CAfile " + peFixture("cert.pem"); }

  qh::testing::TempDir dir_;
};

// FileDescription, InternalName and OriginalFilename stay unset on purpose, so that the edit has
// to derive them. The versions differ from each other and are incomplete or decorated, which shows
// whether the two get mixed up and how they are turned into numbers.
WindowsExecutableOptions sampleOptions(const fs::path& icon) {
  WindowsExecutableOptions o;
  o.IconPath = icon.string();
  o.ProductName = "Quill Demo";
  o.CompanyName = "Acme";
  o.ProductVersion = "v2.5.1-beta.7";
  o.FileVersion = "3.4";
  return o;
}

// Runs one edit over fixtures with different layouts and reads the result back with outside tools,
// so that a mistake shared by this library's writer and reader does not go unnoticed.
TEST_F(PeFixtures, EditedExecutablesReadBackWithEveryOtherResourceKept) {
  for (std::string name : {"rsrc_last.exe", "rsrc_reloc.exe", "nores.exe", "x86.exe", "multilang.exe"}) {
    SCOPED_TRACE(name);
    fs::path exe = copyFixture(name);
    fs::path ico = writeICO({16, 32});
    ResourceDump before = dumpResources(exe);
    std::string code = sectionDump(exe, ".text");

    Error err = customizeWindowsExecutable(exe.string(), sampleOptions(ico));
    ASSERT_FALSE(err) << err.message();

    ResourceDump after = dumpResources(exe);
    std::vector<IcoImage> images = *parseICO(readFile(ico));
    // Keys are type/name/language: type 3 holds single icon images, 14 the group that lists them
    // and 16 the version block, while 1033 is US English. Icon images are numbered from 1 in the
    // order of the ICO file.
    EXPECT_EQ(after["3/1/1033"], images[0].data);
    EXPECT_EQ(after["3/2/1033"], images[1].data);
    std::string group = after["14/1/1033"];
    // A group is a 6-byte header and 14 bytes for each image. In an entry the data size is at 8
    // and the icon's number at 12, so the second entry starts at 20.
    ASSERT_EQ(group.size(), 6u + 2 * 14);
    EXPECT_EQ(get16(group, 4), 2);
    EXPECT_EQ(get32(group, 6 + 8), images[0].data.size());
    EXPECT_EQ(get16(group, 6 + 12), 1);
    EXPECT_EQ(get16(group, 20 + 12), 2);

    VersionBlock root = parseVersionBlock(after["16/1/1033"], 0);
    EXPECT_EQ(root.key, "VS_VERSION_INFO");
    // 52 bytes is the size of the fixed version information, which starts with the signature
    // checked next.
    ASSERT_EQ(root.value.size(), 52u);
    EXPECT_EQ(get32(root.value, 0), 0xFEEF04BD);
    // Two version parts share one 32-bit word, the first of them in the high half.
    EXPECT_EQ(get32(root.value, 8), 0x00030004u);   // 3.4
    EXPECT_EQ(get32(root.value, 12), 0u);           // .0.0
    EXPECT_EQ(get32(root.value, 16), 0x00020005u);  // 2.5
    EXPECT_EQ(get32(root.value, 20), 0x00010007u);  // .1.7
    // The strings keep the versions as they were given, unlike the numbers above. The description
    // falls back to the product name, and the two name fields come from the file's own name.
    std::map<std::string, std::string> expected = {{"CompanyName", "Acme"},
                                                   {"FileDescription", "Quill Demo"},
                                                   {"FileVersion", "3.4"},
                                                   {"InternalName", exe.stem().string()},
                                                   {"OriginalFilename", name},
                                                   {"ProductName", "Quill Demo"},
                                                   {"ProductVersion", "v2.5.1-beta.7"}};
    EXPECT_EQ(versionStrings(root), expected);

    for (const auto& [key, data] : before) {
      // These four keys are the ones the edit writes; any other resource has to come back with the
      // same bytes.
      if (key == "3/1/1033" || key == "3/2/1033" || key == "14/1/1033" || key == "16/1/1033") continue;
      EXPECT_EQ(after[key], data) << key << " changed or vanished";
    }
    expectConsistentHeaders(exe);
    EXPECT_EQ(sectionDump(exe, ".text"), code);
    // osslsigncode compares the checksum with its own and reports a mismatch.
    ChildResult verify = runShell("osslsigncode verify -in " + exe.string());
    // Makes sure that the tool reported a checksum at all; without that, the missing complaint in
    // the next check would prove nothing.
    EXPECT_NE(verify.output.find("PE checksum   : "), std::string::npos) << verify.output;
    EXPECT_EQ(verify.output.find("invalid PE checksum"), std::string::npos) << verify.output;

    // A signer has to parse the edited headers and append its table, so signing and verifying the
    // result checks the layout once more.
    ChildResult sign =
        runShell("osslsigncode sign" + certArgs() + " -in " + exe.string() + " -out " + exe.string() + ".signed");
    ASSERT_EQ(sign.status, 0) << sign.output;
    ChildResult check = runShell("osslsigncode verify" + caArgs() + " -in " + exe.string() + ".signed");
    EXPECT_EQ(check.status, 0) << check.output;
  }
}

TEST_F(PeFixtures, MultilingualFixtureKeepsNamesAndLanguages) {
  fs::path exe = copyFixture("multilang.exe");
  // A single image takes the place of icon 1, so icons with higher numbers are not touched.
  ASSERT_FALSE(customizeWindowsExecutable(exe.string(), sampleOptions(writeICO({48}))));
  ResourceDump after = dumpResources(exe);
  EXPECT_EQ(after["10/CONFIG/1033"], "named in english");
  EXPECT_EQ(after["10/CONFIG/1031"], "named in german");
  EXPECT_EQ(after["10/1/1031"], "deutsche daten");
  EXPECT_EQ(after["CUSTOMTYPE/SETTINGS/1031"], "custom typed");
  // The new version block has language 1033 and stands beside the German one instead of replacing
  // it.
  EXPECT_TRUE(after.count("16/1/1031"));
  EXPECT_TRUE(after.count("16/1/1033"));
  EXPECT_TRUE(after.count("3/3/1033")) << "higher icon names survive";
}

TEST_F(PeFixtures, SignedFixtureIsEditedAndSignedAgain) {
  fs::path exe = copyFixture("signed.exe");
  // The signature has to verify before the edit; otherwise the failure expected below could have
  // another cause.
  ASSERT_EQ(runShell("osslsigncode verify" + caArgs() + " -in " + exe.string()).status, 0);
  ASSERT_FALSE(customizeWindowsExecutable(exe.string(), sampleOptions(writeICO({32}))));
  ChildResult unsigned_ = runShell("osslsigncode verify" + caArgs() + " -in " + exe.string());
  EXPECT_NE(unsigned_.status, 0) << "the stale signature is dropped";
  // The status alone could stem from a broken signature. This text shows that the signature is
  // gone, not merely invalid.
  EXPECT_NE(unsigned_.output.find("No signature found"), std::string::npos) << unsigned_.output;
  ChildResult sign =
      runShell("osslsigncode sign" + certArgs() + " -in " + exe.string() + " -out " + exe.string() + ".signed");
  ASSERT_EQ(sign.status, 0) << sign.output;
  ChildResult verify = runShell("osslsigncode verify" + caArgs() + " -in " + exe.string() + ".signed");
  EXPECT_EQ(verify.status, 0) << verify.output;
}

TEST_F(PeFixtures, VersionOnlyEditKeepsTheExecutablesIcons) {
  fs::path exe = copyFixture("rsrc_last.exe");
  ResourceDump before = dumpResources(exe);
  // Without an icon path the icon images and their group are left alone, while the version block
  // is still written, with a product name taken from the file's stem.
  ASSERT_FALSE(customizeWindowsExecutable(exe.string(), {}));
  ResourceDump after = dumpResources(exe);
  for (std::string key : {"3/1/1033", "3/2/1033", "3/3/1033", "14/1/1033"}) {
    EXPECT_EQ(after[key], before[key]) << key;
  }
  EXPECT_EQ(versionStrings(parseVersionBlock(after["16/1/1033"], 0))["ProductName"], "rsrc_last");
}

// Where a PE32+ fixture's headers sit, for tests that spoil them.
struct Headers {
  size_t optional;               // the optional header
  std::vector<size_t> sections;  // each section header

  // Gives the file offset of the section's header, not of its data. The name is compared as a
  // prefix of the name field. An unknown name fails the test and yields 0, which the caller's
  // arithmetic then goes on with.
  size_t section(std::string_view name, const std::string& b) const {
    for (size_t at : sections) {
      if (b.compare(at, name.size(), name) == 0) return at;
    }
    ADD_FAILURE() << "no section " << name;
    return 0;
  }
};

// Wraps a change to the bytes into a function on a file: it reads the file, locates the headers,
// applies the change in memory and writes the result back. The change is captured by value, so the
// returned function can be stored in a table of cases.
std::function<void(const fs::path&)> spoilHeaders(std::function<void(std::string&, const Headers&)> change) {
  return [change](const fs::path& p) {
    std::string b = readFile(p);
    // The word at 60 holds the offset of the PE signature. Signature and COFF header take 4 + 20
    // bytes, which puts the optional header at pe + 24.
    uint32_t pe = get32(b, 60);
    Headers h{pe + 24, {}};
    // The section table follows the optional header, whose size is stored at pe + 20. The number
    // of sections is at pe + 6, and each header takes 40 bytes.
    size_t table = h.optional + get16(b, pe + 20);
    for (uint16_t i = 0; i < get16(b, pe + 6); i++) h.sections.push_back(table + 40 * i);
    change(b, h);
    writeFile(p, b);
  };
}

// Field offsets in the optional header of PE32+.
constexpr size_t kSectionAlignmentField = 32;
constexpr size_t kFileAlignmentField = 36;
constexpr size_t kSizeOfHeadersField = 60;
// Data directories start at 112 in PE32+ and take 8 bytes each; the certificate table has index 4,
// which gives 144. Its first word is a position in the file, unlike the memory addresses of the
// other directories.
constexpr size_t kCertificateEntryField = 112 + 8 * 4;

// Each case brings the edit to fail at one point and then expects the reason in the message,
// unchanged bytes and no extra file in the folder.
TEST_F(PeFixtures, FailedEditsLeaveTheFileByteIdentical) {
  struct Case {
    std::string name;
    std::string fixture;
    // Empty for fixtures that fail as they are or because of the icon.
    std::function<void(const fs::path&)> spoil;  // prepares the failure
    // A name inside the test folder; left empty, the edit gets no icon path.
    std::string icon;
    // Searched for as a part of the message, so a case may leave out wording that depends on paths
    // or section names.
    std::string message;
  };
  std::vector<Case> cases = {
      {"unreadable icon", "rsrc_reloc.exe", nullptr, "missing.ico", "failed to read icon: open "},
      {"icon without images", "rsrc_last.exe", nullptr, "empty.ico", "failed to read icon: ICO contains no images"},
      {"no room for a section header", "tight.exe", nullptr, "",
       "no room in the executable's headers for a new resource section"},
      {"resource directory loop", "rsrc_last.exe",
       [](const fs::path& p) {
         // The root's first entry points back at the root.
         std::string b = readFile(p);
         uint32_t pe = get32(b, 60);
         uint32_t sectionTable = pe + 24 + get16(b, pe + 20);
         // Reads the raw data pointer of the second section header, which relies on .rsrc being
         // the second section of this fixture.
         uint32_t rsrc = get32(b, sectionTable + 40 + 20);
         // The first entry follows the 16-byte directory header, and its second word is the
         // target. The high bit marks a subdirectory and the remaining bits are its offset, here
         // 0, the root itself.
         put32(b, rsrc + 16 + 4, 0x80000000u);
         writeFile(p, b);
       },
       "", "malformed resource directory: directory loop"},
      // Header fields the editor relies on, each checked before use.
      {"file alignment of 2 GiB", "rsrc_last.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.optional + kFileAlignmentField, 0x80000000); }),
       "", "the executable is not a valid PE image: FileAlignment 0x80000000 is not a power of two from 512 to 64 KiB"},
      {"file alignment of 256 MiB", "rsrc_reloc.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.optional + kFileAlignmentField, 0x10000000); }),
       "", "the executable is not a valid PE image: FileAlignment 0x10000000 is not a power of two from 512 to 64 KiB"},
      {"file alignment below 512", "rsrc_last.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.optional + kFileAlignmentField, 0x100); }), "",
       "FileAlignment 0x100 is not a power of two from 512 to 64 KiB"},
      {"section alignment below the file alignment", "rsrc_last.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.optional + kSectionAlignmentField, 0x100); }), "",
       "SectionAlignment 0x100 is not a power of two of at least FileAlignment"},
      {"SizeOfHeaders past the end of the file", "nores.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.optional + kSizeOfHeadersField, 0x10000); }), "",
       "the executable is not a valid PE image: SizeOfHeaders 0x10000 lies past the end of the file"},
      {"SizeOfHeaders 0 with a certificate over the whole file", "rsrc_last.exe",
       spoilHeaders([](std::string& b, const Headers& h) {
         // With SizeOfHeaders at 0 and a certificate table from byte 4 to the end, the table still
         // lies within the file. The expected message names SizeOfHeaders, so the headers are what
         // has to be refused.
         put32(b, h.optional + kSizeOfHeadersField, 0);
         put32(b, h.optional + kCertificateEntryField, 4);
         put32(b, h.optional + kCertificateEntryField + 4, static_cast<uint32_t>(b.size() - 4));
       }),
       "", "the executable is not a valid PE image: SizeOfHeaders 0x0 does not cover the section table"},
      {"resource raw data at offset 0", "rsrc_last.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.section(".rsrc", b) + 20, 0); }), "",
       "the executable is not a valid PE image: section \".rsrc\" has raw data inside the headers"},
      {"file alignment larger than the alignment of the raw data", "rsrc_reloc.exe",
       spoilHeaders([](std::string& b, const Headers& h) {
         // SizeOfHeaders is raised together with the alignment; left behind, it might no longer be
         // a multiple and the case would stop at that check instead of the raw data.
         put32(b, h.optional + kFileAlignmentField, 0x400);
         put32(b, h.optional + kSizeOfHeadersField, 0x400);
       }),
       "", "raw data does not start at a multiple of FileAlignment"},
      {"SizeOfHeaders not a multiple of the file alignment", "rsrc_last.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.optional + kSizeOfHeadersField, 0x3f0); }), "",
       "the executable is not a valid PE image: SizeOfHeaders 0x3f0 is not a multiple of FileAlignment"},
      {"section in memory at address 0", "rsrc_last.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.sections[0] + 12, 0); }), "",
       "starts inside the headers in memory"},
      {"sections overlapping in memory", "rsrc_reloc.exe",
       spoilHeaders([](std::string& b, const Headers& h) { put32(b, h.sections[0] + 8, 0x100000); }), "",
       "overlaps the one before it in memory"},
      {"certificate table inside the sections", "rsrc_last.exe", spoilHeaders([](std::string& b, const Headers& h) {
         // The table starts where the raw data of .rsrc starts, so its 64 bytes lie inside a
         // section.
         put32(b, h.optional + kCertificateEntryField, get32(b, h.section(".rsrc", b) + 20));
         put32(b, h.optional + kCertificateEntryField + 4, 64);
       }),
       "", "the certificate table of the executable overlaps its sections"},
      {"certificate table past the end", "rsrc_last.exe", spoilHeaders([](std::string& b, const Headers& h) {
         // It starts 8 bytes before the end and claims 64, so 56 of them lie outside the file.
         put32(b, h.optional + kCertificateEntryField, static_cast<uint32_t>(b.size() - 8));
         put32(b, h.optional + kCertificateEntryField + 4, 64);
       }),
       "", "the executable is not a valid PE image: the certificate table lies outside the file"},
  };
  // A well-formed header with an image count of 0. The length is given because the text contains
  // zero bytes.
  writeFile(dir_.file("empty.ico"), std::string("\0\0\1\0\0\0", 6));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path exe = copyFixture(c.fixture);
    if (c.spoil) c.spoil(exe);
    // Read after the spoiling, so the comparison is with the file as the edit found it.
    std::string before = readFile(exe);
    WindowsExecutableOptions o;
    if (!c.icon.empty()) o.IconPath = dir_.file(c.icon);
    Error err = customizeWindowsExecutable(exe.string(), o);
    ASSERT_TRUE(err);
    EXPECT_NE(err.message().find(c.message), std::string::npos) << err.message();
    EXPECT_EQ(readFile(exe), before);
    // The two expected files are empty.ico and the executable; missing.ico is not created, so a
    // third file would be a leftover of the edit.
    size_t files = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(dir_.path())) files++;
    EXPECT_EQ(files, 2u) << "no temporary file is left behind";
    // Removing the copy keeps the count of files right for the next case.
    fs::remove(exe);
  }
}

// Whatever follows the sections has to arrive unchanged at their new end, and a symbol table's
// pointer in the header has to follow it. A certificate table is the exception: it is dropped, and
// signing again has to work.
TEST_F(PeFixtures, DataAfterTheLastSectionMovesWithTheSections) {
  // Of no alignment, but of even length: osslsigncode leaves an odd last
  // byte out of the checksum it compares with, where Windows counts it.
  const std::string payload = "installer payload.";
  auto appendPayload = [&](const fs::path& p) { writeFile(p, readFile(p) + payload); };
  // Signs into a second file and renames it over the first, so the path stays the same for the
  // checks that follow.
  auto signInPlace = [](const fs::path& p) {
    ChildResult sign = runShell("osslsigncode sign" + certArgs() + " -in " + p.string() + " -out " + p.string() + ".s");
    ASSERT_EQ(sign.status, 0) << sign.output;
    fs::rename(p.string() + ".s", p);
  };
  fs::path symtab = peFixture("symtab.exe");
  // In this fixture everything behind the sections is the symbol table and its string table, so
  // the rest of the file serves as the expected tail.
  std::string symbolTables = readFile(symtab).substr(sectionsEnd(symtab));
  std::string nmOfFixture = runShell("llvm-nm " + symtab.string()).output;
  // Guards the later comparisons: if llvm-nm listed nothing for the fixture, equal output would
  // say nothing about the edited file.
  ASSERT_NE(nmOfFixture.find("T mainCRTStartup"), std::string::npos) << nmOfFixture;

  struct Case {
    std::string name;
    std::string fixture;
    // Runs on the copy before the edit; empty where the fixture already has the wanted tail.
    std::function<void(const fs::path&)> prepare;
    bool symbols;      // the symbol and string tables of symtab.exe follow the sections
    std::string tail;  // otherwise these bytes do, and the header names no symbol table
  };
  std::vector<Case> cases = {
      {"symbol table", "symtab.exe", nullptr, true, ""},
      {"symbol table and a certificate table", "signed_symtab.exe", nullptr, true, ""},
      {"payload", "rsrc_last.exe", appendPayload, false, payload},
      {"payload in a file whose headers grow", "nores.exe", appendPayload, false, payload},
      // The signer pads the file to 8 bytes before its certificate table.
      {"payload and a certificate table", "rsrc_reloc.exe",
       [&](const fs::path& p) {
         // The payload has 18 bytes and is padded to 24 before the certificate table. The edit
         // drops the table but keeps the padding, so the expected tail ends in six zero bytes.
         appendPayload(p);
         signInPlace(p);
       },
       false, payload + std::string(alignUp(payload.size(), 8) - payload.size(), '\0')},
      {"symbol table pointer into the code", "rsrc_last.exe", spoilHeaders([](std::string& b, const Headers& h) {
         // The COFF header is the 20 bytes before the optional header. The pointer names no real
         // table but a place among the sections, and the edit is expected to clear both pointer
         // and count.
         size_t coffHeader = h.optional - 20;
         put32(b, coffHeader + 8, 0x400);  // PointerToSymbolTable
         put32(b, coffHeader + 12, 3);     // NumberOfSymbols
       }),
       false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path exe = copyFixture(c.fixture);
    if (c.prepare) c.prepare(exe);
    ASSERT_FALSE(customizeWindowsExecutable(exe.string(), sampleOptions(writeICO({32}))));

    EXPECT_EQ(versionStrings(parseVersionBlock(dumpResources(exe)["16/1/1033"], 0))["ProductName"], "Quill Demo");
    std::string tail = c.symbols ? symbolTables : c.tail;
    // Measured after the edit, since the new resources may have moved the end of the sections.
    uint64_t end = sectionsEnd(exe);
    expectConsistentHeaders(exe, tail.size());
    EXPECT_EQ(readFile(exe).substr(end), tail);
    auto [pointer, count] = symbolTableField(exe);
    // The symbol table directly follows the sections, so its pointer has to equal their end; with
    // no table it has to be 0.
    EXPECT_EQ(pointer, c.symbols ? end : 0);
    if (c.symbols) {
      // Long symbol names are looked up in the string table behind the symbols, so the same
      // listing shows that both moved together.
      EXPECT_EQ(runShell("llvm-nm " + exe.string()).output, nmOfFixture);
    } else {
      EXPECT_EQ(count, 0u);
    }

    ChildResult verify = runShell("osslsigncode verify" + caArgs() + " -in " + exe.string());
    EXPECT_NE(verify.output.find("No signature found"), std::string::npos) << verify.output;
    EXPECT_EQ(verify.output.find("invalid PE checksum"), std::string::npos) << verify.output;
    signInPlace(exe);
    ChildResult signedAgain = runShell("osslsigncode verify" + caArgs() + " -in " + exe.string());
    EXPECT_EQ(signedAgain.status, 0) << signedAgain.output;
    if (c.symbols) {
      EXPECT_EQ(runShell("llvm-nm " + exe.string()).output, nmOfFixture);
    }
    // Compares no more than the length of the tail, because the new certificate table now follows
    // it.
    EXPECT_EQ(readFile(exe).substr(end, tail.size()), tail);
    fs::remove(exe);
  }
}

// The last two sections start at one address: the first of them is empty,
// the second one large. The tree goes above the large one, whether it gets
// a section of its own or takes over the one it fills.
TEST_F(PeFixtures, SectionsSharingAnAddressKeepTheTreeAboveTheLargestOne) {
  // In a section header, 8 is the size in memory, 12 the address, 16 the raw size and 20 the raw
  // pointer. The first section loses its sizes and raw data and takes over the address of the
  // second, which grows to 32 MiB in memory.
  auto tieLastTwo = spoilHeaders([](std::string& b, const Headers& h) {
    size_t empty = h.sections[h.sections.size() - 2], large = h.sections.back();
    put32(b, empty + 8, 0);
    put32(b, empty + 12, get32(b, large + 12));
    put32(b, empty + 16, 0);
    put32(b, empty + 20, 0);
    put32(b, large + 8, 32 << 20);
  });
  for (std::string name : {"nores.exe", "rsrc_last.exe"}) {
    SCOPED_TRACE(name);
    fs::path exe = copyFixture(name);
    tieLastTwo(exe);
    // The changed image has to be acceptable before the edit, so that a failure further down
    // points to the edit.
    ASSERT_TRUE(parseImage(readFile(exe)).ok());

    Error err = customizeWindowsExecutable(exe.string(), sampleOptions(writeICO({16})));
    ASSERT_FALSE(err) << err.message();
    // Parsing again checks the new layout: a tree placed by the empty section's end would lie
    // inside the 32 MiB of the large one.
    Result<Image> edited = parseImage(readFile(exe));
    ASSERT_TRUE(edited.ok()) << edited.error().message();
    EXPECT_TRUE(dumpResources(exe).count("16/1/1033"));
  }
}

TEST_F(PeFixtures, ThreeStepUpdateAddsDeletesAndDiscards) {
  fs::path exe = copyFixture("rsrc_reloc.exe");
  std::string original = readFile(exe);
  // The flag false starts from the resources already in the file; true, used further down, starts
  // from an empty table. The last argument of endUpdateResource decides between discarding (true)
  // and writing (false).
  Result<std::unique_ptr<ResourceUpdate>> discarded = beginUpdateResource(exe.string(), false);
  ASSERT_TRUE(discarded.ok()) << discarded.error().message();
  ASSERT_FALSE(updateResource(**discarded, 10, 7, 1033, "never written"));
  ASSERT_FALSE(endUpdateResource(std::move(*discarded), true));
  EXPECT_EQ(readFile(exe), original);

  Result<std::unique_ptr<ResourceUpdate>> update = beginUpdateResource(exe.string(), false);
  ASSERT_TRUE(update.ok());
  ASSERT_FALSE(updateResource(**update, 10, 1, 1033, ""));  // empty data deletes
  // Type and name may be text instead of numbers; such ids are built with ResourceId::text and
  // passed to the member function.
  ASSERT_FALSE((*update)->update(ResourceId::text(u"PAYLOAD"), ResourceId::text(u"Main"), 1031, "named"));
  ASSERT_FALSE(endUpdateResource(std::move(*update), false));
  ResourceDump after = dumpResources(exe);
  EXPECT_FALSE(after.count("10/1/1033"));
  EXPECT_EQ(after["PAYLOAD/Main/1031"], "named");
  EXPECT_TRUE(after.count("3/3/1033"));
  expectConsistentHeaders(exe);

  Result<std::unique_ptr<ResourceUpdate>> fresh = beginUpdateResource(exe.string(), true);
  ASSERT_TRUE(fresh.ok());
  ASSERT_FALSE(updateResource(**fresh, 10, 2, 1033, "only"));
  ASSERT_FALSE(endUpdateResource(std::move(*fresh), false));
  // Compares the whole dump, so a resource surviving from the earlier table would fail here.
  EXPECT_EQ(dumpResources(exe), (ResourceDump{{"10/2/1033", "only"}}));
}

TEST_F(PeFixtures, RefusedCommitIsReported) {
  fs::path folder = dir_.file("gone");
  fs::create_directories(folder);
  qh::testing::copyPeFixture("rsrc_last.exe", folder / "Launcher.exe");
  Result<std::unique_ptr<ResourceUpdate>> update = beginUpdateResource((folder / "Launcher.exe").string(), false);
  ASSERT_TRUE(update.ok());
  // The folder disappears after the update was opened, so reading has succeeded and it is the
  // final write that has to fail and name the file.
  fs::remove_all(folder);
  Error err = endUpdateResource(std::move(*update), false);
  ASSERT_TRUE(err);
  EXPECT_NE(err.message().find("Launcher.exe"), std::string::npos) << err.message();
}

// An image whose only section is the serialised table at file offset 0.
Image imageOfResourceSection(const std::string& section) {
  Section rsrc;
  rsrc.name = ".rsrc";
  // Has to match the address given to serializeResourceTable, because data entries store memory
  // addresses that the reader turns back into positions in the section.
  rsrc.virtualAddress = 0x1000;
  rsrc.virtualSize = rsrc.sizeOfRawData = static_cast<uint32_t>(section.size());
  Image image;
  image.sections = {rsrc};
  // Makes the table just long enough for the resource entry to be set by its index.
  image.directories.resize(kResourceDirectory + 1);
  image.directories[kResourceDirectory] = {0x1000, static_cast<uint32_t>(section.size())};
  return image;
}

ResourceKey rcdata(uint16_t name) {
  return {ResourceId::number(10), ResourceId::number(name), ResourceId::number(1033)};
}

// Entries may share data, but copies of it cannot add up beyond the file.
TEST(PeResourceTreeTest, SharedDataCannotMultiplyBeyondTheFile) {
  ResourceTable table;
  // The code pages 7001 and 7002 differ so that a test can find one data entry among the
  // serialised bytes.
  for (uint16_t name = 1; name <= 2; name++) table[rcdata(name)] = ResourceData{std::string(1000, 'x'), 7000u + name};
  std::string section = serializeResourceTable(table, 0x1000);
  Image image = imageOfResourceSection(section);
  ASSERT_TRUE(readResourceTable(image, section).ok());

  // The first data entry (found by its size and code page) now covers the
  // whole section, the second one's data included.
  std::string entry;
  append32(entry, 1000);
  append32(entry, 7001);
  // A data entry is address, size, code page and a reserved word. The search matches size and code
  // page, so the entry starts 4 bytes earlier.
  size_t at = section.find(entry) - 4;
  // The first entry now claims the whole section and the second still claims its 1000 bytes. Each
  // lies within the file, but the sum is 1000 bytes more than it holds.
  put32(section, at, 0x1000);
  put32(section, at + 4, static_cast<uint32_t>(section.size()));
  Result<ResourceTable> shared = readResourceTable(image, section);
  ASSERT_FALSE(shared.ok());
  EXPECT_EQ(shared.error().message(), "malformed resource directory: resource data adds up to more than the file");
}

// Empty data written last points just past the section, and reads back.
TEST(PeResourceTreeTest, EmptyDataReadsBack) {
  ResourceTable table;
  table[rcdata(1)] = ResourceData{"data", 0};
  // The code page shows that the entry itself survives, even though it has no bytes to compare.
  table[rcdata(2)] = ResourceData{"", 1200};
  std::string section = serializeResourceTable(table, 0x1000);
  Result<ResourceTable> read = readResourceTable(imageOfResourceSection(section), section);
  ASSERT_TRUE(read.ok()) << read.error().message();
  EXPECT_EQ(read->at(rcdata(1)).bytes, "data");
  EXPECT_EQ(read->at(rcdata(2)).bytes, "");
  EXPECT_EQ(read->at(rcdata(2)).codePage, 1200u);
}

TEST(PeCustomizeTest, RefusesBlankAndMissingPaths) {
  EXPECT_EQ(customizeWindowsExecutable("  ", {}).message(), "executable path must not be empty");
  Error err = customizeWindowsExecutable("/nonexistent/Launcher.exe", {});
  EXPECT_TRUE(err.message().starts_with("executable is not accessible: ")) << err.message();
}

TEST(PeVersionInfoTest, BlockSizesOfTheDefaultLauncher) {
  WindowsExecutableOptions o;
  o.normalize("/tmp/build/Launcher.exe");
  EXPECT_EQ(o.OriginalFilename, "Launcher.exe");
  EXPECT_EQ(o.InternalName, "Launcher");
  EXPECT_EQ(o.ProductName, "Launcher");
  EXPECT_EQ(o.FileDescription, "Launcher");
  EXPECT_EQ(o.FileVersion, "1.0.0.0");
  EXPECT_EQ(o.ProductVersion, "1.0.0.0");
  Result<std::string> block = buildVersionInfoResource(o);
  ASSERT_TRUE(block.ok());
  EXPECT_EQ(block->size(), 552u);
  // The block's own length word has to agree with the number of bytes produced.
  EXPECT_EQ(get16(*block, 0), 552);
  // An empty company name leaves the string out instead of writing an empty one.
  EXPECT_EQ(versionStrings(parseVersionBlock(*block, 0)).count("CompanyName"), 0u);

  std::string translation("\x09\x04\xB0\x04", 4);
  Result<std::string> t = buildVersionBlock("Translation", translation, 4, 0, {});
  // The three header words and the key with its terminator take 6 + 24 = 30 bytes, padded to 32,
  // and the value adds 4. VarFileInfo has a key of the same length and no value, so it takes 32
  // plus this child's 36, which is 68.
  EXPECT_EQ(t->size(), 36u);
  EXPECT_EQ(buildVersionBlock("VarFileInfo", "", 0, 1, {*t})->size(), 68u);
  Result<std::string> company = buildStringValueBlock("CompanyName", "Acme");
  EXPECT_EQ(company->size(), 44u);
  // Counts UTF-16 units with the terminator, so "Acme" gives 5 and not 10 bytes.
  EXPECT_EQ(get16(*company, 2), 5);
}

TEST(PeVersionInfoTest, OversizedBlockFailsInsteadOfWrapping) {
  WindowsExecutableOptions o;
  // 40000 characters take 80000 bytes in UTF-16, more than the 65535 that a block's 16-bit length
  // can express.
  o.ProductName = std::string(40000, 'x');
  o.normalize("Launcher.exe");
  Result<std::string> block = buildVersionInfoResource(o);
  ASSERT_FALSE(block.ok());
  EXPECT_NE(block.error().message().find("is too long"), std::string::npos) << block.error().message();
}

TEST(PeVersionInfoTest, Utf16OfNonAsciiText) {
  // The accented letter takes one unit, the emoji U+1F600 the surrogate pair D83D DE00, and the
  // invalid byte FF becomes U+FFFD. The flag adds the terminator, which makes six units or 12
  // bytes.
  EXPECT_EQ(utf16Bytes("A\xC3\xA9\xF0\x9F\x98\x80\xFF", true),
            std::string("A\0\xE9\0\x3D\xD8\x00\xDE\xFD\xFF\0\0", 12));
}

TEST(PeVersionInfoTest, ParseVersionQuad) {
  struct Case {
    const char* text;
    std::array<uint16_t, 4> want;
  } cases[] = {
      {"2.5", {2, 5, 0, 0}},
      {"v1.2.3-beta.4", {1, 2, 3, 4}},
      {"1.2.3.4.5", {1, 2, 3, 4}},
      {"70000.1", {65535, 1, 0, 0}},
      {"", {1, 0, 0, 0}},
      {"beta", {1, 0, 0, 0}},
      {"..7..", {7, 0, 0, 0}},
      {"0.0.0.0", {0, 0, 0, 0}},
      {"99999999999999999999", {65535, 0, 0, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(parseVersionQuad(c.text), c.want) << c.text;
}

TEST(PeIcoTest, Errors) {
  // Builds one 16-byte directory entry: eight bytes that do not matter here, then size and offset.
  // With a single entry the image data can start at 6 + 16 = 22.
  auto entry = [](uint32_t size, uint32_t offset) {
    std::string e(8, '\0');
    append32(e, size);
    append32(e, offset);
    return e;
  };
  std::string header1("\0\0\1\0\1\0", 6);
  struct Case {
    const char* name;
    std::string bytes;
    const char* message;
  } cases[] = {
      {"short", std::string("\0\0\1\0", 4), "ICO file is too small"},
      {"reserved", std::string("\1\0\1\0\1\0", 6), "invalid ICO header: reserved must be 0"},
      {"type", std::string("\0\0\2\0\1\0", 6), "invalid ICO header: type must be 1"},
      {"no images", std::string("\0\0\1\0\0\0", 6), "ICO contains no images"},
      {"entries cut", header1 + std::string(15, '\0'), "ICO entries are incomplete"},
      {"zero size", header1 + entry(0, 22), "ICO entry 0 has zero size"},
      {"past the end", header1 + entry(2, 22) + "x", "ICO entry 0 offset is out of range"},
      {"wrapping sum", header1 + entry(0xFFFFFFF0u, 0x20) + "xx", "ICO entry 0 offset is out of range"},
      {"second entry", std::string("\0\0\1\0\2\0", 6) + entry(1, 38) + entry(1, 0xFFFFFFFFu) + "x",
       "ICO entry 1 offset is out of range"},
      {"entries sharing one image",
       std::string("\0\0\1\0\3\0", 6) + entry(100, 54) + entry(100, 54) + entry(100, 54) + std::string(100, 'x'),
       "ICO entries claim more bytes than the file holds (entry 1)"},
  };
  // Two cases depend on sums. 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look like a
  // place inside the 24-byte file. Three entries share 100 bytes of a 154-byte file, and the
  // second already brings the claims to 200, so entry 1 is named.
  for (const Case& c : cases) {
    Result<std::vector<IcoImage>> r = parseICO(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().message(), c.message) << c.name;
  }
  Result<std::vector<IcoImage>> ok = parseICO(makeICO({16, 32, 48}));
  ASSERT_TRUE(ok.ok());
  // A 6-byte header and three entries of 14 bytes make 48.
  EXPECT_EQ(buildGroupIconResource(*ok, 1).size(), 48u);
}

}  // namespace
}  // namespace qh::pe
