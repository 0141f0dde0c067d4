#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace smear::cube {

// Where the slabs of the grid go: `format` turns one slab (counts[1] x counts[2]
// values, the last index fastest) into text and may run on any thread; `write` gets
// the slabs in order, on the calling thread.
class SlabSink {
 public:
  virtual ~SlabSink() = default;
  virtual void format(const std::vector<double>& values, std::string& text) const = 0;
  virtual void write(std::size_t slab, const std::string& text) = 0;
};

// Computes one tile of a slab (its index within the slab) into the slab's values.
using TileFunction = std::function<void(std::size_t slab, std::size_t tile, double* values)>;

// Slabs of `values_per_slab` values, each cut into `tiles_per_slab` tiles. `worker`
// makes one thread's TileFunction (with that thread's scratch), once per thread that
// computes.
struct SlabWork {
  std::size_t slabs = 0;
  std::size_t values_per_slab = 0;
  std::size_t tiles_per_slab = 1;
  std::function<TileFunction()> worker;
};

// Computes the slabs on up to `threads` threads of the budget, the calling one included,
// ahead of the writing as far as about 2^24 values, and returns each slab's sum of values
// (summed in order). `started`, when given, runs on the calling thread once the other
// threads are at work (with one thread, before any) and before the first slab is
// written. The calling thread writes the slabs to `sink` in order and computes tiles
// while the next one to write is not ready. The first failure (of `started`, a tile, the
// sink) stops every thread at its next tile and is thrown on.
std::vector<double> schedule_slabs(const SlabWork& work, int threads, SlabSink& sink,
                                   const std::function<void()>& started = {});

}  // namespace smear::cube
