#pragma once

#include <string>
#include <vector>

#include "formats/line_source.h"
#include "formats/read.h"
#include "model/wavefunction.h"

namespace smear::cube {

// Reads an AIM extended wavefunction file (.wfx: Gaussian, ORCA's orca_2aim, AIMAll,
// PySCF). Tags are found anywhere in a line with any inner spacing; lines that start
// with # and text outside the tags are passed over. The orbitals expand in bare
// primitives (one-primitive shells in the model); occupations are trusted over spin
// labels; an EDF block (a core density) is left out with a note.
Read read_wfx(LineSource& source);
Read read_wfx_text(const std::string& text, const std::string& name = "text");

bool looks_like_wfx(const std::vector<std::string_view>& first_lines);

}  // namespace smear::cube
