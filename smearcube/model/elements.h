#pragma once

#include <string>

namespace smear::cube {

inline constexpr int max_Z = 118;

// The symbol of atomic number Z ("X" for 0 or out of range).
const char* element_symbol(int Z);
// The atomic number of an element symbol in any case, 0 when it names none.
int element_of(const std::string& symbol);
// The electrons of a neutral atom outside its noble-gas core and, past the d and f
// blocks, outside their filled shells: those a valence-only method describes (C 4, Cu 11,
// Br 7, Hg 2). Z itself for H and He, 0 out of range.
int valence_electrons(int Z);

}  // namespace smear::cube
