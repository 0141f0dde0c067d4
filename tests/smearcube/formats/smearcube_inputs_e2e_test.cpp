// End-to-end runs of smearcube on inputs as they arrive: compressed, on standard input,
// through a pipe or FIFO; files that are no orbital file, devices, streams without line
// ends, unreadable paths; and grids at the edge of what a cube file holds.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::directory_entries;
using smeartest::JobDir;
using smeartest::lines_of;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

// A shell command run in the job directory (for pipes, redirections and FIFOs).
RunResult shell(const JobDir& job, const std::string& command) { return job.run("/bin/bash", {"-c", command}); }

// The text report without the lines that name the input, the cube and the time.
std::string numbers_of(const std::string& report) {
  std::istringstream in(report);
  std::string kept;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("file ", 0) != 0 && line.rfind("density ", 0) != 0 && line.rfind("time ", 0) != 0)
      kept += line + "\n";
  return kept;
}

// A cube without its first line (the title names the input).
std::string values_of(const JobDir& job, const std::string& cube) {
  const std::string text = job.read(cube);
  return text.substr(std::min(text.size(), text.find('\n') + 1));
}

// ---------------------------------------------------------------------------------
// The folder of bad inputs: each fails with its one line, status 1, nothing written.

struct BadInput {
  const char* file;
  const char* message;  // the whole of standard error, less the new line
};
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.file; }

const std::vector<BadInput>& bad_inputs() {
  static const std::vector<BadInput> cases = {
      {"some.cube", "some.cube: this is a cube file, not an orbital file"},
      {"water.xyz", "water.xyz: this is an XYZ file, not an orbital file"},
      {"empty.molden", "empty.molden: this is an empty file, not an orbital file"},
      {"blank_lines.molden", "blank_lines.molden: this is an empty file, not an orbital file"},
      {"nul_byte.molden", "nul_byte.molden: this is a binary file, not an orbital file"},
      {"latin1_title.molden", "latin1_title.molden: this is a binary file, not an orbital file"},
      {"utf16.molden", "utf16.molden: this is a binary file, not an orbital file"},
      // A compressed file's errors name the line of its content.
      {"no_mo.molden.gz", "no_mo.molden.gz:11: no [MO] section"},
      {"cut.molden.gz", "cut.molden.gz:631: cannot be read: the gzip data ends early (a cut file?)"},
      {"damaged.molden.gz", "damaged.molden.gz:1: cannot be read: the gzip data is damaged (invalid bit length repeat)"},
      {"primitives_cancel_out.molden",
       "primitives_cancel_out.molden:6: the shell's primitives cancel out: it cannot be normalised"},
      {"scale_factor_out_of_range.molden",
       "scale_factor_out_of_range.molden:6: scale factor out of range (1e-3 to 1e3): 1.0E5"},
      {"scaled_exponent_out_of_range.molden",
       "scaled_exponent_out_of_range.molden:7: exponent out of range: 8.0E6 scaled by the shell's factor 900.0 gives "
       "6.48e+12"},
      {"long_bad_line.molden", "long_bad_line.molden:7: not a number for an exponent: 0.8"
                               "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx..."},
  };
  return cases;
}

class SmearcubeBadInputTest : public ::testing::TestWithParam<BadInput> {};

TEST_P(SmearcubeBadInputTest, FailsWithItsReasonAndWritesNothing) {
  const BadInput& c = GetParam();
  JobDir job;
  job.copy_in(test_data(std::string("bad_inputs/") + c.file), c.file);
  const RunResult r = job.run(smearcube, {c.file, "--png"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, std::string(c.message) + "\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(directory_entries(job), std::vector<std::string>{c.file});
}

INSTANTIATE_TEST_SUITE_P(Files, SmearcubeBadInputTest, ::testing::ValuesIn(bad_inputs()),
                         [](const auto& info) { return smeartest::test_name(info.param.file); });

// Every file of the folder is one of the cases above.
TEST(SmearcubeBadInputs, EveryFileOfTheFolderIsACase) {
  std::set<std::string> listed;
  for (const BadInput& c : bad_inputs()) listed.insert(c.file);
  std::set<std::string> present;
  for (const auto& e : std::filesystem::directory_iterator(test_data("bad_inputs")))
    if (e.path().filename() != "README.md") present.insert(e.path().filename().string());
  EXPECT_EQ(present, listed);
}

// ---------------------------------------------------------------------------------
// The same file compressed, on standard input, through a pipe and a FIFO: the same
// numbers and the same cube.

TEST(SmearcubeInputs, CompressedStandardInputAndPipesGiveTheSameNumbers) {
  JobDir job;
  job.copy_in(test_data("molden/ch3.molden"), "ch3.molden");
  const std::vector<std::string> grid = {"--spacing", "0.4", "-j", "2"};
  auto with_grid = [&](std::vector<std::string> args) {
    args.insert(args.end(), grid.begin(), grid.end());
    return args;
  };
  const RunResult plain = job.run(smearcube, with_grid({"ch3.molden", "-o", "plain.cube"}));
  ASSERT_EQ(plain.status, 0) << plain.err;
  ASSERT_EQ(shell(job, "gzip -c ch3.molden > ch3.molden.gz").status, 0);

  struct Way {
    const char* name;
    std::string command;
    const char* cube;
  };
  const std::string options = " --spacing 0.4 -j 2 -o ";
  const std::vector<Way> ways = {
      {"gzip", smearcube + " ch3.molden.gz" + options + "gz.cube", "gz.cube"},
      {"standard input", smearcube + " -" + options + "stdin.cube < ch3.molden", "stdin.cube"},
      {"compressed standard input", smearcube + " -" + options + "stdin_gz.cube < ch3.molden.gz", "stdin_gz.cube"},
      {"pipe", "cat ch3.molden | " + smearcube + " -" + options + "pipe.cube", "pipe.cube"},
      {"process substitution", smearcube + " <(cat ch3.molden)" + options + "fifo.cube", "fifo.cube"},
      {"after --", smearcube + options + "dashes.cube -- ch3.molden", "dashes.cube"},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const RunResult r = shell(job, w.command);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(numbers_of(r.out), numbers_of(plain.out));
    // The same messages, each led by the name the input goes by.
    const auto unnamed = [](const std::string& err) {
      std::string out;
      for (const std::string& line : lines_of(err)) out += line.substr(line.find(": ")) + "\n";
      return out;
    };
    EXPECT_EQ(unnamed(r.err), unnamed(plain.err));
    EXPECT_EQ(values_of(job, w.cube), values_of(job, "plain.cube"));
  }
}

// A FIFO that no process writes to ends the run at once; so do devices and files that
// hold no text, and a stream without line ends.
TEST(SmearcubeInputs, EndlessOrWriterlessInputsEndTheRun) {
  JobDir job;
  ASSERT_EQ(::mkfifo(job.path("fifo").c_str(), 0600), 0);
  {
    std::ofstream sparse(job.path("sparse.molden"));
  }
  // Two gigabytes of zeros that take no room on the disk.
  ASSERT_EQ(::truncate(job.path("sparse.molden").c_str(), off_t{2} << 30), 0);
  {
    // A 10 MB word where a number should be: the message quotes 80 characters of it.
    std::ofstream big(job.path("big_word.molden"));
    big << "[Molden Format]\n[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\ns 1 1.0\n" << std::string(10 << 20, 'x')
        << " 1.0\n\n[MO]\nEne= -0.5\nSpin= Alpha\nOccup= 1.0\n1 1.0\n";
  }
  struct Case {
    const char* command;
    const char* message;
  };
  const std::string x80(80, 'x');
  const std::vector<Case> cases = {
      {"fifo", "fifo: nothing came through the pipe (no process writes to it, or it wrote nothing)"},
      {"/dev/zero", "/dev/zero: this is a binary file, not an orbital file"},
      {"/dev/urandom", "/dev/urandom: this is a binary file, not an orbital file"},
      {"sparse.molden", "sparse.molden: this is a binary file, not an orbital file"},
      {"- < /dev/null", "<stdin>: this is an empty file, not an orbital file"},
      {"- < /dev/zero", "<stdin>: this is a binary file, not an orbital file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    // A run that blocked would be ended after a minute, with status 124.
    const RunResult r = shell(job, "timeout 60 " + smearcube + " " + c.command);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
  }
  // 70 MB of one line on standard input: refused once a line exceeds 64 MiB.
  const RunResult endless = shell(job, "head -c 70000000 /dev/zero | tr '\\0' x | timeout 60 " + smearcube + " -");
  EXPECT_EQ(endless.status, 1);
  EXPECT_EQ(endless.err, "<stdin>:1: a line longer than 64 MiB: not a file of text lines\n");
  const RunResult word = job.run(smearcube, {"big_word.molden"});
  EXPECT_EQ(word.status, 1);
  EXPECT_EQ(word.err, "big_word.molden:7: not a number for an exponent: " + x80 + "...\n");
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"big_word.molden", "fifo", "sparse.molden"}));
}

// A file that cannot be opened gives the system's reason.
TEST(SmearcubeInputs, AnUnreadableFileNamesTheSystemsReason) {
  JobDir job;
  ASSERT_EQ(::symlink("loop_b", job.path("loop_a").c_str()), 0);
  ASSERT_EQ(::symlink("loop_a", job.path("loop_b").c_str()), 0);
  std::filesystem::create_directory(job.path("folder.molden"));
  struct Case {
    const char* file;
    const char* message;
  };
  for (const Case& c : {Case{"missing.molden", "missing.molden: cannot be read: No such file or directory"},
                        Case{"loop_a", "loop_a: cannot be read: Too many levels of symbolic links"},
                        Case{"folder.molden", "folder.molden: cannot be read: Is a directory"},
                        Case{"missing/x.molden", "missing/x.molden: cannot be read: No such file or directory"}}) {
    SCOPED_TRACE(c.file);
    const RunResult r = job.run(smearcube, {c.file});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
  }
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"folder.molden", "loop_a", "loop_b"}));
}

// ---------------------------------------------------------------------------------
// Grids far from the origin of coordinates.

// Fields of -1000 bohr and beyond fill their 12 characters: a blank still keeps them
// apart, ASE reads the file and --like gives the same grid back.
TEST(SmearcubeWideGrid, FieldsStayApartAndAseAndLikeReadThem) {
  JobDir job;
  const RunResult probe = job.run("/usr/bin/python3", {"-c", "import ase.io.cube"});
  job.write("water.molden",
            "[Molden Format]\n[Atoms] Angs\n"
            "O 1 8 0.0000 0.0000 0.1173\nH 2 1 0.0000 0.7572 -0.4692\nH 3 1 0.0000 -0.7572 -0.4692\n"
            "[GTO]\n1 0\n s 1 1.0\n 1.2 1.0\n\n2 0\n s 1 1.0\n 0.6 1.0\n\n3 0\n s 1 1.0\n 0.6 1.0\n\n"
            "[MO]\nEne= -0.5\nSpin= Alpha\nOccup= 2.0\n 1 1.0\n");
  const RunResult r = job.run(smearcube, {"water.molden", "--origin", "-1500,-1234.5,-2000", "--step", "500",
                                          "--points", "7,6,9", "-o", "wide.cube", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  // The widest fields a cube may hold: 13 characters.
  const RunResult widest = job.run(smearcube, {"water.molden", "--origin", "-1500,-1234.5,-99999", "--step", "500",
                                               "--points", "7,6,5", "-o", "widest.cube", "-q"});
  ASSERT_EQ(widest.status, 0) << widest.err;
  const auto header_line = [&](const std::string& file, int n) {
    std::istringstream lines(job.read(file));
    std::string line;
    for (int i = 0; i < n; ++i) std::getline(lines, line);
    return line;
  };
  EXPECT_EQ(header_line("wide.cube", 3), "    3 -1500.000000 -1234.500000 -2000.000000");
  EXPECT_EQ(header_line("wide.cube", 4), "    7  500.000000    0.000000    0.000000");
  EXPECT_EQ(header_line("widest.cube", 3), "    3 -1500.000000 -1234.500000 -99999.000000");

  for (const char* cube : {"wide.cube", "widest.cube"}) {
    const RunResult again = job.run(smearcube, {"water.molden", "--like", cube, "-o", "again.cube", "-q"});
    ASSERT_EQ(again.status, 0) << again.err;
    EXPECT_EQ(values_of(job, "again.cube"), values_of(job, cube));
  }

  if (probe.status != 0) GTEST_SKIP() << "/usr/bin/python3 cannot import ase: " << probe.err;
  const RunResult check = job.run("/usr/bin/python3", {test_data("../cube_check.py"), "wide.cube", "7", "6", "9",
                                                       "-1500", "-1234.5", "-2000", "500", "3"});
  EXPECT_EQ(check.status, 0) << check.err << check.out;
}

// A file name with a line end in it leaves the title one line: the header stays a header.
TEST(SmearcubeWideGrid, ANameWithALineEndKeepsTheHeader) {
  JobDir job;
  job.copy_in(test_data("molden/h2_2p00.molden"), "a\nb.molden");
  const RunResult r = job.run(smearcube, {"a\nb.molden", "--spacing", "0.5", "-o", "t.cube", "-q"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string cube = job.read("t.cube");
  EXPECT_NE(cube.substr(0, cube.find('\n')).find("a b.molden"), std::string::npos) << cube.substr(0, 200);
  const RunResult again = job.run(smearcube, {"a\nb.molden", "--like", "t.cube", "-o", "again.cube", "-q"});
  ASSERT_EQ(again.status, 0) << again.err;
  EXPECT_EQ(job.read("again.cube"), cube);
}

// A grid that reaches beyond 99999 bohr is refused before the input is read, from the
// options and from --like alike.
TEST(SmearcubeWideGrid, BeyondWhatACubeHoldsIsRefusedFirst) {
  JobDir job;
  job.write("far.cube", "far\n\n    1 -100000.0 0.0 0.0\n    2 1.0 0.0 0.0\n    2 0.0 1.0 0.0\n    2 0.0 0.0 1.0\n");
  job.write("corner.cube", "corner\n\n    1 99000.0 0.0 0.0\n    3 600.0 0.0 0.0\n    2 0.0 1.0 0.0\n"
                           "    2 0.0 0.0 1.0\n");
  job.write("huge.cube", "huge\n\n    1 0.0 0.0 0.0\n -9223372036854775808 1.0 0.0 0.0\n    2 0.0 1.0 0.0\n"
                         "    2 0.0 0.0 1.0\n");
  struct Case {
    std::vector<std::string> args;
    const char* message;
  };
  const std::vector<Case> cases = {
      {{"--origin", "0,0,99990", "--step", "1", "--points", "2,2,11"},
       "smearcube: the grid reaches 100000 bohr from the origin of coordinates: a cube file holds at most 99999"},
      {{"--like", "far.cube"}, "far.cube:3: an origin coordinate beyond 99999 bohr: -100000.0"},
      {{"--like", "corner.cube"},
       "corner.cube: the grid reaches 100200 bohr from the origin of coordinates: a cube file holds at most 99999"},
      {{"--like", "huge.cube"},
       "huge.cube:4: the number of points along an axis must be from 1 to 100000, not -9223372036854775808"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // The input does not exist: the grid is refused before it would be read.
    std::vector<std::string> args = {"missing.molden"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = job.run(smearcube, args);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string(c.message) + "\n");
  }
  EXPECT_EQ(directory_entries(job), (std::vector<std::string>{"corner.cube", "far.cube", "huge.cube"}));
}

}  // namespace
