#include "analysis/natural_orbitals.h"

#include <Eigen/Eigenvalues>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <stdexcept>

#include "model/error.h"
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

// Whether the occupations are FOD weights: in each spin that carries any, the orbital of
// lowest energy carries next to none, where a file of occupations has it full. (Per
// spin: an empty spin's orbitals may lie below the other's, as the hydrogen atom's beta
// 1s does in unrestricted DFT.)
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

// Rounding leaves a closed pair's occupation a few ulps above 2 and an empty orbital's
// below 0 (in a diagonalised density, or a stored one's natural orbitals), which would
// print as -0.000000 in the indices; the file's own digits stay.
double settled(double n) {
  if (n > 2.0 && n < 2.0 + rounding) return 2.0;
  if (n < 0.0 && n > -rounding) return 0.0;
  return n;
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

}  // namespace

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
    }
  } else {
    no.source = "unrestricted density";
    diagonalise(m, file, overlap, threads, with_orbitals, no);
  }
  if (no.occupations.size() < m.basis_size) no.occupations.resize(m.basis_size, 0.0);
  no.electrons = rounded_sum(no.occupations);
  return no;
}

CorrelationIndices correlation_indices(const std::vector<double>& occupations, int electrons) {
  CorrelationIndices c;
  for (double n : occupations) {
    c.n_d += n * (2.0 - n);
    c.n_u += std::min(n, 2.0 - n);
    c.n_u_nl += n * n * (2.0 - n) * (2.0 - n);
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

bool odd_density(DensityKind kind) {
  return kind == DensityKind::odd || kind == DensityKind::unpaired || kind == DensityKind::unpaired_nl;
}

double odd_weight(DensityKind kind, double n) {
  switch (kind) {
    case DensityKind::odd: return n * (2.0 - n);
    case DensityKind::unpaired: return std::min(n, 2.0 - n);
    case DensityKind::unpaired_nl: return n * n * (2.0 - n) * (2.0 - n);
    default: throw std::invalid_argument("not an odd-electron density");
  }
}

DensityOrbitals odd_density_orbitals(const NaturalOrbitals& natural, DensityKind kind) {
  constexpr double negligible_weight = 1e-10;  // as for the orbitals' densities
  std::vector<Eigen::Index> chosen;
  DensityOrbitals d;
  for (Eigen::Index k = 0; k < natural.coefficients.cols(); ++k) {
    const double w = odd_weight(kind, natural.occupations[static_cast<std::size_t>(k)]);
    if (std::abs(w) < negligible_weight) continue;
    chosen.push_back(k);
    d.weights.push_back(w);
  }
  d.coefficients.resize(natural.coefficients.rows(), static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k)
    d.coefficients.col(static_cast<Eigen::Index>(k)) = natural.coefficients.col(chosen[k]);
  return d;
}

}  // namespace smear::cube
