#pragma once

#include <string_view>

namespace smear {

// Runs a command through /bin/sh and waits for it; trailing blanks of the command are
// dropped first. Returns the command's exit status: its exit code, 128 + the signal
// that ended it, or 127 when no shell could be started.
int shell_step(std::string_view command);

}  // namespace smear
