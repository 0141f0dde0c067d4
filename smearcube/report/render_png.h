#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "grid/isovalues.h"
#include "model/wavefunction.h"

namespace smear::cube {

// The Debian packages that provide the renderer, as a message names them.
inline constexpr const char* renderer_packages = "default-jre-headless libjmol-java";

// How the molecule is turned for its picture: `rows` are its principal axes in bohr
// space, widest first, so that the widest lies across the picture, the next one up
// it and the narrowest towards the viewer (a proper rotation: rows[2] = rows[0] x rows[1]).
// `centre` is the middle of the atoms' extent along those axes and `half_extent` half
// that extent along each.
struct View {
  std::array<Vec3, 3> rows{};
  Vec3 centre{};
  Vec3 half_extent{};
};
View principal_view(const std::vector<Atom>& atoms);

struct PngRequest {
  std::string cube;  // the density, a Gaussian cube file
  std::string png;   // where the picture goes
  double isovalue = 0.005;
  int width = 1024, height = 768;
  std::vector<Atom> atoms;  // the cube's atoms, for the view
  std::string what = "FOD";  // the density's name in a refusal
  // The turn: "auto" (planar molecules tilted), "face", "tilt" or "angles".
  std::string view = "auto";
  Vec3 angles{};  // degrees about the picture's x, y and z axes, for "angles"
  bool two_signs = false;  // a signed density: the negative lobes at -isovalue in a colour of their own
  std::string caption;  // written in the lower left corner; empty: none
  // The renderer: Jmol's display-less build, run by `java` from PATH.
  std::string java = "java";
  std::string jar = "/usr/share/java/JmolData.jar";
  double timeout = 120.0;  // seconds, after which the renderer is stopped
};

// Draws the isosurface of the cube at the isovalue over a ball-and-stick model and
// writes it to `png` (through a PartialFile, so that a failed run leaves an older
// picture as it was). The renderer is stopped, and the run fails, after `timeout`. Refuses, without running the renderer, a density that
// `contours` say shows nothing at the isovalue (the message carries the warning of
// contour_warning); fails with a message naming the Debian packages when the renderer
// is missing, and when the renderer leaves no PNG file, with the end of its log.
// Returns the seconds the renderer took.
double render_png(const PngRequest& request, const Contours& contours);

// The rotation from bohr space to the picture's axes (x across, y up, z towards the
// viewer) for a request's view: the principal view ("face"); for a planar or nearly
// planar molecule (narrowest extent below a quarter of the widest) or "tilt" turned 50
// degrees about the widest axis so that lobes above and below the plane show; for any
// other molecule ("auto") the one of a few directions about its principal axes along
// which the closest two atoms on the picture lie farthest apart; for "angles" turned
// about x, then y, then z from face-on.
std::array<Vec3, 3> picture_rotation(const PngRequest& request);

// Empty when the renderer can be run; otherwise why not (naming the packages).
std::string renderer_missing(const PngRequest& request);

// Where the surface lies along the picture's axes (bohr): the smallest and largest
// coordinate of the grid points beyond the isovalue.
struct Extent {
  Vec3 low{}, high{};
};
// Of the request's cube at its isovalue (both signs for a signed density); none when
// no point lies beyond it.
std::optional<Extent> surface_extent(const PngRequest& request);

// The renderer's script for a request (fixed names: the cube is "in.cube" and the
// picture "out.png" in the directory it runs in), framed so that the atoms and, when
// given, the surface fit with a margin.
std::string jmol_script(const PngRequest& request);
std::string jmol_script(const PngRequest& request, const std::optional<Extent>& surface);

}  // namespace smear::cube
