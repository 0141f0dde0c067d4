#pragma once

#include <string_view>

namespace smear {

// Runs a command through /bin/sh and waits for it; trailing blanks of the command are
// dropped first. The command's status is returned and never looked at by the tools.
int shell_step(std::string_view command);

}  // namespace smear
