// smearix on a file of several read buffers, with lines that straddle buffer ends and a
// line longer than the read buffer: every line must come out as the rewrite rules say.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "job_dir.h"

namespace {

std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string full(const std::string& s) { return s.size() >= 80 ? s : s + std::string(80 - s.size(), ' '); }

// Orbital groups with coefficient lines of varied lengths, blank-ended lines, a
// coefficient line of 1.5 MiB and a last line without a newline.
std::string big_molden() {
  std::string m = "[Molden Format]\n[MO]\n";
  char buf[64];
  for (int spin = 0; spin < 2; ++spin) {
    for (int k = 0; k < 400; ++k) {
      std::snprintf(buf, sizeof buf, "Ene= %.6f\n", -1.0 + 0.005 * k);
      m += "Sym= a" + std::string(static_cast<std::size_t>(k % 4), ' ') + "\n" + buf;
      m += spin == 0 ? "Spin= Alpha\n" : "Spin= Beta \n";
      m += k < 100 - 30 * spin ? "Occup= 1.0\n" : "Occup= 0.0\n";
      // One group with a run of plain lines long enough to be copied file to file.
      const int coefficients = k == 50 ? 6000 : 300;
      for (int c = 0; c < coefficients; ++c) {
        std::snprintf(buf, sizeof buf, "%6d%18.12f", c + 1, std::sin(k * 300.0 + c));
        m += buf;
        m += std::string(static_cast<std::size_t>(coefficients == 300 && (c * 7 + k) % 11 == 0 ? 3 : 0), ' ') + "\n";
      }
      if (spin == 0 && k == 200) m += "     1" + std::string(1536 * 1024, '7') + "   \n";
    }
  }
  m += "     1    0.5   ";  // no final newline
  return m;
}

TEST(SmearixLargeFile, EveryLineIsRewrittenAcrossBufferBoundaries) {
  smeartest::JobDir job;
  const std::string input = big_molden();
  ASSERT_GT(input.size(), 4u << 20);
  job.write("orbitals.molden", input);
  job.write("control", smeartest::control_with_temperature("  5000.0"));
  const smeartest::RunResult r = job.run(smeartest::smearix_path());
  ASSERT_EQ(r.status, 0) << r.err;

  const std::vector<std::string> in = split_lines(input);
  const std::string output = job.read("molden.input");
  ASSERT_EQ(output.back(), '\n');
  const std::vector<std::string> out = split_lines(output);
  ASSERT_EQ(in.size(), out.size());
  double weights = 0.0;
  int groups = 0;
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i].rfind("Ene=", 0) == 0 || in[i].rfind("Spin=", 0) == 0) {
      ASSERT_EQ(out[i], full(in[i])) << "line " << i + 1;
    } else if (in[i].rfind("Occup=", 0) == 0) {
      ASSERT_EQ(out[i].substr(0, 7), " Occup=") << "line " << i + 1;
      ASSERT_EQ(out[i].size(), 16u);
      weights += std::stod(out[i].substr(7));
      ++groups;
    } else {
      ASSERT_EQ(out[i], trimmed(in[i])) << "line " << i + 1;
    }
  }
  EXPECT_EQ(groups, 800);
  const std::size_t at = r.out.find(" FOsum       : ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NEAR(std::stod(r.out.substr(at + 15, 10)), weights, 800 * 5e-7 + 5e-5);
}

TEST(SmearixLargeFile, WriteFailureLeavesTheOrbitalFileWhole) {
  smeartest::JobDir job;
  const std::string input = big_molden();
  job.write("orbitals.molden", input);
  job.write("control", smeartest::control_with_temperature("  5000.0"));
  // The limit (in blocks of 512 bytes) falls inside the long run of plain lines that
  // is copied file to file.
  const smeartest::RunResult r = job.run("/bin/sh", {"-c", "ulimit -f 800; exec " + smeartest::smearix_path()},
                                         {{"TM2MOLDEN_LINK", "1"}});
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, "smearix: severe (38): error during write, unit 2, file " + job.path("molden.new") + "\n");
  EXPECT_EQ(job.read("molden.input"), input);
}

}  // namespace
