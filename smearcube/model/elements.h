#pragma once

#include <string>

namespace smear::cube {

inline constexpr int max_Z = 118;

// The symbol of atomic number Z ("X" for 0 or out of range).
const char* element_symbol(int Z);
// The atomic number of an element symbol in any case, 0 when it names none.
int element_of(const std::string& symbol);

}  // namespace smear::cube
