#include "orbital_reader.h"

#include "console.h"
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
  if (count == max_orbitals) {
    stop_with_message(std::string("more than 50000 ") + spin + " orbitals in molden.input");
  }
  energies[count++] = energy;
}

}  // namespace

void read_orbitals(RunState& s) {
  s.NA = s.NB = 0;
  s.SUMA = s.SUMB = 0.0;
  console_line({"reading molden.input ..."});
  Unit in(1);
  in.open("molden.input");
  OrbitalLineMachine machine;
  double pending_energy = 0.0;
  LineView line;
  while (in.next_line(line)) {
    switch (machine.classify(line.view())) {
      case LineRole::energy: pending_energy = first_number(line.view()); break;
      case LineRole::spin_alpha: add_orbital(s.NA, s.EPSA, pending_energy, "alpha"); break;
      case LineRole::spin_beta: add_orbital(s.NB, s.EPSB, pending_energy, "beta"); break;
      case LineRole::occupation_alpha: s.SUMA += first_number(line.view()); break;
      case LineRole::occupation_beta: s.SUMB += first_number(line.view()); break;
      case LineRole::other:
      case LineRole::spin_none: break;
    }
    if (!line.complete) in.skip_rest_of_line();
  }
  in.close();
}

}  // namespace smear::smearix
