#include "isovalues.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>

namespace smear::cube {
namespace {

constexpr int mantissa_bits_kept = 10;                  // bins per octave: 2^10
constexpr int shift = 52 - mantissa_bits_kept;          // bits below a bin's
constexpr std::uint64_t low_mask = (std::uint64_t{1} << shift) - 1;
constexpr std::uint64_t lowest_exponent = 1023 - 128;   // biased: 2^-128
constexpr std::uint64_t top_exponent = 1023 + 40;       // 2^40 and up: one bin
constexpr std::uint64_t first_key = lowest_exponent << mantissa_bits_kept;
constexpr std::uint64_t end_key = top_exponent << mantissa_bits_kept;
constexpr std::size_t exact_bins = end_key - first_key;  // the last bin holds the rest

double key_value(std::uint64_t key) { return std::bit_cast<double>(key << shift); }

}  // namespace

ContourHistogram::ContourHistogram(double volume_element) : volume_element_(volume_element), bins_(exact_bins + 1) {}

void ContourHistogram::add(const double* values, std::size_t n) {
  if (n == 0) return;
  // Sorted out before the lock, so that only the bins' sums are added under it: the
  // positive values in the bins' range kept as their bits, the extremes and the rest
  // counted.
  thread_local std::vector<std::uint64_t> kept;
  kept.clear();
  double lo = values[0], hi = values[0];
  std::size_t tiny = 0, huge = 0, negative = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    if (!(v > 0.0)) {
      negative += v < 0.0;
      continue;
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t key = bits >> shift;
    if (key < first_key) ++tiny;
    else if (key >= end_key) ++huge;
    else kept.push_back(bits);
  }
  std::lock_guard lock(mutex_);
  points_ += n;
  tiny_ += tiny;
  negative_ += negative;
  bins_[exact_bins].count += huge;
  maximum_ = any_ ? std::max(maximum_, hi) : hi;
  minimum_ = any_ ? std::min(minimum_, lo) : lo;
  any_ = true;
  for (const std::uint64_t bits : kept) {
    Bin& b = bins_[(bits >> shift) - first_key];
    ++b.count;
    b.low_bits += bits & low_mask;
  }
  // The values of the top bin are beyond any density; they are kept as a plain count
  // and valued at the maximum (see bin_mass).
}

double ContourHistogram::bin_low(std::size_t bin) const {
  return bin == exact_bins ? key_value(end_key) : key_value(first_key + bin);
}

double ContourHistogram::bin_high(std::size_t bin) const {
  return bin == exact_bins ? maximum_ : std::min(key_value(first_key + bin + 1), maximum_);
}

double ContourHistogram::bin_mass(std::size_t bin) const {
  const double count = static_cast<double>(bins_[bin].count);
  if (bin == exact_bins) return count * maximum_;
  // value = lower edge + (mantissa bits below the bin's) * 2^(exponent - 52)
  const int exponent = static_cast<int>((first_key + bin) >> mantissa_bits_kept) - 1023;
  return count * bin_low(bin) + std::ldexp(static_cast<double>(bins_[bin].low_bits), exponent - 52);
}

double ContourHistogram::holding(double fraction) const {
  std::lock_guard lock(mutex_);
  // Summed from the top in one fixed order, so that the running sum meets the total
  // exactly at the last occupied bin.
  double total = 0.0;
  for (std::size_t b = exact_bins + 1; b-- > 0;)
    if (bins_[b].count) total += bin_mass(b);
  if (total <= 0.0) return 0.0;
  const double target = std::clamp(fraction, 0.0, 1.0) * total;
  double above = 0.0;
  for (std::size_t b = exact_bins + 1; b-- > 0;) {
    if (!bins_[b].count) continue;
    const double mass = bin_mass(b);
    if (above + mass >= target) {
      // The values taken as spread evenly over the bin.
      const double lo = bin_low(b), hi = bin_high(b);
      const double share = mass > 0.0 ? (target - above) / mass : 1.0;
      return std::clamp(hi - share * (hi - lo), lo, hi);
    }
    above += mass;
  }
  return 0.0;  // not reached: the last occupied bin meets the total
}

Contours ContourHistogram::contours() const {
  Contours c;
  c.holding_50 = holding(0.5);
  c.holding_90 = holding(0.9);
  std::lock_guard lock(mutex_);
  c.points = points_;
  c.maximum = any_ ? maximum_ : 0.0;
  c.minimum = any_ ? minimum_ : 0.0;
  std::size_t positive = tiny_;
  double total = 0.0;
  for (std::size_t b = exact_bins + 1; b-- > 0;) {
    if (!bins_[b].count) continue;
    positive += bins_[b].count;
    total += bin_mass(b);
  }
  c.positive_points = positive;
  c.integral = total * volume_element_;
  if (positive == 0) c.maximum = std::max(c.maximum, 0.0);
  return c;
}

std::string contour_warning(double isovalue, const Contours& c, const std::string& what) {
  if (c.shows(isovalue)) return {};
  char buf[256];
  if (c.positive_points == 0) {
    std::snprintf(buf, sizeof buf, "nothing shows at %g: the %s is nowhere above zero on the grid", isovalue,
                  what.c_str());
  } else {
    std::snprintf(buf, sizeof buf, "nothing shows at %g: the maximum is %.2g; 90 %% of the %s lies above %.2g",
                  isovalue, c.maximum, what.c_str(), c.holding_90);
  }
  return buf;
}

}  // namespace smear::cube
