/*
 * Sorts values into logarithmic bins and reads from them, top down, the level above which a given
 * share of their sum lies. Each counting thread fills a shard of its own without a lock; the mutex
 * is taken only to register a new shard and to read. A reading first merges the shards into the
 * common bins, so counting may go on afterwards, but not during it. The sizes of negative values
 * have bins of their own, used for the isovalues of |value|.
 */
#include "grid/isovalues.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <new>

namespace smear::cube {
namespace {

constexpr int mantissa_bits_kept = 10;                  // bins per octave: 2^10
constexpr int shift = 52 - mantissa_bits_kept;          // bits below a bin's
constexpr std::uint64_t low_mask = (std::uint64_t{1} << shift) - 1;
constexpr std::uint64_t lowest_exponent = 1023 - 128;   // biased: 2^-128
constexpr std::uint64_t top_exponent = 1023 + 40;       // 2^40 and up: one bin
// A key is the exponent and leading mantissa bits of a positive double, so keys rise with the
// value and the bin is the key less first_key. For 1.0 the key is 1023 * 1024 = 1047552 and the
// bin 1047552 - 916480 = 131072.
constexpr std::uint64_t first_key = lowest_exponent << mantissa_bits_kept;
constexpr std::uint64_t end_key = top_exponent << mantissa_bits_kept;
constexpr std::size_t exact_bins = end_key - first_key;  // the last bin holds the rest

double key_value(std::uint64_t key) { return std::bit_cast<double>(key << shift); }

std::atomic<std::uint64_t> histograms_made{0};

constexpr std::size_t bins_per_block = 128;  // a page of bins of 32 bytes
// Rounded up: 172033 bins make 1344 full blocks and a last one holding just the top bin, so
// merge() must cut each block's end at exact_bins + 1.
constexpr std::size_t bin_blocks = (exact_bins + 1 + bins_per_block - 1) / bins_per_block;

}  // namespace

ContourHistogram::ContourHistogram(double volume_element)
    : volume_element_(volume_element), id_(++histograms_made), bins_(exact_bins + 1) {}

ContourHistogram::Shard::Shard()
    : bins(static_cast<Bin*>(std::calloc(exact_bins + 1, sizeof(Bin)))),
      negative_bins(static_cast<Bin*>(std::calloc(exact_bins + 1, sizeof(Bin)))),
      touched(bin_blocks, false),
      negative_touched(bin_blocks, false) {
  // A constructor that throws gets no destructor call, so whichever array was obtained is freed
  // here; free() accepts the null one.
  if (!bins || !negative_bins) {
    std::free(bins);
    std::free(negative_bins);
    throw std::bad_alloc();
  }
}

ContourHistogram::Shard::~Shard() {
  std::free(bins);
  std::free(negative_bins);
}

// A thread remembers one shard only. Ids start at 1, so a fresh thread's owner of 0 matches no
// histogram; a thread that turns to another histogram gets a new shard there, and the one it left
// stays in shards_ to be merged.
ContourHistogram::Shard& ContourHistogram::own_shard() {
  // The shard this thread last counted into, and whose histogram it belongs to.
  thread_local std::uint64_t owner = 0;
  thread_local Shard* mine = nullptr;
  const std::uint64_t id = id_;
  if (owner != id) {
    std::lock_guard lock(mutex_);
    shards_.push_back(std::make_unique<Shard>());
    mine = shards_.back().get();
    owner = id;
  }
  return *mine;
}

void ContourHistogram::add(const double* values, std::size_t n) {
  if (n == 0) return;
  Shard& s = own_shard();
  double lo = values[0], hi = values[0];
  for (std::size_t i = 0; i < n; ++i) {
    const double v = values[i];
    lo = std::min(lo, v);
    hi = std::max(hi, v);
    // Zero and NaN fail both comparisons and enter no bin, though n below still counts them as
    // points.
    if (!(v > 0.0)) {
      if (!(v < 0.0)) continue;
      ++s.negative;
      // The negative values' sizes, for the isovalues of |value|; tiny ones add nothing.
      const std::uint64_t bits = std::bit_cast<std::uint64_t>(-v);
      const std::uint64_t key = bits >> shift;
      if (key < first_key) continue;
      const std::size_t bin = key >= end_key ? exact_bins : key - first_key;
      ++s.negative_bins[bin].count;
      if (bin != exact_bins) s.negative_bins[bin].low_bits += bits & low_mask;
      s.negative_touched[bin / bins_per_block] = true;
      continue;
    }
    const std::uint64_t bits = std::bit_cast<std::uint64_t>(v);
    const std::uint64_t key = bits >> shift;
    if (key < first_key) {
      ++s.tiny;
    } else if (key >= end_key) {
      ++s.bins[exact_bins].count;  // beyond any density: counted, valued at the maximum
      s.touched[exact_bins / bins_per_block] = true;
    } else {
      Bin& b = s.bins[key - first_key];
      ++b.count;
      // Each term is below 2^42, so a 64-bit sum could overflow after about 4 million values in
      // one bin; low_bits has 128.
      b.low_bits += bits & low_mask;
      s.touched[(key - first_key) / bins_per_block] = true;
    }
  }
  s.points += n;
  // The first batch sets the extremes outright: compared with the initial zeros, a shard of only
  // negative values would report a maximum of 0.
  s.maximum = s.any ? std::max(s.maximum, hi) : hi;
  s.minimum = s.any ? std::min(s.minimum, lo) : lo;
  s.any = true;
}

void ContourHistogram::merge() const {
  for (const std::unique_ptr<Shard>& s : shards_) {
    if (!s->any) continue;
    points_ += s->points;
    tiny_ += s->tiny;
    negative_ += s->negative;
    maximum_ = any_ ? std::max(maximum_, s->maximum) : s->maximum;
    minimum_ = any_ ? std::min(minimum_, s->minimum) : s->minimum;
    any_ = true;
    for (std::size_t block = 0; block < bin_blocks; ++block) {
      if (!s->touched[block]) continue;
      for (std::size_t b = block * bins_per_block; b < std::min((block + 1) * bins_per_block, exact_bins + 1); ++b) {
        bins_[b].count += s->bins[b].count;
        bins_[b].low_bits += s->bins[b].low_bits;
      }
    }
    if (s->negative == 0) continue;
    if (negative_bins_.empty()) negative_bins_.resize(exact_bins + 1);
    for (std::size_t block = 0; block < bin_blocks; ++block) {
      if (!s->negative_touched[block]) continue;
      for (std::size_t b = block * bins_per_block; b < std::min((block + 1) * bins_per_block, exact_bins + 1); ++b) {
        negative_bins_[b].count += s->negative_bins[b].count;
        negative_bins_[b].low_bits += s->negative_bins[b].low_bits;
      }
    }
  }
  // Counted in: the threads that count on take new shards.
  shards_.clear();
  // Threads still hold pointers to the shards just freed; the new id makes own_shard() see a
  // mismatch instead of returning a dangling one.
  id_ = ++histograms_made;
}

double ContourHistogram::bin_low(std::size_t bin) const {
  return bin == exact_bins ? key_value(end_key) : key_value(first_key + bin);
}

double ContourHistogram::bin_mass(std::size_t bin) const {
  const double count = static_cast<double>(bins_[bin].count);
  if (bin == exact_bins) return count * maximum_;
  // value = lower edge + (mantissa bits below the bin's) * 2^(exponent - 52)
  const int exponent = static_cast<int>((first_key + bin) >> mantissa_bits_kept) - 1023;
  // For 1.0 and 1 + 2^-11, both in the bin from 1.0, the count is 2 and low_bits 2^41, giving 2 *
  // 1.0 + 2^41 * 2^-52 = 2.00048828125.
  return count * bin_low(bin) + std::ldexp(static_cast<double>(bins_[bin].low_bits), exponent - 52);
}

double ContourHistogram::negative_bin_mass(std::size_t bin) const {
  if (negative_bins_.empty()) return 0.0;
  const double count = static_cast<double>(negative_bins_[bin].count);
  if (bin == exact_bins) return count * -minimum_;
  const int exponent = static_cast<int>((first_key + bin) >> mantissa_bits_kept) - 1023;
  return count * bin_low(bin) + std::ldexp(static_cast<double>(negative_bins_[bin].low_bits), exponent - 52);
}

double ContourHistogram::holding(double fraction, bool absolute) const {
  std::lock_guard lock(mutex_);
  merge();
  return holding_locked(fraction, absolute);
}

double ContourHistogram::holding_locked(double fraction, bool absolute) const {
  const bool negatives = absolute && !negative_bins_.empty();
  const auto occupied = [&](std::size_t b) { return bins_[b].count || (negatives && negative_bins_[b].count); };
  const auto mass_of = [&](std::size_t b) { return bin_mass(b) + (negatives ? negative_bin_mass(b) : 0.0); };
  // The largest size on the grid, the top bin's upper edge.
  const double largest = negatives ? std::max(maximum_, -minimum_) : maximum_;
  // Summed from the top in one fixed order, so that the running sum meets the total
  // exactly at the last occupied bin.
  double total = 0.0;
  for (std::size_t b = exact_bins + 1; b-- > 0;)
    if (occupied(b)) total += mass_of(b);
  if (total <= 0.0) return 0.0;
  const double target = std::clamp(fraction, 0.0, 1.0) * total;
  double above = 0.0;
  for (std::size_t b = exact_bins + 1; b-- > 0;) {
    if (!occupied(b)) continue;
    const double mass = mass_of(b);
    if (above + mass >= target) {
      // The values taken as spread evenly over the bin.
      const double lo = bin_low(b);
      const double hi = b == exact_bins ? largest : std::min(key_value(first_key + b + 1), largest);
      // With masses 3, 4 and 3 from the top and a fraction of 0.5, the target is 5; the second bin
      // crosses it with a share of (5 - 3) / 4 = 0.5, the middle of the bin. A fraction of 0 gives
      // the largest value itself.
      const double share = mass > 0.0 ? (target - above) / mass : 1.0;
      return std::clamp(hi - share * (hi - lo), lo, hi);
    }
    above += mass;
  }
  return 0.0;  // not reached: the last occupied bin meets the total
}

Contours ContourHistogram::contours() const {
  Contours c;
  // Held throughout, so that all figures describe the same merged values. holding() must not be
  // called under it, since mutex_ is not recursive.
  std::lock_guard lock(mutex_);
  merge();
  c.holding_50 = holding_locked(0.5, false);
  c.holding_90 = holding_locked(0.9, false);
  c.abs_holding_50 = holding_locked(0.5, true);
  c.abs_holding_90 = holding_locked(0.9, true);
  c.points = points_;
  c.maximum = any_ ? maximum_ : 0.0;
  c.minimum = any_ ? minimum_ : 0.0;
  // Values under 2^-128 have no bin but are positive, so a grid of only such values is not
  // reported as nowhere above zero.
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

// A long `what` is cut off with the rest of the message at 255 characters.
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
