/*
 * Gives each test a private job directory and runs tools in it as child processes. A JobDir makes
 * two temporary directories, one for the job and one for captured output, and deletes both when
 * destroyed. Tests fill the job directory with write or copy_in, call run, then inspect the
 * RunResult and the files left behind. Output goes through files in the scratch directory, which
 * each run overwrites.
 */
#include "job_dir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace smeartest {
namespace {

std::string make_temp_dir() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset. mkdtemp then replaces the X's in place, so `templ` ends up
  // holding the real name.
  std::string templ = std::string(base && *base ? base : "/tmp") + "/smeartest.XXXXXX";
  if (!::mkdtemp(templ.data())) throw std::runtime_error("mkdtemp failed");
  return templ;
}

void remove_tree(const std::string& dir) {
  // Permissions come back first, because rm cannot empty a directory that a test made read-only.
  const std::string cmd = "chmod -R u+rwx '" + dir + "' 2>/dev/null; rm -rf '" + dir + "'";
  if (std::system(cmd.c_str()) != 0) {
  }
}

}  // namespace

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  // A final newline adds no empty last line: "a\n\nb\n" gives "a", "", "b".
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> directory_entries(const JobDir& job) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(job.path())) names.push_back(e.path().filename().string());
  // Directory iteration has no defined order, so sorting makes comparisons repeatable.
  std::sort(names.begin(), names.end());
  return names;
}

// Ignored signals and the blocked mask survive exec, so both are reset here.
void default_signals() {
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::signal(sig, SIG_DFL);
  }
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // A file that cannot be opened reads as an empty string, just like an empty one.
  s << in.rdbuf();
  return s.str();
}

std::string test_data(const std::string& relative) { return std::string(SMEAR_TEST_DATA) + "/" + relative; }
std::string smearix_path() { return SMEARIX_PATH; }

std::string test_name(std::string path) {
  const std::size_t dot = path.rfind('.'), slash = path.rfind('/');
  // Strips a dot with at most six characters after it, and only in the last path component:
  // "ab/x-1.json" becomes "ab_x_1", but "a.b/control" becomes "a_b_control".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash) && path.size() - dot <= 7)
    path.erase(dot);
  for (char& ch : path)
    if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return path;
}

std::string control_with_temperature(const std::string& temperature) {
  return "$title\n$operating system unix\n$fermi tmstrt=" + temperature +
         " hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=0\n$end\n";
}

JobDir::JobDir() : dir_(make_temp_dir()), scratch_(make_temp_dir()) {}

JobDir::~JobDir() {
  remove_tree(dir_);
  remove_tree(scratch_);
}

void JobDir::write(const std::string& name, const std::string& content) const {
  std::ofstream out(path(name), std::ios::binary | std::ios::trunc);
  out << content;
}

std::string JobDir::read(const std::string& name) const { return read_file(path(name)); }

bool JobDir::exists(const std::string& name) const {
  struct stat st;
  // lstat does not follow links, so a dangling symlink counts as existing.
  return ::lstat(path(name).c_str(), &st) == 0;
}

void JobDir::copy_in(const std::string& source, const std::string& name) const { write(name, read_file(source)); }

RunResult JobDir::run(const std::string& tool, const std::vector<std::string>& args,
                      const std::map<std::string, std::string>& env, bool with_standins) const {
  const std::string out_path = scratch_ + "/stdout";
  const std::string err_path = scratch_ + "/stderr";
  std::map<std::string, std::string> vars = {
      {"PATH", (with_standins ? std::string(SMEAR_STANDINS) + ":" : std::string()) + "/usr/local/bin:/usr/bin:/bin"},
      {"LC_ALL", "C"},
  };
  for (const auto& [k, v] : env) vars[k] = v;
  std::vector<std::string> env_strings;
  for (const auto& [k, v] : vars) env_strings.push_back(k + "=" + v);
  std::vector<char*> envp;
  // The pointers refer into `env_strings`, which must not grow or change from here until exec.
  for (auto& s : env_strings) envp.push_back(s.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_strings = {tool};
  argv_strings.insert(argv_strings.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& s : argv_strings) argv.push_back(s.data());
  argv.push_back(nullptr);

  const pid_t pid = ::fork();
  if (pid == 0) {
    // Files are opened before chdir, so a relative scratch path still resolves. _exit keeps the
    // child from flushing the runner's buffers or running its exit handlers.
    const int in = ::open("/dev/null", O_RDONLY);
    const int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::chdir(dir_.c_str()) != 0) ::_exit(127);
    ::dup2(in, 0);
    ::dup2(out, 1);
    ::dup2(err, 2);
    default_signals();
    ::execve(tool.c_str(), argv.data(), envp.data());
    ::_exit(127);
  }
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  RunResult r;
  // A tool killed by signal 15 gives 143; 127 can also mean that setup or execve failed.
  r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : 128 + WTERMSIG(wstatus);
  r.out = read_file(out_path);
  r.err = read_file(err_path);
  return r;
}

}  // namespace smeartest
