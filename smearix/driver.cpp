#include "driver.h"

#include <unistd.h>

#include <cmath>
#include <cstring>
#include <string>

#include "console.h"
#include "fermi_solver.h"
#include "interrupts.h"
#include "job_checks.h"
#include "job_lock.h"
#include "orbital_reader.h"
#include "runtime.h"
#include "shell.h"
#include "unit_file.h"
#include "weight_rewrite.h"
#include "work_files.h"

namespace smear::smearix {

int32_t electron_count(double sum) {
  const double v = std::trunc(sum + 0.01);
  if (!(v >= -2147483648.0 && v <= 2147483647.0)) return INT32_MIN;
  return static_cast<int32_t>(v);
}

namespace {

void say(const char* text) {
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) {
  }
}

// The work files of this run that an interruption leaves half-made.
void on_interrupt(int) {
  if (work_files.answers) ::unlink("tmpinp");
  if (work_files.temperature) ::unlink(".tmpxout");
  if (work_files.rewrite) ::unlink("molden.new");
  unlock_job_directory();
  say("smearix: interrupted\n");
}

void on_stop() { unlock_job_directory(); }

// The temperature is taken from the $fermi line; without one the run would end only
// after tm2molden has replaced the user's molden.input.
void require_fermi_line() {
  Unit control(1);
  control.open("control");
  LineView line;
  bool found = false;
  bool line_start = true;
  while (!found && control.next_line(line)) {
    found = line_start && line.view().starts_with("$fermi");
    line_start = line.complete;
  }
  control.close();
  if (!found) stop_with_status("smearix: control holds no $fermi line: run smearprep first", err_eof);
}

void write_answer_file() {
  work_files.answers = 1;
  Unit answers(1);
  answers.open("tmpinp");
  free_form_write(answers);
  for (const char* answer : {"Y", "N", "N"}) write_fixed(answers, FieldLine().text(answer));
  free_form_write(answers);
  answers.close();
}

// The temperature is the third word of the first line that starts the $fermi group;
// other lines that mention the word (a title, a comment) are not looked at.
void read_temperature(RunState& s) {
  s.ATMP.assign("grep '^\\$fermi' control | sed 's/=/ /g'| gawk '{print $3}' > .tmpxout");
  work_files.temperature = 1;
  shell_step(s.ATMP.view());
  Unit temp(1);
  temp.open(".tmpxout");
  set_stop_hint(err_eof, "smearix: control holds no $fermi line: run smearprep first");
  s.T = temp.read_double();
  set_stop_hint(err_eof, "");
  temp.close(CloseAs::remove);
  work_files.temperature = 0;
}

// A channel has a Fermi level only when its electrons fit into its orbitals.
void require_fermi_level(int32_t n, int32_t N, const char* spin) {
  if (N < 0 || N > n) {
    stop_with_message(std::string("no Fermi level: electron count exceeds the orbitals of the ") + spin +
                      " channel");
  }
}

void solve(RunState& s) {
  console_line({"re-calculating Fermi distribution"});
  console_line({"for alpha/beta seperately"});
  // A file without beta orbitals holds one set for both spins. An even count is a
  // closed shell: each alpha orbital holds two electrons. An odd count is a restricted
  // open shell: the extra electron is alpha, and the beta electrons fill the same
  // orbitals, so the beta channel is solved on the alpha energies.
  s.restricted_open = s.NB == 0 && s.NELA > 0 && s.NELA % 2 != 0;
  if (s.restricted_open) {
    const int32_t n = s.NELA;
    s.NELA = n / 2 + 1;
    s.NELB = n / 2;
  } else if (s.NB == 0) {
    s.NELA = s.NELA / 2;
  }
  require_fermi_level(s.NA, s.NELA, "alpha");
  fermismear(true, s.NA, s.NELA, s.T, s.EPSA, s.OCCA, s.EFA);
  s.EFB = 0.0;
  s.beta_solved = s.NELB >= 1;
  if (s.beta_solved) {
    const int32_t n = s.restricted_open ? s.NA : s.NB;
    const double* eps = s.restricted_open ? s.EPSA : s.EPSB;
    require_fermi_level(n, s.NELB, "beta");
    fermismear(true, n, s.NELB, s.T, eps, s.OCCB, s.EFB);
  }
}

}  // namespace

void run(RunState& s) {
  // Refused before molden.input is touched: the converter would otherwise run in the
  // wrong place, or not at all, after the user's orbitals are gone.
  require_job_directory("smearix");
  require_program("smearix", "tm2molden");
  lock_job_directory("smearix");
  set_stop_cleanup(on_stop);
  end_run_on_interrupt(on_interrupt);
  require_fermi_line();
  shell_step("rm -rf molden.input");
  console_line({"Smearix TURBOMOLE conversion tool"});
  console_line({""});
  console_line({"running tm2molden ..."});
  write_answer_file();
  const int converted = shell_step("tm2molden < tmpinp > tmpout");
  shell_step("rm -rf tmpinp");
  work_files.answers = 0;
  if (converted != 0) stop_with_message("smearix: tm2molden failed (exit status " + std::to_string(converted) + ")");
  read_temperature(s);
  if (s.T < 10.0) stop_with_message("T<10 K which makes no sense");

  read_orbitals(s);
  if (s.NA == 0 && s.NB == 0) stop_with_message("no orbitals found in molden.input");
  s.NELA = electron_count(s.SUMA);
  s.NELB = electron_count(s.SUMB);
  for (double& f : s.OCCA) f = 0.0;
  for (double& f : s.OCCB) f = 0.0;
  solve(s);

  compute_weights(s);
  rewrite_molden(s);
  console_line({"now run:"});
  console_line({"molden molden.input "});
  console_line({"plot density, convert to cube format and re-plot"});
  console_line({"e.g. using CHIMERA at 0.005 contour value."});
  block_interrupts(true);
  unlock_job_directory();
  block_interrupts(false);
}

}  // namespace smear::smearix
