// Micro benchmarks of the hot pieces of smearix: scanning the number of an energy or
// occupation record, rendering a weight as F9.6, and solving for the Fermi level of
// 50000 orbitals. The solver cases report the cycle count it returned.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string_view>

#include "fermi_solver.h"
#include "fields.h"
#include "fpmode.h"
#include "scanner.h"

namespace {

// A line as smearix reads it: blank-filled to 80 characters.
struct Record {
  char text[80];
  explicit Record(std::string_view line) {
    std::memset(text, ' ', sizeof text);
    std::memcpy(text, line.data(), line.size());
  }
};

void scan(benchmark::State& state, std::string_view line) {
  const Record rec(line);
  double values[10];
  for (auto _ : state) {
    benchmark::DoNotOptimize(smear::readl(rec.text, 80, values, 10));
    benchmark::DoNotOptimize(values[0]);
  }
}
BENCHMARK_CAPTURE(scan, energy, "Ene=  -0.28072789975846E+00");
BENCHMARK_CAPTURE(scan, occupation, "Occup=       1.0000000000");

void BM_render_fixed_9_6(benchmark::State& state) {
  static const double weights[] = {0.0,          1.0,        0.5,      0.0000068012, 0.9999931988,
                                   0.2499999813, 0.00012345, 1.0e-9,   0.0331872954, 0.7500000000};
  constexpr std::size_t count = sizeof weights / sizeof weights[0];
  char out[9];
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(smear::render_fixed(weights[i], 9, 6, out));
    benchmark::ClobberMemory();
    i = i + 1 == count ? 0 : i + 1;
  }
}
BENCHMARK(BM_render_fixed_9_6);

constexpr int32_t orbitals = 50000;
constexpr int32_t electrons = 25000;

// Ascending energies from -2.5 to 2.5 hartree with uneven gaps; eps[n] = 0.0.
const double* energies() {
  static double eps[orbitals + 1];
  static bool ready = false;
  if (!ready) {
    std::mt19937_64 gen(42);
    std::uniform_real_distribution<double> gap(0.2, 1.8);
    double e = 0.0;
    for (int32_t i = 0; i < orbitals; ++i) eps[i] = (e += gap(gen));
    const double span = e - eps[0];
    const double first = eps[0];
    for (int32_t i = 0; i < orbitals; ++i) eps[i] = -2.5 + 5.0 * (eps[i] - first) / span;
    eps[orbitals] = 0.0;
    ready = true;
  }
  return eps;
}

void BM_fermismear(benchmark::State& state) {
  const double T = static_cast<double>(state.range(0));
  const double* eps = energies();
  static double f[orbitals];
  double level = 0.0;
  int32_t cycles = 0;
  for (auto _ : state) {
    cycles = smear::smearix::fermismear(false, orbitals, electrons, T, eps, f, level);
    benchmark::DoNotOptimize(level);
    benchmark::ClobberMemory();
  }
  state.counters["cycles"] = cycles;
  state.counters["fermi_level"] = level;
}
BENCHMARK(BM_fermismear)->ArgName("T")->Arg(5000)->Arg(300)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  smear::set_flush_to_zero();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
