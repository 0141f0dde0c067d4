#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include "numeric/thread_budget.h"

namespace smear::cube {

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
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    std::atomic<bool> done{false};     // result or error set, by the thread that ran it
    std::atomic<bool> emitted{false};  // handed to emit: its maker may destroy it
  };
  if (n == 0) return;
  const int helpers = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, workers)))) - 1;
  // A thread without jobs left waits to destroy its results only when the workers are
  // the whole budget: otherwise the jobs' own stages may want its thread of the pool.
  const bool wait_to_destroy = helpers + 1 >= thread_budget();
  const std::unique_ptr<Slot[]> slots(new Slot[n]);
  std::atomic<std::size_t> next{0};   // the next job to start
  std::atomic<bool> emitting{false};  // a thread holds the emitter's role
  std::atomic<bool> stopped{false};   // emit threw: no job starts any more
  std::size_t emitted = 0;            // results emitted so far (by the role's holder)
  std::exception_ptr emit_failure;    // set by the role's holder
  // `emitted` as the role's holder last published it, for threads that wait to destroy
  // their results (n once emitting has stopped).
  std::atomic<std::size_t> published{0};
  // Emits what is ready unless another thread holds the role. A thread that finds the
  // role taken leaves its result to the holder, which looks again after letting the
  // role go: one of the two sees the other's store (both are sequentially consistent).
  const auto emit_ready = [&] {
    for (;;) {
      if (emitting.exchange(true)) return;
      while (emitted < n && !emit_failure && slots[emitted].done.load()) {
        Slot& s = slots[emitted];
        try {
          emit(emitted, s.result ? &*s.result : nullptr, s.error);
        } catch (...) {
          emit_failure = std::current_exception();
          stopped = true;
          break;
        }
        s.emitted.store(true, std::memory_order_release);
        ++emitted;
      }
      const bool more = emitted < n && !emit_failure;
      const std::size_t at = emitted;
      published.store(more ? at : n);
      published.notify_all();
      emitting.store(false);
      if (!more || !slots[at].done.load()) return;
    }
  };
  const auto work = [&] {
    // This thread's results from `first` on are not destroyed yet. They are emitted in
    // the order they were made, so the emitted ones are those at the front.
    std::vector<std::size_t> made;
    std::size_t first = 0;
    const auto destroy_emitted = [&] {
      for (; first < made.size() && slots[made[first]].emitted.load(std::memory_order_acquire); ++first) {
        slots[made[first]].result.reset();
        slots[made[first]].error = nullptr;
      }
      if (first == made.size()) {
        made.clear();
        first = 0;
      }
    };
    for (;;) {
      destroy_emitted();
      if (stopped.load(std::memory_order_relaxed)) return;
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= n) break;
      Slot& s = slots[i];
      try {
        s.result.emplace(job(i));
      } catch (...) {
        s.error = std::current_exception();
      }
      s.done.store(true);
      emit_ready();
      made.push_back(i);  // (should this fail, the slots' owner destroys it)
    }
    // No job is left: this thread waits for its results to be emitted and destroys them,
    // rather than leave them all to the calling thread at the end.
    while (wait_to_destroy && !made.empty()) {
      const std::size_t seen = published.load();
      destroy_emitted();
      if (made.empty() || seen == n) return;
      published.wait(seen);
    }
  };
  // The threads that started have all finished when share() returns, and the last to
  // finish a job emitted what was left.
  share(helpers, work, work);
  if (emit_failure) std::rethrow_exception(emit_failure);
}

}  // namespace smear::cube
