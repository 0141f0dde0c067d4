// The header reader behind --like on arbitrary bytes: every input ends in an error that
// names the file, or in a grid of whole counts and finite vectors that a cube written on
// it gives back (to the six decimals of the header).
#include <cmath>
#include <cstdint>
#include <string>

#include "fuzz_support.h"
#include "output/cube_file.h"

using namespace smear::cube;

namespace {

void check_error(const Error& e, const std::string& path) {
  fuzz::check(e.file() == path, "an error about another file");
  fuzz::check(e.line() >= 0 && !e.message().empty(), "an error without its message");
  const std::string where = e.line() > 0 ? path + ":" + std::to_string(e.line()) + ": " : path + ": ";
  fuzz::check(e.what() == where + e.message(), "an error that does not lead with its file");
}

bool same(double a, double b) { return std::abs(a - b) <= 1e-6 * (1.0 + std::abs(a)); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::private_dir() + "/like.cube";
  static const std::string again = fuzz::private_dir() + "/again.cube";
  fuzz::write_file(path, data, size);
  Grid g;
  try {
    g = read_cube_grid(path);
  } catch (const Error& e) {
    check_error(e, path);
    return 0;
  }
  for (int d = 0; d < 3; ++d) {
    fuzz::check(g.counts[d] >= 1, "an axis without points");
    fuzz::check(std::isfinite(g.origin[d]), "an origin that is not finite");
    for (double v : g.axes[d]) fuzz::check(std::isfinite(v), "an axis that is not finite");
  }

  // The header of a cube on this grid (no values: only the header is read back).
  Wavefunction m;
  m.source = "fuzz";
  Atom a;
  a.symbol = "H";
  a.Z = 1;
  a.position = g.origin;
  m.atoms.push_back(a);
  try {
    const fuzz::KeepSignalHandlers keep;
    CubeWriter cube(again, "title", "comment", m, g);
    cube.commit();
  } catch (const Error& e) {
    fuzz::fail(std::string("a grid that was read cannot be written: ") + e.what());
  }
  Grid h;
  try {
    h = read_cube_grid(again);
  } catch (const Error& e) {
    fuzz::fail(std::string("a cube written on a grid that was read cannot be read: ") + e.what());
  }
  for (int d = 0; d < 3; ++d) {
    fuzz::check(h.counts[d] == g.counts[d], "a count that does not come back");
    fuzz::check(same(h.origin[d], g.origin[d]), "an origin that does not come back");
    for (int k = 0; k < 3; ++k) fuzz::check(same(h.axes[d][k], g.axes[d][k]), "an axis that does not come back");
  }
  return 0;
}
