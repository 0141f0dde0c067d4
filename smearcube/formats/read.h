#pragma once

#include <vector>

#include "base/message.h"
#include "model/wavefunction.h"

namespace smear::cube {

// What a reader gives: the model it read, and what it says of the file (what it passed
// over or assumed) as notes in the order it found them, for the run's report.
struct Read {
  Wavefunction model;
  std::vector<Message> messages;
};

}  // namespace smear::cube
