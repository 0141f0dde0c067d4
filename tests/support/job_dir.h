#pragma once

#include <map>
#include <string>
#include <vector>

namespace smeartest {

struct RunResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// A temporary TURBOMOLE job directory, removed again at the end of the test.
class JobDir {
 public:
  JobDir();
  ~JobDir();
  JobDir(const JobDir&) = delete;
  JobDir& operator=(const JobDir&) = delete;

  const std::string& path() const { return dir_; }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }
  void write(const std::string& name, const std::string& content) const;
  std::string read(const std::string& name) const;
  bool exists(const std::string& name) const;
  void copy_in(const std::string& source, const std::string& name) const;

  // Runs a tool in the directory, with the stand-ins first on PATH (or only the system
  // directories when `with_standins` is false) and the given extra environment.
  RunResult run(const std::string& tool, const std::vector<std::string>& args = {},
                const std::map<std::string, std::string>& env = {}, bool with_standins = true) const;

 private:
  std::string dir_;
  std::string scratch_;  // holds captured output outside the job directory
};

// In a child before exec: every signal at its default and none blocked, whatever the
// test runner was started with (nohup, a background job of a script).
void default_signals();

std::string read_file(const std::string& path);
// The lines of a text, without their line ends.
std::vector<std::string> lines_of(const std::string& text);
// The names in a job directory, sorted.
std::vector<std::string> directory_entries(const JobDir& job);
std::string test_data(const std::string& relative);
std::string smearix_path();

// A GoogleTest parameter name for a fixture's path: the extension dropped, every other
// character that is not a letter or a digit turned into '_'.
std::string test_name(std::string path);

// A control file whose $fermi line holds the temperature text as given.
std::string control_with_temperature(const std::string& temperature);

}  // namespace smeartest
