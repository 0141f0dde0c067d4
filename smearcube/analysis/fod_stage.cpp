#include "analysis/fod_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "model/error.h"
#include "fod_weights.h"

namespace smear::cube {
namespace {

// The energies and occupations of one spin in file order, and where each orbital is.
struct SpinColumns {
  std::vector<double> energies, occupations;
  std::vector<std::size_t> index;  // into Wavefunction::orbitals
};

SpinColumns columns(const Wavefunction& m, Spin spin) {
  SpinColumns c;
  for (std::size_t i = 0; i < m.orbitals.size(); ++i) {
    const Orbital& o = m.orbitals[i];
    if (o.spin != spin) continue;
    c.energies.push_back(o.energy);
    c.occupations.push_back(o.occupation);
    c.index.push_back(i);
  }
  return c;
}

// Each orbital of the one set becomes an alpha orbital with `alpha[k]` and a beta
// orbital with `beta[k]` as occupation, the beta copies after all alpha ones.
void split_restricted(Wavefunction& m, const SpinColumns& set, const std::vector<double>& alpha,
                      const std::vector<double>& beta) {
  std::vector<Orbital> out;
  out.reserve(2 * set.index.size());
  for (std::size_t k = 0; k < set.index.size(); ++k) {
    out.push_back(m.orbitals[set.index[k]]);
    out.back().occupation = alpha[k];
  }
  for (std::size_t k = 0; k < set.index.size(); ++k) {
    out.push_back(m.orbitals[set.index[k]]);
    out.back().spin = Spin::beta;
    out.back().occupation = beta[k];
  }
  m.orbitals = std::move(out);
}

std::string split_note(const FodOutcome& f) {
  char buf[240];
  std::snprintf(buf, sizeof buf,
                "note: one set of orbitals for both spins with %d unpaired electron%s: read as %d alpha and %d beta "
                "electrons on the same orbitals",
                f.unpaired, f.unpaired == 1 ? "" : "s", f.electrons_alpha, f.electrons_beta);
  return buf;
}

// An even count read as a closed shell although orbitals are singly occupied.
bool triplet_like(const fermi::ElectronCounts& c) {
  return c.unpaired_doubtful() && c.unpaired == 0 && c.singly_occupied > 0;
}

std::string doubtful_note(const fermi::ElectronCounts& c) {
  char buf[240];
  std::snprintf(buf, sizeof buf,
                "note: one set of orbitals with an even count but %d singly occupied orbital%s: a triplet or higher "
                "spin state? give --unpaired U",
                c.singly_occupied, c.singly_occupied == 1 ? "" : "s");
  return buf;
}

}  // namespace

FodOutcome apply_fod(Wavefunction& m, const FodRequest& request, bool per_spin_density) {
  FodOutcome f;
  std::optional<double> temperature = request.temperature;
  if (!request.functional.empty()) {
    temperature = fermi::temperature_for_functional(request.functional);
    if (!temperature) {
      fail("", 0, "the functional \"" + request.functional +
                      "\" is not in the table (m06-2x, pbe, pbe0, pbeh-3c, pw6b95, b3-lyp, tpss); give --fod T");
    }
    f.functional = request.functional;
  }
  const SpinColumns a = columns(m, Spin::alpha), b = columns(m, Spin::beta);
  const fermi::OrbitalSets sets{{a.energies, a.occupations}, {b.energies, b.occupations}};
  f.restricted = sets.restricted();
  std::string why;

  if (!temperature) {
    if (!f.restricted || !per_spin_density) return f;
    const std::optional<fermi::ElectronCounts> c = fermi::electron_counts(sets, request.unpaired, why);
    if (!c) fail(m.source, 0, why);
    if (triplet_like(*c)) f.notes.push_back(doubtful_note(*c));
    if (c->unpaired == 0) return f;
    f.electrons_alpha = c->alpha;
    f.electrons_beta = c->beta;
    f.unpaired = c->unpaired;
    std::vector<double> alpha(a.occupations.size()), beta(a.occupations.size());
    for (std::size_t k = 0; k < alpha.size(); ++k) {
      alpha[k] = std::min(a.occupations[k], 1.0);
      beta[k] = a.occupations[k] - alpha[k];
    }
    split_restricted(m, a, alpha, beta);
    f.split = true;
    f.notes.push_back(split_note(f));
    return f;
  }

  const std::optional<fermi::Fod> fod = fermi::fod_weights(sets, *temperature, request.unpaired, why);
  if (!fod) fail(m.source, 0, "no FOD at this temperature: " + why);
  f.computed = true;
  f.temperature = fod->temperature;
  f.electrons_alpha = fod->counts.alpha;
  f.electrons_beta = fod->counts.beta;
  f.unpaired = fod->counts.unpaired;
  f.solved_alpha = fod->alpha.solved;
  f.solved_beta = fod->beta.solved;
  f.level_alpha = fod->alpha.level;
  f.level_beta = fod->beta.level;
  f.cycles_alpha = fod->alpha.cycles;
  f.cycles_beta = fod->beta.cycles;
  f.n_fod_alpha = fod->alpha.n_fod;
  f.n_fod_beta = fod->beta.n_fod;
  f.n_fod = fod->n_fod;
  if (triplet_like(fod->counts)) f.notes.push_back(doubtful_note(fod->counts));
  if (f.restricted && f.unpaired != 0) {
    split_restricted(m, a, fod->alpha.weights, fod->beta.weights);
    f.split = true;
    f.notes.push_back(split_note(f));
  } else if (f.restricted) {
    for (std::size_t k = 0; k < a.index.size(); ++k)
      m.orbitals[a.index[k]].occupation = fod->alpha.weights[k] + fod->beta.weights[k];
  } else {
    for (std::size_t k = 0; k < a.index.size(); ++k) m.orbitals[a.index[k]].occupation = fod->alpha.weights[k];
    for (std::size_t k = 0; k < b.index.size(); ++k) m.orbitals[b.index[k]].occupation = fod->beta.weights[k];
  }
  return f;
}

std::vector<FodScanResult> fod_scan(const Wavefunction& m, const std::vector<double>& temperatures,
                                    std::optional<int32_t> unpaired) {
  const SpinColumns a = columns(m, Spin::alpha), b = columns(m, Spin::beta);
  const fermi::OrbitalSets sets{{a.energies, a.occupations}, {b.energies, b.occupations}};
  std::vector<FodScanResult> scan;
  for (double t : temperatures) {
    std::string why;
    char at[64];
    std::snprintf(at, sizeof at, "%.1f K", t);
    const std::optional<fermi::Fod> fod = fermi::fod_weights(sets, t, unpaired, why);
    if (!fod) fail(m.source, 0, std::string("no FOD at ") + at + ": " + why);
    FodScanResult r;
    r.temperature = t;
    // As the report of one temperature sums them: a restricted closed shell's weights
    // split evenly, an open shell's and an unrestricted file's by spin.
    const bool even = sets.restricted() && fod->counts.unpaired == 0;
    r.n_fod = even ? fod->n_fod : fod->alpha.n_fod + fod->beta.n_fod;
    r.n_fod_alpha = even ? 0.5 * fod->n_fod : fod->alpha.n_fod;
    r.n_fod_beta = even ? 0.5 * fod->n_fod : fod->beta.n_fod;
    scan.push_back(r);
  }
  return scan;
}

}  // namespace smear::cube
