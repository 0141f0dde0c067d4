#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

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

// Runs job(i) for i in [0, n) on up to `workers` threads and hands each result to
// emit(i, result) on the calling thread in the order of i, as soon as it and all
// before it are done. A job that throws stops nothing but itself: its exception is
// passed to emit in place of a result.
template <class Result>
void ordered_parallel(std::size_t n, int workers, const std::function<Result(std::size_t)>& job,
                      const std::function<void(std::size_t, Result*, std::exception_ptr)>& emit) {
  struct Slot {
    std::optional<Result> result;
    std::exception_ptr error;
    bool done = false;
  };
  std::vector<Slot> slots(n);
  std::mutex mutex;
  std::condition_variable changed;
  std::size_t next = 0;
  auto work = [&] {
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
      {
        std::lock_guard lock(mutex);
        slots[i].result = std::move(r);
        slots[i].error = e;
        slots[i].done = true;
      }
      changed.notify_all();
    }
  };
  const std::size_t threads = std::min<std::size_t>(n, static_cast<std::size_t>(std::max(1, workers)));
  std::vector<std::thread> pool;
  if (threads > 1)
    for (std::size_t t = 0; t < threads; ++t) pool.emplace_back(work);
  else
    work();
  for (std::size_t i = 0; i < n; ++i) {
    {
      std::unique_lock lock(mutex);
      changed.wait(lock, [&] { return slots[i].done; });
    }
    Slot& s = slots[i];
    emit(i, s.result ? &*s.result : nullptr, s.error);
    s.result.reset();
  }
  for (std::thread& t : pool) t.join();
}

}  // namespace smear::cube
