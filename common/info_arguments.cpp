/*
 * Recognises the help and version options and prints the answer; a true result tells the caller
 * that the request has been dealt with. Just the first argument is examined, so an option in a
 * later position has no effect.
 */
#include "info_arguments.h"

#include <string>

#include "console.h"

namespace smear {

InfoRequest info_request(int argc, char** argv) {
  if (argc < 2 || argv[1] == nullptr) return InfoRequest::none;
  const std::string_view a = argv[1];
  if (a == "-h" || a == "--help") return InfoRequest::help;
  if (a == "-V" || a == "--version") return InfoRequest::version;
  return InfoRequest::none;
}

bool answer_info_request(int argc, char** argv, std::string_view tool, std::string_view usage) {
  switch (info_request(argc, argv)) {
    case InfoRequest::help: console_write(usage); return true;
    case InfoRequest::version: console_write(std::string(tool) + " " + SMEAR_VERSION + "\n"); return true;
    case InfoRequest::none: return false;
  }
  return false;
}

}  // namespace smear
