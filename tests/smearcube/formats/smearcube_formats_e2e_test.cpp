// smearcube on fchk, wfx and wfn files: refused files and requests, the JSON report's
// format and producer, N_FOD against an independent computation, the cube of a
// primitive-only file and the densities an fchk file stores.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::directory_entries;
using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

// The number after "key": following `after` in a JSON text, NaN when missing.
double json_number(const std::string& json, const std::string& after, const std::string& key) {
  const auto a = json.find("\"" + after + "\":");
  if (a == std::string::npos) return std::nan("");
  const auto k = json.find("\"" + key + "\":", a);
  if (k == std::string::npos) return std::nan("");
  return std::stod(json.substr(k + key.size() + 3));
}

std::string json_string(const std::string& json, const std::string& key) {
  const auto k = json.find("\"" + key + "\":\"");
  if (k == std::string::npos) return "<none>";
  const auto b = k + key.size() + 4;
  return json.substr(b, json.find('"', b) - b);
}

struct BadFile {
  const char* file;  // under bad/
  int line;
};
void PrintTo(const BadFile& c, std::ostream* os) { *os << c.file << ":" << c.line; }

class SmearcubeBadFormatFileTest : public ::testing::TestWithParam<BadFile> {};

TEST_P(SmearcubeBadFormatFileTest, NamesFileAndLineAndWritesNothing) {
  const BadFile& c = GetParam();
  const std::string name = std::filesystem::path(c.file).filename().string();
  JobDir job;
  job.copy_in(test_data(std::string("bad/") + c.file), name);
  const RunResult r = job.run(smearcube, {name});
  EXPECT_EQ(r.status, 1);
  const std::string prefix = name + ":" + std::to_string(c.line) + ": ";
  EXPECT_EQ(r.err.substr(0, prefix.size()), prefix) << r.err;
  EXPECT_GT(r.err.size(), prefix.size() + 1) << "a message after the line number";
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{name});
}

INSTANTIATE_TEST_SUITE_P(
    Files, SmearcubeBadFormatFileTest,
    ::testing::Values(
        BadFile{"fchk/atom_count_disagrees.fchk", 3}, BadFile{"fchk/coefficients_not_orbitals_by_functions.fchk", 60},
        BadFile{"fchk/electrons_beyond_orbitals.fchk", 7}, BadFile{"fchk/ends_inside_record.fchk", 64},
        BadFile{"fchk/exponent_not_a_number.fchk", 42}, BadFile{"fchk/generalised_ghf.fchk", 60},
        BadFile{"fchk/more_values_than_declared.fchk", 59}, BadFile{"fchk/no_alpha_orbitals.fchk", 73},
        BadFile{"fchk/not_a_record.fchk", 21}, BadFile{"fchk/nuclear_charge_above_element.fchk", 24},
        BadFile{"fchk/shell_on_missing_atom.fchk", 39}, BadFile{"fchk/shell_type_beyond_h.fchk", 35},
        BadFile{"fchk/sp_shell_without_p_coefficients.fchk", 35},
        BadFile{"wfx/closing_tag_of_another_section.wfx", 71}, BadFile{"wfx/coefficient_not_a_number.wfx", 101},
        BadFile{"wfx/ends_inside_section.wfx", 120}, BadFile{"wfx/mo_number_outside_coefficients.wfx", 20},
        BadFile{"wfx/no_atomic_numbers.wfx", 148},
        BadFile{"wfx/occupations_short.wfx", 72}, BadFile{"wfx/orbital_short_of_coefficients.wfx", 93},
        BadFile{"wfx/primitive_on_missing_centre.wfx", 56}, BadFile{"wfx/primitive_type_beyond_h.wfx", 61},
        BadFile{"wfx/tag_without_closing_bracket.wfx", 65}, BadFile{"wfx/unknown_spin_type.wfx", 89},
        BadFile{"wfn/atom_line_short_of_coordinates.wfn", 4}, BadFile{"wfn/ends_inside_orbital.wfn", 30},
        BadFile{"wfn/exponent_not_a_number.wfn", 12}, BadFile{"wfn/header_declares_no_orbitals.wfn", 2},
        BadFile{"wfn/negative_exponent.wfn", 10}, BadFile{"wfn/no_end_data.wfn", 45},
        BadFile{"wfn/occupation_without_value.wfn", 21}, BadFile{"wfn/primitive_on_missing_centre.wfn", 7},
        BadFile{"wfn/primitive_type_beyond_h.wfn", 8}, BadFile{"wfn/types_short.wfn", 9}),
    [](const auto& info) { return smeartest::test_name(info.param.file); });

// N_FOD needs virtual orbitals and canonical energies: files without them are refused
// with the reason, before anything is written.
TEST(SmearcubeFormats, FodRefusedWithoutVirtualsOrEnergies) {
  JobDir job;
  job.copy_in(test_data("formats/wfx/orca_f_ref.wfx"), "f.wfx");
  RunResult r = job.run(smearcube, {"f.wfx", "--fod", "5000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "f.wfx: this file holds occupied orbitals only: N_FOD needs the virtual orbitals (write them into the file, "
            "or use the run's fchk or molden file)\n");
  // Through a pipe the refusal names the input as the reader does.
  r = job.run("/bin/bash", {"-c", smearcube + " - --fod 5000 < f.wfx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("<stdin>: this file holds occupied orbitals only", 0), 0u) << r.err;
  // A natural-orbital fchk file (occupations where the energies go, as MOKIT writes).
  std::string text = smeartest::read_file(test_data("formats/fchk/gaussian_h2o_sto3g.fchk"));
  const std::string energies = "Alpha Orbital Energies                     R   N=           7\n";
  const auto at = text.find(energies) + energies.size();
  text.replace(at, text.find('\n', text.find('\n', at) + 1) + 1 - at,
               "  2.0E+00  1.99E+00  1.98E+00  1.95E+00  1.90E+00\n  1.6E-01  2.0E-02\n");
  job.write("no.fchk", text);
  r = job.run(smearcube, {"no.fchk", "--fod", "5000"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err.rfind("no.fchk: this file holds no orbital energies", 0), 0u) << r.err;
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"f.wfx", "no.fchk"}));
  // Without --fod the natural orbitals' density is drawn, and the report says what it read.
  r = job.run(smearcube, {"no.fchk", "--no-cube"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("are occupation numbers (natural orbitals"), std::string::npos) << r.err;
}

// psi4_uhf-pbe.fchk at 5000 K against tests/data/formats/fod_check.py, a computation
// from the file's energies and electron counts alone (its figures kept beside it).
TEST(SmearcubeFormats, NFodOfPsi4UhfAgreesWithAnIndependentComputation) {
  JobDir job;
  job.copy_in(test_data("formats/fchk/psi4_uhf-pbe.fchk"), "ho2.fchk");
  const RunResult r = job.run(smearcube, {"ho2.fchk", "--fod", "5000", "--no-cube", "--json", "-", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  std::ifstream figures(test_data("formats/psi4_uhf-pbe_fod5000.txt"));
  std::string spin;
  double value = 0.0;
  int seen = 0;
  while (figures >> spin >> value) {
    EXPECT_NEAR(json_number(r.out, "n_fod", spin), value, 1e-9) << spin;
    ++seen;
  }
  EXPECT_EQ(seen, 3);
  EXPECT_EQ(json_string(r.out, "format"), "fchk");
  EXPECT_EQ(json_string(r.out, "producer"), "Psi4");
}

// A primitive-only file gives its cube and Mulliken populations; Loewdin's are left out
// with a note. The producer comes from the file where it says.
TEST(SmearcubeFormats, PrimitiveOnlyFileGivesCubeWithoutLoewdin) {
  JobDir job;
  job.copy_in(test_data("formats/wfn/gamess_water_gamess-us.wfn"), "water.dat");
  const RunResult r = job.run(smearcube, {"water.dat", "--spacing", "0.4", "--margin", "4", "--json", "r.json", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(job.exists("density.cube"));  // a ground state's occupations
  const std::string json = job.read("r.json");
  EXPECT_EQ(json_string(json, "format"), "wfn");
  EXPECT_EQ(json_string(json, "producer"), "GAMESS");
  EXPECT_NE(json.find("\"loewdin\":null"), std::string::npos);
  EXPECT_NEAR(json_number(json, "grid", "integral"), 10.0, 0.2);  // a coarse grid misses some of the O 1s
  EXPECT_NE(json.find("no Loewdin populations"), std::string::npos);
}

// --density file:NAME puts a stored density on the grid; a name the file does not store
// is refused with the ones it does.
TEST(SmearcubeFormats, StoredDensityOnTheGrid) {
  JobDir job;
  job.copy_in(test_data("formats/fchk/gaussian_ch3_hf_sto3g.fchk"), "ch3.fchk");
  RunResult r = job.run(smearcube, {"ch3.fchk", "--density", "file:Spin SCF Density", "--spacing", "0.4", "--json",
                                    "r.json", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string json = job.read("r.json");
  EXPECT_NEAR(json_number(json, "grid", "orbital_sum"), 1.0, 1e-7);
  EXPECT_NEAR(json_number(json, "grid", "integral"), 1.0, 1e-2);
  r = job.run(smearcube, {"ch3.fchk", "--density", "file:CC", "-o", "cc.cube"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ch3.fchk: the file stores no density \"CC\" (it stores \"Total SCF Density\", \"Spin SCF Density\")\n");
  EXPECT_FALSE(job.exists("cc.cube"));
}

}  // namespace
