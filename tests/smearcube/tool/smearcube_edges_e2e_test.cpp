// End-to-end runs of smearcube where users slip: outputs that would replace an input or
// each other, where the JSON goes, the cube on standard output, --fod on occupations
// that are FOD weights already, the functional table, the name of a ground state's
// cube, the per-orbital table and the molden file written with the weights.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "job_dir.h"

using smeartest::directory_entries;
using smeartest::JobDir;
using smeartest::lines_of;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

// The path comes from a macro that the build has to define as a string; without it this file does
// not compile.
const std::string smearcube = SMEARCUBE_PATH;

// Maps the name of each entry directly in the job directory to its bytes, so that one comparison
// of two maps shows a file added, removed or rewritten. A symbolic link to a regular file counts
// as regular here and is read through to its target; an entry that is not a regular file is kept
// with "" so that its name still counts.
std::map<std::string, std::string> directory_contents(const JobDir& job) {
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(job.path()))
    files[e.path().filename().string()] = e.is_regular_file() ? job.read(e.path().filename().string()) : "";
  return files;
}

// The line of the text report that starts with `tag`, or "".
std::string line_with(const std::string& out, const std::string& tag) {
  // rfind with position 0 can match at the start alone, which makes this a prefix test. The first
  // matching line wins and comes back whole, label included, so callers compare complete lines.
  for (const std::string& line : lines_of(out))
    if (line.rfind(tag, 0) == 0) return line;
  return "";
}

// A closed shell with integer occupations (water, 10 electrons).
void put_water(const JobDir& job, const std::string& name) {
  // Other tests lean on the 10 electrons: the JSON place test expects occupation_total 10.0, and
  // the stripped copy of this file is run with --electrons 10.
  job.copy_in(test_data("molden/h2o_cartesian.molden"), name);
}

// ---------------------------------------------------------------------------------
// Outputs against the inputs and each other: refused before anything is read.

struct ClashCase {
  // Becomes the suffix of the test's name, so it must be unique within the suite and hold nothing
  // but letters, digits and underscores.
  const char* name;
  std::vector<std::string> args;
  // Given without the "smearcube: " in front and the newline behind, which the test adds.
  const char* refusal;  // the one line on standard error
};
// gtest finds this overload by the argument's type and prints the name for the parameter in place
// of a dump of its bytes.
void PrintTo(const ClashCase& c, std::ostream* os) { *os << c.name; }

class SmearcubeOutputClashTest : public ::testing::TestWithParam<ClashCase> {};

// Sets up the same directory for all cases, runs one command line and demands three things
// together: status 2, exactly one line on standard error, and a directory equal to the snapshot
// taken before the run.
TEST_P(SmearcubeOutputClashTest, RefusedWithNothingChanged) {
  const ClashCase& c = GetParam();
  JobDir job;
  put_water(job, "good.molden");
  put_water(job, "other.molden");
  // The text is no valid cube. If --like were read before the clash is noticed, the error would be
  // about the contents of this file and the comparison with the refusal would fail.
  job.write("grid.cube", "not read\n");
  // A hard link is a second name for the same file, with no path in common, so comparing resolved
  // paths would not reveal it. The assertion stops the test if the link cannot be made, since the
  // case would then prove nothing.
  ASSERT_EQ(::link(job.path("good.molden").c_str(), job.path("hard.molden").c_str()), 0);
  // The target is relative and is resolved from the directory of the link itself, so it points at
  // the good.molden beside it.
  std::filesystem::create_symlink("good.molden", job.path("link.cube"));
  // Taken after the links exist, so that the later comparison measures the run and not the setup.
  const auto before = directory_contents(job);
  const RunResult r = job.run(smearcube, c.args);
  // Status 2 goes with a command line that is refused, here and for an unknown functional; trouble
  // with what an input holds gives status 1 in the tests further down.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, std::string("smearcube: ") + c.refusal + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(directory_contents(job), before);
}

// Some cases name files the job directory does not hold, such as density.cube or
// good.density.cube, so the refusal has to come from the names and not from opening them. With
// several inputs, each cube's name is made from its input: other.molden can give
// other.density.cube or other.fod.cube. Which one applies depends on occupations not yet read, so
// json_is_a_made_name expects a clash with other.fod.cube although --fod is not given. The
// messages repeat a path as the user spelled it, "./good.molden" included.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmearcubeOutputClashTest,
    ::testing::Values(
        ClashCase{"cube_over_input", {"-q", "--fod", "5000", "good.molden", "-o", "good.molden"},
                  "-o good.molden would replace the input good.molden"},
        ClashCase{"cube_over_hard_link", {"-o", "hard.molden", "good.molden"},
                  "-o hard.molden would replace the input good.molden"},
        ClashCase{"cube_through_symlink", {"-o", "link.cube", "good.molden"},
                  "-o link.cube would replace the input good.molden"},
        ClashCase{"cube_over_like", {"--like", "grid.cube", "-o", "grid.cube", "good.molden"},
                  "-o grid.cube would replace the input --like grid.cube"},
        ClashCase{"json_over_input", {"--json=good.molden", "good.molden"},
                  "--json good.molden would replace the input good.molden"},
        ClashCase{"picture_over_input", {"--png=good.molden", "good.molden"},
                  "--png good.molden would replace the input good.molden"},
        ClashCase{"molden_over_input", {"--write-molden", "./good.molden", "good.molden"},
                  "--write-molden ./good.molden would replace the input good.molden"},
        ClashCase{"json_is_cube", {"-o", "r.json", "--json", "r.json", "good.molden"},
                  "-o r.json and --json r.json are the same file"},
        ClashCase{"both_on_standard_output", {"-o", "-", "--json", "-", "good.molden"},
                  "-o - and --json - are the same file"},
        ClashCase{"made_name_is_an_input", {"good.molden", "other.molden", "good.density.cube"},
                  "good.density.cube (the cube of good.molden) would replace the input good.density.cube"},
        ClashCase{"json_is_a_made_name", {"--json=other.fod.cube", "good.molden", "other.molden"},
                  "other.fod.cube (the cube of other.molden) and --json other.fod.cube are the same file"},
        ClashCase{"default_cube_is_the_input", {"density.cube"},
                  "density.cube (the default cube) would replace the input density.cube"}),
    [](const auto& info) { return std::string(info.param.name); });

// --json takes a file only when it is named so; otherwise the JSON goes to standard
// output and the next word stays an input.
struct JsonPlace {
  const char* name;
  std::vector<std::string> args;
  const char* file;  // where the JSON is; "" for standard output
};
void PrintTo(const JsonPlace& c, std::ostream* os) { *os << c.name; }

class SmearcubeJsonPlaceTest : public ::testing::TestWithParam<JsonPlace> {};

// Runs the words of the case after --no-cube, then looks for the JSON in the place the case names
// and checks that it describes good.molden.
TEST_P(SmearcubeJsonPlaceTest, GoesWhereTheWordsSay) {
  const JsonPlace& c = GetParam();
  JobDir job;
  put_water(job, "good.molden");
  // Kept for comparison after the run: taking the word after a bare --json for a file name would
  // write the JSON over the input.
  const std::string molden = job.read("good.molden");
  // Put in front so that the words under test stay next to each other in the order given.
  std::vector<std::string> args = {"--no-cube"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = job.run(smearcube, args);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(job.read("good.molden"), molden);
  // The first character tells the two places apart: an empty name starts with the terminating
  // zero, which is false, and selects standard output.
  const std::string text = *c.file ? job.read(c.file) : r.out;
  // The JSON is expected whole on the first line. Empty output makes at(0) throw and other text
  // makes parse throw, and either one fails the test.
  const auto j = nlohmann::json::parse(lines_of(text).at(0));
  EXPECT_EQ(j["input"], "good.molden");
  EXPECT_EQ(j["occupation_total"], 10.0);
  // With the JSON in a file, the text report must still appear on standard output.
  if (*c.file) {
    EXPECT_NE(r.out.find("file          : good.molden\n"), std::string::npos) << r.out;
  }
}

// A bare --json followed by good.molden leaves that word as the input, while Report.JSON is taken
// as the file, so the extension counts in capitals too. With an equals sign the name is tied to
// the option, and "report" needs no extension.
INSTANTIATE_TEST_SUITE_P(Cases, SmearcubeJsonPlaceTest,
                         ::testing::Values(JsonPlace{"bare_before_the_input", {"--json", "good.molden"}, ""},
                                           JsonPlace{"dash", {"--json", "-", "good.molden"}, ""},
                                           JsonPlace{"named_json", {"--json", "Report.JSON", "good.molden"}, "Report.JSON"},
                                           JsonPlace{"with_equals", {"--json=report", "good.molden"}, "report"}),
                         [](const auto& info) { return std::string(info.param.name); });

// -o - : the cube on standard output, byte for byte the file -o would write; the report
// on standard error; no file.
TEST(SmearcubeCubeToStandardOutput, SameBytesAsTheFile) {
  JobDir job;
  put_water(job, "good.molden");
  // The spacing and the -j value are the same as in the second run below, because the two cubes
  // are compared byte for byte.
  const RunResult file = job.run(smearcube, {"-q", "--spacing", "0.5", "-j", "2", "good.molden", "-o", "w.cube"});
  ASSERT_EQ(file.status, 0) << file.err;
  const std::string cube = job.read("w.cube");
  // Removed so that the listing at the end shows what the second run leaves behind, which must be
  // nothing but the input.
  std::filesystem::remove(job.path("w.cube"));
  const RunResult r = job.run(smearcube, {"--spacing", "0.5", "-j", "2", "good.molden", "-o", "-"});
  ASSERT_EQ(r.status, 0) << r.err;
  // Equality, not a search: a single report line on standard output would spoil the cube for a
  // program reading it from a pipe.
  EXPECT_EQ(r.out, cube);
  EXPECT_EQ(r.err.rfind("file          : good.molden\n", 0), 0u) << r.err;
  // The newline in front ties the label to the start of a line, and the lone dash is the output's
  // name as given on the command line.
  EXPECT_NE(r.err.find("\ndensity       : total, written to - "), std::string::npos) << r.err;
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{"good.molden"});
}

// ---------------------------------------------------------------------------------
// --fod on occupations that cannot be a ground state's, and the counts that fix it.

// The methyl radical through smearix at 20000 K: its molden.input then holds FOD weights.
class SmearcubeFodOnWeights : public ::testing::Test {
 protected:
  // Two copies of the same file are needed: orbitals.molden for the smearix run and ch3.molden as
  // the untouched original for the reference run. Both runs use 20000 K, tmstrt in the control
  // file and --fod on the command line, so that their results can be compared. A failed assertion
  // here keeps the test body from running.
  void SetUp() override {
    job.copy_in(test_data("molden/ch3.molden"), "orbitals.molden");
    job.copy_in(test_data("molden/ch3.molden"), "ch3.molden");
    job.write("control", "$title\n$fermi tmstrt= 20000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=1\n$end\n");
    const RunResult fermi = job.run(smeartest::smearix_path());
    ASSERT_EQ(fermi.status, 0) << fermi.err;
    const RunResult direct = job.run(smearcube, {"--fod", "20000", "--no-cube", "ch3.molden"});
    ASSERT_EQ(direct.status, 0) << direct.err;
    n_fod = line_with(direct.out, "N_FOD         : ");
    // line_with gives "" for a missing line. Without this check, two reports that both lack the
    // N_FOD line would compare equal later on.
    ASSERT_NE(n_fod, "");
  }
  // gtest builds a new fixture object for each test, so each one starts from its own directory and
  // its own smearix run.
  JobDir job;
  std::string n_fod;  // of the original file at 20000 K
};

// No file is named on the command line, so the program falls back on molden.input, as the prefix
// of its message shows. The weights add up to 0.590, whereas the occupations of the radical would
// add up to 9.
TEST_F(SmearcubeFodOnWeights, RefusedWithTheSum) {
  const RunResult r = job.run(smearcube, {"--fod", "20000", "--no-cube"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "molden.input: the occupations already look like FOD weights (sum 0.590); leave out --fod, or give the "
            "electron count with --electrons N\n");
  EXPECT_EQ(r.out, "");
}

// The same count given directly or as a charge gives the FOD of the original file.
TEST_F(SmearcubeFodOnWeights, ElectronsOrChargeGiveTheOriginalFod) {
  // Carbon brings 6 electrons and the three hydrogens 3, so a charge of 0 means the same 9
  // electrons as --electrons 9.
  for (const std::vector<std::string>& count : {std::vector<std::string>{"--electrons", "9"},
                                                std::vector<std::string>{"--charge", "0"}}) {
    std::vector<std::string> args = {"--fod", "20000", "--no-cube"};
    args.insert(args.end(), count.begin(), count.end());
    const RunResult r = job.run(smearcube, args);
    ASSERT_EQ(r.status, 0) << r.err;
    // Whole lines are compared, so the number must agree in all the digits printed.
    EXPECT_EQ(line_with(r.out, "N_FOD         : "), n_fod) << count[0];
  }
  // A cation: 8 electrons, 4 of each spin.
  const RunResult cation = job.run(smearcube, {"--fod", "20000", "--no-cube", "--charge", "1"});
  ASSERT_EQ(cation.status, 0) << cation.err;
  const std::string levels = line_with(cation.out, "Fermi level   : ");
  // The alpha count stands in the middle of the line, before the beta level, and is found by
  // search; the beta count ends the line and is checked on the next line.
  EXPECT_NE(levels.find(" hartree (4 electrons), beta "), std::string::npos) << cation.out;
  // "(4 electrons)" is 13 characters long. On a line shorter than that the subtraction wraps to a
  // huge position and substr throws, which fails the test.
  EXPECT_EQ(levels.substr(levels.size() - 13), "(4 electrons)") << cation.out;
  // Charge 10 would leave 9 - 10 = -1 electrons, so it has to be refused and not turned into a
  // count.
  const RunResult too_many = job.run(smearcube, {"--fod", "20000", "--no-cube", "--charge", "10"});
  EXPECT_EQ(too_many.status, 1);
  EXPECT_EQ(too_many.err, "molden.input: the charge 10 is more than the atoms' 9 electrons\n");
}

// A file without occupations: refused, or with a count the same FOD as the file with them.
TEST(SmearcubeFodWithoutOccupations, RefusedOrGivenTheCount) {
  JobDir job;
  put_water(job, "good.molden");
  // Built from the lines of good.molden without those holding "Occup=", so the two files differ in
  // nothing but the occupations and must give the same FOD once the count is known.
  std::string bare;
  for (const std::string& line : lines_of(job.read("good.molden")))
    if (line.find("Occup=") == std::string::npos) bare += line + "\n";
  job.write("bare.molden", bare);
  const RunResult refused = job.run(smearcube, {"--fod", "--no-cube", "bare.molden"});
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.err,
            "bare.molden: the orbitals carry no occupations; give the electron count with --electrons N (or the "
            "charge with --charge Q)\n");
  // The word after --fod is another option, so no temperature is given and the default applies.
  const RunResult given = job.run(smearcube, {"--fod", "--no-cube", "--electrons", "10", "bare.molden"});
  const RunResult original = job.run(smearcube, {"--fod", "5000", "--no-cube", "good.molden"});
  ASSERT_EQ(given.status, 0) << given.err;
  ASSERT_EQ(original.status, 0) << original.err;
  // A bare --fod is 5000 K.
  EXPECT_EQ(line_with(given.out, "temperature   : "), line_with(original.out, "temperature   : "));
  EXPECT_EQ(line_with(given.out, "N_FOD         : "), line_with(original.out, "N_FOD         : "));
  // Checked against a literal as well, because the comparisons between the two runs would also
  // hold if both used the same wrong temperature.
  EXPECT_EQ(line_with(given.out, "temperature   : "), "temperature   : 5000.0 K") << given.out;
  EXPECT_EQ(line_with(given.out, "Fermi level   : "), line_with(original.out, "Fermi level   : "));
}

// ---------------------------------------------------------------------------------
// --functional: exact names from the table, T = 20000 K x a_x + 5000 K.

struct FunctionalCase {
  // Passed to --functional exactly as written here; it also supplies the test's name.
  const char* name;
  // Holds the temperature, then in parentheses the table's own key for the functional, which may
  // differ from the name typed, and the exchange fraction used.
  const char* temperature_line;  // the temperature line after its label
};
void PrintTo(const FunctionalCase& c, std::ostream* os) { *os << c.name; }

class SmearcubeFunctionalTest : public ::testing::TestWithParam<FunctionalCase> {};

// The whole line is compared, so a case fails if the name resolves to a wrong row even when that
// row happens to have the same fraction.
TEST_P(SmearcubeFunctionalTest, TemperatureFromTheExactExchange) {
  const FunctionalCase& c = GetParam();
  JobDir job;
  put_water(job, "good.molden");
  const RunResult r = job.run(smearcube, {"--functional", c.name, "--no-cube", "good.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(line_with(r.out, "temperature   : "), std::string("temperature   : ") + c.temperature_line) << r.out;
}

// For pw6b95, 20000 x 0.28 + 5000 = 10600 K; for wb97x, 20000 x 0.157706 + 5000 = 8154.12, printed
// as 8154.1. UPW6B95D3 loses the U in front and the D3 behind before the lookup, but B97-D3 keeps
// its suffix because that is a row of the table. Capitals do not matter, and M06_2X finds m06-2x.
// The names contain hyphens and parentheses, which gtest does not allow in a test name, so the
// suffix goes through smeartest::test_name and not straight into a string as in the other suites.
INSTANTIATE_TEST_SUITE_P(
    Names, SmearcubeFunctionalTest,
    ::testing::Values(
        FunctionalCase{"tpssh", "7000.0 K (tpssh: exact exchange a_x = 0.1)"},
        FunctionalCase{"tpss0", "10000.0 K (tpss0: exact exchange a_x = 0.25)"},
        FunctionalCase{"pbe38", "12500.0 K (pbe38: exact exchange a_x = 0.375)"},
        FunctionalCase{"pbe50", "15000.0 K (pbe50: exact exchange a_x = 0.5)"},
        FunctionalCase{"tpss", "5000.0 K (tpss: exact exchange a_x = 0)"},
        FunctionalCase{"b3lyp", "9000.0 K (b3lyp: exact exchange a_x = 0.2)"},
        FunctionalCase{"B3-LYP", "9000.0 K (b3lyp: exact exchange a_x = 0.2)"},
        FunctionalCase{"M06_2X", "15800.0 K (m06-2x: exact exchange a_x = 0.54)"},
        FunctionalCase{"cam-b3lyp", "8800.0 K (cam-b3lyp: short-range exact exchange a_x = 0.19)"},
        FunctionalCase{"wB97X-D", "9440.0 K (wb97x-d: short-range exact exchange a_x = 0.222)"},
        // As Gaussian and ORCA users write them: the reference, a dispersion suffix,
        // the programs' own names.
        FunctionalCase{"UB3LYP", "9000.0 K (b3lyp: exact exchange a_x = 0.2)"},
        FunctionalCase{"RO-B3LYP", "9000.0 K (b3lyp: exact exchange a_x = 0.2)"},
        FunctionalCase{"B3LYP-D3(BJ)", "9000.0 K (b3lyp: exact exchange a_x = 0.2)"},
        FunctionalCase{"b3lyp-d4", "9000.0 K (b3lyp: exact exchange a_x = 0.2)"},
        FunctionalCase{"UPW6B95D3", "10600.0 K (pw6b95: exact exchange a_x = 0.28)"},
        FunctionalCase{"PBE1PBE", "10000.0 K (pbe0: exact exchange a_x = 0.25)"},
        FunctionalCase{"PBE0-D3BJ", "10000.0 K (pbe0: exact exchange a_x = 0.25)"},
        FunctionalCase{"BHandHLYP", "15000.0 K (bhlyp: exact exchange a_x = 0.5)"},
        FunctionalCase{"B3PW91", "9000.0 K (b3pw91: exact exchange a_x = 0.2)"},
        FunctionalCase{"B1B95", "10600.0 K (b1b95: exact exchange a_x = 0.28)"},
        FunctionalCase{"UM06-2X", "15800.0 K (m06-2x: exact exchange a_x = 0.54)"},
        FunctionalCase{"MN15", "13800.0 K (mn15: exact exchange a_x = 0.44)"},
        FunctionalCase{"revPBE0", "10000.0 K (revpbe0: exact exchange a_x = 0.25)"},
        FunctionalCase{"HSE06", "10000.0 K (hse06: short-range exact exchange a_x = 0.25)"},
        FunctionalCase{"B97-D3", "5000.0 K (b97-d3: exact exchange a_x = 0)"},
        FunctionalCase{"B2PLYP-NL", "15600.0 K (b2plyp: exact exchange a_x = 0.53)"},
        // Rows of their own, though they look like a reference or a suffix added.
        FunctionalCase{"r2SCAN", "5000.0 K (r2scan: exact exchange a_x = 0)"},
        FunctionalCase{"revPBE", "5000.0 K (revpbe: exact exchange a_x = 0)"},
        FunctionalCase{"wB97X-V", "8340.0 K (wb97x-v: short-range exact exchange a_x = 0.167)"},
        FunctionalCase{"wB97X", "8154.1 K (wb97x: short-range exact exchange a_x = 0.157706)"}),
    [](const auto& info) { return smeartest::test_name(info.param.name); });

// A name not in the table (a typo, or a functional it does not know) is refused with
// the closest ones, where a part of it once matched a shorter key.
TEST(SmearcubeFunctional, UnknownNamesAreRefusedWithTheClosest) {
  JobDir job;
  put_water(job, "good.molden");
  // The suggestions are compared as one string, so their order is part of what is expected.
  for (const auto& [name, closest] : std::vector<std::pair<std::string, std::string>>{
           {"pbe00", "pbe0, pbe50, pbe"}, {"dsd-pbep86", "bp86, b3p86, pbe38"}}) {
    const RunResult r = job.run(smearcube, {"--functional", name, "good.molden"});
    EXPECT_EQ(r.status, 2);
    // Unlike the refusals of clashing outputs, this message is followed by a second line that
    // points to the help.
    EXPECT_EQ(r.err, "smearcube: the functional \"" + name + "\" is not in the table (closest: " + closest +
                         "); give --fod T\ntry 'smearcube --help'\n");
    // The command has no --no-cube, so a run that went on in spite of the name would leave a cube
    // here.
    EXPECT_EQ(directory_entries(job), std::vector<std::string>{"good.molden"});
  }
}

// ---------------------------------------------------------------------------------
// The default cube: density.cube for the file's occupations, fod.cube for FOD weights.

struct DefaultCubeCase {
  const char* name;
  const char* fixture;
  std::vector<std::string> args;
  // The name the program has to choose by itself, as no -o is passed.
  const char* cube;
  // Expected both as the remark in the text report and as the ground_state field of the JSON.
  bool ground_state;
};
void PrintTo(const DefaultCubeCase& c, std::ostream* os) { *os << c.name; }

class SmearcubeDefaultCubeTest : public ::testing::TestWithParam<DefaultCubeCase> {};

// Runs with the JSON in a file, so that the text report on standard output and the JSON can be
// checked from the same run.
TEST_P(SmearcubeDefaultCubeTest, NamedForWhatItHolds) {
  const DefaultCubeCase& c = GetParam();
  JobDir job;
  job.copy_in(test_data(std::string("molden/") + c.fixture), "in.molden");
  std::vector<std::string> args = {"--spacing", "0.5", "--json", "r.json", "in.molden"};
  // The options of the case come after the input, so this also relies on options being accepted
  // behind a file name.
  args.insert(args.end(), c.args.begin(), c.args.end());
  const RunResult r = job.run(smearcube, args);
  ASSERT_EQ(r.status, 0) << r.err;
  // The expected list is in name order: density.cube and fod.cube both come before in.molden.
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{c.cube, "in.molden", "r.json"}));
  const std::string line = "density       : total of the file's occupations (a ground state: --fod T gives the FOD)\n";
  // Compares presence with the flag, so the remark must be there for a ground state and must be
  // missing otherwise.
  EXPECT_EQ(r.out.find(line) != std::string::npos, c.ground_state) << r.out;
  EXPECT_EQ(nlohmann::json::parse(job.read("r.json"))["ground_state"], c.ground_state);
}

// The last case keeps the two properties apart: fractional occupations still give density.cube,
// since the file's own occupations are what is written, yet they are not reported as a ground
// state.
INSTANTIATE_TEST_SUITE_P(
    Cases, SmearcubeDefaultCubeTest,
    ::testing::Values(DefaultCubeCase{"integer_occupations", "h2o_cartesian.molden", {}, "density.cube", true},
                      DefaultCubeCase{"fod_of_them", "h2o_cartesian.molden", {"--fod", "5000"}, "fod.cube", false},
                      DefaultCubeCase{"functional", "h2o_cartesian.molden", {"--functional", "pbe0"}, "fod.cube", false},
                      DefaultCubeCase{"fractional_occupations", "h2_2p00.molden", {}, "density.cube", false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// The per-orbital table and the molden file with the weights.

TEST(SmearcubeOrbitals, TextShowsTheLargestJsonEvery) {
  JobDir job;
  job.copy_in(test_data("molden/benzene.molden"), "benzene.molden");
  const RunResult r = job.run(smearcube, {"--fod", "20000", "--no-cube", "--json", "r.json", "benzene.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(job.read("r.json"));
  const auto& orbitals = j["orbitals"];
  // An assertion, because the code below indexes into this array. Benzene is a closed shell here,
  // so there is one entry per orbital of the file and all are labelled alpha.
  ASSERT_EQ(orbitals.size(), 114u);
  double sum = 0.0;
  std::vector<std::pair<double, std::size_t>> weights;  // weight, place
  for (std::size_t k = 0; k < orbitals.size(); ++k) {
    EXPECT_EQ(orbitals[k]["spin"], "alpha");
    // Indices in the JSON count from 1 in the order of the array.
    EXPECT_EQ(orbitals[k]["index"], k + 1);
    sum += orbitals[k]["weight"].get<double>();
    weights.push_back({orbitals[k]["weight"].get<double>(), k});
  }
  // The weights must add up to the reported total almost to the last digit, so the JSON cannot be
  // carrying rounded numbers or leaving orbitals out.
  EXPECT_NEAR(sum, j["n_fod"]["total"].get<double>(), 1e-12);
  // An orbital that stays fully occupied contributes nothing to the FOD: occupation 2 goes with a
  // weight that all but vanishes.
  EXPECT_EQ(orbitals[0]["occupation"], 2.0);
  EXPECT_LT(orbitals[0]["weight"].get<double>(), 1e-10);
  // Stable, so orbitals of equal weight keep their order from the file; the rows expected below
  // depend on that order.
  std::stable_sort(weights.begin(), weights.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  // The text: the ten largest, largest first, in the JSON's numbers.
  const std::vector<std::string> lines = lines_of(r.out);
  const auto head = std::find(lines.begin(), lines.end(), "largest weights:");
  ASSERT_NE(head, lines.end()) << r.out;
  ASSERT_EQ(head[1], "   spin    index        energy    occupation        weight");
  // Guards the choice of molecule: the rows print six decimals, and a tenth weight close to zero
  // would show as 0.000000 and test little.
  ASSERT_GT(weights[9].first, 1e-4);
  for (std::size_t k = 0; k < 10; ++k) {
    const auto& o = orbitals[weights[k].second];
    char expected[160];
    // Formats the row from the JSON's numbers with the widths of the table, so the comparison
    // covers both the values and the alignment of the columns.
    std::snprintf(expected, sizeof expected, "   alpha %6zu  %12.6f  %12.6f  %12.6f", o["index"].get<std::size_t>(),
                  o["energy"].get<double>(), o["occupation"].get<double>(), o["weight"].get<double>());
    // head[0] is the title and head[1] the column header, so the rows run from head[2] to
    // head[11].
    EXPECT_EQ(head[2 + static_cast<long>(k)], expected);
  }
  // The line right after the tenth row already belongs to the next part of the report, which
  // proves that the table stops at ten.
  EXPECT_EQ(head[12].rfind("orthonormality: ", 0), 0u) << head[12];
}

// The file written with the weights reads back as the same weights, every other line
// as it was.
TEST(SmearcubeWriteMolden, WeightsInPlaceOfTheOccupations) {
  JobDir job;
  job.copy_in(test_data("molden/benzene.molden"), "benzene.molden");
  const RunResult r = job.run(smearcube, {"--fod", "20000", "--no-cube", "--write-molden", "w.molden", "benzene.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"benzene.molden", "w.molden"}));
  const std::vector<std::string> in = lines_of(job.read("benzene.molden")), out = lines_of(job.read("w.molden"));
  // Equal line counts are needed before the two files can be walked in step.
  ASSERT_EQ(in.size(), out.size());
  std::size_t changed = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == out[i]) continue;
    ++changed;
    EXPECT_EQ(out[i].rfind("Occup= ", 0), 0u) << out[i];
  }
  // Benzene has 42 electrons and so 21 doubly occupied orbitals, whose 2 gives way to a weight;
  // more than 20 lines have to change.
  EXPECT_GT(changed, 20u);
  // Run without --fod, so the weights are taken as plain occupations and their sum is what the
  // report prints.
  const RunResult back = job.run(smearcube, {"--no-cube", "w.molden"});
  ASSERT_EQ(back.status, 0) << back.err;
  // Looks for "total " after "N_FOD", steps over its 6 characters and takes the next 8, which are
  // the digits of the FOD total.
  const std::string sum = r.out.substr(r.out.find("total ", r.out.find("N_FOD")) + 6, 8);
  EXPECT_NE(back.out.find("occupations sum to " + sum), std::string::npos) << back.out;
}

// An open shell in one set of orbitals is split into two spins for the FOD; the file
// written gives each orbital the two spins' weights together.
TEST(SmearcubeWriteMolden, OneSetOfOrbitalsGetsBothSpinsWeights) {
  JobDir job;
  job.copy_in(test_data("molden/benzene.molden"), "benzene.molden");
  // Charge 1 takes benzene from 42 to 41 electrons. The count is odd, so the two spins differ and
  // the 114 orbitals are reported twice, as 2 x 114 = 228 entries.
  const RunResult r =
      job.run(smearcube, {"--fod", "20000", "--no-cube", "--charge", "1", "--write-molden", "w.molden", "--json",
                          "r.json", "benzene.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto j = nlohmann::json::parse(job.read("r.json"));
  ASSERT_EQ(j["orbitals"].size(), 228u);  // both spins' copies
  // The alpha copies fill places 0 to 113 and the beta copies start at 114, with the index
  // starting again from 1.
  EXPECT_EQ(j["orbitals"][114]["spin"], "beta");
  EXPECT_EQ(j["orbitals"][114]["index"], 1);
  const RunResult back = job.run(smearcube, {"--no-cube", "--json", "-", "w.molden"});
  ASSERT_EQ(back.status, 0) << back.err;
  // Parses all of standard output, so any report text printed beside the JSON would make this
  // throw.
  const auto b = nlohmann::json::parse(back.out);
  for (std::size_t k = 0; k < 114; ++k) {
    // Places k and 114 + k are the two spins of the same orbital, which has a single Occup= line
    // in the file.
    const double both = j["orbitals"][k]["weight"].get<double>() + j["orbitals"][114 + k]["weight"].get<double>();
    // The tolerance leaves room for rounding in the tenth decimal of the written file, at most
    // 5e-11.
    EXPECT_NEAR(b["orbitals"][k]["weight"].get<double>(), both, 6e-11) << k;
  }
}

}  // namespace
