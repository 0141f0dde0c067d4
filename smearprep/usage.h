#pragma once

namespace smear::smearprep {

// The text of smearprep --help.
const char* usage();

}  // namespace smear::smearprep
