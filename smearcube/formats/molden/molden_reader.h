#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "formats/line_source.h"
#include "formats/read.h"
#include "model/wavefunction.h"

namespace smear::cube {

// Reads a molden file as its producer wrote it: [Atoms] (Angs or AU, with or without
// parentheses), [GTO] with s, p, sp, d, f, g and h shells, the spherical-function flags
// wherever they stand (also several on one line), [MO] with or without Sym=, sparse
// coefficient lists and alpha and beta orbitals in any order, and the pseudopotential
// sections [Core], [Pseudo] and [Nval]. Section names are case-insensitive and may be
// indented; sections the density does not need are passed over. Nothing is corrected
// here: a producer's own normalisation or order is left to the repair stage. A file
// that does not follow the format fails with an Error naming its line.
Read read_molden(const std::string& path);
// Whether the first bytes of an input look like a molden file: a line that starts with a
// bracketed section name.
bool looks_like_molden(std::string_view head);
Read read_molden(LineSource& source);
// The same for text in memory, reported under `name`.
Read read_molden_text(const std::string& text, const std::string& name = "text");

}  // namespace smear::cube
