// Faults and hostile inputs, end to end: every failure ends with its report and status,
// and neither control nor an orbital file is ever left damaged.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;

namespace {

// Passed to setpriv as text; the chown calls use the same id as a number, so both forms have to
// change together.
constexpr const char* nobody = "65534";

std::string smearprep_path() { return SMEARPREP_PATH; }

// Runs a tool as an unprivileged user (root passes every permission check), in a job
// directory handed over to that user. Returns false when that user cannot reach the
// tool from where it was built.
bool run_unprivileged(const JobDir& job, const std::string& tool, const std::vector<std::string>& args,
                      RunResult& result) {
  // Permission bits already bind a caller that is not root, so the tool runs directly.
  if (::geteuid() != 0) {
    result = job.run(tool, args);
    return true;
  }
  // --clear-groups drops root's supplementary groups, which could still grant access. The closing
  // -- ends setpriv's own options, so that arguments of the tool are not taken for them.
  const std::vector<std::string> prefix = {"--reuid", nobody, "--regid", nobody, "--clear-groups", "--"};
  std::vector<std::string> check = prefix;
  check.insert(check.end(), {"/usr/bin/test", "-x", tool});
  // The check runs as the target user, so it also fails when a directory above the tool cannot be
  // searched. result stays untouched then and the caller skips the test.
  if (job.run("/usr/bin/setpriv", check).status != 0) return false;
  std::vector<std::string> full = prefix;
  full.push_back(tool);
  full.insert(full.end(), args.begin(), args.end());
  result = job.run("/usr/bin/setpriv", full);
  return true;
}

// Changes the owner of the directory itself; files already in it keep theirs. The return type is
// void because ASSERT_EQ leaves the function with a plain return, which does not end the calling
// test.
void hand_over(const JobDir& job) {
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(job.path().c_str(), 65534, 65534), 0);
  }
}

// A converter that leaves molden.input as the shell command `make` says.
void fake_converter(const JobDir& job, const std::string& make) {
  ::mkdir(job.path("bin").c_str(), 0755);
  job.write("bin/tm2molden", "#!/bin/sh\n" + make + "\n");
  ::chmod(job.path("bin/tm2molden").c_str(), 0755);
}

RunResult run_with_fake_converter(const JobDir& job) {
  return job.run(smeartest::smearix_path(), {}, {{"PATH", job.path("bin") + ":/usr/local/bin:/usr/bin:/bin"}});
}

TEST(OrbitalFileOpen, EachKindOfBadPathHasItsNumber) {
  // The commands make molden.input a path that fails in three ways: a link into a directory that
  // does not exist, a link through control, which is a file and no directory, and a directory
  // itself. The status equals the number in the message.
  struct Case {
    const char* make;
    int status;
    const char* text;
  };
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
  // From here the directory takes no new file, so control had to be written first. No lock file
  // can be created either; the report expected below is that of .tmpxx.
  ASSERT_EQ(::chmod(job.path().c_str(), 0555), 0);
  RunResult r;
  if (!run_unprivileged(job, smearprep_path(), {}, r)) GTEST_SKIP() << "tool not reachable as an unprivileged user";
  EXPECT_EQ(r.status, 9);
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
  // With no control and no way to make one, the run has to end in the plain message about a job
  // directory instead of a numbered open error.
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
  if (::geteuid() == 0) {
    // The tool's user becomes the owner of control, so the refusal comes from mode 0444 and not
    // from foreign ownership.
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
  // The loop overshoots to 475 bytes; cutting to 469 and adding a newline gives exactly 470. With
  // the 91 new bytes that is 561, so 42 bytes of the line fit under the limit and would stay if
  // the failed append were not taken back.
  control.resize(469);
  control += "\n";
  job.write("control", control);
  const RunResult r = job.run("/bin/sh", {"-c", "ulimit -f 1; exec " + smearprep_path() + " 300"});
  EXPECT_EQ(r.status, 38);
  EXPECT_NE(r.err.find("smearprep: severe (38): error during write, unit 2, file " + job.path("control") + "\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(job.read("control"), control);
}

// kdg has taken the old group and $end away when the append fails: control goes back.
TEST(ControlAccess, FailedAppendAfterKdgRestoresControl) {
  JobDir job;
  std::string control = "$title\n";
  while (control.size() < 420) control += "$group" + std::to_string(control.size()) + "\n";
  control += "$fermi tmstrt=  1000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=0\n$end\n";
  // The loop stops at 425 bytes, so control has 496 and can be written back under the limit of
  // 512. Once kdg has taken the last two lines, 425 + 91 = 516 crosses it. Changing the text above
  // shifts this balance.
  ASSERT_LT(control.size(), 512u);
  job.write("control", control);
  const RunResult r = job.run("/bin/sh", {"-c", "ulimit -f 1; exec " + smearprep_path() + " 300"});
  EXPECT_EQ(r.status, 38);
  EXPECT_EQ(r.err, "smearprep: severe (38): error during write, unit 2, file " + job.path("control") +
                       "\nsmearprep: control restored\n");
  EXPECT_EQ(job.read("control"), control);
  // The copy goes once control is whole again; a leftover would make the next run refuse.
  EXPECT_FALSE(job.exists("control.before-smearprep"));
}

// A file of `groups` orbital groups of each spin, with `coefficients` lines each.
std::string orbital_file(int groups, int coefficients) {
  // A coefficient line has 6 + 18 + 1 = 25 bytes. With 2000 groups per spin and 1500 lines each,
  // 4000 * 1500 * 25 is 150 MB. The coefficient block is built once and appended to each group.
  std::string m = "[Molden Format]\n[MO]\n";
  std::string block;
  for (int c = 1; c <= coefficients; ++c) {
    char line[40];
    std::snprintf(line, sizeof line, "%6d%18.12f\n", c, 0.001 * c);
    block += line;
  }
  for (const char* spin : {"Alpha", "Beta"}) {
    for (int k = 0; k < groups; ++k) {
      char ene[40];
      std::snprintf(ene, sizeof ene, "Ene= %.8f\n", -1.0 + 2.0 * k / groups);
      m += std::string("Sym= a\n") + ene + "Spin= " + spin + "\nOccup= " + (k < groups / 4 ? "1.0" : "0.0") + "\n";
      m += block;
    }
  }
  return m;
}

TEST(KilledRun, OrbitalFileIsOldOrNewButNeverPartial) {
  JobDir job;
  const std::string source = orbital_file(2000, 1500);  // about 150 MB
  job.write("orbitals.molden", source);
  job.write("control", smeartest::control_with_temperature("5000.0"));
  // One complete run gives the rewritten file for comparison.
  ASSERT_EQ(job.run(smeartest::smearix_path(), {}, {{"TM2MOLDEN_SOURCE", job.path("orbitals.molden")}}).status, 0);
  const std::string rewritten = job.read("molden.input");
  // Were the two equal, the check at the end could not tell an old file from a new one.
  ASSERT_NE(rewritten, source);

  bool killed_while_writing = false;
  // A fast run may finish before the poll sees a large molden.new, so the kill is tried up to five
  // times, until one has landed during the writing.
  for (int attempt = 0; attempt < 5 && !killed_while_writing; ++attempt) {
    ::unlink(job.path("molden.new").c_str());
    // Started by hand and not through job.run(), which returns a finished result: the parent needs
    // the process id while smearix is working.
    const pid_t pid = ::fork();
    if (pid == 0) {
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
      // More than 1 MiB in molden.new means that the rewriting is under way, out of some 150 MB to
      // be written.
      if (::stat(job.path("molden.new").c_str(), &st) == 0 && st.st_size > (1 << 20)) {
        ::kill(pid, SIGKILL);
        killed_while_writing = true;
        break;
      }
      if (::waitpid(pid, nullptr, WNOHANG) == pid) break;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    // SIGKILL cannot be caught, so no cleanup has run. The new content goes to molden.new and is
    // moved to molden.input when complete, which is why just two contents are possible here.
    const std::string now = job.read("molden.input");
    EXPECT_TRUE(now == source || now == rewritten) << "molden.input of " << now.size() << " bytes is neither";
  }
  // If no attempt hit the writing, the loop has proved nothing, so that fails too.
  EXPECT_TRUE(killed_while_writing);
}

TEST(HostileInput, TooManyOrbitalsOfOneSpinAreRefused) {
  for (const char* spin : {"Alpha", "Beta"}) {
    JobDir job;
    std::string m;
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
  // These lines hold both words in places where they mean nothing. smearprep takes the second word
  // of such a line, which is fermi here, and finds no functional of that name; in a $dft group the
  // second word is the name, as in functional pbe0.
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
  // Zero is left out because it would end the argument.
  for (int c = 1; c < 256; ++c) binary += static_cast<char>(c);
  // The system takes arguments of up to 128 KiB each.
  const RunResult r = job.run(smearprep_path(), {"300" + std::string(100000, 'x'), binary.substr(0, 40) + "-nots" + binary});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string line = "$fermi tmstrt=   300.0 hlcrt=-1.0E0 stop=1.E-99 noerf nue=      0";
  EXPECT_EQ(job.read("control"), "$title\n" + line + std::string(90 - line.size(), ' ') + "\n$end\n");
}

TEST(HostileInput, MegabyteLinesInControlAndOrbitals) {
  JobDir job;
  // 1048576 leading zeros leave the value at 5000.0, which the result line must show.
  const std::string digits = std::string(1 << 20, '0') + "5000.0";
  job.write("control", "$fermi tmstrt=" + digits + " addTS\n$end\n");
  // The x at the end keeps the blanks inside the line, so they may not be trimmed.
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
  EXPECT_EQ(out.substr(0, 9 + (1 << 20) + 2), m.substr(0, 9 + (1 << 20) + 2));
}


// ---- Runs that end before they are done: signals, a second run, failing outside programs.

const std::string standins_path = std::string(SMEAR_STANDINS) + ":/usr/local/bin:/usr/bin:/bin";

// A tool started in the background as the leader of its own process group, as a shell
// starts a job: standard output to /dev/null, standard error kept.
class Background {
 public:
  // The error file lies beside the job directory, not in it, so checks of the directory's files do
  // not meet it.
  Background(const JobDir& job, const std::string& tool, const std::vector<std::string>& args,
             const std::map<std::string, std::string>& env)
      : err_path_(job.path() + ".stderr") {
    // Parent and child both call setpgid(), so the group exists whichever of them runs first. A
    // kill to the negative id right after the constructor therefore finds it.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setpgid(0, 0);
      const int in = ::open("/dev/null", O_RDONLY), out = ::open("/dev/null", O_WRONLY);
      const int err = ::open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (in < 0 || out < 0 || err < 0 || ::chdir(job.path().c_str()) != 0) ::_exit(127);
      ::dup2(in, 0);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::setenv("PATH", standins_path.c_str(), 1);
      ::setenv("LC_ALL", "C", 1);
      for (const auto& [k, v] : env) ::setenv(k.c_str(), v.c_str(), 1);
      // Ignored signals stay ignored across execv(), which would make the signal tests depend on
      // how the test program was started.
      smeartest::default_signals();
      std::vector<std::string> strings = {tool};
      strings.insert(strings.end(), args.begin(), args.end());
      // The pointers refer into strings, which is complete by now and must not grow any more;
      // execv() needs the null pointer at the end.
      std::vector<char*> argv;
      for (auto& a : strings) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(tool.c_str(), argv.data());
      ::_exit(127);
    }
    ::setpgid(pid_, pid_);
  }
  ~Background() {
    // A test that stopped early does not wait for a slow stand-in.
    if (pid_ > 0) {
      ::kill(-pid_, SIGKILL);
      // Collects the killed leader. After an earlier finish() the id is -1 and this branch is
      // skipped.
      finish();
    }
    ::unlink(err_path_.c_str());
  }
  // Valid until finish(), which sets it to -1. Passing that to kill() would signal every process
  // the user may reach, so signals have to be sent first.
  pid_t pid() const { return pid_; }
  // Exit status, or 128 + the signal that ended it; and what it said on standard error.
  int finish() {
    // To be called once: it waits without a time limit and then gives the id up, since the system
    // may use it again. A tool that exits with 130 and one killed by SIGINT both give 130.
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  std::string err() const { return smeartest::read_file(err_path_); }

 private:
  pid_t pid_ = -1;
  std::string err_path_;
};

bool wait_for_file(const std::string& path) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  struct stat st;
  while (::stat(path.c_str(), &st) != 0) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// The process id that the stand-in kdg writes to its mark once it has cut control;
// 0 when none came.
pid_t wait_for_pid(const std::string& mark) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  for (;;) {
    // A mark that is still empty reads as 0, so the loop goes on until a number is there or 20
    // seconds have passed.
    const pid_t pid = std::atoi(smeartest::read_file(mark).c_str());
    if (pid > 0 || std::chrono::steady_clock::now() > give_up) return pid > 0 ? pid : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// Whether a process still runs (a zombie does not).
bool still_runs(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  // The line starts with the id, the name in parentheses and the state letter. The name may itself
  // hold blanks and parentheses, so the last closing one is taken; the state is two characters
  // further.
  const std::size_t close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

// A control of about 100 KB, so that the slow kdg leaves it cut in the middle.
std::string large_control() {
  std::string c = "$title\n$dft\n   functional b3-lyp\n$fermi tmstrt=  1000.0 hlcrt=-1.0E0 addTS noerf nue=0\n";
  // Filled with numbered lines up to about 100000 bytes, so that a lost or doubled piece shows in
  // the comparison. The $fermi line near the top leaves the bulk behind it.
  for (int i = 0; c.size() < 100000; ++i) c += "$group" + std::to_string(i) + " value " + std::to_string(i * 7) + "\n";
  return c + "$end\n";
}

const char* const interrupted = "smearprep: interrupted; control restored\n";

struct SignalCase {
  const char* label;
  int signal;
  bool to_group;  // to the tool's process group, as a terminal sends it; else to the tool alone
};

class SignalTest : public ::testing::TestWithParam<SignalCase> {};

TEST_P(SignalTest, SmearprepPutsControlBackWhileKdgRewritesIt) {
  const SignalCase c = GetParam();
  JobDir job;
  const std::string control = large_control();
  job.write("control", control);
  const std::string mark = job.path() + ".mark";
  Background run(job, SMEARPREP_PATH, {"300"}, {{"KDG_SLEEP", "30"}, {"KDG_ON", "fermi"}, {"KDG_MARK", mark}});
  const pid_t kdg = wait_for_pid(mark);
  ASSERT_GT(kdg, 0);
  // Without this the signal could arrive before kdg has touched control, and the restoring would
  // not be tested.
  ASSERT_LT(job.read("control").size(), control.size()) << "kdg has cut control";
  // A negative id addresses the whole group. kdg has a group of its own, so the signal does not
  // reach it in either case; smearprep has to end it, as the check of kdg below shows.
  ASSERT_EQ(::kill(c.to_group ? -run.pid() : run.pid(), c.signal), 0);
  EXPECT_EQ(run.finish(), 128 + c.signal);
  EXPECT_EQ(run.err(), interrupted);
  EXPECT_EQ(job.read("control"), control);
  for (const char* name : {"control.before-smearprep", ".smear.lock", ".tmpxx"}) EXPECT_FALSE(job.exists(name)) << name;
  EXPECT_FALSE(still_runs(kdg)) << "kdg ended with the run";
  ::unlink(mark.c_str());
}

TEST_P(SignalTest, SmearixStopsTheConverterAndLeavesNoWorkFile) {
  const SignalCase c = GetParam();
  JobDir job;
  job.copy_in(smeartest::test_data("jobs/closed.molden"), "orbitals.molden");
  job.write("control", smeartest::control_with_temperature("5000.0"));
  const std::string mark = job.path() + ".mark";
  Background run(job, smeartest::smearix_path(), {}, {{"TM2MOLDEN_SLEEP", "30"}, {"TM2MOLDEN_MARK", mark}});
  ASSERT_TRUE(wait_for_file(mark));
  ASSERT_EQ(::kill(c.to_group ? -run.pid() : run.pid(), c.signal), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(run.finish(), 128 + c.signal);
  // 10 seconds is well under the converter's sleep of 30, so a run that waited for it fails.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10)) << "the converter was waited for";
  EXPECT_EQ(run.err(), "smearix: interrupted\n");
  for (const char* name : {"tmpinp", "molden.new", ".tmpxout", ".smear.lock", "molden.input"})
    EXPECT_FALSE(job.exists(name)) << name;
  ::unlink(mark.c_str());
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalTest,
                         ::testing::Values(SignalCase{"int_to_group", SIGINT, true},
                                           SignalCase{"term_to_group", SIGTERM, true},
                                           SignalCase{"hup_to_group", SIGHUP, true},
                                           SignalCase{"int_to_tool", SIGINT, false},
                                           SignalCase{"term_to_tool", SIGTERM, false}),
                         [](const auto& info) { return std::string(info.param.label); });

// Signals at the two edges of the run, made to arrive there by a stand-in for the
// system call: while the lock is taken (the run has changed nothing and leaves no lock
// file), and once the edit is complete (held back while the copy is removed: the run
// ends as complete, control keeps the new line and the message claims no restoring).
TEST(SignalAtTheEdges, ControlAndTheMessageAgree) {
  JobDir plain;
  plain.write("control", large_control());
  ASSERT_EQ(plain.run(SMEARPREP_PATH, {"300"}).status, 0);
  const std::string edited = plain.read("control");
  struct Edge {
    const char* label;
    // Environment variable and value that tell the preloaded library at which call to raise the
    // signal.
    std::pair<std::string, std::string> call;
    std::string out, err, control;
  };
  // At the first edge nothing has been announced and the old control stands. At the second the
  // edit is announced and kept, yet the exit status still tells of the signal.
  const Edge edges[] = {
      {"taking the lock", {"SIGNAL_AT_FLOCK", "1"}, "", interrupted, large_control()},
      {"removing the copy", {"SIGNAL_AT_UNLINK", "control.before-smearprep"}, " modifying <control> file\n",
       "smearprep: interrupted; control holds the new $fermi line\n", edited},
  };
  for (const Edge& e : edges) {
    for (const int sig : {SIGINT, SIGTERM, SIGHUP}) {
      SCOPED_TRACE(std::string(e.label) + ", signal " + std::to_string(sig));
      JobDir job;
      job.write("control", large_control());
      // ASAN_OPTIONS matters in a build with AddressSanitizer, whose runtime otherwise refuses to
      // start when another library is loaded ahead of it.
      const RunResult r = job.run(SMEARPREP_PATH, {"300"},
                                  {{"LD_PRELOAD", SIGNAL_AT_CALL_PATH},
                                   {"ASAN_OPTIONS", "verify_asan_link_order=0"},
                                   e.call,
                                   {"SIGNAL_AT_SIGNAL", std::to_string(sig)}});
      EXPECT_EQ(r.status, 128 + sig) << r.err;
      EXPECT_EQ(r.out, e.out);
      EXPECT_EQ(r.err, e.err);
      EXPECT_EQ(job.read("control"), e.control);
      for (const char* name : {"control.before-smearprep", ".smear.lock"}) EXPECT_FALSE(job.exists(name)) << name;
    }
  }
}

// A control that is a symbolic link stays one, and its target is what goes back; a
// control with another hard link stays that link.
struct LinkedCase {
  const char* label;
  bool hard;
  std::map<std::string, std::string> env;
  int signal;  // sent while kdg has cut control; 0 for none
  int status;
  std::string err;
  bool edited;  // the target holds the new line (else it is as before)
};

class LinkedControlTest : public ::testing::TestWithParam<LinkedCase> {};

TEST_P(LinkedControlTest, FileIsRestoredAndTheLinkStays) {
  const LinkedCase& c = GetParam();
  // elsewhere holds the real file, job the link to it, and plain supplies the edited text from a
  // run on an ordinary control.
  JobDir elsewhere, plain, job;
  const std::string control = large_control();
  plain.write("control", control);
  ASSERT_EQ(plain.run(SMEARPREP_PATH, {"300"}).status, 0);
  elsewhere.write("shared-control", control);
  // A mode other than the usual default, so that a control put back as a fresh file with default
  // permissions would be noticed at the end.
  ASSERT_EQ(::chmod(elsewhere.path("shared-control").c_str(), 0640), 0);
  const std::string target = elsewhere.path("shared-control");
  if (c.hard) {
    // A hard link needs both job directories on one file system.
    ASSERT_EQ(::link(target.c_str(), job.path("control").c_str()), 0);
  } else {
    ASSERT_EQ(::symlink(target.c_str(), job.path("control").c_str()), 0);
  }
  const std::string mark = job.path() + ".mark";
  std::map<std::string, std::string> env = c.env;
  env["KDG_MARK"] = mark;
  Background run(job, SMEARPREP_PATH, {"300"}, env);
  if (c.signal != 0) {
    ASSERT_GT(wait_for_pid(mark), 0);
    ASSERT_EQ(::kill(run.pid(), c.signal), 0);
  }
  EXPECT_EQ(run.finish(), c.status);
  EXPECT_EQ(run.err(), c.err);
  struct stat st, named;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  if (c.hard) {
    // lstat() looks at the name itself: with stat(), a symbolic link to the target would pass as
    // the same file.
    ASSERT_EQ(::lstat(job.path("control").c_str(), &named), 0);
    EXPECT_EQ(named.st_ino, st.st_ino) << "control is the same file";
  } else {
    char text[4096];
    // readlink() adds no terminating zero and returns -1 for a name that is no link; the empty
    // string then differs from target.
    const ssize_t n = ::readlink(job.path("control").c_str(), text, sizeof text);
    EXPECT_EQ(n > 0 ? std::string(text, static_cast<std::size_t>(n)) : std::string(), target) << "control is the link";
  }
  EXPECT_EQ(smeartest::read_file(target), c.edited ? plain.read("control") : control);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const char* name : {"control.before-smearprep", "control.smearprep-link", ".smear.lock"})
    EXPECT_FALSE(job.exists(name)) << name;
  ::unlink(mark.c_str());
}

// KDG_ON picks the call that misbehaves: smearprep runs kdg for the fermi group and then for end.
// In kdg_replaces_the_link the fermi call has already succeeded when the end call fails, and the
// link itself has to be put back too.
INSTANTIATE_TEST_SUITE_P(
    Linked, LinkedControlTest,
    ::testing::Values(
        LinkedCase{"completes", false, {}, 0, 0, "", true},
        LinkedCase{"kdg_fails", false, {{"KDG_TRUNCATE", "1"}, {"KDG_FAIL", "3"}, {"KDG_ON", "fermi"}}, 0, 1,
                   "smearprep: kdg fermi failed (exit status 3); control restored\n", false},
        LinkedCase{"kdg_replaces_the_link", false, {{"KDG_REPLACE", "1"}, {"KDG_FAIL", "3"}, {"KDG_ON", "end"}}, 0, 1,
                   "smearprep: kdg end failed (exit status 3); control restored\n", false},
        LinkedCase{"signal_during_kdg", false, {{"KDG_SLEEP", "30"}, {"KDG_ON", "fermi"}}, SIGTERM, 128 + SIGTERM,
                   interrupted, false},
        LinkedCase{"hard_link_kdg_fails", true, {{"KDG_TRUNCATE", "1"}, {"KDG_FAIL", "3"}, {"KDG_ON", "fermi"}}, 0, 1,
                   "smearprep: kdg fermi failed (exit status 3); control restored\n", false},
        LinkedCase{"hard_link_signal_during_kdg", true, {{"KDG_SLEEP", "30"}, {"KDG_ON", "fermi"}}, SIGINT,
                   128 + SIGINT, interrupted, false}),
    [](const auto& info) { return std::string(info.param.label); });

// SIGKILL leaves kdg going on and the copy in place: the next run refuses until the
// user has chosen.
TEST(KilledRun, SmearprepCopyStaysAndTheNextRunRefuses) {
  JobDir job;
  const std::string control = large_control();
  job.write("control", control);
  const std::string mark = job.path() + ".mark";
  Background run(job, SMEARPREP_PATH, {"300"}, {{"KDG_SLEEP", "30"}, {"KDG_ON", "fermi"}, {"KDG_MARK", mark}});
  const pid_t kdg = wait_for_pid(mark);
  ASSERT_GT(kdg, 0);
  ASSERT_EQ(::kill(run.pid(), SIGKILL), 0);
  // Here finish() sees a real death by signal, 137; smearprep had no chance to restore or tidy up.
  EXPECT_EQ(run.finish(), 128 + SIGKILL);
  // kdg runs on, in a process group of its own; it is ended here.
  EXPECT_TRUE(still_runs(kdg));
  // Ended by its group, so that programs it may have started go as well. Left alone, it could
  // still be writing control during the next run.
  if (kdg > 0) ::kill(-::getpgid(kdg), SIGKILL);
  EXPECT_EQ(job.read("control.before-smearprep"), control);
  // The lock of the dead run does not stand in the way: the message is about the copy, which may
  // be the last whole control.
  const RunResult again = job.run(SMEARPREP_PATH, {"300"});
  EXPECT_EQ(again.status, 1);
  EXPECT_EQ(again.out, "");
  EXPECT_EQ(again.err,
            "smearprep: a copy of control from an interrupted run is here (control.before-smearprep): keep the one "
            "you want, then run again\n");
  EXPECT_EQ(job.read("control.before-smearprep"), control);
  ::unlink(mark.c_str());
}


// A lock held by another process: both tools refuse and change nothing.
TEST(OneRunAtATime, HeldLockIsRefused) {
  struct Case {
    std::string tool;
    std::vector<std::string> args;
    std::string err;
  };
  for (const Case& c : {Case{SMEARPREP_PATH, {"300"}, "smearprep: another smearprep or smearix runs in this directory\n"},
                        Case{smeartest::smearix_path(), {}, "smearix: another smearprep or smearix runs in this directory\n"}}) {
    JobDir job;
    const std::string control = smeartest::control_with_temperature("5000.0");
    job.write("control", control);
    job.write("molden.input", "mine\n");
    job.copy_in(smeartest::test_data("jobs/closed.molden"), "orbitals.molden");
    const int fd = ::open(job.path(".smear.lock").c_str(), O_RDWR | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    // flock() locks belong to the open file, not to its name, so the tool, opening .smear.lock for
    // itself, finds it taken. The lock has to last until the run has ended, which is why fd is
    // closed after it.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const RunResult r = job.run(c.tool, c.args);
    ::close(fd);
    EXPECT_EQ(r.status, 1) << c.tool;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(job.read("control"), control);
    // The converter has not run: orbitals.molden was there to be delivered, yet molden.input keeps
    // its old text.
    EXPECT_EQ(job.read("molden.input"), "mine\n");
    for (const char* name : {"control.before-smearprep", "tmpout", "tmpinp"}) EXPECT_FALSE(job.exists(name)) << name;
    EXPECT_TRUE(job.exists(".smear.lock")) << "the holder's lock file stays";
  }
}

// Two runs started together, many times over: each either completes or is refused,
// and the files always end as one complete run leaves them.
TEST(OneRunAtATime, RacingRunsNeverMixTheirEdits) {
  const std::string refused_prep = "smearprep: another smearprep or smearix runs in this directory\n";
  const std::string refused_ix = "smearix: another smearprep or smearix runs in this directory\n";
  JobDir reference;
  std::string control = "$title\n$dft\n   functional b3-lyp\n";
  for (int i = 0; i < 20; ++i) control += "$group" + std::to_string(i) + "\n";
  control += "$fermi tmstrt=  1000.0 hlcrt=-1.0E0 addTS noerf nue=0\n$end\n";
  reference.write("control", control);
  reference.copy_in(smeartest::test_data("jobs/open.molden"), "orbitals.molden");
  ASSERT_EQ(reference.run(SMEARPREP_PATH, {"5000"}).status, 0);
  ASSERT_EQ(reference.run(smeartest::smearix_path()).status, 0);
  const std::string prepared = reference.read("control"), rewritten = reference.read("molden.input");
  int refusals = 0;
  for (int round = 0; round < 40; ++round) {
    JobDir job;
    job.write("control", control);
    job.copy_in(smeartest::test_data("jobs/open.molden"), "orbitals.molden");
    {
      // Either both run one after the other or one is refused. In the first case the second run
      // edits a control that is already edited and must arrive at the same bytes.
      Background a(job, SMEARPREP_PATH, {"5000"}, {}), b(job, SMEARPREP_PATH, {"5000"}, {});
      const int sa = a.finish(), sb = b.finish();
      EXPECT_TRUE(sa == 0 || (sa == 1 && a.err() == refused_prep)) << sa << a.err();
      EXPECT_TRUE(sb == 0 || (sb == 1 && b.err() == refused_prep)) << sb << b.err();
      // Counted for the printed summary alone; how many runs collide depends on timing, so no
      // number is expected.
      refusals += (sa != 0) + (sb != 0);
      EXPECT_EQ(job.read("control"), prepared) << "round " << round;
    }
    {
      // Starts from the control that the first pair left, whose $fermi line gives the temperature
      // of 5000.
      Background a(job, smeartest::smearix_path(), {}, {}), b(job, smeartest::smearix_path(), {}, {});
      const int sa = a.finish(), sb = b.finish();
      EXPECT_TRUE(sa == 0 || (sa == 1 && a.err() == refused_ix)) << sa << a.err();
      EXPECT_TRUE(sb == 0 || (sb == 1 && b.err() == refused_ix)) << sb << b.err();
      EXPECT_EQ(job.read("molden.input"), rewritten) << "round " << round;
    }
    EXPECT_FALSE(job.exists(".smear.lock"));
  }
  std::printf("refused runs: %d of 80 smearprep runs\n", refusals);
}

// A run holds the lock for as long as its kdg works: a second run started meanwhile
// is refused.
TEST(OneRunAtATime, SecondRunDuringASlowKdgIsRefused) {
  JobDir job;
  const std::string control = large_control();
  job.write("control", control);
  const std::string mark = job.path() + ".mark";
  // The sleep of one second keeps kdg at work, and with it the lock held, while the other tool is
  // started.
  Background first(job, SMEARPREP_PATH, {"300"}, {{"KDG_SLEEP", "1"}, {"KDG_ON", "fermi"}, {"KDG_MARK", mark}});
  ASSERT_GT(wait_for_pid(mark), 0);
  const RunResult second = job.run(smeartest::smearix_path());
  EXPECT_EQ(second.status, 1);
  EXPECT_EQ(second.err, "smearix: another smearprep or smearix runs in this directory\n");
  EXPECT_EQ(first.finish(), 0) << first.err();
  const std::string done = job.read("control");
  // The text has 65 characters and gets 25 blanks to fill 90 columns; with its newline and the 5
  // bytes of $end that makes 96.
  EXPECT_EQ(done.substr(done.size() - 96), "$fermi tmstrt=   300.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=0" +
                                               std::string(25, ' ') + "\n$end\n");
  ::unlink(mark.c_str());
}

// A kdg that fails, or that takes away more than it should: control goes back.
struct KdgFault {
  const char* label;
  std::map<std::string, std::string> env;
  std::string err;
};

class KdgFaultTest : public ::testing::TestWithParam<KdgFault> {};

TEST_P(KdgFaultTest, ControlIsRestored) {
  const KdgFault& c = GetParam();
  JobDir job;
  // Seven lines, so that the messages can name the first one missing: 1 when kdg empties control,
  // 4 when it cuts it.
  const std::string control =
      "$title\n$operating system unix\n$dft\n   functional b3-lyp\n   gridsize   m4\n"
      "$fermi tmstrt=  1000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=0\n$end\n";
  job.write("control", control);
  ASSERT_EQ(::chmod(job.path("control").c_str(), 0640), 0);
  const RunResult r = job.run(SMEARPREP_PATH, {"300"}, c.env);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(job.read("control"), control);
  struct stat st;
  ASSERT_EQ(::stat(job.path("control").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  for (const char* name : {"control.before-smearprep", ".smear.lock"}) EXPECT_FALSE(job.exists(name)) << name;
}

// The first two faults show in kdg's exit status. In the last two no failure is reported, and
// smearprep notices the loss by the lines that are gone from control.
INSTANTIATE_TEST_SUITE_P(
    Faults, KdgFaultTest,
    ::testing::Values(
        KdgFault{"fails", {{"KDG_FAIL", "3"}, {"KDG_ON", "fermi"}},
                 "smearprep: kdg fermi failed (exit status 3); control restored\n"},
        KdgFault{"disk_full", {{"KDG_FAIL", "1"}, {"KDG_TRUNCATE", "1"}, {"KDG_ON", "end"}},
                 "smearprep: kdg end failed (exit status 1); control restored\n"},
        KdgFault{"empties_control", {{"KDG_EMPTY", "1"}, {"KDG_ON", "fermi"}},
                 "smearprep: kdg removed more than the $fermi group and $end (line 1 of control is gone); control "
                 "restored\n"},
        KdgFault{"cuts_control", {{"KDG_TRUNCATE", "1"}, {"KDG_ON", "end"}},
                 "smearprep: kdg removed more than the $fermi group and $end (line 4 of control is gone); control "
                 "restored\n"}),
    [](const auto& info) { return std::string(info.param.label); });

// A converter that fails: the run stops before anything is read or rewritten.
TEST(FailingConverter, StopsTheRunWithItsStatus) {
  struct Case {
    std::map<std::string, std::string> env;
    int exit_status;
  };
  for (const Case& c : {Case{{{"TM2MOLDEN_FAIL", "1"}, {"TM2MOLDEN_TRUNCATE", "30"}}, 1},
                        Case{{{"TM2MOLDEN_FAIL", "7"}}, 7}}) {
    JobDir job;
    job.copy_in(smeartest::test_data("jobs/closed.molden"), "orbitals.molden");
    job.write("control", smeartest::control_with_temperature("5000.0"));
    const RunResult r = job.run(smeartest::smearix_path(), {}, c.env);
    // The converter's own status appears in the message; smearix itself exits with 1 in both
    // cases.
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, " Smearix TURBOMOLE conversion tool\n \n running tm2molden ...\n");
    EXPECT_EQ(r.err, "smearix: tm2molden failed (exit status " + std::to_string(c.exit_status) + ")\n");
    std::string written = job.read("orbitals.molden");
    if (c.env.count("TM2MOLDEN_TRUNCATE")) {
      std::size_t at = 0;
      for (int i = 0; i < 30; ++i) at = written.find('\n', at) + 1;
      written.resize(at);
    }
    EXPECT_EQ(job.read("molden.input"), written) << "as the converter left it";
    for (const char* name : {"molden.new", "tmpinp", ".tmpxout", ".smear.lock"}) EXPECT_FALSE(job.exists(name)) << name;
  }
}

// A directory of the programs smearix and the stand-in converter start, without mv.
std::string path_without_mv(const JobDir& job) {
  ::mkdir(job.path("bin").c_str(), 0755);
  for (const char* tool : {"rm", "grep", "sed", "gawk", "cp", "chmod", "cat", "head", "ln", "sleep"}) {
    for (const char* dir : {"/usr/bin/", "/bin/"}) {
      const std::string from = std::string(dir) + tool;
      if (::access(from.c_str(), X_OK) == 0) {
        EXPECT_EQ(::symlink(from.c_str(), job.path(std::string("bin/") + tool).c_str()), 0) << tool;
        break;
      }
    }
  }
  // No system directory is on this path, so mv cannot be found.
  return std::string(SMEAR_STANDINS) + ":" + job.path("bin");
}

TEST(FailingMove, MoldenNewIsRemovedAndTheRunFails) {
  JobDir job;
  job.copy_in(smeartest::test_data("jobs/closed.molden"), "orbitals.molden");
  job.write("control", smeartest::control_with_temperature("5000.0"));
  const RunResult r = job.run(smeartest::smearix_path(), {}, {{"PATH", path_without_mv(job)}});
  EXPECT_EQ(r.status, 1);
  // This message is the shell's own, and 127 below is the status a shell gives for a command it
  // cannot find.
  EXPECT_NE(r.err.find("mv: not found\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("smearix: mv molden.new molden.input failed (exit status 127); molden.input is as tm2molden "
                       "wrote it\n"),
            std::string::npos)
      << r.err;
  EXPECT_EQ(r.out.find("FOsum"), std::string::npos);
  EXPECT_EQ(job.read("molden.input"), job.read("orbitals.molden"));
  EXPECT_FALSE(job.exists("molden.new"));
}

// A link planted as molden.new is replaced, never written through.
TEST(HostileInput, PlantedMoldenNewLinkIsNotFollowed) {
  JobDir plain, planted;
  // The same job twice, once without the link, so that output and result can be compared.
  for (const JobDir* job : {&plain, &planted}) {
    job->copy_in(smeartest::test_data("jobs/closed.molden"), "orbitals.molden");
    job->write("control", smeartest::control_with_temperature("5000.0"));
  }
  planted.write("victim.txt", "precious\n");
  ASSERT_EQ(::symlink("victim.txt", planted.path("molden.new").c_str()), 0);
  const RunResult a = plain.run(smeartest::smearix_path()), b = planted.run(smeartest::smearix_path());
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(b.out, a.out);
  // Writing through the link would have replaced this text; the new orbitals have to go into a
  // file of their own.
  EXPECT_EQ(planted.read("victim.txt"), "precious\n");
  EXPECT_EQ(planted.read("molden.input"), plain.read("molden.input"));
  EXPECT_FALSE(planted.exists("molden.new"));
}

}  // namespace
