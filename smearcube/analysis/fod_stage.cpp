#include "analysis/fod_stage.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "analysis/functionals.h"
#include "analysis/occupation_shape.h"
#include "base/error.h"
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
                "one set of orbitals for both spins with %d unpaired electron%s: read as %d alpha and %d beta "
                "electrons on the same orbitals",
                f.unpaired, f.unpaired == 1 ? "" : "s", f.electrons_alpha, f.electrons_beta);
  return buf;
}

// Occupations summing to `count` electrons, lowest orbitals first, in place of those of
// a file that cannot give the count: two an orbital (one a spin orbital), the unpaired
// ones singly.
void fill_lowest(Wavefunction& m, int32_t count, std::optional<int32_t> unpaired) {
  const bool restricted = !m.has_beta();
  const int32_t u = unpaired ? *unpaired : count % 2;
  if (u > count || (count - u) % 2 != 0)
    fail(m.source, 0, std::to_string(u) + " unpaired electrons cannot go with " + std::to_string(count) + " electrons");
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    std::vector<std::size_t> order;
    for (std::size_t i = 0; i < m.orbitals.size(); ++i)
      if (m.orbitals[i].spin == spin) order.push_back(i);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return m.orbitals[a].energy < m.orbitals[b].energy; });
    // Restricted: pairs, then singles; unrestricted: this spin's electrons one each.
    const int32_t doubles = restricted ? (count - u) / 2 : 0;
    const int32_t singles = restricted ? u : spin == Spin::alpha ? (count + u) / 2 : (count - u) / 2;
    if (restricted && spin == Spin::beta) break;
    if (static_cast<std::size_t>(doubles + singles) > order.size())
      fail(m.source, 0, std::to_string(count) + " electrons do not fit in the file's " + std::to_string(order.size()) +
                            (spin == Spin::alpha ? (restricted ? "" : " alpha") : " beta") + " orbitals");
    for (std::size_t k = 0; k < order.size(); ++k) {
      const auto rank = static_cast<int32_t>(k);
      m.orbitals[order[k]].occupation = rank < doubles ? 2.0 : rank < doubles + singles ? 1.0 : 0.0;
    }
  }
}

// Occupations a Fermi solve cannot take its electron count from: FOD weights (a sum
// off an integer, below one while the atoms bring electrons, or the lowest orbital of a
// spin that holds electrons empty, as smearix writes them) or none at all.
void refuse_weights_as_occupations(const Wavefunction& m) {
  double sum = 0.0;
  bool any = false;
  bool lowest_empty = false;
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    double spin_sum = 0.0;
    const Orbital* lowest = nullptr;
    for (const Orbital& o : m.orbitals) {
      if (o.spin != spin) continue;
      spin_sum += o.occupation;
      any = any || o.occupation != 0.0;
      if (!lowest || o.energy < lowest->energy) lowest = &o;
    }
    sum += spin_sum;
    lowest_empty = lowest_empty || (spin_sum >= 0.5 && lowest->occupation < 0.5);
  }
  int atoms = 0;
  for (const Atom& a : m.atoms) atoms += a.electrons();
  if (!any && atoms > 0)
    fail(m.source, 0,
         "the orbitals carry no occupations; give the electron count with --electrons N (or the charge with "
         "--charge Q)");
  const bool off_integer = std::abs(sum - std::round(sum)) > 0.01;
  const bool too_few = sum < 1.0 && atoms > sum;
  if (!off_integer && !too_few && !lowest_empty) return;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.3f", sum);
  fail(m.source, 0,
       std::string("the occupations already look like FOD weights (sum ") + buf +
           "); leave out --fod, or give the electron count with --electrons N");
}

// The temperature asked for: --fod's, or that of --functional's row (its a_x kept in f).
std::optional<double> requested_temperature(const FodRequest& request, FodOutcome& f) {
  if (request.functional.empty()) return request.temperature;
  const Functional* row = find_functional(request.functional);
  if (!row) fail("", 0, "the functional \"" + request.functional + "\" is not in the table; give --fod T");
  f.functional = std::string(row->name);
  f.exact_exchange = row->exact_exchange;
  f.short_range = row->short_range;
  return functional_temperature(*row);
}

// A restricted file's singly occupied orbitals give its spin unless the user does.
std::optional<int32_t> requested_unpaired(const Wavefunction& m, const FodRequest& request, bool weights,
                                          bool per_spin_density, FodOutcome& f) {
  std::optional<int32_t> unpaired = request.unpaired;
  if (!unpaired && !request.electrons && !request.charge && (weights || per_spin_density))
    if (const std::optional<SpinFromOccupations> s = spin_from_occupations(m)) {
      unpaired = s->unpaired;
      f.notes.push_back(s->note);
    }
  return unpaired;
}

// The electrons FOD weights are computed for: the count given (--electrons, or the atoms'
// less --charge), which fills the lowest orbitals, or the file's occupations, which must
// then be occupations of canonical orbitals.
void settle_electrons(Wavefunction& m, const FodRequest& request, std::optional<int32_t> unpaired, FodOutcome& f) {
  std::optional<int32_t> count = request.electrons;
  if (request.charge) {
    int32_t atoms = 0;
    for (const Atom& atom : m.atoms) atoms += atom.electrons();
    if (atoms - *request.charge < 0)
      fail(m.source, 0, "the charge " + std::to_string(*request.charge) + " is more than the atoms' " +
                            std::to_string(atoms) + " electrons");
    count = atoms - *request.charge;
  }
  if (!count) refuse_weights_as_occupations(m);
  // Natural orbitals' occupations are no Fermi distribution of their energies: a Fermi
  // level among those energies means nothing. Placeholder energies have their own
  // reason; a given count sets the file's occupations (FOD weights, say) aside.
  if (!count) {
    const SpinColumns a = columns(m, Spin::alpha), b = columns(m, Spin::beta);
    const fermi::OrbitalSets sets{{a.energies, a.occupations}, {b.energies, b.occupations}};
    if (!fermi::placeholder_energies(sets) && natural_occupations(m))
      fail(m.source, 0,
           "the occupations are not a Fermi distribution of the orbital energies (natural orbitals?): N_FOD needs "
           "canonical orbitals and their energies");
  }
  if (count) {
    fill_lowest(m, *count, unpaired);
    f.electrons_given = true;
  }
}

// Without FOD weights, a per-spin density of a restricted open shell: its one set of
// occupations split into the two spins.
void split_occupations(Wavefunction& m, const SpinColumns& a, const fermi::OrbitalSets& sets,
                       std::optional<int32_t> unpaired, FodOutcome& f) {
  std::string why;
  const std::optional<fermi::ElectronCounts> c = fermi::electron_counts(sets, unpaired, why);
  if (!c) fail(m.source, 0, why);
  if (c->unpaired == 0) return;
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
}

// The solve's figures into f and its weights in place of the occupations (a restricted
// open shell split into the two spins).
void take_weights(Wavefunction& m, const SpinColumns& a, const SpinColumns& b, const fermi::Fod& fod, FodOutcome& f) {
  f.computed = true;
  f.temperature = fod.temperature;
  f.electrons_alpha = fod.counts.alpha;
  f.electrons_beta = fod.counts.beta;
  f.unpaired = fod.counts.unpaired;
  f.solved_alpha = fod.alpha.solved;
  f.solved_beta = fod.beta.solved;
  f.level_alpha = fod.alpha.level;
  f.level_beta = fod.beta.level;
  f.cycles_alpha = fod.alpha.cycles;
  f.cycles_beta = fod.beta.cycles;
  f.n_fod_alpha = fod.alpha.n_fod;
  f.n_fod_beta = fod.beta.n_fod;
  f.n_fod = fod.n_fod;
  if (f.restricted && f.unpaired != 0) {
    split_restricted(m, a, fod.alpha.weights, fod.beta.weights);
    f.split = true;
    f.notes.push_back(split_note(f));
  } else if (f.restricted) {
    for (std::size_t k = 0; k < a.index.size(); ++k)
      m.orbitals[a.index[k]].occupation = fod.alpha.weights[k] + fod.beta.weights[k];
  } else {
    for (std::size_t k = 0; k < a.index.size(); ++k) m.orbitals[a.index[k]].occupation = fod.alpha.weights[k];
    for (std::size_t k = 0; k < b.index.size(); ++k) m.orbitals[b.index[k]].occupation = fod.beta.weights[k];
  }
}

}  // namespace

FodOutcome apply_fod(Wavefunction& m, const FodRequest& request, bool per_spin_density) {
  FodOutcome f;
  const std::optional<double> temperature = requested_temperature(request, f);
  const std::optional<int32_t> unpaired = requested_unpaired(m, request, temperature.has_value(), per_spin_density, f);
  if (temperature) settle_electrons(m, request, unpaired, f);
  const SpinColumns a = columns(m, Spin::alpha), b = columns(m, Spin::beta);
  const fermi::OrbitalSets sets{{a.energies, a.occupations}, {b.energies, b.occupations}};
  f.restricted = sets.restricted();
  if (!temperature) {
    if (f.restricted && per_spin_density) split_occupations(m, a, sets, unpaired, f);
    return f;
  }
  std::string why;
  const std::optional<fermi::Fod> fod = fermi::fod_weights(sets, *temperature, unpaired, why);
  if (!fod) fail(m.source, 0, "no FOD at this temperature: " + why);
  take_weights(m, a, b, *fod, f);
  return f;
}

std::vector<FodScanResult> fod_scan(const Wavefunction& m, const std::vector<double>& temperatures,
                                    const FodRequest& request) {
  // The stage at each temperature, on a copy without coefficients: the counts, the
  // refusals and the weights as one temperature's run has them.
  Wavefunction light;
  light.source = m.source;
  light.atoms = m.atoms;
  light.basis_size = 0;
  for (const Orbital& o : m.orbitals) {
    light.orbitals.push_back(o);
    light.orbitals.back().coefficients.clear();
  }
  std::vector<FodScanResult> scan;
  for (double t : temperatures) {
    Wavefunction w = light;
    FodRequest at = request;
    at.temperature = t;
    at.functional.clear();
    FodOutcome f;
    try {
      f = apply_fod(w, at, false);
    } catch (const Error& e) {
      // Which temperature of the scan it was.
      std::string message = e.message();
      char kelvin[64];
      std::snprintf(kelvin, sizeof kelvin, "at %.1f K", t);
      if (const std::size_t at_this = message.find("at this temperature"); at_this != std::string::npos)
        message.replace(at_this, std::string("at this temperature").size(), kelvin);
      fail(e.file(), e.line(), message);
    }
    // As the report of one temperature sums them: a restricted closed shell's weights
    // split evenly, an open shell's and an unrestricted file's by spin.
    const bool even = f.restricted && !f.split;
    FodScanResult r;
    r.temperature = t;
    r.n_fod = even ? f.n_fod : f.n_fod_alpha + f.n_fod_beta;
    r.n_fod_alpha = even ? 0.5 * f.n_fod : f.n_fod_alpha;
    r.n_fod_beta = even ? 0.5 * f.n_fod : f.n_fod_beta;
    scan.push_back(r);
  }
  return scan;
}

}  // namespace smear::cube
