// How much of its speed a core keeps when every core computes: the instruction mix of
// smearcube's density kernel (256-bit multiplies and adds on registers, no memory) on
// one thread alone, then on N threads at once. Each thread's speed next to the one
// alone, summed over the threads, is what the machine gives work that its threads share
// out as they go (as smearcube's grid does): it bounds the speed-up of such work that
// computes like the kernel; memory traffic only lowers it further. The machine is
// virtual: its cores need not be alike, nor alone on the host.
//   core_ceiling [THREADS] [ROUNDS]   (default: every core, 3 rounds)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

typedef double Vec __attribute__((vector_size(32)));

// Twelve independent multiply-add chains, as the kernel keeps twelve sums in registers.
__attribute__((target("avx"), noinline)) double spin(long steps) {
  Vec acc[12], x = {1.0000001, 1.0000002, 1.0000003, 1.0000004}, c = {1e-9, 2e-9, 3e-9, 4e-9};
  for (int k = 0; k < 12; ++k) acc[k] = Vec{1.0, 1.0, 1.0, 1.0} * static_cast<double>(k + 1);
  for (long i = 0; i < steps; ++i) {
#pragma GCC unroll 12
    for (int k = 0; k < 12; ++k) {
      acc[k] = acc[k] * x;
      acc[k] = acc[k] + c;
    }
    asm volatile("" : "+x"(x));  // keeps the loop from being folded away
  }
  double sum = 0.0;
  for (int k = 0; k < 12; ++k) sum += acc[k][0] + acc[k][3];
  return sum;
}

double seconds_of(long steps, double& sink) {
  const auto start = std::chrono::steady_clock::now();
  sink += spin(steps);
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  __builtin_cpu_init();
  if (!__builtin_cpu_supports("avx")) {
    std::puts("core_ceiling: this processor has no 256-bit registers");
    return 0;
  }
  const int threads = argc > 1 ? std::atoi(argv[1]) : static_cast<int>(std::thread::hardware_concurrency());
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  if (threads < 1 || rounds < 1) {
    std::fputs("usage: core_ceiling [THREADS] [ROUNDS]\n", stderr);
    return 2;
  }
  constexpr long steps = 300'000'000;
  double sink = 0.0;
  std::vector<double> ceilings;
  for (int r = 0; r < rounds; ++r) {
    const double alone = seconds_of(steps, sink);
    std::vector<double> each(static_cast<std::size_t>(threads));
    std::vector<double> sinks(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
      pool.emplace_back([&, t] { each[static_cast<std::size_t>(t)] = seconds_of(steps, sinks[static_cast<std::size_t>(t)]); });
    for (std::thread& t : pool) t.join();
    for (double s : sinks) sink += s;
    std::sort(each.begin(), each.end());
    double ceiling = 0.0;
    for (double e : each) ceiling += alone / e;
    ceilings.push_back(ceiling);
    std::printf("round %d: alone %.3f s; %d at once %.3f to %.3f s (median %.3f); ceiling %.1f\n", r + 1, alone, threads,
                each.front(), each.back(), each[each.size() / 2], ceiling);
  }
  std::sort(ceilings.begin(), ceilings.end());
  std::printf("ceiling of the speed-up on %d cores for the kernel's instructions: %.1f (median of %d rounds)%s\n", threads,
              ceilings[ceilings.size() / 2], rounds, sink == 0.123 ? " " : "");
  return 0;
}
