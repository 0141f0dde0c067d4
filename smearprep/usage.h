#pragma once

namespace smear::smearprep {

// The text of smearprep --help.
extern const char* const usage;

}  // namespace smear::smearprep
