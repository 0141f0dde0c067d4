#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "formats/line_source.h"
#include "formats/read.h"

namespace smear::cube {

// One orbital format smearcube reads: how its files are known from their first lines
// (never from their names) and its reader.
struct FormatEntry {
  const char* name;  // as the report gives it: "molden", "fchk", "wfx", "wfn"
  const char* what;
  bool (*recognises)(const std::vector<std::string_view>& first_lines);
  Read (*read)(LineSource& source);
};

// The formats in the order they are tried; molden, last, takes what no other claims.
const std::vector<FormatEntry>& format_table();

// The entry of the format named `name` ("molden", ...), or nullptr.
const FormatEntry* format_named(std::string_view name);

// The first lines of a file enough to know its format by (at most 64 KiB).
inline constexpr std::size_t recognition_lines = 400;
// The format the first lines belong to, or nullptr when none claims them.
const FormatEntry* recognise_format(const std::vector<std::string_view>& first_lines);

// Reads the file in the format its first lines show, else as molden; a large file on up
// to `threads` threads of the budget (0: all of it). The reader's notes come beside the model.
Read read_wavefunction(const std::string& path, int threads = 1);
// The same for text in memory.
Read read_wavefunction_text(const std::string& text, const std::string& name = "text");

}  // namespace smear::cube
