#include "setup.h"

#include <fstream>
#include <string>
#include <vector>

#include "console.h"
#include "fermi_line.h"
#include "job_checks.h"
#include "runtime.h"
#include "scanner.h"
#include "shell.h"
#include "text_record.h"
#include "unit_file.h"

namespace smear::smearprep {
namespace {

// Room for every number a 90-character record can hold, and the trailing 0.
constexpr int32_t scan_slots = 46;

double temperature_argument(int argc, char** argv) {
  TextRecord<90> ATMP;
  fetch_argument(argc, argv, 1, ATMP);
  double XX[scan_slots];
  readl(ATMP.data(), ATMP.length, XX, scan_slots);
  return XX[0];
}

// Looks the functional of control up in the functional table. A name that is not in
// the table leaves no temperature to write: the run is refused before control changes.
void functional_lookup(double& temperature) {
  shell_step("grep functional control | gawk '{print $2}' >.tmpxx");
  TextRecord<90> FNAME;
  Unit names(78);
  names.open(".tmpxx");
  names.read_line(FNAME);  // an empty file leaves the name blank
  names.close(CloseAs::remove);
  const std::string_view name = trim(FNAME.view());
  console_line({"density functional:", name});
  temperature_for_functional(FNAME, temperature);
  if (temperature >= 10.0) return;
  const std::string advice = "; give the temperature in kelvin as the first argument";
  if (name.empty()) stop_with_message("smearprep: no temperature: control names no functional" + advice);
  stop_with_message("smearprep: no temperature: the functional \"" + std::string(name) + "\" is not in the table" +
                    advice);
}

bool without_ts_switch(int argc, char** argv) {
  TextRecord<90> ATMP;
  fetch_argument(argc, argv, 2, ATMP);
  return substring_position(ATMP.view(), "-nots") > 0;
}

int32_t open_shell_count() {
  if (!file_exists(".UHF")) return 0;
  Unit uhf(1);
  uhf.open(".UHF");
  const int32_t nue = uhf.read_integer();
  uhf.close();
  return nue;
}

// After the edit control must end with the new $fermi line and $end, and hold no
// other line that starts a $fermi group or ends the file: a kdg that left the old
// group or end in place (as with Windows line endings) would hide the new line.
// Whether a line opens the data group `group` ("$fermi", "$end"): the name, then a
// blank, a tab, a carriage return or the end of the line.
bool opens_group(const std::string& line, std::string_view group) {
  if (line.compare(0, group.size(), group) != 0) return false;
  return line.size() == group.size() || line[group.size()] == ' ' || line[group.size()] == '\t' ||
         line[group.size()] == '\r';
}

void check_end_state(std::string_view fermi_line) {
  std::ifstream in("control", std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(std::move(line));
  const std::size_t n = lines.size();
  std::size_t offending = 0;
  for (std::size_t i = 0; i + 2 < n && offending == 0; ++i) {
    if (opens_group(lines[i], "$fermi") || opens_group(lines[i], "$end")) offending = i + 1;
  }
  const bool tail_right = n >= 2 && lines[n - 2] == fermi_line && lines[n - 1] == "$end";
  if (offending == 0 && tail_right) return;
  if (offending == 0) offending = n;
  stop_with_message("smearprep: control still holds an old $fermi or $end line (line " + std::to_string(offending) +
                    ") after kdg; check kdg and the file's line endings");
}

}  // namespace

void run(int argc, char** argv) {
  require_job_directory("smearprep");
  require_program("smearprep", "kdg");
  double TEMP = temperature_argument(argc, argv);
  if (TEMP < 10.0) functional_lookup(TEMP);
  const bool without_ts = without_ts_switch(argc, argv);
  const int32_t NUE = open_shell_count();
  shell_step("kdg fermi");
  shell_step("kdg end");
  const FieldLine line = compose_fermi_line(TEMP, NUE, without_ts);
  console_line({"modifying <control> file"});
  Unit control(2);
  control.open("control", OpenAt::end);
  control.write_record(line.view());
  control.close();
  shell_step("echo '$end' >> control");
  check_end_state(line.view());
}

}  // namespace smear::smearprep
