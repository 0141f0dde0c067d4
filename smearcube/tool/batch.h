#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "numeric/thread_budget.h"

namespace smear::cube {

// The name of an output made from an input: the input's directory and name without its
// last extension, then `suffix`: "data/benzene.molden", ".fod.cube" -> "data/benzene.fod.cube"
// (and "data/benzene.molden.gz" likewise).
std::string output_name(const std::string& input, const std::string& suffix);

// One line of the closing table of a run over several files.
struct SummaryRow {
  std::string file;
  bool failed = false;
  std::string error;        // why, when failed
  std::string convention;   // how the file was read (as written, or the repair applied)
  double nfod_alpha = 0.0, nfod_beta = 0.0, nfod_total = 0.0;
  bool ground_state = false;  // a ground state's occupations: no N_FOD, "-" in its columns
  std::optional<double> maximum;  // of the density on the grid, when there was one
  std::size_t warnings = 0;
};

// The table, then the failures named one a line:
//   file            convention   N_FOD alpha     beta    total   maximum  warnings
//   benzene.molden  as written      0.000000 0.000000 0.000000  1.20e-05         0
//   ...
//   failed: 1 of 3 files
//     bad.molden: bad.molden:12: an exponent is not a number
std::string summary_table(const std::vector<SummaryRow>& rows);
// The last part of the table alone: the failures (empty when there are none).
std::string failure_lines(const std::vector<SummaryRow>& rows);

// Runs job(i) for i in [0, n) on up to `workers` threads of the budget, the calling one
// included, and hands each result to emit(i, result) in the order of i, as soon as it
// and all before it are done: whichever thread finishes the next one to emit emits it and
// those after it that are done, one thread at a time, so that a thread the machine holds
// up (the calling one included) holds up no output but its own job's. A job that throws
// stops nothing but itself: its exception is passed to emit in place of a result. When
// emit throws, no job starts any more, those running are waited for, and its exception
// is thrown on.
template <class Result>
void ordered_parallel(std::size_t n, int workers, const std::function<Result(std::size_t)>& job,
                      const std::function<void(std::size_t, Result*, std::exception_ptr)>& emit) {
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };
  if (n == 0) return;
  std::vector<Slot> slots(n);
  std::mutex mutex;
  std::condition_variable all_emitted;
  std::size_t next = 0;     // the next job to start
  std::size_t emitted = 0;  // results emitted so far
  bool emitting = false;    // a thread is emitting
  std::exception_ptr emit_failure;
  // With the lock held: emits what is ready, unless another thread does.
  const auto emit_ready = [&](std::unique_lock<std::mutex>& lock) {
    if (emitting) return;
    emitting = true;
    while (emitted < n && slots[emitted].done && !emit_failure) {
      const std::size_t i = emitted;
      lock.unlock();
      try {
        Slot& s = slots[i];
        emit(i, s.result ? &*s.result : nullptr, s.error);
        s.result.reset();
      } catch (...) {
        lock.lock();
        emit_failure = std::current_exception();
        next = n;
        break;
      }
      lock.lock();
      ++emitted;
    }
    emitting = false;
    if (emitted == n || emit_failure) all_emitted.notify_all();
  };
  const auto work = [&] {
    for (;;) {
      std::size_t i;
      {
        std::lock_guard lock(mutex);
        if (next >= n) return;
        i = next++;
      }
      std::optional<Result> r;
      std::exception_ptr e;
      try {
        r.emplace(job(i));
      } catch (...) {
        e = std::current_exception();
      }
      std::unique_lock lock(mutex);
      slots[i].result = std::move(r);
      slots[i].error = e;
      slots[i].done = true;
      emit_ready(lock);
    }
  };
  share(
      static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, workers)))) - 1, work, [&] {
        work();
        std::unique_lock lock(mutex);
        all_emitted.wait(lock, [&] { return emitted == n || emit_failure; });
      });
  if (emit_failure) std::rethrow_exception(emit_failure);
}

}  // namespace smear::cube
