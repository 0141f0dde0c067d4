#include "analysis/mbis.h"
#include "analysis/distances.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

#include <Eigen/Dense>

#include "numeric/thread_budget.h"

namespace smear::cube {

std::size_t mbis_shell_count(int z) {
  if (z <= 0) return 1;
  const int noble[] = {2, 10, 18, 36, 54, 86};
  std::size_t row = 1;
  for (int n : noble)
    if (z > n) ++row;
  return row;
}

ProAtom mbis_initial_pro_atom(int z, int electrons) {
  ProAtom a;
  if (electrons <= 0) return a;
  const std::size_t shells = mbis_shell_count(z);
  const double zz = std::max(1, z);
  for (std::size_t i = 0; i < shells; ++i) {
    // Exponents 1/width from 2z down to 2 in equal ratios.
    const double fraction = shells == 1 ? 1.0 : static_cast<double>(i) / static_cast<double>(shells - 1);
    a.population.push_back(static_cast<double>(electrons) / static_cast<double>(shells));
    a.width.push_back(shells == 1 ? 0.5 / zz : 0.5 / std::pow(zz, 1.0 - fraction));
  }
  return a;
}

double pro_atom_density(const ProAtom& a, double r) {
  double sum = 0.0;
  for (std::size_t i = 0; i < a.population.size(); ++i) {
    const double s = a.width[i];
    sum += a.population[i] / (8.0 * std::numbers::pi * s * s * s) * std::exp(-r / s);
  }
  return sum;
}

namespace {

// The pro-atoms in the form the points take them: each shell as log(N / (8 pi s^3)) and
// 1/s, so that a shell's density is exp(log_c - r/s) and a point far from every atom
// still gets ratios, not 0/0.
struct Model {
  std::vector<std::size_t> first;  // atoms + 1: atom b's shells are [first[b], first[b + 1])
  std::vector<double> log_c, inverse_width;
  std::vector<Vec3> centre;
  std::vector<double> log_count;  // log of the atom's number of shells
};

Model model_of(const Wavefunction& m, const std::vector<ProAtom>& pro) {
  Model mo;
  mo.first.push_back(0);
  for (std::size_t b = 0; b < pro.size(); ++b) {
    for (std::size_t i = 0; i < pro[b].population.size(); ++i) {
      const double s = pro[b].width[i];
      const double n = pro[b].population[i];
      mo.log_c.push_back(n > 0.0 ? std::log(n / (8.0 * std::numbers::pi * s * s * s))
                                 : -std::numeric_limits<double>::infinity());
      mo.inverse_width.push_back(1.0 / s);
    }
    mo.first.push_back(mo.log_c.size());
    mo.centre.push_back(m.atoms[b].position);
    mo.log_count.push_back(std::log(static_cast<double>(std::max<std::size_t>(1, pro[b].population.size()))));
  }
  return mo;
}

// The log of atom b's largest shell at distance d.
double log_largest_shell(const Model& mo, std::size_t b, double d) {
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t i = mo.first[b]; i < mo.first[b + 1]; ++i) top = std::max(top, mo.log_c[i] - d * mo.inverse_width[i]);
  return top;
}

// The log of an upper bound of atom b's pro-atom at distance d or more.
double log_bound(const Model& mo, std::size_t b, double d) { return log_largest_shell(mo, b, d) + mo.log_count[b]; }

// The log of atom b's pro-atom at distance d.
double log_density(const Model& mo, std::size_t b, double d) {
  const double top = log_largest_shell(mo, b, d);
  if (top == -std::numeric_limits<double>::infinity()) return top;
  double sum = 0.0;
  for (std::size_t i = mo.first[b]; i < mo.first[b + 1]; ++i) sum += std::exp(mo.log_c[i] - d * mo.inverse_width[i] - top);
  return top + std::log(sum);
}

// A thread's working space, kept from one grid shell to the next.
struct Workspace {
  std::vector<std::size_t> shell_atoms, near;  // the shell's candidates, the chunk's
  std::vector<double> share, to;               // per candidate's shell: exp(log_c - d/s - top); per candidate: d
};

// Points taken together for the choice of the atoms near them: neighbours on one ring of
// the angular grid.
constexpr std::size_t chunk_points = 16;

// Calls visit(point, near, share, to, inverse_sum) for each point of the grid shell: near
// the atoms whose pro-atoms count there, share their shells' densities (scaled alike, in
// near's order, each atom's shells in turn), to their distances, inverse_sum 1 over the
// sum of share. The atoms left out add up to less than mbis_negligible_share of the
// shell's own atom's pro-atom, which is the same at every point of the shell; the shells
// left at 0 to less than that of the largest shell at the point.
template <class Visit>
void weigh_shell(const Model& mo, const GridShell& shell, Workspace& ws, Visit&& visit) {
  const std::size_t atoms = mo.centre.size();
  const std::size_t own = shell.atom;
  const std::size_t points = shell.weight.size();
  if (points == 0) return;
  double log_floor = -std::numeric_limits<double>::infinity();
  if (mo.first[own + 1] > mo.first[own])
    log_floor = log_density(mo, own, shell.radius) + std::log(mbis_negligible_share / static_cast<double>(atoms));
  ws.shell_atoms.clear();
  for (std::size_t b = 0; b < atoms; ++b) {
    if (mo.first[b + 1] == mo.first[b]) continue;
    const double nearest = std::abs(distance(mo.centre[own], mo.centre[b]) - shell.radius);
    if (b == own || log_bound(mo, b, nearest) > log_floor) ws.shell_atoms.push_back(b);
  }
  if (ws.shell_atoms.empty()) return;
  for (std::size_t first = 0; first < points; first += chunk_points) {
    const std::size_t last = std::min(points, first + chunk_points);
    Vec3 low{}, high{};
    for (std::size_t p = first; p < last; ++p)
      for (int k = 0; k < 3; ++k) {
        const double v = shell.xyz[3 * p + static_cast<std::size_t>(k)];
        low[k] = p == first ? v : std::min(low[k], v);
        high[k] = p == first ? v : std::max(high[k], v);
      }
    ws.near.clear();
    for (std::size_t b : ws.shell_atoms)
      if (b == own || log_bound(mo, b, box_distance(mo.centre[b], low, high)) > log_floor) ws.near.push_back(b);
    for (std::size_t p = first; p < last; ++p) {
      const Vec3 x{shell.xyz[3 * p], shell.xyz[3 * p + 1], shell.xyz[3 * p + 2]};
      ws.share.clear();
      ws.to.clear();
      double top = -std::numeric_limits<double>::infinity();
      for (std::size_t b : ws.near) {
        const double d = distance(x, mo.centre[b]);
        ws.to.push_back(d);
        for (std::size_t i = mo.first[b]; i < mo.first[b + 1]; ++i) {
          const double e = mo.log_c[i] - d * mo.inverse_width[i];
          ws.share.push_back(e);
          top = std::max(top, e);
        }
      }
      if (top == -std::numeric_limits<double>::infinity()) continue;  // no pro-atom with electrons
      // A shell below 1e-11 / (its point's shells) of the largest is left at 0 (no exp): those
      // add up to less than 1e-11 of the pro-molecule, as the atoms left out above do.
      const double cut = top + std::log(mbis_negligible_share / static_cast<double>(ws.share.size()));
      double sum = 0.0;
      for (double& s : ws.share) sum += (s = s > cut ? std::exp(s - top) : 0.0);
      visit(p, ws.near, ws.share, ws.to, 1.0 / sum);
    }
  }
}

// One grid shell's sums, per atom it touches (ascending): `per_atom` numbers each.
struct ShellSums {
  std::vector<std::uint32_t> atoms;
  std::vector<double> values;
};

// Runs `sum_shell(shell index, dense sums, touched flags)` on every grid shell on up to
// `threads` threads and gathers each shell's touched atoms' sums, `per_atom(b)` numbers at
// dense[offset(b)...], so that the grid shells can be added up in their order.
template <class Offset, class Count, class SumShell>
void shell_sums(std::size_t shells, std::size_t dense_size, std::size_t atoms, const Offset& offset,
                const Count& per_atom, const SumShell& sum_shell, int threads, std::vector<ShellSums>& out) {
  out.resize(shells);
  std::atomic<std::size_t> next{0};
  share(width_of(threads), [&] {
    Workspace ws;
    std::vector<double> dense(dense_size, 0.0);
    std::vector<char> touched(atoms, 0);
    std::vector<std::size_t> list;
    for (std::size_t k; (k = next++) < shells;) {
      list.clear();
      sum_shell(k, ws, dense, touched, list);
      std::sort(list.begin(), list.end());
      ShellSums& s = out[k];
      s.atoms.clear();
      s.values.clear();
      for (std::size_t b : list) {
        s.atoms.push_back(static_cast<std::uint32_t>(b));
        for (std::size_t j = 0; j < per_atom(b); ++j) {
          s.values.push_back(dense[offset(b) + j]);
          dense[offset(b) + j] = 0.0;
        }
        touched[b] = 0;
      }
    }
  });
}

// What every step of the fit reads: the grids, the total density's place among their
// values, and where each atom's shells stand among all shells.
struct FitData {
  FitData(const Wavefunction& m, const AtomGrids& grids, std::size_t total, int threads,
          const std::vector<ProAtom>& start)
      : m(m), grids(grids), total(total), threads(threads), atoms(m.atoms.size()), first(atoms + 1, 0) {
    for (std::size_t b = 0; b < atoms; ++b) first[b + 1] = first[b] + start[b].population.size();
  }
  std::size_t shell_offset(std::size_t b) const { return 2 * first[b]; }
  std::size_t shell_numbers(std::size_t b) const { return 2 * (first[b + 1] - first[b]); }

  const Wavefunction& m;
  const AtomGrids& grids;
  const std::size_t total;
  const int threads;
  const std::size_t atoms;
  std::vector<std::size_t> first;  // atoms + 1: atom b's shells are [first[b], first[b + 1])
};

// One plain step of the paper's iteration: the pro-atoms' shells refitted under `pro`.
std::vector<ProAtom> plain_step(const FitData& fit, const std::vector<ProAtom>& pro, std::vector<ShellSums>& sums) {
  const Model mo = model_of(fit.m, pro);
  const std::vector<std::size_t>& first = fit.first;
  const std::size_t densities = fit.grids.densities;
  // Per pro-atom shell: the electrons it takes, and their distance to the nucleus.
  shell_sums(
      fit.grids.shells.size(), 2 * first[fit.atoms], fit.atoms, [&](std::size_t b) { return fit.shell_offset(b); },
      [&](std::size_t b) { return fit.shell_numbers(b); },
      [&](std::size_t k, Workspace& ws, std::vector<double>& dense, std::vector<char>& touched,
          std::vector<std::size_t>& list) {
        const GridShell& g = fit.grids.shells[k];
        weigh_shell(mo, g, ws, [&](std::size_t p, const std::vector<std::size_t>& near, const std::vector<double>& sh,
                                   const std::vector<double>& to, double inverse_sum) {
          const double rho = g.weight[p] * g.values[p * densities + fit.total] * inverse_sum;
          std::size_t j = 0;
          for (std::size_t n = 0; n < near.size(); ++n) {
            const std::size_t b = near[n];
            if (!touched[b]) touched[b] = 1, list.push_back(b);
            double* at = &dense[2 * first[b]];
            for (std::size_t i = first[b]; i < first[b + 1]; ++i, ++j, at += 2) {
              const double taken = rho * sh[j];
              at[0] += taken;
              at[1] += taken * to[n];
            }
          }
        });
      },
      fit.threads, sums);
  std::vector<double> added(2 * first[fit.atoms], 0.0);
  for (const ShellSums& s : sums) {
    std::size_t v = 0;
    for (std::uint32_t b : s.atoms)
      for (std::size_t j = 0; j < fit.shell_numbers(b); ++j) added[fit.shell_offset(b) + j] += s.values[v++];
  }
  std::vector<ProAtom> next = pro;
  for (std::size_t b = 0; b < fit.atoms; ++b) {
    ProAtom& a = next[b];
    for (std::size_t i = 0; i < a.population.size(); ++i) {
      const double n = added[2 * (first[b] + i)], moment = added[2 * (first[b] + i) + 1];
      a.population[i] = n;
      if (n > 0.0 && moment > 0.0) a.width[i] = moment / (3.0 * n);
    }
  }
  return next;
}

double largest_charge_change(const std::vector<ProAtom>& from, const std::vector<ProAtom>& to) {
  double change = 0.0;
  for (std::size_t b = 0; b < from.size(); ++b) {
    double before = 0.0, after = 0.0;
    for (std::size_t i = 0; i < from[b].population.size(); ++i) {
      before += from[b].population[i];
      after += to[b].population[i];
    }
    change = std::max(change, std::abs(after - before));
  }
  return change;
}

bool all_positive(const std::vector<ProAtom>& pro) {
  for (const ProAtom& a : pro)
    for (double n : a.population)
      if (!(n > 0.0)) return false;
  return true;
}

// Anderson's mixing of the plain steps (Walker and Ni, SIAM J. Numer. Anal. 49 (2011)
// 1715), on the shells' populations and the logs of their widths (widths stay positive,
// and both kinds of number vary on one scale). A mixed point whose step moves the
// pro-atoms more than the point before it did is dropped for the plain step from there,
// and the history restarts: the iteration then never does worse than the paper's. It
// stops, as the paper's does, when a plain step moves no charge by more than the
// tolerance, and keeps that step's pro-atoms: the same fixed point.
class AndersonMixing {
 public:
  explicit AndersonMixing(const std::vector<std::size_t>& first) : first_(first) {}

  // Whether the plain step `stepped` from `at`, which moves the charges by `change`, ends the fit.
  bool converged(const std::vector<ProAtom>& at, const std::vector<ProAtom>& stepped, double change) {
    pack(at, x_);
    pack(stepped, g_);
    f_ = g_ - x_;
    return change < mbis_charge_tolerance && f_.lpNorm<Eigen::Infinity>() < mbis_charge_tolerance;
  }

  // The point the next plain step starts from, after the step `stepped` that converged()
  // judged; `kept`: the pro-atoms the fit holds if it stops there.
  std::vector<ProAtom> next(std::vector<ProAtom> stepped, std::vector<ProAtom>& kept) {
    if (!all_positive(stepped)) {
      // A shell with no electrons left: the plain iteration's own path from here.
      restart();
      kept = stepped;
      return stepped;
    }
    const double norm = f_.norm();
    if (have_last_ && norm > last_norm_) {
      // The mixed point did worse than the one before it: the plain step from that one.
      restart();
      kept = last_step_;
      return last_step_;
    }
    if (have_last_) {
      delta_f_.push_back(f_ - last_f_);
      delta_g_.push_back(g_ - last_g_);
      if (delta_f_.size() > mbis_mixing_history) delta_f_.erase(delta_f_.begin()), delta_g_.erase(delta_g_.begin());
    }
    last_f_ = f_, last_g_ = g_, last_norm_ = norm, have_last_ = true;
    last_step_ = stepped;
    kept = stepped;
    Eigen::VectorXd next = g_;
    if (!delta_f_.empty()) {
      Eigen::MatrixXd df(f_.size(), static_cast<Eigen::Index>(delta_f_.size()));
      for (std::size_t j = 0; j < delta_f_.size(); ++j) df.col(static_cast<Eigen::Index>(j)) = delta_f_[j];
      const Eigen::VectorXd gamma = df.colPivHouseholderQr().solve(f_);
      for (std::size_t j = 0; j < delta_g_.size(); ++j) next -= gamma[static_cast<Eigen::Index>(j)] * delta_g_[j];
    }
    std::vector<ProAtom> mixed = stepped;
    unpack(next, mixed);
    if (next.allFinite() && all_positive(mixed)) return mixed;
    delta_f_.clear(), delta_g_.clear();
    return stepped;
  }

 private:
  void restart() {
    delta_f_.clear(), delta_g_.clear();
    have_last_ = false;
    last_norm_ = std::numeric_limits<double>::infinity();
  }
  Eigen::Index at(std::size_t b, std::size_t i) const { return static_cast<Eigen::Index>(2 * (first_[b] + i)); }
  void pack(const std::vector<ProAtom>& pro, Eigen::VectorXd& u) const {
    u.resize(static_cast<Eigen::Index>(2 * first_.back()));
    for (std::size_t b = 0; b < pro.size(); ++b)
      for (std::size_t i = 0; i < pro[b].population.size(); ++i) {
        u[at(b, i)] = pro[b].population[i];
        u[at(b, i) + 1] = std::log(pro[b].width[i]);
      }
  }
  void unpack(const Eigen::VectorXd& u, std::vector<ProAtom>& pro) const {
    for (std::size_t b = 0; b < pro.size(); ++b)
      for (std::size_t i = 0; i < pro[b].population.size(); ++i) {
        pro[b].population[i] = u[at(b, i)];
        pro[b].width[i] = std::exp(u[at(b, i) + 1]);
      }
  }

  const std::vector<std::size_t>& first_;
  std::vector<Eigen::VectorXd> delta_f_, delta_g_;  // the history: differences of residuals and of steps
  Eigen::VectorXd x_, g_, f_, last_g_, last_f_;
  bool have_last_ = false;
  double last_norm_ = std::numeric_limits<double>::infinity();
  std::vector<ProAtom> last_step_;  // the plain step from the point before
};

// Every density's electrons per atom under the fitted pro-atoms, into result.populations.
void atom_populations(const FitData& fit, MbisResult& result, std::vector<ShellSums>& sums) {
  const Model mo = model_of(fit.m, result.pro_atoms);
  const std::size_t densities = fit.grids.densities;
  shell_sums(
      fit.grids.shells.size(), densities * fit.atoms, fit.atoms, [&](std::size_t b) { return densities * b; },
      [&](std::size_t) { return densities; },
      [&](std::size_t k, Workspace& ws, std::vector<double>& dense, std::vector<char>& touched,
          std::vector<std::size_t>& list) {
        const GridShell& g = fit.grids.shells[k];
        weigh_shell(mo, g, ws, [&](std::size_t p, const std::vector<std::size_t>& near, const std::vector<double>& sh,
                                   const std::vector<double>&, double inverse_sum) {
          const double w = g.weight[p] * inverse_sum;
          const double* values = &g.values[p * densities];
          std::size_t j = 0;
          for (std::size_t b : near) {
            if (!touched[b]) touched[b] = 1, list.push_back(b);
            double share_b = 0.0;
            for (std::size_t i = mo.first[b]; i < mo.first[b + 1]; ++i) share_b += sh[j++];
            double* at = &dense[densities * b];
            for (std::size_t d = 0; d < densities; ++d) at[d] += w * share_b * values[d];
          }
        });
      },
      fit.threads, sums);
  for (const ShellSums& s : sums) {
    std::size_t v = 0;
    for (std::uint32_t b : s.atoms)
      for (std::size_t d = 0; d < densities; ++d) result.populations[d][b] += s.values[v++];
  }
}

}  // namespace

MbisResult mbis_partition(const Wavefunction& m, const AtomGrids& grids, std::size_t total, int threads,
                          const std::vector<int>& electrons) {
  const std::size_t atoms = m.atoms.size();
  MbisResult result;
  for (std::size_t b = 0; b < atoms; ++b)
    result.pro_atoms.push_back(
        mbis_initial_pro_atom(m.atoms[b].Z, b < electrons.size() ? electrons[b] : m.atoms[b].electrons()));
  result.populations.assign(grids.densities, std::vector<double>(atoms, 0.0));
  if (atoms == 0 || grids.densities == 0) return result;
  const FitData fit(m, grids, total, threads, result.pro_atoms);
  std::vector<ShellSums> sums;
  AndersonMixing mixing(fit.first);
  std::vector<ProAtom> at = result.pro_atoms;  // the point the next plain step starts from
  for (int round = 0; round < mbis_iteration_limit; ++round) {
    std::vector<ProAtom> stepped = plain_step(fit, at, sums);
    result.iterations = round + 1;
    result.last_change = largest_charge_change(at, stepped);
    if (mixing.converged(at, stepped, result.last_change)) {
      result.pro_atoms = std::move(stepped);
      result.converged = true;
      break;
    }
    at = mixing.next(std::move(stepped), result.pro_atoms);
  }
  atom_populations(fit, result, sums);
  return result;
}

std::vector<double> mbis_point_weights(const Wavefunction& m, const std::vector<ProAtom>& pro_atoms,
                                       const GridShell& shell) {
  const std::size_t atoms = m.atoms.size();
  const Model mo = model_of(m, pro_atoms);
  std::vector<double> weights(shell.weight.size() * atoms, 0.0);
  Workspace ws;
  weigh_shell(mo, shell, ws, [&](std::size_t p, const std::vector<std::size_t>& near, const std::vector<double>& sh,
                                 const std::vector<double>&, double inverse_sum) {
    std::size_t j = 0;
    for (std::size_t b : near)
      for (std::size_t i = mo.first[b]; i < mo.first[b + 1]; ++i) weights[p * atoms + b] += sh[j++] * inverse_sum;
  });
  return weights;
}

}  // namespace smear::cube
