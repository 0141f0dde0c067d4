// gen_molden: writes a synthetic but realistic unrestricted molden file of a chosen size,
// for timing smearix on inputs far larger than the bundled examples.
//
//   gen_molden [--size-mb N | --basis NBF [--orbitals NMO]] [--out FILE] [--seed S]
//
// The molecule is a hydrocarbon CxHy in a def2-SVP-like basis (14 functions per carbon,
// 5 per hydrogen). All alpha orbitals come first, then all beta ones; energies ascend
// within each spin, with a near-degenerate pair just below the Fermi level and three
// fractional occupations there that still add up to whole electron counts. The
// coefficient lines use the fixed layout "%6d%18.12f" and are formatted by hand.
#include <algorithm>
#include <cmath>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include "splitmix.h"

namespace {

constexpr long max_orbitals = 50000;   // smearix's limit per spin
constexpr long max_basis = 999999;     // what the 6-character index column holds
constexpr int carbon_functions = 14;   // 3s2p1d
constexpr int hydrogen_functions = 5;  // 2s1p
constexpr std::size_t flush_at = std::size_t{8} << 20;

class Output {
 public:
  explicit Output(const char* path) : path_(path), file_(std::fopen(path, "wb")) {
    if (!file_) fail("cannot open");
    buf_.reserve(flush_at + (std::size_t{1} << 20));
  }
  std::string& buf() { return buf_; }
  void line(std::string_view s) {
    buf_.append(s);
    buf_.push_back('\n');
  }
  void printf_line(const char* fmt, ...) __attribute__((format(printf, 2, 3)));
  void maybe_flush() {
    if (buf_.size() >= flush_at) flush();
  }
  void flush() {
    if (!buf_.empty() && std::fwrite(buf_.data(), 1, buf_.size(), file_) != buf_.size()) fail("cannot write");
    written_ += buf_.size();
    buf_.clear();
  }
  uint64_t close() {
    flush();
    if (std::fclose(file_) != 0) fail("cannot close");
    return written_;
  }

 private:
  [[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "gen_molden: %s %s\n", what, path_);
    std::exit(1);
  }
  const char* path_;
  std::FILE* file_;
  std::string buf_;
  uint64_t written_ = 0;
};

void Output::printf_line(const char* fmt, ...) {
  char tmp[256];
  va_list args;
  va_start(args, fmt);
  const int n = std::vsnprintf(tmp, sizeof tmp, fmt, args);
  va_end(args);
  buf_.append(tmp, static_cast<std::size_t>(n));
  buf_.push_back('\n');
}

// Fortran E22.14 style: "  -0.28072789975846E+00".
void energy_line(Output& out, double e) {
  char sci[40];
  std::snprintf(sci, sizeof sci, "%.13E", e);  // [-]d.dddddddddddddE+xx
  const char* p = sci;
  const bool negative = *p == '-';
  if (negative) ++p;
  char digits[14];
  digits[0] = p[0];
  std::memcpy(digits + 1, p + 2, 13);
  const int exponent = e == 0.0 ? 0 : std::atoi(p + 16) + 1;
  out.printf_line("Ene= %s0.%.14sE%c%02d", negative ? " -" : "  ", digits, exponent < 0 ? '-' : '+',
                  std::abs(exponent));
}

struct Molecule {
  long carbons = 0;
  long hydrogens = 0;
  long extra_s = 0;  // single s functions on the first atom when 14x + 5y cannot hit NBF
  long electrons() const { return 6 * carbons + hydrogens; }
  long atoms() const { return carbons + hydrogens; }
};

// Carbons and hydrogens whose basis functions add up to nbf, with about as many of each.
Molecule choose_molecule(long nbf) {
  Molecule best;
  bool found = false;
  for (long h = 0; h * hydrogen_functions <= nbf; ++h) {
    const long rest = nbf - h * hydrogen_functions;
    if (rest % carbon_functions != 0) continue;
    const long c = rest / carbon_functions;
    if (c == 0) continue;
    if (!found || std::labs(c - h) < std::labs(best.carbons - best.hydrogens)) best = {c, h, 0};
    found = true;
  }
  if (!found) {  // small odd sizes: fill up with s functions (nbf >= 5)
    best.carbons = nbf / carbon_functions;
    best.hydrogens = (nbf - best.carbons * carbon_functions) / hydrogen_functions;
    best.extra_s = nbf - best.carbons * carbon_functions - best.hydrogens * hydrogen_functions;
  }
  return best;
}

void write_header(Output& out, const Molecule& m, long nbf, uint64_t seed, Rng& rng) {
  out.line("[Molden Format]");
  out.line("[Title]");
  std::string formula;
  if (m.carbons) formula += "C" + std::to_string(m.carbons);
  if (m.hydrogens) formula += "H" + std::to_string(m.hydrogens);
  out.printf_line(" %s, %ld basis functions, seed %llu", formula.c_str(), nbf,
                  static_cast<unsigned long long>(seed));
  out.line("[Atoms] AU");
  // Carbons on a cubic lattice 2.9 bohr apart, each hydrogen 2.05 bohr off a carbon.
  const long side = std::max(1L, static_cast<long>(std::ceil(std::cbrt(static_cast<double>(m.carbons)))));
  std::vector<double> xyz;
  for (long i = 0; i < m.carbons; ++i) {
    const double p[3] = {2.9 * static_cast<double>(i % side), 2.9 * static_cast<double>((i / side) % side),
                         2.9 * static_cast<double>(i / (side * side))};
    xyz.insert(xyz.end(), p, p + 3);
    out.printf_line("%4s%6ld%5d%18.10f%17.10f%17.10f", "C", i + 1, 6, p[0], p[1], p[2]);
  }
  for (long i = 0; i < m.hydrogens; ++i) {
    double p[3] = {0.0, 0.0, 0.0};
    const double z = 2.0 * rng.uniform() - 1.0, phi = 6.283185307179586 * rng.uniform();
    const double r = std::sqrt(1.0 - z * z);
    const double d[3] = {r * std::cos(phi), r * std::sin(phi), z};
    for (int k = 0; k < 3; ++k) p[k] = (m.carbons ? xyz[3 * (i % m.carbons) + k] : 1.4 * i) + 2.05 * d[k];
    out.printf_line("%4s%6ld%5d%18.10f%17.10f%17.10f", "H", m.carbons + i + 1, 1, p[0], p[1], p[2]);
  }
  out.line("[GTO]");
  auto shell = [&](char l, std::initializer_list<std::pair<double, double>> prims) {
    out.printf_line("%3c%7zu%3d", l, prims.size(), 0);
    for (auto [a, c] : prims) out.printf_line("%21.10f%21.10f", a, c);
  };
  for (long atom = 1; atom <= m.atoms(); ++atom) {
    out.printf_line("%5ld%3d", atom, 0);
    if (atom <= m.carbons) {
      shell('s', {{1238.4016938, 0.0054568832}, {186.29004992, 0.0406384092}, {42.251176346, 0.1802559389},
                  {11.676557932, 0.4631512176}, {3.5930506482, 0.4408717331}});
      shell('s', {{0.4024514736, 1.0}});
      shell('s', {{0.1309018267, 1.0}});
      shell('p', {{9.4680970621, 0.0383878717}, {2.0103545142, 0.2111702511}, {0.5477100471, 0.5132817211}});
      shell('p', {{0.152686138, 1.0}});
      shell('d', {{0.8, 1.0}});
    } else {
      shell('s', {{13.010701, 0.019682158}, {1.9622572, 0.13796524}, {0.44453796, 0.47831935}});
      shell('s', {{0.12194962, 1.0}});
      shell('p', {{0.8, 1.0}});
    }
    if (atom == 1) {
      double a = 0.05;
      for (long k = 0; k < m.extra_s; ++k, a *= 0.5) shell('s', {{a, 1.0}});
    }
    out.line("");
  }
  out.line("[5D]");
  out.line("[MO]");
}

// Ascending energies of one spin with nocc electrons: carbon 1s levels near -10 hartree,
// the valence band, a near-degenerate highest pair, a close lowest unoccupied level and a
// virtual band rising to a few hartree.
std::vector<double> spin_energies(long nmo, long nocc, long ncore, double shift, Rng& rng) {
  std::vector<double> e(static_cast<std::size_t>(nmo));
  auto band = [&](long from, long to, double lo, double hi, double power) {
    const long n = to - from;
    for (long i = 0; i < n; ++i) {
      const double t = (static_cast<double>(i) + 0.2 + 0.6 * rng.uniform()) / static_cast<double>(n);
      e[static_cast<std::size_t>(from + i)] = lo + (hi - lo) * std::pow(t, power) + shift;
    }
  };
  ncore = std::min(ncore, nocc - 2);
  band(0, ncore, -10.25, -10.05, 1.0);
  band(ncore, nocc - 2, -1.35, -0.34, 0.7);
  e[static_cast<std::size_t>(nocc - 2)] = -0.28072789975846 + shift;
  e[static_cast<std::size_t>(nocc - 1)] = -0.28071934226111 + shift;
  e[static_cast<std::size_t>(nocc)] = -0.26530172088245 + shift;
  band(nocc + 1, nmo, -0.21, 4.5, 1.6);
  return e;
}

// Whole occupations up to nocc-2, then three fractional ones that add up to 2.
double occupation(long i, long nocc, const double* fractions) {
  if (i < nocc - 2) return 1.0;
  if (i <= nocc) return fractions[i - (nocc - 2)];
  return 0.0;
}

// One orbital's NBF coefficient lines "%6d%18.12f": the index column and the fixed
// characters come from a prepared block; only sign and digits are filled in per line.
void coefficient_block(Output& out, const std::string& block, long nbf, Rng& rng) {
  std::string& buf = out.buf();
  const std::size_t at = buf.size();
  buf.append(block);
  char* line = buf.data() + at;
  for (long i = 0; i < nbf; ++i, line += 25) {
    const uint64_t r = rng.next();
    const uint64_t x = r & 0xFFFFF;
    // Mostly small values, some of order one, a few exact zeros (symmetry).
    uint64_t m = ((r >> 32) & 15) == 0 ? 0 : (x * x * x) >> 20;  // below 1.1e12: |c| < 1.1
    line[9] = (r >> 63) ? '-' : ' ';
    for (int k = 23; k >= 12; --k) {
      line[k] = static_cast<char>('0' + m % 10);
      m /= 10;
    }
    line[10] = static_cast<char>('0' + m);
  }
}

[[noreturn]] void usage() {
  std::fprintf(stderr,
               "usage: gen_molden [--size-mb N | --basis NBF [--orbitals NMO]] [--out FILE] [--seed S]\n");
  std::exit(2);
}

long number_arg(int argc, char** argv, int& i) {
  if (i + 1 >= argc) usage();
  char* end = nullptr;
  const long v = std::strtol(argv[++i], &end, 10);
  if (*end != '\0' || v < 0) usage();
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  long size_mb = 200, nbf = 0, nmo = 0;
  uint64_t seed = 1;
  std::string path = "molden.input";
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--size-mb") size_mb = number_arg(argc, argv, i);
    else if (a == "--basis") nbf = number_arg(argc, argv, i);
    else if (a == "--orbitals") nmo = number_arg(argc, argv, i);
    else if (a == "--seed") seed = static_cast<uint64_t>(number_arg(argc, argv, i));
    else if (a == "--out" && i + 1 < argc) path = argv[++i];
    else usage();
  }
  if (nbf == 0 && nmo == 0) {
    // Each orbital of each spin takes about 25 bytes per basis function.
    nbf = std::lround(std::sqrt(static_cast<double>(size_mb) * 1048576.0 / 50.0));
    nbf = std::max(nbf, 8L);
    nmo = std::min(nbf, max_orbitals);
  }
  if (nbf == 0) nbf = nmo;
  if (nmo == 0) nmo = std::min(nbf, max_orbitals);
  if (nbf < 5 || nbf > max_basis || nmo < 4 || nmo > std::min(nbf, max_orbitals)) {
    std::fprintf(stderr, "gen_molden: need 4 <= orbitals <= min(basis, %ld) and 5 <= basis <= %ld\n",
                 max_orbitals, max_basis);
    return 2;
  }

  Rng rng{seed};
  const Molecule mol = choose_molecule(nbf);
  // A doublet: one alpha electron more than beta. The counts are kept to at most half
  // the orbitals (and at least 3, for the fractional levels), whatever the molecule has.
  long nalpha = (mol.electrons() + 1) / 2;
  nalpha = std::max(3L, std::min(nalpha, nmo / 2));
  const long nbeta = std::max(3L, nalpha - 1);

  Output out(path.c_str());
  write_header(out, mol, nbf, seed, rng);

  std::string block(static_cast<std::size_t>(nbf) * 25, ' ');
  for (long i = 0; i < nbf; ++i) {
    char idx[8];
    std::snprintf(idx, sizeof idx, "%6ld", i + 1);
    char* line = block.data() + i * 25;
    std::memcpy(line, idx, 6);
    line[11] = '.';
    line[24] = '\n';
  }

  static const char* const symmetries[] = {"a1g  ", "a2u  ", "e1u  ", "e1u  ", "e2g  ", "e2g  ", "b1u  ", "e1g  "};
  const double alpha_fractions[3] = {0.75, 0.75, 0.5};
  const double beta_fractions[3] = {0.9, 0.6, 0.5};
  for (int spin = 0; spin < 2; ++spin) {
    const long nocc = spin == 0 ? nalpha : nbeta;
    const double* fractions = spin == 0 ? alpha_fractions : beta_fractions;
    const std::vector<double> e = spin_energies(nmo, nocc, mol.carbons, spin == 0 ? 0.0 : 0.0125, rng);
    for (long i = 0; i < nmo; ++i) {
      out.buf().append("Sym= ").append(symmetries[rng.next() & 7]).push_back('\n');
      energy_line(out, e[static_cast<std::size_t>(i)]);
      out.line(spin == 0 ? "Spin= Alpha" : "Spin= Beta ");
      out.printf_line("Occup=%19.10f", occupation(i, nocc, fractions));
      coefficient_block(out, block, nbf, rng);
      out.maybe_flush();
    }
  }
  const uint64_t bytes = out.close();
  std::printf("%s: %llu bytes, %ld basis functions, %ld orbitals per spin, %ld alpha + %ld beta electrons\n",
              path.c_str(), static_cast<unsigned long long>(bytes), nbf, nmo, nalpha, nbeta);
  return 0;
}
