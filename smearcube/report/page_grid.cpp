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
#include "grid/grid.h"

namespace smear::cube {
namespace {

// The volume of a grid's cell (bohr^3).
double cell_volume(const std::array<Vec3, 3>& axes) {
  Grid g;
  g.axes = axes;
  return g.volume_element();
}

// The value as the page stores it.
float packed(double v) {
  // The negated test also catches NaN, which fails every comparison and so is stored as zero.
  if (!(std::fabs(v) >= 1e-5)) return 0.0f;
  float f = static_cast<float>(v);
  std::uint32_t bits;
  std::memcpy(&bits, &f, sizeof bits);
  // Adding half of the last kept step before clearing 13 bits rounds to nearest. A carry out of
  // the mantissa runs into the exponent correctly: 0x3fffffff, just below 2, becomes 0x40000000,
  // exactly 2.
  bits = (bits + (1u << 12)) & ~((1u << 13) - 1u);  // round to 10 of the 23 mantissa bits
  std::memcpy(&f, &bits, sizeof f);
  return f;
}

}  // namespace

std::string base64(const std::string& bytes) {
  static const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    // The step through uint8_t matters: a byte of 0x80 or more in a signed char would otherwise
    // spread its sign over the other bits.
    const std::uint32_t n = (std::uint32_t(std::uint8_t(bytes[i])) << 16) | (std::uint32_t(std::uint8_t(bytes[i + 1])) << 8) |
                            std::uint8_t(bytes[i + 2]);
    out += {digits[n >> 18], digits[(n >> 12) & 63], digits[(n >> 6) & 63], digits[n & 63]};
  }
  // One byte left gives two digits and two pads: "M" is 0x4d, its sextets are 19 and 16, and the
  // result is "TQ==".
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
  // x86 and ARM: little-endian, as the page reads them.
  z_stream s{};
  if (deflateInit2(&s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) fail("page", 0, "cannot start zlib");
  const std::size_t bytes = values.size() * sizeof(float);
  std::string out(deflateBound(&s, bytes), '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<float*>(values.data()));
  s.avail_in = static_cast<uInt>(bytes);
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  const int status = deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  if (status != Z_STREAM_END) fail("page", 0, "cannot compress the grid for the page");
  return base64(out);
}

PageGridPacker::PageGridPacker(std::string what) : what_(std::move(what)) {
  auto* s = new z_stream{};
  if (deflateInit2(s, 6, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete s;
    fail(what_, 0, "cannot start zlib");
  }
  stream_ = s;
  pending_.reserve(1 << 16);
}

PageGridPacker::~PageGridPacker() {
  auto* s = static_cast<z_stream*>(stream_);
  deflateEnd(s);
  delete s;
}

void PageGridPacker::deflate_floats(bool last) {
  auto* s = static_cast<z_stream*>(stream_);
  // x86 and ARM: little-endian, as the page reads them.
  s->next_in = reinterpret_cast<Bytef*>(pending_.data());
  s->avail_in = static_cast<uInt>(pending_.size() * sizeof(float));
  int status = Z_OK;
  do {
    char out[1 << 16];
    s->next_out = reinterpret_cast<Bytef*>(out);
    s->avail_out = sizeof out;
    status = deflate(s, last ? Z_FINISH : Z_NO_FLUSH);
    if (status == Z_STREAM_ERROR) fail(what_, 0, "cannot compress the grid for the page");
    compressed_.append(out, sizeof out - s->avail_out);
  } while (s->avail_out == 0 || (last && status != Z_STREAM_END));
  pending_.clear();
}

void PageGridPacker::add_text(const char* p, const char* end) {
  while (true) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    if (p == end) return;
    double v = 0.0;
    const auto [next, error] = std::from_chars(p, end, v);
    if (error != std::errc()) fail(what_, 0, "holds a value that is not a number");
    p = next;
    const float f = packed(v);
    exact_ += v;
    kept_ += f;
    ++count_;
    pending_.push_back(f);
    if (pending_.size() == pending_.capacity()) deflate_floats(false);
  }
}

PageGrid PageGridPacker::finish(const std::array<std::size_t, 3>& counts, const Vec3& origin, const std::array<Vec3, 3>& axes) {
  if (count_ != counts[0] * counts[1] * counts[2])
    fail(what_, 0, count_ < counts[0] * counts[1] * counts[2] ? "holds fewer values than its grid has points"
                                                             : "holds more values than its grid has points");
  deflate_floats(true);
  PageGrid g;
  g.counts = counts;
  g.origin = origin;
  g.axes = axes;
  const double volume = cell_volume(axes);
  g.exact_integral = exact_ * volume;
  g.integral = kept_ * volume;
  g.base64 = base64(compressed_);
  return g;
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
  const double volume = cell_volume(axes);
  g.exact_integral = exact * volume;
  g.integral = sum * volume;
  g.base64 = pack_values(kept);
  return g;
}

void read_cube_values(const std::string& cube, PageGrid& g, const std::function<void(double)>& each,
                      const std::string& purpose) {
  std::ifstream in(cube, std::ios::binary);
  if (!in) fail(cube, 0, "cannot be read back " + purpose);
  std::stringstream whole;
  whole << in.rdbuf();
  const std::string text = whole.str();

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
  const char* p = text.data() + std::min(at, text.size());
  const char* end = text.data() + text.size();
  for (std::size_t read = 0; read < n; ++read) {
    while (p < end && (*p == ' ' || *p == '\n' || *p == '\r' || *p == '\t')) ++p;
    if (p == end) fail(cube, 0, "holds fewer values than its grid has points");
    double v = 0.0;
    const auto [next, error] = std::from_chars(p, end, v);
    if (error != std::errc()) fail(cube, 0, "holds a value that is not a number");
    p = next;
    each(v);
  }
}

PageGrid pack_cube_for_page(const std::string& cube) {
  PageGrid g;
  std::vector<float> values;
  double exact = 0.0, kept = 0.0;
  read_cube_values(cube, g, [&](double v) {
    const float f = packed(v);
    exact += v;
    kept += f;
    values.push_back(f);
  }, "for the page");
  const double volume = cell_volume(g.axes);
  g.exact_integral = exact * volume;
  g.integral = kept * volume;
  g.base64 = pack_values(values);
  return g;
}

}  // namespace smear::cube
