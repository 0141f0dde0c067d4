#pragma once

// The body of the fuzz targets of the fchk, wfx and wfn readers: every input ends in a
// clear error that names its line, or in a model that passes its consistency checks,
// whose overlap is finite, symmetric and of unit diagonal, whose orthonormality check
// (the repair stage's) gives a number, and whose weights, analysis and report can be made.
#include <cmath>
#include <cstdint>
#include <string>

#include "analysis/populations.h"
#include "formats/line_source.h"
#include "formats/molden/dialects.h"
#include "fuzz_readers.h"
#include "fuzz_support.h"
#include "model/basis.h"
#include "report/report.h"
#include "tool/pipeline.h"

namespace fuzz {

inline void check_model(const smear::cube::Wavefunction& m) {
  using namespace smear::cube;
  check(!m.atoms.empty() && !m.shells.empty() && !m.orbitals.empty(), "a model without atoms, shells or orbitals");
  std::size_t next = 0;
  for (const Shell& s : m.shells) {
    check(s.l >= 0 && s.l <= max_shell_l, "angular momentum out of range");
    check(s.atom < m.atoms.size(), "a shell on an atom that does not exist");
    check(s.first == next, "basis function numbering has a gap");
    check(!s.exponents.empty() && s.exponents.size() == s.coefficients.size(), "primitives do not match");
    check(!m.primitive_only || s.exponents.size() == 1, "a primitive-only basis with a contracted shell");
    for (double e : s.exponents) check(std::isfinite(e) && e > 0.0, "an exponent that is not positive");
    for (double c : s.coefficients) check(std::isfinite(c), "a coefficient that is not finite");
    next += s.size();
  }
  check(next == m.basis_size, "basis size is not the sum of the shells");
  for (const Orbital& o : m.orbitals) {
    check(o.coefficients.size() == m.basis_size, "an orbital of the wrong length");
    check(std::isfinite(o.energy) && std::isfinite(o.occupation), "an orbital value that is not finite");
  }
  for (const StoredDensity& d : m.densities) check(d.matrix.size() == m.basis_size * m.basis_size, "a stored density of the wrong size");
}

inline int run_reader(const uint8_t* data, size_t size, const std::string& path,
                      smear::cube::Read (*reader)(smear::cube::LineSource&)) {
  using namespace smear::cube;
  write_file(path, data, size);
  bool read = false;
  try {
    LineSource source = LineSource::file(path);
    Wavefunction m = reader(source).model;
    read = true;
    check_model(m);
    if (m.basis_size > 300) return 0;  // the overlap of a large basis is slow to check
    const Basis basis(m);
    const Matrix s = basis.overlap();
    check(s.allFinite(), "an overlap that is not finite");
    check((s - s.transpose()).cwiseAbs().maxCoeff() <= 1e-12, "an overlap that is not symmetric");
    for (Eigen::Index i = 0; i < s.rows(); ++i) check(std::abs(s(i, i) - 1.0) <= 1e-8, "a basis function that is not normalised");
    const DialectRepair r = repair_dialect(m, "textbook");
    check(!r.tried.empty() && !std::isnan(r.residual), "an orthonormality check without a number");
    RunReport report;
    weights_stage(m, Options{}, report);
    if (m.basis_size > 60) return 0;
    add_analysis(analysis_stage(m, basis), report);
    check(report.populations.size() == (m.has_beta() ? 3u : 1u), "a density without its populations");
    check(!render_text(report).out.empty(), "an empty report");
  } catch (const Error& e) {
    // The reader's errors name their line; a later stage's (the model's values out of its
    // range) name the file.
    if (read) check(e.file() == path && !e.message().empty(), e.what());
    else check(names_a_line(e.what(), path) || about_the_whole_file(e, path, data, size), e.what());
  }
  return 0;
}

}  // namespace fuzz
