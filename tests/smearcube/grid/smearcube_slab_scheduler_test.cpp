// The slab scheduler under the grid: order, sums, and how a failure stops it.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "grid/slab_scheduler.h"

using namespace smear::cube;

namespace {

// A sink that keeps the order of the slabs and may throw at one of them.
class OrderSink : public SlabSink {
 public:
  std::optional<std::size_t> format_fails, write_fails;
  std::vector<std::size_t> written;
  mutable std::atomic<int> formatted{0};
  void format(const std::vector<double>& values, std::string& text) const override {
    if (format_fails && ++formatted > static_cast<int>(*format_fails)) throw std::runtime_error("format");
    text = std::to_string(values[0]);
  }
  void write(std::size_t slab, const std::string& text) override {
    if (write_fails && slab == *write_fails) throw std::runtime_error("write");
    EXPECT_EQ(text, std::to_string(static_cast<double>(slab)));
    written.push_back(slab);
  }
};

// Every value of slab i is i; each tile fills its part.
SlabWork counting_work(std::size_t slabs, std::size_t per_slab, std::size_t tiles, std::atomic<int>& computed,
                       std::optional<int> tile_fails = std::nullopt) {
  SlabWork w;
  w.slabs = slabs;
  w.values_per_slab = per_slab;
  w.tiles_per_slab = tiles;
  w.worker = [&computed, per_slab, tiles, tile_fails]() -> TileFunction {
    return [&computed, per_slab, tiles, tile_fails](std::size_t slab, std::size_t tile, double* values) {
      if (tile_fails && ++computed > *tile_fails) throw std::runtime_error("tile");
      if (!tile_fails) ++computed;
      const std::size_t part = per_slab / tiles;
      for (std::size_t k = tile * part; k < (tile + 1 == tiles ? per_slab : (tile + 1) * part); ++k)
        values[k] = static_cast<double>(slab);
    };
  };
  return w;
}

}  // namespace

// Slabs written once each and in order, their sums in slab order, on any number of threads.
TEST(SlabScheduler, WritesEverySlabInOrder) {
  for (int threads : {1, 2, 5}) {
    std::atomic<int> computed{0};
    OrderSink sink;
    bool started_first = false;
    const std::vector<double> sums =
        schedule_slabs(counting_work(30, 7, 3, computed), threads, sink, [&] { started_first = sink.written.empty(); });
    EXPECT_TRUE(started_first);
    ASSERT_EQ(sink.written.size(), 30u);
    for (std::size_t i = 0; i < 30; ++i) {
      EXPECT_EQ(sink.written[i], i);
      EXPECT_EQ(sums[i], 7.0 * static_cast<double>(i));
    }
    EXPECT_EQ(computed, 90);
  }
}

// A failure anywhere is thrown on and ends the writing: the sink gets no slab after it,
// and every thread, waiting or computing, comes back (a throwing write leaves at most the
// slabs in flight computed, 4 of these).
TEST(SlabScheduler, AFailureStopsTheGrid) {
  constexpr std::size_t big = std::size_t{1} << 22;  // four slabs in flight
  for (int threads : {1, 3}) {
    SCOPED_TRACE(threads);
    {
      std::atomic<int> computed{0};
      OrderSink sink;
      sink.write_fails = 2;
      EXPECT_THROW(schedule_slabs(counting_work(12, big, 2, computed), threads, sink), std::runtime_error);
      EXPECT_EQ(sink.written, (std::vector<std::size_t>{0, 1}));
      EXPECT_LE(computed, 2 * (2 + 1 + 4));
    }
    {
      std::atomic<int> computed{0};
      OrderSink sink;
      EXPECT_THROW(schedule_slabs(counting_work(12, 5, 2, computed, 7), threads, sink), std::runtime_error);
      EXPECT_LE(sink.written.size(), 3u);
    }
    {
      std::atomic<int> computed{0};
      OrderSink sink;
      sink.format_fails = 4;
      EXPECT_THROW(schedule_slabs(counting_work(12, 5, 2, computed), threads, sink), std::runtime_error);
      EXPECT_LE(sink.written.size(), 4u);
    }
    {
      std::atomic<int> computed{0};
      OrderSink sink;
      EXPECT_THROW(schedule_slabs(counting_work(12, 5, 2, computed), threads, sink, [] { throw std::logic_error("s"); }),
                   std::logic_error);
      EXPECT_TRUE(sink.written.empty());
    }
  }
}
