#pragma once

#include <string>
#include <vector>

#include "tool/options.h"

namespace smear::cube {

// A row's `details` when its option is told in the entry of the row above (--margin with
// --spacing): the man page and docs/options.md then name both in one entry.
inline constexpr char with_above[] = "";

// One command-line option: how it is spelled, what it takes, its help and what it sets.
// The usage text, the parser, the man page's OPTIONS and docs/options.md's table are all
// made from the table (options.cpp).
struct OptionRow {
  const char* short_name;  // "-o", or "" for none
  const char* long_name;   // "--output"
  const char* argument;    // "FILE" as the help shows it; "" for a flag
  // An argument the option may go without: whether the next command-line word is its
  // argument (the option's own --name=VALUE always is). Null: the argument is required.
  bool (*optional_argument)(const std::string& next);
  const char* help;  // a new line goes on under the first
  // `value` is null for a flag, and for an optional argument not given.
  void (*set)(Options& o, const std::string& spelled, const std::string* value);
  // The longer text of the man page and docs/options.md, in the markup of options_doc.h;
  // null: the help says it all; with_above: told with the row above.
  const char* details = nullptr;
};

const std::vector<OptionRow>& option_table();

}  // namespace smear::cube
