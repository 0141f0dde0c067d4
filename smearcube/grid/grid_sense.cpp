#include "grid/grid_sense.h"

#include <sys/statvfs.h>

#include <cmath>
#include <cstdio>
#include <filesystem>

namespace smear::cube {

std::uint64_t cube_file_bytes(const Grid& g, std::size_t atoms, std::size_t title_length,
                              std::size_t comment_length) {
  // Two text lines, the origin and three axis lines (%5zu and three %12.6f), one line
  // per atom (%5d and four %12.6f); then rows along the last index, six values
  // (" %12.5E", 13 characters) a line.
  const std::uint64_t header = (title_length + 1) + (comment_length + 1) + 4 * (5 + 3 * 12 + 1) + atoms * (5 + 4 * 12 + 1);
  const std::uint64_t nz = g.counts[2];
  const std::uint64_t row = 13 * nz + (nz + 5) / 6;
  return header + static_cast<std::uint64_t>(g.counts[0]) * g.counts[1] * row;
}

std::string readable_bytes(std::uint64_t bytes) {
  static const char* units[] = {"bytes", "kB", "MB", "GB", "TB", "PB", "EB"};
  double v = static_cast<double>(bytes);
  int u = 0;
  while (v >= 999.5 && u < 6) {
    v /= 1000.0;
    ++u;
  }
  char buf[32];
  if (u == 0) std::snprintf(buf, sizeof buf, "%llu bytes", static_cast<unsigned long long>(bytes));
  else std::snprintf(buf, sizeof buf, "%.3g %s", v, units[u]);
  return buf;
}

std::int64_t free_bytes(const std::string& path) {
  std::filesystem::path dir = std::filesystem::path(path).parent_path();
  if (dir.empty()) dir = ".";
  struct statvfs s{};
  if (::statvfs(dir.c_str(), &s) != 0) return -1;
  const long double bytes = static_cast<long double>(s.f_bavail) * static_cast<long double>(s.f_frsize);
  return bytes > 9e18L ? static_cast<std::int64_t>(9e18) : static_cast<std::int64_t>(bytes);
}

std::string space_refusal(const std::string& path, std::uint64_t bytes) {
  const std::int64_t free = free_bytes(path);
  // Unknown (the directory is missing, say): the write itself will tell.
  if (free < 0 || static_cast<std::uint64_t>(free) >= bytes) return {};
  return "the cube needs " + readable_bytes(bytes) + " and the file system has " +
         readable_bytes(static_cast<std::uint64_t>(free)) + " free; choose a larger --spacing or a smaller --margin";
}

std::string integral_warning(double integral, double orbital_sum) {
  const double gap = integral - orbital_sum;
  // A tiny density (a closed shell's FOD) is off by a large share of nothing.
  if (!(std::abs(gap) > 0.01 * std::abs(orbital_sum)) || !(std::abs(gap) > 1e-4)) return {};
  char buf[320];
  // Too little: density beyond the grid's edge or cusps missed; too much: points too far
  // apart for the cusps at the nuclei.
  std::snprintf(buf, sizeof buf,
                "the grid integral %.6g differs from the orbital sum %.6g by %.1f %%: the grid is too %s for this "
                "density; try %s",
                integral, orbital_sum, 100.0 * std::abs(gap) / std::abs(orbital_sum), gap < 0 ? "small or coarse" : "coarse",
                gap < 0 ? "a larger --margin or a smaller --spacing" : "a smaller --spacing");
  return buf;
}

}  // namespace smear::cube
