#include "setup.h"

#include "console.h"
#include "fermi_line.h"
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

// Looks the functional of control up in the functional table.
void functional_lookup(double& temperature) {
  shell_step("grep functional control | gawk '{print $2}' >.tmpxx");
  TextRecord<90> FNAME;
  Unit names(78);
  names.open(".tmpxx");
  names.read_line(FNAME);  // an empty file leaves the name blank
  names.close(CloseAs::remove);
  console_line({"density functional:", trim(FNAME.view())});
  temperature_for_functional(FNAME, temperature);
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

}  // namespace

void run(int argc, char** argv) {
  shell_step("kdg fermi");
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
}

}  // namespace smear::smearprep
