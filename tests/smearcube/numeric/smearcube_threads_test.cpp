// The thread budget: shared work on at most its width of threads, nested shares that
// finish whatever the pool holds, failures thrown once every thread has stopped, work
// beside a stage on the calling thread at one thread, and long work that steps aside.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>
#include <vector>

#include "numeric/thread_budget.h"
#include "numeric/ordered_parallel.h"

using namespace smear::cube;

namespace {

// Sets the budget for one test and puts the default back after it.
struct Budget {
  explicit Budget(int threads) { set_thread_budget(threads); }
  ~Budget() { set_thread_budget(0); }
};

TEST(SmearcubeThreadBudget, ShareRunsEachBlockOnceOnAtMostItsWidth) {
  const Budget budget(8);
  for (int width : {1, 3, 8, 20}) {
    constexpr int blocks = 2000;
    std::vector<std::atomic<int>> done(blocks);
    std::atomic<int> next{0};
    std::mutex mutex;
    std::set<std::thread::id> ids;
    share(width, [&] {
      for (int i; (i = next++) < blocks;) {
        ++done[i];
        std::lock_guard lock(mutex);
        ids.insert(std::this_thread::get_id());
      }
    });
    for (int i = 0; i < blocks; ++i) ASSERT_EQ(done[i], 1) << "width " << width << ", block " << i;
    EXPECT_LE(static_cast<int>(ids.size()), std::min(width, 8)) << "width " << width;
  }
}

// The threads of this process, as the kernel counts them.
int process_threads() {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);)
    if (line.rfind("Threads:", 0) == 0) return std::stoi(line.substr(8));
  return -1;
}

// A library that starts threads of its own gets the budget's idle ones: the pool's end
// first, those that run work stay and are not lent, and the pool starts them again after.
TEST(SmearcubeThreadBudget, ThreadsLentToALibraryAreThePoolsIdleOnes) {
  if (cores() < 2) GTEST_SKIP() << "one core: no pool";
  const Budget budget(4);
  std::atomic<int> next{0};
  const auto start_pool = [&] {
    next = 0;
    share(4, [&] {
      for (int i; (i = next++) < 200;) std::this_thread::sleep_for(std::chrono::microseconds(100));
    });
  };
  start_pool();
  int lent = 0, during = 0;
  EXPECT_EQ(lend_threads(0, [&](int k) {
              lent = k;
              during = process_threads();
            }),
            4);
  EXPECT_EQ(lent, 4);
  EXPECT_EQ(during, 1);  // the calling thread alone: the library may start 3

  // A thread of the pool that runs work is not lent.
  std::atomic<bool> running{false}, release{false};
  {
    Task busy(
        [&] {
          running = true;
          while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        },
        4);
    while (!running) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(lend_threads(0, [&](int) { during = process_threads(); }), 3);
    EXPECT_EQ(during, 2);
    release = true;
  }
  start_pool();
  EXPECT_GE(process_threads(), 2);
  EXPECT_LE(process_threads(), 4);
}

TEST(SmearcubeThreadBudget, NestedSharesFinishWhenThePoolIsBusy) {
  const Budget budget(3);
  std::atomic<long> sum{0};
  std::atomic<int> outer{0};
  share(3, [&] {
    for (int o; (o = outer++) < 12;) {
      std::atomic<int> inner{0};
      share(3, [&] {
        for (int i; (i = inner++) < 100;) sum += i;
      });
    }
  });
  EXPECT_EQ(sum, 12L * 4950);
}

TEST(SmearcubeThreadBudget, AFailureIsThrownAfterEveryHelperStopped) {
  const Budget budget(4);
  std::atomic<int> running{0}, next{0};
  const auto work = [&] {
    ++running;
    for (int i; (i = next++) < 400;) {
      if (i == 200) {
        --running;
        throw std::runtime_error("block 200");
      }
      std::this_thread::sleep_for(std::chrono::microseconds(20));
    }
    --running;
  };
  EXPECT_THROW(share(4, work), std::runtime_error);
  EXPECT_EQ(running, 0);
}

TEST(SmearcubeThreadBudget, WorkBesideAStageStaysOnTheCallingThreadAtOneThread) {
  for (int threads : {1, 4}) {
    const Budget budget(threads);
    std::thread::id ran;
    Task task([&] { ran = std::this_thread::get_id(); }, threads == 1 ? 0 : 1);
    task.wait();
    EXPECT_EQ(ran, std::this_thread::get_id()) << threads;
  }
}

TEST(SmearcubeThreadBudget, LongWorkStepsAsideForWorkHandedOutLater) {
  // Long work on every thread the pool can have (it keeps the threads of earlier tests).
  if (cores() < 2) GTEST_SKIP() << "one core: no pool";
  const Budget budget(cores());
  const int helpers = cores() - 1;
  std::atomic<int> started{0}, steps{0};
  std::atomic<bool> stop{false};
  std::thread::id task_ran;
  share(
      helpers,
      [&] {
        ++started;
        while (!stop) {
          if (step_aside()) {
            ++steps;
            return;
          }
        }
      },
      [&] {
        while (started < helpers) std::this_thread::yield();
        Task task([&] { task_ran = std::this_thread::get_id(); });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        task.wait();
        stop = true;
      });
  EXPECT_NE(task_ran, std::this_thread::get_id()) << "the task waited for the long work and ran on the calling thread";
  EXPECT_GE(steps, 1);
}

// An emit that throws (memory ran out while printing, say) ends the run: the jobs still
// running finish, no more start, nothing after it is emitted, and its exception comes out.
TEST(SmearcubeThreadBudget, AFailingEmitStopsTheFilesAndIsThrown) {
  const Budget budget(4);
  std::atomic<int> started{0};
  std::vector<std::size_t> emitted;
  EXPECT_THROW(ordered_parallel<int>(
                   500, 4,
                   [&](std::size_t i) {
                     ++started;
                     std::this_thread::sleep_for(std::chrono::microseconds(100));
                     return static_cast<int>(i);
                   },
                   [&](std::size_t i, int*, std::exception_ptr) {
                     if (i == 5) throw std::bad_alloc();
                     emitted.push_back(i);
                   }),
               std::bad_alloc);
  EXPECT_EQ(emitted, (std::vector<std::size_t>{0, 1, 2, 3, 4}));
  EXPECT_LT(started, 500);
}

// Many quick jobs on every thread: each result is emitted once, in order, whichever
// thread finishes which (the threads hand the emitting over without a lock).
TEST(SmearcubeThreadBudget, ManyQuickJobsAreEmittedOnceInOrder) {
  const Budget budget(8);
  constexpr std::size_t n = 20000;
  std::size_t expected = 0;
  bool in_order = true;
  ordered_parallel<std::size_t>(
      n, 8,
      [](std::size_t i) {
        if (i % 1000 == 999) throw std::runtime_error("job");
        return 3 * i;
      },
      [&](std::size_t i, std::size_t* r, std::exception_ptr e) {
        in_order = in_order && i == expected && (i % 1000 == 999 ? e && !r : r && *r == 3 * i);
        ++expected;
      });
  EXPECT_TRUE(in_order);
  EXPECT_EQ(expected, n);
}

}  // namespace
