#pragma once

#include <string>
#include <vector>

#include "formats/line_source.h"
#include "formats/read.h"
#include "model/wavefunction.h"

namespace smear::cube {

// Reads an AIM wavefunction file (.wfn, AIMPAC: Gaussian, GAMESS, ORCA, AIMAll, TONTO,
// PySCF), also one inside a GAMESS punch file. The header word may be GAUSSIAN or GTO;
// atoms are read by pattern, assignments by their fixed columns, occupations and
// energies after their = signs. Without spin marks, an unrestricted file is split where
// the first orbital overlaps an earlier one.
Read read_wfn(LineSource& source);
Read read_wfn_text(const std::string& text, const std::string& name = "text");

bool looks_like_wfn(const std::vector<std::string_view>& first_lines);

}  // namespace smear::cube
