// Faults and hostile inputs, end to end: every failure ends with its report and status,
// and neither control nor an orbital file is ever left damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;

namespace {

// The user and group number as text, for setpriv's arguments. The chown calls below use the same
// number, so the two must change together.
constexpr const char* nobody = "65534";

std::string smearprep_path() { return SMEARPREP_PATH; }

// Runs a tool as an unprivileged user (root passes every permission check), in a job
// directory handed over to that user. Returns false when that user cannot reach the
// tool from where it was built.
bool run_unprivileged(const JobDir& job, const std::string& tool, const std::vector<std::string>& args,
                      RunResult& result) {
  // Without root the permission checks already apply to the current user, so the tool runs
  // directly.
  if (::geteuid() != 0) {
    result = job.run(tool, args);
    return true;
  }
  // Root's supplementary groups are dropped as well, since they could still open a file through
  // its group permissions. The "--" keeps setpriv from reading the tool's own arguments as its
  // options.
  const std::vector<std::string> prefix = {"--reuid", nobody, "--regid", nobody, "--clear-groups", "--"};
  std::vector<std::string> check = prefix;
  // Tries the tool's path as the same user first. Otherwise a build directory closed to that user
  // would look like a failure of the tool; the callers skip the test instead.
  check.insert(check.end(), {"/usr/bin/test", "-x", tool});
  if (job.run("/usr/bin/setpriv", check).status != 0) return false;
  std::vector<std::string> full = prefix;
  full.push_back(tool);
  full.insert(full.end(), args.begin(), args.end());
  result = job.run("/usr/bin/setpriv", full);
  return true;
}

// Gives away the directory but not the files in it; a test that needs control to belong to the
// user changes its owner too. The function returns void because a fatal assertion can only be used
// in such a function, and a failure here ends the helper, not the calling test.
void hand_over(const JobDir& job) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(job.path().c_str(), 65534, 65534), 0);
  }
}

// A converter that leaves molden.input as the shell command `make` says.
void fake_converter(const JobDir& job, const std::string& make) {
  ::mkdir(job.path("bin").c_str(), 0755);
  // The script runs by its #! line, so it needs the execute permission set below as well as its
  // text.
  job.write("bin/tm2molden", "#!/bin/sh\n" + make + "\n");
  ::chmod(job.path("bin/tm2molden").c_str(), 0755);
}

// The job's own bin comes first in PATH so that the fake tm2molden is found before any other. The
// system directories stay, because the script itself calls ln and mkdir.
RunResult run_with_fake_converter(const JobDir& job) {
  return job.run(smeartest::smearix_path(), {}, {{"PATH", job.path("bin") + ":/usr/local/bin:/usr/bin:/bin"}});
}

TEST(OrbitalFileOpen, EachKindOfBadPathHasItsNumber) {
  struct Case {
    const char* make;
    int status;
    const char* text;
  };
  // Three ways for an open to fail: a link whose target directory does not exist, a link that goes
  // through the regular file control as if it were a directory, and a directory standing in the
  // place of the file.
  for (const Case c : {Case{"ln -s missing-dir/orbitals molden.input", 29, "file not found"},
                       Case{"ln -s control/orbitals molden.input", 43, "file name specification error"},
                       Case{"mkdir molden.input", 30, "open failure"}}) {
    JobDir job;
    job.write("control", smeartest::control_with_temperature("5000.0"));
    fake_converter(job, c.make);
    const RunResult r = run_with_fake_converter(job);
    EXPECT_EQ(r.status, c.status) << c.make;
    EXPECT_EQ(r.err, "smearix: severe (" + std::to_string(c.status) + "): " + c.text + ", unit 1, file " +
                         job.path("molden.input") + "\n");
    EXPECT_EQ(job.read("control"), smeartest::control_with_temperature("5000.0"));
  }
}

TEST(ControlAccess, ReadOnlyDirectoryStopsAtTheLookupFile) {
  JobDir job;
  const std::string control = "$title\n$dft\n   functional pbe0\n$fermi tmstrt=300.0\n$end\n";
  job.write("control", control);
  hand_over(job);
  // The directory is closed last, because control has to be written into it first. Mode 0555 still
  // lets the user enter and read, but no file such as .tmpxx can be created.
  ASSERT_EQ(::chmod(job.path().c_str(), 0555), 0);
  RunResult r;
  if (!run_unprivileged(job, smearprep_path(), {}, r)) GTEST_SKIP() << "tool not reachable as an unprivileged user";
  EXPECT_EQ(r.status, 9);
  // Searches for the line instead of comparing the whole of stderr, so other output beside it does
  // not matter.
  EXPECT_NE(r.err.find("smearprep: severe (9): permission to access file denied, unit 78, file " + job.path(".tmpxx") +
                       "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(job.read("control"), control);
}

TEST(ControlAccess, MissingControlInReadOnlyDirectoryCannotBeCreated) {
  JobDir job;
  hand_over(job);
  ASSERT_EQ(::chmod(job.path().c_str(), 0555), 0);
  RunResult r;
  if (!run_unprivileged(job, smearprep_path(), {"300"}, r)) GTEST_SKIP() << "tool not reachable";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "smearprep: no control file here: run smearprep in a TURBOMOLE job directory\n");
  EXPECT_FALSE(job.exists("control"));
}

TEST(ControlAccess, ControlWithoutWritePermissionIsReadOnly) {
  JobDir job;
  const std::string control = "$title\n$fermi tmstrt=300.0\n$end\n";
  job.write("control", control);
  hand_over(job);
  // The user is made the owner of control, so it is the file's own mode that stops the write. The
  // directory stays writable, unlike in the two tests above.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(job.path("control").c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(job.path("control").c_str(), 0444), 0);
  RunResult r;
  if (!run_unprivileged(job, smearprep_path(), {"300"}, r)) GTEST_SKIP() << "tool not reachable";
  EXPECT_EQ(r.status, 47);
  EXPECT_NE(r.err.find("smearprep: severe (47): write to READONLY file, unit 2, file " + job.path("control") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(job.read("control"), control);
}

TEST(ControlAccess, FailedAppendLeavesNoHalfLine) {
  JobDir job;
  // 470 bytes without $fermi or $end, so kdg changes nothing; the 91 bytes of the
  // new line cross a file-size limit of 512 bytes.
  std::string control = "$title\n";
  while (control.size() < 470) control += "$group" + std::to_string(control.size()) + "\n";
  control.resize(469);
  control += "\n";
  job.write("control", control);
  // exec replaces the shell, so the limit holds for smearprep and the status is its own. Of the 91
  // new bytes 512 - 470 = 42 still fit, and those must be gone again afterwards. Crossing the
  // limit also raises SIGXFSZ, which ends a process by default, so status 38 shows that the tool
  // outlives it.
  const RunResult r = job.run("/bin/sh", {"-c", "ulimit -f 1; exec " + smearprep_path() + " 300"});
  EXPECT_EQ(r.status, 38);
  EXPECT_NE(r.err.find("smearprep: severe (38): error during write, unit 2, file " + job.path("control") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(job.read("control"), control);
}

// A file of `groups` orbital groups of each spin, with `coefficients` lines each.
std::string orbital_file(int groups, int coefficients) {
  std::string m = "[Molden Format]\n[MO]\n";
  // The coefficient lines are the same for all groups, so they are formatted once. Each has 6 + 18
  // + 1 = 25 bytes; 2 spins of 2000 groups with 1500 lines make the 150 MB used below.
  std::string block;
  for (int c = 1; c <= coefficients; ++c) {
    char line[40];
    std::snprintf(line, sizeof line, "%6d%18.12f\n", c, 0.001 * c);
    block += line;
  }
  for (const char* spin : {"Alpha", "Beta"}) {
    for (int k = 0; k < groups; ++k) {
      char ene[40];
      // Energies rise evenly from -1.0 towards 1.0, in steps of 0.001 for 2000 groups, and the
      // lowest quarter is occupied, 500 orbitals per spin.
      std::snprintf(ene, sizeof ene, "Ene= %.8f\n", -1.0 + 2.0 * k / groups);
      m += std::string("Sym= a\n") + ene + "Spin= " + spin + "\nOccup= " + (k < groups / 4 ? "1.0" : "0.0") + "\n";
      m += block;
    }
  }
  return m;
}

TEST(KilledRun, OrbitalFileIsOldOrNewButNeverPartial) {
  JobDir job;
  // The size makes the rewrite last long enough for a kill to land in the middle of it.
  const std::string source = orbital_file(2000, 1500);  // about 150 MB
  job.write("orbitals.molden", source);
  job.write("control", smeartest::control_with_temperature("5000.0"));
  // One complete run gives the rewritten file for comparison.
  ASSERT_EQ(job.run(smeartest::smearix_path(), {}, {{"TM2MOLDEN_SOURCE", job.path("orbitals.molden")}}).status, 0);
  const std::string rewritten = job.read("molden.input");
  // If the run left the file as it was, old and new could not be told apart and the comparison
  // below would prove nothing.
  ASSERT_NE(rewritten, source);

  bool killed_while_writing = false;
  // A run may finish before the kill reaches it, so there are several attempts. The leftover
  // molden.new is removed each time, or its size would set off the kill before the new run has
  // written anything.
  for (int attempt = 0; attempt < 5 && !killed_while_writing; ++attempt) {
    ::unlink(job.path("molden.new").c_str());
    const pid_t pid = ::fork();
    if (pid == 0) {
      // The child leaves through _exit when something fails, so it neither goes on with the test
      // program nor flushes the output buffers copied from the parent.
      if (::chdir(job.path().c_str()) != 0) ::_exit(127);
      const int devnull = ::open("/dev/null", O_WRONLY);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      const std::string path = std::string(SMEAR_STANDINS) + ":/usr/bin:/bin";
      ::setenv("PATH", path.c_str(), 1);
      ::setenv("TM2MOLDEN_LINK", "1", 1);
      ::execl(smeartest::smearix_path().c_str(), "smearix", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    struct stat st;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < give_up) {
      // One MiB of about 150 shows that writing has begun and is far from done.
      if (::stat(job.path("molden.new").c_str(), &st) == 0 && st.st_size > (1 << 20)) {
        ::kill(pid, SIGKILL);
        killed_while_writing = true;
        break;
      }
      // The run ended by itself and is collected here, so the waitpid after the loop finds no
      // child and returns at once. Leaving the loop also ensures that no signal goes to a process
      // number already given back.
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // Read after the child has been collected, when it can no longer change the file.
    const std::string now = job.read("molden.input");
    EXPECT_TRUE(now == source || now == rewritten) << "molden.input of " << now.size() << " bytes is neither";
  }
  // Without at least one kill during the write, the loop would have checked finished runs only.
  EXPECT_TRUE(killed_while_writing);
}

TEST(HostileInput, TooManyOrbitalsOfOneSpinAreRefused) {
  for (const char* spin : {"Alpha", "Beta"}) {
    JobDir job;
    std::string m;
    // Twice the limit of 50000, all in one spin, so each spin's own limit is reached in turn.
    for (int k = 0; k < 100000; ++k) m += std::string("Ene= -1.0\nSpin= ") + spin + "\nOccup= 0.0\n";
    job.write("orbitals.molden", m);
    job.write("control", smeartest::control_with_temperature("5000.0"));
    const RunResult r = job.run(smeartest::smearix_path());
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, std::string("more than 50000 ") + (spin[0] == 'A' ? "alpha" : "beta") + " orbitals in molden.input\n");
    EXPECT_EQ(job.read("molden.input"), m);
  }
}

TEST(HostileInput, ThousandsOfFermiAndFunctionalLines) {
  JobDir job;
  std::string control = "$title\n";
  // Each line mentions both words but starts with $comment, so none is a $fermi group. The word
  // "fermi" stands where "   functional pbe0" has its name, and so it is the one reported as the
  // functional.
  for (int i = 0; i < 5000; ++i) control += "$comment fermi functional pbe0 line " + std::to_string(i) + "\n";
  job.write("control", control + "$end\n");
  const RunResult prep = job.run(smearprep_path());
  EXPECT_EQ(prep.status, 1) << "\"fermi\" is no functional of the table";
  EXPECT_EQ(prep.out, " density functional:fermi\n");
  EXPECT_EQ(job.read("control"), control + "$end\n");
  job.copy_in(smeartest::test_data("jobs/closed.molden"), "orbitals.molden");
  // Lines that merely mention the word hold no temperature.
  const RunResult r = job.run(smeartest::smearix_path());
  EXPECT_EQ(r.status, 24);
  EXPECT_NE(r.err.find("smearix: control holds no $fermi line: run smearprep first\n"), std::string::npos);
}

TEST(HostileInput, LongAndBinaryArguments) {
  JobDir job;
  job.write("control", "$title\n$end\n");
  std::string binary;
  // Starts at 1 because a zero byte would end the argument.
  for (int c = 1; c < 256; ++c) binary += static_cast<char>(c);
  // The system takes arguments of up to 128 KiB each.
  const RunResult r = job.run(smearprep_path(), {"300" + std::string(100000, 'x'), binary.substr(0, 40) + "-nots" + binary});
  ASSERT_EQ(r.status, 0) << r.err;
  // The line is padded with blanks to 90 characters, which with its newline makes the 91 bytes
  // counted in FailedAppendLeavesNoHalfLine. Of the first argument just the leading 300 counts,
  // and the line goes in before $end.
  const std::string line = "$fermi tmstrt=   300.0 hlcrt=-1.0E0 stop=1.E-99 noerf nue=      0";
  EXPECT_EQ(job.read("control"), "$title\n" + line + std::string(90 - line.size(), ' ') + "\n$end\n");
}

TEST(HostileInput, MegabyteLinesInControlAndOrbitals) {
  JobDir job;
  // A million leading zeros do not change the value, so the temperature must still print as
  // 5000.0; a reader that cuts the line at a fixed length would see zero.
  const std::string digits = std::string(1 << 20, '0') + "5000.0";
  job.write("control", "$fermi tmstrt=" + digits + " addTS\n$end\n");
  std::string m = "Ene= -0.5" + std::string(1 << 20, ' ') + "x\nSpin= Alpha\nOccup= 2.0\n";
  m += std::string(1 << 20, '7') + "\nEne= 0.5\nSpin= Alpha\nOccup= 0.0\n";
  job.write("orbitals.molden", m);
  const RunResult r = job.run(smeartest::smearix_path());
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(" temp, E(Fermi) in cycles     5000.0"), std::string::npos) << r.out;
  const std::string out = job.read("molden.input");
  // Spin lines and the short energy line are blank-filled to 80, the occupation lines
  // of 10 characters become 16; the long lines come out whole.
  EXPECT_EQ(out.size(), m.size() + 2 * (80 - 11) + 2 * (16 - 10) + (80 - 8));
  // The first line whole: 9 characters of "Ene= -0.5", the blanks, then the x and the newline.
  EXPECT_EQ(out.substr(0, 9 + (1 << 20) + 2), m.substr(0, 9 + (1 << 20) + 2));
}

}  // namespace
