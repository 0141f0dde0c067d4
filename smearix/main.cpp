#include <cstdio>

#include "driver.h"
#include "info_arguments.h"
#include "runtime.h"
#include "unit_file.h"
#include "usage.h"

namespace {
// Fixed storage for the whole run; nothing is allocated for the orbitals.
smear::smearix::RunState state;
}  // namespace

int main(int argc, char** argv) {
  smear::start_tool("smearix");
  if (smear::answer_info_request(argc, argv, "smearix", smear::smearix::usage)) return 0;
  if (argc > 1) {
    std::fprintf(stderr, "smearix: unexpected argument \"%s\" (smearix takes none); try 'smearix --help'\n", argv[1]);
    return 2;
  }
  smear::smearix::run(state);
  smear::close_all_units();
  return 0;
}
