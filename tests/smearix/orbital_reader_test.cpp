#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <memory>
#include <string>

#include "driver.h"
#include "job_dir.h"
#include "orbital_reader.h"
#include "stdout_capture.h"

using smear::smearix::electron_count;
using smear::smearix::RunState;

namespace {

struct RealFile {
  const char* name;
  int NA, NB, NELA, NELB;
};

// Reads molden text in a temporary directory with the first pass.
std::unique_ptr<RunState> first_pass(const std::string& molden_path) {
  smeartest::JobDir job;
  job.copy_in(molden_path, "molden.input");
  char cwd[4096];
  EXPECT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  EXPECT_EQ(::chdir(job.path().c_str()), 0);
  auto s = std::make_unique<RunState>();
  smeartest::StdoutCapture console;
  smear::smearix::read_orbitals(*s);
  EXPECT_EQ(console.text(), " reading molden.input ...\n");
  EXPECT_EQ(::chdir(cwd), 0);
  return s;
}

class RealFileTest : public ::testing::TestWithParam<RealFile> {};

TEST_P(RealFileTest, CountsOrbitalsAndElectronsOfEachSpin) {
  const RealFile& c = GetParam();
  const auto s = first_pass(smeartest::test_data(std::string("molden/") + c.name));
  EXPECT_EQ(s->NA, c.NA);
  EXPECT_EQ(s->NB, c.NB);
  EXPECT_EQ(electron_count(s->SUMA), c.NELA);
  EXPECT_EQ(electron_count(s->SUMB), c.NELB);
  for (int i = 1; i < s->NA; ++i) EXPECT_LE(s->EPSA[i - 1], s->EPSA[i]) << "alpha energies ascend";
  EXPECT_EQ(s->EPSA[s->NA], 0.0);
}

INSTANTIATE_TEST_SUITE_P(Files, RealFileTest,
                         ::testing::Values(RealFile{"h2_2p00.molden", 10, 0, 2, 0},
                                           RealFile{"benzene.molden", 114, 0, 42, 0},
                                           RealFile{"ch3.molden", 29, 29, 5, 4},
                                           RealFile{"h_atom.molden", 5, 5, 1, 0},
                                           RealFile{"h2o_cartesian.molden", 65, 0, 10, 0}),
                         [](const auto& info) {
                           std::string n = info.param.name;
                           return n.substr(0, n.find('.'));
                         });

TEST(OrbitalReader, RecognisesGroupsAsTheLineMachineSays) {
  smeartest::JobDir scratch;
  // Lower-case spin names, a title with "Energy", two energy lines in a row and a file
  // that ends right after a spin line.
  scratch.write("m",
                "[Title]\nEnergy scan\nEne= -0.7\nSpin= Alpha\nOccup= 1.5\n"
                "Ene= -0.6\nSpin= alpha\nEne= -0.5\nSpin= Beta\nOccup=\n"
                "Ene= 1\nEne= 2\nSpin= Alpha\nOccup= 9\n"
                "Ene=\nSpin= Alpha Beta\nOccup= 0.25\nEne= 0.9\nSpin= Beta");
  const auto s = first_pass(scratch.path("m"));
  // "Energy scan" takes the next line as its spin line, so the -0.7 group is lost; the
  // only alpha orbital is the one whose energy line holds no number.
  EXPECT_EQ(s->NA, 1);
  EXPECT_EQ(s->EPSA[0], 0.0);
  EXPECT_EQ(s->SUMA, 0.25);
  EXPECT_EQ(s->NB, 2);
  EXPECT_EQ(s->EPSB[0], -0.5);
  EXPECT_EQ(s->EPSB[1], 0.9);
  EXPECT_EQ(s->SUMB, 0.0);
}

TEST(ElectronCount, AddsOneHundredthAndTruncates) {
  EXPECT_EQ(electron_count(19.995), 20);
  EXPECT_EQ(electron_count(9.995), 10);
  EXPECT_EQ(electron_count(9.989), 9);
  EXPECT_EQ(electron_count(21.0), 21);
  EXPECT_EQ(electron_count(-4.5), -4);
  EXPECT_EQ(electron_count(INFINITY), INT32_MIN);
  EXPECT_EQ(electron_count(NAN), INT32_MIN);
  EXPECT_EQ(electron_count(3e9), INT32_MIN);
}

}  // namespace
