#pragma once

namespace smear::smearprep {

// The whole setup run: choose the temperature, have kdg remove the old $fermi group
// and $end, append the new $fermi line and $end to control.
void run(int argc, char** argv);

}  // namespace smear::smearprep
