#pragma once

#include <cstdint>
#include <string>

#include "grid/grid.h"

namespace smear::cube {

// The size of the cube file CubeWriter writes for `grid` and `atoms` atoms with a title
// and comment of the given lengths: exact for the values, the header counted at its
// usual widths.
std::uint64_t cube_file_bytes(const Grid& grid, std::size_t atoms, std::size_t title_length,
                              std::size_t comment_length);

// A size for people: "380 kB", "74 GB" (powers of 1000, three figures).
std::string readable_bytes(std::uint64_t bytes);

// Bytes free for an unprivileged user on the file system that holds `path` (a file to be
// written: its directory is asked); -1 when it cannot be told.
std::int64_t free_bytes(const std::string& path);

// Empty when `bytes` fit on the file system of `path`; otherwise the reason, e.g.
//   the cube needs 74 GB and the file system has 12 GB free; choose a larger --spacing or a smaller --margin
std::string space_refusal(const std::string& path, std::uint64_t bytes);

// Empty when the grid integral agrees with the orbital sum to 1 % of it or to 1e-4; otherwise the
// warning, naming the option that helps.
std::string integral_warning(double integral, double orbital_sum);

}  // namespace smear::cube
