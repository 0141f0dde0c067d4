#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "model/wavefunction.h"

namespace smear::cube {

// A fragment as the command line names it: its name and its atoms, each item an index
// from 1 ("7"), a range ("1-6") or an element symbol ("C": every carbon atom).
struct FragmentSpec {
  std::string name;
  std::vector<std::string> items;
};

// The fragments of a list such as "1-6,13:7-12,14" (fragments apart by ':', named 1, 2, ...), or
// of a file's text, one "name: items" a line (blank lines and lines from '#' left out);
// items apart by commas or blanks. Throws std::invalid_argument with the reason for a
// fragment of no items, an item that is none of the three or a name given twice.
std::vector<FragmentSpec> parse_fragments(const std::string& spec);
std::vector<FragmentSpec> parse_fragment_file(const std::string& text);

// A fragment of one molecule: its atoms, 0-based and ascending.
struct Fragment {
  std::string name;
  std::vector<std::size_t> atoms;
};

// The fragments' atoms in a molecule; fails (file `source`) for an index beyond its
// atoms, a fragment that names none of them, and an atom named twice.
std::vector<Fragment> resolve_fragments(const std::vector<FragmentSpec>& specs, const std::vector<Atom>& atoms,
                                        const std::string& source);

}  // namespace smear::cube
