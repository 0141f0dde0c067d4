// smearcube's figures for choosing a contour and its picture: the isovalue histogram
// against the sorted grid values, the view from the atoms' principal axes and the PNG
// drawn by the outside renderer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <numbers>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "model/basis.h"
#include "output/cube_file.h"
#include "grid/grid.h"
#include "grid/isovalues.h"
#include "job_dir.h"
#include "formats/molden/molden_reader.h"
#include "report/lobe_colours.h"
#include "report/render_png.h"
#include "tool/batch.h"
#include "numeric/ordered_parallel.h"
#include "tool/output_names.h"
#include "grid/grid_sense.h"
#include "tool/progress.h"

using namespace smear::cube;

namespace {

std::string fixture(const std::string& name) { return smeartest::test_data("molden/" + name); }

// The exact answer: the largest value v_k of the sorted values such that v_1 .. v_k
// hold at least `fraction` of the positive sum. The true isovalue lies just below it.
double brute_force_holding(std::vector<double> values, double fraction) {
  std::sort(values.begin(), values.end(), std::greater<>());
  double total = 0.0;
  for (double v : values)
    if (v > 0) total += v;
  double sum = 0.0;
  for (double v : values) {
    sum += v;
    if (sum >= fraction * total) return v;
  }
  return 0.0;
}

// The histogram keeps isovalues to the width of one bin.
constexpr double bin_width = 1.0 / 1024;

class KeepValues : public SlabSink {
 public:
  void format(const std::vector<double>& values, std::string& text) const override {
    text.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  }
  void write(std::size_t, const std::string& text) override {
    const double* v = reinterpret_cast<const double*>(text.data());
    values.insert(values.end(), v, v + text.size() / sizeof(double));
  }
  std::vector<double> values;
};

// ---------------------------------------------------------------------------------
// Isovalues.

// A real density through the slab pipeline: the maximum exact, the integral the grid's
// own, the isovalues within a bin of the sorted values, and nothing that depends on the
// number of threads.
TEST(Isovalues, RealDensityAgreesWithTheSortedGridAndNotWithThreads) {
  const Wavefunction m = read_molden(fixture("h2o_cartesian.molden")).model;
  const Basis basis(m);
  const Grid g = default_grid(m, 0.3, 4.0);
  const DensityOrbitals orbitals = density_orbitals(m, DensityKind::total);
  std::vector<Contours> results;
  std::vector<double> kept;
  for (int threads : {1, 4}) {
    KeepValues keep;
    ContourHistogram histogram(g.volume_element());
    ContourSink sink(keep, histogram);
    const double integral = compute_density(basis, orbitals, g, threads, sink);
    results.push_back(histogram.contours());
    EXPECT_NEAR(results.back().integral, integral, 1e-12 * integral);
    kept = keep.values;
  }
  const Contours& c = results.front();
  EXPECT_EQ(c.points, g.points());
  EXPECT_EQ(c.maximum, *std::max_element(kept.begin(), kept.end()));
  for (auto [fraction, found] : {std::pair{0.5, c.holding_50}, std::pair{0.9, c.holding_90}}) {
    const double exact = brute_force_holding(kept, fraction);
    EXPECT_NEAR(found, exact, bin_width * exact) << fraction;
  }
  EXPECT_LT(c.holding_90, c.holding_50);
  // Bit for bit the same whatever the thread count.
  const Contours& d = results.back();
  EXPECT_EQ(c.maximum, d.maximum);
  EXPECT_EQ(c.integral, d.integral);
  EXPECT_EQ(c.holding_50, d.holding_50);
  EXPECT_EQ(c.holding_90, d.holding_90);
}

struct ValuesCase {
  const char* name;
  std::vector<double> values;
};
void PrintTo(const ValuesCase& c, std::ostream* os) { *os << c.name; }

std::vector<double> log_uniform(std::size_t n, double lo_exp, double hi_exp, unsigned seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> e(lo_exp, hi_exp);
  std::vector<double> v(n);
  for (double& x : v) x = std::pow(10.0, e(rng));
  return v;
}

std::vector<double> with(std::vector<double> v, std::initializer_list<double> extra) {
  v.insert(v.end(), extra);
  return v;
}

class IsovalueValuesTest : public ::testing::TestWithParam<ValuesCase> {};

// Delivered in pieces of any size and order, the figures come out the same and match
// the sorted values.
TEST_P(IsovalueValuesTest, MatchesSortedValuesInAnyDeliveryOrder) {
  std::vector<double> values = GetParam().values;
  ContourHistogram whole(0.5);
  whole.add(values);
  const Contours c = whole.contours();

  std::vector<double> shuffled = values;
  std::shuffle(shuffled.begin(), shuffled.end(), std::mt19937_64(7));
  ContourHistogram pieces(0.5);
  std::vector<std::thread> threads;
  const std::size_t piece = shuffled.size() / 3 + 1;
  for (std::size_t first = 0; first < shuffled.size(); first += piece)
    threads.emplace_back([&, first] { pieces.add(shuffled.data() + first, std::min(piece, shuffled.size() - first)); });
  for (std::thread& t : threads) t.join();
  const Contours p = pieces.contours();
  EXPECT_EQ(c.integral, p.integral);
  EXPECT_EQ(c.holding_50, p.holding_50);
  EXPECT_EQ(c.holding_90, p.holding_90);
  EXPECT_EQ(c.abs_holding_50, p.abs_holding_50);
  EXPECT_EQ(c.abs_holding_90, p.abs_holding_90);

  double positive = 0.0, lowest = values.front();
  std::size_t positives = 0;
  for (double v : values) {
    lowest = std::min(lowest, v);
    if (v > 0) positive += v, ++positives;
  }
  EXPECT_EQ(c.points, values.size());
  EXPECT_EQ(c.positive_points, positives);
  EXPECT_EQ(c.maximum, std::max(0.0, *std::max_element(values.begin(), values.end())));
  EXPECT_EQ(c.minimum, lowest);
  EXPECT_NEAR(c.integral, 0.5 * positive, 1e-12 * positive);
  for (auto [fraction, found] : {std::pair{0.5, c.holding_50}, std::pair{0.9, c.holding_90}}) {
    const double exact = brute_force_holding(values, fraction);
    EXPECT_NEAR(found, exact, bin_width * exact) << fraction;
  }
  // Of |value|, the negative lobes counted with the positive ones.
  std::vector<double> sizes;
  for (double v : values) sizes.push_back(std::fabs(v) >= 0x1p-128 ? std::fabs(v) : 0.0);
  for (auto [fraction, found] : {std::pair{0.5, c.abs_holding_50}, std::pair{0.9, c.abs_holding_90}}) {
    const double exact = brute_force_holding(sizes, fraction);
    EXPECT_NEAR(found, exact, bin_width * exact) << "|value| " << fraction;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsovalueValuesTest,
    ::testing::Values(
        ValuesCase{"forty_decades", log_uniform(20000, -35, 5, 1)},
        // Below 2^-128 values count as points but not as mass; from 2^40 they share a bin.
        ValuesCase{"beyond_the_bins", with(log_uniform(5000, -3, 0, 2), {1e-45, 4.9e-324, 0.0})},
        ValuesCase{"all_equal", std::vector<double>(1000, 0.0123)},
        ValuesCase{"one_point", {7.6e-5}},
        // A spin density: the negative part is left out of the integral and isovalues,
        // not out of those of |value|.
        ValuesCase{"negative_part", with(log_uniform(3000, -6, -1, 3), {-0.25, -1e-3, -0.0})},
        ValuesCase{"mostly_negative", with(log_uniform(300, -6, -3, 5), {-0.5, -0.4, -0.3, -2e-2, -1e-4, -1e-45})},
        ValuesCase{"one_dominant_point", with(log_uniform(3000, -8, -6, 4), {1.0})}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Isovalues, NoPositivePointShowsNothing) {
  for (const std::vector<double>& values : {std::vector<double>{}, {0.0, 0.0}, {-1.0, -2.0}}) {
    ContourHistogram h(1.0);
    h.add(values);
    const Contours c = h.contours();
    EXPECT_EQ(c.positive_points, 0u);
    EXPECT_EQ(c.maximum, 0.0);
    EXPECT_EQ(c.holding_50, 0.0);
    EXPECT_EQ(c.integral, 0.0);
    EXPECT_FALSE(c.shows(0.005));
    EXPECT_FALSE(c.shows(0.0));
  }
}

TEST(Isovalues, WarningWhenTheContourLiesAboveTheMaximum) {
  Contours weak;
  weak.points = weak.positive_points = 1000;
  weak.maximum = 7.6e-05;
  weak.holding_50 = 3.3e-05;
  weak.holding_90 = 1.2e-05;
  Contours none;
  none.points = 1000;
  struct Case {
    double isovalue;
    const Contours& contours;
    std::string warning;
  };
  const Case cases[] = {
      {0.005, weak, "nothing shows at 0.005: the maximum is 7.6e-05; 90 % of the FOD lies above 1.2e-05"},
      {7.6e-05, weak, "nothing shows at 7.6e-05: the maximum is 7.6e-05; 90 % of the FOD lies above 1.2e-05"},
      {7.5e-05, weak, ""},
      {0.002, none, "nothing shows at 0.002: the FOD is nowhere above zero on the grid"},
  };
  for (const Case& c : cases) EXPECT_EQ(contour_warning(c.isovalue, c.contours), c.warning) << c.isovalue;
}

// ---------------------------------------------------------------------------------
// The view.

std::vector<Atom> atoms_at(std::vector<Vec3> where) {
  std::vector<Atom> atoms;
  for (const Vec3& p : where) atoms.push_back(Atom{"C", 6, p});
  return atoms;
}

double dot(const Vec3& a, const Vec3& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

struct ViewCase {
  const char* name;
  std::vector<Atom> atoms;
  Vec3 across, up;  // the expected picture axes
  Vec3 centre, half_extent;
};
void PrintTo(const ViewCase& c, std::ostream* os) { *os << c.name; }

const double r3 = 1 / std::sqrt(3.0), r2 = 1 / std::sqrt(2.0);

class PrincipalViewTest : public ::testing::TestWithParam<ViewCase> {};

TEST_P(PrincipalViewTest, WidestAxesLieInThePicture) {
  const ViewCase& c = GetParam();
  const View v = principal_view(c.atoms);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(v.rows[0][i], c.across[i], 1e-9) << "across " << i;
    EXPECT_NEAR(v.rows[1][i], c.up[i], 1e-9) << "up " << i;
    EXPECT_NEAR(v.centre[i], c.centre[i], 1e-9) << "centre " << i;
    EXPECT_NEAR(v.half_extent[i], c.half_extent[i], 1e-9) << "extent " << i;
  }
  // A proper rotation: orthonormal rows, the third their cross product.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(v.rows[i], v.rows[j]), i == j ? 1.0 : 0.0, 1e-12);
  const Vec3& a = v.rows[0];
  const Vec3& b = v.rows[1];
  const Vec3 cross{a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]};
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(v.rows[2][i], cross[i], 1e-12);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PrincipalViewTest,
    ::testing::Values(
        // A chain along (1,1,1) with a branch along (1,-1,0), off the origin.
        ViewCase{"tilted_chain",
                 atoms_at({{1 - 3 * r3, 2 - 3 * r3, -3 * r3},
                           {1 - r3, 2 - r3, -r3},
                           {1 + r3, 2 + r3, r3},
                           {1 + 3 * r3, 2 + 3 * r3, 3 * r3},
                           {1 + 2 * r2, 2 - 2 * r2, 0}}),
                 {r3, r3, r3},
                 {r2, -r2, 0},
                 {1 + r2, 2 - r2, 0},
                 {3, 1, 0}},
        // Equally wide in its plane: the file's own axes.
        ViewCase{"benzene_ring",
                 read_molden(fixture("benzene.molden")).model.atoms,
                 {1, 0, 0},
                 {0, 1, 0},
                 {0, 0, 0},
                 {4.5286564782, 4.5286564782, 0}},
        ViewCase{"linear_along_z", atoms_at({{0, 0, -2}, {0, 0, 2}}), {0, 0, 1}, {1, 0, 0}, {0, 0, 0}, {2, 0, 0}},
        ViewCase{"single_atom", atoms_at({{1, 2, 3}}), {1, 0, 0}, {0, 1, 0}, {1, 2, 3}, {0, 0, 0}}),
    [](const auto& info) { return std::string(info.param.name); });

// The picture's turn from the principal view: planar and nearly planar molecules
// (narrowest extent below a quarter of the widest) tilted 50 degrees about the widest
// axis so that their lobes show, others face-on; --view chooses.
TEST(PictureRotation, TiltsPlanarMoleculesAboutTheWidestAxis) {
  // Boxes of half extents 2 x 1.2 x h, along the file's axes.
  auto box = [](double h) {
    std::vector<Vec3> corners;
    for (double x : {-2.0, 2.0})
      for (double y : {-1.2, 1.2})
        for (double z : {-h, h}) corners.push_back({x, y, z});
    return atoms_at(corners);
  };
  const double tilt = std::cos(50.0 * std::numbers::pi / 180.0);
  struct Case {
    const char* name;
    std::vector<Atom> atoms;
    std::string view;
    Vec3 angles;
    double towards_viewer;  // the cosine of the turn of the narrowest axis out of the line of sight
  };
  const Case cases[] = {
      {"benzene", read_molden(fixture("benzene.molden")).model.atoms, "auto", {}, tilt},
      {"nearly flat", box(0.45), "auto", {}, tilt},
      {"not flat, face-on", box(0.55), "face", {}, 1.0},
      {"benzene face-on", read_molden(fixture("benzene.molden")).model.atoms, "face", {}, 1.0},
      {"not flat, tilted", box(0.55), "tilt", {}, tilt},
      {"about the line of sight", box(0.45), "angles", {0, 0, 90}, 1.0},
      {"about the widest axis", box(0.55), "angles", {-50, 0, 0}, tilt},
  };
  for (const Case& c : cases) {
    PngRequest r;
    r.atoms = c.atoms;
    r.view = c.view;
    r.angles = c.angles;
    const View v = principal_view(c.atoms);
    const std::array<Vec3, 3> rows = picture_rotation(r);
    EXPECT_NEAR(dot(rows[2], v.rows[2]), c.towards_viewer, 1e-12) << c.name;
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) EXPECT_NEAR(dot(rows[i], rows[j]), i == j ? 1.0 : 0.0, 1e-12) << c.name;
    // A tilt keeps the widest axis across the picture; a turn about the line of sight
    // lays the second widest across it.
    if (c.angles[2] == 0) EXPECT_NEAR(dot(rows[0], v.rows[0]), 1.0, 1e-12) << c.name;
    else EXPECT_NEAR(std::abs(dot(rows[0], v.rows[1])), 1.0, 1e-12) << c.name;
  }
  // Face-on, each corner of a box hides the one behind it: a molecule that is not flat
  // is looked at along a direction where none does.
  PngRequest not_flat;
  not_flat.atoms = box(0.55);
  EXPECT_LT(std::abs(dot(picture_rotation(not_flat)[2], principal_view(not_flat.atoms).rows[2])), 0.99);
  PngRequest tilted, by_angles;
  tilted.atoms = by_angles.atoms = box(0.55);
  tilted.view = "tilt";
  by_angles.view = "angles";
  by_angles.angles = {-50, 0, 0};
  EXPECT_EQ(jmol_script(tilted), jmol_script(by_angles));
}

// ---------------------------------------------------------------------------------
// The picture.

struct PngFigures {
  int width = 0, height = 0;
  double share = 0.0;  // of the isosurface's colour
  int box_width = 0, box_height = 0;
};

PngFigures check_png(const std::string& path) {
  const std::string cmd = "/usr/bin/python3 '" + smeartest::test_data("../png_check.py") + "' '" + path + "'";
  PngFigures f;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return f;
  if (std::fscanf(p, "%d %d %lf %d %d", &f.width, &f.height, &f.share, &f.box_width, &f.box_height) != 5) f = {};
  ::pclose(p);
  return f;
}

// A cube of the total density of a fixture, with its contours.
struct CubeCase {
  Wavefunction molden;
  Contours contours;
};
CubeCase write_cube(const std::string& molden, const std::string& path, double spacing) {
  CubeCase c{read_molden(fixture(molden)).model, {}};
  const Grid g = default_grid(c.molden, spacing, 4.0);
  ContourHistogram histogram(g.volume_element());
  CubeWriter cube(path, "title", "comment", c.molden, g);
  ContourSink sink(cube, histogram);
  compute_density(Basis(c.molden), density_orbitals(c.molden, DensityKind::total), g, 2, sink);
  cube.commit();
  c.contours = histogram.contours();
  return c;
}

// Stretched H2 along z: in the picture its axis runs across, so the surface around
// the two atoms is wider than tall (seen along the axis, as the file's own view has
// it, it would be round).
TEST(RenderPng, DrawsTheSurfaceAcrossThePicture) {
  smeartest::JobDir job;
  const CubeCase c = write_cube("h2_2p00.molden", job.path("h2.cube"), 0.25);
  PngRequest r;
  r.cube = job.path("h2.cube");
  r.png = job.path("h2.png");
  r.isovalue = 0.02;
  r.width = 400;
  r.height = 300;
  r.atoms = c.molden.atoms;
  job.write("h2.png", "an older picture");
  const double seconds = render_png(r, c.contours);
  EXPECT_GT(seconds, 0.0);
  const PngFigures f = check_png(r.png);
  EXPECT_EQ(f.width, 400);
  EXPECT_EQ(f.height, 300);
  EXPECT_GT(f.share, 0.05);
  EXPECT_LT(f.share, 0.9);
  EXPECT_GT(f.box_width, 1.5 * f.box_height);
  // The whole surface inside the picture, with room around it.
  EXPECT_LT(f.box_width, 400 - 10);
  EXPECT_LT(f.box_height, 300 - 10);
  // Only the picture and the cube: the renderer's files stay in its own directory.
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(job.path())) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"h2.cube", "h2.png"}));
}

// The lobes never take an atom's colour: for each set of elements the pair chosen
// lies apart from every element's colour (and the usual organic one is amber and sky).
TEST(LobeColours, ApartFromEveryAtomDrawn) {
  const auto far = [](const Rgb& a, const Rgb& b) {
    int d = 0;
    for (int i = 0; i < 3; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
    return d >= 90 * 90;
  };
  const std::vector<std::vector<int>> molecules = {
      {1, 6, 7, 8}, {42, 8, 17}, {15, 16, 6, 1}, {74, 34, 1}, {17, 9, 35}, {26, 29, 30}, {0, 118}};
  for (const std::vector<int>& elements : molecules) {
    std::vector<Atom> atoms;
    for (int Z : elements) atoms.push_back(Atom{"X", Z, Vec3{}});
    const std::array<Rgb, 2> pair = lobe_colours(atoms);
    EXPECT_TRUE(far(pair[0], pair[1]));
    for (int Z : elements)
      for (const Rgb& c : pair) EXPECT_TRUE(far(c, element_colour(Z))) << "Z " << Z << " " << hex_colour(c);
  }
  const std::vector<Atom> organic = {Atom{"C", 6, Vec3{}}, Atom{"O", 8, Vec3{}}};
  EXPECT_EQ(hex_colour(lobe_colours(organic)[0]), "#eb9600");
  EXPECT_EQ(hex_colour(lobe_colours(organic)[1]), "#00a0e6");
  EXPECT_EQ(hex_colour(element_colour(17)), "#1ff01f");
}

// The caption names the run in one echo whose text cannot end the command, start
// another or be read as a variable; none asked, none written.
TEST(JmolScript, CaptionIsOneHarmlessEcho) {
  PngRequest r;
  r.atoms = {Atom{"H", 1, Vec3{-0.7, 0, 0}}, Atom{"H", 1, Vec3{0.7, 0, 0}}};
  EXPECT_EQ(jmol_script(r).find("echo"), std::string::npos);
  r.caption = "FOD, isovalue 0.005, x\"; quit | @{a} %{b}\n#\xce\xb1.molden";
  const std::string script = jmol_script(r);
  std::istringstream lines(script);
  std::string line, echo;
  int echoes = 0;
  while (std::getline(lines, line))
    if (line.rfind("echo ", 0) == 0) echo = line, ++echoes;
  EXPECT_EQ(echoes, 1) << script;
  EXPECT_EQ(echo, "echo \"FOD, isovalue 0.005, x__ quit _ __a_ __b_____.molden\"");
  EXPECT_LT(script.find(echo), script.find("write image"));
  // Longer than the picture is wide: the file's name loses its middle, the figures stay.
  r.width = 480;
  r.caption = "spin density, isovalue +/-0.0658 e/bohr^3, integral 2.0000, " + std::string(100, 'a') + "z.molden";
  const std::string narrow = jmol_script(r);
  const std::size_t at = narrow.find("echo \"");
  const std::string shown = narrow.substr(at + 6, narrow.find('"', at + 6) - at - 6);
  EXPECT_EQ(shown.rfind("spin density, isovalue +/-0.0658 e/bohr^3, integral 2.0000, aaa", 0), 0u) << shown;
  EXPECT_NE(shown.find("a...a"), std::string::npos) << shown;
  EXPECT_EQ(shown.substr(shown.size() - 8), "z.molden");
  EXPECT_LE(shown.size(), 81u);
}

// Framed to what is drawn: a surface reaching beyond the atoms widens the picture's
// radius to hold it, and one inside their room leaves it as the atoms set it.
TEST(JmolScript, FramedToTheAtomsAndTheSurface) {
  PngRequest r;
  r.atoms = {Atom{"H", 1, Vec3{-0.7, 0, 0}}, Atom{"H", 1, Vec3{0.7, 0, 0}}};
  r.view = "face";
  const auto radius = [](const std::string& script) {
    const std::size_t at = script.find("set rotationRadius ");
    return std::stod(script.substr(at + 19));
  };
  const double atoms_only = radius(jmol_script(r));
  EXPECT_EQ(radius(jmol_script(r, Extent{Vec3{-0.5, -0.5, -0.5}, Vec3{0.5, 0.5, 0.5}})), atoms_only);
  // 1024 x 768: across, the half width of 10 bohr plus room fills 0.88 of 4/3 of the radius.
  const double wide = radius(jmol_script(r, Extent{Vec3{-10, -1, -1}, Vec3{10, 1, 1}}));
  EXPECT_NEAR(wide, (10 * 0.52917721092 + 0.3) * 0.75 / 0.88, 1e-5);
}

// Refusals leave an older picture as it was.
TEST(RenderPng, RefusesWithAReason) {
  smeartest::JobDir job;
  const CubeCase c = write_cube("h2_2p00.molden", job.path("h2.cube"), 0.5);
  PngRequest base;
  base.cube = job.path("h2.cube");
  base.png = job.path("h2.png");
  base.atoms = c.molden.atoms;
  struct Case {
    const char* name;
    PngRequest request;
    std::string message_part;
  };
  PngRequest above = base, no_jar = base, no_java = base, no_cube = base;
  above.isovalue = 2 * c.contours.maximum;
  // Refused before the renderer runs (a missing renderer is told first, as the
  // failure to mend).
  no_jar.jar = "/nonexistent/JmolData.jar";
  no_java.java = "no-such-java-here";
  no_cube.cube = job.path("missing.cube");
  char hint[200];
  std::snprintf(hint, sizeof hint, "%s: not drawn: nothing shows at %g: the maximum is %.2g; 90 %% of the FOD lies above %.2g",
                base.png.c_str(), above.isovalue, c.contours.maximum, c.contours.holding_90);
  const std::string missing =
      base.png + ": not drawn: the renderer, Jmol, is missing (install the Debian packages default-jre-headless libjmol-java)";
  const Case cases[] = {
      {"above the maximum", above, hint},
      {"no Jmol", no_jar, missing},
      {"no Java", no_java, missing},
      {"renderer fails", no_cube, base.png + ": not drawn: the renderer (status 0) wrote no PNG file; the end of its log:"},
  };
  for (const Case& k : cases) {
    job.write("h2.png", "an older picture");
    try {
      render_png(k.request, c.contours);
      ADD_FAILURE() << k.name << ": drawn";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()).substr(0, k.message_part.size()), k.message_part) << k.name;
    }
    EXPECT_EQ(job.read("h2.png"), "an older picture") << k.name;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// Grid sense, progress and many files.

namespace {

TEST(GridSense, CubeSizeIsTheSizeWritten) {
  smeartest::JobDir job;
  const Wavefunction m = read_molden(fixture("ch3.molden")).model;
  // Rows of 1, 6, 7 and 13 values: full and partial lines.
  for (std::size_t nz : {1u, 6u, 7u, 13u}) {
    Grid g = default_grid(m, 0.6, 2.0);
    g.counts[2] = nz;
    {
      CubeWriter cube(job.path("s.cube"), "a title", "a comment", m, g);
      compute_density(Basis(m), density_orbitals(m, DensityKind::total), g, 2, cube);
      cube.commit();
    }
    EXPECT_EQ(cube_file_bytes(g, m.atoms.size(), 7, 9), std::filesystem::file_size(job.path("s.cube"))) << nz;
  }
}

TEST(GridSense, Messages) {
  EXPECT_EQ(readable_bytes(0), "0 bytes");
  EXPECT_EQ(readable_bytes(999), "999 bytes");
  EXPECT_EQ(readable_bytes(380701 * 13), "4.95 MB");
  EXPECT_EQ(readable_bytes(74'000'000'000), "74 GB");
  EXPECT_EQ(readable_bytes(999'600), "1 MB");

  smeartest::JobDir job;
  EXPECT_EQ(space_refusal(job.path("fod.cube"), 1000), "");
  const std::string refusal = space_refusal(job.path("fod.cube"), 1'000'000'000'000'000'000ull);
  EXPECT_EQ(refusal.rfind("the cube needs 1 EB and the file system has ", 0), 0u) << refusal;
  EXPECT_NE(refusal.find(" free; choose a larger --spacing or a smaller --margin"), std::string::npos) << refusal;

  struct Case {
    double integral, sum;
    std::string warning;
  };
  const Case cases[] = {
      {9.93, 9.0,
       "the grid integral 9.93 differs from the orbital sum 9 by 10.3 %: the grid is too coarse for this density; try "
       "a smaller --spacing"},
      {8.5, 9.0,
       "the grid integral 8.5 differs from the orbital sum 9 by 5.6 %: the grid is too small or coarse for this "
       "density; try a larger --margin or a smaller --spacing"},
      {9.0899, 9.0, ""},
      {0.000765, 0.000765, ""},
      {0.0, 0.0, ""},
      // A closed shell's FOD: off by a large share of almost nothing.
      {1.97e-6, 1.8e-6, ""},
      {0.00108, 0.00099, ""},
      {0.00121, 0.001,
       "the grid integral 0.00121 differs from the orbital sum 0.001 by 21.0 %: the grid is too coarse for this "
       "density; try a smaller --spacing"},
  };
  for (const Case& c : cases) EXPECT_EQ(integral_warning(c.integral, c.sum), c.warning) << c.integral;
}

TEST(Progress, LineSaysWhatAndHowLong) {
  EXPECT_EQ(Progress::line("FOD on 100 points", 0, 100, 0.0), "FOD on 100 points [                              ]   0 %");
  EXPECT_EQ(Progress::line("FOD", 50, 100, 2.0), "FOD [###############               ]  50 %  2 s left");
  EXPECT_EQ(Progress::line("FOD", 10, 100, 30.0), "FOD [###                           ]  10 %  5 min left");
  EXPECT_EQ(Progress::line("FOD", 1, 100, 1.0), "FOD [                              ]   1 %");
  EXPECT_EQ(Progress::line("FOD", 100, 100, 9.0), "FOD [##############################] 100 %");
}

TEST(Batch, OutputNames) {
  const std::pair<const char*, const char*> cases[] = {
      {"benzene.molden", "benzene.fod.cube"},
      {"data/benzene.molden", "data/benzene.fod.cube"},
      {"job.1/molden.input", "job.1/molden.fod.cube"},
      {"job.1/orbitals", "job.1/orbitals.fod.cube"},
      {".molden", ".molden.fod.cube"},
      {"a.b.molden", "a.b.fod.cube"},
      {"data/nh3.molden.gz", "data/nh3.fod.cube"},
      {"orbitals.gz", "orbitals.fod.cube"},
      {"dir.gz/.gz", "dir.gz/.gz.fod.cube"},
  };
  for (auto [in, out] : cases) EXPECT_EQ(output_name(in, ".fod.cube"), out) << in;
}

// The files a run writes, as the run, the many-file mode and the clash check all see them:
// a cube for each way the occupations can turn out, its picture and page named after it
// unless given; with many inputs, named after each input whatever -o, --png or --html say.
TEST(OutputNames, FilesOfARun) {
  struct Case {
    const char* what;
    std::vector<std::string> words;
    const char* input;  // non-null: one input among many
    DensityFiles fod, occupations;
  };
  const Case cases[] = {
      {"defaults", {"a.molden", "--png", "--html"}, nullptr,
       {"fod.cube", "fod.png", "fod.html"}, {"density.cube", "density.png", "density.html"}},
      {"-o names either cube", {"a.molden", "-o", "x.cube", "--png"}, nullptr, {"x.cube", "x.png", ""}, {"x.cube", "x.png", ""}},
      {"--png and --html given", {"a.molden", "--png", "p.png", "--html", "p.html"}, nullptr,
       {"fod.cube", "p.png", "p.html"}, {"density.cube", "p.png", "p.html"}},
      {"many", {"d/a.molden", "b.molden", "--png", "--html", "all.html"}, "d/a.molden",
       {"d/a.fod.cube", "d/a.fod.png", "d/a.fod.html"}, {"d/a.density.cube", "d/a.density.png", "d/a.density.html"}},
  };
  const auto same = [](const DensityFiles& a, const DensityFiles& b) {
    return a.cube == b.cube && a.png == b.png && a.html == b.html;
  };
  for (const Case& c : cases) {
    std::vector<std::string> words{"smearcube"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    const Options o = parse_options(static_cast<int>(argv.size()), argv.data());
    const RunFiles f = c.input ? many_run_files(o, c.input) : single_run_files(o);
    EXPECT_TRUE(same(f.fod, c.fod)) << c.what << ": " << f.fod.cube << " " << f.fod.png << " " << f.fod.html;
    EXPECT_TRUE(same(f.occupations, c.occupations))
        << c.what << ": " << f.occupations.cube << " " << f.occupations.png << " " << f.occupations.html;
    EXPECT_EQ(&f.of(true), &f.occupations);
  }
}

TEST(Batch, SummaryTable) {
  std::vector<SummaryRow> rows(4);
  rows[0].file = "p-benzyne.molden";
  rows[0].convention = "xtb";
  rows[0].nfod_alpha = rows[0].nfod_beta = 0.4171;
  rows[0].nfod_total = 0.8342;
  rows[0].maximum = 0.0123;
  rows[1].file = "bad.molden";
  rows[1].failed = true;
  rows[1].error = "bad.molden:12: an exponent is not a number";
  rows[2].file = "ch3.molden";
  rows[2].convention = "as written";
  rows[2].nfod_alpha = 0.000478;
  rows[2].nfod_beta = 0.000287;
  rows[2].nfod_total = 0.000765;
  rows[2].warnings = 1;
  // A ground state's occupations are no N_FOD.
  rows[3].file = "water.molden";
  rows[3].convention = "as written";
  rows[3].nfod_total = 10.0;
  rows[3].ground_state = true;
  rows[3].maximum = 2.5;
  EXPECT_EQ(summary_table(rows),
            "file              convention  N_FOD alpha       beta      total    maximum  warnings\n"
            "p-benzyne.molden  xtb            0.417100   0.417100   0.834200   1.23e-02         0\n"
            "bad.molden        failed\n"
            "ch3.molden        as written     0.000478   0.000287   0.000765          -         1\n"
            "water.molden      as written            -          -          -   2.50e+00         0\n"
            "failed: 1 of 4 files\n"
            "  bad.molden:12: an exponent is not a number\n");
}

// Results come out in input order whatever order the jobs finish in; a failing job
// stops only itself.
TEST(Batch, OrderedParallel) {
  for (int workers : {1, 4, 64}) {
    std::vector<std::string> seen;
    ordered_parallel<int>(
        20, workers,
        [](std::size_t i) {
          std::this_thread::sleep_for(std::chrono::microseconds(200 * ((i * 7) % 5)));
          if (i % 6 == 5) throw std::runtime_error("job " + std::to_string(i));
          return static_cast<int>(i * i);
        },
        [&](std::size_t i, int* r, std::exception_ptr e) {
          if (e) {
            try {
              std::rethrow_exception(e);
            } catch (const std::exception& x) {
              seen.push_back(std::to_string(i) + ":" + x.what());
            }
          } else {
            seen.push_back(std::to_string(i) + "=" + std::to_string(*r));
          }
        });
    ASSERT_EQ(seen.size(), 20u);
    EXPECT_EQ(seen[0], "0=0");
    EXPECT_EQ(seen[5], "5:job 5");
    EXPECT_EQ(seen[19], "19=361");
    EXPECT_EQ(seen[17], "17:job 17");
  }
}

}  // namespace
