// smearcube when things go wrong around it: signals, outputs that are devices or FIFOs,
// a link planted where a partial file was once named, a renderer that hangs, and a
// report that cannot be written. Nothing half-written may stay behind.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string last_line(const std::string& text) {
  std::istringstream in(text);
  std::string line, last;
  while (std::getline(in, line)) last = line;
  return last;
}

// A run of smearcube in `job` that the test can signal: standard output and error go
// to files in `scratch` unless `in_child` (run just before the tool starts) changes
// them. No core files, whatever the signal.
struct Started {
  pid_t pid = -1;
  std::string out_path, err_path;

  Started(const JobDir& job, const JobDir& scratch, const std::vector<std::string>& args,
      const std::vector<std::string>& env = {}, const std::function<void()>& in_child = {})
      : out_path(scratch.path("stdout")), err_path(scratch.path("stderr")) {
    std::vector<std::string> argv_s = {smearcube};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<std::string> env_s = {"LC_ALL=C"};
    bool has_path = false;
    for (const std::string& e : env) has_path |= e.rfind("PATH=", 0) == 0;
    if (!has_path) env_s.push_back("PATH=/usr/bin:/bin");
    env_s.insert(env_s.end(), env.begin(), env.end());
    std::vector<char*> argv, envp;
    for (std::string& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (std::string& e : env_s) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid = ::fork();
    if (pid == 0) {
      const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || ::chdir(job.path().c_str()) != 0) ::_exit(127);
      ::dup2(out, 1);
      ::dup2(err, 2);
      ::close(out);
      ::close(err);
      const struct rlimit no_core = {0, 0};
      ::setrlimit(RLIMIT_CORE, &no_core);
      smeartest::default_signals();
      if (in_child) in_child();
      ::execve(smearcube.c_str(), argv.data(), envp.data());
      ::_exit(127);
    }
  }
  // The raw wait status.
  int wait() const {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return status;
  }
  std::string err() const { return smeartest::read_file(err_path); }
};

bool signalled_by(int status, int sig) { return WIFSIGNALED(status) && WTERMSIG(status) == sig; }
int exit_status(int status) { return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status); }

std::size_t partial_files(const std::string& dir) {
  std::size_t n = 0;
  for (const std::string& name : entries(dir)) n += name.find(".partial.") != std::string::npos;
  return n;
}

template <class Condition>
bool wait_until(Condition done, int seconds = 30) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Whether a process has ended (gone, or a zombie waiting for its new parent).
bool ended(pid_t pid) {
  std::istringstream stat(smeartest::read_file("/proc/" + std::to_string(pid) + "/stat"));
  std::string text = stat.str();
  if (text.empty()) return true;
  const std::size_t paren = text.rfind(')');
  return paren != std::string::npos && text.size() > paren + 2 && text[paren + 2] == 'Z';
}

// ---------------------------------------------------------------------------------
// Signals.

class SmearcubeSignalTest : public ::testing::TestWithParam<int> {};

// Every terminating signal during a slow run (the cube and the JSON report under way)
// removes both partial files; the run dies of the signal. (A run over several files is
// interrupted in SmearcubeConsole.InterruptedRunLeavesNoPartialCubes.)
TEST_P(SmearcubeSignalTest, LeavesNoPartialFiles) {
  const int sig = GetParam();
  JobDir job, scratch;
  job.copy_in(test_data("molden/benzene.molden"), "a.molden");
  const Started run(job, scratch, {"--large", "--spacing", "0.03", "-j", "2", "--json", "r.json", "a.molden"});
  EXPECT_TRUE(wait_until([&] { return partial_files(job.path()) >= 2; }));
  EXPECT_EQ(partial_files(job.path()), 2u);
  ::kill(run.pid, sig);
  const int status = run.wait();
  EXPECT_TRUE(signalled_by(status, sig)) << status;
  EXPECT_EQ(entries(job.path()), std::vector<std::string>{"a.molden"});
}

INSTANTIATE_TEST_SUITE_P(Terminating, SmearcubeSignalTest,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM),
                         [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

// A signal the run was started with ignored stays ignored: the run goes on to its end.
TEST(SmearcubeSignals, IgnoredSignalStaysIgnored) {
  JobDir job, scratch;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  const Started run(job, scratch, {"--spacing", "0.05", "-j", "1", "h2.molden"}, {}, [] { ::signal(SIGHUP, SIG_IGN); });
  EXPECT_TRUE(wait_until([&] { return partial_files(job.path()) >= 1 || ended(run.pid); }));
  ::kill(run.pid, SIGHUP);
  EXPECT_EQ(exit_status(run.wait()), 0) << run.err();
  EXPECT_EQ(entries(job.path()), (std::vector<std::string>{"density.cube", "h2.molden"}));
}

// ---------------------------------------------------------------------------------
// Outputs that are not regular files, and names planted in advance.

// Links planted at the names partial files had before (NAME.partial.PID, the PID known
// to whoever starts the run) are left alone: the victim keeps its text, the cube and
// the JSON report are written.
TEST(SmearcubeOutputs, LinkAtTheOldPartialNameIsNotFollowed) {
  JobDir job, scratch;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  job.write("victim.txt", "precious\n");
  const Started run(job, scratch, {"--spacing", "0.4", "--json", "r.json", "h2.molden"}, {}, [] {
    const std::string pid = std::to_string(::getpid());
    if (::symlink("victim.txt", ("density.cube.partial." + pid).c_str()) != 0 ||
        ::symlink("victim.txt", ("r.json.partial." + pid).c_str()) != 0)
      ::_exit(126);
  });
  ASSERT_EQ(exit_status(run.wait()), 0) << run.err();
  EXPECT_EQ(job.read("victim.txt"), "precious\n");
  std::size_t links = 0;
  for (const std::string& name : entries(job.path())) {
    struct stat st {};
    ASSERT_EQ(::lstat(job.path(name).c_str(), &st), 0);
    if (S_ISLNK(st.st_mode)) ++links;
  }
  EXPECT_EQ(links, 2u);
  EXPECT_EQ(job.read("density.cube").rfind("smearcube: total density of the occupations of h2.molden\n", 0), 0u);
  EXPECT_EQ(job.read("r.json").substr(0, 1), "{");
}

// A JSON file named as the run's cube or picture would replace it: refused before
// anything is read or written (each output's partial file is its own, so nothing else
// would stop it).
TEST(SmearcubeOutputs, JsonOverAnotherOutputIsRefused) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  for (const Case& c : {Case{{"--json=fod.cube"}, "smearcube: fod.cube (the default cube) and --json fod.cube are the same file\n"},
                        Case{{"--png", "--json=./fod.png"},
                             "smearcube: fod.png (the picture of the cube) and --json ./fod.png are the same file\n"}}) {
    JobDir job;
    job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
    std::vector<std::string> args = c.args;
    args.push_back("h2.molden");
    const RunResult r = job.run(smearcube, args);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(entries(job.path()), std::vector<std::string>{"h2.molden"});
  }
}

// A FIFO as the cube is written in place: its reader gets the same bytes as a file.
TEST(SmearcubeOutputs, FifoReceivesTheCube) {
  JobDir job, scratch;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  ASSERT_EQ(job.run(smearcube, {"--spacing", "0.4", "h2.molden"}).status, 0);
  ASSERT_EQ(::mkfifo(job.path("pipe.cube").c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = smeartest::read_file(job.path("pipe.cube")); });
  const RunResult r = job.run(smearcube, {"--spacing", "0.4", "-o", "pipe.cube", "h2.molden"});
  reader.join();
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(got, job.read("density.cube"));
  struct stat st {};
  ASSERT_EQ(::lstat(job.path("pipe.cube").c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(job.path()), (std::vector<std::string>{"density.cube", "h2.molden", "pipe.cube"}));
}

// /dev/stdout, when standard output is a regular file, is written in place: the
// system's link stays, the file gets the cube.
TEST(SmearcubeOutputs, DescriptorLinkIsWrittenInPlace) {
  JobDir job, scratch;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  ASSERT_EQ(job.run(smearcube, {"--spacing", "0.4", "h2.molden"}).status, 0);
  const Started run(job, scratch, {"-q", "--spacing", "0.4", "-o", "/dev/stdout", "h2.molden"});
  EXPECT_EQ(exit_status(run.wait()), 0) << run.err();
  EXPECT_EQ(smeartest::read_file(run.out_path), job.read("density.cube"));
  struct stat st {};
  ASSERT_EQ(::lstat("/dev/stdout", &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  for (const std::string& name : entries("/dev")) EXPECT_EQ(name.find(".partial."), std::string::npos) << name;
}

// A device node as the cube (made here, in a temporary folder) is written in place and
// stays the device it was: the null device takes the cube, the full one refuses it.
TEST(SmearcubeOutputs, DeviceNodeIsWrittenInPlaceNeverReplaced) {
  if (::geteuid() != 0) GTEST_SKIP() << "device nodes can be made by root only";
  struct Case {
    const char* name;
    unsigned minor;  // of the memory devices, major 1
    int status;
    std::string error;
  };
  for (const Case& c : {Case{"null", 3, 0, ""}, Case{"full", 7, 1, "full: cannot be written: No space left on device"}}) {
    JobDir job;
    job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
    ASSERT_EQ(::mknod(job.path(c.name).c_str(), S_IFCHR | 0666, makedev(1, c.minor)), 0) << c.name;
    const RunResult r = job.run(smearcube, {"--spacing", "0.4", "-o", c.name, "h2.molden"});
    EXPECT_EQ(r.status, c.status) << c.name << r.err;
    if (!c.error.empty()) {
      EXPECT_EQ(last_line(r.err), c.error) << c.name;
    }
    struct stat st {};
    ASSERT_EQ(::lstat(job.path(c.name).c_str(), &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << c.name;
    EXPECT_EQ(st.st_rdev, makedev(1, c.minor)) << c.name;
    std::vector<std::string> left = {c.name, "h2.molden"};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(entries(job.path()), left) << c.name;
  }
}

// ---------------------------------------------------------------------------------
// The renderer: a stand-in `java` that never finishes, with a child of its own.

struct HangingRenderer {
  JobDir bin, tmp;  // the stand-in's folder, and TMPDIR for the run's scratch folder
  HangingRenderer() {
    bin.write("java",
              "#!/bin/sh\n"
              "sleep 600 &\n"
              "echo $$ $! > \"$RENDERER_PIDS.tmp\"\n"
              "mv \"$RENDERER_PIDS.tmp\" \"$RENDERER_PIDS\"\n"
              "wait\n");
    std::filesystem::permissions(bin.path("java"), std::filesystem::perms::owner_all);
  }
  std::vector<std::string> env() const {
    return {"PATH=" + bin.path() + ":/usr/bin:/bin", "TMPDIR=" + tmp.path(), "RENDERER_PIDS=" + bin.path("pids")};
  }
  std::vector<pid_t> pids() const {
    std::istringstream in(bin.read("pids"));
    std::vector<pid_t> p;
    for (pid_t v; in >> v;) p.push_back(v);
    return p;
  }
  // The stand-in and its child are gone and so is the scratch folder.
  void expect_cleaned_up() const {
    const std::vector<pid_t> p = pids();
    EXPECT_EQ(p.size(), 2u);
    for (pid_t pid : p) EXPECT_TRUE(wait_until([&] { return ended(pid); }, 10)) << pid;
    EXPECT_EQ(entries(tmp.path()), std::vector<std::string>{});
  }
};

// Stopped at the time limit: status 1 with the reason, the cube kept, no picture.
TEST(SmearcubeRenderer, HangingRendererIsStoppedAtTheTimeLimit) {
  JobDir job, scratch;
  HangingRenderer renderer;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  const Started run(job, scratch, {"--png", "h2.png", "--png-timeout", "0.5", "--spacing", "0.4", "h2.molden"},
                renderer.env());
  EXPECT_EQ(exit_status(run.wait()), 1);
  EXPECT_EQ(run.err(), "h2.png: not drawn: the renderer did not finish in 0.5 s and was stopped (--png-timeout sets the limit)\n");
  renderer.expect_cleaned_up();
  EXPECT_EQ(entries(job.path()), (std::vector<std::string>{"density.cube", "h2.molden"}));
}

// A signal to smearcube while the renderer runs takes the renderer's whole process
// group and its scratch folder with it.
TEST(SmearcubeRenderer, SignalStopsTheRenderer) {
  JobDir job, scratch;
  HangingRenderer renderer;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  const Started run(job, scratch, {"--png", "h2.png", "--spacing", "0.4", "h2.molden"}, renderer.env());
  ASSERT_TRUE(wait_until([&] { return renderer.bin.exists("pids"); }));
  ::kill(run.pid, SIGTERM);
  EXPECT_TRUE(signalled_by(run.wait(), SIGTERM));
  renderer.expect_cleaned_up();
  EXPECT_EQ(entries(job.path()), (std::vector<std::string>{"density.cube", "h2.molden"}));
}

// ---------------------------------------------------------------------------------
// A report that cannot be written.

struct ReportCase {
  const char* name;
  std::vector<std::string> args;
  std::function<void()> in_child;  // makes standard output what the case needs
  int status;                      // the exit status, or 128 + the signal
  std::string error;               // the last line on standard error
  std::vector<std::string> left;   // what the job folder holds afterwards
};
void PrintTo(const ReportCase& c, std::ostream* os) { *os << c.name; }

void stdout_to_full() {
  const int fd = ::open("/dev/full", O_WRONLY);
  if (fd < 0) ::_exit(125);
  ::dup2(fd, 1);
  ::close(fd);
}
void stdout_to_closed_pipe() {
  int p[2];
  if (::pipe(p) != 0) ::_exit(125);
  ::close(p[0]);
  ::dup2(p[1], 1);
  ::close(p[1]);
}

class SmearcubeReportTest : public ::testing::TestWithParam<ReportCase> {};

TEST_P(SmearcubeReportTest, LostReportFailsTheRun) {
  const ReportCase& c = GetParam();
  JobDir job, scratch;
  job.copy_in(test_data("molden/h2_2p00.molden"), "h2.molden");
  std::vector<std::string> args = {"--spacing", "0.4"};
  args.insert(args.end(), c.args.begin(), c.args.end());
  args.push_back("h2.molden");
  const Started run(job, scratch, args, {}, c.in_child);
  const int status = run.wait();
  EXPECT_EQ(exit_status(status), c.status) << run.err();
  if (c.status > 128) {
    EXPECT_TRUE(signalled_by(status, c.status - 128));
  }
  EXPECT_EQ(last_line(run.err()), c.error);
  EXPECT_EQ(entries(job.path()), c.left);
}

const std::string lost = "smearcube: the report cannot be written to standard output: ";
const std::vector<std::string> input_only = {"h2.molden"};

INSTANTIATE_TEST_SUITE_P(
    Cases, SmearcubeReportTest,
    ::testing::Values(
        // The text report fails as it begins: the run ends before the cube is made.
        ReportCase{"text_to_full_device", {}, stdout_to_full, 1, lost + "No space left on device", input_only},
        ReportCase{"text_to_closed_stdout", {}, [] { ::close(1); }, 1, lost + "Bad file descriptor", input_only},
        // The JSON line comes at the end, after the cube.
        ReportCase{"json_to_full_device", {"--json", "-"}, stdout_to_full, 1, lost + "No space left on device",
                   {"density.cube", "h2.molden"}},
        ReportCase{"help_to_full_device", {"--help"}, stdout_to_full, 1, lost + "No space left on device", input_only},
        // A closed pipe ends the run by SIGPIPE, the JSON report's partial file removed;
        // with SIGPIPE ignored, the write fails instead.
        ReportCase{"closed_pipe", {"--json", "r.json"}, stdout_to_closed_pipe, 128 + SIGPIPE, "", input_only},
        ReportCase{"closed_pipe_sigpipe_ignored",
                   {"--json", "r.json"},
                   [] {
                     stdout_to_closed_pipe();
                     ::signal(SIGPIPE, SIG_IGN);
                   },
                   1, lost + "Broken pipe", input_only},
        // A JSON file beyond the file-size limit fails as the file is put in place.
        ReportCase{"json_file_too_large",
                   {"--no-cube", "-q", "--json", "r.json"},
                   [] {
                     const struct rlimit tiny = {256, 256};  // the JSON line is longer, the message shorter
                     ::setrlimit(RLIMIT_FSIZE, &tiny);
                   },
                   1, "r.json: cannot be written: File too large", input_only}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
