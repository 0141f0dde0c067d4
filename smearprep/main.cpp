/*
 * Answers a help or version request first and otherwise does the setup run, then closes the units.
 */
#include "info_arguments.h"
#include "runtime.h"
#include "setup.h"
#include "unit_file.h"
#include "usage.h"

int main(int argc, char** argv) {
  smear::start_tool("smearprep");
  if (smear::answer_info_request(argc, argv, "smearprep", smear::smearprep::usage())) return 0;
  smear::smearprep::run(argc, argv);
  smear::close_all_units();
  return 0;
}
