/*
 * Ends a run with a report on standard error and an exit status, and prepares the process for
 * that. Both ordinary stops keep one order: optional handler, report, closing of the units,
 * cleanup, exit. What they use sits in file-level variables filled by the setters, so a later call
 * replaces the earlier value. A bus error takes a shorter way: it writes a line prepared
 * beforehand and exits without closing units or running the cleanup.
 */
#include "runtime.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <unistd.h>

#include "fpmode.h"
#include "unit_file.h"

namespace smear {
namespace {

std::string program_name = "smear";
StopHandler stop_handler = nullptr;
StopCleanup stop_cleanup = nullptr;
int hint_number = 0;
std::string hint_line;

char mapped_read_report[8192];
std::size_t mapped_read_report_length = 0;

// Keeps to write and _exit, which are async-signal-safe; building the text here could allocate
// memory in the middle of an interrupted allocation.
extern "C" void on_bus_error(int) {
  if (mapped_read_report_length > 0) {
    if (::write(STDERR_FILENO, mapped_read_report, mapped_read_report_length) < 0) {
    }
  }
  ::_exit(err_read);
}

const char* error_text(int number) {
  switch (number) {
    case err_permission: return "permission to access file denied";
    case err_eof: return "end-of-file during read";
    case err_not_found: return "file not found";
    case err_open: return "open failure";
    case err_write: return "error during write";
    case err_read: return "error during read";
    case err_name: return "file name specification error";
    case err_readonly: return "write to READONLY file";
    case err_syntax: return "list-directed I/O syntax error";
    case err_output_conversion: return "output conversion error";
    case err_input_conversion: return "input conversion error";
    default: return "I/O error";
  }
}

void write_stderr_line(const std::string& line) {
  std::string out = line;
  out += '\n';
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::write(STDERR_FILENO, out.data() + done, out.size() - done);
    if (n <= 0) return;  // nothing more can be said
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace

void set_program_name(std::string_view name) { program_name = std::string(name); }

void start_tool(std::string_view name) {
  set_flush_to_zero();
  set_program_name(name);
  // A write beyond the file-size limit must end as a write error stop, not kill the run.
  std::signal(SIGXFSZ, SIG_IGN);
  std::signal(SIGBUS, on_bus_error);
}

void set_mapped_read_report(const std::string& line) {
  // One byte stays free for the newline: a line of 9000 bytes is cut to 8191, and 8192 are
  // written.
  const std::size_t n = std::min(line.size(), sizeof mapped_read_report - 1);
  std::memcpy(mapped_read_report, line.data(), n);
  mapped_read_report[n] = '\n';
  mapped_read_report_length = n + 1;
}

std::string report_line(std::string_view severity, int number, int unit, std::string_view file) {
  // With number 24, unit 1 and severity "severe" this gives "smear: severe (24): end-of-file
  // during read, unit 1, file " and the name.
  std::string line = program_name;
  line += ": ";
  line += severity;
  line += " (" + std::to_string(number) + "): ";
  line += error_text(number);
  line += ", unit " + std::to_string(unit) + ", file ";
  line += file;
  return line;
}

void set_stop_hint(int number, std::string_view line) {
  hint_number = number;
  hint_line = std::string(line);
}

void set_stop_handler(StopHandler handler) { stop_handler = handler; }

void error_stop(int number, int unit, std::string_view file) {
  if (stop_handler) stop_handler(number);
  write_stderr_line(report_line("severe", number, unit, file));
  if (number == hint_number && !hint_line.empty()) write_stderr_line(hint_line);
  // Closing goes through abandon(), which gives up on a failed write instead of stopping, so a
  // stop cannot start another one here.
  close_all_units();
  if (stop_cleanup) stop_cleanup();
  // _Exit runs no static destructors or atexit functions, so gathered output must already be
  // written by the closing above.
  std::_Exit(number);
}

void conversion_report(int unit, std::string_view file) {
  write_stderr_line(report_line("error", err_output_conversion, unit, file));
}

void stop_with_message(std::string_view message) { stop_with_status(message, 1); }

void stop_with_status(std::string_view message, int status) {
  if (stop_handler) stop_handler(status);
  write_stderr_line(std::string(message));
  close_all_units();
  if (stop_cleanup) stop_cleanup();
  std::_Exit(status);
}

void set_stop_cleanup(StopCleanup cleanup) { stop_cleanup = cleanup; }

std::string absolute_name(std::string_view name) {
  if (!name.empty() && name[0] == '/') return std::string(name);
  char cwd[4096];
  std::string dir = ::getcwd(cwd, sizeof cwd) ? cwd : ".";
  // The root directory already ends in a slash: "a" becomes "/a" there, and "./a" when getcwd
  // fails.
  if (dir.empty() || dir.back() != '/') dir += '/';
  return dir + std::string(name);
}

}  // namespace smear
