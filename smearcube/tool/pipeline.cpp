#include "tool/pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <future>
#include <optional>

#include "output/cube_file.h"
#include "formats/molden/dialects.h"
#include "analysis/becke.h"
#include "analysis/fod_stage.h"
#include "model/spherical_shells.h"
#include "grid/grid.h"
#include "formats/molden/molden_reader.h"
#include "analysis/populations.h"
#include "grid/grid_sense.h"
#include "grid/isovalues.h"
#include "tool/progress.h"
#include "report/render_png.h"

namespace smear::cube {
namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string format(const char* fmt, double a) {
  char buf[64];
  std::snprintf(buf, sizeof buf, fmt, a);
  return buf;
}

const char* kind_name(DensityKind k) {
  switch (k) {
    case DensityKind::total: return "total";
    case DensityKind::alpha: return "alpha";
    case DensityKind::beta: return "beta";
    case DensityKind::spin: return "spin";
    case DensityKind::odd: return "odd";
    case DensityKind::odd_nl: return "odd-nl";
    case DensityKind::unpaired: return "unpaired";
  }
  return "total";
}

// The counts of the basis as the density uses it (after any repair).
void describe_basis(const Wavefunction& m, RunReport& r) {
  r.atoms = m.atoms.size();
  r.shells = m.shells.size();
  r.functions = m.basis_size;
  int highest = 0;
  for (const Shell& s : m.shells) highest = std::max(highest, s.l);
  r.shell_types.clear();
  for (int l = 0; l <= highest; ++l) r.shell_types.push_back({l, m.spherical(l), 0});
  for (const Shell& s : m.shells) ++r.shell_types[static_cast<std::size_t>(s.l)].shells;
}

// A grid the run can go through: finite, with at most 10^10 points.
Grid checked(const Grid& g) {
  constexpr double max_points = 1e10;
  double points = 1.0;
  bool finite = true;
  for (int d = 0; d < 3; ++d) {
    points *= static_cast<double>(g.counts[d]);
    finite = finite && std::isfinite(g.origin[d]);
    for (double v : g.axes[d]) finite = finite && std::isfinite(v);
  }
  if (!finite || points > max_points || points < 1) {
    char buf[160];
    std::snprintf(buf, sizeof buf,
                  "the grid of %.3g points is not one to compute (at most 1e10; choose --spacing, "
                  "--margin or an explicit grid)",
                  points);
    fail("", 0, buf);
  }
  return g;
}

Grid choose_grid(const Options& o, const Wavefunction& m) {
  if (!o.like.empty()) return checked(read_cube_grid(o.like));
  if (o.origin) {
    Grid g;
    g.origin = *o.origin;
    g.counts = *o.counts;
    for (int d = 0; d < 3; ++d) {
      g.axes[d] = Vec3{0.0, 0.0, 0.0};
      g.axes[d][d] = *o.step;
    }
    return checked(g);
  }
  return checked(default_grid(m, o.spacing, o.margin));
}

// Per-atom sums of one density's function populations.
DensityPopulations atom_populations(const Wavefunction& m, const Basis& b, const FunctionPopulations& p,
                                    const std::string& name) {
  int highest = 0;
  for (std::size_t s = 0; s < b.shell_count(); ++s) highest = std::max(highest, b.shell_l(s));
  DensityPopulations d;
  d.density = name;
  for (const Atom& a : m.atoms) {
    AtomPopulation ap;
    ap.symbol = a.symbol;
    ap.mulliken_by_l.assign(static_cast<std::size_t>(highest) + 1, 0.0);
    ap.loewdin_by_l.assign(static_cast<std::size_t>(highest) + 1, 0.0);
    d.atoms.push_back(std::move(ap));
  }
  for (std::size_t s = 0; s < b.shell_count(); ++s) {
    AtomPopulation& a = d.atoms[b.shell_atom(s)];
    const auto l = static_cast<std::size_t>(b.shell_l(s));
    for (std::size_t f = b.shell_first(s); f < b.shell_first(s) + b.shell_size(s); ++f) {
      a.mulliken += p.mulliken[f];
      a.loewdin += p.loewdin[f];
      a.mulliken_by_l[l] += p.mulliken[f];
      a.loewdin_by_l[l] += p.loewdin[f];
    }
  }
  for (const AtomPopulation& a : d.atoms) {
    d.mulliken_sum += a.mulliken;
    d.loewdin_sum += a.loewdin;
  }
  return d;
}

// The orbital of the lowest energy, of either spin (none in a file without orbitals).
const Orbital* lowest_orbital(const Wavefunction& m) {
  const Orbital* lowest = nullptr;
  for (const Orbital& o : m.orbitals)
    if (!lowest || o.energy < lowest->energy) lowest = &o;
  return lowest;
}

// Whether the density is a fractional-occupation density, for the words of its
// messages: weights computed at a temperature, or a file whose lowest orbital carries
// no weight (as smearix writes them).
bool fod_like(const Wavefunction& m, const RunReport& r) {
  if (r.fod || r.temperature) return true;
  if (energies_are_occupations(m)) return false;
  const Orbital* lowest = lowest_orbital(m);
  return lowest && lowest->occupation <= 0.5;
}

// Formats the slabs from the start and writes them into the cube file, which is made
// once the grid is under way.
class LateCubeSink : public SlabSink {
 public:
  explicit LateCubeSink(std::size_t row_length) : row_length_(row_length) {}
  void format(const std::vector<double>& values, std::string& text) const override {
    format_cube_values(values, row_length_, text);
  }
  void write(std::size_t slab, const std::string& text) override { cube->write(slab, text); }
  std::optional<CubeWriter> cube;

 private:
  std::size_t row_length_;
};

}  // namespace

Wavefunction read_stage(const Options& o, RunReport& r) {
  r.input = o.input;
  Wavefunction m = read_molden(o.input);
  r.title = m.title;
  for (const std::string& n : m.notes) r.notes.push_back(n);
  return m;
}

void repair_stage(Wavefunction& m, const Options& o, RunReport& r) {
  const DialectRepair d = repair_dialect(m, o.convention, run_threads(o));
  r.convention = d.corrected() ? d.dialect->name : "as written";
  r.orthonormality_as_written = d.residual_as_written;
  r.conventions_tried.clear();
  for (const DialectTry& t : d.tried) r.conventions_tried.push_back({t.name, t.residual});
  if (d.corrected()) r.notes.push_back(std::string("note: ") + d.dialect->note + "; corrected");
  if (d.orthonormal() || d.digits_limited()) {
    const std::string note = read_spherical_shells(m);
    if (!note.empty()) r.notes.push_back(note);
  }
  if (d.orthonormal()) return;

  const std::string residual = "max |C^T S C - 1| = " + format("%.2e", d.residual);
  if (d.digits_limited()) {
    r.warnings.push_back("warning: the orbitals are orthonormal only to " + format("%.2e", d.residual) +
                         " (max |C^T S C - 1|): the digits the file prints limit the accuracy (CP2K: raise NDIGITS)");
    return;
  }
  std::string what;
  if (d.forced) {
    what = "the orbitals are not orthonormal under the convention " + std::string(d.dialect->name) + ": " + residual;
  } else {
    what = "the orbitals are not orthonormal under any known convention: " + residual + " as written";
    for (const DialectTry& t : d.tried)
      if (t.name != "textbook") what += ", " + format("%.2e", t.residual) + " as " + t.name;
  }
  if (o.force) {
    r.warnings.push_back("warning: " + what + "; going on (--force): populations and density are not to be trusted");
    return;
  }
  fail(o.input, 0, what + (d.forced ? " (--force goes on)" : " (--convention NAME reads the file under one, --force goes on)"));
}

void fod_scan_stage(const Wavefunction& m, const Options& o, RunReport& r) {
  if (energies_are_occupations(m))
    fail(o.input, 0, "the file's orbital energies are its occupations (natural orbitals): N_FOD needs orbital energies");
  for (const FodScanResult& f : fod_scan(m, o.fod_scan, o.unpaired))
    r.fod_scan.push_back({f.temperature, f.n_fod_alpha, f.n_fod_beta, f.n_fod});
}

void weights_stage(Wavefunction& m, const Options& o, RunReport& r) {
  if ((o.fod_temperature || !o.functional.empty()) && energies_are_occupations(m))
    fail(o.input, 0, "the file's orbital energies are its occupations (natural orbitals): N_FOD needs orbital energies");
  const bool per_spin =
      o.density == DensityKind::alpha || o.density == DensityKind::beta || o.density == DensityKind::spin;
  const FodOutcome fod = apply_fod(m, FodRequest{o.fod_temperature, o.functional, o.unpaired}, per_spin);
  for (const std::string& n : fod.notes) r.notes.push_back(n);
  r.restricted = !m.has_beta();
  r.alpha = SpinReport{};
  r.beta = SpinReport{};
  for (const Orbital& o : m.orbitals) {
    SpinReport& s = o.spin == Spin::alpha ? r.alpha : r.beta;
    ++s.orbitals;
    s.occupation_sum += o.occupation;
  }
  r.occupation_total = r.alpha.occupation_sum + r.beta.occupation_sum;
  if (fod.split) r.unpaired = fod.unpaired;
  // FOD weights, computed here or written by smearix, leave the lowest orbital (a core or
  // deep valence one) without weight, where a file of occupations has it full.
  const Orbital* lowest = lowest_orbital(m);
  const bool occupations = !fod.computed && ((lowest && lowest->occupation > 0.5) || energies_are_occupations(m));

  if (fod.computed) {
    r.temperature = fod.temperature;
    r.functional = fod.functional;
    r.fod = true;
    r.alpha.electrons = fod.electrons_alpha;
    r.beta.electrons = fod.electrons_beta;
    if (fod.solved_alpha) r.alpha.fermi_level = fod.level_alpha;
    if (fod.solved_beta) r.beta.fermi_level = fod.level_beta;
  }

  // The highest orbital of a spin should carry no FOD weight: when it does, the orbital
  // space was too small for the temperature. (A file of occupations that lists occupied
  // orbitals only, as CP2K's ROKS writes, says nothing about that.)
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    const Orbital* top = nullptr;
    for (const Orbital& o : m.orbitals)
      if (o.spin == spin && (!top || o.energy > top->energy)) top = &o;
    if (!occupations && top && std::abs(top->occupation) > 1e-3) {
      r.warnings.push_back(std::string("warning: the highest ") + (spin == Spin::alpha ? "alpha" : "beta") +
                           " orbital (Ene=" + format("%.6f", top->energy) + ") carries the weight " +
                           format("%.3e", top->occupation) + ": the orbital space is too small for the temperature");
    }
  }

  int cores = 0;
  std::string core_atoms;
  r.electrons = 0;
  for (std::size_t a = 0; a < m.atoms.size(); ++a) {
    r.electrons += m.atoms[a].electrons();
    if (m.atoms[a].core_electrons > 0 && !m.atoms[a].ghost) {
      cores += m.atoms[a].core_electrons;
      core_atoms += (core_atoms.empty() ? "" : ", ") + m.atoms[a].symbol + std::to_string(a + 1);
    }
  }
  if (cores > 0) {
    r.notes.push_back("note: pseudopotentials replace " + std::to_string(cores) + " core electrons (" + core_atoms +
                      "): the populations count valence electrons only");
  }
  // Occupations far from the electron count. A file rewritten with FOD weights (as
  // smearix writes it) holds small sums by design; its lowest orbital, a core or deep
  // valence one, carries no weight, where a file of occupations has it full.
  // More than 2 away, beyond the digits the occupations are printed with.
  if (occupations && std::abs(r.occupation_total - r.electrons) > 2.0 + 1e-6) {
    r.notes.push_back("note: the occupations add up to " + format("%.6f", r.occupation_total) + " electrons, the atoms " +
                      (cores > 0 ? "outside their pseudopotential cores " : "") + "hold " +
                      std::to_string(r.electrons) +
                      ": pseudopotential cores the file does not declare, an ion, or only one spin written?");
  }
}

Analysis analysis_stage(const Wavefunction& m, const Basis& basis, const AnalysisRequest& request) {
  Analysis a;
  Clock::time_point t = Clock::now();
  auto lap = [&](const char* stage) {
    a.timings.push_back({stage, seconds_since(t)});
    t = Clock::now();
  };
  const Matrix s = basis.overlap();
  lap("overlap");
  // The orthonormality on a thread of its own, beside the populations.
  std::future<std::pair<double, double>> orthonormality = std::async(std::launch::async, [&] {
    const Clock::time_point t0 = Clock::now();
    const double e = max_orthonormality_error(m, s);
    return std::make_pair(e, seconds_since(t0));
  });
  const Matrix root = symmetric_root(s);
  a.populations.push_back(atom_populations(m, basis, orbital_populations(m, Channel::both, s, root), "total"));
  if (m.has_beta()) {
    a.populations.push_back(atom_populations(m, basis, orbital_populations(m, Channel::alpha, s, root), "alpha"));
    a.populations.push_back(atom_populations(m, basis, orbital_populations(m, Channel::beta, s, root), "beta"));
  }
  const double populations_seconds = seconds_since(t);
  const auto [error, orthonormality_seconds] = orthonormality.get();
  a.orthonormality = error;
  a.timings.push_back({"orthonormality", orthonormality_seconds});
  a.timings.push_back({"populations", populations_seconds});
  t = Clock::now();

  const FileOccupations own = request.file ? FileOccupations{} : file_occupations(m);
  const std::optional<NaturalOrbitals> natural =
      natural_orbitals(m, request.file ? *request.file : own, s, error, request.threads, odd_density(request.density));
  if (natural) {
    const CorrelationIndices c = correlation_indices(natural->occupations, natural->electrons);
    a.natural = NaturalOrbitalReport{natural->source, natural->occupations, natural->electrons, c.n_d, c.n_u,
                                     c.n_u_nl, c.y0, c.y1};
    a.notes = natural->notes;
  }
  if (odd_density(request.density)) {
    if (!natural)
      fail(m.source, 0, std::string("the file's occupations are FOD weights: no natural orbitals for the ") +
                            kind_name(request.density) + " density");
    a.odd = odd_density_orbitals(*natural, request.density);
    const FunctionPopulations p = weighted_populations(a.odd->coefficients, a.odd->weights, s, root);
    a.populations.push_back(atom_populations(m, basis, p, kind_name(request.density)));
  }
  lap("natural");

  if (request.becke) {
    // The densities of the populations' rows, in their order.
    std::vector<DensityOrbitals> densities;
    for (const DensityPopulations& p : a.populations) {
      if (p.density == "total") densities.push_back(density_orbitals(m, DensityKind::total));
      else if (p.density == "alpha") densities.push_back(density_orbitals(m, DensityKind::alpha));
      else if (p.density == "beta") densities.push_back(density_orbitals(m, DensityKind::beta));
      else densities.push_back(*a.odd);
    }
    const std::vector<std::vector<double>> cells = becke_populations(m, basis, densities, request.threads);
    for (std::size_t d = 0; d < a.populations.size(); ++d) {
      DensityPopulations& p = a.populations[d];
      p.becke_sum = 0.0;
      for (std::size_t k = 0; k < p.atoms.size(); ++k) {
        p.atoms[k].becke = cells[d][k];
        *p.becke_sum += cells[d][k];
      }
    }
    lap("becke");
  }
  return a;
}

void add_analysis(const Analysis& a, RunReport& r) {
  // How orthonormal the orbitals are was judged, and warned of, by the repair stage.
  r.orthonormality = a.orthonormality;
  r.populations = a.populations;
  r.natural_orbitals = a.natural;
  r.notes.insert(r.notes.end(), a.notes.begin(), a.notes.end());
}

void grid_stage(const Wavefunction& m, const Basis& basis, const Options& o, RunReport& r, double& write_seconds,
                const std::function<void(RunReport&)>& beside, const DensityOrbitals* given) {
  const Grid grid = choose_grid(o, m);
  const DensityOrbitals orbitals = given ? *given : density_orbitals(m, o.density);
  GridReport g;
  g.counts = grid.counts;
  g.points = grid.points();
  g.origin = grid.origin;
  g.axes = grid.axes;
  g.volume_element = grid.volume_element();
  g.density = kind_name(o.density);
  g.cube = o.output;
  g.isovalue = o.isovalue;
  for (double w : orbitals.weights) g.orbital_sum += w;
  g.threads = run_threads(o);
  const std::string title = std::string("smearcube ") + g.density + " density of " + o.input;
  const std::string comment = "written by " + std::string(smearcube_version);
  g.cube_bytes = cube_file_bytes(grid, m.atoms.size(), title.size(), comment.size());
  r.grid = g;

  const bool fod = !odd_density(o.density) && fod_like(m, r);
  ContourHistogram histogram(g.volume_element);
  LateCubeSink cube_sink(grid.counts[2]);
  ContourSink sink(cube_sink, histogram);
  std::optional<Progress> progress;
  const auto open_cube = [&] {
    if (beside) beside(r);
    // Refused before anything is written: a cube that does not fit would fail part-way.
    if (const std::string refusal = space_refusal(o.output, g.cube_bytes); !refusal.empty())
      fail(o.output, 0, refusal);
    CubeWriter& cube = cube_sink.cube.emplace(o.output, title, comment, m, grid);
    progress.emplace((fod ? std::string("FOD") : g.density + " density") + " on " +
                         std::to_string(g.points) + " points",
                     grid.counts[0], o.progress);
    cube.on_slab = [&](std::size_t i) { progress->update(i + 1); };
  };
  g.integral = compute_density(basis, orbitals, grid, g.threads, sink, open_cube);
  progress->clear();
  cube_sink.cube->commit();
  write_seconds = cube_sink.cube->write_seconds();
  r.files_written.push_back(o.output);
  const Contours c = histogram.contours();
  g.maximum = c.maximum;
  g.minimum = c.minimum;
  g.holding_50 = c.holding_50;
  g.holding_90 = c.holding_90;
  r.grid = g;
  if (const std::string w = integral_warning(g.integral, g.orbital_sum); !w.empty()) r.warnings.push_back("warning: " + w);
  if (const std::string w = contour_warning(o.isovalue, c, fod ? "FOD" : odd_density(o.density) ? "odd-electron density" : "density");
      !w.empty())
    r.warnings.push_back("warning: " + w);
  if (o.png) picture_stage(m, o, c, r);
}

void picture_stage(const Wavefunction& m, const Options& o, const Contours& c, RunReport& r) {
  PngRequest request;
  request.cube = o.output;
  request.png = o.png_file;
  request.isovalue = o.isovalue;
  request.width = o.png_width;
  request.height = o.png_height;
  request.atoms = m.atoms;
  request.what = odd_density(o.density) ? "odd-electron density" : fod_like(m, r) ? "FOD" : "density";
  // The cube stays written: a picture that cannot be drawn fails the run on its own.
  try {
    PictureReport p;
    p.seconds = render_png(request, c);
    p.file = o.png_file;
    p.isovalue = o.isovalue;
    p.width = o.png_width;
    p.height = o.png_height;
    r.picture = p;
    r.files_written.push_back(o.png_file);
  } catch (const Error& e) {
    r.errors.push_back(e.what());
  }
}

RunReport run_pipeline(const Options& o, const std::function<void(const RunReport&)>& before_grid) {
  const Clock::time_point start = Clock::now();
  RunReport r;
  auto timed = [&](const char* stage, auto&& step) {
    const Clock::time_point t = Clock::now();
    step();
    r.timings.push_back({stage, seconds_since(t)});
  };
  Wavefunction m;
  {
    // A file of a megabyte holds a basis large enough for OpenBLAS, which is loaded
    // beside the reading.
    struct stat st{};
    std::future<void> blas;
    if (::stat(o.input.c_str(), &st) == 0 && st.st_size >= (1 << 20)) blas = std::async(std::launch::async, preload_blas);
    timed("read", [&] { m = read_stage(o, r); });
  }
  timed("repair", [&] { repair_stage(m, o, r); });
  describe_basis(m, r);
  if (!o.fod_scan.empty()) timed("scan", [&] { fod_scan_stage(m, o, r); });
  // The natural orbitals are those of the file's occupations, not of FOD weights.
  const FileOccupations file = file_occupations(m);
  timed("weights", [&] { weights_stage(m, o, r); });
  const Basis basis(m);
  const AnalysisRequest request{&file, o.density, o.becke, run_threads(o)};

  if (!o.write_cube) {
    const Analysis a = analysis_stage(m, basis, request);
    add_analysis(a, r);
    r.timings.insert(r.timings.end(), a.timings.begin(), a.timings.end());
  } else if (odd_density(o.density)) {
    // The grid needs the natural orbitals: the analysis comes first.
    const Analysis a = analysis_stage(m, basis, request);
    double write_seconds = 0.0;
    timed("grid", [&] {
      grid_stage(
          m, basis, o, r, write_seconds,
          [&](RunReport& partial) {
            add_analysis(a, partial);
            if (before_grid) before_grid(partial);
          },
          &*a.odd);
    });
    r.timings.insert(r.timings.end() - 1, a.timings.begin(), a.timings.end());
    r.timings.push_back({"write", write_seconds});
  } else {
    // The overlap and the populations are worked out while the grid's threads start on
    // it; a run that prints as it goes shows them, and then the grid's size, before the
    // cube is written.
    double write_seconds = 0.0;
    Analysis a;
    timed("grid", [&] {
      grid_stage(m, basis, o, r, write_seconds, [&](RunReport& partial) {
        a = analysis_stage(m, basis, request);
        add_analysis(a, partial);
        if (before_grid) before_grid(partial);
      });
    });
    r.timings.insert(r.timings.end() - 1, a.timings.begin(), a.timings.end());
    r.timings.push_back({"write", write_seconds});
  }
  r.seconds = seconds_since(start);
  return r;
}

}  // namespace smear::cube
