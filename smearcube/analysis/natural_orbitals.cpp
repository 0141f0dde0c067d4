#include "analysis/natural_orbitals.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "base/error.h"
#include "numeric/blas.h"

namespace smear::cube {
namespace {

// Occupations below this are left out of a diagonalised density: their orbitals add
// nothing the printed figures show, and a file of smeared occupations lists thousands.
constexpr double least_occupation = 1e-12;
// How far rounding moves an eigenvalue of the density (of order 1) at most.
constexpr double rounding = 1e-10;
// Negative occupations beyond this are worth a note (noise in the last digits is not).
constexpr double negative_noted = 1e-6;

std::string format(const char* fmt, double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

// Rounding leaves a closed pair's occupation a few ulps above 2 and an empty orbital's
// below 0 (in a diagonalised density, or a stored one's natural orbitals), which would
// print as -0.000000 in the indices; the file's own digits stay.
double settled(double n) {
  if (n > 2.0 && n < 2.0 + rounding) return 2.0;
  if (n < 0.0 && n > -rounding) return 0.0;
  return n;
}

std::size_t occupied_count(const FileOccupations& file) {
  return static_cast<std::size_t>(
      std::count_if(file.occupation.begin(), file.occupation.end(), [](double n) { return n > least_occupation; }));
}

int rounded_sum(const std::vector<double>& n) {
  return static_cast<int>(std::lround(std::accumulate(n.begin(), n.end(), 0.0)));
}

// Natural orbitals from the eigenvectors of the orbitals' Gram matrix: with W the
// orbitals scaled by the square roots of their occupations, P = W W^T, and the nonzero
// eigenvalues of S^1/2 P S^1/2 are those of W^T S W (k x k for k occupied orbitals, not
// the basis size); its eigenvectors v give the natural orbitals W v / sqrt(lambda).
void diagonalise(const Wavefunction& m, const FileOccupations& file, const Matrix& overlap, int threads,
                 bool with_orbitals, NaturalOrbitals& no) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  std::vector<std::size_t> kept;
  double most_negative = 0.0;
  for (std::size_t i = 0; i < file.occupation.size(); ++i) {
    if (file.occupation[i] > least_occupation) kept.push_back(i);
    else most_negative = std::min(most_negative, file.occupation[i]);
  }
  if (most_negative < -negative_noted)
    no.notes.push_back("orbitals of negative occupation (down to " + format("%.2e", most_negative) +
                       ") are left out of the natural orbitals");
  if (kept.empty()) return;
  Matrix w(n, static_cast<Eigen::Index>(kept.size()));
  for (std::size_t k = 0; k < kept.size(); ++k)
    w.col(static_cast<Eigen::Index>(k)) =
        std::sqrt(file.occupation[kept[k]]) *
        Eigen::Map<const Eigen::VectorXd>(m.orbitals[kept[k]].coefficients.data(), n);
  Matrix sw, gram;
  product(overlap, false, w, sw, n, threads);
  product(w, true, sw, gram, n, threads);
  const Eigen::SelfAdjointEigenSolver<Matrix> eig(0.5 * (gram + gram.transpose()),
                                                  with_orbitals ? Eigen::ComputeEigenvectors : Eigen::EigenvaluesOnly);
  // Coefficients or occupations so large that their products overflow.
  if (eig.info() != Eigen::Success) fail(m.source, 0, "the density could not be diagonalised (values out of range)");
  // Ascending from Eigen: taken from the top.
  std::vector<Eigen::Index> columns;
  for (Eigen::Index k = eig.eigenvalues().size() - 1; k >= 0; --k) {
    const double lambda = eig.eigenvalues()(k);
    no.occupations.push_back(lambda < 0.0 ? 0.0 : settled(lambda));
    if (lambda > least_occupation) columns.push_back(k);
  }
  if (!with_orbitals) return;
  Matrix v(eig.eigenvectors().rows(), static_cast<Eigen::Index>(columns.size()));
  for (std::size_t k = 0; k < columns.size(); ++k)
    v.col(static_cast<Eigen::Index>(k)) =
        eig.eigenvectors().col(columns[k]) / std::sqrt(eig.eigenvalues()(columns[k]));
  product(w, false, v, no.coefficients, n, threads);
}

// Whether the density of one set of orbitals is diagonal in them within natural_limit:
// D = M n M with M = C^T S C = 1 + E, |E| <= e, is off diag(n) by at most
// 2 e max|n| + e^2 sum|n|; where that bound allows more, D itself is measured.
bool diagonal_in_orbitals(const Wavefunction& m, const FileOccupations& file, const Matrix& overlap,
                          double orthonormality, int threads) {
  double largest = 0.0, total = 0.0;
  for (double n : file.occupation) {
    largest = std::max(largest, std::abs(n));
    total += std::abs(n);
  }
  const double e = orthonormality;
  if (2.0 * e * largest + e * e * total <= natural_limit) return true;
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  const Eigen::Index count = static_cast<Eigen::Index>(file.occupation.size());
  Matrix c(n, count);
  for (Eigen::Index k = 0; k < count; ++k)
    c.col(k) = Eigen::Map<const Eigen::VectorXd>(m.orbitals[static_cast<std::size_t>(k)].coefficients.data(), n);
  Matrix sc, metric, d;
  product(overlap, false, c, sc, n, threads);
  product(c, true, sc, metric, n, threads);
  const Matrix scaled = metric * Eigen::Map<const Eigen::VectorXd>(file.occupation.data(), count).asDiagonal();
  product(scaled, false, metric, d, n, threads);
  d.diagonal() -= Eigen::Map<const Eigen::VectorXd>(file.occupation.data(), count);
  return d.allFinite() && d.cwiseAbs().maxCoeff() <= natural_limit;
}

// The natural spin orbitals of an unrestricted density: those of each spin's density,
// alpha first, kept where their occupation is positive. k orbitals orthonormal within e
// have a metric C^T S C whose eigenvalues are within k e of 1 (Gershgorin): so far from
// 0 and 1 a spin orbital's occupation is the file's noise.
void spin_diagonalise(const Wavefunction& m, const FileOccupations& file, const Matrix& overlap, int threads,
                      bool with_orbitals, double orthonormality, NaturalOrbitals& no) {
  std::vector<Matrix> blocks;
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    FileOccupations one = file;
    for (std::size_t i = 0; i < one.occupation.size(); ++i)
      if (one.spin[i] != spin) one.occupation[i] = 0.0;
    no.spin_noise = std::max(no.spin_noise, static_cast<double>(occupied_count(one)) * orthonormality);
    NaturalOrbitals part;
    diagonalise(m, one, overlap, threads, with_orbitals, part);
    for (double n : part.occupations)
      if (n > least_occupation) no.spin_occupations.push_back(n);
    if (with_orbitals) blocks.push_back(std::move(part.coefficients));
  }
  if (!with_orbitals) return;
  Eigen::Index columns = 0;
  for (const Matrix& b : blocks) columns += b.cols();
  no.spin_coefficients.resize(static_cast<Eigen::Index>(m.basis_size), columns);
  Eigen::Index at = 0;
  for (const Matrix& b : blocks) {
    if (b.cols() == 0) continue;
    no.spin_coefficients.middleCols(at, b.cols()) = b;
    at += b.cols();
  }
}

}  // namespace

bool fod_weights(const Wavefunction& m, const FileOccupations& file) {
  if (energies_are_occupations(m)) return false;
  bool weighted = false;
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    std::size_t lowest = file.occupation.size();
    bool carries = false;
    for (std::size_t i = 0; i < file.occupation.size(); ++i) {
      if (file.spin[i] != spin) continue;
      carries = carries || file.occupation[i] != 0.0;
      if (lowest == file.occupation.size() || m.orbitals[i].energy < m.orbitals[lowest].energy) lowest = i;
    }
    if (!carries) continue;
    if (file.occupation[lowest] > 0.5) return false;
    weighted = true;
  }
  return weighted;
}

FileOccupations file_occupations(const Wavefunction& m) {
  FileOccupations f;
  for (const Orbital& o : m.orbitals) {
    f.occupation.push_back(o.occupation);
    f.spin.push_back(o.spin);
  }
  return f;
}

bool energies_are_occupations(const Wavefunction& m) {
  if (m.orbitals.empty()) return false;
  bool occupied = false;
  for (const Orbital& o : m.orbitals) {
    if (std::abs(o.energy - o.occupation) > 1e-12 * std::max(1.0, std::abs(o.occupation))) return false;
    occupied = occupied || o.occupation != 0.0;
  }
  return occupied;
}

std::optional<NaturalOrbitals> natural_orbitals(const Wavefunction& m, const FileOccupations& file,
                                                const Matrix& overlap, double orthonormality, int threads,
                                                bool with_orbitals) {
  // No natural orbitals of no density, nor of FOD weights.
  const bool occupied = std::any_of(file.occupation.begin(), file.occupation.end(), [](double n) { return n > 0.0; });
  if (!occupied || m.orbitals.size() < file.occupation.size() || fod_weights(m, file)) return std::nullopt;
  NaturalOrbitals no;
  const bool restricted = std::none_of(file.spin.begin(), file.spin.end(), [](Spin s) { return s == Spin::beta; });
  if (restricted) {
    bool closed = true;
    for (double n : file.occupation) closed = closed && (n == 0.0 || n == 2.0);
    if (closed || diagonal_in_orbitals(m, file, overlap, orthonormality, threads)) {
      no.source = closed ? "closed shell" : "file";
      std::vector<std::size_t> order(file.occupation.size());
      std::iota(order.begin(), order.end(), std::size_t{0});
      std::stable_sort(order.begin(), order.end(),
                       [&](std::size_t a, std::size_t b) { return file.occupation[a] > file.occupation[b]; });
      const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
      std::vector<std::size_t> kept;
      for (std::size_t i : order) {
        no.occupations.push_back(settled(file.occupation[i]));
        no.file_orbital.push_back(i + 1);
        if (file.occupation[i] > 0.0 && with_orbitals) kept.push_back(i);  // the first ones, in descending order
      }
      no.coefficients.resize(n, static_cast<Eigen::Index>(kept.size()));
      for (std::size_t k = 0; k < kept.size(); ++k)
        no.coefficients.col(static_cast<Eigen::Index>(k)) =
            Eigen::Map<const Eigen::VectorXd>(m.orbitals[kept[k]].coefficients.data(), n);
    } else {
      no.source = "file";
      no.notes.push_back("the density is not diagonal in the file's orbitals within " +
                         format("%.0e", natural_limit) + " (max |C^T S C - 1| = " + format("%.2e", orthonormality) +
                         "): its natural orbitals are found by diagonalising it");
      diagonalise(m, file, overlap, threads, with_orbitals, no);
      no.spin_noise = static_cast<double>(occupied_count(file)) * orthonormality;  // as for spin_diagonalise
    }
    // One set holds a spin-free density, n/2 of each spin: a correlated singlet's natural
    // orbitals, or smeared occupations. Occupations 0, 1 and 2 alone are one determinant
    // (closed, or a restricted open shell): its spin orbitals are full or empty.
    const bool determinant = std::all_of(no.occupations.begin(), no.occupations.end(),
                                         [](double n) { return n == 0.0 || n == 1.0 || n == 2.0; });
    for (double n : no.occupations) no.spin_occupations.push_back(determinant ? std::min(n, 1.0) : 0.5 * n);
    no.spin_multiplicity = 2.0;
  } else {
    no.source = "unrestricted density";
    diagonalise(m, file, overlap, threads, with_orbitals, no);
    spin_diagonalise(m, file, overlap, threads, with_orbitals, orthonormality, no);
  }
  if (no.occupations.size() < m.basis_size) no.occupations.resize(m.basis_size, 0.0);
  no.electrons = rounded_sum(no.occupations);
  return no;
}

CorrelationIndices correlation_indices(const std::vector<double>& occupations, int electrons) {
  CorrelationIndices c;
  for (double n : occupations) {
    // Each index sums the weights of the odd-electron density named for it.
    c.n_d += odd_weight(DensityKind::odd, n);
    c.n_u += odd_weight(DensityKind::unpaired, n);
    c.n_u_nl += odd_weight(DensityKind::unpaired_nl, n);
  }
  const long hono = electrons / 2 - 1;  // zero-based
  const long count = static_cast<long>(occupations.size());
  for (long i = 0; i < 2; ++i) {
    const long h = hono - i, l = hono + 1 + i;
    if (h < 0 || l >= count) continue;
    const double t = 0.5 * (occupations[static_cast<std::size_t>(h)] - occupations[static_cast<std::size_t>(l)]);
    (i == 0 ? c.y0 : c.y1) = 1.0 - 2.0 * t / (1.0 + t * t);
  }
  return c;
}

MatitoIndices matito_indices(const std::vector<double>& spin_occupations, double multiplicity, double noise) {
  MatitoIndices c;
  for (double n : spin_occupations) {
    const double f = spin_fluctuation(n, noise);
    c.i_nd += multiplicity * 0.5 * f;
    c.i_d += multiplicity * 0.25 * (std::sqrt(f) - 2.0 * f);
    c.i_t += multiplicity * 0.25 * std::sqrt(f);
  }
  return c;
}

bool odd_density(DensityKind kind) { return natural_density(density_name(kind)); }

double odd_weight(DensityKind kind, double n, double noise) {
  for (const DensityName& d : density_names)
    if (d.kind == kind && d.weight) return d.weight(n, noise);
  throw std::invalid_argument("not a density of natural orbitals");
}

DensityOrbitals odd_density_orbitals(const NaturalOrbitals& natural, DensityKind kind) {
  constexpr double negligible_weight = 1e-10;  // as for the orbitals' densities
  // The indices' densities are sums over spin orbitals; in one set of orbitals each
  // natural orbital stands for two of them.
  const bool per_spin = kind == DensityKind::i_nd || kind == DensityKind::i_d;
  const bool paired = per_spin && natural.spin_multiplicity == 2.0;
  const Matrix& columns = per_spin && !paired ? natural.spin_coefficients : natural.coefficients;
  const std::vector<double>& occupations = per_spin ? natural.spin_occupations : natural.occupations;
  std::vector<Eigen::Index> chosen;
  DensityOrbitals d;
  for (Eigen::Index k = 0; k < columns.cols(); ++k) {
    const double w =
        (paired ? 2.0 : 1.0) * odd_weight(kind, occupations[static_cast<std::size_t>(k)], natural.spin_noise);
    if (std::abs(w) < negligible_weight) continue;
    chosen.push_back(k);
    d.weights.push_back(w);
  }
  d.coefficients.resize(columns.rows(), static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k)
    d.coefficients.col(static_cast<Eigen::Index>(k)) = columns.col(chosen[k]);
  return d;
}

}  // namespace smear::cube
