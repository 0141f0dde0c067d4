// End-to-end runs of smearcube in temporary directories: cube values against closed
// forms, grid integrals, the chain smearix -> smearcube, the cube read back by ASE,
// refused molden files and the options.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "job_dir.h"
#include "transcript.h"

using smeartest::directory_entries;
using smeartest::JobDir;
using smeartest::lines_of;
using smeartest::RunResult;
using smeartest::test_data;

using smeartest::number_after;

namespace {

// Runs the smearcube program as a separate process in job directories of its own and judges it
// from outside: exit status, standard output, standard error and the files left behind. A test
// puts its input in place with copy_in or write, calls run, and hands the captured text to
// number_after, masked or parse_cube, or compares it whole. The status is mostly asserted first,
// so that a failed run stops there with its message instead of failing later on absent output. The
// statuses checked follow one scheme: 0 for a finished run, 1 for a file or grid that is refused
// or an output that cannot be written, 2 for a wrong command line.
const std::string smearcube = SMEARCUBE_PATH;


// A cube file taken apart. natoms is the count the header states while atoms holds the lines
// really read, so the two differ when the text is cut short. values is flat, with the last grid
// index running fastest; data_lines keeps the same numbers as raw text, so that the line layout
// can be checked too.
struct Cube {
  long natoms = 0;
  std::array<double, 3> origin{};
  std::array<long, 3> counts{};
  std::array<std::array<double, 3>, 3> axes{};
  struct Atom {
    int Z;
    double charge;
    std::array<double, 3> position;
  };
  std::vector<Atom> atoms;
  std::vector<std::string> data_lines;
  std::vector<double> values;
};

// Reads by line position: two title lines are skipped, then come atom count and origin, three
// lines of point count and step vector, one line per atom, and data to the end. A function that
// returns a value cannot use ASSERT, so a text of fewer than six lines is reported by EXPECT_GE
// and an empty Cube is returned; callers have to check sizes before they index.
Cube parse_cube(const std::string& text) {
  Cube c;
  const std::vector<std::string> lines = lines_of(text);
  EXPECT_GE(lines.size(), 6u);
  if (lines.size() < 6) return c;
  std::istringstream(lines[2]) >> c.natoms >> c.origin[0] >> c.origin[1] >> c.origin[2];
  for (int d = 0; d < 3; ++d)
    std::istringstream(lines[3 + d]) >> c.counts[d] >> c.axes[d][0] >> c.axes[d][1] >> c.axes[d][2];
  std::size_t next = 6;
  // Bounded by the stated count and by the text, so a header that promises more atoms than there
  // are lines cannot read past the end. next then stands on the first data line.
  for (long a = 0; a < c.natoms && next < lines.size(); ++a, ++next) {
    Cube::Atom atom{};
    std::istringstream(lines[next]) >> atom.Z >> atom.charge >> atom.position[0] >> atom.position[1] >>
        atom.position[2];
    c.atoms.push_back(atom);
  }
  for (; next < lines.size(); ++next) {
    c.data_lines.push_back(lines[next]);
    std::istringstream in(lines[next]);
    // Stops at the first word that is no number. A garbled or overflowing value therefore drops
    // the rest of its line, and shows up as a wrong number of values rather than as a wrong value.
    for (double v; in >> v;) c.values.push_back(v);
  }
  return c;
}

// ---------------------------------------------------------------------------------
// One normalised primitive: the cube holds the closed-form density.

struct PrimitiveCase {
  // One normalised Gaussian and the density it must give when singly occupied. l is the power of
  // 4a in the norm, so angular needs only the polynomial: 1 for s, x*x for px. For a function such
  // as d xx the norm also holds 1/3, which angular would have to carry.
  const char* name;
  const char* shell;
  int l;
  double (*angular)(double x, double y, double z);  // rho / ((2a/pi)^(3/2) (4a)^l exp(-2 a r^2))
};
// GoogleTest finds this overload by the type's namespace and uses it to name the parameter in
// messages; without it a struct like this one is printed as raw bytes.
void PrintTo(const PrimitiveCase& c, std::ostream* os) { *os << c.name; }

class SmearcubePrimitiveCubeTest : public ::testing::TestWithParam<PrimitiveCase> {};

// The atom sits off the origin and the three counts differ, so swapped axes, a lost origin or a
// sign error change the values. The grid passes exactly through the nucleus at i=5, j=4, k=5:
// -1+1.25=0.25, -1.5+1=-0.5, -0.5+1.25=0.75.
TEST_P(SmearcubePrimitiveCubeTest, ValuesAreTheClosedFormDensity) {
  const PrimitiveCase& c = GetParam();
  const double a = 0.8;
  const std::array<double, 3> atom{0.25, -0.5, 0.75};
  JobDir job;
  job.write("one.molden",
            std::string("[Molden Format]\n[Atoms] AU\n") +
                "   H     1    1      0.2500000000    -0.5000000000     0.7500000000\n[GTO]\n    1  0\n  " + c.shell +
                "      1  0\n         0.8000000000         1.0000000000\n\n[MO]\nSym= a\n" +
                "Ene= -0.5\nSpin= Alpha\nOccup= 1.0\n     1    1.0\n");
  const RunResult r = job.run(smearcube, {"one.molden", "--origin", "-1,-1.5,-0.5", "--step", "0.25", "--points",
                                          "9,8,7", "-o", "one.cube", "-j", "2"});
  ASSERT_EQ(r.status, 0) << r.err;
  const Cube cube = parse_cube(job.read("one.cube"));
  EXPECT_EQ(cube.natoms, 1);
  // Exact comparison of doubles works here because the origin, the step of 0.25 and the atom's
  // position are all binary fractions and survive printing and reading unchanged. Numbers such as
  // 0.1 in their place would need a tolerance.
  EXPECT_EQ(cube.origin, (std::array<double, 3>{-1.0, -1.5, -0.5}));
  EXPECT_EQ(cube.counts, (std::array<long, 3>{9, 8, 7}));
  for (int d = 0; d < 3; ++d)
    for (int e = 0; e < 3; ++e) EXPECT_EQ(cube.axes[d][e], d == e ? 0.25 : 0.0);
  ASSERT_EQ(cube.atoms.size(), 1u);
  EXPECT_EQ(cube.atoms[0].Z, 1);
  EXPECT_EQ(cube.atoms[0].position, atom);
  // Six values a line at most, and every row of the last index starts a new line.
  EXPECT_EQ(cube.data_lines.size(), 9u * 8u * 2u);
  // Must be an ASSERT: the loops below index values up to 503 without any further check.
  ASSERT_EQ(cube.values.size(), 9u * 8u * 7u);

  // Printed with 6 significant digits: relative 5e-6 at most.
  const double norm = std::pow(2 * a / M_PI, 1.5) * std::pow(4 * a, c.l);
  // Counts on through all three loops and is never reset, so it equals (i * 8 + j) * 7 + k; the
  // nucleus at (5,4,5) is value 313. The loops have to stay nested with k innermost, as in the
  // file.
  std::size_t n = 0;
  for (int i = 0; i < 9; ++i)
    for (int j = 0; j < 8; ++j)
      for (int k = 0; k < 7; ++k, ++n) {
        const double x = -1.0 + 0.25 * i - atom[0], y = -1.5 + 0.25 * j - atom[1], z = -0.5 + 0.25 * k - atom[2];
        const double expected = norm * c.angular(x, y, z) * std::exp(-2 * a * (x * x + y * y + z * z));
        // The relative part allows twice the rounding of six digits. The absolute part is needed
        // for px, whose density is exactly zero on the plane x = 0 (i = 5), where a purely
        // relative tolerance would shrink to nothing.
        EXPECT_NEAR(cube.values[n], expected, 1e-5 * expected + 1e-12) << c.name << " at " << i << "," << j << "," << k;
      }
}

// The name becomes the suffix of the test's name, so it has to be unique within the list and made
// of letters, digits and underscores. The lambdas capture nothing, which lets them convert to the
// plain function pointer of PrimitiveCase.
INSTANTIATE_TEST_SUITE_P(Functions, SmearcubePrimitiveCubeTest,
                         ::testing::Values(PrimitiveCase{"s", "s", 0, [](double, double, double) { return 1.0; }},
                                           PrimitiveCase{"px", "p", 1, [](double x, double, double) { return x * x; }}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Grid integrals on the default grid.

struct IntegralCase {
  // file is a name under the molden test data and is also the name the copy gets in the job
  // directory. electrons is the expected result of two independent numbers in the report, the sum
  // over the orbitals and the integral over the grid.
  const char* name;
  const char* file;
  const char* density;
  double electrons;
};
void PrintTo(const IntegralCase& c, std::ostream* os) { *os << c.name; }

class SmearcubeIntegralTest : public ::testing::TestWithParam<IntegralCase> {};

TEST_P(SmearcubeIntegralTest, DefaultGridHoldsTheElectrons) {
  const IntegralCase& c = GetParam();
  JobDir job;
  job.copy_in(test_data(std::string("molden/") + c.file), c.file);
  // No grid option and no -o: both the extent of the grid and the name of the cube are the
  // program's own choice. That is why either default name is accepted afterwards.
  const RunResult r = job.run(smearcube, {c.file, "--density", c.density});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(job.exists("fod.cube") || job.exists("density.cube"));
  EXPECT_NEAR(number_after(r.out, "(orbital sum "), c.electrons, 1e-6) << r.out;
  // The tolerance is 0.1 % of the electrons but never less than 0.001: 0.002 for two electrons,
  // 0.001 for one. Without the max, the spin density of closed-shell H2, expected to integrate to
  // 0, would be allowed no deviation at all.
  EXPECT_NEAR(number_after(r.out, "grid integral : "), c.electrons, 1e-3 * std::max(c.electrons, 1.0)) << r.out;
}

// The cases cover a total density, a spin density that vanishes because the shell is closed, and
// one that integrates to a single unpaired electron.
INSTANTIATE_TEST_SUITE_P(Densities, SmearcubeIntegralTest,
                         ::testing::Values(IntegralCase{"h2_total", "h2_2p00.molden", "total", 2.0},
                                           IntegralCase{"h2_spin", "h2_2p00.molden", "spin", 0.0},
                                           IntegralCase{"ch3_spin", "ch3.molden", "spin", 1.0}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// The whole console transcript, line by line. The orthonormality residual (rounding
// noise that may differ in its last digit between builds) and the run time are masked.

std::string masked(const std::string& out) {
  // Only what follows the two labels is replaced, so a line that is missing, doubled or out of
  // order still fails the comparison. rfind with position 0 tests whether the line starts with the
  // label. Each line is given a newline again, so the result does not tell whether the last line
  // of the output had one.
  std::string r;
  for (const std::string& line : lines_of(out)) {
    if (line.rfind("orthonormality: max |C^T S C - 1| = ", 0) == 0) r += "orthonormality: max |C^T S C - 1| = *\n";
    else if (line.rfind("time          : ", 0) == 0) r += "time          : *\n";
    else r += line + "\n";
  }
  return r;
}

// The short table: the density asked for and, beside it, the spin populations; the
// tables of every density, by shell type, with --verbose.
TEST(SmearcubeTranscript, UnrestrictedWithoutCube) {
  JobDir job;
  job.copy_in(test_data("molden/h_atom.molden"), "h.molden");
  const RunResult r = job.run(smearcube, {"h.molden", "--no-cube"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // What precedes the populations and what follows them is the same with and without --verbose.
  // Kept in head and tail, both transcripts are held to that, and the two expectations below
  // differ only in the tables between.
  const std::string head =
      "file          : h.molden\n"
      "basis         : 1 atom, 3 shells, 5 functions\n"
      "orbitals      : 5 alpha orbitals (sum 1.000000), 5 beta (sum 0.000000), total 1.000000\n"
      "density       : total of the file's occupations (a ground state: --fod T gives the FOD)\n"
      "orthonormality: max |C^T S C - 1| = *\n";
  const std::string tail =
      "natural orbitals of the unrestricted density (1 electron), the occupations nearest 1:\n"
      "   1.000000 0.000000 0.000000 0.000000 0.000000\n"
      "   N_D 1.000000   n_U 1.000000   n_U,nl 1.000000   y0 -   y1 -\n"
      "   I_ND 0.000000   I_D 0.000000   I_T 0.000000\n"
      "time          : *\n";
  // The one electron is alpha and beta is empty, so total and spin populations are both 1. The
  // spin columns stand in this table because the file has both spins; the restricted H2 file
  // further down gets a table without them.
  EXPECT_EQ(masked(r.out), head +
                               "populations of the total density:\n"
                               "   atom         Mulliken     Loewdin  |  spin:   Mulliken     Loewdin\n"
                               "   H      1     1.000000    1.000000  |          1.000000    1.000000\n"
                               "   sum          1.000000    1.000000  |          1.000000    1.000000\n" +
                               tail);
  const RunResult verbose = job.run(smearcube, {"h.molden", "--no-cube", "--verbose"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // --verbose replaces the short table by four, and the spin columns go because spin now has a
  // table of its own. For this atom alpha - beta is 1 - 0, so the total, alpha and spin tables
  // hold the same figures and only the beta table shows zeros.
  EXPECT_EQ(masked(verbose.out),
            head +
                "populations of the total density:\n"
                "   atom        Mulliken     Loewdin  |  Mulliken by shell type:          s          p"
                "  |  Loewdin by shell type:          s          p\n"
                "   H      1     1.000000    1.000000  |                            1.000000   0.000000"
                "  |                           1.000000   0.000000\n"
                "   sum          1.000000    1.000000\n"
                "populations of the alpha density:\n"
                "   atom        Mulliken     Loewdin  |  Mulliken by shell type:          s          p"
                "  |  Loewdin by shell type:          s          p\n"
                "   H      1     1.000000    1.000000  |                            1.000000   0.000000"
                "  |                           1.000000   0.000000\n"
                "   sum          1.000000    1.000000\n"
                "populations of the beta density:\n"
                "   atom        Mulliken     Loewdin  |  Mulliken by shell type:          s          p"
                "  |  Loewdin by shell type:          s          p\n"
                "   H      1     0.000000    0.000000  |                            0.000000   0.000000"
                "  |                           0.000000   0.000000\n"
                "   sum          0.000000    0.000000\n"
                "populations of the spin density (alpha - beta):\n"
                "   atom        Mulliken     Loewdin  |  Mulliken by shell type:          s          p"
                "  |  Loewdin by shell type:          s          p\n"
                "   H      1     1.000000    1.000000  |                            1.000000   0.000000"
                "  |                           1.000000   0.000000\n"
                "   sum          1.000000    1.000000\n" +
                tail);
  // Checked after both runs: with --no-cube neither of them may leave a file beside the input.
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{"h.molden"});
}

TEST(SmearcubeTranscript, RestrictedWithCube) {
  JobDir job;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  // A grid too small on purpose, reaching from -1 to 1 in x and y and from -2 to 2 in z, so that
  // the warning about the integral has to appear. The three threads asked for come back in the
  // line that names the cube.
  const RunResult r =
      job.run(smearcube, {"h2.molden", "--origin", "-1,-1,-2", "--step", "0.5", "--points", "5,5,9", "-j", "3"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Nine points across two atoms 3.8 bohr apart catch half the density, and say so.
  EXPECT_EQ(r.err,
            "h2.molden: warning: the grid integral 0.947113 differs from the orbital sum 2 by 52.6 %: the grid is too small or "
            "coarse for this density; try a larger --margin or a smaller --spacing\n");
  // The grid lines can be followed by hand: 5 x 5 x 9 is 225 points, and a step of 0.5 gives a
  // volume element of 0.5^3 = 0.125. The integral is the same number the warning quotes, and the
  // orbital sum is the file's two electrons.
  EXPECT_EQ(masked(r.out),
            "file          : h2.molden\n"
            "basis         : 2 atoms, 6 shells, 10 functions\n"
            "orbitals      : 10 restricted orbitals, occupations sum to 2.000000\n"
            "density       : total of the file's occupations (--fod T gives the FOD)\n"
            "orthonormality: max |C^T S C - 1| = *\n"
            "populations of the total density:\n"
            "   atom         Mulliken     Loewdin\n"
            "   H      1     1.000000    1.000000\n"
            "   H      2     1.000000    1.000000\n"
            "   sum          2.000000    2.000000\n"
            "natural orbitals of the file (2 electrons), the occupations nearest 1:\n"
            "   1.999993 0.000007 0.000000 0.000000 0.000000 0.000000\n"
            "   N_D 0.000027   n_U 0.000014   n_U,nl 0.000000   y0 0.000000   y1 -\n"
            "   I_ND 0.000007   I_D 0.001837   I_T 0.001844\n"
            "grid          : 5 x 5 x 9 = 225 points, volume element 0.125000 bohr^3\n"
            "cube size     : 3.33 kB\n"
            "density       : total, written to density.cube (3 threads)\n"
            "grid integral : 0.947113 (orbital sum 2.000000)\n"
            "maximum       : 1.98e-01 e/bohr^3; isovalues holding 50 % and 90 %: 3.63e-02 and 1.73e-02\n"
            "time          : *\n");
  // The lists are compared element by element, so order counts; the expected names stand in
  // alphabetical order here and in the other listings of this file.
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"density.cube", "h2.molden"}));
  // The populations by shell type, with --verbose.
  const RunResult verbose = job.run(smearcube, {"h2.molden", "--no-cube", "--verbose"});
  ASSERT_EQ(verbose.status, 0) << verbose.err;
  // The shell types of an atom add up to its population in either scheme: 0.999400 + 0.000600 for
  // Mulliken and 0.998782 + 0.001218 for Loewdin, both 1. The two schemes divide the electron
  // differently between s and p, so swapped columns would be noticed.
  EXPECT_NE(verbose.out.find("populations of the total density:\n"
                             "   atom        Mulliken     Loewdin  |  Mulliken by shell type:          s          p"
                             "  |  Loewdin by shell type:          s          p\n"
                             "   H      1     1.000000    1.000000  |                            0.999400   0.000600"
                             "  |                           0.998782   0.001218\n"
                             "   H      2     1.000000    1.000000  |                            0.999400   0.000600"
                             "  |                           0.998782   0.001218\n"
                             "   sum          2.000000    2.000000\n"),
            std::string::npos)
      << verbose.out;
}

// --timings adds one line after the report: every stage in the order it ran, the ones
// beside the grid before it, each with its seconds and its share of the run.
TEST(SmearcubeTranscript, TimingsLineNamesEveryStage) {
  JobDir job;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  const RunResult r = job.run(smearcube, {"h2.molden", "--origin", "-1,-1,-2", "--step", "0.5", "--points", "5,5,9",
                                          "--timings"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> out = lines_of(r.out);
  ASSERT_FALSE(out.empty());
  const std::string& line = out.back();
  // An ASSERT, because the substr(16) below relies on it: the label is exactly 16 characters long,
  // and a shorter line would make substr throw.
  ASSERT_EQ(line.rfind("timings       : ", 0), 0u) << line;
  std::string stages;
  std::istringstream words(line.substr(16));
  // A stage is five words, such as "grid 0.010 s (40 %),": name, seconds, unit, share and percent
  // sign. The number must follow its parenthesis without a space, or the words shift and the
  // checks fail. total has no share, so the loop leaves before reading one. The seconds are read
  // but not compared, since they change from run to run.
  for (std::string name, seconds, unit, share, percent; words >> name >> seconds >> unit;) {
    stages += name + " ";
    EXPECT_EQ(unit.substr(0, 1), "s") << line;
    if (name == "total") break;
    words >> share >> percent;
    EXPECT_EQ(share.front(), '(') << line;
    EXPECT_EQ(percent, "%),") << line;
  }
  // Names and order are fixed together; the blank at the end comes from the way the names are
  // joined. A stage added to the program, renamed or moved has to be changed here as well.
  EXPECT_EQ(stages, "read repair weights overlap orthonormality populations natural grid write total ");
}

// Warnings and notes go to standard error, one line each, after the report: here an
// orbital space too small for its weights, and occupations of 2 electrons on a
// nitrogen atom.
TEST(SmearcubeTranscript, WarningsAndNotesOnStandardError) {
  JobDir job;
  // Occupations of 2 electrons on a nitrogen atom, in a file that lists its occupied
  // orbital only: the note, and no word on the orbital space (these are no FOD weights).
  job.write("n.molden",
            "[Molden Format]\n[Atoms] AU\nN 1 7 0 0 0\n[GTO]\n1 0\n s 1\n 1.0 1.0\n\n"
            "[MO]\nEne= -1.0\nSpin= Alpha\nOccup= 2.0\n 1 1.0\n");
  const RunResult r = job.run(smearcube, {"n.molden", "--no-cube"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The whole of standard error is compared, so this also shows that nothing is said of the
  // orbital space, although the highest orbital listed is fully occupied. The note weighs the sum
  // of the occupations, 2, against the nuclear charge, 7.
  EXPECT_EQ(r.err,
            "n.molden: note: the occupations add up to 2.000000 electrons, the atoms hold 7: pseudopotential cores the file does "
            "not declare, an ion, or only one spin written?\n");
  EXPECT_NE(r.out.find("orbitals      : 1 restricted orbital, occupations sum to 2.000000\n"), std::string::npos);

  // FOD weights as smearix writes them, the highest orbital carrying weight: no word on
  // the orbital space (the file's weights tell nothing of it)...
  job.write("h.molden",
            "[Molden Format]\n[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\n s 1\n 1.0 1.0\n s 1\n 0.2 1.0\n\n"
            "[MO]\nEne= -1.0\nSpin= Alpha\nOccup= 0.0\n 1 1.0\nEne= 0.5\nSpin= Alpha\nOccup= 0.01\n 2 1.0\n");
  // --force is needed because the two orbitals are the bare s functions of exponents 1.0 and 0.2
  // on one centre. They overlap by (2 sqrt(0.2) / 1.2)^1.5 = 0.64, which is far from orthonormal,
  // and the run would otherwise be refused before it came to the weights.
  const RunResult f = job.run(smearcube, {"h.molden", "--no-cube", "--force"});
  ASSERT_EQ(f.status, 0) << f.err;
  EXPECT_EQ(f.err.find("orbital space"), std::string::npos) << f.err;
  // ... but weights computed at a temperature the two orbitals cannot hold are warned of.
  job.write("g.molden",
            "[Molden Format]\n[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\n s 1\n 1.0 1.0\n s 1\n 0.2 1.0\n\n"
            "[MO]\nEne= -1.0\nSpin= Alpha\nOccup= 1.0\n 1 1.0\nEne= 0.5\nSpin= Alpha\nOccup= 0.0\n 2 1.0\n");
  // At 200000 K, kT is about 0.63 hartree while the orbitals lie 1.5 hartree apart, so the upper
  // one takes up a sizeable weight and there is none above it to show the weights dying away. The
  // basis is that of h.molden, hence --force again.
  const RunResult t = job.run(smearcube, {"g.molden", "--no-cube", "--force", "--fod", "200000"});
  ASSERT_EQ(t.status, 0) << t.err;
  // The text before and after the weight is looked for separately, which leaves the weight itself
  // and its format open.
  EXPECT_NE(t.err.find("g.molden: warning: the highest alpha orbital (Ene=0.500000) carries the weight "), std::string::npos)
      << t.err;
  EXPECT_NE(t.err.find(": the orbital space is too small for the temperature\n"), std::string::npos) << t.err;
}

// ---------------------------------------------------------------------------------
// smearix, then smearcube on the rewritten molden.input.

// The methyl radical at 20000 K: the fractional weights sit on the orbitals around the
// two Fermi levels (the singly occupied a2" and its neighbours), valence densities that
// the default grid resolves; the core weights vanish. At 5000 K the FOsum would be
// 0.0008, a single significant digit, and neither comparison would mean anything; at
// 20000 K it is about 0.59, with the orbital space still large enough (no warning).
TEST(SmearcubeAfterSmearix, OrbitalSumAndIntegralMatchFOsum) {
  JobDir job;
  job.copy_in(test_data("molden/ch3.molden"), "orbitals.molden");
  // smearix is started without arguments and takes its settings from this file; the 20000 K of the
  // comment above is set here. Another temperature changes FOsum, and with it whether the
  // comparisons below mean anything.
  job.write("control", "$title\n$fermi tmstrt= 20000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=1\n$end\n");
  const RunResult fermi = job.run(smeartest::smearix_path());
  ASSERT_EQ(fermi.status, 0) << fermi.err;
  const double fosum = number_after(fermi.out, " FOsum       : ");
  // Guards the comparisons that follow: the tolerance of the grid integral is 1 % of this number
  // and would become meaninglessly narrow for a FOsum near zero.
  ASSERT_GT(fosum, 0.1) << fermi.out;

  // Without arguments smearcube reads molden.input. The test itself wrote only orbitals.molden and
  // control, so the file read here can only come from the smearix run; that run has to succeed
  // first.
  const RunResult r = job.run(smearcube);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // No --fod was given: the name shows that smearcube took the occupations in the file for FOD
  // weights and not for those of a ground state, which would have given density.cube.
  EXPECT_TRUE(job.exists("fod.cube"));
  // FOsum is the exact sum to 4 decimals (+-5e-5); the file holds 58 weights to 6
  // decimals (+-5e-7 each) and smearcube prints their sum to 6.
  const double orbital_sum = number_after(r.out, "(orbital sum ");
  // The three terms are the rounding of FOsum, of the 58 weights and of the printed sum: 5e-5 +
  // 2.9e-5 + 5e-7, about 8e-5. Another molecule or basis changes the 58.
  EXPECT_NEAR(orbital_sum, fosum, 5e-5 + 58 * 5e-7 + 5e-7) << r.out;
  EXPECT_NEAR(number_after(r.out, "grid integral : "), fosum, 0.01 * fosum) << r.out;
}

// ---------------------------------------------------------------------------------
// The cube as ASE reads it.

TEST(SmearcubeAse, ReadsTheGridAndTheAtoms) {
  JobDir job;
  const RunResult probe = job.run("/usr/bin/python3", {"-c", "import ase.io.cube"});
  // A machine without ASE skips the test instead of failing it. The probe uses the same
  // interpreter as the check below, so the two cannot disagree on what is installed.
  if (probe.status != 0) GTEST_SKIP() << "/usr/bin/python3 cannot import ase: " << probe.err;

  // Positions in angstrom; the cube holds bohr and ASE gives angstrom back.
  struct Expected {
    int Z;
    double x, y, z;
  };
  // The same numbers as in the molden text below, in the same order. They pass through two
  // conversions, to bohr in the cube and back in ASE: 0.7572 angstrom is 1.4309 bohr in between,
  // so a factor left out on one side is far beyond the tolerance of 1e-5.
  const std::vector<Expected> atoms = {{8, 0.0, 0.0, 0.1173}, {1, 0.0, 0.7572, -0.4692}, {1, 0.0, -0.7572, -0.4692}};
  job.write("water.molden",
            "[Molden Format]\n[Atoms] Angs\n"
            "O 1 8 0.0000 0.0000 0.1173\nH 2 1 0.0000 0.7572 -0.4692\nH 3 1 0.0000 -0.7572 -0.4692\n"
            "[GTO]\n1 0\n s 1 1.0\n 1.2 1.0\n\n2 0\n s 1 1.0\n 0.6 1.0\n\n3 0\n s 1 1.0\n 0.6 1.0\n\n"
            "[MO]\nEne= -0.5\nSpin= Alpha\nOccup= 2.0\n 1 1.0\n");
  // Three different counts and three different origin components, so that exchanged axes cannot
  // pass. The script below gets the same figures again, and the two lists have to be changed
  // together.
  const RunResult r = job.run(smearcube, {"water.molden", "--origin", "-3,-2.5,-2", "--step", "0.3", "--points",
                                          "13,17,21", "-o", "water.cube"});
  ASSERT_EQ(r.status, 0) << r.err;

  const std::string script = test_data("../cube_check.py");
  const RunResult check =
      job.run("/usr/bin/python3", {script, "water.cube", "13", "17", "21", "-3", "-2.5", "-2", "0.3", "3"});
  ASSERT_EQ(check.status, 0) << check.err << check.out;
  const std::vector<std::string> lines = lines_of(check.out);
  // The script prints one line per atom. The size is asserted before the loop, which indexes lines
  // by the atoms expected.
  ASSERT_EQ(lines.size(), atoms.size()) << check.out;
  for (std::size_t i = 0; i < atoms.size(); ++i) {
    int Z = 0;
    double x = 0, y = 0, z = 0;
    std::istringstream(lines[i]) >> Z >> x >> y >> z;
    EXPECT_EQ(Z, atoms[i].Z) << lines[i];
    EXPECT_NEAR(x, atoms[i].x, 1e-5) << lines[i];
    EXPECT_NEAR(y, atoms[i].y, 1e-5) << lines[i];
    EXPECT_NEAR(z, atoms[i].z, 1e-5) << lines[i];
  }
}

// ---------------------------------------------------------------------------------
// Refused molden files: status 1, one "FILE:LINE: message" line, no cube of any kind.

struct BadFile {
  // The line counts from 1 and is the one the message must name. For a file that ends too early
  // this is its last line; for an orbital without coefficients it is the line where that orbital
  // starts.
  const char* file;
  int line;
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class SmearcubeBadMoldenTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(SmearcubeBadMoldenTest, NamesFileAndLineAndLeavesNoCube) {
  const BadFile& c = GetParam();
  JobDir job;
  job.copy_in(test_data(std::string("bad_molden/") + c.file), c.file);
  const RunResult r = job.run(smearcube, {c.file});
  EXPECT_EQ(r.status, 1);
  // For example "no_mo.molden:11: ", the form in which compilers and editors name a place in a
  // file. The wording after it is left open.
  const std::string prefix = std::string(c.file) + ":" + std::to_string(c.line) + ": ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  // The prefix and a newline alone would be prefix.size() + 1 characters, so anything longer has
  // at least one character of message.
  EXPECT_GT(r.err.size(), prefix.size() + 1) << "a message after the line number";
  // The first newline is also the last character, which means exactly one line. An empty text
  // would pass this check, because npos equals 0 - 1 in unsigned arithmetic; the comparison with
  // the prefix is what catches it.
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(
    Files, SmearcubeBadMoldenTest,
    ::testing::Values(BadFile{"truncated_gto.molden", 7},  // the file ends inside a shell
                      BadFile{"shell_cut_by_section.molden", 8}, BadFile{"coefficient_beyond_basis.molden", 17},
                      BadFile{"unknown_shell_letter.molden", 8}, BadFile{"no_mo.molden", 11},  // the last line
                      BadFile{"exponent_not_a_number.molden", 7}, BadFile{"occupation_not_a_number.molden", 15},
                      BadFile{"atom_beyond_atoms.molden", 5},  // the atom line in [GTO]
                      BadFile{"unknown_spin.molden", 14}, BadFile{"short_atom_line.molden", 3},
                      BadFile{"coefficient_before_orbital.molden", 12}, BadFile{"atoms_unit_unknown.molden", 2},
                      BadFile{"ends_inside_orbital.molden", 22},  // the last line
                      BadFile{"ends_after_orbital_header.molden", 15},
                      BadFile{"orbital_without_coefficients.molden", 12},  // where that orbital starts
                      BadFile{"mo_without_orbitals.molden", 11}, BadFile{"atoms_without_atoms.molden", 2},
                      BadFile{"gto_without_shells.molden", 4}, BadFile{"second_gto.molden", 15},
                      BadFile{"slater_orbitals.molden", 4}, BadFile{"atomic_number_out_of_range.molden", 4}),
    [](const auto& info) {
      // Test names may not contain a dot, so the name is cut at the first one:
      // truncated_gto.molden becomes truncated_gto. Two files that differ only after the dot would
      // collide.
      std::string n = info.param.file;
      return n.substr(0, n.find('.'));
    });

// A cube that cannot be written in full leaves neither a partial file nor a changed
// cube behind: the cube of an earlier run stays as it was.
TEST(SmearcubeWriteFailure, KeepsTheEarlierCubeAndLeavesNoPartialFile) {
  JobDir job;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  // Eight points make a cube small enough to be told at once from one on the default grid, should
  // the second run replace it.
  ASSERT_EQ(job.run(smearcube, {"h2.molden", "--origin", "0,0,0", "--step", "0.5", "--points", "2,2,2"}).status, 0);
  const std::string earlier = job.read("density.cube");
  // The default grid gives some megabytes; the limit stops them at a few kilobytes.
  // With SIGXFSZ ignored the write fails with EFBIG instead of killing the tool.
  const RunResult r = job.run("/bin/sh", {"-c", "trap '' XFSZ; ulimit -f 64; exec " + smearcube + " h2.molden"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("density.cube: cannot be written", 0), 0u) << r.err;
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"density.cube", "h2.molden"}));
  EXPECT_EQ(job.read("density.cube"), earlier);
}

// A file-size limit crossed by the report on standard output, before any output file is
// begun: the write error and status 1, not a kill by SIGXFSZ.
TEST(SmearcubeWriteFailure, FileSizeLimitOnTheReportEndsWithAMessage) {
  JobDir job;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  // Unlike the test above, nothing here ignores SIGXFSZ for the program, and the signal's default
  // action would kill it. A message and status 1 therefore show that smearcube deals with the
  // signal itself. The limit of one block is shorter than the report.
  const RunResult r = job.run("/bin/sh", {"-c", "ulimit -f 1; exec " + smearcube + " --no-cube h2.molden > report.txt"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("smearcube: the report cannot be written to standard output: File too large"), std::string::npos)
      << r.err;
  // report.txt is there because the shell creates it for the redirection before smearcube starts;
  // it is no output file of the program.
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"h2.molden", "report.txt"}));
}

TEST(SmearcubeGridSize, GridTooLargeToComputeIsRefused) {
  JobDir job;
  job.copy_in(test_data("molden/h_atom.molden"), "h.molden");
  // A spacing of 1e-4 means 10^4 points per unit length along each axis and 10^12 per unit volume.
  // The option is well formed, so the status is 1 and not the 2 of a wrong command line.
  const RunResult r = job.run(smearcube, {"h.molden", "--spacing", "1e-4"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("is not one to compute"), std::string::npos) << r.err;
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"h.molden"}));
}

// ---------------------------------------------------------------------------------
// --like and the options.

TEST(SmearcubeLike, TakesTheGridOfAnExistingCube) {
  JobDir job;
  job.copy_in(test_data("molden/h2o_cartesian.molden"), "h2o.molden");
  // Origin, step and counts are given by hand, so that a --like which was ignored in favour of the
  // default grid would not give the same header.
  ASSERT_EQ(job.run(smearcube, {"h2o.molden", "--origin", "-3.2,-2.7,-4.1", "--step", "0.35", "--points", "19,16,24",
                                "-o", "first.cube"})
                .status,
            0);
  const RunResult r = job.run(smearcube, {"h2o.molden", "--like", "first.cube", "-o", "second.cube"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> first = lines_of(job.read("first.cube"));
  const std::vector<std::string> second = lines_of(job.read("second.cube"));
  ASSERT_GT(first.size(), 6u);
  ASSERT_GT(second.size(), 6u);
  // These four lines hold the atom count with the origin and the three axes. They are compared one
  // at a time before the whole file, so that a wrong grid is reported by its header line.
  for (int i = 2; i < 6; ++i) EXPECT_EQ(second[i], first[i]) << "header line " << i + 1;
  EXPECT_EQ(first[3], "   19    0.350000    0.000000    0.000000");
  // Same molecule, same grid: the same values.
  EXPECT_TRUE(second == first);
}

TEST(SmearcubeLike, FileThatIsNoCubeIsRefused) {
  JobDir job;
  job.copy_in(test_data("molden/h_atom.molden"), "h.molden");
  job.write("notes.txt", "not a cube\n");
  const RunResult r = job.run(smearcube, {"h.molden", "--like", "notes.txt", "-o", "h.cube"});
  EXPECT_EQ(r.status, 1);
  // The message starts with the name of the file given to --like and not with that of the molden
  // file, which is in order.
  EXPECT_EQ(r.err.rfind("notes.txt:", 0), 0u) << r.err;
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"h.molden", "notes.txt"}));
}

TEST(SmearcubeOptions, HelpExitsZeroWithTheUsage) {
  JobDir job;
  // Run in an empty directory: help needs no molden.input, whereas a run without any argument
  // would ask for one. The usage text belongs on standard output, with standard error empty.
  for (const char* option : {"--help", "-h"}) {
    const RunResult r = job.run(smearcube, {option});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.rfind("usage: smearcube", 0), 0u) << r.out;
    EXPECT_EQ(r.err, "");
  }
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{});
}

TEST(SmearcubeOptions, NoCubeWritesOnlyTheReport) {
  JobDir job;
  job.copy_in(test_data("molden/h_atom.molden"), "molden.input");
  const RunResult r = job.run(smearcube, {"--no-cube"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("populations of the total density"), std::string::npos) << r.out;
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{"molden.input"});
}

// The parameter is the complete argument list. The instantiation gives no names, so the cases are
// numbered by position, and one inserted in the middle renumbers those after it.
class SmearcubeUsageErrorTest : public ::testing::TestWithParam<std::vector<std::string>> {};

TEST_P(SmearcubeUsageErrorTest, ExitsTwoWithoutWriting) {
  JobDir job;
  // A valid input under the default name, so that a run which overlooked the mistake would succeed
  // and fail this test, instead of stopping for lack of a file.
  job.copy_in(test_data("molden/h_atom.molden"), "molden.input");
  const RunResult r = job.run(smearcube, GetParam());
  EXPECT_EQ(r.status, 2);
  // One line that says what is wrong, one that says where to look.
  const std::vector<std::string> lines = lines_of(r.err);
  ASSERT_EQ(lines.size(), 2u) << r.err;
  EXPECT_EQ(lines[0].rfind("smearcube: ", 0), 0u) << r.err;
  EXPECT_EQ(lines[1], "try 'smearcube --help'");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{"molden.input"});
}

// Kinds of mistake: unknown options, missing or malformed values, numbers out of range, grid
// options that are incomplete or exclude each other, one output name for two inputs, and options
// that need or forbid another. Files such as x.cube and other.molden do not exist; a missing file
// gives status 1, so the 2 expected here also means that the command line is judged before any
// file is opened.
INSTANTIATE_TEST_SUITE_P(
    Arguments, SmearcubeUsageErrorTest,
    ::testing::Values(std::vector<std::string>{"--frobnicate"}, std::vector<std::string>{"-x"},
                      std::vector<std::string>{"--origin", "0,0,0"},
                      std::vector<std::string>{"--origin", "0,0", "--step", "0.2", "--points", "2,2,2"},
                      std::vector<std::string>{"--origin", "0,0,0", "--step", "0.2", "--points", "0,2,2"},
                      std::vector<std::string>{"--like", "x.cube", "--origin", "0,0,0", "--step", "0.2", "--points",
                                               "2,2,2"},
                      std::vector<std::string>{"--spacing", "-0.2"}, std::vector<std::string>{"--threads", "0"},
                      std::vector<std::string>{"--density", "up"}, std::vector<std::string>{"--output"},
                      std::vector<std::string>{"-o", "x.cube", "molden.input", "other.molden"},
                      std::vector<std::string>{"--png", "x.png", "molden.input", "other.molden"},
                      std::vector<std::string>{"--png", "--no-cube"}, std::vector<std::string>{"--png="},
                      std::vector<std::string>{"--png-size", "1024"}, std::vector<std::string>{"--png-size", "8,8"},
                      std::vector<std::string>{"--isovalue", "0"}, std::vector<std::string>{"--isovalue", "x"},
                      std::vector<std::string>{"--json="}, std::vector<std::string>{"--functional", "pbe00"},
                      std::vector<std::string>{"--electrons", "4"}, std::vector<std::string>{"--fod", "--electrons", "4", "--charge", "1"},
                      std::vector<std::string>{"-o", "-", "--png"},
                      std::vector<std::string>{"--convention", "gaussian"}, std::vector<std::string>{"--convention"}));

// ---------------------------------------------------------------------------------
// Producers' dialects: repaired with a note, or refused when nothing explains the file.

TEST(SmearcubeDialect, OrcaFileIsRepairedWithANote) {
  JobDir job;
  job.copy_in(test_data("molden/peers/nh3_orca.molden"), "nh3.molden");
  const RunResult r = job.run(smearcube, {"nh3.molden", "--no-cube"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err,
            "nh3.molden: note: coefficients are for unnormalised primitives and the functions of m = +-3 and +-4 have the opposite "
            "sign (as ORCA writes them); corrected\n");
  // The leading newline ties the match to the start of a line. The residual shown is that of the
  // coefficients before the correction, the same 5.66e+00 with which this file is refused when the
  // textbook convention is forced on it.
  EXPECT_NE(r.out.find("\nconvention    : orca (as written: max |C^T S C - 1| = 5.66e+00)\n"), std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\n   N      1     6.961988"), std::string::npos) << r.out;
}

TEST(SmearcubeDialect, TextbookFileHasNoConventionLine) {
  JobDir job;
  job.copy_in(test_data("molden/peers/nh3_molden_pure.molden"), "nh3.molden");
  const RunResult r = job.run(smearcube, {"nh3.molden", "--no-cube"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out.find("convention"), std::string::npos) << r.out;
}

TEST(SmearcubeDialect, FewPrintedDigitsWarn) {
  JobDir job;
  job.copy_in(test_data("molden/producers/cp2k/h2o_default.molden"), "h2o.molden");
  const RunResult r = job.run(smearcube, {"h2o.molden", "--no-cube"});
  ASSERT_EQ(r.status, 0) << r.err;
  // A residual of 1.79e-03 is taken for rounding in the file: a warning and status 0. The 3.75e-01
  // of the overlapping orbitals below is refused, so the bound between the two outcomes lies
  // somewhere between these values.
  EXPECT_EQ(r.err,
            "h2o.molden: warning: the orbitals are orthonormal only to 1.79e-03 (max |C^T S C - 1|): the digits the file prints "
            "limit the accuracy (CP2K: raise NDIGITS)\n");
}

// Two hydrogen atoms 1.4 bohr apart whose two orbitals are their 1s functions (exponent
// 1): the orbitals overlap by exp(-0.98) = 0.375, and no convention makes them
// orthonormal; read as bare primitives, each also has the norm (pi/2)^(3/2) = 1.969.
const char* overlapping_orbitals =
    "[Molden Format]\n[Atoms] AU\nH 1 1 0 0 0\nH 2 1 0 0 1.4\n[GTO]\n1 0\n s 1 1.0\n 1.0 1.0\n\n2 0\n s 1 1.0\n 1.0 1.0\n\n"
    "[MO]\nEne= -0.5\nSpin= Alpha\nOccup= 2.0\n 1 1.0\nEne= -0.4\nSpin= Alpha\nOccup= 0.0\n 2 1.0\n";

TEST(SmearcubeDialect, OrbitalsNoConventionExplainsAreRefused) {
  JobDir job;
  job.write("h2.molden", overlapping_orbitals);
  const RunResult r = job.run(smearcube, {"h2.molden"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  // Both residuals follow from the two functions. As written the norms are right and the overlap
  // of 0.375 is the largest error. As bare primitives the norm is off by 1.969 - 1 = 0.969, more
  // than the overlap, which becomes 0.375 * 1.969 = 0.74.
  EXPECT_EQ(r.err,
            "h2.molden: the orbitals are not orthonormal under any known convention: max |C^T S C - 1| = 3.75e-01 as "
            "written, 9.69e-01 as bare-primitives (--convention NAME reads the file under one, --force goes on)\n");
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{"h2.molden"});
}

TEST(SmearcubeDialect, ForceGoesOnWithAWarning) {
  JobDir job;
  job.write("h2.molden", overlapping_orbitals);
  const RunResult r = job.run(smearcube, {"h2.molden", "--no-cube", "--force"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "h2.molden: warning: the orbitals are not orthonormal under any known convention: max |C^T S C - 1| = 3.75e-01 as "
            "written, 9.69e-01 as bare-primitives; going on (--force): populations and density are not to be "
            "trusted\n");
  // The run goes on with the coefficients as written, the reading with the smaller residual of the
  // two, and the report states that residual openly instead of leaving it to the warning.
  EXPECT_NE(r.out.find("orthonormality: max |C^T S C - 1| = 3.75e-01\n"), std::string::npos) << r.out;
}

// A convention named on the command line is the only one tried, textbook included.
TEST(SmearcubeDialect, NamedConventionIsTheOnlyOneTried) {
  JobDir job;
  job.copy_in(test_data("molden/peers/nh3_orca.molden"), "nh3.molden");
  // The orca convention fits this file and is found when none is named, as the test above shows.
  // Naming another must switch that search off, and the message accordingly gives one residual
  // only.
  const RunResult textbook = job.run(smearcube, {"nh3.molden", "--no-cube", "--convention", "textbook"});
  EXPECT_EQ(textbook.status, 1);
  EXPECT_EQ(textbook.err,
            "nh3.molden: the orbitals are not orthonormal under the convention textbook: max |C^T S C - 1| = 5.66e+00 "
            "(--force goes on)\n");
  const RunResult orca = job.run(smearcube, {"nh3.molden", "--no-cube", "--convention", "orca"});
  EXPECT_EQ(orca.status, 0) << orca.err;
  EXPECT_NE(orca.out.find("\nconvention    : orca "), std::string::npos) << orca.out;
  // By the note on this file, ORCA departs from the textbook in the normalisation and also in the
  // signs of some functions. Reading the primitives as bare answers only the first, so the
  // orbitals are still refused. The residual is left open by matching only the start of the
  // message.
  const RunResult psi4 = job.run(smearcube, {"nh3.molden", "--no-cube", "--convention", "bare-primitives"});
  EXPECT_EQ(psi4.status, 1);
  EXPECT_EQ(psi4.err.rfind("nh3.molden: the orbitals are not orthonormal under the convention bare-primitives: ", 0),
            0u)
      << psi4.err;
}

}  // namespace
