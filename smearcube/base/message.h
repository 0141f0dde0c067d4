#pragma once

#include <string>

namespace smear::cube {

// What a run says beside its numbers: a warning (the numbers need a second look) or a
// note (how the file was read, what was assumed). The readers give theirs beside the
// model they read; the report gathers every stage's in order.
enum class Severity { note, warning };
struct Message {
  Severity severity = Severity::note;
  std::string text;  // one sentence, without the word of its severity
};

}  // namespace smear::cube
