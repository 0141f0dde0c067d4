#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "numeric/thread_budget.h"

namespace smear::cube {

namespace ordered_detail {

// The state ordered_parallel's threads share, and their steps.
template <class Result>
class OrderedRun {
 public:
  OrderedRun(std::size_t n, int workers, const std::function<Result(std::size_t)>& job,
             const std::function<void(std::size_t, Result*, std::exception_ptr)>& emit)
      : n_(n),
        helpers_(static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, workers)))) - 1),
        // A thread without jobs left waits to destroy its results only when the workers
        // are the whole budget: otherwise the jobs' own stages may want its thread of the pool.
        wait_to_destroy_(helpers_ + 1 >= thread_budget()),
        slots_(new Slot[n]),
        job_(job),
        emit_(emit) {}

  void go() {
    // The threads that started have all finished when share() returns, and the last to
    // finish a job emitted what was left.
    const std::function<void()> each = [this] { work(); };
    share(helpers_, each, each);
    if (emit_failure_) std::rethrow_exception(emit_failure_);
  }

 private:
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    std::atomic<bool> done{false};     // result or error set, by the thread that ran it
    std::atomic<bool> emitted{false};  // handed to emit: its maker may destroy it
  };
  // A thread's results from `first` on are not destroyed yet. They are emitted in the
  // order they were made, so the emitted ones are those at the front.
  struct Made {
    std::vector<std::size_t> slots;
    std::size_t first = 0;
  };

  // Emits what is ready unless another thread holds the role. A thread that finds the
  // role taken leaves its result to the holder, which looks again after letting the
  // role go: one of the two sees the other's store (both are sequentially consistent).
  void emit_ready() {
    for (;;) {
      if (emitting_.exchange(true)) return;
      emit_done();
      const bool more = emitted_ < n_ && !emit_failure_;
      const std::size_t at = emitted_;
      published_.store(more ? at : n_);
      published_.notify_all();
      emitting_.store(false);
      if (!more || !slots_[at].done.load()) return;
    }
  }

  // The role's holder: hands on the results that are done, in order.
  void emit_done() {
    while (emitted_ < n_ && !emit_failure_ && slots_[emitted_].done.load()) {
      Slot& s = slots_[emitted_];
      try {
        emit_(emitted_, s.result ? &*s.result : nullptr, s.error);
      } catch (...) {
        emit_failure_ = std::current_exception();
        stopped_ = true;
        break;
      }
      s.emitted.store(true, std::memory_order_release);
      ++emitted_;
    }
  }

  void destroy_emitted(Made& made) {
    for (; made.first < made.slots.size() && slots_[made.slots[made.first]].emitted.load(std::memory_order_acquire);
         ++made.first) {
      slots_[made.slots[made.first]].result.reset();
      slots_[made.slots[made.first]].error = nullptr;
    }
    if (made.first == made.slots.size()) {
      made.slots.clear();
      made.first = 0;
    }
  }

  void work() {
    Made made;
    for (;;) {
      destroy_emitted(made);
      if (stopped_.load(std::memory_order_relaxed)) return;
      const std::size_t i = next_.fetch_add(1, std::memory_order_relaxed);
      if (i >= n_) break;
      Slot& s = slots_[i];
      try {
        s.result.emplace(job_(i));
      } catch (...) {
        s.error = std::current_exception();
      }
      s.done.store(true);
      emit_ready();
      made.slots.push_back(i);  // (should this fail, the slots' owner destroys it)
    }
    wait_and_destroy(made);
  }

  // No job is left: this thread waits for its results to be emitted and destroys them,
  // rather than leave them all to the calling thread at the end.
  void wait_and_destroy(Made& made) {
    while (wait_to_destroy_ && !made.slots.empty()) {
      const std::size_t seen = published_.load();
      destroy_emitted(made);
      if (made.slots.empty() || seen == n_) return;
      published_.wait(seen);
    }
  }

  const std::size_t n_;
  const int helpers_;
  const bool wait_to_destroy_;
  const std::unique_ptr<Slot[]> slots_;
  const std::function<Result(std::size_t)>& job_;
  const std::function<void(std::size_t, Result*, std::exception_ptr)>& emit_;
  std::atomic<std::size_t> next_{0};   // the next job to start
  std::atomic<bool> emitting_{false};  // a thread holds the emitter's role
  std::atomic<bool> stopped_{false};   // emit threw: no job starts any more
  std::size_t emitted_ = 0;            // results emitted so far (by the role's holder)
  std::exception_ptr emit_failure_;    // set by the role's holder
  // `emitted_` as the role's holder last published it, for threads that wait to destroy
  // their results (n once emitting has stopped).
  std::atomic<std::size_t> published_{0};
};

}  // namespace ordered_detail

// Runs job(i) for i in [0, n) on up to `workers` threads of the budget, the calling one
// included, and hands each result to emit(i, result) in the order of i, as soon as it
// and all before it are done: whichever thread finishes the next one to emit emits it and
// those after it that are done, one thread at a time, so that a thread the machine holds
// up (the calling one included) holds up no output but its own job's. No lock is taken
// between jobs: a thread preempted anywhere stalls no other thread's jobs. A result is
// destroyed by the thread that made it, once emitted (freeing memory that another
// thread's allocator handed out costs that allocator's lock). A job that throws stops
// nothing but itself: its exception is passed to emit in place of a result. When emit
// throws, no job starts any more, those running are waited for, and its exception is
// thrown on.
template <class Result>
void ordered_parallel(std::size_t n, int workers, const std::function<Result(std::size_t)>& job,
                      const std::function<void(std::size_t, Result*, std::exception_ptr)>& emit) {
  if (n == 0) return;
  ordered_detail::OrderedRun<Result>(n, workers, job, emit).go();
}

}  // namespace smear::cube
