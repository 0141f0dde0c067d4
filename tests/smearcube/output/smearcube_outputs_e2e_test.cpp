// End-to-end runs of smearcube for people and scripts: the picture of the shipped
// molecule, the contour hint, the JSON report against the text, many files in one run
// and with GNU parallel, the grid's size checked before it is written, quiet runs and
// an interrupted run over several files.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_dir.h"

using smeartest::directory_entries;
using smeartest::JobDir;
using smeartest::lines_of;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;
const std::string python = "/usr/bin/python3";

std::string shipped_molecule() { return test_data("../../examples/fod_demo/p-benzyne.molden"); }
std::string script(const std::string& name) { return test_data("../" + name); }

struct PngFigures {
  int width = 0, height = 0;
  double share = 0.0;
  int box_width = 0, box_height = 0;
};

PngFigures png_figures(const JobDir& job, const std::string& name) {
  const RunResult r = job.run(python, {script("png_check.py"), job.path(name)});
  PngFigures f;
  EXPECT_EQ(r.status, 0) << r.err;
  std::istringstream(r.out) >> f.width >> f.height >> f.share >> f.box_width >> f.box_height;
  return f;
}

// The molden files under tests/data, sorted.
std::vector<std::string> all_test_files() {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(test_data("")))
    if (e.is_regular_file() && e.path().extension() == ".molden") files.push_back(e.path().string());
  std::sort(files.begin(), files.end());
  return files;
}

// ---------------------------------------------------------------------------------
// The picture.

// The FOD of the shipped p-benzyne at the usual contour: a 1024 x 768 PNG (the default
// size), the surface's colour over a real share of it and all of it inside the frame.
TEST(SmearcubePicture, ShippedMolecule) {
  JobDir job;
  job.copy_in(shipped_molecule(), "p-benzyne.molden");
  const RunResult r = job.run(smearcube, {"--fod", "5000", "--png", "p-benzyne.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("picture       : fod.png, 1024 x 768, isosurface at 0.005 e/bohr^3 ("), std::string::npos)
      << r.out;
  const PngFigures f = png_figures(job, "fod.png");
  EXPECT_EQ(f.width, 1024);
  EXPECT_EQ(f.height, 768);
  EXPECT_GT(f.share, 0.05);
  EXPECT_LT(f.share, 0.9);
  EXPECT_LT(f.box_width, 1024 - 20);
  EXPECT_LT(f.box_height, 768 - 20);
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"fod.cube", "fod.png", "p-benzyne.molden"}));
}

// The FOD of closed-shell benzene at 5000 K (smearix's weights) is far below the usual
// contour: the cube is written, the picture left out with a warning that gives the
// figures to choose a contour, the report's row and the JSON say why, and the run
// succeeds. Alone and in a many-files run.
TEST(SmearcubePicture, NothingAboveTheIsovalueIsAWarning) {
  JobDir job;
  job.copy_in(test_data("molden/benzene.molden"), "orbitals.molden");
  job.write("control", "$title\n$fermi tmstrt= 5000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=0\n$end\n");
  ASSERT_EQ(job.run(smeartest::smearix_path()).status, 0);
  const RunResult r = job.run(smearcube, {"--png", "--spacing", "0.4", "--json", "r.json", "molden.input"});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> err = lines_of(r.err);
  ASSERT_EQ(err.size(), 1u) << r.err;
  EXPECT_EQ(err[0].rfind("molden.input: warning: no picture: nothing shows at 0.005: the maximum is ", 0), 0u) << r.err;
  EXPECT_NE(err[0].find("; 90 % of the FOD lies above "), std::string::npos) << r.err;
  EXPECT_NE(r.out.find("\npicture       : no picture (maximum below the isovalue)\n"), std::string::npos) << r.out;
  EXPECT_TRUE(job.exists("fod.cube"));
  EXPECT_FALSE(job.exists("fod.png"));
  const RunResult why = job.run(
      python, {"-c", "import json, sys\np = json.load(open(sys.argv[1]))['picture']\nprint(p['drawn'], p['file'], p['reason'])",
               job.path("r.json")});
  EXPECT_EQ(why.out.rfind("False None the maximum ", 0), 0u) << why.out << why.err;
  EXPECT_NE(why.out.find(" is below the isovalue 0.005\n"), std::string::npos) << why.out;

  // Beside a file whose picture is drawn: neither is listed failed.
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  const RunResult many = job.run(smearcube, {"-q", "--png", "--png-size", "160,120", "--spacing", "0.4",
                                             "molden.input", "h2.molden"});
  EXPECT_EQ(many.status, 0) << many.err;
  EXPECT_EQ(many.out.find("failed"), std::string::npos) << many.out;
  EXPECT_TRUE(job.exists("h2.density.png"));
  EXPECT_FALSE(job.exists("molden.fod.png"));
}

// Without --png nothing is said about the contour, however far below it the density lies.
TEST(SmearcubePicture, NoWordOnTheContourWithoutAPicture) {
  JobDir job;
  job.copy_in(test_data("molden/benzene.molden"), "benzene.molden");
  const RunResult r = job.run(smearcube, {"--fod", "5000", "--spacing", "0.4", "benzene.molden"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "") << r.err;
}

// Whether two PNG files hold the same pixels (the renderer's files differ in their
// metadata from run to run).
bool same_pixels(const JobDir& job, const std::string& a, const std::string& b) {
  const RunResult r = job.run(python, {"-c",
                                       "import sys\nfrom PIL import Image\n"
                                       "a, b = (Image.open(f).convert('RGB') for f in sys.argv[1:])\n"
                                       "print(a.size == b.size and a.tobytes() == b.tobytes())",
                                       job.path(a), job.path(b)});
  EXPECT_EQ(r.status, 0) << r.err;
  return r.out == "True\n";
}

// A planar pi system (tetracene from xtb) face-on puts its lobes over its atoms; by
// default it is turned 50 degrees about its long axis, as --view TILT turns any
// molecule.
TEST(SmearcubePicture, PlanarMoleculesAreTiltedSoTheLobesShow) {
  JobDir job;
  job.copy_in(test_data("molden/producers/xtb/tetracene/xtb.molden"), "tetracene.molden");
  const std::vector<std::string> common = {"-q", "--spacing", "0.4", "--png-size", "320,200", "-o", "c.cube"};
  auto draw = [&](const std::string& input, const std::string& png, std::vector<std::string> more) {
    std::vector<std::string> args = common;
    args.insert(args.end(), more.begin(), more.end());
    args.insert(args.end(), {"--png", png, input});
    const RunResult r = job.run(smearcube, args);
    EXPECT_EQ(r.status, 0) << r.err;
  };
  draw("tetracene.molden", "default.png", {"--fod", "5000"});
  draw("tetracene.molden", "tilt.png", {"--fod", "5000", "--view", "TILT"});
  draw("tetracene.molden", "face.png", {"--fod", "5000", "--view", "FACE"});
  draw("tetracene.molden", "angles.png", {"--fod", "5000", "--view", "-50,0,0"});
  EXPECT_TRUE(same_pixels(job, "default.png", "tilt.png"));
  EXPECT_TRUE(same_pixels(job, "default.png", "angles.png"));
  EXPECT_FALSE(same_pixels(job, "default.png", "face.png"));
  // Tilted, the lobes above and below the plane reach beyond the atoms' outline: the
  // surface covers more of the picture than face-on, where the atoms hide part of it.
  EXPECT_GT(png_figures(job, "default.png").share, png_figures(job, "face.png").share);
}

// A spin density draws its negative lobes (spin polarisation at the methyl radical's
// hydrogens) in a colour of their own beside the positive ones; a density of one spin
// has no negative lobes.
TEST(SmearcubePicture, SpinDensityInTwoColours) {
  JobDir job;
  job.copy_in(test_data("molden/ch3.molden"), "ch3.molden");
  const std::string count =
      "import sys\nfrom PIL import Image\n"
      "px = list(Image.open(sys.argv[1]).convert('RGB').getdata())\n"
      "amber = sum(r - b > 60 and g - b > 30 and g > 0.55 * r for r, g, b in px)\n"
      "sky = sum(b - r > 60 and b > g for r, g, b in px)\n"
      "print(amber / len(px) > 0.02, sky / len(px) > 0.002)";
  for (const auto& [density, expected] :
       {std::pair{"spin", "True True\n"}, std::pair{"alpha", "True False\n"}}) {
    const RunResult r = job.run(smearcube, {"-q", "--density", density, "--isovalue", "0.002", "--spacing", "0.3",
                                            "--png", "s.png", "--png-size", "320,240", "-o", "s.cube", "ch3.molden"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(job.run(python, {"-c", count, job.path("s.png")}).out, expected) << density;
  }
}

// --isovalue auto: the contour that holds 50 % of the grid integral, in the text, the
// JSON and the picture.
TEST(SmearcubePicture, AutoIsovalueHoldsHalf) {
  JobDir job;
  job.copy_in(shipped_molecule(), "p-benzyne.molden");
  const RunResult r = job.run(smearcube, {"--fod", "5000", "--isovalue", "auto", "--png", "--png-size", "320,240",
                                          "--json", "r.json", "p-benzyne.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const RunResult check = job.run(
      python, {"-c",
               "import json, sys\nj = json.load(open(sys.argv[1]))\ng, p = j['grid'], j['picture']\n"
               "print(g['isovalue'] == g['isovalue_holding_50'] == p['isovalue'], 0 < g['isovalue'] < g['maximum'], "
               "'%g' % p['isovalue'])",
               job.path("r.json")});
  std::istringstream words(check.out);
  std::string equal, inside, printed;
  words >> equal >> inside >> printed;
  EXPECT_EQ(equal + " " + inside, "True True") << check.out << check.err;
  EXPECT_NE(r.out.find("isosurface at " + printed + " e/bohr^3"), std::string::npos) << r.out;
  EXPECT_GT(png_figures(job, "fod.png").share, 0.05);
}

// The contour drawn follows the density: the FOD's 0.005 for the total, one-spin and FOD
// densities, the one holding half of |rho| for the spin and odd-electron densities,
// a number given for any.
TEST(SmearcubePicture, IsovaluePerDensity) {
  JobDir job;
  job.copy_in(test_data("molden/ch3.molden"), "ch3.molden");
  struct Case {
    std::vector<std::string> args;
    const char* expected;  // "half" for the 50 % isovalue
  };
  const Case cases[] = {
      {{"--density", "total"}, "0.005"},
      {{"--density", "alpha"}, "0.005"},
      {{"--fod"}, "0.005"},
      {{"--density", "spin"}, "half"},
      {{"--density", "odd"}, "half"},
      {{"--density", "unpaired"}, "half"},
      {{"--density", "spin", "--isovalue", "0.002"}, "0.002"},
      {{"--density", "total", "--isovalue", "auto"}, "half"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"-q", "--spacing", "0.4", "--json", "r.json", "-o", "c.cube", "ch3.molden"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = job.run(smearcube, args);
    ASSERT_EQ(r.status, 0) << r.err;
    const RunResult check = job.run(
        python, {"-c",
                 "import json, sys\ng = json.load(open(sys.argv[1]))['grid']\n"
                 "print('half' if g['isovalue'] == g['isovalue_holding_50'] else '%g' % g['isovalue'])",
                 job.path("r.json")});
    EXPECT_EQ(check.out, std::string(c.expected) + "\n") << c.args[0] << " " << c.args.back() << check.err;
  }
}

// Without the renderer the cube is still written; the run ends with status 1 and names
// the packages to install.
TEST(SmearcubePicture, MissingRendererNamesThePackages) {
  JobDir job;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  const RunResult r = job.run(smearcube, {"--png", "h2.png", "--spacing", "0.4", "h2.molden"}, {{"PATH", "/nonexistent"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "h2.png: not drawn: the renderer, Jmol, is missing (install the Debian packages default-jre-headless "
            "libjmol-java)\n");
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"density.cube", "h2.molden"}));
  // Also when nothing would show at the isovalue: the renderer is the failure to mend.
  const RunResult above = job.run(smearcube, {"--png", "h2.png", "--isovalue", "100", "--spacing", "0.4", "h2.molden"},
                                  {{"PATH", "/nonexistent"}});
  EXPECT_EQ(above.status, 1);
  EXPECT_EQ(above.err, r.err);
}

// ---------------------------------------------------------------------------------
// The JSON report.

struct JsonCase {
  const char* name;
  std::string input;
  std::vector<std::string> options;
};
void PrintTo(const JsonCase& c, std::ostream* os) { *os << c.name; }

class SmearcubeJsonTest : public ::testing::TestWithParam<JsonCase> {};

// Every number the text report prints is in the JSON report of the same run, which
// Python's json reads.
TEST_P(SmearcubeJsonTest, HoldsEveryNumberOfTheText) {
  const JsonCase& c = GetParam();
  JobDir job;
  job.copy_in(c.input, "in.molden");
  std::vector<std::string> args = c.options;
  args.insert(args.end(), {"--json", "report.json", "in.molden"});
  const RunResult r = job.run(smearcube, args);
  ASSERT_EQ(r.status, 0) << r.err;
  job.write("text.txt", r.out + r.err);
  const RunResult check = job.run(python, {script("json_check.py"), job.path("text.txt"), job.path("report.json")});
  EXPECT_EQ(check.status, 0) << check.err << r.out;
  EXPECT_EQ(lines_of(job.read("report.json")).size(), 1u);
  // The same report on standard output, with no text around it.
  const RunResult dash = job.run(smearcube, {"--json", "-", "--no-cube", "in.molden"});
  ASSERT_EQ(dash.status, 0) << dash.err;
  ASSERT_EQ(lines_of(dash.out).size(), 1u) << dash.out;
  EXPECT_EQ(dash.out.rfind("{\"schema\":1,", 0), 0u) << dash.out;
}

INSTANTIATE_TEST_SUITE_P(Runs, SmearcubeJsonTest,
                         ::testing::Values(JsonCase{"fod_and_picture", shipped_molecule(), {"--fod", "5000", "--png", "--png-size", "320,240"}},
                                           JsonCase{"unrestricted_no_cube", test_data("molden/ch3.molden"), {"--no-cube"}},
                                           JsonCase{"coarse_grid_warning", test_data("molden/h2o_cartesian.molden"),
                                                    {"--spacing", "0.7", "--margin", "3"}},
                                           JsonCase{"odd_density_becke_picture", test_data("natural/psi4/p_benzyne_uhf.molden"),
                                                    {"--density", "odd", "--partition", "becke", "--spacing", "0.4",
                                                     "--png", "--png-size", "320,240", "--isovalue", "0.002"}},
                                           JsonCase{"casscf_becke", test_data("natural/openmolcas/n2_1.0977.rasscf.molden"),
                                                    {"--partition", "becke", "--no-cube"}},
                                           JsonCase{"fod_scan", test_data("molden/ch3.molden"), {"--fod", "1000:9000:4000"}},

                                           JsonCase{"functional", test_data("molden/h2o_cartesian.molden"),
                                                    {"--functional", "cam-b3lyp", "--no-cube"}}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Many files.

// Every molden file of the tests in one run: one JSON line each, in the order given;
// the bad ones fail without stopping the others, and the table ends the text.
TEST(SmearcubeManyFiles, EveryTestFileInOneRun) {
  const std::vector<std::string> files = all_test_files();
  ASSERT_GT(files.size(), 20u);
  JobDir job;
  std::vector<std::string> args = {"--no-cube", "--json", "-"};
  args.insert(args.end(), files.begin(), files.end());
  const RunResult lines = job.run(smearcube, args);
  EXPECT_EQ(lines.status, 1);
  const std::vector<std::string> json = lines_of(lines.out);
  ASSERT_EQ(json.size(), files.size());
  std::size_t failed = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    EXPECT_NE(json[i].find("\"input\":\"" + files[i] + "\""), std::string::npos) << json[i];
    failed += json[i].find("\"error\":{") != std::string::npos;
  }
  EXPECT_GE(failed, 10u);  // the bad files
  EXPECT_LT(failed, files.size());
  job.write("lines.json", lines.out);
  const RunResult parsed = job.run(
      python, {"-c", "import json, sys\nfor line in open(sys.argv[1]): json.loads(line)\nprint('parsed')", job.path("lines.json")});
  EXPECT_EQ(parsed.out, "parsed\n") << parsed.err;

  args.erase(args.begin() + 1, args.begin() + 3);  // the text, without --json -
  const RunResult text = job.run(smearcube, args);
  EXPECT_EQ(text.status, 1);
  const std::vector<std::string> out = lines_of(text.out);
  const auto header = std::find_if(out.begin(), out.end(), [](const std::string& l) {
    return l.rfind("file ", 0) == 0 && l.find("N_FOD alpha") != std::string::npos;
  });
  ASSERT_NE(header, out.end()) << text.out;
  std::istringstream words(*header);
  std::vector<std::string> columns{std::istream_iterator<std::string>(words), std::istream_iterator<std::string>()};
  EXPECT_EQ(columns, (std::vector<std::string>{"file", "convention", "N_FOD", "alpha", "beta", "total", "maximum",
                                                "warnings"}));
  ASSERT_GE(out.end() - header, static_cast<long>(1 + files.size() + 1 + failed));
  for (std::size_t i = 0; i < files.size(); ++i) EXPECT_EQ(header[1 + i].rfind(files[i] + " ", 0), 0u) << header[1 + i];
  EXPECT_EQ(header[1 + files.size()], "failed: " + std::to_string(failed) + " of " + std::to_string(files.size()) + " files");
  EXPECT_EQ(static_cast<std::size_t>(out.end() - header), 1 + files.size() + 1 + failed);
  // Each failure was also said when it happened, on standard error.
  EXPECT_EQ(lines_of(text.err).size() >= failed, true);
  EXPECT_NE(text.err.find("bad_molden/no_mo.molden:"), std::string::npos);
}

// Cubes and pictures named from their inputs, next to them.
TEST(SmearcubeManyFiles, OutputsNamedFromTheInputs) {
  JobDir job;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  job.copy_in(test_data("molden/h2o_cartesian.molden"), "water.molden");
  const RunResult r = job.run(smearcube, {"--png", "--png-size", "160,120", "--spacing", "0.4", "--isovalue", "0.05",
                                          "h2.molden", "water.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Both files hold occupations (water's integer, h2's smeared): densities, not FODs.
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"h2.density.cube", "h2.density.png", "h2.molden",
                                                              "water.density.cube", "water.density.png", "water.molden"}));
  EXPECT_EQ(png_figures(job, "water.density.png").width, 160);
  EXPECT_NE(r.out.find("picture       : water.density.png, 160 x 120, isosurface at 0.05 e/bohr^3"), std::string::npos);
}

// Two inputs whose outputs would have the same name: the later one is refused, the
// earlier one done.
TEST(SmearcubeManyFiles, InputsWithTheSameOutputs) {
  JobDir job;
  job.copy_in(test_data("molden/h_atom.molden"), "h.molden");
  job.copy_in(test_data("molden/h_atom.molden"), "h.input");
  const RunResult r = job.run(smearcube, {"-q", "--spacing", "0.5", "h.molden", "h.input", "./h.molden"});
  EXPECT_EQ(r.status, 1);
  // -q: said once, under the table.
  EXPECT_EQ(r.err, "");
  EXPECT_NE(r.out.find("failed: 2 of 3 files\n"
                       "  h.input: its outputs would be those of h.molden (h.fod.cube): not read\n"
                       "  ./h.molden: its outputs would be those of h.molden (./h.fod.cube): not read\n"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"h.density.cube", "h.input", "h.molden"}));
}

// The way of docs/many-files-and-clusters.md for thousands of files: GNU parallel, one file per task.
TEST(SmearcubeManyFiles, GnuParallelOneFilePerTask) {
  JobDir job;
  if (job.run("/bin/sh", {"-c", "command -v parallel"}).status != 0) GTEST_SKIP() << "GNU parallel is not installed";
  std::filesystem::create_directory(job.path("screen"));
  for (const char* name : {"benzene", "ch3", "h2_2p00", "h2o_cartesian", "h_atom"})
    job.copy_in(test_data(std::string("molden/") + name + ".molden"), std::string("screen/") + name + ".molden");
  const std::string bin = std::filesystem::path(smearcube).parent_path().string();
  const RunResult r =
      job.run("/bin/sh",
              {"-c", "find screen/ -name '*.molden' | parallel -j 4 --joblog screen.log "
                     "'smearcube -j 1 --spacing 0.5 {} -o {.}.fod.cube > {.}.fod.txt'"},
              {{"PATH", bin + ":/usr/local/bin:/usr/bin:/bin"}, {"HOME", job.path()}});
  ASSERT_EQ(r.status, 0) << r.err;
  for (const char* name : {"benzene", "ch3", "h2_2p00", "h2o_cartesian", "h_atom"}) {
    EXPECT_TRUE(job.exists(std::string("screen/") + name + ".fod.cube")) << name;
    EXPECT_NE(job.read(std::string("screen/") + name + ".fod.txt").find("grid integral : "), std::string::npos) << name;
  }
  const std::vector<std::string> log = lines_of(job.read("screen.log"));
  EXPECT_EQ(log.size(), 6u);  // a header and a line per file
}

// ---------------------------------------------------------------------------------
// Grid sense and console habits.

// A cube of more than 2 GB is written only with --large: refused before anything is
// written, with its size.
TEST(SmearcubeGridSense, LargeCubeNeedsLarge) {
  JobDir job;
  job.copy_in(test_data("molden/h_atom.molden"), "h.molden");
  const RunResult r = job.run(smearcube, {"--origin", "0,0,0", "--step", "0.01", "--points", "600,600,600", "-o",
                                          "big.cube", "h.molden"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("cube size     : 2.84 GB\n"), std::string::npos) << r.out;
  EXPECT_EQ(r.err,
            "big.cube: the cube would take 2.84 GB (more than 2 GB): give --large to write it, or choose a larger "
            "--spacing or a smaller --margin\n");
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{"h.molden"});
}

// A cube larger than its file system's free room: the grid's size is printed, then the
// run is refused before anything is written.
TEST(SmearcubeGridSense, RefusesACubeTheDiskCannotHold) {
  JobDir job;
  struct statvfs s{};
  ASSERT_EQ(::statvfs(job.path().c_str(), &s), 0);
  const double free = static_cast<double>(s.f_bavail) * static_cast<double>(s.f_frsize);
  // 13 bytes a point; at most 10^10 points are computed at all.
  const double points_needed = free / 13 * 1.5;
  if (points_needed > 9e9) GTEST_SKIP() << "the file system has too much room for this test";
  const long side = static_cast<long>(std::cbrt(points_needed)) + 1;
  job.copy_in(test_data("molden/h_atom.molden"), "h.molden");
  const std::string n = std::to_string(side);
  const RunResult r =
      job.run(smearcube, {"h.molden", "--large", "--origin", "0,0,0", "--step", "0.01", "--points", n + "," + n + "," + n});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("grid          : " + n + " x " + n + " x " + n + " = "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("cube size     : "), std::string::npos) << r.out;
  EXPECT_EQ(r.err.rfind("density.cube: the cube needs ", 0), 0u) << r.err;
  EXPECT_NE(r.err.find(" free; choose a larger --spacing or a smaller --margin\n"), std::string::npos) << r.err;
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{"h.molden"});
}

// A note that concerns many files of a run (here the dialect of xtb's files) is said
// once with their count; one that concerns a single file names it.
TEST(SmearcubeManyFiles, SharedNotesSaidOnce) {
  JobDir job;
  for (const char* name : {"h2o", "oh", "n2_1.8"})
    job.copy_in(test_data(std::string("molden/producers/xtb/") + name + "/xtb.molden"), std::string(name) + ".molden");
  job.copy_in(test_data("molden/producers/xtb/so2/xtb.molden"), "so2.molden");
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  const RunResult r = job.run(smearcube, {"--no-cube", "--fod", "5000", "h2o.molden", "oh.molden", "n2_1.8.molden",
                                          "so2.molden", "h2.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> err = lines_of(r.err);
  const std::string dialect =
      "note: coefficients are for unnormalised primitives (as NWChem's default, xtb and Psi4 before 1.0 write them); "
      "corrected";
  EXPECT_EQ(std::count(err.begin(), err.end(), "smearcube: " + dialect + " (4 files)"), 1) << r.err;
  for (const std::string& line : err) {
    EXPECT_TRUE(line.rfind("smearcube: ", 0) == 0 || line.find(".molden: ") != std::string::npos) << line;
    EXPECT_TRUE(line.find(dialect) == std::string::npos || line.rfind("smearcube: ", 0) == 0) << line;
  }
  EXPECT_NE(std::find_if(err.begin(), err.end(),
                         [](const std::string& l) { return l.rfind("so2.molden: note: the Cartesian d shells ", 0) == 0; }),
            err.end())
      << r.err;
}

// Every message is led by its file or by the program's name; counts of one are singular.
TEST(SmearcubeConsole, MessagesNameTheirSource) {
  JobDir job;
  job.copy_in(test_data("molden/h_atom.molden"), "h.molden");
  job.copy_in(test_data("molden/h2o_cartesian.molden"), "water.molden");
  const RunResult grid = job.run(smearcube, {"--origin", "0,0,0", "--step", "0.1", "--points", "100000,100000,100000",
                                             "-o", "h.cube", "h.molden"});
  EXPECT_EQ(grid.status, 1);
  EXPECT_EQ(grid.err.rfind("smearcube: the grid of 1e+15 points is not one to compute", 0), 0u) << grid.err;
  const RunResult one = job.run(smearcube, {"-j", "1", "--spacing", "0.5", "-o", "h.cube", "h.molden"});
  ASSERT_EQ(one.status, 0) << one.err;
  EXPECT_NE(one.out.find("basis         : 1 atom, "), std::string::npos) << one.out;
  EXPECT_NE(one.out.find(", written to h.cube (1 thread)\n"), std::string::npos) << one.out;
  const RunResult coarse = job.run(smearcube, {"--spacing", "0.8", "-o", "w.cube", "water.molden"});
  EXPECT_EQ(coarse.err.rfind("water.molden: warning: the grid integral ", 0), 0u) << coarse.err;
}

// The cube's title line names the density it holds.
TEST(SmearcubeConsole, CubeTitleNamesTheDensity) {
  JobDir job;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  // The lowest orbital without weight: a file of FOD weights, as smearix writes them.
  job.write("w.molden",
            "[Molden Format]\n[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\n s 1\n 1.0 1.0\n s 1\n 0.2 1.0\n\n"
            "[MO]\nEne= -1.0\nSpin= Alpha\nOccup= 0.0\n 1 1.0\nEne= 0.5\nSpin= Alpha\nOccup= 0.01\n 2 1.0\n");
  const struct {
    std::vector<std::string> args;
    std::string title;
  } cases[] = {
      {{"h2.molden"}, "smearcube: total density of the occupations of h2.molden"},
      {{"--fod", "5000", "h2.molden"}, "smearcube: total FOD at 5000.0 K of h2.molden"},
      {{"--fod", "5000", "--density", "alpha", "h2.molden"}, "smearcube: alpha FOD at 5000.0 K of h2.molden"},
      {{"--density", "spin", "h2.molden"}, "smearcube: spin density of the occupations of h2.molden"},
      {{"--force", "w.molden"}, "smearcube: total FOD (the file's weights) of w.molden"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"-q", "--spacing", "0.5", "-o", "t.cube"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = job.run(smearcube, args);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(lines_of(job.read("t.cube")).front(), c.title);
  }
}

// Quiet: one line and the warnings, and with several files the table, which says each
// error once; -qq: the errors alone.
TEST(SmearcubeConsole, QuietPrintsOneLineAndTheWarnings) {
  JobDir job;
  job.copy_in(test_data("molden/h2o_cartesian.molden"), "water.molden");
  job.copy_in(test_data("bad_molden/no_mo.molden"), "bad.molden");
  const RunResult one = job.run(smearcube, {"-q", "--spacing", "0.8", "water.molden"});
  EXPECT_EQ(one.status, 0);
  const std::vector<std::string> line = lines_of(one.out);
  ASSERT_EQ(line.size(), 1u) << one.out;
  EXPECT_EQ(line[0].rfind("water.molden: integral ", 0), 0u) << one.out;
  EXPECT_EQ(line[0].substr(line[0].size() - 11), ", 1 warning") << one.out;
  ASSERT_EQ(lines_of(one.err).size(), 1u) << one.err;
  EXPECT_EQ(one.err.rfind("water.molden: warning: the grid integral ", 0), 0u) << one.err;
  // An FOD gives its N_FOD; beside the JSON on standard output, the line goes to standard error.
  const RunResult fod = job.run(smearcube, {"-q", "--fod", "--no-cube", "water.molden", "--json"});
  EXPECT_EQ(fod.status, 0) << fod.err;
  ASSERT_EQ(lines_of(fod.out).size(), 1u) << fod.out;
  EXPECT_EQ(fod.out.front(), '{');
  EXPECT_EQ(fod.err.rfind("water.molden: N_FOD 0.", 0), 0u) << fod.err;
  EXPECT_EQ(fod.err.find("\n"), fod.err.size() - 1) << fod.err;
  const RunResult errors_only = job.run(smearcube, {"-qq", "--spacing", "0.8", "water.molden"});
  EXPECT_EQ(errors_only.status, 0);
  EXPECT_EQ(errors_only.out + errors_only.err, "");

  const RunResult many = job.run(smearcube, {"--quiet", "--no-cube", "water.molden", "bad.molden"});
  EXPECT_EQ(many.status, 1);
  const std::vector<std::string> table = lines_of(many.out);
  ASSERT_EQ(table.size(), 5u) << many.out;
  EXPECT_EQ(table[0].rfind("file ", 0), 0u) << many.out;
  EXPECT_EQ(table[1].rfind("water.molden ", 0), 0u) << many.out;
  EXPECT_EQ(table[2], "bad.molden    failed");
  EXPECT_EQ(table[3], "failed: 1 of 2 files");
  EXPECT_EQ(table[4], "  bad.molden:11: no [MO] section");
  EXPECT_EQ(many.err, "");
  const RunResult many_errors = job.run(smearcube, {"-qq", "--no-cube", "water.molden", "bad.molden"});
  EXPECT_EQ(many_errors.status, 1);
  EXPECT_EQ(many_errors.out, "");
  EXPECT_EQ(many_errors.err, "bad.molden:11: no [MO] section\n");
}

// An interrupted run over several files leaves none of the cubes it was writing, nor
// its JSON report.
TEST(SmearcubeConsole, InterruptedRunLeavesNoPartialCubes) {
  JobDir job;
  job.copy_in(test_data("molden/benzene.molden"), "a.molden");
  job.copy_in(test_data("molden/benzene.molden"), "b.molden");
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (::chdir(job.path().c_str()) != 0) ::_exit(127);
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    smeartest::default_signals();
    ::execl(smearcube.c_str(), smearcube.c_str(), "--large", "--spacing", "0.03", "-j", "2", "--json", "r.json", "a.molden",
            "b.molden", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  auto partial_files = [&] {
    std::size_t n = 0;
    for (const std::string& name : directory_entries(job)) n += name.find(".partial.") != std::string::npos;
    return n;
  };
  // Both cubes under way (each file on its own thread), then the signal.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (partial_files() < 3 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(partial_files(), 3u);  // the two cubes and the JSON report
  ::kill(pid, SIGTERM);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"a.molden", "b.molden"}));
}

}  // namespace
