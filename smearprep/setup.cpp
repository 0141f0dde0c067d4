#include "setup.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "console.h"
#include "end_state.h"
#include "fermi_line.h"
#include "interrupts.h"
#include "job_checks.h"
#include "job_lock.h"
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

// The copy of control that stands in for it until the run is complete; its state as
// the signal handler sees it. Once the end state is checked the edit is complete and a
// signal no longer puts the copy back.
constexpr const char* control_copy = "control.before-smearprep";
enum CopyState : int { no_copy, copy_being_made, copy_complete, edit_complete };
volatile std::sig_atomic_t copy_state = no_copy;
volatile std::sig_atomic_t lookup_running = 0;

// A control that is a symbolic link, or one of several hard links, is put back in
// place: its file is written again (a rename would turn a symbolic link into a file,
// or part a hard link from its other names, and leave the file as kdg cut it), and a
// symbolic link is made again if kdg replaced it.
bool control_in_place = false;
bool control_symlink = false;
char link_text[PATH_MAX];
char link_target[PATH_MAX];
constexpr const char* link_remade = "control.smearprep-link";

void say(const char* text) {
  if (::write(STDERR_FILENO, text, std::strlen(text)) < 0) {
  }
}

bool write_all(int fd, const char* data, ssize_t n) {
  for (ssize_t done = 0; done < n;) {
    const ssize_t w = ::write(fd, data + done, static_cast<std::size_t>(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += w;
  }
  return true;
}

// Copies every byte of `in` to `out`; async-signal-safe.
bool copy_bytes(int in, int out) {
  static char buffer[1 << 16];
  for (;;) {
    const ssize_t n = ::read(in, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return n == 0;
    if (!write_all(out, buffer, n)) return false;
  }
}

bool still_the_link() {
  char now[PATH_MAX];
  const ssize_t n = ::readlink("control", now, sizeof now);
  return n >= 0 && static_cast<std::size_t>(n) == std::strlen(link_text) &&
         std::memcmp(now, link_text, static_cast<std::size_t>(n)) == 0;
}

// The copy written back into control's file; the copy goes only once that held.
bool put_back_in_place() {
  const int in = ::open(control_copy, O_RDONLY | O_CLOEXEC);
  const int out = in < 0 ? -1 : ::open(link_target, O_WRONLY | O_TRUNC | O_CLOEXEC);
  bool ok = out >= 0 && copy_bytes(in, out) && ::fsync(out) == 0;
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (in >= 0) ::close(in);
  if (ok && control_symlink && !still_the_link()) {
    ::unlink(link_remade);
    ok = ::symlink(link_text, link_remade) == 0 && ::rename(link_remade, "control") == 0;
  }
  return ok && ::unlink(control_copy) == 0;
}

// Puts the copy back, or removes one that is not complete; async-signal-safe.
bool put_copy_back() {
  const int state = copy_state;
  copy_state = no_copy;
  if (state == copy_being_made) ::unlink(control_copy);
  if (state != copy_complete) return true;
  return control_in_place ? put_back_in_place() : ::rename(control_copy, "control") == 0;
}

const char* const not_restored = "; control could not be restored: the copy is control.before-smearprep";

void on_interrupt(int) {
  if (lookup_running) ::unlink(".tmpxx");
  if (copy_state == edit_complete) {
    // The signal came while the run was ending: the copy is gone, control holds the
    // new line.
    unlock_job_directory();
    say("smearprep: interrupted; control holds the new $fermi line\n");
    return;
  }
  const bool restored = put_copy_back();
  unlock_job_directory();
  say("smearprep: interrupted");
  say(restored ? "; control restored\n" : not_restored);
  if (!restored) say("\n");
}

// At a stop after kdg has run, control goes back to what it was.
void on_stop() {
  const bool had_copy = copy_state == copy_complete;
  const bool restored = put_copy_back();
  unlock_job_directory();
  if (!had_copy) return;
  say("smearprep: control ");
  say(restored ? "restored\n" : "could not be restored: the copy is control.before-smearprep\n");
}

[[noreturn]] void restore_and_stop(const std::string& message) {
  block_interrupts(true);
  const bool restored = put_copy_back();
  stop_with_message(message + (restored ? "; control restored" : not_restored));
}

void refuse_after_interrupted_run() {
  struct stat st;
  if (::lstat(control_copy, &st) == 0) {
    stop_with_message(std::string("smearprep: a copy of control from an interrupted run is here (") + control_copy +
                      "): keep the one you want, then run again");
  }
}

// Whether control is a link, and the file it leads to, taken before kdg runs.
bool note_link() {
  struct stat st;
  if (::lstat("control", &st) != 0) return false;
  control_symlink = S_ISLNK(st.st_mode);
  control_in_place = control_symlink || st.st_nlink > 1;
  if (!control_in_place) return true;
  if (control_symlink) {
    const ssize_t n = ::readlink("control", link_text, sizeof link_text - 1);
    if (n < 0) return false;
    link_text[n] = 0;
  }
  return ::realpath("control", link_target) != nullptr;
}

// The copy is made before kdg touches control and kept until the run is complete.
void keep_copy_of_control() {
  copy_state = copy_being_made;
  const int in = ::open("control", O_RDONLY | O_CLOEXEC);
  struct stat st;
  int out = -1;
  bool ok = in >= 0 && ::fstat(in, &st) == 0 && note_link();
  if (ok) out = ::open(control_copy, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  ok = ok && out >= 0 && copy_bytes(in, out);
  ok = ok && ::fchmod(out, st.st_mode & 07777) == 0 && ::fsync(out) == 0;
  const int err = errno;
  if (out >= 0 && ::close(out) != 0) ok = false;
  if (in >= 0) ::close(in);
  if (!ok) {
    block_interrupts(true);
    put_copy_back();
    stop_with_message(std::string("smearprep: cannot keep a copy of control (") + control_copy + ": " +
                      std::strerror(err) + "); control unchanged");
  }
  copy_state = copy_complete;
}

void run_kdg(const char* command) {
  const int status = shell_step(command);
  if (status != 0) restore_and_stop(std::string("smearprep: ") + command + " failed (exit status " +
                                    std::to_string(status) + ")");
}

void require_kept_lines() {
  std::ifstream before(control_copy, std::ios::binary), after("control", std::ios::binary);
  const std::size_t gone = lost_line(before, after);
  if (gone != 0) {
    restore_and_stop("smearprep: kdg removed more than the $fermi group and $end (line " + std::to_string(gone) +
                     " of control is gone)");
  }
}

void warn(const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); }

// Looks the functional of control up in the functional table. A name that is not in
// the table leaves no temperature to write: the run is refused before control changes.
void functional_lookup(int argc, char** argv, double& temperature) {
  lookup_running = 1;
  shell_step("grep functional control | gawk '{print $2}' >.tmpxx");
  TextRecord<90> FNAME;
  Unit names(78);
  names.open(".tmpxx");
  names.read_line(FNAME);  // an empty file leaves the name blank
  names.close(CloseAs::remove);
  lookup_running = 0;
  const std::string_view name = trim(FNAME.view());
  console_line({"density functional:", name});
  std::string_view key;
  if (temperature_for_functional(FNAME, temperature, &key)) {
    // The table's rule is kept; what it did with the user's words is said.
    const std::string arg = argc > 1 ? argv[1] : "";
    if (arg.find_first_not_of(' ') != std::string::npos) {
      warn("smearprep: argument 1 \"" + arg +
           "\" gives no temperature of 10 K or more: the functional's is used (write an exponent with a capital "
           "E: 1.5E3)");
    }
    if (key != name) {
      char t[64];
      std::snprintf(t, sizeof t, "%.1f", temperature);
      warn("smearprep: the functional \"" + std::string(name) + "\" was matched by the table's \"" +
           std::string(key) + "\" (" + t + " K); give the temperature as the first argument if it should differ");
    }
  }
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
void check_end_state(std::string_view fermi_line) {
  std::ifstream in("control", std::ios::binary);
  const std::size_t offending = misplaced_line(in, fermi_line);
  if (offending == 0) return;
  restore_and_stop("smearprep: control still holds an old $fermi or $end line (line " + std::to_string(offending) +
                   ") after kdg; check kdg and the file's line endings");
}

}  // namespace

void run(int argc, char** argv) {
  require_job_directory("smearprep");
  require_program("smearprep", "kdg");
  // The handlers come before the lock and a signal waits while it is taken, so that
  // no signal leaves the lock file behind.
  block_interrupts(true);
  end_run_on_interrupt(on_interrupt);
  lock_job_directory("smearprep");
  set_stop_cleanup(on_stop);
  block_interrupts(false);
  refuse_after_interrupted_run();
  double TEMP = temperature_argument(argc, argv);
  if (TEMP < 10.0) functional_lookup(argc, argv, TEMP);
  const bool without_ts = without_ts_switch(argc, argv);
  const int32_t NUE = open_shell_count();
  keep_copy_of_control();
  run_kdg("kdg fermi");
  run_kdg("kdg end");
  require_kept_lines();
  const FieldLine line = compose_fermi_line(TEMP, NUE, without_ts);
  console_line({"modifying <control> file"});
  Unit control(2);
  control.open("control", OpenAt::end);
  control.write_record(line.view());
  control.close();
  shell_step("echo '$end' >> control");
  // From the check on, a signal waits: a failed check puts the copy back; a passed
  // one completes the run, and a signal that came meanwhile says so.
  block_interrupts(true);
  check_end_state(line.view());
  copy_state = no_copy;
  ::unlink(control_copy);
  unlock_job_directory();
  copy_state = edit_complete;
  block_interrupts(false);
}

}  // namespace smear::smearprep
