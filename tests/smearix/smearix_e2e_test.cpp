// End-to-end runs of smearix in temporary job directories, with the stand-in
// converter on PATH; console output, exit status and files compared byte for byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::control_with_temperature;
using smeartest::smearix_path;
using smeartest::test_data;

namespace {

// The greeting printed before the converter's result is known. Tests compare the whole output with
// it to show that a run stopped before any result line; the early refusals further down expect
// even this text to be absent.
const std::string banner =
    " Smearix TURBOMOLE conversion tool\n"
    " \n"
    " running tm2molden ...\n";

// A job directory whose converter will deliver `molden` and whose control holds the
// temperature `temperature` in its $fermi line.
void prepare(const JobDir& job, const std::string& molden, const std::string& temperature) {
  // The orbitals go in under the converter's source name, not as molden.input, so a molden.input
  // found after the run was put there by the converter or rewritten by smearix.
  job.copy_in(molden, "orbitals.molden");
  job.write("control", control_with_temperature(temperature));
}

// The fixture is a base name under jobs/ that selects three files: .molden goes in, .transcript is
// the expected console text and .expected the rewritten orbitals. The temperature stays text, so
// leading blanks reach the control file as written.
struct CompleteRun {
  const char* fixture;
  const char* temperature;
};

class CompleteRunTest : public ::testing::TestWithParam<CompleteRun> {};

// Both the console text and the orbital file must match, since a wrong number could show up in
// only one of them. Exit status and error text come first because they explain a mismatch best.
TEST_P(CompleteRunTest, TranscriptAndRewrittenFileMatchByteForByte) {
  const CompleteRun c = GetParam();
  JobDir job;
  const std::string base = test_data(std::string("jobs/") + c.fixture);
  prepare(job, base + ".molden", c.temperature);
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out, smeartest::read_file(base + ".transcript"));
  EXPECT_EQ(job.read("molden.input"), smeartest::read_file(base + ".expected"));
  // The work files: tmpout stays, the others are gone.
  EXPECT_TRUE(job.exists("tmpout"));
  EXPECT_FALSE(job.exists("tmpinp"));
  EXPECT_FALSE(job.exists(".tmpxout"));
  EXPECT_FALSE(job.exists("molden.new"));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, CompleteRunTest,
                         ::testing::Values(CompleteRun{"closed", "  5000.0"}, CompleteRun{"open", "5000.0"},
                                           CompleteRun{"edge", "  9000.0"}),
                         [](const auto& info) { return std::string(info.param.fixture); });

TEST(SmearixRun, ConverterReceivesTheFiveAnswerLines) {
  JobDir job;
  prepare(job, test_data("jobs/closed.molden"), "5000.0");
  ASSERT_EQ(job.run(smearix_path()).status, 0);
  // The stand-in echoes each answer line it read, in order, into tmpout.
  const std::string tmpout = job.read("tmpout");
  std::string seen;
  // Collects the text after each 8-character marker up to its line end. For "answer: Y" at
  // position 0 the newline is at 9, so 9 - 0 - 8 = 1 character is taken. Searching again from the
  // newline keeps the order, and the bar after each answer makes a blank one visible.
  for (std::size_t pos = 0; (pos = tmpout.find("answer: ", pos)) != std::string::npos;) {
    const std::size_t end = tmpout.find('\n', pos);
    seen += tmpout.substr(pos + 8, end - pos - 8) + "|";
    pos = end;
  }
  EXPECT_EQ(seen, " |Y|N|N| |");
}

TEST(SmearixTemperature, TenKelvinIsAccepted) {
  JobDir job;
  prepare(job, test_data("jobs/closed.molden"), "10.0");
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 0);
  // The number is right-aligned: seven blanks before 10.0 fill the same eleven columns as five
  // blanks before 5000.0, so the blanks in this string matter.
  EXPECT_NE(r.out.find(" temp, E(Fermi) in cycles       10.0"), std::string::npos) << r.out;
}

// The temperature is judged after the converter has run, so molden.input already holds the
// converted orbitals and tmpout exists. This refusal still removes the other two work files,
// unlike the end-of-file case below, which leaves .tmpxout behind.
TEST(SmearixTemperature, BelowTenKelvinIsRefused) {
  JobDir job;
  prepare(job, test_data("jobs/closed.molden"), "9.99");
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.err, "T<10 K which makes no sense\n");
  EXPECT_EQ(job.read("molden.input"), smeartest::read_file(test_data("jobs/closed.molden")));
  EXPECT_TRUE(job.exists("tmpout"));
  EXPECT_FALSE(job.exists("tmpinp"));
  EXPECT_FALSE(job.exists(".tmpxout"));
}

// A $fermi line without a value is found, and the temperature read meets the end.
TEST(SmearixTemperature, FermiLineWithoutValueEndsAtEndOfFile) {
  JobDir job;
  job.copy_in(test_data("jobs/closed.molden"), "orbitals.molden");
  job.write("control", "$title\n$fermi\n$end\n");
  const RunResult r = job.run(smearix_path());
  // The bare $fermi line passes the early check, so the banner appears before the read fails. A
  // control file without such a line ends with the same status and the same hint, but with no
  // output and no converter run.
  EXPECT_EQ(r.status, 24);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.err, "smearix: severe (24): end-of-file during read, unit 1, file " + job.path(".tmpxout") +
                       "\nsmearix: control holds no $fermi line: run smearprep first\n");
  EXPECT_TRUE(job.exists(".tmpxout"));
  EXPECT_EQ(job.read("molden.input"), smeartest::read_file(test_data("jobs/closed.molden")));
}

TEST(SmearixTemperature, FieldThatIsNotANumberIsASyntaxError) {
  JobDir job;
  prepare(job, test_data("jobs/closed.molden"), "abc");
  const RunResult r = job.run(smearix_path());
  // The exit status repeats the number in the message. The hint about smearprep is not expected
  // here, because a value is present and merely unreadable.
  EXPECT_EQ(r.status, 59);
  EXPECT_EQ(r.err, "smearix: severe (59): list-directed I/O syntax error, unit 1, file " + job.path(".tmpxout") + "\n");
}

TEST(SmearixTemperature, ControlWithWindowsLineEndsReadsTheSame) {
  JobDir job;
  job.copy_in(test_data("jobs/closed.molden"), "orbitals.molden");
  // The carriage return directly follows the number, so it must not be taken as part of the value.
  // The transcript of the plain fixture serves as the reference.
  job.write("control", "$title\r\n$fermi tmstrt=5000.0\r\n$end\r\n");
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, smeartest::read_file(test_data("jobs/closed.transcript")));
}

TEST(SmearixTemperature, SeveralFermiLinesTakeTheFirstThirdField) {
  JobDir job;
  job.copy_in(test_data("jobs/closed.molden"), "orbitals.molden");
  // The equals sign separates fields just as blanks do, so the second line has 5000.0 as its third
  // field with or without blanks around the sign. The first line has no third field to offer, and
  // the 300.0 comes too late to count.
  job.write("control", "$fermi\n$fermi tmstrt = 5000.0\n$fermi tmstrt=300.0\n$end\n");
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("cycles     5000.0"), std::string::npos) << r.out;
}

TEST(SmearixOrbitals, FailedConverterStopsTheRun) {
  JobDir job;
  job.write("control", control_with_temperature("5000.0"));
  const RunResult r = job.run(smearix_path(), {}, {{"TM2MOLDEN_SOURCE", "missing.molden"}});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.err, "tm2molden: cannot read orbitals from missing.molden\nsmearix: tm2molden failed (exit status 1)\n");
  for (const char* name : {"molden.input", "molden.new", "tmpinp", ".tmpxout", ".smear.lock"})
    EXPECT_FALSE(job.exists(name)) << name;
}

// The $fermi line is found by its start: a title or comment that mentions the word
// before it changes nothing.
TEST(SmearixTemperature, OnlyTheLineStartingFermiCounts) {
  JobDir plain, mentions;
  prepare(plain, test_data("jobs/closed.molden"), "5000.0");
  mentions.copy_in(test_data("jobs/closed.molden"), "orbitals.molden");
  // The comment line carries a word, an equals sign and a number, so a search for the bare word
  // would pick up 300. Comparing with a run on a plain control file shows that neither line has an
  // effect.
  mentions.write("control", "$title fermi smearing at high T\n$comment see fermi = 300 below\n" +
                                control_with_temperature("5000.0"));
  const RunResult a = plain.run(smearix_path()), b = mentions.run(smearix_path());
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
  EXPECT_EQ(mentions.read("molden.input"), plain.read("molden.input"));
}

// Refusals that come before any file is touched: molden.input stays as the user left it.
struct RefusalCase {
  // Becomes the last part of the test name, so it may hold only letters, digits and underscores
  // and must differ from case to case.
  const char* label;
  std::vector<std::string> args;
  const char* control;  // nullptr: none
  bool with_converter;
  int status;
  std::string err;
};

class SmearixRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(SmearixRefusalTest, TouchesNothing) {
  const RefusalCase& c = GetParam();
  JobDir job;
  const std::string orbitals = smeartest::read_file(test_data("jobs/closed.molden"));
  job.write("molden.input", orbitals);
  // The extra section makes the converter's source differ from the user's file. If the converter
  // ran before the refusal, molden.input would change and the comparison below would notice.
  job.write("orbitals.molden", orbitals + "[extra]\n");
  if (c.control) job.write("control", c.control);
  const RunResult r = job.run(smearix_path(), c.args, {}, c.with_converter);
  EXPECT_EQ(r.status, c.status);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(job.read("molden.input"), orbitals);
  for (const char* name : {"tmpinp", "tmpout", ".tmpxout", "molden.new", ".smear.lock"})
    EXPECT_FALSE(job.exists(name)) << name;
}

// The cases below keep only the pointer from c_str(), so this string has to outlive them; a
// temporary in its place would leave the pointer dangling.
const std::string with_fermi = control_with_temperature("5000.0");
const std::string no_fermi_line = "smearix: control holds no $fermi line: run smearprep first\n";

// Status 1 stands for a missing file or program, 2 for a bad argument and 24 for a missing $fermi
// line. In the last case the line begins with a blank, which is enough for it not to count: the
// keyword must stand in the first column.
INSTANTIATE_TEST_SUITE_P(
    Refusals, SmearixRefusalTest,
    ::testing::Values(
        RefusalCase{"no_control", {}, nullptr, true, 1,
                    "smearix: no control file here: run smearix in a TURBOMOLE job directory\n"},
        RefusalCase{"no_converter", {}, with_fermi.c_str(), false, 1,
                    "smearix: tm2molden not found on PATH: put TURBOMOLE's scripts directory on PATH\n"},
        RefusalCase{"unknown_argument", {"-x"}, with_fermi.c_str(), true, 2,
                    "smearix: unexpected argument \"-x\" (smearix takes none); try 'smearix --help'\n"},
        RefusalCase{"no_fermi_line", {}, "$title\n$end\n", true, 24, no_fermi_line},
        RefusalCase{"fermi_only_mentioned", {}, "$title fermi\n $fermi tmstrt=300\n$end\n", true, 24,
                    no_fermi_line}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SmearixArguments, HelpAndVersionTouchNothing) {
  for (const char* arg : {"-h", "--help", "-V", "--version"}) {
    JobDir job;
    job.write("control", control_with_temperature("5000.0"));
    job.write("molden.input", "mine\n");
    const RunResult r = job.run(smearix_path(), {arg});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(job.read("molden.input"), "mine\n");
    EXPECT_FALSE(job.exists("tmpout"));
    // The second character settles -V and the third settles --version. For -h the third character
    // is the terminating zero, so the index stays inside the string.
    if (arg[1] == 'V' || arg[2] == 'v') {
      EXPECT_EQ(r.out, "smearix " SMEAR_VERSION "\n");
    } else {
      EXPECT_EQ(r.out.rfind("usage: smearix\n", 0), 0u) << r.out;
      for (const char* word : {"control", "molden.input", "tmpinp", "tmpout", ".tmpxout", "molden.new", "Exit status"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
    }
  }
}

// One set of orbitals with an odd electron count is a restricted open shell: xtb's
// methyl radical (7 electrons) has the FOD of 4 alpha and 3 beta electrons on the same
// orbitals, as xtb itself reports it (NFOD 0.0319), and exactly the transcript of the
// same orbitals written as an unrestricted file.
TEST(SmearixOrbitals, RestrictedOpenShellCountsBothSpins) {
  JobDir rohf, uhf;
  prepare(rohf, test_data("molden/xtb/ch3/xtb.molden"), "5000.0");
  prepare(uhf, test_data("jobs/ch3_rohf_as_uhf.molden"), "5000.0");
  const RunResult a = rohf.run(smearix_path()), b = uhf.run(smearix_path());
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_NE(a.out.find(" FOsum       :     0.0319\n"), std::string::npos) << a.out;
  EXPECT_EQ(a.out, b.out);
  // The restricted weight of each orbital is the sum of its two unrestricted weights.
  auto weights = [](const std::string& text) {
    std::vector<double> w;
    // The marker is six characters long, and the conversion skips the blank after it and stops at
    // the line end, even if the 20 characters run into the next line.
    for (std::size_t p = text.find("Occup="); p != std::string::npos; p = text.find("Occup=", p + 1))
      w.push_back(std::stod(text.substr(p + 6, 20)));
    return w;
  };
  const std::vector<double> r = weights(rohf.read("molden.input")), u = weights(uhf.read("molden.input"));
  ASSERT_EQ(u.size(), 2 * r.size());
  // The unrestricted file lists its alpha orbitals first, so the beta partner of orbital i sits
  // r.size() places later. The weights have six decimals, each off by at most 0.5e-6 from
  // rounding; three such values give the tolerance of 1.5e-6.
  for (std::size_t i = 0; i < r.size(); ++i) EXPECT_NEAR(r[i], u[i] + u[i + r.size()], 1.5e-6) << i;
}

// One electron in one set: the alpha solve only, each orbital holding one electron.
TEST(SmearixOrbitals, OneElectronRestrictedFileIsSolvedAsAlphaOnly) {
  std::string text = smeartest::read_file(test_data("molden/h_atom.molden"));
  text = text.substr(0, text.find("Spin= Beta"));
  // The first cut leaves the opening lines of the first beta group, since they come before its
  // spin line. Cutting at the last Sym= removes them too, so no half group remains.
  text = text.substr(0, text.rfind("Sym="));
  JobDir one, two;
  one.write("orbitals.molden", text);
  one.write("control", control_with_temperature("5000.0"));
  prepare(two, test_data("molden/h_atom.molden"), "5000.0");
  const RunResult a = one.run(smearix_path()), b = two.run(smearix_path());
  ASSERT_EQ(a.status, 0) << a.err;
  EXPECT_EQ(a.out, b.out) << "the same as the unrestricted file, whose beta channel is empty";
}

TEST(SmearixOrbitals, HydrogenAtomKeepsItsElectronAndGivesBetaNoWeight) {
  JobDir job;
  prepare(job, test_data("molden/h_atom.molden"), "5000.0");
  const RunResult r = job.run(smearix_path());
  ASSERT_EQ(r.status, 0) << r.err;
  // One result line: there is no beta electron to solve for.
  EXPECT_EQ(r.out.find(" temp, E(Fermi)"), r.out.rfind(" temp, E(Fermi)"));
  const std::string out = job.read("molden.input");
  std::size_t beta = out.find("Spin= Beta");
  int beta_groups = 0;
  for (; beta != std::string::npos; beta = out.find("Spin= Beta", beta + 1)) {
    // Start of the line after the spin line. The 17 characters compared include the leading blank
    // and the newline, so extra digits or trailing text would fail.
    const std::size_t occ = out.find('\n', beta) + 1;
    EXPECT_EQ(out.substr(occ, 17), " Occup= 0.000000\n");
    ++beta_groups;
  }
  // Guards the loop above, which would pass without checking anything if no beta group were found.
  // The input has five beta orbitals.
  EXPECT_EQ(beta_groups, 5);
  // The occupied alpha 1s keeps its electron: its hole weight is tiny, not a full hole.
  const std::size_t alpha = out.find("Spin= Alpha");
  EXPECT_EQ(out.substr(out.find('\n', alpha) + 1, 17), " Occup= 0.000000\n");
  EXPECT_NE(r.out.find(" FOsum       :     0.0000\n"), std::string::npos) << r.out;
}

TEST(SmearixOrbitals, MoreThan50000AlphaOrbitalsAreRefused) {
  JobDir job;
  std::string molden = "[MO]\n";
  // One group more than the limit. The orbitals hold no electrons, so the refusal depends on their
  // number alone.
  for (int i = 0; i < 50001; ++i) molden += "Ene= -1.0\nSpin= Alpha\nOccup= 0.0\n";
  job.write("orbitals.molden", molden);
  job.write("control", control_with_temperature("5000.0"));
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "more than 50000 alpha orbitals in molden.input\n");
  EXPECT_EQ(job.read("molden.input"), molden);
  EXPECT_FALSE(job.exists("molden.new"));
}

TEST(SmearixOrbitals, ElectronsBeyondTheOrbitalsHaveNoFermiLevel) {
  JobDir job;
  // The beta group makes this a file with two sets, where an alpha orbital holds one electron. The
  // alpha occupations add up to 4 electrons for 2 orbitals, so no Fermi level can place them all.
  const std::string molden =
      "[MO]\nEne= -0.5\nSpin= Alpha\nOccup= 2.0\nEne= -0.4\nSpin= Alpha\nOccup= 2.0\n"
      "Ene= -0.3\nSpin= Beta\nOccup= 1.0\n";
  job.write("orbitals.molden", molden);
  job.write("control", control_with_temperature("5000.0"));
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "no Fermi level: electron count exceeds the orbitals of the alpha channel\n");
  EXPECT_EQ(job.read("molden.input"), molden);
  EXPECT_FALSE(job.exists("molden.new"));
}

TEST(SmearixOrbitals, FileEndingAfterAnEnergyLineDropsThatGroup) {
  JobDir job;
  job.write("orbitals.molden", "Ene= -0.5\nSpin= Alpha\nOccup= 2.0\nEne= 0.5");
  job.write("control", control_with_temperature("5000.0"));
  const RunResult r = job.run(smearix_path());
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string pad(70, ' ');
  // Copied lines are padded with blanks to 80 characters: 9 + 70 + 1, 11 + 69 and 8 + 72. The new
  // weight line is not padded. The unfinished last group keeps its energy line but gets no weight,
  // and its missing line end is supplied.
  EXPECT_EQ(job.read("molden.input"), "Ene= -0.5" + pad + " \nSpin= Alpha" + std::string(69, ' ') +
                                          "\n Occup= 0.000000\nEne= 0.5" + std::string(72, ' ') + "\n");
}

}  // namespace

namespace {

TEST(SmearixFiles, WriteFailureOfTheNewFileLeavesTheOrbitalFileWhole) {
  JobDir job;
  const std::string source = test_data("molden/benzene.molden");
  job.copy_in(source, "orbitals.molden");
  job.write("control", control_with_temperature("5000.0"));
  // A file-size limit far below the size of the rewritten file; the converter links
  // the orbitals into place, so only smearix's own output meets the limit.
  const RunResult r = job.run("/bin/sh", {"-c", "ulimit -f 64; exec " + smearix_path()}, {{"TM2MOLDEN_LINK", "1"}});
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, "smearix: severe (38): error during write, unit 2, file " + job.path("molden.new") + "\n");
  EXPECT_EQ(job.read("molden.input"), smeartest::read_file(source));
  // The success message must not come before the new file is completely written.
  EXPECT_EQ(r.out.find("writing new molden.input"), std::string::npos);
}

TEST(SmearixFiles, OrbitalFileThatIsADirectoryIsAnOpenFailure) {
  JobDir job;
  job.write("control", control_with_temperature("5000.0"));
  // The converter leaves a directory where the orbital file belongs.
  job.write("orbitals.molden", "");
  const RunResult r =
      job.run("/bin/sh", {"-c", "mkdir -p fake && printf '#!/bin/sh\\nmkdir molden.input\\n' > fake/tm2molden && "
                                "chmod +x fake/tm2molden && PATH=$PWD/fake:$PATH exec " + smearix_path()});
  EXPECT_EQ(r.status, 30);
  EXPECT_EQ(r.err, "smearix: severe (30): open failure, unit 1, file " + job.path("molden.input") + "\n");
}

}  // namespace
