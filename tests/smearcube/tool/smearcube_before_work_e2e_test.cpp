// What smearcube says before it does any work: the word after --json, --html and --png
// taken as the option's file or as an input, outputs that cannot be written, a --like
// cube that is not there, texts that are no orbital file and misspelled sections, and a
// bare run without molden.input.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::directory_entries;
using smeartest::JobDir;
using smeartest::read_file;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;
const char* const water = "formats/fchk/gaussian_h2o_sto3g.fchk";

// After the option, a word is its file unless it exists or ends like an orbital file.
TEST(SmearcubeOptionWords, ANewWordIsTheOptionsFile) {
  JobDir job;
  job.copy_in(test_data(water), "w.fchk");
  const RunResult r = job.run(smearcube, {"--no-cube", "--json", "results", "w.fchk"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out.find("{\"schema\""), std::string::npos) << "the JSON went to standard output";
  EXPECT_EQ(job.read("results").rfind("{\"schema\":", 0), 0u);
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"results", "w.fchk"}));

  const RunResult page = job.run(smearcube, {"--spacing", "0.4", "--html", "page", "w.fchk"});
  ASSERT_EQ(page.status, 0) << page.err;
  EXPECT_EQ(job.read("page").rfind("<!DOCTYPE html>", 0), 0u);
}

TEST(SmearcubeOptionWords, AnExistingFileStaysAnInput) {
  JobDir job;
  job.copy_in(test_data(water), "w.fchk");
  job.write("notes", "not orbitals\n");
  const RunResult r = job.run(smearcube, {"--no-cube", "--json", "notes", "w.fchk"});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.err.find("notes:1: not an orbital file"), std::string::npos) << r.err;
  EXPECT_EQ(job.read("notes"), "not orbitals\n");

  // An orbital file's name is an input even when it is not there.
  const RunResult missing = job.run(smearcube, {"--no-cube", "-q", "--json", "gone.molden", "w.fchk"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("gone.molden: cannot be read"), std::string::npos) << missing.err;
  EXPECT_FALSE(job.exists("gone.molden"));
}

TEST(SmearcubeOptionWords, OneFileNamedTwiceIsNotSeveralFiles) {
  JobDir job;
  job.copy_in(test_data(water), "w.fchk");
  const RunResult r = job.run(smearcube, {"-o", "out.cube", "--png", "out.cube", "w.fchk"});
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err, "smearcube: -o out.cube and --png out.cube are the same file\n");
}

struct Refusal {
  const char* name;
  std::vector<std::string> args;  // w.fchk is the water molecule's fchk file
  int status;
  std::string err;
};
void PrintTo(const Refusal& c, std::ostream* os) { *os << c.name; }

class SmearcubeBeforeWork : public ::testing::TestWithParam<Refusal> {};

// Refused at once: nothing of the report printed, nothing written.
TEST_P(SmearcubeBeforeWork, RefusedBeforeTheReport) {
  const Refusal& c = GetParam();
  JobDir job;
  job.copy_in(test_data(water), "w.fchk");
  job.copy_in(test_data("molden/producers/nwchem/oh_uhf.out"), "nwchem.out");
  job.copy_in(test_data("molden/producers/psi4/h2o_sph.out"), "psi4.out");
  job.copy_in(test_data("molden/producers/openmolcas/h2o.log"), "molcas.log");
  job.copy_in(test_data("molden/producers/xtb/o2/xtb.out"), "xtb.out");
  job.copy_in(test_data("natural/openmolcas/h2_0.74.input"), "h2.input");
  job.write("words.txt", "a text\nof two lines\n");
  std::string h2 = read_file(test_data("molden/h2_2p00.molden"));
  job.write("atomz.molden", std::string(h2).replace(h2.find("[Atoms]"), 7, "[Atomz]"));
  job.write("m0.molden", std::string(h2).replace(h2.find("[MO]"), 4, "[M0]"));
  job.write("gtos.molden", std::string(h2).replace(h2.find("[GTO]"), 5, "[GTOs]"));
  std::system(("mkdir " + job.path("folder")).c_str());
  const std::vector<std::string> before = directory_entries(job);
  const RunResult r = job.run(smearcube, c.args);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(directory_entries(job), before);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SmearcubeBeforeWork,
    ::testing::Values(
        Refusal{"cube_in_missing_folder", {"-o", "gone/x.cube", "w.fchk"}, 1,
                "gone/x.cube: cannot be written: No such file or directory\n"},
        Refusal{"cube_is_a_folder", {"-o", "folder", "w.fchk"}, 1, "folder: cannot be written: Is a directory\n"},
        Refusal{"default_cube_in_a_folder", {"-o", "folder/", "w.fchk"}, 1,
                "folder/: cannot be written: Is a directory\n"},
        Refusal{"json_in_missing_folder", {"--no-cube", "--json", "gone/r.json", "w.fchk"}, 1,
                "gone/r.json: cannot be written: No such file or directory\n"},
        Refusal{"page_in_proc", {"--html", "/proc/p.html", "w.fchk"}, 1,
                "/proc/p.html: cannot be written: No such file or directory\n"},
        Refusal{"picture_in_missing_folder", {"--png", "gone/p.png", "w.fchk"}, 1,
                "gone/p.png: cannot be written: No such file or directory\n"},
        Refusal{"molden_in_missing_folder", {"--no-cube", "--write-molden", "gone/w.molden", "w.fchk"}, 1,
                "gone/w.molden: cannot be written: No such file or directory\n"},
        Refusal{"like_without_cube", {"--no-cube", "--like", "gone.cube", "w.fchk"}, 1,
                "gone.cube: cannot be read: No such file or directory\n"},
        Refusal{"bare_run", {}, 2, "smearcube: no molden.input here: smearcube FILE …; smearcube --help\n"},
        Refusal{"nwchem_output", {"--no-cube", "nwchem.out"}, 1,
                "nwchem.out:1: not an orbital file: this looks like NWChem output\n"},
        Refusal{"psi4_output", {"psi4.out"}, 1, "psi4.out:1: not an orbital file: this looks like Psi4 output\n"},
        Refusal{"openmolcas_log", {"molcas.log"}, 1,
                "molcas.log:1: not an orbital file: this looks like OpenMolcas output\n"},
        Refusal{"xtb_output", {"xtb.out"}, 1, "xtb.out:1: not an orbital file: this looks like xtb output\n"},
        Refusal{"openmolcas_input", {"h2.input"}, 1,
                "h2.input:1: not an orbital file: this looks like an OpenMolcas input\n"},
        Refusal{"other_text", {"words.txt"}, 1,
                "words.txt:1: not an orbital file: no molden section, nor fchk, wfx or wfn\n"},
        Refusal{"atoms_misspelled", {"atomz.molden"}, 1,
                "atomz.molden:2: [Atomz]: unknown section; did you mean [Atoms]?\n"},
        Refusal{"mo_misspelled", {"m0.molden"}, 1, "m0.molden:28: [M0]: unknown section; did you mean [MO]?\n"},
        Refusal{"gto_misspelled", {"gtos.molden"}, 1,
                "gtos.molden:5: [GTOs]: unknown section; did you mean [GTO]?\n"},
        // A spec at fault in itself is a wrong command line; one the molecule does not fit
        // (water has three atoms) fails the file before its work.
        Refusal{"fragments_spec", {"--fragments", "1:2-x", "w.fchk"}, 2,
                "smearcube: --fragments: fragment 2: \"2-x\" is not an atom index, a range a-b or an element "
                "symbol\ntry 'smearcube --help'\n"},
        Refusal{"fragments_file", {"--fragments", "words.txt", "w.fchk"}, 2,
                "smearcube: --fragments: line 1 is not \"name: atoms\"\ntry 'smearcube --help'\n"},
        Refusal{"fragments_beyond", {"--fragments", "1:2-4", "w.fchk"}, 1,
                "w.fchk: fragment 2: atom 4 is beyond the file's 3 atoms\n"},
        Refusal{"fragments_overlap", {"--fragments", "O:1", "w.fchk"}, 1, "w.fchk: atom 1 is in fragments 1 and 2\n"}),
    [](const ::testing::TestParamInfo<Refusal>& i) { return std::string(i.param.name); });

// In a run over several files, a file whose own outputs cannot be written is refused
// alone, before its work; the others go on.
TEST(SmearcubeBeforeWork, SeveralFilesEachOwnOutputs) {
  JobDir job;
  job.copy_in(test_data(water), "w.fchk");
  std::system(("mkdir " + job.path("sub") + " && cp " + job.path("w.fchk") + " " + job.path("sub/v.fchk") +
               " && mkdir " + job.path("sub/v.density.cube"))
                  .c_str());
  const RunResult r = job.run(smearcube, {"--spacing", "0.4", "-q", "w.fchk", "sub/v.fchk"});
  EXPECT_EQ(r.status, 1);
  // -q: said under the table.
  EXPECT_NE(r.out.find("sub/v.density.cube: cannot be written: Is a directory"), std::string::npos) << r.out;
  EXPECT_TRUE(job.exists("w.density.cube"));
}

}  // namespace
