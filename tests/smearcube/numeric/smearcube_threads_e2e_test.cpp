// End-to-end runs of smearcube that count its threads: the kernel's Threads: count of the
// running process, sampled until it ends, stays within -j N (one thread at -j 1) through
// every stage and over several files at once; and runs short of memory end with a
// message, status 1 and no partial file.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "job_dir.h"

extern char** environ;

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

// The largest Threads: count of a run of smearcube in `dir`, sampled every 200
// microseconds while it runs; its exit status in `status`.
int peak_threads(const std::string& dir, const std::vector<std::string>& args, int& status) {
  std::vector<std::string> argv_text{smearcube};
  argv_text.insert(argv_text.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& a : argv_text) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, smearcube.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << smearcube;
    return -1;
  }
  const std::string path = "/proc/" + std::to_string(pid) + "/status";
  int peak = 0;
  for (;;) {
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);)
      if (line.rfind("Threads:", 0) == 0) peak = std::max(peak, std::stoi(line.substr(8)));
    int wstatus = 0;
    if (waitpid(pid, &wstatus, WNOHANG) == pid) {
      status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
      return peak;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
}

// Benzene (114 functions, 54 shells) `copies` times, 40 bohr apart along x: a basis of
// some hundreds of functions whose overlap and products are large enough to be shared
// out, with orbitals that stay orthonormal (each lives on one copy).
std::string benzene_copies(int copies) {
  const std::string text = smeartest::read_file(test_data("molden/benzene.molden"));
  std::istringstream in(text);
  std::vector<std::string> atoms, gto, flags;
  std::vector<std::vector<std::string>> mos;  // header lines, then "index value" lines
  std::string section;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line[0] == '[') {
      section = line.substr(0, line.find(']') + 1);
      if (section == "[5D]" || section == "[9G]") flags.push_back(line);
      continue;
    }
    if (section == "[Atoms]") atoms.push_back(line);
    else if (section == "[GTO]") gto.push_back(line);
    else if (section == "[MO]") {
      if (line.find('=') != std::string::npos) {
        if (mos.empty() || mos.back().back().find('=') == std::string::npos) mos.emplace_back();
      }
      mos.back().push_back(line);
    }
  }
  const int atom_count = static_cast<int>(atoms.size()), functions = 114;
  std::ostringstream out;
  out << "[Molden Format]\n[Atoms] AU\n";
  for (int k = 0; k < copies; ++k) {
    for (const std::string& line : atoms) {
      std::istringstream f(line);
      std::string symbol;
      int index = 0, z = 0;
      double x = 0, y = 0, zc = 0;
      f >> symbol >> index >> z >> x >> y >> zc;
      char buf[160];
      std::snprintf(buf, sizeof buf, "%4s %5d %4d %18.10f %18.10f %18.10f\n", symbol.c_str(), index + k * atom_count, z,
                    x + 40.0 * k, y, zc);
      out << buf;
    }
  }
  out << "[GTO]\n";
  const std::regex atom_line(R"(^\s*(\d+)\s+0\s*$)");
  for (int k = 0; k < copies; ++k) {
    for (const std::string& line : gto) {
      std::smatch m;
      if (std::regex_match(line, m, atom_line)) out << "  " << std::stoi(m[1]) + k * atom_count << " 0\n";
      else out << line << "\n";
    }
  }
  for (const std::string& f : flags) out << f << "\n";
  out << "[MO]\n";
  for (int k = 0; k < copies; ++k) {
    for (const auto& mo : mos) {
      for (const std::string& line : mo) {
        if (line.find('=') != std::string::npos) {
          out << line << "\n";
          continue;
        }
        std::istringstream f(line);
        int index = 0;
        std::string value;
        if (f >> index >> value) out << index + k * functions << " " << value << "\n";
      }
    }
  }
  return out.str();
}

TEST(SmearcubeThreads, OneThreadAtJ1InEveryStage) {
  JobDir job;
  job.copy_in(test_data("molden/benzene.molden"), "benzene.molden");
  job.write("four.molden", benzene_copies(4));
  job.write("nine.molden", benzene_copies(9));
  job.copy_in(test_data("molden/benzene.molden"), "b2.molden");
  const std::vector<std::string> small_grid{"--origin", "-8,-8,-5", "--step", "0.3", "--points", "54,54,34"};
  const struct {
    const char* name;
    std::vector<std::string> args;
  } cases[] = {
      {"a fine grid", {"-j", "1", "benzene.molden", "--spacing", "0.2", "-o", "fine.cube"}},
      {"a large basis without cube", {"-j", "1", "--no-cube", "four.molden"}},
      {"a large basis with cube", {"-j", "1", "four.molden", "-o", "four.cube"}},
      {"several files", {"-j", "1", "benzene.molden", "b2.molden", "four.molden"}},
      {"a basis for the library's threads", {"-j", "1", "--no-cube", "nine.molden"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    if (std::string(c.name) != "a fine grid") args.insert(args.end(), small_grid.begin(), small_grid.end());
    int status = -1;
    EXPECT_EQ(peak_threads(job.path(), args, status), 1) << c.name;
    EXPECT_EQ(status, 0) << c.name;
  }
}

TEST(SmearcubeThreads, BudgetBoundsTheWholeRunAndIsSharedByTheFiles) {
  JobDir job;
  job.write("four.molden", benzene_copies(4));
  job.write("nine.molden", benzene_copies(9));
  for (const char* name : {"a.molden", "b.molden", "c.molden"}) job.copy_in(test_data("molden/benzene.molden"), name);
  const struct {
    int threads;
    std::vector<std::string> args;
  } cases[] = {
      {3, {"--no-cube", "four.molden"}},
      {3, {"-o", "four.cube", "--origin", "-8,-8,-5", "--step", "0.25", "--points", "64,64,40", "four.molden"}},
      {2, {"--origin", "-8,-8,-5", "--step", "0.3", "--points", "54,54,34", "a.molden", "b.molden", "c.molden", "four.molden"}},
      {5, {"--origin", "-8,-8,-5", "--step", "0.3", "--points", "54,54,34", "a.molden", "four.molden"}},
      // 1026 functions: the eigensolver runs on the library's threads, lent by the pool.
      {3, {"-o", "nine.cube", "--origin", "-8,-8,-5", "--step", "0.3", "--points", "54,54,34", "nine.molden"}},
      {4, {"--no-cube", "nine.molden"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args{"-j", std::to_string(c.threads)};
    args.insert(args.end(), c.args.begin(), c.args.end());
    int status = -1;
    const int peak = peak_threads(job.path(), args, status);
    EXPECT_LE(peak, c.threads) << "-j " << c.threads << " " << c.args.back();
    // The pool's threads stay until the end: the samples see them.
    EXPECT_GE(peak, 2) << "-j " << c.threads << " " << c.args.back();
    EXPECT_EQ(status, 0) << "-j " << c.threads << " " << c.args.back();
  }
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool address_sanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool address_sanitizer = true;
#else
constexpr bool address_sanitizer = false;
#endif
#else
constexpr bool address_sanitizer = false;
#endif

// Address space limits from just enough to start up to enough: each run either completes or
// ends with one line about memory and status 1, never with an abort, and leaves no
// partial file.
TEST(SmearcubeOutOfMemory, EndsWithAMessageAtAnyLimit) {
  if (address_sanitizer) GTEST_SKIP() << "the address sanitizer reserves more address space than any limit here";
  JobDir job;
  for (const char* name : {"a.molden", "b.molden"}) job.copy_in(test_data("molden/benzene.molden"), name);
  const std::vector<std::vector<std::string>> runs = {
      {"-j", "4", "a.molden", "--spacing", "0.25", "-o", "a.cube", "--json", "a.json"},
      {"-j", "4", "a.molden", "b.molden", "--spacing", "0.3", "--json", "r.json"},
      {"-j", "1", "a.molden", "--spacing", "0.25", "-o", "a.cube"},
  };
  int completed = 0, refused = 0;
  for (const auto& run : runs) {
    // Below 16 MB the dynamic loader itself cannot map the C++ library (status 127).
    for (int limit_mb = 16; limit_mb <= 136; limit_mb += 8) {
      std::string command = "ulimit -v " + std::to_string(limit_mb * 1024) + " && exec " + smearcube;
      for (const std::string& a : run) command += " " + a;
      const RunResult r = job.run("/bin/sh", {"-c", command});
      const std::string where = std::to_string(limit_mb) + " MB: " + command;
      EXPECT_TRUE(r.status == 0 || r.status == 1) << where << "\n" << r.err;
      EXPECT_EQ(r.err.find("terminate called"), std::string::npos) << where;
      if (r.status == 1) {
        ++refused;
        // The dynamic loader itself may find no room: then there is no smearcube to say so.
        if (r.err.find("error while loading shared libraries") == std::string::npos) {
          EXPECT_NE(r.err.find("smearcube: out of memory ("), std::string::npos) << where << "\n" << r.err;
        }
      } else {
        ++completed;
      }
      for (const auto& e : std::filesystem::directory_iterator(job.path()))
        EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << where << ": " << e.path();
      for (const char* output : {"a.cube", "a.json", "r.json", "a.fod.cube", "b.fod.cube"})
        std::filesystem::remove(job.path(output));
    }
  }
  // The range reaches from too little to enough.
  EXPECT_GT(refused, 0);
  EXPECT_GT(completed, 0);
}

// The main thread's stack unable to grow (here by its limit, as under an address space
// that other threads took) ends the run with the message, status 1, and no partial file.
// (One thread: the limit is also the size of a new thread's stack.)
TEST(SmearcubeOutOfMemory, AStackThatCannotGrowEndsWithAMessage) {
  if (address_sanitizer) GTEST_SKIP() << "the address sanitizer reports faults itself";
  JobDir job;
  job.copy_in(test_data("molden/benzene.molden"), "a.molden");
  const RunResult r = job.run(
      "/bin/sh", {"-c", "ulimit -s 128 && exec " + smearcube + " -j 1 a.molden --spacing 0.3 --json r.json -o a.cube"});
  EXPECT_EQ(r.status, 1) << r.err;
  EXPECT_NE(r.err.find("smearcube: out of memory (the stack cannot grow)"), std::string::npos) << r.err;
  for (const auto& e : std::filesystem::directory_iterator(job.path()))
    EXPECT_EQ(e.path().filename().string().find(".partial"), std::string::npos) << e.path();
}

}  // namespace
