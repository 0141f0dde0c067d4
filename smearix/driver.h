#pragma once

#include "run_state.h"

namespace smear::smearix {

// The whole conversion run, from tm2molden to the rewritten molden.input.
void run(RunState& s);

// The electron count of an occupation sum: the sum plus 0.01, truncated toward zero;
// INT32_MIN when that is not finite or lies outside 32 bits.
int32_t electron_count(double sum);

}  // namespace smear::smearix
