#include "populations.h"

#include <Eigen/Eigenvalues>
#include <cmath>

namespace smear::cube {

Matrix density_matrix(const Molden& m, Channel channel) {
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  Matrix p = Matrix::Zero(n, n);
  for (const Orbital& o : m.orbitals) {
    if (channel == Channel::alpha && o.spin != Spin::alpha) continue;
    if (channel == Channel::beta && o.spin != Spin::beta) continue;
    if (o.occupation == 0.0) continue;
    const Eigen::Map<const Eigen::VectorXd> c(o.coefficients.data(), n);
    p.selfadjointView<Eigen::Lower>().rankUpdate(c, o.occupation);
  }
  return p.selfadjointView<Eigen::Lower>();
}

double orthonormality_error(const Molden& m, const Matrix& overlap, Spin spin) {
  std::vector<const Orbital*> chosen;
  for (const Orbital& o : m.orbitals)
    if (o.spin == spin) chosen.push_back(&o);
  if (chosen.empty()) return 0.0;
  const Eigen::Index n = static_cast<Eigen::Index>(m.basis_size);
  Matrix c(n, static_cast<Eigen::Index>(chosen.size()));
  for (std::size_t k = 0; k < chosen.size(); ++k)
    c.col(static_cast<Eigen::Index>(k)) = Eigen::Map<const Eigen::VectorXd>(chosen[k]->coefficients.data(), n);
  Matrix d = c.transpose() * overlap * c;
  d.diagonal().array() -= 1.0;
  return d.cwiseAbs().maxCoeff();
}

Matrix symmetric_root(const Matrix& overlap) {
  Eigen::SelfAdjointEigenSolver<Matrix> eig(overlap);
  const Eigen::VectorXd root = eig.eigenvalues().cwiseMax(0.0).cwiseSqrt();
  return eig.eigenvectors() * root.asDiagonal() * eig.eigenvectors().transpose();
}

FunctionPopulations populations(const Matrix& density, const Matrix& overlap, const Matrix& overlap_root) {
  FunctionPopulations f;
  const Eigen::VectorXd mulliken = (density * overlap).diagonal();
  const Eigen::VectorXd loewdin = (overlap_root * density * overlap_root).diagonal();
  f.mulliken.assign(mulliken.data(), mulliken.data() + mulliken.size());
  f.loewdin.assign(loewdin.data(), loewdin.data() + loewdin.size());
  return f;
}

}  // namespace smear::cube
