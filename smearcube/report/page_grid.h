#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>

#include "model/wavefunction.h"

namespace smear::cube {

// The grid of a cube file as a page carries it: values below 1e-5 in size set to zero,
// each value rounded to 10 bits of mantissa (3 digits), as little-endian float32 in the
// cube's order (x slowest, z fastest), gzip-compressed and base64-encoded. That packs
// 9 million points into about 2 MB, where the cube's text takes 110 MB.
struct PageGrid {
  std::array<std::size_t, 3> counts{};
  Vec3 origin{};
  std::array<Vec3, 3> axes{};  // bohr
  std::string base64;          // the packed values
  double integral = 0.0;       // of the packed values, times the volume element
  double exact_integral = 0.0; // of the cube's values
};

// Reads the values of a cube file (as smearcube writes them) and packs them; fails with
// the file and line when it is not one.
PageGrid pack_cube_for_page(const std::string& cube);

// Reads a cube file as smearcube writes it: its grid into `grid` (counts, origin, axes)
// and each value, in the cube's order, to `each`; fails as pack_cube_for_page does
// ("cannot be read back" followed by `purpose`, "for the page").
void read_cube_values(const std::string& cube, PageGrid& grid, const std::function<void(double)>& each,
                      const std::string& purpose);

// The same for values in memory (the cube's order), on the grid given by its counts,
// origin and axes; `exact_integral` their sum times the volume element.
PageGrid pack_values_for_page(const std::array<std::size_t, 3>& counts, const Vec3& origin,
                              const std::array<Vec3, 3>& axes, const std::vector<double>& values);
// Packing alone, for values already in memory.
std::string pack_values(const std::vector<float>& values);
std::string base64(const std::string& bytes);

}  // namespace smear::cube
