// smearcube's molden reader on arbitrary bytes: every input ends in a clear error that
// names its line (or, about the whole file, says what it is instead), or in a model that
// passes its own consistency checks, whose overlap matrix is finite, symmetric and has a
// unit diagonal, whose dialect repair ends in a reading that the repaired model's own
// basis confirms, and whose analysis and report can be made.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>

#include "model/basis.h"
#include "formats/molden/dialects.h"
#include "fuzz_readers.h"
#include "fuzz_support.h"
#include "formats/molden/molden_reader.h"
#include "tool/pipeline.h"
#include "analysis/populations.h"
#include "report/report.h"

using namespace smear::cube;

namespace {

void check_model(const Wavefunction& m) {
  fuzz::check(!m.atoms.empty() && !m.shells.empty() && !m.orbitals.empty(), "a model without atoms, shells or orbitals");
  std::size_t next = 0;
  for (const Shell& s : m.shells) {
    fuzz::check(s.l >= 0 && s.l <= max_shell_l, "angular momentum out of range");
    fuzz::check(s.atom < m.atoms.size(), "a shell on an atom that does not exist");
    fuzz::check(s.first == next, "basis function numbering has a gap");
    fuzz::check(!s.exponents.empty() && s.exponents.size() == s.coefficients.size(), "primitives do not match");
    for (double e : s.exponents) fuzz::check(std::isfinite(e) && e > 0.0, "an exponent that is not positive");
    for (double c : s.coefficients) fuzz::check(std::isfinite(c), "a coefficient that is not finite");
    next += s.size();
  }
  fuzz::check(next == m.basis_size, "basis size is not the sum of the shells");
  for (const Orbital& o : m.orbitals) {
    fuzz::check(o.coefficients.size() == m.basis_size, "an orbital of the wrong length");
    fuzz::check(std::isfinite(o.energy) && std::isfinite(o.occupation), "an orbital value that is not finite");
  }
}

bool holds_nul(const uint8_t* data, size_t size) {
  const bool gzip = size >= 2 && data[0] == 0x1f && data[1] == 0x8b;
  return !gzip && std::memchr(data, 0, std::min<size_t>(size, 65536)) != nullptr;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::private_dir() + "/in.molden";
  fuzz::write_file(path, data, size);
  try {
    const Wavefunction m = read_molden(path).model;
    fuzz::check(!holds_nul(data, size), "a file with a NUL byte in its head read as text");
    check_model(m);
    RunReport report;
    Wavefunction weighted = m;
    weights_stage(weighted, Options{}, report);
    if (m.basis_size > 300) return 0;  // the overlap of a large basis is slow to check
    const Basis basis(m);
    const Matrix s = basis.overlap();
    fuzz::check(s.allFinite(), "an overlap that is not finite");
    fuzz::check((s - s.transpose()).cwiseAbs().maxCoeff() <= 1e-12, "an overlap that is not symmetric");
    for (Eigen::Index i = 0; i < s.rows(); ++i)
      fuzz::check(std::abs(s(i, i) - 1.0) <= 1e-8, "a basis function that is not normalised");

    Wavefunction repaired = m;
    const DialectRepair r = repair_dialect(repaired);
    fuzz::check(r.dialect && !r.tried.empty() && !std::isnan(r.residual), "a repair without a reading");
    if (r.corrected()) {
      const Matrix sr = Basis(repaired).overlap();
      fuzz::check(sr.allFinite(), "a repaired overlap that is not finite");
      const double e = max_orthonormality_error(repaired, sr);
      fuzz::check(std::abs(e - r.residual) <= 1e-6 * (1.0 + r.residual), "the repaired file is not what the repair found");
    }

    // The analysis and the report of what was read, for the bases that are quick to take apart.
    if (m.basis_size > 60) return 0;
    add_analysis(analysis_stage(m, basis), report);
    fuzz::check(report.populations.size() == (m.has_beta() ? 3u : 1u), "a density without its populations");
    fuzz::check(!render_text(report).out.empty(), "an empty report");
  } catch (const Error& e) {
    fuzz::check(fuzz::names_a_line(e.what(), path) || fuzz::about_the_whole_file(e, path, data, size), e.what());
    if (holds_nul(data, size))
      fuzz::check(e.line() == 0 && e.message() == "this is a binary file, not an orbital file", "a binary file read as text");
  }
  return 0;
}
