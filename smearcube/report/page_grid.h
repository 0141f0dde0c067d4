#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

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

// Packs the values of a cube as they come, from the text of the cube's values (whole
// numbers apart by blanks and new lines, in the cube's order): a run packs the grid it
// writes, never a file that another run may have put in its place meanwhile.
class PageGridPacker {
 public:
  explicit PageGridPacker(std::string what);
  ~PageGridPacker();
  PageGridPacker(const PageGridPacker&) = delete;
  PageGridPacker& operator=(const PageGridPacker&) = delete;

  // Fails (about `what`) on a value that is not a number.
  void add_text(const char* begin, const char* end);
  // The grid of the values given; fails unless they are as many as the grid's points.
  PageGrid finish(const std::array<std::size_t, 3>& counts, const Vec3& origin, const std::array<Vec3, 3>& axes);

 private:
  void deflate_floats(bool last);
  std::string what_;
  std::vector<float> pending_;
  std::string compressed_;
  void* stream_ = nullptr;  // zlib's z_stream
  std::size_t count_ = 0;
  double exact_ = 0.0, kept_ = 0.0;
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
