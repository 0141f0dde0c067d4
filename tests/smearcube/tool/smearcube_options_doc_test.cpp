// The man page's OPTIONS and docs/options.md's table made from option rows.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "tool/options_doc.h"

using namespace smear::cube;

namespace {

void no_op(Options&, const std::string&, const std::string*) {}

struct MarkupCase {
  const char* name;
  std::string markup, man, markdown;
};
void PrintTo(const MarkupCase& c, std::ostream* os) { *os << c.name; }

class MarkupTest : public ::testing::TestWithParam<MarkupCase> {};

TEST_P(MarkupTest, RendersInGroffAndMarkdown) {
  EXPECT_EQ(man_text(GetParam().markup), GetParam().man);
  EXPECT_EQ(markdown_text(GetParam().markup), GetParam().markdown);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MarkupTest,
    ::testing::Values(
        // What is typed keeps its minus signs and is never hyphenated; a short one stays on
        // one line, a hyphen of the text stays a hyphen.
        MarkupCase{"typed", "`-o -` writes a ball-and-stick *FILE*", "\\fB\\%\\-o\\~\\%\\-\\fR writes a ball-and-stick \\fI\\%FILE\\fR\n",
                   "`-o -` writes a ball-and-stick *FILE*"},
        MarkupCase{"link", "see [json-schema.md](json-schema.md).", "see \\fI\\%json\\-schema.md\\fR.\n",
                   "see [json-schema.md](json-schema.md)."},
        // '|' would end a Markdown cell, in code as well; a backslash is groff's escape.
        MarkupCase{"bars_and_backslashes", "|χ|² in `a|b` and C:\\\\dir", "|\\(*x|\\(S2 in \\fB\\%a|b\\fR and C:\\edir\n",
                   "\\|χ\\|² in `a\\|b` and C:\\\\dir"},
        MarkupCase{"escaped_markup", "a \\*star\\* and \\`tick\\`", "a *star* and `tick`\n", "a \\*star\\* and \\`tick\\`"},
        MarkupCase{"other_characters", "2 − n, 50°, “q”, ∞", "2 \\- n, 50\\(de, \\(lqq\\(rq, \\[u221E]\n", "2 − n, 50°, “q”, ∞"},
        MarkupCase{"paragraphs", "one.\n\ntwo\nlines", "one.\n.IP\ntwo lines\n", "one.<br>two lines"},
        // A line of the page that began with '.' or '\'' would be a request.
        MarkupCase{"control_characters", ".png or 'x'", "\\&.png or 'x'\n", ".png or 'x'"}));

TEST(OptionsDoc, FillsLinesWithoutEndingOneAtAFullStop) {
  std::string markup;
  for (int i = 0; i < 30; ++i) markup += "word e.g. ";
  const std::string man = man_text(markup);
  std::size_t start = 0;
  for (std::size_t end = man.find('\n'); end != std::string::npos; start = end + 1, end = man.find('\n', start)) {
    const std::string line = man.substr(start, end - start);
    EXPECT_LE(line.size(), 86u) << line;
    if (end + 1 < man.size()) {
      EXPECT_NE(line.back(), '.') << line;
    }
  }
  EXPECT_GT(start, 0u);
}

// A short typed span is never broken, also where the line is full.
TEST(OptionsDoc, KeepsAShortTypedSpanOnOneLine) {
  const std::string man = man_text(std::string(60, 'x') + " `smearcube --help` lists");
  EXPECT_EQ(man, std::string(60, 'x') + "\n\\fB\\%smearcube\\~\\%\\-\\-help\\fR lists\n");
}

TEST(OptionsDoc, RefusesUnclosedMarkupNamingTheOption) {
  for (const char* details : {"an `open code", "an *open value", "a [link", "a [link] alone", "a [link](page"}) {
    const std::vector<OptionRow> rows = {{"", "--broken", "", nullptr, "help", no_op, details}};
    try {
      man_options(rows);
      ADD_FAILURE() << details;
    } catch (const MarkupError& e) {
      EXPECT_EQ(e.message().rfind("--broken: ", 0), 0u) << e.message();
    }
    EXPECT_THROW(markdown_options(rows), MarkupError) << details;
  }
}

// Rows told together share an entry; a row without details is told by its help, as plain text.
TEST(OptionsDoc, MakesOneEntryPerOptionOrGroup) {
  const std::vector<OptionRow> rows = {
      {"-o", "--output", "FILE", nullptr, "help of -o", no_op, "the *FILE*"},
      {"", "--spacing", "H", nullptr, "help", no_op, "the grid"},
      {"", "--margin", "M", nullptr, "help", no_op, with_above},
      {"", "--partition", "becke", nullptr, "help", no_op, "Becke's"},
      {"", "--png", "[FILE]", nullptr, "a picture\n(a * b) `x`", no_op},
      {"", "--view", "FACE|X,Y,Z", nullptr, "help", no_op, "the view"},
  };
  EXPECT_EQ(man_options(rows),
            ".TP\n\\fB\\-o\\fR, \\fB\\-\\-output\\fR \\fIFILE\\fR\nthe \\fI\\%FILE\\fR\n"
            ".TP\n\\fB\\-\\-spacing\\fR \\fIH\\fR, \\fB\\-\\-margin\\fR \\fIM\\fR\nthe grid\n"
            ".TP\n\\fB\\-\\-partition\\fR \\fBbecke\\fR\nBecke's\n"
            ".TP\n\\fB\\-\\-png\\fR [\\fIFILE\\fR]\na picture (a * b) `x`\n"
            ".TP\n\\fB\\-\\-view\\fR \\fIFACE\\fR|\\fIX,Y,Z\\fR\nthe view\n");
  EXPECT_EQ(markdown_options(rows),
            "\n| option | meaning |\n|---|---|\n"
            "| `-o`, `--output FILE` | the *FILE* |\n"
            "| `--spacing H`, `--margin M` | the grid |\n"
            "| `--partition becke` | Becke's |\n"
            "| `--png [FILE]` | a picture (a \\* b) \\`x\\` |\n"
            "| `--view FACE\\|X,Y,Z` | the view |\n\n");
}

TEST(OptionsDoc, ReplacesWhatStandsBetweenTheMarkerLines) {
  const std::string begin = std::string(markdown_markers.begin) + "\n", end = std::string(markdown_markers.end) + "\n";
  EXPECT_EQ(with_generated_part("# page\n" + begin + "old\ntable\n" + end + "after\n", markdown_markers, "new\n"),
            "# page\n" + begin + "new\n" + end + "after\n");
  EXPECT_EQ(with_generated_part(begin + end, markdown_markers, "new\n"), begin + "new\n" + end);
  // Markers that are not whole lines, or out of order, are not the page's.
  for (const std::string& page : {"# page\n" + begin, end + begin, "x " + begin + end, begin + "x " + end})
    EXPECT_THROW(with_generated_part(page, markdown_markers, "new\n"), MarkupError) << page;
}

}  // namespace
