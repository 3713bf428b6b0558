// Loading the project configuration from the three kinds of source.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "config/errors.h"
#include "config/project_load.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace qh::config {
namespace {

namespace fs = std::filesystem;

// Gives each test a temporary folder as its current folder, so sources can be named by short
// relative paths and the messages can be compared in full.
class ProjectLoadTest : public ::testing::Test {
 protected:
  void write(const std::string& name, const std::string& text) { qh::testing::writeFile(dir_.file(name), text); }

  // Must be declared before cwd_, which takes its path. Members are destroyed in reverse order, so
  // the working folder is restored before the temporary one goes.
  qh::testing::TempDir dir_;
  qh::testing::ScopedCwd cwd_{dir_.path()};
};

TEST_F(ProjectLoadTest, SourcesAndTheirMessages) {
  // An empty path means quillhaven.yaml in the current folder. This has to run before the test
  // writes a file of that name further down.
  auto missing = loadProjectConfigFromSource({"", std::nullopt});
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message(), "project config file not found: quillhaven.yaml");
  EXPECT_TRUE(is(missing.error(), ErrProjectConfigNotFound));

  auto named = loadProjectConfigFromSource({"  other.yaml  ", std::nullopt});
  EXPECT_EQ(named.error().message(), "project config file not found: other.yaml");

  // Data holding nothing but white space counts as empty. The next case passes no data at all and
  // gets a message of its own, so the two can be told apart.
  auto blank = loadProjectConfigFromSource({"-", std::string(" \n\t\r\n")});
  EXPECT_EQ(blank.error().message(), "failed to read project config from stdin (--config -): config is empty");
  auto absent = loadProjectConfigFromSource({" - ", std::nullopt});
  EXPECT_EQ(absent.error().message(),
            "failed to read project config from stdin (--config -): stdin data is unavailable");

  // Standard input holding JSON is read as JSON (member names folded).
  std::string jsonText = R"({"Source": {"Executable": "app.exe"}, "ProductName": "Demo"})";
  auto stdinJSON = loadProjectConfigFromSource({"-", jsonText});
  ASSERT_TRUE(stdinJSON.ok()) << stdinJSON.error().message();
  EXPECT_EQ(stdinJSON->ProductName, "Demo");
  // The same bytes in a .yaml file are YAML, where the keys do not match.
  write("same.yaml", jsonText);
  // For a file the extension picks the format. The text is valid YAML too, but "Source" is not
  // "source" there, so the load gets past parsing and fails because the executable is missing.
  auto asYAML = loadProjectConfigFromSource({"same.yaml", std::nullopt});
  ASSERT_FALSE(asYAML.ok());
  EXPECT_TRUE(asYAML.error().sameAs(ErrMissingSourceExecutable));

  write("quillhaven.yaml", "");
  // An empty file is a valid document without settings, so it fails on the missing executable.
  // Blank standard input is refused earlier, as shown above.
  auto empty = loadProjectConfigFromSource({"", std::nullopt});
  EXPECT_TRUE(empty.error().sameAs(ErrMissingSourceExecutable));

  write("quillhaven.yaml", "source:\n  executable: app.exe\npackage:\n  packerVersion: 1.10\n");
  auto ok = loadProjectConfigFromSource({"", std::nullopt});
  ASSERT_TRUE(ok.ok()) << ok.error().message();
  // The version must stay text. Read as a number, 1.10 would turn into 1.1, which is a different
  // version.
  EXPECT_EQ(ok->Package.PackerVersion, "1.10");
  EXPECT_EQ(ok->AppID, "");

  write("broken.json", "{\"source\": ");
  auto broken = loadProjectConfigFromSource({"broken.json", std::nullopt});
  ASSERT_FALSE(broken.ok());
  // rfind with position 0 tests whether the message starts with this text. The parser's own
  // wording after it is left open.
  EXPECT_EQ(broken.error().message().rfind("failed to parse project config file broken.json: ", 0), 0u)
      << broken.error().message();
  write("typed.json", R"({"source": {"executable": 1}})");
  auto typed = loadProjectConfigFromSource({"typed.json", std::nullopt});
  EXPECT_EQ(typed.error().message(),
            "failed to parse project config file typed.json: source.executable: expected a string, found number");

  // The path exists, so the error must come from reading it and must not claim that the file was
  // not found.
  fs::create_directory(dir_.file("folder.yaml"));
  auto folder = loadProjectConfigFromSource({"folder.yaml", std::nullopt});
  EXPECT_EQ(folder.error().message().rfind("failed to read project config file folder.yaml: ", 0), 0u)
      << folder.error().message();
}

TEST_F(ProjectLoadTest, HostileFilesEndInAClearError) {
  // The text before the brackets is 54 characters long and opens three objects. With 512 levels
  // allowed, 509 brackets still fit, and the 510th, at column 54 + 510 = 564, is the one reported.
  std::string deepJSON = R"({"source": {"executable": "app.exe", "options": {"k": )";
  for (int i = 0; i < 55'000; i++) deepJSON += "[";
  // The brackets stand on the fourth line, which is the line the message names. At 55,000 levels,
  // a parser that recursed without a limit could run out of stack and crash instead of returning
  // an error.
  std::string deepYAML = "source:\n  executable: app.exe\n  options:\n    k: " + std::string(55'000, '[');
  struct Case {
    std::string file;
    std::string text;
    std::string error;
  } cases[] = {
      {"deep.json", deepJSON,
       "failed to parse project config file deep.json: JSON nests deeper than 512 levels "
       "at line 1, column 564"},
      {"deep.yaml", deepYAML,
       "failed to parse project config file deep.yaml: yaml: line 4: document nests deeper than "
       "512 levels"},
  };
  for (const Case& c : cases) {
    write(c.file, c.text);
    auto loaded = loadProjectConfigFromSource({c.file, std::nullopt});
    ASSERT_FALSE(loaded.ok()) << c.file;
    EXPECT_EQ(loaded.error().message(), c.error);
  }

  // An integer too long for any number type stays the text it is.
  std::string digits(30'000, '7');
  // The short number beside the long one shows that integers that fit are still read as numbers.
  write("digits.yaml", "source:\n  executable: app.exe\n  options:\n    n: " + digits + "\n    i: -42\n");
  auto loaded = loadProjectConfigFromSource({"digits.yaml", std::nullopt});
  ASSERT_TRUE(loaded.ok()) << loaded.error().message();
  // Compares types as well as values: n must be a JSON string with all 30,000 digits, neither
  // rounded nor cut, and i must be the number -42.
  EXPECT_EQ(loaded->Source.Options->json(), (nlohmann::json{{"n", digits}, {"i", -42}}));
}

}  // namespace
}  // namespace qh::config
