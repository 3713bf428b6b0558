// The text-template engine: one table of templates over a small data tree,
// and the error messages that name the template line.
#include <gtest/gtest.h>

#include "packer/template/template.h"
#include "packer/template/xml_escape.h"
#include "support/sample_bytes.h"

namespace qh::packer::tmpl {
namespace {

using qh::testing::repeat;

// Templates are run against one fixed data tree, and either the output or the whole error message
// is compared. render parses and executes in one step, so a parse error and an execution error
// reach the tests through the same Result. The tables therefore need only a text and the string it
// must give. Changing a value in the tree can change rows in more than one table, because the
// tests share it.
Value sampleData() {
  // Empty, No, Zero, None and NoMap give one falsy value of each kind, beside truthy ones such as
  // Three and Items. A field called Missing must stay absent, since an error row relies on the
  // failed lookup.
  return Value::Map{
      {"Name", "Quill"},
      {"Empty", ""},
      {"Yes", true},
      {"No", false},
      {"Zero", 0},
      {"Three", 3},
      {"Items", Value::List{"a", "b", "c"}},
      {"None", Value::List{}},
      {"NoMap", Value::Map{}},
      {"Entries", Value::List{Value::Map{{"Src", "x.dll"}, {"Dir", ""}}, Value::Map{{"Src", "y.dll"}, {"Dir", "bin"}}}},
      {"Nested", Value::Map{{"Inner", Value::Map{{"Leaf", "deep"}}}}},
      {"Lang", "german"},
      {"Amp", "Tom & \"Jerry\" <'x'>"},
  };
}

// The name "t" is what appears in messages such as "template: t:2:". Only xml is registered here;
// eq, ne, or, and, not work in the tables without being passed in.
Result<std::string> render(const std::string& text) {
  FuncMap funcs = {{"xml", xmlFunction()}};
  Result<Template> t = Template::parse("t", text, funcs);
  if (!t.ok()) return t.error();
  return t->execute(sampleData());
}

// Inside a range the dot is the current element, so .Src is looked up in each entry; the first
// entry has an empty Dir and prints "top", the second prints "bin". The or row yields the first
// truthy operand, "Quill", and the and row the falsy operand, 0, rather than a plain true or
// false.
TEST(TemplateTest, RendersTheTable) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"plain text", "plain text"},
      {"Hi {{.Name}}!", "Hi Quill!"},
      {"{{.Nested.Inner.Leaf}}", "deep"},
      {"{{.Three}} {{.Yes}} {{.Items}}", "3 true [a b c]"},
      // Trimming: "{{- " eats white space before, " -}}" after.
      {"a  \n\t{{- .Name -}}  \n  b", "aQuillb"},
      {"a {{.Name}} b", "a Quill b"},
      {"[Setup]\nA=1\n{{- if .Yes}}\nB=2\n{{- end}}\nC=3", "[Setup]\nA=1\nB=2\nC=3"},
      {"[Setup]\nA=1\n{{- if .No}}\nB=2\n{{- end}}\nC=3", "[Setup]\nA=1\nC=3"},
      // if / else if / else
      {"{{if .No}}1{{else if .Empty}}2{{else if .Name}}3{{else}}4{{end}}", "3"},
      {"{{if .No}}1{{else if .Empty}}2{{else}}4{{end}}", "4"},
      // Truthiness of empty values and zero.
      {"{{if .Empty}}t{{else}}f{{end}}{{if .None}}t{{else}}f{{end}}{{if .NoMap}}t{{else}}f{{end}}"
       "{{if .Zero}}t{{else}}f{{end}}{{if .Three}}t{{else}}f{{end}}{{if .Items}}t{{else}}f{{end}}",
       "fffftt"},
      // range and its else
      {"{{range .Items}}<{{.}}>{{end}}", "<a><b><c>"},
      {"{{range .None}}<{{.}}>{{else}}none{{end}}", "none"},
      {"{{range .Entries}}{{.Src}}@{{if .Dir}}{{.Dir}}{{else}}top{{end}};{{end}}", "x.dll@top;y.dll@bin;"},
      // eq with several arguments is true when the first equals any other.
      {"{{if eq .Lang \"french\" \"german\" \"italian\"}}yes{{else}}no{{end}}", "yes"},
      {"{{if eq .Lang \"French\" \"German\"}}yes{{else}}no{{end}}", "no"},
      {"{{eq .Three 3}} {{ne .Name \"Quill\"}}", "true false"},
      // or / and / not give values, and pipelines feed the last argument.
      {"{{or .Empty .Name}} {{and .Yes .Zero}} {{not .Empty}}", "Quill 0 true"},
      {"{{if or .No (not .Yes)}}t{{else}}f{{end}}", "f"},
      {"{{.Lang | eq \"german\"}}", "true"},
      {"{{\"lit\\teral\"}} {{`raw\\n`}}", "lit\teral raw\\n"},
      {"{{/* a comment */}}x{{- /* trimmed */ -}}  y", "xy"},
      {"{{xml .Amp}}", "Tom &amp; &quot;Jerry&quot; &lt;&apos;x&apos;&gt;"},
      {"{{.Amp | xml}}", "Tom &amp; &quot;Jerry&quot; &lt;&apos;x&apos;&gt;"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = render(c.text);
    // A failed render has no value to compare, so the test stops here and prints the template with
    // its error. A wrong output below only marks the row as failed and lets the later rows run.
    ASSERT_TRUE(got.ok()) << c.text << ": " << got.error().message();
    EXPECT_EQ(*got, c.want) << c.text;
  }
}

TEST(TemplateTest, ErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"line one\n{{.Missing}}", "template: t:2: executing \"t\" at <.Missing>: can't evaluate field Missing"},
      {"\n\n{{.Name.Deeper}}",
       "template: t:3: executing \"t\" at <.Name.Deeper>: can't evaluate field Deeper in type text"},
      {"a\n{{if .Yes}}", "template: t:2: unexpected EOF"},
      {"{{end}}", "template: t:1: unexpected {{end}}"},
      {"x\n\n\n{{nofunc .Name}}", "template: t:4: function \"nofunc\" not defined"},
      {"{{\"open}}", "template: t:1: unterminated quoted string"},
      {"{{.Name\n", "template: t:2: unclosed action"},
      {"{{eq .Name 3}}",
       "template: t:1: executing \"t\" at <eq .Name 3>: error calling eq: incompatible types for comparison"},
      {"{{range .Name}}{{end}}", "template: t:1: executing \"t\" at <.Name>: range can't iterate over Quill"},
      {"\n{{xml \"bell\\x07\"}}",
       "template: t:2: executing \"t\" at <xml \"bell\\x07\">: error calling xml: text \"bell\\a\" holds the character "
       "U+0007, which XML 1.0 does not allow"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = render(c.text);
    ASSERT_FALSE(got.ok()) << c.text;
    EXPECT_EQ(got.error().message(), c.want) << c.text;
  }
}

// With if blocks the edge is exact: 512 pass and 513 fail. The 40,000 unclosed blocks must report
// the depth and not the missing ends, so the check has to act during parsing. In the last row 300
// blocks and 300 parentheses are each within the limit, but together make 600.
TEST(TemplateTest, NestingIsBoundedWithAClearError) {
  struct Case {
    std::string text;
    const char* want;  // the output, or the error when it begins with "template:"
  } cases[] = {
      {repeat("{{if .Yes}}", 512) + "x" + repeat("{{end}}", 512), "x"},
      {"{{" + repeat("(", 511) + ".Name" + repeat(")", 511) + "}}", "Quill"},
      {"{{if .No}}" + repeat("{{else if .No}}", 510) + "{{else}}y{{end}}", "y"},
      {repeat("{{if .Yes}}", 513) + "x" + repeat("{{end}}", 513), "template: t:1: actions nest deeper than 512 levels"},
      {repeat("{{if .Yes}}", 40'000), "template: t:1: actions nest deeper than 512 levels"},
      {"\n{{" + repeat("(", 10'000) + ".Name" + repeat(")", 10'000) + "}}",
       "template: t:2: actions nest deeper than 512 levels"},
      {repeat("{{range .Items}}", 600), "template: t:1: actions nest deeper than 512 levels"},
      {"{{if .No}}" + repeat("{{else if .No}}", 600) + "{{end}}", "template: t:1: actions nest deeper than 512 levels"},
      // Blocks and parentheses count together.
      {repeat("{{if .Yes}}", 300) + "{{" + repeat("(", 300) + ".Name" + repeat(")", 300) + "}}",
       "template: t:1: actions nest deeper than 512 levels"},
  };
  for (const Case& c : cases) {
    Result<std::string> got = render(c.text);
    std::string want = c.want;
    if (want.starts_with("template:")) {
      // Only the first 40 characters are printed, because the longest text here runs to 440,000.
      ASSERT_FALSE(got.ok()) << c.text.substr(0, 40);
      EXPECT_EQ(got.error().message(), want);
    } else {
      ASSERT_TRUE(got.ok()) << got.error().message();
      EXPECT_EQ(*got, want);
    }
  }
}

TEST(TemplateTest, XmlEscapingRefusesWhatXmlCannotHold) {
  EXPECT_EQ(xmlEscape("a&b<c>\"d'"), "a&amp;b&lt;c&gt;&quot;d&apos;");
  EXPECT_TRUE(xmlEscapeChecked("tab\tnew\nline ünï €").ok());
  // The explicit length of 4 keeps the NUL in the string; built from the literal alone, it would
  // end after "nul" and hold nothing to refuse.
  EXPECT_FALSE(xmlEscapeChecked(std::string("nul\0", 4)).ok());
  EXPECT_FALSE(xmlEscapeChecked("\xEF\xBF\xBE").ok());  // U+FFFE
  EXPECT_FALSE(xmlEscapeChecked("\xC3").ok());          // truncated UTF-8
}

}  // namespace
}  // namespace qh::packer::tmpl
