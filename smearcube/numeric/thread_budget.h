#pragma once

#include <functional>
#include <memory>
#include <new>
#include <string>

namespace smear::cube {

// The cores of the machine, read once (the kernel's list of online processors costs a
// file read each time).
int cores();

// The threads the process may run: the calling thread of each piece of work plus
// threads of one pool, made as work first needs them and never more than
// thread_budget() - 1 of them. Every stage that spreads work goes through it (the grid,
// the overlap, the products, the populations, the reading beside it, the many-files
// workers), so that -j N bounds the whole process; a stage asks for a share of the
// budget (its width), and what the pool cannot give, the calling thread does alone.
// Set once, before any work (0: one thread a core).
void set_thread_budget(int threads);
int thread_budget();
// A width asked for: 0 or more than the budget mean the whole budget.
int width_of(int threads);

// The failure of a thread of the pool that cannot be started, or of memory anywhere: the
// run ends with "smearcube: out of memory (WHAT)".
class OutOfMemory : public std::bad_alloc {
 public:
  explicit OutOfMemory(std::string what) : what_(std::move(what)) {}
  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// Runs own() on the calling thread and helper() on up to `helpers` threads of the pool
// that are free, or that become free before own() returns; then waits for the helpers
// that started (those that had not are not run) and throws on what own() or a helper
// threw (own's first). helper() and own() share their work out among themselves (a
// counter of blocks, say): any of them may find it all done, and own() alone may do it
// all. A helper may wait for own() but own() must not wait for a helper to start.
void share(int helpers, const std::function<void()>& helper, const std::function<void()>& own);
// For a helper of share() that runs long: true when work waits for a thread of the
// pool. The helper then returns and runs again, from the back of the queue, once a
// thread is free (its copy counts as not started until then), so that work handed out
// later (the products of the analysis beside the grid, say) is not held up until the
// long one ends.
bool step_aside();

// Runs call(k) on the calling thread for a library that starts k - 1 threads of its own
// (OpenBLAS's LAPACK): k is `width` (0: the whole budget) less the threads of the pool
// that run jobs meanwhile. The pool's idle threads end first and none starts in their
// place before call() returns, so that the process stays within the budget; call() must
// end the library's threads before it returns. Returns k.
int lend_threads(int width, const std::function<void(int)>& call);

// The same work on up to `width` threads, the calling one included.
inline void share(int width, const std::function<void()>& work) { share(width - 1, work, work); }

// Work handed to a free thread of the pool, or run by wait() on the calling thread when
// none took it by then (always, when `threads`, the width of the work it goes beside,
// is 1); the destructor waits.
class Task {
 public:
  explicit Task(std::function<void()> work, int threads = 0);
  ~Task();
  Task(const Task&) = delete;
  Task& operator=(const Task&) = delete;
  // Throws on what the work threw.
  void wait();

  struct Job;

 private:
  std::shared_ptr<Job> job_;
};

}  // namespace smear::cube
