// The read-back check of an in-place edit: what it lets through, and whom
// it blames for a text that does not read back as intended.
#include <gtest/gtest.h>

#include "config/project_read_back.h"

namespace qh::config {
namespace {

// Runs pairs of original and edited YAML through checkReadsBackAsIntended, with the edit declared
// as publish.cloud.appId becoming new, and compares the complete error text. The rows separate a
// stray change tied to the edited value by an anchor, a stray change with no anchor in the text,
// and an edit after which the text no longer parses.
TEST(ProjectReadBackTest, BlamesAnAnchorOnlyWhenTheKeyThatChangesSharesItsValueThroughOne) {
  struct Case {
    std::string name, original, edited, error;
  };
  // In the third case the edited path runs through the alias publish: *b, so the text that changes
  // sits under base, and base.cloud.appId is the key the message has to name.
  const std::vector<Case> cases = {
      {"as intended", "publish:\n  cloud:\n    appId: old\n", "publish:\n  cloud:\n    appId: new\n", ""},
      {"an alias of the edited value", "publish:\n  cloud:\n    appId: &id old\n  copy: *id\n",
       "publish:\n  cloud:\n    appId: &id new\n  copy: *id\n",
       "the edit would also change publish.copy, which shares its value with the edited key through a YAML anchor; "
       "give publish.copy a value of its own, or make the change by hand"},
      {"the edited mapping is an alias", "base: &b\n  cloud:\n    appId: old\npublish: *b\n",
       "base: &b\n  cloud:\n    appId: new\npublish: *b\n",
       "the edit would also change base.cloud.appId, which shares its value with the edited key through a YAML "
       "anchor; give base.cloud.appId a value of its own, or make the change by hand"},
      {"another key, no anchor anywhere", "publish:\n  cloud:\n    appId: old\nname: a\n",
       "publish:\n  cloud:\n    appId: new\nname: b\n",
       "the edited text would not read back as the original with the new value: it would also change name; make "
       "the change by hand"},
      {"a list item, no anchor anywhere", "publish:\n  cloud:\n    appId: old\nlist: [a, b]\n",
       "publish:\n  cloud:\n    appId: new\nlist: [a, c]\n",
       "the edited text would not read back as the original with the new value: it would also change list[1]; make "
       "the change by hand"},
      {"no longer parses", "publish:\n  cloud:\n    appId: old\n", "publish:\n  cloud:\n    appId: [new\n",
       "the edited text would not read back as the original with the new value"},
  };
  for (const auto& c : cases) {
    // The last argument lists the intended edits as a key path with its new value. There is one
    // here, so a change to another key counts as unintended.
    Error err = checkReadsBackAsIntended(c.original, c.edited, {{{"publish", "cloud", "appId"}, "new"}});
    // An Error is true when it holds a failure, so success is turned into the empty string the
    // first row expects.
    EXPECT_EQ(err ? err.message() : "", c.error) << c.name;
  }
}

}  // namespace
}  // namespace qh::config
