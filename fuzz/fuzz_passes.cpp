// Both passes of smearix over an arbitrary molden.input, in a scratch directory: the
// first pass counts and reads the orbitals, the occupations come from the Fermi solver
// (as in a run, when the electron counts fit) or from a fixed pattern, and the second
// pass writes molden.new, which is checked line by line against a model of the rewrite:
//
// Only the first 80 characters of a line are looked at. While looking for a group, a
// line holding "Ene" is an energy line; the line after it is the spin line, and when
// that names "Alpha" (looked for first) or "Beta", the line after it is the orbital's
// occupation line. Energy and spin lines are written whole, blank-filled to 80
// characters; occupation lines become " Occup=" and the weight in 9 columns with 6
// decimals; all other lines lose their trailing blanks. Each line ends in a newline,
// the last one too, even when the input does not.
//
// Inputs of odd length are read through a mapped window, the others through the
// read buffer. Inputs whose length is 4 more than a multiple of 5 get a block of plain
// text of more than 64 KiB inserted after their middle line, so that the passes also
// take it in slices and copy it from file to file: many short lines or one long line.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <unistd.h>
#include <vector>

#include "driver.h"
#include "fermi_solver.h"
#include "fpmode.h"
#include "fuzz_support.h"
#include "orbital_reader.h"
#include "run_state.h"
#include "runtime.h"
#include "unit_file.h"
#include "weight_rewrite.h"

namespace {

using smear::smearix::RunState;

RunState* state = nullptr;  // too large for the stack; reused from input to input

enum class Kind { plain, full, occupation_alpha, occupation_beta };

// One input line and what the rewrite makes of it.
struct ModelLine {
  Kind kind;
  std::string_view line;  // the input line, without its newline
  int32_t orbital;        // occupation lines: the orbital of its spin, from 1
};

struct Model {
  std::vector<ModelLine> lines;
  int32_t alpha = 0, beta = 0;
};

bool examined_has(std::string_view line, std::string_view word) {
  return line.substr(0, 80).find(word) != std::string_view::npos;
}

// The lines of `text` (which must outlive the model) and their roles.
Model model_of(std::string_view text) {
  enum class State { looking, spin, occupation_alpha, occupation_beta };
  Model m;
  State state = State::looking;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    const std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    switch (state) {
      case State::looking:
        if (examined_has(line, "Ene")) {
          m.lines.push_back({Kind::full, line, 0});
          state = State::spin;
        } else {
          m.lines.push_back({Kind::plain, line, 0});
        }
        break;
      case State::spin:
        m.lines.push_back({Kind::full, line, 0});
        if (examined_has(line, "Alpha")) {
          ++m.alpha;
          state = State::occupation_alpha;
        } else if (examined_has(line, "Beta")) {
          ++m.beta;
          state = State::occupation_beta;
        } else {
          state = State::looking;
        }
        break;
      case State::occupation_alpha:
        m.lines.push_back({Kind::occupation_alpha, line, m.alpha});
        state = State::looking;
        break;
      case State::occupation_beta:
        m.lines.push_back({Kind::occupation_beta, line, m.beta});
        state = State::looking;
        break;
    }
  }
  return m;
}

std::string_view trimmed(std::string_view line) {
  const std::size_t keep = line.find_last_not_of(' ');
  return line.substr(0, keep == std::string_view::npos ? 0 : keep + 1);
}

// What the rewrite writes for a line that is not an occupation line.
std::string expected_text(const ModelLine& l) {
  if (l.kind == Kind::plain) return std::string(trimmed(l.line));
  std::string full(l.line);
  if (full.size() < 80) full.append(80 - full.size(), ' ');
  return full;
}

// Whether `out` is what the rewrite writes for the line, without building that text.
bool matches(const ModelLine& l, std::string_view out) {
  if (l.kind == Kind::plain) return out == trimmed(l.line);
  if (l.line.size() >= 80) return out == l.line;
  return out.size() == 80 && out.substr(0, l.line.size()) == l.line &&
         out.find_first_not_of(' ', l.line.size()) == std::string_view::npos;
}

// Occupations for the second pass: the solver's, as the run computes them, when both
// electron counts fit their orbitals; otherwise a fixed pattern in [0, 1].
void set_occupations(RunState& s, std::size_t size) {
  using namespace smear::smearix;
  s.NELA = electron_count(s.SUMA);
  s.NELB = electron_count(s.SUMB);
  if (s.NB == 0) s.NELA = s.NELA / 2;
  if (s.NELA >= 0 && s.NELA <= s.NA && s.NELB <= s.NB) {
    static const double temperatures[] = {10.0, 300.0, 5000.0, 50000.0};
    const double T = temperatures[size % 4];
    fermismear(false, s.NA, s.NELA, T, s.EPSA, s.OCCA, s.EFA);
    s.EFB = 0.0;
    s.beta_solved = s.NELB >= 1;
    if (s.beta_solved) fermismear(false, s.NB, s.NELB, T, s.EPSB, s.OCCB, s.EFB);
    for (int32_t i = 0; i < s.NA; ++i)
      if (!(s.OCCA[i] >= 0.0 && s.OCCA[i] <= 1.0)) fuzz::fail("alpha occupation outside [0, 1] from the solver");
    for (int32_t i = 0; s.beta_solved && i < s.NB; ++i)
      if (!(s.OCCB[i] >= 0.0 && s.OCCB[i] <= 1.0)) fuzz::fail("beta occupation outside [0, 1] from the solver");
    return;
  }
  for (int32_t i = 0; i < s.NA; ++i) s.OCCA[i] = (i % 11) / 10.0;
  for (int32_t i = 0; i < s.NB; ++i) s.OCCB[i] = (i % 7) / 6.0;
  s.EFA = s.NA > 0 ? s.EPSA[s.NA / 2] : 0.0;
  s.EFB = s.NB > 0 ? s.EPSB[s.NB / 2] : 0.0;
  s.beta_solved = s.NB > 0;
}

// Leaves the arrays as a run starts with them: all 0.0.
void reset(RunState& s) {
  std::fill(s.EPSA, s.EPSA + s.NA, 0.0);
  std::fill(s.EPSB, s.EPSB + s.NB, 0.0);
  std::fill(s.OCCA, s.OCCA + s.NA, 0.0);
  std::fill(s.OCCB, s.OCCB + s.NB, 0.0);
  s.NA = s.NB = 0;
}

// The file for an input: the input itself, or with a long block of plain text.
std::string molden_input(std::string_view input) {
  if (input.size() % 5 != 4) return std::string(input);
  static const std::string short_lines = [] {
    std::string b;
    while (b.size() < 70000) b += "     1    0.500000000000\n";
    return b;
  }();
  static const std::string long_line = std::string(70000, 'x') + '\n';
  const std::string& block = input.size() / 10 % 2 == 0 ? short_lines : long_line;
  const std::size_t nl = input.find('\n', input.size() / 2);
  const std::size_t at = nl == std::string_view::npos ? 0 : nl + 1;
  return std::string(input.substr(0, at)) + block + std::string(input.substr(at));
}

std::string shown(std::string_view s) {
  std::string q = "\"";
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\') {
      q += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02x", c);
      q += esc;
    }
  }
  return q + "\"";
}

void check_output(const RunState& s, const Model& m, std::string_view out) {
  if (!out.empty() && out.back() != '\n') fuzz::fail("molden.new does not end in a newline");
  std::size_t index = 0;
  for (; !out.empty(); ++index) {
    const std::size_t nl = out.find('\n');
    const std::string_view line = out.substr(0, nl);
    out.remove_prefix(nl + 1);
    if (index == m.lines.size()) fuzz::fail("molden.new has more lines than molden.input");
    const ModelLine& want = m.lines[index];
    auto where = [&] { return "molden.new line " + std::to_string(index + 1) + ": " + shown(line); };
    if (want.kind == Kind::plain || want.kind == Kind::full) {
      if (!matches(want, line)) fuzz::fail(where() + ", expected " + shown(expected_text(want)));
      continue;
    }
    if (line.size() != 16 || line.substr(0, 7) != " Occup=") fuzz::fail(where() + " is not an occupation line");
    const double weight = want.kind == Kind::occupation_alpha ? s.OCCA[want.orbital - 1] : s.OCCB[want.orbital - 1];
    char ref[64], field[16];
    std::snprintf(ref, sizeof ref, "%.6f", weight);
    std::memcpy(field, line.data() + 7, 9);
    field[9] = '\0';
    if (std::strtod(field, nullptr) != std::strtod(ref, nullptr))
      fuzz::fail(where() + " does not hold the weight " + ref);
  }
  if (index != m.lines.size())
    fuzz::fail("molden.new has " + std::to_string(index) + " lines, molden.input " + std::to_string(m.lines.size()));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::silence_stdout();
  smear::set_flush_to_zero();
  smear::set_program_name("fuzz_passes");
  smear::set_stop_handler(fuzz::throw_stop);
  if (::chdir(fuzz::private_dir().c_str()) != 0) fuzz::fail("cannot enter the scratch directory");
  state = new RunState;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  RunState& s = *state;
  const std::string text = molden_input({reinterpret_cast<const char*>(data), size});
  fuzz::write_file("molden.input", text.data(), text.size());
  ::unlink("molden.new");  // as in a job directory: the last run moved it away
  smear::set_mapping_threshold(size % 2 ? 1 : SIZE_MAX);
  const Model m = model_of(text);

  try {
    smear::smearix::read_orbitals(s);
  } catch (const fuzz::Stopped& stop) {
    // The only way out of the first pass: a spin with more orbitals than a run holds.
    if (stop.status != 1 || (m.alpha <= smear::smearix::max_orbitals && m.beta <= smear::smearix::max_orbitals))
      fuzz::fail("first pass stopped with status " + std::to_string(stop.status));
    reset(s);
    return 0;
  }
  if (s.NA != m.alpha || s.NB != m.beta)
    fuzz::fail("first pass counted " + std::to_string(s.NA) + " alpha and " + std::to_string(s.NB) +
               " beta orbitals, the lines hold " + std::to_string(m.alpha) + " and " + std::to_string(m.beta));

  set_occupations(s, size);
  smear::smearix::compute_weights(s);
  try {
    smear::smearix::write_new_molden(s);
  } catch (const fuzz::Stopped& stop) {
    fuzz::fail("second pass stopped with status " + std::to_string(stop.status));
  }
  check_output(s, m, fuzz::read_file("molden.new"));
  reset(s);
  return 0;
}
