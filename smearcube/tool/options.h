#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/error.h"
#include "grid/grid.h"

namespace smear::cube {

struct Options {
  std::string input = "molden.input";
  std::string output = "fod.cube";
  std::vector<std::string> inputs;  // as given; empty: molden.input
  bool output_given = false;
  // The picture: wanted, and where (empty: named after the cube, fod.cube -> fod.png).
  bool png = false;
  std::string png_file;
  double isovalue = 0.005;  // e/bohr^3, the usual FOD contour
  int png_width = 1024, png_height = 768;
  std::string json;  // the JSON report's file, "-" for standard output; empty: none
  bool quiet = false;  // warnings and errors only
  bool progress = true;  // a progress bar for the grid, on a terminal
  double spacing = 0.2;  // bohr
  double margin = 6.0;   // bohr
  std::optional<Vec3> origin;
  std::optional<double> step;
  std::optional<std::array<std::size_t, 3>> counts;
  std::string like;
  DensityKind density = DensityKind::total;
  int threads = 0;  // 0: every core
  // FOD weights computed here: at --fod T kelvin, or at the temperature smearprep gives
  // --functional NAME; --unpaired U for a restricted open shell.
  std::optional<double> fod_temperature;
  std::vector<double> fod_scan;  // --fod T1:T2:STEP: N_FOD at each (with one, also fod_temperature)
  std::string functional;
  std::optional<int> unpaired;
  bool write_cube = true;
  std::string convention;  // a producer's dialect to read the file under; empty: found by orthonormality
  bool force = false;      // go on when the orbitals are not orthonormal under any convention
  bool becke = false;      // --partition becke: Becke populations beside Mulliken and Loewdin
  bool timings = false;  // print how long each stage took
  bool help = false, version = false;
};

// A wrong command line (exit status 2): an Error about no file, with the message alone.
class UsageError : public Error {
 public:
  explicit UsageError(const std::string& message) : Error("", 0, message) {}
};

// Both from one table in options.cpp: a row per option gives its names, its argument,
// its help and what it sets.
Options parse_options(int argc, char** argv);
const char* usage_text();

// The threads a run takes: those it was given, or one a core.
int run_threads(const Options& o);

}  // namespace smear::cube
