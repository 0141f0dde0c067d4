#pragma once

#include <string>

#include "tool/options.h"

namespace smear::cube {

// Why the run's outputs cannot be written, or "" when they can: an output (-o, --json,
// --png, --write-molden, or a name made from an input) that is one of the run's inputs
// (the molden files, --like's cube) or the same file as another output. Files are the
// same when they share device and inode, or, for one that does not exist yet, the
// resolved path. Checked before anything is read, so that no input is ever replaced.
std::string output_clash(const Options& o);

}  // namespace smear::cube
