#pragma once

#include <string>
#include <string_view>

namespace smear {

// Numbers of the run-time error stops; each is also the exit status of the run.
enum ErrorNumber : int {
  err_permission = 9,
  err_eof = 24,
  err_not_found = 29,
  err_open = 30,
  err_write = 38,
  err_read = 39,
  err_name = 43,
  err_readonly = 47,
  err_syntax = 59,
  err_output_conversion = 63,
  err_input_conversion = 64,
};

// Unit numbers that name the console and writes into a text record in reports.
constexpr int console_unit = -1;
constexpr int internal_unit = -5;
constexpr std::string_view console_file = "stdout";
constexpr std::string_view internal_file = "Internal Formatted Write";

// The tag that starts every report line: the tool's own name.
void set_program_name(std::string_view name);

// Sets up the process for a tool run: floating-point mode, program name, signals.
void start_tool(std::string_view name);

// For running the tools' steps inside another program (the fuzz targets): a handler
// that is called with the status instead of ending the process. It must not return
// (it throws or jumps); the report is not written and the units stay as they are.
using StopHandler = void (*)(int status);
void set_stop_handler(StopHandler handler);

// Ends the run with a run-time error stop: one report line on standard error, all
// units closed, the error number as exit status.
[[noreturn]] void error_stop(int number, int unit, std::string_view file);

// A second line for the report of error `number`, saying what it means for this run;
// an empty line clears it.
void set_stop_hint(int number, std::string_view line);

// The report after a line whose number did not fit its field; the run goes on.
void conversion_report(int unit, std::string_view file);

// Ends the run with a refusal: the message on standard error, all units closed, status 1.
[[noreturn]] void stop_with_message(std::string_view message);
// The same with another exit status.
[[noreturn]] void stop_with_status(std::string_view message, int status);

// Called at every stop, after the report and the closing of the units, before the
// process ends: puts back what a run has to put back, removes its lock.
using StopCleanup = void (*)();
void set_stop_cleanup(StopCleanup cleanup);

// Joins a relative file name to the current working directory.
std::string absolute_name(std::string_view name);

// The report for a read of a mapped file that fails (the file was cut short while it
// was read): it is written from the signal that the failed access raises.
void set_mapped_read_report(const std::string& line);

// The report line of error `number`, as it goes to standard error (without newline).
std::string report_line(std::string_view severity, int number, int unit, std::string_view file);

}  // namespace smear
