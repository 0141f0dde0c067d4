#pragma once

#include <string>
#include <string_view>

#include "formats/line_source.h"

namespace smear::cube {

// What an input that no orbital format takes is, told from its first bytes: "a cube
// file", "an XYZ file", "a binary file" or "an empty file" (nothing but blanks); empty
// when it is none of these. `whole`: the bytes are the whole input.
std::string non_orbital_kind(std::string_view head, bool whole);

// What program's output (log) or input the text looks like ("NWChem output", "an
// OpenMolcas input", ...), from the banner or keywords in its head; empty when none.
std::string program_output(std::string_view head);

// Fails for an input in which no orbital format begins (called for one without a
// molden section line): "NAME: this is KIND, not an orbital file" for the kinds above,
// else "NAME:1: not an orbital file: this looks like NWChem output" (or what else);
// returns only for a first line longer than the head.
void refuse_non_orbital(const LineSource& in);

}  // namespace smear::cube
