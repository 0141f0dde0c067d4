#include "numeric/thread_budget.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

namespace smear::cube {

struct Task::Job {
  enum class State { queued, running, done, withdrawn };
  std::function<void()> work;
  State state = State::queued;
  std::uint64_t batch = 0;  // jobs posted together share one number, later ones a higher
  std::exception_ptr error;
};

namespace {

using Job = Task::Job;

std::atomic<int> budget{0};

// Set by step_aside() on a thread of the pool: its job goes back into the queue.
thread_local bool stepping_aside = false;
thread_local std::uint64_t running_batch = 0;  // of the job this thread of the pool runs (0: none)

// The threads of the process beside the calling ones. They start as work first needs
// more of them than are free, and wait for work between jobs; the process' end stops
// and joins them.
class Pool {
 public:
  static Pool& get() {
    static Pool pool;
    return pool;
  }
  ~Pool() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    work_.notify_all();
    for (std::thread& t : threads_) t.join();
  }

  // Queues jobs for free threads, first starting as many threads as they lack (up to
  // the budget). A thread that cannot be started throws before anything is queued.
  void post(const std::vector<std::shared_ptr<Job>>& jobs) {
    if (jobs.empty()) return;
    {
      std::lock_guard lock(mutex_);
      const std::size_t wanted = queue_.size() + jobs.size();
      const std::size_t limit = static_cast<std::size_t>(std::max(0, thread_budget() - 1 - lent_));
      while (idle_ < wanted && threads_.size() < limit) {
        try {
          threads_.emplace_back([this] { loop(); });
        } catch (const std::system_error& e) {
          throw OutOfMemory(std::string("a thread cannot be started: ") + std::strerror(e.code().value()));
        }
        ++idle_;
      }
      ++batches_;
      for (const auto& job : jobs) {
        job->batch = batches_;
        queue_.push_back(job);
      }
      queue_changed();
    }
    if (jobs.size() == 1) work_.notify_one();
    else work_.notify_all();
  }

  // Takes back a job that no thread has started: true when it was still queued.
  bool withdraw(const std::shared_ptr<Job>& job) {
    std::lock_guard lock(mutex_);
    if (job->state != Job::State::queued) return false;
    // (A task made when the budget is one thread was never queued.)
    if (const auto at = std::find(queue_.begin(), queue_.end(), job); at != queue_.end()) queue_.erase(at);
    queue_changed();
    job->state = Job::State::withdrawn;
    return true;
  }

  // Waits for a job that runs; one that steps aside meanwhile is taken back.
  void wait_done(const std::shared_ptr<Job>& job) {
    std::unique_lock lock(mutex_);
    done_.wait(lock, [&] { return job->state == Job::State::done || job->state == Job::State::queued; });
    if (job->state != Job::State::queued) return;
    queue_.erase(std::find(queue_.begin(), queue_.end(), job));
    queue_changed();
    job->state = Job::State::withdrawn;
  }

  // Lends up to `wanted` threads of the budget, those no job runs on: as many idle
  // threads as that takes end first, and none starts in their place until give_back().
  int lend(int wanted) {
    std::unique_lock lock(mutex_);
    const int limit = std::max(0, thread_budget() - 1 - lent_);
    const int busy = static_cast<int>(threads_.size() - idle_);
    const int k = std::max(0, std::min(wanted, limit - busy));
    lent_ += k;
    const int alive = static_cast<int>(threads_.size());
    // Only idle threads end (those that run work may wait for the caller).
    const int ending = std::min(alive - (limit - k), static_cast<int>(idle_));
    if (ending > 0) {
      retiring_ += static_cast<std::size_t>(ending);
      work_.notify_all();
      retired_.wait(lock, [&] { return retiring_ == 0; });
      for (const std::thread::id id : ended_) {
        const auto at = std::find_if(threads_.begin(), threads_.end(), [&](const std::thread& t) { return t.get_id() == id; });
        at->join();
        threads_.erase(at);
      }
      ended_.clear();
    }
    return k;
  }
  void give_back(int k) {
    std::lock_guard lock(mutex_);
    lent_ -= k;
  }

  // Whether jobs posted after those of `batch` wait for a thread.
  bool later_work_waits(std::uint64_t batch) const { return newest_queued_.load(std::memory_order_relaxed) > batch; }

 private:
  // With the lock held.
  void queue_changed() {
    std::uint64_t newest = 0;
    for (const auto& job : queue_) newest = std::max(newest, job->batch);
    newest_queued_ = newest;
  }

  void loop() {
    std::unique_lock lock(mutex_);
    for (;;) {
      work_.wait(lock, [&] { return stopping_ || retiring_ > 0 || !queue_.empty(); });
      if (retiring_ > 0 && !stopping_) {
        // An idle thread ends for a library that borrows its place in the budget.
        --retiring_;
        --idle_;
        ended_.push_back(std::this_thread::get_id());
        if (retiring_ == 0) retired_.notify_all();
        return;
      }
      if (queue_.empty()) return;
      const std::shared_ptr<Job> job = std::move(queue_.front());
      queue_.pop_front();
      queue_changed();
      job->state = Job::State::running;
      --idle_;
      lock.unlock();
      stepping_aside = false;
      running_batch = job->batch;
      try {
        job->work();
      } catch (...) {
        job->error = std::current_exception();
      }
      running_batch = 0;
      lock.lock();
      ++idle_;
      if (stepping_aside && !job->error) {
        job->state = Job::State::queued;
        queue_.push_back(job);
        queue_changed();
        done_.notify_all();  // an owner waiting for it takes it back
        continue;
      }
      job->state = Job::State::done;
      done_.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable work_, done_, retired_;
  std::deque<std::shared_ptr<Job>> queue_;
  std::vector<std::thread> threads_;
  std::size_t idle_ = 0;  // threads not running a job
  std::uint64_t batches_ = 0;
  std::atomic<std::uint64_t> newest_queued_{0};  // the highest batch in the queue (0: empty)
  bool stopping_ = false;
  int lent_ = 0;               // threads of the budget lent out (lend())
  std::size_t retiring_ = 0;   // idle threads asked to end
  std::vector<std::thread::id> ended_;  // those that did, to be joined
};

}  // namespace

int cores() {
  static const int count = static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  return count;
}

void set_thread_budget(int threads) { budget = threads > 0 ? threads : 0; }

int thread_budget() {
  const int b = budget;
  return b > 0 ? b : cores();
}

int width_of(int threads) {
  const int all = thread_budget();
  return threads > 0 && threads < all ? threads : all;
}

bool step_aside() {
  if (running_batch == 0 || !Pool::get().later_work_waits(running_batch)) return false;
  stepping_aside = true;
  return true;
}

int lend_threads(int width, const std::function<void(int)>& call) {
  const int wanted = width_of(width) - 1;
  Pool& pool = Pool::get();
  const int k = wanted > 0 ? pool.lend(wanted) : 0;
  struct GiveBack {
    Pool& pool;
    int k;
    ~GiveBack() { pool.give_back(k); }
  } give_back{pool, k};
  call(k + 1);
  return k + 1;
}

void share(int helpers, const std::function<void()>& helper, const std::function<void()>& own) {
  helpers = std::min(helpers, thread_budget() - 1);
  std::vector<std::shared_ptr<Job>> jobs;
  for (int h = 0; h < helpers; ++h) {
    jobs.push_back(std::make_shared<Job>());
    jobs.back()->work = helper;
  }
  Pool& pool = Pool::get();
  pool.post(jobs);
  std::exception_ptr error;
  try {
    own();
  } catch (...) {
    error = std::current_exception();
  }
  for (const auto& job : jobs) {
    if (pool.withdraw(job)) continue;
    pool.wait_done(job);
    if (!error) error = job->error;
  }
  if (error) std::rethrow_exception(error);
}

Task::Task(std::function<void()> work, int threads) : job_(std::make_shared<Job>()) {
  job_->work = std::move(work);
  if (width_of(threads) > 1) Pool::get().post({job_});
}

Task::~Task() {
  if (!job_) return;
  Pool& pool = Pool::get();
  if (!pool.withdraw(job_)) pool.wait_done(job_);
}

void Task::wait() {
  if (!job_) return;
  const std::shared_ptr<Job> job = std::move(job_);
  Pool& pool = Pool::get();
  if (pool.withdraw(job)) {
    job->work();
    return;
  }
  pool.wait_done(job);
  if (job->error) std::rethrow_exception(job->error);
}

}  // namespace smear::cube
