#pragma once

#include <cstring>

#include "line_scan.h"
#include "unit_file.h"

namespace smear::smearix {

constexpr std::size_t slice_size = 64 << 10;

// Runs one pass over the lines of `in`. While the handler is looking for an energy
// line, the lines up to the next one that needs work (one holding "Ene", or, when the
// handler trims, one ending in a blank) are handed to `h.bulk(in, data, size)` as a run
// of raw bytes, newlines included; every other line goes to `h.line(in, line)` on its
// own. `h.end_of_view(in)` comes before the bytes in view are given up, after which
// pointers into them are no longer valid.
// A line that is not complete in the read buffer (longer than the buffer, or the
// last line of a file without a final newline) comes through the unit's line reader.
template <class Handler>
void run_line_pass(Unit& in, Handler& h) {
  for (;;) {
    const std::string_view buf = in.buffered();
    const char* last_newline =
        buf.empty() ? nullptr : static_cast<const char*>(::memrchr(buf.data(), '\n', buf.size()));
    if (!last_newline) {
      if (in.read_more()) continue;
      LineView line;
      if (!in.next_line(line)) return;
      h.line(in, line);
      continue;
    }
    const char* p = buf.data();
    const std::size_t n = static_cast<std::size_t>(last_newline - p) + 1;
    std::size_t pos = 0;  // always the start of a line
    while (pos < n) {
      if (h.skipping()) {
        // Slices of whole lines, small enough to be still in the cache when the
        // handler copies them after the scan.
        std::size_t limit = n;
        if (n - pos > slice_size) {
          const void* nl = ::memrchr(p + pos, '\n', slice_size);
          limit = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - p) + 1
                     : static_cast<std::size_t>(static_cast<const char*>(std::memchr(p + pos + slice_size, '\n',
                                                                                   n - pos - slice_size)) - p) + 1;
        }
        const std::size_t mark = find_mark(p + pos, limit - pos, h.trims());
        if (mark == no_mark) {
          h.bulk(in, p + pos, limit - pos);
          pos = limit;
          continue;
        }
        std::size_t start = pos + mark;
        while (start > pos && p[start - 1] != '\n') --start;
        if (start > pos) h.bulk(in, p + pos, start - pos);
        pos = start;
      }
      const char* end = static_cast<const char*>(std::memchr(p + pos, '\n', n - pos));
      const std::size_t len = static_cast<std::size_t>(end - (p + pos));
      h.line(in, LineView{p + pos, len, true});
      pos += len + 1;
    }
    h.end_of_view(in);
    in.consume(n);
  }
}

}  // namespace smear::smearix
