#include "report/page_grid.h"

#include <zlib.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "base/error.h"

namespace smear::cube {
namespace {

// The value as the page stores it.
float packed(double v) {
  if (!(std::fabs(v) >= 1e-5)) return 0.0f;
  float f = static_cast<float>(v);
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  bits = (bits + (1u << 12)) & ~((1u << 13) - 1u);  // round to 10 of the 23 mantissa bits
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

std::string gzip(const std::string& in, const std::string& what) {
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail(what, 0, "cannot start zlib");
  std::string out(deflateBound(&s, in.size()), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (status != Z_STREAM_END) fail(what, 0, "cannot compress the grid for the page");
  return out;
}

}  // namespace

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                            std::uint8_t(bytes[i + 2]);
    out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], digits[n & 63]};
  }
  if (i + 1 == bytes.size()) {
    const std::uint32_t n = std::uint32_t(std::uint8_t(bytes[i])) << 16;
    out += {digits[n >> 18], digits[(n >> 12) & 63], '=', '='};
  } else if (i + 2 == bytes.size()) {
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8);
    out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], '='};
  }
  return out;
}

std::string pack_values(const std::vector<float>& values) {
  std::string raw(values.size() * sizeof(float), '\0');
  std::memcpy(raw.data(), values.data(), raw.size());  // x86 and ARM: little-endian, as the page reads them
  return base64(gzip(raw, "page"));
}

PageGrid pack_values_for_page(const std::array<std::size_t, 3>& counts, const Vec3& origin,
                              const std::array<Vec3, 3>& axes, const std::vector<double>& values) {
  PageGrid g;
  g.counts = counts;
  g.origin = origin;
  g.axes = axes;
  std::vector<float> kept;
  kept.reserve(values.size());
  double exact = 0.0, sum = 0.0;
  for (double v : values) {
    const float f = packed(v);
    exact += v;
    sum += f;
    kept.push_back(f);
  }
  const Vec3& a = axes[0];
  const Vec3& b = axes[1];
  const Vec3& c = axes[2];
  const double volume = std::fabs(a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                                  a[2] * (b[0] * c[1] - b[1] * c[0]));
  g.exact_integral = exact * volume;
  g.integral = sum * volume;
  g.base64 = pack_values(kept);
  return g;
}

PageGrid pack_cube_for_page(const std::string& cube) {
  std::ifstream in(cube, std::ios::binary);
  if (!in) fail(cube, 0, "cannot be read back for the page");
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();

  PageGrid g;
  std::size_t at = 0;
  LineNo line = 0;
  auto next_line = [&]() -> std::string {
    if (at >= text.size()) fail(cube, line, "ends inside its header");
    const std::size_t end = std::min(text.find('\n', at), text.size());
    std::string l = text.substr(at, end - at);
    at = end + 1;
    ++line;
    return l;
  };
  next_line();
  next_line();
  long atoms = 0;
  {
    std::istringstream l(next_line());
    if (!(l >> atoms >> g.origin[0] >> g.origin[1] >> g.origin[2])) fail(cube, line, "is not a cube file's atom count and origin");
  }
  for (int k = 0; k < 3; ++k) {
    std::istringstream l(next_line());
    long n = 0;
    if (!(l >> n >> g.axes[k][0] >> g.axes[k][1] >> g.axes[k][2]) || n <= 0) fail(cube, line, "is not a cube file's axis");
    g.counts[k] = static_cast<std::size_t>(n);
  }
  for (long a = 0; a < std::labs(atoms); ++a) next_line();
  if (atoms < 0) next_line();

  const std::size_t n = g.counts[0] * g.counts[1] * g.counts[2];
  std::vector<float> values;
  values.reserve(n);
  double exact = 0.0, kept = 0.0;
  const char* p = text.data() + std::min(at, text.size());
  const char* end = text.data() + text.size();
  while (values.size() < n) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    if (p == end) fail(cube, 0, "holds fewer values than its grid has points");
    double v = 0.0;
    const auto [next, error] = std::from_chars(p, end, v);
    if (error != std::errc()) fail(cube, 0, "holds a value that is not a number");
    p = next;
    const float f = packed(v);
    exact += v;
    kept += f;
    values.push_back(f);
  }
  const Vec3& a = g.axes[0];
  const Vec3& b = g.axes[1];
  const Vec3& c = g.axes[2];
  const double volume = std::fabs(a[0] * (b[1] * c[2] - b[2] * c[1]) - a[1] * (b[0] * c[2] - b[2] * c[0]) +
                                  a[2] * (b[0] * c[1] - b[1] * c[0]));
  g.exact_integral = exact * volume;
  g.integral = kept * volume;
  g.base64 = pack_values(values);
  return g;
}

}  // namespace smear::cube
