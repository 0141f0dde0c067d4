#pragma once

#include <cstddef>
#include <cstdint>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "grid/grid.h"

namespace smear::cube {

// What a contour picture of a density can show: its maximum on the grid and the
// isovalues whose enclosed region (the points above them) holds 50 % and 90 % of the
// grid integral of its positive part. All zero for a density with no positive point.
struct Contours {
  std::size_t points = 0;           // points seen
  std::size_t positive_points = 0;  // points with a value above zero
  double maximum = 0.0;             // exact; 0 when no point is positive
  double minimum = 0.0;             // exact; below zero only for a spin density
  double integral = 0.0;            // of the positive values, times the volume element
  double holding_50 = 0.0;          // isovalue whose region holds 50 % of `integral`
  double holding_90 = 0.0;          // ... and 90 %
  // The same of |value| (positive and negative lobes together), for a signed density:
  // the isovalue v whose region |value| > v holds the fraction of the integral of |value|.
  double abs_holding_50 = 0.0;
  double abs_holding_90 = 0.0;

  // Whether any point lies above `isovalue`, i.e. whether its contour shows.
  bool shows(double isovalue) const { return positive_points > 0 && maximum > isovalue; }
};

// Gathers the values of a grid as they are computed, slab by slab and from any thread,
// into a histogram on a logarithmic scale, without keeping the values.
//
// Each bin covers the positive doubles with one binary exponent and the same leading
// 10 mantissa bits, so its upper edge lies at most 2^-10 (0.098 %) above its lower one.
// Inside a bin the sum of the values is kept exactly (count times the lower edge plus
// an integer sum of the remaining mantissa bits), so the totals do not depend on the
// order in which slabs or threads deliver values. An isovalue is found in the bin where
// the integral above it crosses the fraction and interpolated inside that bin: its
// relative error is below 0.1 %. Values below 2^-128 (3e-39) count as points but add
// nothing; values from 2^40 (1.1e12, beyond any electron density) up share one bin.
class ContourHistogram {
 public:
  explicit ContourHistogram(double volume_element);
  ContourHistogram(const ContourHistogram&) = delete;
  ContourHistogram& operator=(const ContourHistogram&) = delete;

  void add(const double* values, std::size_t n);
  void add(const std::vector<double>& values) { add(values.data(), values.size()); }

  Contours contours() const;

  // The isovalue whose region holds `fraction` (0 to 1) of the positive integral; 0
  // when no point is positive. With `absolute`, of the integral of |value|.
  double holding(double fraction, bool absolute = false) const;

 private:
  double holding_locked(double fraction, bool absolute) const;
  // Sum of the bin's values (of |value| in the negative bins), not yet times dV.
  double bin_mass(std::size_t bin) const;
  double negative_bin_mass(std::size_t bin) const;
  double bin_low(std::size_t bin) const;

  double volume_element_;
  mutable std::mutex mutex_;
  // Per bin, side by side so that a value touches one cache line: the sum of the
  // mantissa bits below the bin's, and the count.
  struct Bin {
    unsigned __int128 low_bits = 0;
    std::uint64_t count = 0;
  };
  // Each thread counts into bins of its own, without a lock: the bins are several
  // megabytes, and one set shared under a lock kept the grid's threads waiting for each
  // other. The sums are of whole numbers, so that the threads' bins add up to the same
  // bits in any order; they are added into bins_ when the contours are asked for.
  struct Shard {
    Shard();
    ~Shard();
    Shard(const Shard&) = delete;
    Shard& operator=(const Shard&) = delete;
    Bin* bins;  // exact bins and the top one, zeroed pages taken as they are touched
    Bin* negative_bins;  // the same for |value| of the negative values
    // Which stretches of bins_per_block bins hold counts: only those are added up (the
    // rest were never touched, and reading them would fault their pages in).
    std::vector<bool> touched, negative_touched;
    std::size_t points = 0, tiny = 0, negative = 0;
    double maximum = 0.0, minimum = 0.0;
    bool any = false;
  };
  Shard& own_shard();
  void merge() const;  // under mutex_; not beside add()

  // Tells the histograms, and a histogram before and after its shards were counted in,
  // apart for the threads' shards.
  mutable std::atomic<std::uint64_t> id_;
  mutable std::vector<std::unique_ptr<Shard>> shards_;
  mutable std::vector<Bin> bins_;
  mutable std::vector<Bin> negative_bins_;  // sized once a negative value is counted in
  mutable std::size_t points_ = 0, tiny_ = 0, negative_ = 0;
  mutable double maximum_ = 0.0, minimum_ = 0.0;
  mutable bool any_ = false;
};

// Whether a density is drawn at plus and minus its isovalue: the spin density, and any
// with negative values beyond what a page keeps (1e-5).
inline bool signed_density(DensityKind kind, const Contours& c) {
  return kind == DensityKind::spin || c.minimum < -1e-5;
}

// A sink that passes every slab on to `inner` and gathers its values on the way.
class ContourSink : public SlabSink {
 public:
  ContourSink(SlabSink& inner, ContourHistogram& histogram) : inner_(inner), histogram_(histogram) {}
  void format(const std::vector<double>& values, std::string& text) const override {
    histogram_.add(values);
    inner_.format(values, text);
  }
  void write(std::size_t slab, const std::string& text) override { inner_.write(slab, text); }

 private:
  SlabSink& inner_;
  ContourHistogram& histogram_;
};

// A sink that keeps nothing, for a grid computed only for its figures.
class DiscardSink : public SlabSink {
 public:
  void format(const std::vector<double>&, std::string& text) const override { text.clear(); }
  void write(std::size_t, const std::string&) override {}
};

// Empty when the contour at `isovalue` shows; otherwise the warning, e.g.
//   nothing shows at 0.005: the maximum is 7.6e-05; 90 % of the FOD lies above 1.2e-05
// `what` names the density in it ("FOD").
std::string contour_warning(double isovalue, const Contours& c, const std::string& what = "FOD");

}  // namespace smear::cube
