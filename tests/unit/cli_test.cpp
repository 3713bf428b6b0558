/*
 * Runs the command-line parser on small command trees and checks what it leaves behind: bound
 * variables, the command that ran, its arguments and the text written. TestTree builds the main
 * tree, whose callbacks record into its own fields, and table rows feed one argument list each to
 * execute. A parse that fails must run no command. Help, version and completion requests are
 * answered as text, without the command's own callback. Output is captured in two sinks, so
 * notices meant for stderr can be told from ordinary output.
 */
#include <gtest/gtest.h>

#include <optional>

#include "base/sink.h"
#include "cli/command.h"

namespace qh::cli {
namespace {

// A small tree: root (persistent --config/-c) with `build` (string --name/-n,
// int --count, bools -a -b -x, alias `b`, at most 2 args), `hidden-cmd`,
// `old` (deprecated) and `one` (exactly 1 arg).
struct TestTree {
  std::unique_ptr<Command> root = std::make_unique<Command>("tool", "A test tool");
  StringSink out, err;
  // Stays empty unless a command's run callback is reached, which is how the tests see that a
  // refused line ran nothing.
  std::string ran;
  Args ranArgs;
  bool preRunSaw = false;
  // The flags' bound values.
  std::string config, name;
  int64_t count = 0;
  bool all = false, brief = false, extra = false;
  // Points at a flag owned by the build command, so it is valid while root lives. It also relies
  // on the flag staying in place while further flags are bound after it.
  const Flag* nameFlag = nullptr;

  // The callbacks capture this and the flags hold addresses of the fields, so a tree must stay
  // where it was built and not be copied or moved.
  TestTree() {
    // A persistent flag is accepted both before and after the subcommand's name, as the two config
    // rows below show.
    root->persistentFlags().bindString(&config, "config", 'c', "", "config path");
    root->persistentPreRun = [this](Command&, const Args&) {
      preRunSaw = true;
      return Error();
    };
    root->setOutput(&out, &err);
    add("build [dirs]", {"b"}, maximumNArgs(2), [this](Command& c) {
      nameFlag = &c.flags().bindString(&name, "name", 'n', "def", "the name");
      // The 0 means no one-letter form, so help lists --count without one.
      c.flags().bindInt(&count, "count", 0, 3, "how many");
      c.flags().bindBool(&all, "all", 'a', false, "all");
      c.flags().bindBool(&brief, "brief", 'b', false, "brief");
      c.flags().bindBool(&extra, "extra", 'x', false, "extra");
    });
    add("one <x>", {}, exactArgs(1), [](Command& c) { c.hidden = true; });
    // A null rule leaves the number of arguments unchecked.
    add("old", {}, nullptr, [](Command& c) { c.deprecated = "use build instead"; });
  }

  template <class Setup>
  void add(const std::string& use, std::vector<std::string> aliases, ArgsRule rule, Setup setup) {
    auto cmd = std::make_unique<Command>(use, "help for " + use);
    cmd->aliases = std::move(aliases);
    cmd->args = std::move(rule);
    // Records the name of the command that was chosen, not the word typed: both build and its
    // alias b record build.
    cmd->run = [this](Command& c, const Args& args) {
      ran = c.name();
      ranArgs = args;
      return Error();
    };
    // The setup must come before addCommand, because the move leaves cmd empty.
    setup(*cmd);
    root->addCommand(std::move(cmd));
  }
};

// The defaults repeat those of TestTree's flags, so a row spells out the values up to the last one
// that differs. Changing a default there means changing it here.
struct ParseCase {
  Args argv;
  std::string wantCommand;  // empty: nothing ran
  Args wantArgs;
  std::string wantName = "def";
  int64_t wantCount = 3;
  std::string wantBools = "";  // letters of the bools that ended true
  std::string wantConfig = "";
  std::string wantError = "";
};

// In -xan zz, x and a are bools and n takes the next argument, giving name zz and bools ax. After
// --, a -n is a plain argument. A later --all=false overrides an earlier --all.
TEST(CommandParserTest, FlagFormsArgumentsAndCommandSelection) {
  std::vector<ParseCase> cases = {
      {{"build", "--name=v"}, "build", {}, "v"},
      {{"build", "--name", "v", "d1"}, "build", {"d1"}, "v"},
      {{"build", "-nv"}, "build", {}, "v"},
      {{"build", "-n", "v"}, "build", {}, "v"},
      {{"build", "-n=v"}, "build", {}, "v"},
      {{"build", "-ab"}, "build", {}, "def", 3, "ab"},
      {{"build", "-xan", "zz"}, "build", {}, "zz", 3, "ax"},
      {{"build", "--all", "--all=false"}, "build", {}, "def", 3, ""},
      {{"build", "--count", "7", "d1", "--", "-n"}, "build", {"d1", "-n"}, "def", 7},
      {{"--config", "f.yaml", "build"}, "build", {}, "def", 3, "", "f.yaml"},
      {{"build", "-c", "g.yaml", "x"}, "build", {"x"}, "def", 3, "", "g.yaml"},
      {{"b", "x"}, "build", {"x"}},
      {{"build", "x", "y", "z"}, "", {}, "def", 3, "", "", "accepts at most 2 arg(s), received 3"},
      {{"build", "--nope"}, "", {}, "def", 3, "", "", "unknown flag: --nope"},
      {{"build", "-q"}, "", {}, "def", 3, "", "", "unknown shorthand flag: 'q' in -q"},
      {{"build", "--name"}, "", {}, "def", 3, "", "", "flag needs an argument: --name"},
      {{"build", "--count=abc"},
       "",
       {},
       "def",
       3,
       "",
       "",
       "invalid argument \"abc\" for \"--count\" flag: parsing \"abc\": not an integer"},
      {{"one"}, "", {}, "def", 3, "", "", "accepts 1 arg(s), received 0"},
      {{"one", "a"}, "one", {"a"}},
      {{"old"}, "old", {}},
      {{"nosuch"}, "", {}, "def", 3, "", "", "unknown command \"nosuch\" for \"tool\""},
      {{"build", "--version"}, "", {}, "def", 3, "", "", "unknown flag: --version"},
  };
  for (const auto& c : cases) {
    TestTree tree;
    // Giving the root a version enables its --version flag. The last row shows that build does not
    // inherit it.
    tree.root->version = "1.0";
    Error err = tree.root->execute(c.argv);
    std::string label = ::testing::PrintToString(c.argv);
    EXPECT_EQ(err.message(), c.wantError) << label;
    EXPECT_EQ(tree.ran, c.wantCommand) << label;
    if (!c.wantCommand.empty()) {
      EXPECT_EQ(tree.ranArgs, c.wantArgs) << label;
      EXPECT_TRUE(tree.preRunSaw) << label;
    }
    // The remaining checks concern build's flags. Rows that end in an error or run another command
    // stop here.
    if (c.wantCommand != "build") continue;
    EXPECT_EQ(tree.name, c.wantName) << label;
    EXPECT_EQ(tree.count, c.wantCount) << label;
    std::string bools;
    if (tree.all) bools += 'a';
    if (tree.brief) bools += 'b';
    if (tree.extra) bools += 'x';
    EXPECT_EQ(bools, c.wantBools) << label;
    EXPECT_EQ(tree.config, c.wantConfig) << label;
    // changed tells a given flag from one left at its default. The comparison holds because no row
    // passes the default text def explicitly.
    EXPECT_EQ(tree.nameFlag->changed, c.wantName != "def") << label;
  }
}

// A flag bound as given holds a value exactly when the command line gives
// one, an empty text included.
TEST(CommandParserTest, AGivenStringFlagHoldsAValueOnlyWhenGiven) {
  struct Case {
    Args argv;
    std::optional<std::string> want;
  } cases[] = {{{"set"}, std::nullopt}, {{"set", "--label="}, ""}, {{"set", "--label", "x"}, "x"}};
  for (const Case& c : cases) {
    Command root("tool", "A test tool");
    // Starts with a value so that the row without the flag shows it being cleared, not just left
    // unset.
    std::optional<std::string> label = "before";
    auto set = std::make_unique<Command>("set", "set a label");
    set->flags().bindGivenString(&label, "label", 0, "the label");
    set->run = [](Command&, const Args&) { return Error(); };
    root.addCommand(std::move(set));
    ASSERT_FALSE(root.execute(c.argv)) << ::testing::PrintToString(c.argv);
    EXPECT_EQ(label, c.want) << ::testing::PrintToString(c.argv);
  }
}

TEST(CommandParserTest, DeprecatedNoticeGoesToStderr) {
  TestTree tree;
  ASSERT_FALSE(tree.root->execute({"old"}));
  EXPECT_EQ(tree.err.text(), "Command \"old\" is deprecated, use build instead\n");
  EXPECT_EQ(tree.out.text(), "");
}

// Hidden and deprecated commands are both left out of the list, though both can still be run.
TEST(CommandParserTest, HelpListsVisibleCommandsAndFlags) {
  TestTree tree;
  tree.root->version = "1.0";
  ASSERT_FALSE(tree.root->execute({"--help"}));
  std::string help = tree.out.text();
  EXPECT_NE(help.find("  build       help for build [dirs]\n"), std::string::npos) << help;
  // This looks for the letters anywhere in the help text, so no other name or description in the
  // tree may contain "one"; the same goes for "old" below.
  EXPECT_EQ(help.find("one"), std::string::npos) << help;
  EXPECT_EQ(help.find("old"), std::string::npos) << help;
  EXPECT_NE(help.find("  -c, --config string   config path\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  -v, --version         version for tool\n"), std::string::npos) << help;
  EXPECT_FALSE(tree.preRunSaw);

  // The sink keeps adding text, so it is emptied before the second help request.
  tree.out.clear();
  ASSERT_FALSE(tree.root->execute({"build", "-h"}));
  help = tree.out.text();
  EXPECT_NE(help.find("Usage:\n  tool build [dirs] [flags]\n"), std::string::npos) << help;
  EXPECT_NE(help.find("Aliases:\n  build, b\n"), std::string::npos) << help;
  // A default is shown when there is something to show: 3 here, but nothing for the empty config
  // path.
  EXPECT_NE(help.find("      --count int     how many (default 3)\n"), std::string::npos) << help;
  EXPECT_NE(help.find("  -n, --name string   the name (default \"def\")\n"), std::string::npos) << help;
  EXPECT_NE(help.find("Global Flags:\n  -c, --config string   config path\n"), std::string::npos) << help;
  EXPECT_EQ(tree.ran, "");
}

TEST(CommandParserTest, VersionOnRootUsesTheTemplate) {
  TestTree tree;
  tree.root->version = "1.2.3";
  tree.root->versionTemplate = "Tool\n\tVersion: {{.Version}}\n";
  ASSERT_FALSE(tree.root->execute({"-v"}));
  EXPECT_EQ(tree.out.text(), "Tool\n\tVersion: 1.2.3\n");
}

// The last argument is the text being completed and those before it select the command. Each match
// is printed with a tab between its name and its description.
TEST(CommandParserTest, CompletionRequestListsMatchingCommandsWithoutHooks) {
  TestTree tree;
  ASSERT_FALSE(tree.root->execute({"__complete", "bu"}));
  EXPECT_EQ(tree.out.text(), "build\thelp for build [dirs]\n");
  tree.out.clear();
  ASSERT_FALSE(tree.root->execute({"__complete", "build", "--na"}));
  EXPECT_EQ(tree.out.text(), "--name\tthe name\n");
  EXPECT_FALSE(tree.preRunSaw);
}

}  // namespace
}  // namespace qh::cli
