#pragma once

#include <optional>
#include <string>
#include <vector>

#include "analysis/fragments.h"
#include "base/error.h"
#include "grid/grid.h"

namespace smear::cube {

struct Options {
  std::string input = "molden.input";
  std::string output = "fod.cube";  // "-": standard output
  // The cube in place of `output` when the density is a ground state's (integer
  // occupations, no weights computed); empty: `output` whatever the density. The command
  // line sets density.cube when no -o is given.
  std::string density_output;
  std::vector<std::string> inputs;  // as given; empty: molden.input
  bool output_given = false;
  // The picture: wanted, and where (empty: named after the cube, fod.cube -> fod.png).
  bool png = false;
  std::string png_file;
  // e/bohr^3: the usual FOD contour, for the FOD and total densities when none is given;
  // signed and natural-orbital densities take the one holding 50 % of their integral.
  double isovalue = 0.005;
  bool isovalue_given = false;  // a number given with --isovalue
  bool isovalue_auto = false;  // --isovalue auto: the contour holding 50 % of the grid integral
  bool png_caption = true;  // the picture's corner names the density, isovalue, integral and file
  // How the molecule is turned for its picture: "auto" (a planar one tilted), "face",
  // "tilt", or "angles" (view_angles, degrees about the picture's axes).
  std::string view = "auto";
  Vec3 view_angles{};
  int png_width = 1024, png_height = 768;
  // The HTML page: wanted, and where (empty: named after the cube, fod.cube -> fod.html;
  // with many inputs, the page of them all).
  bool html = false;
  std::string html_file;
  // In a run over many files: the run's page, relative to this file's page, which links to it.
  std::string summary_page;
  double png_timeout = 120.0;  // seconds the renderer may take
  std::string json;  // the JSON report's file, "-" for standard output; empty: none
  bool quiet = false;  // warnings and errors only (and a many-files run's table)
  bool errors_only = false;  // -qq: errors alone
  bool verbose = false;      // every density's populations, by shell type too
  bool large = false;  // a cube of more than 2 GB is written only when asked for
  bool progress = true;  // a progress bar for the grid, on a terminal
  double spacing = 0.2;  // bohr
  double margin = 6.0;   // bohr
  std::optional<Vec3> origin;
  std::optional<double> step;
  std::optional<std::array<std::size_t, 3>> counts;
  std::string like;
  DensityKind density = DensityKind::total;
  std::string stored_density;  // --density file:NAME: a density matrix the file stores
  int threads = 0;  // 0: every core
  // FOD weights computed here: at --fod T kelvin, or at the temperature smearprep gives
  // --functional NAME; --unpaired U for a restricted open shell.
  std::optional<double> fod_temperature;
  // A bare --fod: 5000 K, or the temperature of the functional the file names.
  bool fod_temperature_default = false;
  std::vector<double> fod_scan;  // --fod T1:T2:STEP: N_FOD at each (with one, also fod_temperature)
  std::string functional;
  std::optional<int> unpaired;
  // The electron count of a file whose occupations cannot give it: given, or from the
  // atoms less a charge.
  std::optional<int> electrons, charge;
  std::string write_molden;  // the input again with the weights as occupations; empty: none
  bool write_cube = true;
  std::string convention;  // a producer's dialect to read the file under; empty: found by orthonormality
  bool force = false;      // go on when the orbitals are not orthonormal under any convention
  bool becke = false;      // --partition becke: Becke populations beside Mulliken and Loewdin
  bool mbis = false;       // --partition mbis: MBIS populations and charges
  std::vector<FragmentSpec> fragments;  // --fragments: populations summed per fragment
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
