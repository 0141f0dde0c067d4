#include "weight_rewrite.h"

#include <unistd.h>

#include <string>

#include "runtime.h"

#include "console.h"
#include "fields.h"
#include "line_pass.h"
#include "orbital_lines.h"
#include "shell.h"
#include "unit_file.h"
#include "work_files.h"

namespace smear::smearix {

void compute_weights(RunState& s) {
  s.OCCMAX = 1.0;
  s.FOsum = 0.0;
  if (s.restricted_open) {
    // Each orbital carries its alpha and its beta weight, each spin-orbital holding one.
    for (int32_t i = 0; i < s.NA; ++i) {
      const double fa = s.OCCA[i], fb = s.OCCB[i];
      const double wa = s.EPSA[i] < s.EFA ? 1.0 - fa : fa;
      const double wb = !s.beta_solved ? 0.0 : s.EPSA[i] < s.EFB ? 1.0 - fb : fb;
      s.OCCA[i] = wa + wb;
      s.FOsum += s.OCCA[i];
    }
    return;
  }
  if (s.NB == 0) {
    // A closed-shell file: every orbital holds two electrons.
    s.OCCMAX = 2.0;
    for (double& f : s.OCCA) f *= 2.0;
  }
  for (int32_t i = 0; i < s.NA; ++i) {
    const double f = s.OCCA[i];
    s.OCCA[i] = s.EPSA[i] < s.EFA ? s.OCCMAX - f : f;
    s.FOsum += s.OCCA[i];
  }
  for (int32_t i = 0; i < s.NB; ++i) {
    // Without beta electrons there was no beta solve: no beta orbital carries weight.
    const double f = s.OCCB[i];
    s.OCCB[i] = !s.beta_solved ? 0.0 : s.EPSB[i] < s.EFB ? 1.0 - f : f;
    s.FOsum += s.OCCB[i];
  }
}

namespace {

// Writes a line without its trailing blanks; a line that comes in pieces keeps the
// blanks between its pieces when more text follows them.
void write_trimmed(Unit& in, LineView line, Unit& out) {
  std::size_t pending_blanks = 0;
  for (;;) {
    std::string_view text = line.view();
    std::size_t end = text.size();
    while (end > 0 && text[end - 1] == ' ') --end;
    if (end > 0) {
      out.write_blanks(pending_blanks);
      out.write(text.data(), end);
      pending_blanks = 0;
    }
    pending_blanks += text.size() - end;
    if (line.complete || !in.rest_of_line(line)) break;
  }
  out.write("\n", 1);
}

// Writes a line whole, blank-filled to 80 characters when it is shorter.
void write_full(Unit& in, LineView line, Unit& out) {
  out.write(line.data, line.size);
  if (line.size < examined_length) out.write_blanks(examined_length - line.size);
  while (!line.complete && in.rest_of_line(line)) out.write(line.data, line.size);
  out.write("\n", 1);
}

void write_occupation(double weight, Unit& out) {
  FieldLine line;
  line.text(" Occup=").fixed_field(weight, 9, 6);
  write_fixed(out, line);
}

// The weight of orbital k (from 1) of a spin; both passes see the same file, so k
// never exceeds the count of the first pass unless the file changed in between.
double weight_of(const double* weights, int32_t count, int32_t k) {
  return k >= 1 && k <= count ? weights[k - 1] : 0.0;
}

void print_sum(double sum) {
  FieldLine box;
  box.text("****************************");
  FieldLine line;
  line.text(" FOsum       : ").fixed_field(sum, 10, 4);
  console_fixed(box);
  console_fixed(line);
  console_fixed(box);
}

// The second pass: copies every line, replacing the occupation lines of the groups.
class MoldenRewriter {
 public:
  MoldenRewriter(const RunState& s, Unit& out) : s_(s), out_(out) {}
  bool skipping() const { return machine_.looking(); }
  bool trims() const { return true; }
  // Consecutive runs are joined, so that a long stretch of plain lines goes to the
  // system as one piece, straight from where it lies in view.
  void bulk(Unit& in, const char* p, std::size_t n) {
    if (run_size_ > 0 && run_data_ + run_size_ == p) {
      run_size_ += n;
      return;
    }
    write_run(in);
    run_data_ = p;
    run_size_ = n;
  }
  void end_of_view(Unit& in) {
    write_run(in);
    out_.flush_copies();
  }
  void line(Unit& in, LineView line) {
    write_run(in);
    switch (machine_.classify(line.view())) {
      case LineRole::other: write_trimmed(in, line, out_); break;
      case LineRole::energy:
      case LineRole::spin_none: write_full(in, line, out_); break;
      case LineRole::spin_alpha:
        ++alpha_;
        write_full(in, line, out_);
        break;
      case LineRole::spin_beta:
        ++beta_;
        write_full(in, line, out_);
        break;
      case LineRole::occupation_alpha:
        if (!line.complete) in.skip_rest_of_line();
        write_occupation(weight_of(s_.OCCA, s_.NA, alpha_), out_);
        break;
      case LineRole::occupation_beta:
        if (!line.complete) in.skip_rest_of_line();
        write_occupation(weight_of(s_.OCCB, s_.NB, beta_), out_);
        break;
    }
  }

 private:
  const RunState& s_;
  Unit& out_;
  OrbitalLineMachine machine_;
  int32_t alpha_ = 0, beta_ = 0;
  // The run of plain lines not yet written: it goes out before the next line that is
  // written on its own, and before the bytes in view are given up.
  void write_run(Unit& in) {
    if (run_size_ > 0) out_.copy_from(in, run_data_, run_size_);
    run_size_ = 0;
  }

  const char* run_data_ = nullptr;
  std::size_t run_size_ = 0;
};

}  // namespace

void write_new_molden(const RunState& s) {
  Unit in(1);
  Unit out(2);
  in.open("molden.input");
  work_files.rewrite = 1;
  out.create("molden.new");
  MoldenRewriter rewriter(s, out);
  run_line_pass(in, rewriter);
  in.close();
  out.close();
}

void rewrite_molden(RunState& s) {
  write_new_molden(s);
  console_line({"writing new molden.input ..."});
  const int moved = shell_step("mv molden.new molden.input");
  if (moved != 0) {
    ::unlink("molden.new");
    work_files.rewrite = 0;
    stop_with_message("smearix: mv molden.new molden.input failed (exit status " + std::to_string(moved) +
                      "); molden.input is as tm2molden wrote it");
  }
  work_files.rewrite = 0;
  print_sum(s.FOsum);
}

}  // namespace smear::smearix
