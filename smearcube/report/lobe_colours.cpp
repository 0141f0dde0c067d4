#include "report/lobe_colours.h"

#include <algorithm>
#include <cstdio>

namespace smear::cube {
namespace {

// Jmol's element colours by atomic number, as 0xRRGGBB (index 0: an unknown element).
constexpr unsigned jmol_colours[] = {
    0xFF1493, 0xFFFFFF, 0xD9FFFF, 0xCC80FF, 0xC2FF00, 0xFFB5B5, 0x909090, 0x3050F8, 0xFF0D0D, 0x90E050, 0xB3E3F5,
    0xAB5CF2, 0x8AFF00, 0xBFA6A6, 0xF0C8A0, 0xFF8000, 0xFFFF30, 0x1FF01F, 0x80D1E3, 0x8F40D4, 0x3DFF00, 0xE6E6E6,
    0xBFC2C7, 0xA6A6AB, 0x8A99C7, 0x9C7AC7, 0xE06633, 0xF090A0, 0x50D050, 0xC88033, 0x7D80B0, 0xC28F8F, 0x668F8F,
    0xBD80E3, 0xFFA100, 0xA62929, 0x5CB8D1, 0x702EB0, 0x00FF00, 0x94FFFF, 0x94E0E0, 0x73C2C9, 0x54B5B5, 0x3B9E9E,
    0x248F8F, 0x0A7D8C, 0x006985, 0xC0C0C0, 0xFFD98F, 0xA67573, 0x668080, 0x9E63B5, 0xD47A00, 0x940094, 0x429EB0,
    0x57178F, 0x00C900, 0x70D4FF, 0xFFFFC7, 0xD9FFC7, 0xC7FFC7, 0xA3FFC7, 0x8FFFC7, 0x61FFC7, 0x45FFC7, 0x30FFC7,
    0x1FFFC7, 0x00FF9C, 0x00E675, 0x00D452, 0x00BF38, 0x00AB24, 0x4DC2FF, 0x4DA6FF, 0x2194D6, 0x267DAB, 0x266696,
    0x175487, 0xD0D0E0, 0xFFD123, 0xB8B8D0, 0xA6544D, 0x575961, 0x9E4FB5, 0xAB5C00, 0x754F45, 0x428296, 0x420066,
    0x007D00, 0x70ABFA, 0x00BAFF, 0x00A1FF, 0x008FFF, 0x0080FF, 0x006BFF, 0x545CF2, 0x785CE3, 0x8A4FE3, 0xA136D4,
    0xB31FD4, 0xB31FBA, 0xB30DA6, 0xBD0D87, 0xC70066};

// Amber and sky blue first: far from H, C, N, O, Cl and the usual metals. Then pairs for
// molecules holding the elements near those (P, Se, W, ...).
constexpr std::array<Rgb, 2> pairs[] = {
    {Rgb{235, 150, 0}, Rgb{0, 160, 230}},
    {Rgb{200, 40, 200}, Rgb{20, 180, 120}},
    {Rgb{120, 70, 220}, Rgb{230, 200, 40}},
    {Rgb{230, 110, 150}, Rgb{60, 120, 60}},
};

// Squared distance in RGB below which two colours read as one through a translucent surface.
constexpr int too_near = 90 * 90;

int distance2(const Rgb& a, const Rgb& b) {
  int d = 0;
  for (int i = 0; i < 3; ++i) d += (a[i] - b[i]) * (a[i] - b[i]);
  return d;
}

}  // namespace

Rgb element_colour(int Z) {
  const unsigned c = Z > 0 && Z < static_cast<int>(std::size(jmol_colours)) ? jmol_colours[Z] : jmol_colours[0];
  return Rgb{static_cast<int>(c >> 16), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF)};
}

std::array<Rgb, 2> lobe_colours(const std::vector<Atom>& atoms) {
  // The pair whose nearer colour lies farthest from the nearest atom's: the first that
  // clears every atom, else the best of them.
  int best = -1, best_gap = -1;
  for (int p = 0; p < static_cast<int>(std::size(pairs)); ++p) {
    int gap = 1 << 30;
    for (const Atom& a : atoms) {
      if (a.ghost) continue;
      const Rgb e = element_colour(a.Z);
      for (const Rgb& c : pairs[p]) gap = std::min(gap, distance2(c, e));
    }
    if (gap >= too_near) return pairs[p];
    if (gap > best_gap) {
      best = p;
      best_gap = gap;
    }
  }
  return pairs[best];
}

std::string hex_colour(const Rgb& c) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "#%02x%02x%02x", c[0], c[1], c[2]);
  return buf;
}

}  // namespace smear::cube
