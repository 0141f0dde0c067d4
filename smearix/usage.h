#pragma once

namespace smear::smearix {

// The text of smearix --help.
extern const char* const usage;

}  // namespace smear::smearix
