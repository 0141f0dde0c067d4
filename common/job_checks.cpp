/*
 * Checks that the working directory and PATH hold what a tool needs. The two queries just look and
 * return an answer; the two require functions end the run through stop_with_message when that
 * answer is no.
 */
#include "job_checks.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "runtime.h"

namespace smear {

bool regular_file_here(std::string_view name) {
  struct stat st;
  return ::stat(std::string(name).c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool found_on_path(std::string_view command) {
  std::string path;
  if (const char* p = std::getenv("PATH")) {
    path = p;
  } else {
    char buf[1024];
    const std::size_t n = ::confstr(_CS_PATH, buf, sizeof buf);
    // confstr returns the size it needs, terminator included, so a result above the buffer size
    // means the text was cut.
    path = n > 0 && n <= sizeof buf ? buf : "/usr/bin:/bin";
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(':', start);
    std::string dir = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // "/a::/b", a trailing colon and a PATH set to nothing all give an empty entry.
    if (dir.empty()) dir = ".";
    const std::string candidate = dir + "/" + std::string(command);
    struct stat st;
    // Directories usually carry execute permission too, hence the test for a regular file.
    if (::stat(candidate.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(candidate.c_str(), X_OK) == 0)
      return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

void require_job_directory(std::string_view tool) {
  if (!regular_file_here("control")) {
    stop_with_message(std::string(tool) + ": no control file here: run " + std::string(tool) +
                      " in a TURBOMOLE job directory");
  }
}

void require_program(std::string_view tool, std::string_view program) {
  if (!found_on_path(program)) {
    stop_with_message(std::string(tool) + ": " + std::string(program) +
                      " not found on PATH: put TURBOMOLE's scripts directory on PATH");
  }
}

}  // namespace smear
