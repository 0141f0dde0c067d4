#pragma once

#include <string>

namespace smear::cube {

// Text for a terminal, shown as it is but for its control characters (C0 but the new
// line, DEL, and C1 as UTF-8 writes them), shown as \xHH: no file name, title or
// producer string can move the cursor, rewrite a line, retitle the window or ring.
std::string terminal_text(const std::string& text);

// The same for one field of a line: its new lines shown as \x0a too.
std::string terminal_line(const std::string& text);

}  // namespace smear::cube
