#include "runtime.h"
#include "setup.h"
#include "unit_file.h"

int main(int argc, char** argv) {
  smear::start_tool("smearprep");
  smear::smearprep::run(argc, argv);
  smear::close_all_units();
  return 0;
}
