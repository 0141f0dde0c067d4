/*
 * Turns the text of molden.input into per-spin counts, energies and occupation sums in RunState.
 * run_line_pass drives OrbitalCounter, which gives each line it receives to the state machine and
 * acts on the role returned. An energy waits in pending_energy_ until the next line names its
 * spin.
 */
#include "orbital_reader.h"

#include "console.h"
#include "line_pass.h"
#include "orbital_lines.h"
#include "runtime.h"
#include "scanner.h"
#include "unit_file.h"

namespace smear::smearix {

double first_number(std::string_view head) {
  TextRecord<examined_length> rec(head);
  double XX[10];
  readl(rec.data(), rec.length, XX, 10);
  return XX[0];
}

namespace {

// Counts one more orbital of a spin; the arrays hold max_orbitals of each.
void add_orbital(int32_t& count, double* energies, double energy, const char* spin) {
  // Checked before storing, so the slot past the last possible orbital stays 0.0 for the solve.
  if (count == max_orbitals) {
    stop_with_message(std::string("more than 50000 ") + spin + " orbitals in molden.input");
  }
  energies[count++] = energy;
}

// The first pass: only energy lines and the two lines after each need looking at.
class OrbitalCounter {
 public:
  explicit OrbitalCounter(RunState& s) : s_(s) {}
  bool skipping() const { return machine_.looking(); }
  // Trailing blanks change no count, so lines ending in one can stay in the skipped runs.
  bool trims() const { return false; }
  void bulk(Unit&, const char*, std::size_t) {}
  void end_of_view(Unit&) {}
  void line(Unit& in, LineView line) {
    switch (machine_.classify(line.view())) {
      case LineRole::energy: pending_energy_ = first_number(line.view()); break;
      case LineRole::spin_alpha: add_orbital(s_.NA, s_.EPSA, pending_energy_, "alpha"); break;
      case LineRole::spin_beta: add_orbital(s_.NB, s_.EPSB, pending_energy_, "beta"); break;
      case LineRole::occupation_alpha: s_.SUMA += first_number(line.view()); break;
      case LineRole::occupation_beta: s_.SUMB += first_number(line.view()); break;
      case LineRole::other:
      case LineRole::spin_none: break;
    }
    // The number is taken from the line's first piece; the rest must be consumed here, or it would
    // be classified as a line of its own.
    if (!line.complete) in.skip_rest_of_line();
  }

 private:
  RunState& s_;
  OrbitalLineMachine machine_;
  double pending_energy_ = 0.0;
};

}  // namespace

void read_orbitals(RunState& s) {
  s.NA = s.NB = 0;
  s.SUMA = s.SUMB = 0.0;
  console_line({"reading molden.input ..."});
  Unit in(1);
  in.open("molden.input");
  OrbitalCounter counter(s);
  run_line_pass(in, counter);
  in.close();
}

}  // namespace smear::smearix
