#include "driver.h"
#include "runtime.h"
#include "unit_file.h"

namespace {
// Fixed storage for the whole run; nothing is allocated for the orbitals.
smear::smearix::RunState state;
}  // namespace

int main() {
  smear::start_tool("smearix");
  smear::smearix::run(state);
  smear::close_all_units();
  return 0;
}
