#pragma once

#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "grid/grid.h"
#include "model/wavefunction.h"
#include "output/partial_file.h"

namespace smear::cube {

// How far from the origin of coordinates a cube's header may reach, in bohr: the
// widest number its fields hold with six decimals ("-99999.000000").
inline constexpr double max_cube_coordinate = 99999.0;
// The most points a cube may have along one axis.
inline constexpr long max_cube_count = 100000;

// The grid of an existing Gaussian cube file (its header, read by whitespace), for
// densities that are to be compared point by point. Fails with FILE:LINE on a header
// that is not a cube's, counts beyond max_cube_count, and an origin or steps beyond
// max_cube_coordinate.
Grid read_cube_grid(const std::string& path);

// The text of one slab of a cube file (rows of `row_length` values, the grid's last
// index): six values a line, a new line after every row.
void format_cube_values(const std::vector<double>& values, std::size_t row_length, std::string& text);

// Writes a Gaussian cube file through a PartialFile: put in place by commit(), so that
// no half-written cube is ever left behind.
class CubeWriter : public SlabSink {
 public:
  CubeWriter(const std::string& path, const std::string& title, const std::string& comment, const Wavefunction& m,
             const Grid& grid);
  CubeWriter(const CubeWriter&) = delete;
  CubeWriter& operator=(const CubeWriter&) = delete;

  // The text of one slab: six values a line, a new line after every row of the last
  // index. Safe to call from several threads at once.
  void format(const std::vector<double>& values, std::string& text) const override;
  void write(std::size_t slab, const std::string& text) override;
  // Called once per written slab, for a progress display.
  std::function<void(std::size_t)> on_slab;
  void commit();
  // Time spent in write() and commit() so far.
  double write_seconds() const { return write_seconds_; }

 private:
  void check(bool ok);
  std::string path_;
  std::optional<PartialFile> out_;  // none for standard output
  std::FILE* file_ = nullptr;
  std::size_t row_length_ = 0;
  static constexpr std::size_t hand_over_bytes = std::size_t{8} << 20;
  std::size_t written_ = 0;         // bytes of slabs given to write()
  std::size_t handed_to_disk_ = 0;  // bytes of the file whose writing out has been started
  double write_seconds_ = 0.0;
};

}  // namespace smear::cube
