#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "tool/option_table.h"

namespace smear::cube {

// The man page's OPTIONS and docs/options.md's table, made from the options table.
//
// A row's details are plain text (UTF-8) in a small markup:
//   a blank line          a new paragraph
//   `--png=FILE`          what is typed as it stands (bold in the man page, code in Markdown)
//   *FILE*                what stands for a value (italic)
//   [json-schema.md](json-schema.md)   another page of docs/ (a link; italic in the man page)
//   \x                    the character x as it is (\*, \`, \[)
// A row without details is told by its help.

// Markup that cannot be read (an unclosed span), or a page without its marker lines:
// what is wrong, for the build to stop on.
class MarkupError : public Error {
 public:
  explicit MarkupError(const std::string& message) : Error("", 0, message) {}
};

// Markup in groff (a man page's body: filled lines, .IP between paragraphs) and in
// Markdown (a table cell: one line, <br> between paragraphs).
std::string man_text(const std::string& markup);
std::string markdown_text(const std::string& markup);

// The entries of `rows`: ".TP" paragraphs, and a two-column Markdown table (a blank line
// before and after it).
std::string man_options(const std::vector<OptionRow>& rows);
std::string markdown_options(const std::vector<OptionRow>& rows);

// The marker lines around the generated part of each page.
struct Markers {
  const char* begin;
  const char* end;
};
extern const Markers man_markers, markdown_markers;

// `page` with the lines between its marker lines replaced by `part`; MarkupError when
// the page lacks them.
std::string with_generated_part(const std::string& page, const Markers& markers, const std::string& part);

}  // namespace smear::cube
