#pragma once

#include <string>
#include <string_view>

#include "formats/line_source.h"

namespace smear::cube {

// What an input that no orbital format takes is, told from its first bytes: "a cube
// file", "an XYZ file", "a binary file" or "an empty file" (nothing but blanks); empty
// when it is none of these. `whole`: the bytes are the whole input.
std::string non_orbital_kind(std::string_view head, bool whole);

// Fails with "NAME: this is KIND, not an orbital file" when the input is one of those.
void refuse_non_orbital(const LineSource& in);

}  // namespace smear::cube
