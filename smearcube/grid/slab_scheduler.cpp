#include "grid/slab_scheduler.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "numeric/thread_budget.h"

namespace smear::cube {
namespace {

// The values and text of a slab, handed on from a written slab to a new one.
struct SlabBuffers {
  std::vector<double> values;
  std::string text;
};

struct SlabSlot {
  std::size_t slab = 0;
  std::size_t tiles_left = 0;  // tiles of the slab not yet computed
  bool ready = false;          // computed and formatted
  double sum = 0.0;
  std::unique_ptr<SlabBuffers> buffers;
};

// Tiles are handed out in order under one lock; a slab occupies one of `window` slots
// from its first tile until it is written, so the computing stays at most that many
// slabs ahead of the writing. Helpers wait on work_changed_ (a slot freed, the end), the
// writer on slab_done_ (a slab ready).
class SlabScheduler {
 public:
  SlabScheduler(const SlabWork& work, SlabSink& sink);
  std::vector<double> run(int threads, const std::function<void()>& started);

 private:
  void failed(std::exception_ptr e);  // with the lock held
  void fail();                        // the current exception, taking the lock
  bool tile_open() const;             // with the lock held
  bool claim(std::size_t& t);         // with the lock held and tile_open()
  void compute(std::size_t t, const TileFunction& tile);
  void finish_slab(SlabSlot& slot);
  void help();
  void write_in_order(const std::function<void()>& started);
  bool await_slab(std::size_t i, std::optional<TileFunction>& tile);
  void write_slab(std::size_t i);
  void stop();

  const SlabWork& work_;
  SlabSink& sink_;
  const std::size_t tiles_;
  const std::size_t window_;
  std::vector<SlabSlot> slots_;
  std::vector<std::unique_ptr<SlabBuffers>> spare_;  // of written slabs
  std::vector<double> sums_;
  std::mutex mutex_;
  std::condition_variable work_changed_, slab_done_;
  std::size_t next_ = 0;     // the next tile to compute
  std::size_t written_ = 0;  // slabs written so far
  std::exception_ptr failure_;
};

// Slabs in flight, computed but not yet written: as many as fit in about 2^24 values, so
// that the threads go on while the writing waits (for work beside the grid, or for a slow
// disk). Their buffers are taken only as they are needed and passed on from written slabs.
std::size_t window_of(const SlabWork& work) {
  return std::clamp<std::size_t>((std::size_t{1} << 24) / std::max<std::size_t>(1, work.values_per_slab), 2,
                                 std::max<std::size_t>(2, work.slabs));
}

SlabScheduler::SlabScheduler(const SlabWork& work, SlabSink& sink)
    : work_(work), sink_(sink), tiles_(work.slabs * work.tiles_per_slab), window_(window_of(work)), slots_(window_),
      sums_(work.slabs, 0.0) {}

void SlabScheduler::failed(std::exception_ptr e) {
  if (!failure_) failure_ = e;
  work_changed_.notify_all();
  slab_done_.notify_all();
}

void SlabScheduler::fail() {
  std::lock_guard lock(mutex_);
  failed(std::current_exception());
}

// A tile may start only when its slab's slot has been written out.
bool SlabScheduler::tile_open() const {
  return next_ < tiles_ && next_ / work_.tiles_per_slab < written_ + window_ && !failure_;
}

// Takes the next tile; false when its slab's buffers could not be had.
bool SlabScheduler::claim(std::size_t& t) {
  t = next_++;
  const std::size_t i = t / work_.tiles_per_slab;
  SlabSlot& slot = slots_[i % window_];
  if (t % work_.tiles_per_slab != 0) return true;
  // The slab's first tile claims the slot.
  slot.slab = i;
  slot.tiles_left = work_.tiles_per_slab;
  try {
    if (!spare_.empty()) {
      slot.buffers = std::move(spare_.back());
      spare_.pop_back();
    } else {
      slot.buffers = std::make_unique<SlabBuffers>();
      slot.buffers->values.resize(work_.values_per_slab);
    }
  } catch (...) {
    failed(std::current_exception());
    return false;
  }
  return true;
}

// Computes a claimed tile; the thread that finishes a slab sums and formats it.
void SlabScheduler::compute(std::size_t t, const TileFunction& tile) {
  const std::size_t i = t / work_.tiles_per_slab;
  SlabSlot& slot = slots_[i % window_];
  try {
    tile(i, t % work_.tiles_per_slab, slot.buffers->values.data());
  } catch (...) {
    fail();
  }
  {
    std::lock_guard lock(mutex_);
    if (--slot.tiles_left != 0 || failure_) return;
  }
  finish_slab(slot);
}

void SlabScheduler::finish_slab(SlabSlot& slot) {
  try {
    double sum = 0.0;
    for (double v : slot.buffers->values) sum += v;
    slot.sum = sum;
    sink_.format(slot.buffers->values, slot.buffers->text);
  } catch (...) {
    fail();
    return;
  }
  {
    std::lock_guard lock(mutex_);
    slot.ready = true;
  }
  slab_done_.notify_all();
}

// A thread of the budget beside the caller: tiles until there are none.
void SlabScheduler::help() {
  try {
    const TileFunction tile = work_.worker();
    for (;;) {
      std::size_t t;
      {
        std::unique_lock lock(mutex_);
        work_changed_.wait(lock, [&] { return next_ >= tiles_ || tile_open() || failure_; });
        if (next_ >= tiles_ || failure_ || !claim(t)) return;
      }
      compute(t, tile);
      // Work handed out beside the grid (the analysis' products) goes first.
      if (step_aside()) return;
    }
  } catch (...) {
    fail();
  }
}

// The calling thread: the work beside the grid, then the slabs written in order.
void SlabScheduler::write_in_order(const std::function<void()>& started) {
  if (started) {
    try {
      started();
    } catch (...) {
      fail();
    }
  }
  std::optional<TileFunction> tile;  // made when this thread first computes
  try {
    for (std::size_t i = 0; i < work_.slabs; ++i) {
      if (!await_slab(i, tile)) return;
      write_slab(i);
    }
  } catch (...) {
    fail();
  }
}

// Computes tiles until slab i is ready to write, waiting when none is open; false once
// anything failed.
bool SlabScheduler::await_slab(std::size_t i, std::optional<TileFunction>& tile) {
  SlabSlot& slot = slots_[i % window_];
  const auto ready = [&] { return slot.ready && slot.slab == i; };
  for (;;) {
    std::size_t t;
    {
      std::unique_lock lock(mutex_);
      if (!failure_ && !ready() && !tile_open())
        slab_done_.wait(lock, [&] { return ready() || tile_open() || failure_; });
      if (failure_) return false;
      if (ready()) return true;
      if (!claim(t)) return false;
    }
    if (!tile) tile.emplace(work_.worker());
    compute(t, *tile);
  }
}

// Hands slab i to the sink and its slot on to the next slab.
void SlabScheduler::write_slab(std::size_t i) {
  SlabSlot& slot = slots_[i % window_];
  sink_.write(i, slot.buffers->text);
  sums_[i] = slot.sum;
  {
    std::lock_guard lock(mutex_);
    slot.ready = false;
    spare_.push_back(std::move(slot.buffers));
    ++written_;
  }
  work_changed_.notify_all();
}

// No more work for anyone; an unfinished grid is a failure.
void SlabScheduler::stop() {
  {
    std::lock_guard lock(mutex_);
    if (!failure_ && written_ < work_.slabs) failure_ = std::make_exception_ptr(std::runtime_error("grid stopped"));
    next_ = tiles_;
  }
  work_changed_.notify_all();
}

std::vector<double> SlabScheduler::run(int threads, const std::function<void()>& started) {
  try {
    share(
        threads - 1, [this] { help(); },
        [&] {
          write_in_order(started);
          stop();
        });
  } catch (...) {
    stop();
    throw;
  }
  if (failure_) std::rethrow_exception(failure_);
  return sums_;
}

}  // namespace

std::vector<double> schedule_slabs(const SlabWork& work, int threads, SlabSink& sink,
                                   const std::function<void()>& started) {
  return SlabScheduler(work, sink).run(threads, started);
}

}  // namespace smear::cube
