#pragma once

#include <string_view>

namespace smear {

// What the first command-line argument asks for when it is one of the information
// options -h/--help or -V/--version; `none` for anything else.
enum class InfoRequest { none, help, version };
InfoRequest info_request(int argc, char** argv);

// Prints the usage or "TOOL VERSION" on standard output for an information request.
// Returns false (printing nothing) when there is none.
bool answer_info_request(int argc, char** argv, std::string_view tool, std::string_view usage);

}  // namespace smear
