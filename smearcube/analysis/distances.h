#pragma once

// Distances of the atom grids' screening, shared by Becke's and the MBIS partition.
#include <cmath>

#include "model/wavefunction.h"

namespace smear::cube {

inline double distance(const Vec3& p, const Vec3& q) {
  return std::sqrt((p[0] - q[0]) * (p[0] - q[0]) + (p[1] - q[1]) * (p[1] - q[1]) + (p[2] - q[2]) * (p[2] - q[2]));
}

// The distance from p to the box [low, high] (0 inside).
inline double box_distance(const Vec3& p, const Vec3& low, const Vec3& high) {
  double sum = 0.0;
  for (int k = 0; k < 3; ++k) {
    const double d = p[k] < low[k] ? low[k] - p[k] : p[k] > high[k] ? p[k] - high[k] : 0.0;
    sum += d * d;
  }
  return std::sqrt(sum);
}

}  // namespace smear::cube
