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


// The log of an upper bound of atom b's pro-atom at distance d or more.
double log_bound(const Model& mo, std::size_t b, double d) {
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t i = mo.first[b]; i < mo.first[b + 1]; ++i) top = std::max(top, mo.log_c[i] - d * mo.inverse_width[i]);
  return top + mo.log_count[b];
}

// The log of atom b's pro-atom at distance d.
double log_density(const Model& mo, std::size_t b, double d) {
  double top = -std::numeric_limits<double>::infinity();
  for (std::size_t i = mo.first[b]; i < mo.first[b + 1]; ++i) top = std::max(top, mo.log_c[i] - d * mo.inverse_width[i]);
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

}  // namespace

MbisResult mbis_partition(const Wavefunction& m, const AtomGrids& grids, std::size_t total, int threads,
                          const std::vector<int>& electrons) {
  const std::size_t atoms = m.atoms.size();
  const std::size_t densities = grids.densities;
  MbisResult result;
  for (std::size_t b = 0; b < atoms; ++b)
    result.pro_atoms.push_back(
        mbis_initial_pro_atom(m.atoms[b].Z, b < electrons.size() ? electrons[b] : m.atoms[b].electrons()));
  result.populations.assign(densities, std::vector<double>(atoms, 0.0));
  if (atoms == 0 || densities == 0) return result;
  const std::size_t shells = grids.shells.size();
  std::vector<ShellSums> sums;

  std::vector<std::size_t> first(atoms + 1, 0);
  for (std::size_t b = 0; b < atoms; ++b) first[b + 1] = first[b] + result.pro_atoms[b].population.size();
  const auto shell_offset = [&](std::size_t b) { return 2 * first[b]; };
  const auto shell_numbers = [&](std::size_t b) { return 2 * (first[b + 1] - first[b]); };

  // One plain step of the paper's iteration: the pro-atoms' shells refitted under `pro`.
  const auto plain_step = [&](const std::vector<ProAtom>& pro) {
    const Model mo = model_of(m, pro);
    // Per pro-atom shell: the electrons it takes, and their distance to the nucleus.
    shell_sums(
        shells, 2 * first[atoms], atoms, shell_offset, shell_numbers,
        [&](std::size_t k, Workspace& ws, std::vector<double>& dense, std::vector<char>& touched,
            std::vector<std::size_t>& list) {
          const GridShell& g = grids.shells[k];
          weigh_shell(mo, g, ws, [&](std::size_t p, const std::vector<std::size_t>& near, const std::vector<double>& sh,
                                     const std::vector<double>& to, double inverse_sum) {
            const double rho = g.weight[p] * g.values[p * densities + total] * inverse_sum;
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
        threads, sums);
    std::vector<double> added(2 * first[atoms], 0.0);
    for (const ShellSums& s : sums) {
      std::size_t v = 0;
      for (std::uint32_t b : s.atoms)
        for (std::size_t j = 0; j < shell_numbers(b); ++j) added[shell_offset(b) + j] += s.values[v++];
    }
    std::vector<ProAtom> next = pro;
    for (std::size_t b = 0; b < atoms; ++b) {
      ProAtom& a = next[b];
      for (std::size_t i = 0; i < a.population.size(); ++i) {
        const double n = added[2 * (first[b] + i)], moment = added[2 * (first[b] + i) + 1];
        a.population[i] = n;
        if (n > 0.0 && moment > 0.0) a.width[i] = moment / (3.0 * n);
      }
    }
    return next;
  };
  const auto largest_charge_change = [&](const std::vector<ProAtom>& from, const std::vector<ProAtom>& to) {
    double change = 0.0;
    for (std::size_t b = 0; b < atoms; ++b) {
      double before = 0.0, after = 0.0;
      for (std::size_t i = 0; i < from[b].population.size(); ++i) {
        before += from[b].population[i];
        after += to[b].population[i];
      }
      change = std::max(change, std::abs(after - before));
    }
    return change;
  };

  // Anderson's mixing of the plain steps (Walker and Ni, SIAM J. Numer. Anal. 49 (2011)
  // 1715), on the shells' populations and the logs of their widths (widths stay positive,
  // and both kinds of number vary on one scale). A mixed point whose step moves the
  // pro-atoms more than the point before it did is dropped for the plain step from there,
  // and the history restarts: the iteration then never does worse than the paper's. It
  // stops, as the paper's does, when a plain step moves no charge by more than the
  // tolerance, and keeps that step's pro-atoms: the same fixed point.
  const std::size_t unknowns = 2 * first[atoms];
  const auto pack = [&](const std::vector<ProAtom>& pro, Eigen::VectorXd& u) {
    u.resize(static_cast<Eigen::Index>(unknowns));
    for (std::size_t b = 0; b < atoms; ++b)
      for (std::size_t i = 0; i < pro[b].population.size(); ++i) {
        u[static_cast<Eigen::Index>(2 * (first[b] + i))] = pro[b].population[i];
        u[static_cast<Eigen::Index>(2 * (first[b] + i) + 1)] = std::log(pro[b].width[i]);
      }
  };
  const auto unpack = [&](const Eigen::VectorXd& u, std::vector<ProAtom>& pro) {
    for (std::size_t b = 0; b < atoms; ++b)
      for (std::size_t i = 0; i < pro[b].population.size(); ++i) {
        pro[b].population[i] = u[static_cast<Eigen::Index>(2 * (first[b] + i))];
        pro[b].width[i] = std::exp(u[static_cast<Eigen::Index>(2 * (first[b] + i) + 1)]);
      }
  };
  const auto all_positive = [](const std::vector<ProAtom>& pro) {
    for (const ProAtom& a : pro)
      for (double n : a.population)
        if (!(n > 0.0)) return false;
    return true;
  };
  std::vector<Eigen::VectorXd> delta_f, delta_g;  // the history: differences of residuals and of steps
  Eigen::VectorXd x, g, f, last_g, last_f;
  bool have_last = false;
  double last_norm = std::numeric_limits<double>::infinity();
  std::vector<ProAtom> at = result.pro_atoms;  // the point the next plain step starts from
  std::vector<ProAtom> last_step;               // the plain step from the point before
  for (int round = 0; round < mbis_iteration_limit; ++round) {
    std::vector<ProAtom> stepped = plain_step(at);
    result.iterations = round + 1;
    const double change = largest_charge_change(at, stepped);
    result.last_change = change;
    pack(at, x);
    pack(stepped, g);
    f = g - x;
    if (change < mbis_charge_tolerance && f.lpNorm<Eigen::Infinity>() < mbis_charge_tolerance) {
      result.pro_atoms = std::move(stepped);
      result.converged = true;
      break;
    }
    if (!all_positive(stepped)) {
      // A shell with no electrons left: the plain iteration's own path from here.
      result.pro_atoms = stepped;
      at = std::move(stepped);
      delta_f.clear(), delta_g.clear();
      have_last = false;
      last_norm = std::numeric_limits<double>::infinity();
      continue;
    }
    const double norm = f.norm();
    if (have_last && norm > last_norm) {
      // The mixed point did worse than the one before it: the plain step from that one.
      delta_f.clear(), delta_g.clear();
      have_last = false;
      last_norm = std::numeric_limits<double>::infinity();
      result.pro_atoms = last_step;
      at = last_step;
      continue;
    }
    if (have_last) {
      delta_f.push_back(f - last_f);
      delta_g.push_back(g - last_g);
      if (delta_f.size() > mbis_mixing_history) delta_f.erase(delta_f.begin()), delta_g.erase(delta_g.begin());
    }
    last_f = f, last_g = g, last_norm = norm, have_last = true;
    last_step = stepped;
    result.pro_atoms = stepped;
    Eigen::VectorXd next = g;
    if (!delta_f.empty()) {
      Eigen::MatrixXd df(static_cast<Eigen::Index>(unknowns), static_cast<Eigen::Index>(delta_f.size()));
      for (std::size_t j = 0; j < delta_f.size(); ++j) df.col(static_cast<Eigen::Index>(j)) = delta_f[j];
      const Eigen::VectorXd gamma = df.colPivHouseholderQr().solve(f);
      for (std::size_t j = 0; j < delta_g.size(); ++j) next -= gamma[static_cast<Eigen::Index>(j)] * delta_g[j];
    }
    std::vector<ProAtom> mixed = stepped;
    unpack(next, mixed);
    if (next.allFinite() && all_positive(mixed)) {
      at = std::move(mixed);
    } else {
      delta_f.clear(), delta_g.clear();
      at = std::move(stepped);
    }
  }

  // Every density's electrons per atom under the fitted pro-atoms.
  const Model mo = model_of(m, result.pro_atoms);
  shell_sums(
      shells, densities * atoms, atoms, [&](std::size_t b) { return densities * b; },
      [&](std::size_t) { return densities; },
      [&](std::size_t k, Workspace& ws, std::vector<double>& dense, std::vector<char>& touched,
          std::vector<std::size_t>& list) {
        const GridShell& g = grids.shells[k];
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
      threads, sums);
  for (const ShellSums& s : sums) {
    std::size_t v = 0;
    for (std::uint32_t b : s.atoms)
      for (std::size_t d = 0; d < densities; ++d) result.populations[d][b] += s.values[v++];
  }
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
