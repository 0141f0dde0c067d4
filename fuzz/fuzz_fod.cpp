// The weights stage over a molden file with the options that change it, chosen by the
// input's first bytes: --fod T, --functional NAME, --unpaired U, --electrons N or
// --charge Q, and the density asked for. The rest of the input is the file. Every file the reader takes ends in a clear
// error or in weights that a density can be made of: finite, FOD weights between 0
// and 1 per spin, a restricted open shell split into equal alpha and beta sets that
// hold the file's occupations, and a report that renders.
#include <cmath>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "formats/molden/molden_reader.h"
#include "fuzz_support.h"
#include "grid/grid.h"
#include "report/report.h"
#include "report/report_json.h"
#include "tool/pipeline.h"

using namespace smear::cube;

namespace {

constexpr std::size_t head = 4;

// The options of a run as the input's head chooses them (within what the command line
// lets through).
Options options_from(const uint8_t* h) {
  static const double temperatures[] = {1e-6, 1.0, 300.0, 1000.0, 5000.0, 9000.0, 10000.0, 30000.0,
                                        1e5,  1e7, 1e12,  1e300,  std::numeric_limits<double>::denorm_min()};
  static const char* const functionals[] = {"pbe0", "PBE", "b3-lyp", "TPSSh", "m06-2x", "pbeh-3c",
                                            "pw6b95", "hf", "r2scan", "xpbe0y", "PBE0-D3"};
  static const int unpaired[] = {0, 1, 2, 3, 4, 5, 7, 100000};
  Options o;
  switch (h[0] & 3) {
    case 1: o.fod_temperature = temperatures[h[1] % std::size(temperatures)]; break;
    case 2: o.functional = functionals[h[1] % std::size(functionals)]; break;
    default: break;
  }
  if (h[0] & 4) o.unpaired = h[0] & 8 ? h[2] : unpaired[h[2] % std::size(unpaired)];
  o.density = static_cast<DensityKind>((h[0] >> 4) & 3);
  // A count goes only with a temperature.
  static const int electrons[] = {0, 1, 2, 3, 9, 10, 100000000};
  static const int charges[] = {-100000000, -1, 1, 2, 100000000};
  if (o.fod_temperature || !o.functional.empty()) {
    switch (h[0] >> 6) {
      case 1: o.electrons = h[3] & 0x80 ? h[3] & 0x7f : electrons[h[3] % std::size(electrons)]; break;
      case 2: o.charge = h[3] & 0x80 ? (h[3] & 0x7f) - 64 : charges[h[3] % std::size(charges)]; break;
      default: break;
    }
  }
  return o;
}

bool close(double a, double b) { return std::abs(a - b) <= 1e-12 * (1.0 + std::abs(a) + std::abs(b)); }

void check_weights(const Wavefunction& before, const Wavefunction& m, const Options& o, const RunReport& r) {
  const bool restricted_before = !before.has_beta();
  std::size_t alpha = 0, beta = 0;
  for (const Orbital& x : m.orbitals) (x.spin == Spin::alpha ? alpha : beta)++;
  fuzz::check(r.restricted == !m.has_beta(), "the report's restriction is not the file's");
  fuzz::check(r.alpha.orbitals == alpha && r.beta.orbitals == beta, "the report counts other orbitals");
  const bool split = restricted_before && m.has_beta();
  fuzz::check(split == r.unpaired.has_value(), "a split without its unpaired count, or one without a split");
  if (split) {
    // One set turned into alpha and beta copies of each orbital, which hold its occupation.
    const std::size_t n = before.orbitals.size();
    fuzz::check(m.orbitals.size() == 2 * n && alpha == n, "a split into sets of other sizes");
    for (std::size_t k = 0; k < n; ++k) {
      const Orbital &a = m.orbitals[k], &b = m.orbitals[n + k];
      fuzz::check(a.spin == Spin::alpha && b.spin == Spin::beta, "a split out of order");
      fuzz::check(a.energy == before.orbitals[k].energy && b.energy == a.energy, "a split orbital of another energy");
      fuzz::check(a.coefficients == before.orbitals[k].coefficients && b.coefficients == a.coefficients,
                  "a split orbital of other coefficients");
      if (!r.fod) fuzz::check(close(a.occupation + b.occupation, before.orbitals[k].occupation), "a split that loses occupation");
    }
  } else {
    fuzz::check(m.orbitals.size() == before.orbitals.size(), "orbitals gained or lost");
    if (!r.fod)
      for (std::size_t k = 0; k < m.orbitals.size(); ++k)
        fuzz::check(m.orbitals[k].occupation == before.orbitals[k].occupation, "occupations changed without a temperature");
  }
  double sum_alpha = 0.0, sum_beta = 0.0;
  for (const Orbital& x : m.orbitals) (x.spin == Spin::alpha ? sum_alpha : sum_beta) += x.occupation;
  fuzz::check(r.alpha.occupation_sum == sum_alpha && r.beta.occupation_sum == sum_beta, "the report's sums are not the weights'");
  if (!r.fod) {
    fuzz::check(!o.fod_temperature && o.functional.empty(), "a temperature that gave no FOD");
    return;
  }
  fuzz::check(r.temperature && std::isfinite(*r.temperature) && *r.temperature > 0, "an FOD without its temperature");
  if (o.fod_temperature) fuzz::check(*r.temperature == *o.fod_temperature, "an FOD at another temperature");
  fuzz::check(o.functional.empty() == r.functional.empty(), "an FOD without the functional that gave it");
  // Per spin a weight is 1 - f or f, f an occupation from 0 to 1; a restricted set
  // holds both spins' weights.
  const double most = m.has_beta() ? 1.0 : 2.0;
  for (const Orbital& x : m.orbitals)
    fuzz::check(std::isfinite(x.occupation) && x.occupation >= 0.0 && x.occupation <= most, "an FOD weight out of range");
  // A count given is the count solved for: the electrons, or the atoms' less the charge.
  if (o.electrons || o.charge) {
    const long long expected = o.electrons ? *o.electrons : static_cast<long long>(r.electrons) - *o.charge;
    fuzz::check(r.alpha.electrons && r.beta.electrons && *r.alpha.electrons + *r.beta.electrons == expected,
                "an FOD for another electron count than the one given");
  }
  for (const SpinReport* s : {&r.alpha, &r.beta}) {
    fuzz::check(s->electrons.has_value() && *s->electrons >= 0, "an FOD without its electron count");
    if (s->fermi_level) fuzz::check(std::isfinite(*s->fermi_level), "a Fermi level that is not finite");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < head) return 0;
  static const std::string path = fuzz::private_dir() + "/in.molden";
  fuzz::write_file(path, data + head, size - head);
  Options o = options_from(data);
  // Named on the command line as a pipe is, "-": a model's errors name the file as its
  // reader does.
  o.input = "-";
  o.inputs = {"-"};
  Wavefunction before;
  try {
    before = read_molden(path).model;
  } catch (const Error&) {
    return 0;  // the reader's errors are the molden target's
  }
  Wavefunction m = before;
  RunReport r;
  try {
    weights_stage(m, o, r);
  } catch (const Error& e) {
    if (!e.file().empty() && e.file() != path) fuzz::fail(std::string("an error about another file: ") + e.what());
    fuzz::check(!e.message().empty(), "an error without its message");
    return 0;
  }
  check_weights(before, m, o, r);

  // The density's weights, and the report as text and as JSON.
  const DensityOrbitals d = density_orbitals(m, o.density);
  for (double w : d.weights) fuzz::check(std::isfinite(w), "a density weight that is not finite");
  fuzz::check(!render_text(r).out.empty(), "an empty report");
  try {
    (void)nlohmann::json::parse(render_json(r));
  } catch (const nlohmann::json::exception& e) {
    fuzz::fail(std::string("a JSON report that does not parse: ") + e.what());
  }
  return 0;
}
