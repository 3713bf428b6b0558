// Scalars written so that every reader gets the same text back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/yaml_parse.h"
#include "base/yaml_scalar.h"

namespace qh::yaml {
namespace {

// Writes texts as YAML scalars and reads them back. A text stays plain unless a reader could take
// it for a number, date, boolean, null or YAML syntax; then it is put in double quotes.
TEST(YamlScalarTest, TextsThatReadAsOtherTypesAreQuoted) {
  struct Case {
    std::string text;
    std::string written;
  };
  const std::vector<Case> cases = {
      {"cloud", "cloud"},
      {"app_123", "app_123"},
      {"1.2.3", "1.2.3"},
      {"v1.10", "v1.10"},
      {"0123", "\"0123\""},
      {"42", "\"42\""},
      {"1.10", "\"1.10\""},
      {"1e3", "\"1e3\""},
      {"0x1F", "\"0x1F\""},
      {"1_000", "\"1_000\""},
      {"1:30", "\"1:30\""},
      {".inf", "\".inf\""},
      {"yes", "\"yes\""},
      {"Off", "\"Off\""},
      {"y", "\"y\""},
      {"~", "\"~\""},
      {"null", "\"null\""},
      {"", "\"\""},
      {"2024-01-02", "\"2024-01-02\""},
      {"<<", "\"<<\""},
      {"- x", "\"- x\""},
      {"a: b", "\"a: b\""},
      {"a #b", "\"a #b\""},
      {" lead", "\" lead\""},
      {"*ref", "\"*ref\""},
      {"line\nbreak", "\"line\\nbreak\""},
      {"say \"hi\"", "say \"hi\""},
      {"-dash", "-dash"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stringScalar(c.text, false), c.written) << c.text;
    // What we write reads back as the same string.
    auto doc = parseFirstDocument("k: " + c.written + "\n");
    ASSERT_TRUE(doc.ok()) << c.text;
    const Node& value = *doc->root->pairs[0].second;
    // This compares the text only, which would match even if the quotes were missing; the written
    // column is what checks the quoting.
    EXPECT_EQ(value.value, c.text);
  }
  // With true the comma forces quotes, since it would end a plain value inside a flow list.
  EXPECT_EQ(stringScalar("a,b", true), "\"a,b\"");
  EXPECT_EQ(stringScalar("a,b", false), "a,b");
  // Recognised in linear time, however long the text.
  std::string digits(100'000, '7');
  EXPECT_EQ(stringScalar(digits, false), "\"" + digits + "\"");
  // One letter at the end makes it no number, which is known only after all the digits.
  EXPECT_EQ(stringScalar(digits + "x", false), digits + "x");
}

}  // namespace
}  // namespace qh::yaml
