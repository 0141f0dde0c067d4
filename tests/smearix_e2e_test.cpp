// End-to-end runs of smearix in temporary job directories, with the stand-in
// converter on PATH; console output, exit status and files compared byte for byte.
#include <gtest/gtest.h>

#include <string>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::control_with_temperature;
using smeartest::smearix_path;
using smeartest::test_data;

namespace {

// What smearix prints before it refuses a temperature. Tests of early failures compare the whole
// output with it, so nothing may follow. The middle line holds one blank.
const std::string banner =
    " Smearix TURBOMOLE conversion tool\n"
    " \n"
    " running tm2molden ...\n";

// A job directory whose converter will deliver `molden` and whose control holds the
// temperature `temperature` in its $fermi line.
void prepare(const JobDir& job, const std::string& molden, const std::string& temperature) {
  job.copy_in(molden, "orbitals.molden");
  job.write("control", control_with_temperature(temperature));
}

struct CompleteRun {
  // Base name under jobs/ of three files: .molden goes in, .transcript is the console output and
  // .expected the rewritten file.
  const char* fixture;
  const char* temperature;
};

class CompleteRunTest : public ::testing::TestWithParam<CompleteRun> {};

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

// The temperatures come with and without leading blanks; both forms have to be read.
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
  // Collects the text after each 8-character tag and closes it with a bar, so blank answers stay
  // visible: blank, Y, N, N, blank gives the string compared below.
  std::string seen;
  for (std::size_t pos = 0; (pos = tmpout.find("answer: ", pos)) != std::string::npos;) {
    const std::size_t end = tmpout.find('\n', pos);
    seen += tmpout.substr(pos + 8, end - pos - 8) + "|";
    pos = end;
  }
  EXPECT_EQ(seen, " |Y|N|N| |");
}

// Lower end of the accepted range: 10.0 passes here and 9.99 is refused in the next test.
TEST(SmearixTemperature, TenKelvinIsAccepted) {
  JobDir job;
  prepare(job, test_data("jobs/closed.molden"), "10.0");
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find(" temp, E(Fermi) in cycles       10.0"), std::string::npos) << r.out;
}

TEST(SmearixTemperature, BelowTenKelvinIsRefused) {
  JobDir job;
  prepare(job, test_data("jobs/closed.molden"), "9.99");
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 1);
  // Nothing after the banner: the run ends before it announces reading molden.input, which is
  // still as the converter left it.
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.err, "T<10 K which makes no sense\n");
  EXPECT_EQ(job.read("molden.input"), smeartest::read_file(test_data("jobs/closed.molden")));
  EXPECT_TRUE(job.exists("tmpout"));
  EXPECT_FALSE(job.exists("tmpinp"));
  EXPECT_FALSE(job.exists(".tmpxout"));
}

TEST(SmearixTemperature, ControlWithoutFermiLineEndsAtEndOfFile) {
  JobDir job;
  job.copy_in(test_data("jobs/closed.molden"), "orbitals.molden");
  job.write("control", "$title\n$end\n");
  const RunResult r = job.run(smearix_path());
  // The lookup of the $fermi line leaves nothing in .tmpxout, so reading the temperature meets the
  // end of the file. The exit status repeats the number in the message, and unlike a refused
  // temperature this end leaves .tmpxout behind.
  EXPECT_EQ(r.status, 24);
  EXPECT_EQ(r.out, banner);
  EXPECT_EQ(r.err, "smearix: severe (24): end-of-file during read, unit 1, file " + job.path(".tmpxout") + "\n");
  EXPECT_TRUE(job.exists(".tmpxout"));
  EXPECT_EQ(job.read("molden.input"), smeartest::read_file(test_data("jobs/closed.molden")));
}

TEST(SmearixTemperature, FieldThatIsNotANumberIsASyntaxError) {
  JobDir job;
  prepare(job, test_data("jobs/closed.molden"), "abc");
  const RunResult r = job.run(smearix_path());
  // Text in place of the temperature gets a status of its own, 59, apart from the 24 of a missing
  // line.
  EXPECT_EQ(r.status, 59);
  EXPECT_EQ(r.err, "smearix: severe (59): list-directed I/O syntax error, unit 1, file " + job.path(".tmpxout") + "\n");
}

TEST(SmearixTemperature, ControlWithWindowsLineEndsReadsTheSame) {
  JobDir job;
  job.copy_in(test_data("jobs/closed.molden"), "orbitals.molden");
  job.write("control", "$title\r\n$fermi tmstrt=5000.0\r\n$end\r\n");
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 0) << r.err;
  // The carriage return after 5000.0 must not reach the number: the transcript is the one of the
  // run with plain line ends.
  EXPECT_EQ(r.out, smeartest::read_file(test_data("jobs/closed.transcript")));
}

TEST(SmearixTemperature, SeveralFermiLinesTakeTheFirstThirdField) {
  JobDir job;
  job.copy_in(test_data("jobs/closed.molden"), "orbitals.molden");
  // The first line has no value to take, the second has blanks around the equals sign, and the
  // 300.0 of the third must lose.
  job.write("control", "$fermi\n$fermi tmstrt = 5000.0\n$fermi tmstrt=300.0\n$end\n");
  const RunResult r = job.run(smearix_path());
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("cycles     5000.0"), std::string::npos) << r.out;
}

TEST(SmearixOrbitals, MissingConverterFindsNoOrbitals) {
  JobDir job;
  job.write("control", control_with_temperature("5000.0"));
  // A converter that is not found does not stop the run: it goes on to molden.input and fails
  // there for want of orbitals. Standard error is searched, not compared, since it may hold more
  // than this message.
  const RunResult r = job.run(smearix_path(), {}, {}, /*with_standins=*/false);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, banner + " reading molden.input ...\n");
  EXPECT_NE(r.err.find("no orbitals found in molden.input\n"), std::string::npos) << r.err;
  EXPECT_EQ(job.read("molden.input"), "");
  EXPECT_FALSE(job.exists("molden.new"));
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
    // The occupation line directly follows the spin line. The 17 characters compared include the
    // newline, so a longer line would not match.
    const std::size_t occ = out.find('\n', beta) + 1;
    EXPECT_EQ(out.substr(occ, 17), " Occup= 0.000000\n");
    ++beta_groups;
  }
  EXPECT_EQ(beta_groups, 5);
  // The occupied alpha 1s keeps its electron: its hole weight is tiny, not a full hole.
  const std::size_t alpha = out.find("Spin= Alpha");
  EXPECT_EQ(out.substr(out.find('\n', alpha) + 1, 17), " Occup= 0.000000\n");
  EXPECT_NE(r.out.find(" FOsum       :     0.0000\n"), std::string::npos) << r.out;
}

TEST(SmearixOrbitals, MoreThan50000AlphaOrbitalsAreRefused) {
  JobDir job;
  std::string molden = "[MO]\n";
  // One group more than the limit of 50000, cut down to energy, spin and occupation.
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
  // Two alpha orbitals hold at most one electron each, but their occupations claim four, so no
  // level can reach the count.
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
  // The last line has an energy but no spin or occupation after it. It takes no part in the
  // solving, yet stays in the file, blank-filled and now with a newline.
  job.write("orbitals.molden", "Ene= -0.5\nSpin= Alpha\nOccup= 2.0\nEne= 0.5");
  job.write("control", control_with_temperature("5000.0"));
  const RunResult r = job.run(smearix_path());
  ASSERT_EQ(r.status, 0) << r.err;
  // Energy and spin lines are filled to 80 columns: 9 + 70 + 1, 11 + 69 and 8 + 72.
  const std::string pad(70, ' ');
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
  // The limit is 64 blocks of 512 bytes, 32768 in all. Status 38 means that smearix got the write
  // error and reported it; an end by SIGXFSZ would give another status.
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, "smearix: severe (38): error during write, unit 2, file " + job.path("molden.new") + "\n");
  EXPECT_EQ(job.read("molden.input"), smeartest::read_file(source));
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
