#include "tool/pipeline.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>

#include "output/cube_file.h"
#include "output/partial_file.h"
#include "output/molden_file.h"
#include "output/molden_weights.h"
#include "formats/molden/dialects.h"
#include "analysis/becke.h"
#include "analysis/mbis.h"
#include "analysis/densities.h"
#include "analysis/fod_stage.h"
#include "analysis/occupation_shape.h"
#include "analysis/functionals.h"
#include "model/spherical_shells.h"
#include "grid/grid.h"
#include "formats/molden/molden_reader.h"
#include "formats/not_orbital.h"
#include "formats/format_table.h"
#include "analysis/populations.h"
#include "model/elements.h"
#include "grid/grid_sense.h"
#include "numeric/thread_budget.h"
#include "grid/isovalues.h"
#include "tool/progress.h"
#include "report/render_png.h"
#include "report/report_html.h"
#include "report/number_text.h"

namespace smear::cube {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint64_t large_cube_bytes = 2'000'000'000;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

std::string kind_name(DensityKind k) { return std::string(density_name(k)); }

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
// `source`: the cube file the grid comes from, named in the refusal (empty: none).
Grid checked(const Grid& g, const std::string& source = "") {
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
  // Every corner and step within what a cube's header holds.
  double reach = 0.0;
  for (int corner = 0; corner < 8; ++corner) {
    for (int k = 0; k < 3; ++k) {
      double x = g.origin[k];
      for (int d = 0; d < 3; ++d)
        if (corner & (1 << d)) x += static_cast<double>(g.counts[d] - 1) * g.axes[d][k];
      reach = std::max(reach, std::abs(x));
    }
  }
  for (int d = 0; d < 3; ++d)
    for (double v : g.axes[d]) reach = std::max(reach, std::abs(v));
  if (reach > max_cube_coordinate) {
    char buf[200];
    std::snprintf(buf, sizeof buf,
                  "the grid reaches %.6g bohr from the origin of coordinates: a cube file holds at most 99999",
                  reach);
    fail(source, 0, buf);
  }
  return g;
}

// Each file the run would write, at the place it is named (both cubes: which one the
// occupations settle).
void check_outputs(const Request& request) {
  const RunFiles& f = request.files;
  for (const DensityFiles* d : {&f.fod, &f.occupations}) {
    if (d == &f.occupations && d->cube == f.fod.cube) break;
    if (request.settings.write_cube) check_writable(d->cube);
    if (!d->png.empty()) check_writable(d->png);
    if (!d->html.empty()) check_writable(d->html);
  }
  if (!f.molden.empty()) check_writable(f.molden);
}

// The grid the options give whatever the molecule: --like or an explicit one.
std::optional<Grid> given_grid(const Options& o) {
  if (!o.like.empty()) return checked(read_cube_grid(o.like), o.like);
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
  return std::nullopt;
}

Grid choose_grid(const Options& o, const Wavefunction& m, const std::optional<Grid>& given) {
  return given ? *given : checked(default_grid(m, o.spacing, o.margin));
}

// Per-atom sums of one density's function populations.
DensityPopulations atom_populations(const Wavefunction& m, const Basis& b, const FunctionPopulations& p,
                                    DensityKind kind) {
  int highest = 0;
  for (std::size_t s = 0; s < b.shell_count(); ++s) highest = std::max(highest, b.shell_l(s));
  DensityPopulations d;
  d.density = kind;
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

// The spin populations, alpha - beta per atom, of the alpha and beta rows (none without them).
std::optional<DensityPopulations> spin_populations(const std::vector<DensityPopulations>& rows) {
  const DensityPopulations *alpha = nullptr, *beta = nullptr;
  for (const DensityPopulations& p : rows) {
    if (p.density == DensityKind::alpha) alpha = &p;
    if (p.density == DensityKind::beta) beta = &p;
  }
  if (!alpha || !beta || alpha->atoms.size() != beta->atoms.size()) return std::nullopt;
  DensityPopulations d = *alpha;
  d.density = DensityKind::spin;
  for (std::size_t k = 0; k < d.atoms.size(); ++k) {
    AtomPopulation& a = d.atoms[k];
    const AtomPopulation& b = beta->atoms[k];
    a.mulliken -= b.mulliken;
    a.loewdin -= b.loewdin;
    for (std::size_t l = 0; l < a.mulliken_by_l.size(); ++l) {
      a.mulliken_by_l[l] -= b.mulliken_by_l[l];
      a.loewdin_by_l[l] -= b.loewdin_by_l[l];
    }
    if (a.becke && b.becke) *a.becke -= *b.becke;
    else a.becke.reset();
    if (a.mbis && b.mbis) *a.mbis -= *b.mbis;
    else a.mbis.reset();
  }
  d.mulliken_sum -= beta->mulliken_sum;
  d.loewdin_sum -= beta->loewdin_sum;
  if (d.becke_sum && beta->becke_sum) *d.becke_sum -= *beta->becke_sum;
  else d.becke_sum.reset();
  if (d.mbis_sum && beta->mbis_sum) *d.mbis_sum -= *beta->mbis_sum;
  else d.mbis_sum.reset();
  return d;
}

// Each density's populations summed over each fragment's atoms, in the atoms' order, so
// that a fragment of one atom has that atom's numbers to the bit.
std::vector<FragmentReport> fragment_sums(const std::vector<Fragment>& fragments,
                                          const std::vector<DensityPopulations>& populations) {
  std::vector<FragmentReport> out;
  for (const Fragment& f : fragments) {
    FragmentReport report{f.name, {}, {}};
    for (std::size_t a : f.atoms) report.atoms.push_back(a + 1);
    for (const DensityPopulations& p : populations) {
      FragmentPopulations sum;
      sum.density = p.density;
      if (p.loewdin) sum.loewdin = 0.0;
      if (p.becke_sum) sum.becke = 0.0;
      if (p.mbis_sum) sum.mbis = 0.0;
      for (std::size_t a : f.atoms) {
        const AtomPopulation& atom = p.atoms[a];
        sum.mulliken += atom.mulliken;
        if (sum.loewdin) *sum.loewdin += atom.loewdin;
        if (sum.becke) *sum.becke += atom.becke.value_or(0.0);
        if (sum.mbis) *sum.mbis += atom.mbis.value_or(0.0);
        sum.mulliken_by_l.resize(atom.mulliken_by_l.size(), 0.0);
        sum.loewdin_by_l.resize(atom.loewdin_by_l.size(), 0.0);
        for (std::size_t l = 0; l < atom.mulliken_by_l.size(); ++l) sum.mulliken_by_l[l] += atom.mulliken_by_l[l];
        for (std::size_t l = 0; l < atom.loewdin_by_l.size(); ++l) sum.loewdin_by_l[l] += atom.loewdin_by_l[l];
      }
      report.densities.push_back(std::move(sum));
    }
    out.push_back(std::move(report));
  }
  return out;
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

// What the cube holds, for its title line: "total FOD at 5000.0 K", "spin FOD (the
// file's weights)", "total density of the occupations".
std::string cube_title(const Wavefunction& m, const RunReport& r, const std::string& kind) {
  if (natural_density(kind)) return kind + " density of the natural orbitals";
  if (r.fod && r.temperature) return kind + " FOD at " + format("%.1f K", *r.temperature);
  if (fod_like(m, r)) return kind + " FOD (the file's weights)";
  return kind + " density of the occupations";
}

// Formats the slabs from the start and writes them into the cube file, which is made
// once the grid is under way.
class LateCubeSink : public SlabSink {
 public:
  explicit LateCubeSink(std::size_t row_length) : row_length_(row_length) {}
  void format(const std::vector<double>& values, std::string& text) const override {
    format_cube_values(values, row_length_, text);
  }
  void write(std::size_t slab, const std::string& text) override {
    cube->write(slab, text);
    if (page) page->add_text(text.data(), text.data() + text.size());
  }
  std::optional<CubeWriter> cube;
  std::optional<PageGridPacker> page;  // the values as written, for the page

 private:
  std::size_t row_length_;
};

// Why the file's occupations are not a singlet's (an odd count, or more electrons of one
// spin), or nothing for a singlet.
std::optional<std::string> not_a_singlet(const FileOccupations& file, int electrons, std::optional<int32_t> unpaired) {
  if (electrons % 2 != 0) return std::to_string(electrons) + (electrons == 1 ? " electron" : " electrons, an odd count");
  double sums[2] = {0.0, 0.0};
  std::vector<double> set;
  bool restricted = true;
  for (std::size_t k = 0; k < file.occupation.size(); ++k) {
    sums[file.spin[k] == Spin::alpha ? 0 : 1] += file.occupation[k];
    restricted = restricted && file.spin[k] == Spin::alpha;
    set.push_back(file.occupation[k]);
  }
  int32_t u = 0;
  if (!restricted) u = static_cast<int32_t>(std::lround(sums[0]) - std::lround(sums[1]));
  else if (unpaired) u = *unpaired;
  else if (const std::optional<int32_t> k = singly_occupied_count(set); k && *k >= 2) u = *k;
  if (u == 0) return std::nullopt;
  return std::to_string((electrons + u) / 2) + " alpha and " + std::to_string((electrons - u) / 2) + " beta electrons";
}

}  // namespace

std::optional<DensityPopulations> spin_populations_of(const std::vector<DensityPopulations>& rows) {
  return spin_populations(rows);
}

Read read_stage(const Options& o, RunReport& r) { return read_stage(Source::file(o.input), o, r); }

Read read_stage(const Source& source, const Options& o, RunReport& r) {
  r.input = o.input;
  // The format is known from the first lines; what no format claims is read as molden.
  Read read = source.wavefunction ? Read{*source.wavefunction, source.messages}
              : source.text       ? read_wavefunction_text(*source.text, source.name)
                                  : read_wavefunction(source.name, o.threads);
  const Wavefunction& m = read.model;
  r.title = m.title;
  r.format = format_named(m.format);
  if (!r.format) r.built_as = m.format;
  r.producer = m.producer;
  r.messages.insert(r.messages.end(), read.messages.begin(), read.messages.end());
  return read;
}

RepairChecks repair_stage(Wavefunction& m, const Options& o, RunReport& r) {
  RepairChecks checks;
  // Only molden files come in producers' dialects; the other formats' conventions are
  // fixed and turned by their readers.
  const bool dialects = m.format == "molden";
  if (!dialects && !o.convention.empty())
    fail(m.source, 0, "--convention applies to molden files; this is a " + m.format + " file, read by its own conventions");
  if (m.primitive_only) r.messages.push_back({Severity::note, "the file's basis is primitives only: no Loewdin populations"});
  DialectRepair d = repair_dialect(m, dialects ? o.convention : "textbook", run_threads(o));
  r.convention = d.corrected() ? d.dialect->name : "as written";
  r.orthonormality_as_written = d.residual_as_written;
  r.conventions_tried.clear();
  for (const DialectTry& t : d.tried) r.conventions_tried.push_back({t.name, t.residual});
  if (d.corrected()) r.messages.push_back({Severity::note, std::string(d.dialect->note) + "; corrected"});
  bool same_basis = true;  // as the repair read it
  if ((d.orthonormal() || d.digits_limited()) && !m.primitive_only) {
    const std::string note = read_spherical_shells(m);
    if (!note.empty()) {
      r.messages.push_back({Severity::note, note});
      same_basis = false;
    }
  }
  if (same_basis && d.overlap) {
    checks.overlap = std::move(d.overlap);
    if (!d.coefficients_changed) checks.orthonormality = d.residual;
  }
  if (d.orthonormal()) return checks;

  const std::string residual = "max |C^T S C - 1| = " + format("%.2e", d.residual);
  if (d.digits_limited()) {
    r.messages.push_back({Severity::warning, "the orbitals are orthonormal only to " + format("%.2e", d.residual) +
                                                 " (max |C^T S C - 1|): the digits the file prints limit the accuracy" +
                                                 (dialects ? " (CP2K: raise NDIGITS)" : "")});
    return checks;
  }
  std::string what;
  if (!dialects) {
    what = "the orbitals are not orthonormal under the " + m.format + " conventions: " + residual;
  } else if (d.forced) {
    what = "the orbitals are not orthonormal under the convention " + std::string(d.dialect->name) + ": " + residual;
  } else {
    what = "the orbitals are not orthonormal under any known convention: " + residual + " as written";
    for (const DialectTry& t : d.tried)
      if (t.name != "textbook") what += ", " + format("%.2e", t.residual) + " as " + t.name;
  }
  if (o.force) {
    r.messages.push_back(
        {Severity::warning, what + "; going on (--force): populations and density are not to be trusted"});
    return checks;
  }
  fail(m.source, 0, what + (d.forced || !dialects ? " (--force goes on)" : " (--convention NAME reads the file under one, --force goes on)"));
}

void fod_scan_stage(const Wavefunction& m, const Options& o, RunReport& r) {
  if (energies_are_occupations(m))
    fail(o.input, 0, "the file's orbital energies are its occupations (natural orbitals): N_FOD needs orbital energies");
  for (const FodScanResult& f : fod_scan(m, o.fod_scan, FodRequest{std::nullopt, "", o.unpaired, o.electrons, o.charge}))
    r.fod_scan.push_back({f.temperature, f.n_fod_alpha, f.n_fod_beta, f.n_fod});
}

namespace {

// What the weights stage refuses before it changes anything: FOD weights of a file
// without orbital energies or virtual orbitals, and a stored density beside --fod or not
// in the file.
void refuse_weights(const Wavefunction& m, const Options& o) {
  const bool fod = o.fod_temperature || !o.functional.empty();
  // A Fermi level is placed among canonical orbital energies, virtual orbitals included.
  if (fod) {
    if (!m.has_energies)
      fail(m.source, 0, "this file holds no orbital energies (natural orbitals?): N_FOD needs the canonical orbital "
                       "energies (write the SCF orbitals)");
    if (!o.electrons && !o.charge && no_room_for_electrons(m, o.unpaired))
      fail(m.source, 0, "this file holds occupied orbitals only: N_FOD needs the virtual orbitals (write them into "
                       "the file, or use the run's fchk or molden file)");
  }
  if (!o.stored_density.empty()) {
    if (fod)
      fail(m.source, 0, "--density file:NAME shows a density the file stores; --fod computes weights of the orbitals: "
                       "give one of them");
    if (!find_stored_density(m, o.stored_density)) {
      std::string stored;
      for (const StoredDensity& s : m.densities) stored += (stored.empty() ? "" : ", ") + ("\"" + s.name + "\"");
      fail(m.source, 0, "the file stores no density \"" + o.stored_density + "\"" +
                           (stored.empty() ? std::string(" (it stores none)") : " (it stores " + stored + ")"));
    }
  }
  if (fod && energies_are_occupations(m))
    fail(o.input, 0, "the file's orbital energies are its occupations (natural orbitals): N_FOD needs orbital energies");
}

// The occupations the run starts from (the file's, or the aufbau filling of a file that
// holds none), by the line each orbital starts on and its place among the orbitals of
// that line and spin: one fchk record holds all orbitals of a spin, and a restricted
// orbital split into both spins keeps its line and place in both copies.
struct OccupationsAsRead {
  std::map<std::pair<LineNo, Spin>, std::vector<double>> by_line;
  bool integers = true;
  double lowest = 0.0;  // the lowest orbital's
};

// The FOD the options ask for; a bare --fod on a file that names its functional takes
// that functional's temperature.
FodRequest fod_request(const Wavefunction& m, const Options& o, RunReport& r) {
  FodRequest request{o.fod_temperature, o.functional, o.unpaired, o.electrons, o.charge};
  if (o.fod_temperature_default && o.functional.empty()) {
    if (const Functional* f = find_functional(m.method)) {
      request.temperature.reset();
      request.functional = std::string(f->name);
      r.messages.push_back({Severity::note, "the temperature follows the file's functional " + functional_as_named(m.method) +
                        " (a_x " + exchange_text(f->exact_exchange) + (f->short_range ? ", short-range" : "") +
                        "): " + format("%.0f", functional_temperature(*f)) + " K; --fod " +
                        format("%.0f", *o.fod_temperature) + " for " + format("%.0f", *o.fod_temperature) + " K"});
    }
  }
  return request;
}

// The weights the density is made of: the file's stored density in place of its orbitals
// (--density file:NAME), then FOD weights (--fod, --functional) in place of occupations.
FodOutcome apply_weights(Wavefunction& m, const Options& o, OccupationsAsRead& read, RunReport& r) {
  if (!o.stored_density.empty()) {
    const StoredDensity* d = find_stored_density(m, o.stored_density);
    const std::string name = d->name;
    use_stored_density(m, *d, Basis(m).overlap());
    r.messages.push_back({Severity::note, "the density is the file's \"" + name + "\" (its natural orbitals stand for the orbitals)"});
  }
  for (const Orbital& orbital : m.orbitals) {
    read.by_line[{orbital.line, orbital.spin}].push_back(orbital.occupation);
    read.integers = read.integers && std::abs(orbital.occupation - std::round(orbital.occupation)) < 1e-6;
  }
  r.occupations_from_file = m.has_occupations;
  const bool per_spin =
      o.density == DensityKind::alpha || o.density == DensityKind::beta || o.density == DensityKind::spin;
  const Orbital* lowest_read = lowest_orbital(m);
  read.lowest = lowest_read ? lowest_read->occupation : 0.0;
  FodOutcome fod = apply_fod(m, fod_request(m, o, r), per_spin);
  for (const std::string& n : fod.notes) r.messages.push_back({Severity::note, n});
  return fod;
}

// What the density is: its kind, whether of a ground state's occupations, whether of
// occupations at all (else of FOD weights), and a warning for a lowest orbital that looks
// like neither.
void describe_density(const Wavefunction& m, const Options& o, const FodOutcome& fod, const OccupationsAsRead& read,
                      RunReport& r) {
  r.density = o.density;
  r.ground_state = !fod.computed && read.integers;
  // FOD weights (smearix's) leave the lowest orbital, a core or deep valence one, without
  // weight; occupations fill it.
  r.occupation_density = r.ground_state || (!fod.computed && (read.lowest >= 0.5 || energies_are_occupations(m)));
  if (!fod.computed && !r.occupation_density && read.lowest >= 1e-3)
    r.messages.push_back({Severity::warning, "the lowest orbital holds " + format("%.6f", read.lowest) +
                         " electrons: neither occupations (it would hold about 1 or 2) nor FOD weights (below 1e-3); "
                         "read as FOD weights (--fod T computes them)"});
}

// Each orbital as read and as weighted, and the sums per spin.
void describe_orbitals(const Wavefunction& m, const OccupationsAsRead& read, RunReport& r) {
  r.orbitals.clear();
  std::size_t counted[2] = {0, 0};
  std::map<std::pair<LineNo, Spin>, std::size_t> place;
  for (const Orbital& orbital : m.orbitals) {
    const std::size_t index = ++counted[orbital.spin == Spin::alpha ? 0 : 1];
    auto found = read.by_line.find({orbital.line, orbital.spin});
    if (found == read.by_line.end()) found = read.by_line.find({orbital.line, Spin::alpha});  // a split's beta copy
    const std::size_t k = place[{orbital.line, orbital.spin}]++;
    const double occupation = found != read.by_line.end() && k < found->second.size() ? found->second[k] : 0.0;
    r.orbitals.push_back({orbital.spin, index, m.has_energies ? std::optional<double>(orbital.energy) : std::nullopt,
                          occupation, orbital.occupation});
  }
  r.restricted = !m.has_beta();
  r.alpha = SpinReport{};
  r.beta = SpinReport{};
  for (const Orbital& o : m.orbitals) {
    SpinReport& s = o.spin == Spin::alpha ? r.alpha : r.beta;
    ++s.orbitals;
    s.occupation_sum += o.occupation;
  }
  r.occupation_total = r.alpha.occupation_sum + r.beta.occupation_sum;
  // A restricted file's orbitals hold both spins alike.
  r.spin_sums.alpha = r.restricted ? 0.5 * r.occupation_total : r.alpha.occupation_sum;
  r.spin_sums.beta = r.restricted ? 0.5 * r.occupation_total : r.beta.occupation_sum;
  r.spin_sums.total = r.occupation_total;
}

// The FOD computed here: its temperature, counts and Fermi levels, and a warning for a
// spin whose highest orbital carries weight.
void describe_fod(const Wavefunction& m, const FodOutcome& fod, RunReport& r) {
  if (!fod.computed) return;
  r.temperature = fod.temperature;
  r.functional = fod.functional;
  if (!fod.functional.empty()) r.exact_exchange = fod.exact_exchange;
  r.short_range = fod.short_range;
  r.electrons_given = fod.electrons_given;
  r.fod = true;
  r.alpha.electrons = fod.electrons_alpha;
  r.beta.electrons = fod.electrons_beta;
  if (fod.solved_alpha) r.alpha.fermi_level = fod.level_alpha;
  if (fod.solved_beta) r.beta.fermi_level = fod.level_beta;
  // The highest orbital of a spin should carry no FOD weight: when it does, the orbital
  // space was too small for the temperature. Only weights computed here tell that: a
  // file's own (a producer's smearing, or occupied orbitals only, as CP2K's ROKS writes
  // them) say nothing about it.
  for (Spin spin : {Spin::alpha, Spin::beta}) {
    const Orbital* top = nullptr;
    for (const Orbital& o : m.orbitals)
      if (o.spin == spin && (!top || o.energy > top->energy)) top = &o;
    if (top && std::abs(top->occupation) > 1e-3) {
      r.messages.push_back({Severity::warning, std::string("the highest ") + (spin == Spin::alpha ? "alpha" : "beta") +
                           " orbital (Ene=" + format("%.6f", top->energy) + ") carries the weight " +
                           format("%.3e", top->occupation) + ": the orbital space is too small for the temperature"});
    }
  }
}

// The atoms' electrons beside the occupations: pseudopotential cores, and occupations (not
// weights) far from the electron count.
void describe_electrons(const Wavefunction& m, const FodOutcome& fod, RunReport& r) {
  // FOD weights, computed here or written by smearix, leave the lowest orbital (a core or
  // deep valence one) without weight, where a file of occupations has it full.
  const Orbital* lowest = lowest_orbital(m);
  const bool occupations = !fod.computed && ((lowest && lowest->occupation > 0.5) || energies_are_occupations(m));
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
    r.messages.push_back({Severity::note, "pseudopotentials replace " + std::to_string(cores) + " core electrons (" +
                                              core_atoms + "): the populations count valence electrons only"});
  }
  // More than 2 away, beyond the digits the occupations are printed with.
  // A file of valence electrons only, by design of the method that wrote it (xtb: its
  // coefficients for bare primitives, its occupations the valence electrons), poses no
  // question.
  int valence = 0;
  for (const Atom& atom : m.atoms)
    if (!atom.ghost) valence += valence_electrons(atom.Z);
  const bool valence_only = cores == 0 && r.convention == "bare-primitives" &&
                            std::abs(r.occupation_total - valence) < 1e-6;
  if (occupations && !valence_only && std::abs(r.occupation_total - r.electrons) > 2.0 + 1e-6) {
    r.messages.push_back({Severity::note, "the occupations add up to " + format("%.6f", r.occupation_total) +
                                              " electrons, the atoms " +
                                              (cores > 0 ? "outside their pseudopotential cores " : "") + "hold " +
                                              std::to_string(r.electrons) +
                                              ": pseudopotential cores the file does not declare, an ion, or only one "
                                              "spin written?"});
  }
}

}  // namespace

void weights_stage(Wavefunction& m, const Options& o, RunReport& r) {
  refuse_weights(m, o);
  OccupationsAsRead read;
  const FodOutcome fod = apply_weights(m, o, read, r);
  describe_density(m, o, fod, read, r);
  describe_orbitals(m, read, r);
  if (fod.split) r.unpaired = fod.unpaired;
  describe_fod(m, fod, r);
  describe_electrons(m, fod, r);
}

namespace {

// The natural orbitals of the file's density, their indices, and the odd-electron
// density's orbitals and populations when that is the density asked for.
void add_natural_orbitals(const Wavefunction& m, const Basis& basis, const Matrix& s, const Matrix& root, double error,
                          const AnalysisRequest& request, Analysis& a) {
  const int threads = request.threads;
  const FileOccupations own = request.file ? FileOccupations{} : file_occupations(m);
  const std::optional<NaturalOrbitals> natural =
      natural_orbitals(m, request.file ? *request.file : own, s, error, threads, odd_density(request.density));
  if (natural) {
    const CorrelationIndices c = correlation_indices(natural->occupations, natural->electrons);
    const MatitoIndices i = matito_indices(natural->spin_occupations, natural->spin_multiplicity, natural->spin_noise);
    a.natural = NaturalOrbitalReport{natural->source, natural->occupations, natural->electrons, c.n_d, c.n_u,
                                     c.n_u_nl, c.y0, c.y1, i.i_t, i.i_d, i.i_nd, natural->file_orbital};
    a.notes = natural->notes;
    // Yamaguchi's y_i measure a singlet's diradical character: a doublet or a triplet
    // has none to give.
    const std::optional<std::string> why =
        a.natural->y0 || a.natural->y1
            ? not_a_singlet(request.file ? *request.file : own, natural->electrons, request.unpaired)
            : std::nullopt;
    if (why) {
      a.natural->y0.reset();
      a.natural->y1.reset();
      a.notes.push_back("y0 and y1 are left out: " + *why + ", and they measure a singlet's diradical character");
    }
  }
  if (odd_density(request.density)) {
    if (!natural)
      fail(m.source, 0, std::string("the file's occupations are FOD weights: no natural orbitals for the ") +
                            kind_name(request.density) + " density");
    a.odd = odd_density_orbitals(*natural, request.density);
    const FunctionPopulations p = weighted_populations(a.odd->coefficients, a.odd->weights, s, root, threads);
    a.populations.push_back(atom_populations(m, basis, p, request.density));
  }
}

// The densities of the populations' rows, in their order.
std::vector<DensityOrbitals> row_densities(const Wavefunction& m, const Analysis& a) {
  std::vector<DensityOrbitals> densities;
  for (const DensityPopulations& p : a.populations) {
    if (p.density == DensityKind::total || p.density == DensityKind::alpha || p.density == DensityKind::beta)
      densities.push_back(density_orbitals(m, p.density));
    else
      densities.push_back(*a.odd);
  }
  return densities;
}

// Becke's populations (cells: each row's density, each atom) into the rows.
void set_becke_populations(const std::vector<std::vector<double>>& cells, Analysis& a) {
  for (std::size_t d = 0; d < a.populations.size(); ++d) {
    DensityPopulations& p = a.populations[d];
    p.becke_sum = 0.0;
    for (std::size_t k = 0; k < p.atoms.size(); ++k) {
      p.atoms[k].becke = cells[d][k];
      *p.becke_sum += cells[d][k];
    }
  }
}

// Becke's populations of every density of the populations' rows.
void add_becke_populations(const Wavefunction& m, const Basis& basis, const AnalysisRequest& request, Analysis& a) {
  set_becke_populations(becke_populations(m, basis, row_densities(m, a), request.threads), a);
}

// The total density of the file's own occupations (kept before the weights stage), which
// the MBIS pro-atoms are fitted to whatever density the run puts on its grid.
DensityOrbitals file_total_density(const Wavefunction& m, const FileOccupations& file) {
  return weighted_orbitals(m, file.occupation);
}

// What the MBIS fit takes: the grids' densities (the rows' and, unless it is one of them,
// the file's total density last), which of them is fitted, and each atom's electrons.
struct MbisInput {
  std::vector<DensityOrbitals> densities;
  std::size_t total = 0;
  double analytic = 0.0;
  bool valence_only = false;
  std::vector<int> electrons;
};

MbisInput mbis_input(const Wavefunction& m, const AnalysisRequest& request, Analysis& a) {
  const FileOccupations own = request.file ? FileOccupations{} : file_occupations(m);
  const FileOccupations& file = request.file ? *request.file : own;
  if (fod_weights(m, file))
    fail(m.source, 0, "the file's occupations are FOD weights: MBIS atoms are fitted to the total density, "
                      "which the file does not hold");
  MbisInput in;
  in.densities = row_densities(m, a);
  DensityOrbitals fitted = file_total_density(m, file);
  for (double w : fitted.weights) in.analytic += w;
  // Without --fod the first row's density is the file's total: its values are computed once.
  const DensityOrbitals& first = in.densities.front();
  if (first.weights == fitted.weights && first.coefficients.rows() == fitted.coefficients.rows() &&
      first.coefficients.cols() == fitted.coefficients.cols() && first.coefficients == fitted.coefficients) {
    in.total = 0;
  } else {
    in.total = in.densities.size();
    in.densities.push_back(std::move(fitted));
  }
  // A density of the valence electrons only (xtb's), whose file declares no cores: each
  // atom's charge is counted against its valence electrons.
  int all = 0, valence = 0;
  bool cores = false;
  for (const Atom& atom : m.atoms) {
    all += atom.electrons();
    valence += atom.ghost ? 0 : valence_electrons(atom.Z);
    cores = cores || atom.core_electrons > 0;
  }
  in.valence_only = !cores && valence != all && std::abs(in.analytic - valence) < 1e-6;
  if (in.valence_only) {
    for (const Atom& atom : m.atoms) in.electrons.push_back(atom.ghost ? 0 : valence_electrons(atom.Z));
    a.notes.push_back("the total density holds the atoms' valence electrons only (" + std::to_string(valence) +
                      "): the MBIS charges count each atom's valence electrons");
  }
  return in;
}

// The MBIS atoms of the file's total density, and every density of the populations' rows
// shared out by their weights.
void add_mbis_populations(const Wavefunction& m, const AtomGrids& grids, const MbisInput& in,
                          const AnalysisRequest& request, Analysis& a) {
  const MbisResult fit = mbis_partition(m, grids, in.total, request.threads, in.electrons);
  for (std::size_t d = 0; d < a.populations.size(); ++d) {
    DensityPopulations& p = a.populations[d];
    p.mbis_sum = 0.0;
    for (std::size_t k = 0; k < p.atoms.size(); ++k) {
      p.atoms[k].mbis = fit.populations[d][k];
      *p.mbis_sum += fit.populations[d][k];
    }
  }
  MbisReport r;
  r.iterations = fit.iterations;
  r.converged = fit.converged;
  r.last_change = fit.last_change;
  r.analytic_sum = in.analytic;
  for (std::size_t k = 0; k < m.atoms.size(); ++k) {
    const double n = fit.populations[in.total][k];
    r.population.push_back(n);
    r.population_sum += n;
    r.charges.push_back((in.valence_only ? in.electrons[k] : m.atoms[k].nuclear_charge()) - n);
  }
  if (!r.converged)
    a.warnings.push_back("the MBIS atoms did not converge in " + std::to_string(r.iterations) +
                         " iterations (the charges still move by " + format("%.1e", r.last_change) + ")");
  a.mbis = std::move(r);
}

}  // namespace

Analysis analysis_stage(const Wavefunction& m, const Basis& basis, const AnalysisRequest& request) {
  const int threads = request.threads;
  Analysis a;
  Clock::time_point t = Clock::now();
  auto lap = [&](const char* stage) {
    a.timings.push_back({stage, seconds_since(t)});
    t = Clock::now();
  };
  const RepairChecks* checks = request.checks;
  const Matrix computed = checks && checks->overlap ? Matrix() : basis.overlap(threads);
  const Matrix& s = checks && checks->overlap ? *checks->overlap : computed;
  lap("overlap");
  // The orthonormality beside the populations when a thread of the budget is free; a
  // basis large enough for the eigensolver's own threads has it first, so that they find
  // the pool's free.
  double error = 0.0, orthonormality_seconds = 0.0;
  std::optional<Task> orthonormality;
  if (checks && checks->orthonormality) {
    error = *checks->orthonormality;
  } else {
    const auto check = [&] {
      const Clock::time_point t0 = Clock::now();
      error = max_orthonormality_error(m, s, {}, threads);
      orthonormality_seconds = seconds_since(t0);
    };
    if (s.rows() >= threaded_eigen_from) check();
    else orthonormality.emplace(check, threads);
  }
  // Loewdin's populations orthogonalise the basis functions: a basis of primitives
  // (wfx, wfn) has no functions of the calculation's to orthogonalise, and its overlap
  // can be singular.
  const Matrix root = m.primitive_only ? Matrix() : symmetric_root(s, threads);
  a.populations.push_back(atom_populations(m, basis, orbital_populations(m, Channel::both, s, root, threads), DensityKind::total));
  if (m.has_beta()) {
    a.populations.push_back(atom_populations(m, basis, orbital_populations(m, Channel::alpha, s, root, threads), DensityKind::alpha));
    a.populations.push_back(atom_populations(m, basis, orbital_populations(m, Channel::beta, s, root, threads), DensityKind::beta));
  }
  for (DensityPopulations& p : a.populations) p.loewdin = !m.primitive_only;
  const double populations_seconds = seconds_since(t);
  if (orthonormality) orthonormality->wait();
  a.orthonormality = error;
  a.timings.push_back({"orthonormality", orthonormality_seconds});
  a.timings.push_back({"populations", populations_seconds});
  t = Clock::now();

  add_natural_orbitals(m, basis, s, root, error, request, a);
  lap("natural");

  if (request.mbis) {
    // MBIS weighs Becke's grid points again: with both, Becke's populations come from the
    // same grids, built once.
    const MbisInput in = mbis_input(m, request, a);
    const AtomGrids grids = becke_grids(m, basis, in.densities, request.threads);
    if (request.becke) {
      set_becke_populations(becke_populations(grids, m.atoms.size(), a.populations.size()), a);
      lap("becke");
    }
    add_mbis_populations(m, grids, in, request, a);
    lap("mbis");
  } else if (request.becke) {
    add_becke_populations(m, basis, request, a);
    lap("becke");
  }
  a.spin = spin_populations(a.populations);
  if (request.fragments) a.fragments = fragment_sums(*request.fragments, a.populations);
  return a;
}

void add_analysis(const Analysis& a, RunReport& r) {
  // How orthonormal the orbitals are was judged, and warned of, by the repair stage.
  r.orthonormality = a.orthonormality;
  r.populations = a.populations;
  r.fragments = a.fragments;
  r.mbis = a.mbis;
  r.natural_orbitals = a.natural;
  r.spin_populations = a.spin;
  for (const std::string& n : a.notes) r.messages.push_back({Severity::note, n});
  for (const std::string& w : a.warnings) r.messages.push_back({Severity::warning, w});
}

GridReport grid_report(const Grid& grid, const Options& o, const DensityOrbitals& orbitals) {
  GridReport g;
  g.counts = grid.counts;
  g.points = grid.points();
  g.origin = grid.origin;
  g.axes = grid.axes;
  g.volume_element = grid.volume_element();
  g.density = o.density;
  g.isovalue = o.isovalue;
  for (double w : orbitals.weights) g.orbital_sum += w;
  return g;
}

void take_contours(const Contours& c, const Options& o, GridReport& g) {
  g.maximum = c.maximum;
  g.minimum = c.minimum;
  // A signed density is drawn at both signs: its isovalues are those of |rho|.
  const bool is_signed = signed_density(o.density, c);
  g.holding_50 = is_signed ? c.abs_holding_50 : c.holding_50;
  g.holding_90 = is_signed ? c.abs_holding_90 : c.holding_90;
  // The FOD's usual 0.005 would draw a spin or odd-electron density as one blob over
  // the molecule, or nothing: those take the contour holding half of theirs.
  g.isovalue = o.isovalue;
  if (o.isovalue_auto || (!o.isovalue_given && (is_signed || odd_density(o.density)))) g.isovalue = g.holding_50;
}

void grid_stage(const Wavefunction& m, const Basis& basis, const Options& o, const DensityFiles& files, RunReport& r,
                double& write_seconds, const std::function<void(RunReport&)>& beside, const std::optional<Grid>& given,
                const DensityOrbitals* odd, std::optional<PageGrid>* page) {
  const Grid grid = choose_grid(o, m, given ? given : given_grid(o));
  const DensityOrbitals orbitals = odd ? *odd : density_orbitals(m, o.density);
  GridReport g = grid_report(grid, o, orbitals);
  g.cube = files.cube;
  g.threads = run_threads(o);
  const std::string title = "smearcube: " + cube_title(m, r, kind_name(g.density)) + " of " + o.input;
  const std::string comment = "written by " + std::string(smearcube_version);
  g.cube_bytes = cube_file_bytes(grid, m.atoms.size(), title.size(), comment.size());
  r.grid = g;

  const bool fod = !odd_density(o.density) && fod_like(m, r);
  ContourHistogram histogram(g.volume_element);
  LateCubeSink cube_sink(grid.counts[2]);
  if (page) cube_sink.page.emplace(files.cube);
  ContourSink sink(cube_sink, histogram);
  std::optional<Progress> progress;
  const auto open_cube = [&] {
    if (beside) beside(r);
    // A cube of gigabytes is rarely meant: a spacing too fine, or a margin too wide.
    if (g.cube_bytes > large_cube_bytes && !o.large)
      fail(files.cube, 0,
           "the cube would take " + readable_bytes(g.cube_bytes) +
               " (more than 2 GB): give --large to write it, or choose a larger --spacing or a smaller --margin");
    // Refused before anything is written: a cube that does not fit would fail part-way.
    if (const std::string refusal = files.cube == "-" ? "" : space_refusal(files.cube, g.cube_bytes); !refusal.empty())
      fail(files.cube, 0, refusal);
    CubeWriter& cube = cube_sink.cube.emplace(files.cube, title, comment, m, grid);
    progress.emplace((fod ? std::string("FOD") : kind_name(g.density) + " density") + " on " +
                         std::to_string(g.points) + " points",
                     grid.counts[0], o.progress);
    cube.on_slab = [&](std::size_t i) { progress->update(i + 1); };
  };
  g.integral = compute_density(basis, orbitals, grid, g.threads, sink, open_cube);
  progress->clear();
  cube_sink.cube->commit();
  write_seconds = cube_sink.cube->write_seconds();
  if (page) *page = cube_sink.page->finish(grid.counts, grid.origin, grid.axes);
  r.files_written.push_back(files.cube);
  const Contours c = histogram.contours();
  take_contours(c, o, g);
  r.grid = g;
  if (const std::string w = integral_warning(g.integral, g.orbital_sum); !w.empty())
    r.messages.push_back({Severity::warning, w});
  // What shows at the isovalue matters only to a picture.
  if (!files.png.empty()) picture_stage(m, o, files, c, r);
}

void picture_stage(const Wavefunction& m, const Options& o, const DensityFiles& files, const Contours& c, RunReport& r) {
  const double isovalue = r.grid ? r.grid->isovalue : o.isovalue;
  PngRequest request;
  request.cube = files.cube;
  request.png = files.png;
  request.isovalue = isovalue;
  request.width = o.png_width;
  request.height = o.png_height;
  request.timeout = o.png_timeout;
  request.atoms = m.atoms;
  const bool index_density = o.density == DensityKind::i_nd || o.density == DensityKind::i_d;
  request.what = index_density         ? "correlation-index density"
                 : odd_density(o.density) ? "odd-electron density"
                 : fod_like(m, r)         ? "FOD"
                                          : "density";
  request.view = o.view;
  request.angles = o.view_angles;
  request.two_signs = signed_density(o.density, c);
  if (o.png_caption && r.grid) {
    const GridReport& g = *r.grid;
    const bool fod = !odd_density(o.density) && fod_like(m, r);
    char text[160];
    std::snprintf(text, sizeof text, "%s, isovalue %s%.3g e/bohr^3, %s %.4f, ", fod ? "FOD" : (kind_name(g.density) + " density").c_str(),
                  request.two_signs ? "+/-" : "", isovalue, fod ? "N_FOD" : "integral", fod ? g.orbital_sum : g.integral);
    std::string file = o.input;
    if (const std::size_t slash = file.find_last_of('/'); slash != std::string::npos) file.erase(0, slash + 1);
    request.caption = text + file;
  }
  // A missing renderer is a failure; a density that shows nothing at the isovalue only
  // leaves the picture out, with a warning (a note for a closed shell) that gives the
  // figures to choose another.
  if (const std::string missing = renderer_missing(request); !missing.empty()) {
    r.errors.push_back(files.png + ": " + missing);
    return;
  }
  if (!c.shows(isovalue) && !(request.two_signs && -c.minimum > isovalue)) {
    // A closed shell's FOD is next to nothing: no picture is then the answer, not a fault.
    const bool closed_shell =
        r.fod && r.alpha.electrons && r.beta.electrons && *r.alpha.electrons == *r.beta.electrons;
    r.messages.push_back({closed_shell ? Severity::note : Severity::warning,
                          "no picture: " + contour_warning(isovalue, c, request.what)});
    PictureReport p;
    p.drawn = false;
    char buf[160];
    std::snprintf(buf, sizeof buf, "the maximum %.2g is below the isovalue %g", c.maximum, isovalue);
    p.not_drawn = c.positive_points == 0 ? "the density is nowhere above zero on the grid" : buf;
    p.isovalue = isovalue;
    r.picture = p;
    return;
  }
  // The cube stays written: a picture that cannot be drawn fails the run on its own.
  try {
    PictureReport p;
    p.seconds = render_png(request, c);
    p.file = files.png;
    p.isovalue = isovalue;
    p.width = o.png_width;
    p.height = o.png_height;
    r.picture = p;
    r.files_written.push_back(files.png);
  } catch (const Error& e) {
    r.errors.push_back(e.what());
  }
}

std::string page_text(const Wavefunction& m, const Options& o, const RunReport& r, std::optional<PageGrid> grid) {
  // The page opens on the picture's view (a planar molecule tilted so that its lobes
  // show): its atoms and its grid turned as the picture turns them.
  PngRequest view;
  view.atoms = m.atoms;
  view.view = o.view;
  view.angles = o.view_angles;
  const std::array<Vec3, 3> turn = picture_rotation(view);
  const auto turned = [&](const Vec3& v) {
    Vec3 t{};
    for (int i = 0; i < 3; ++i) t[i] = turn[i][0] * v[0] + turn[i][1] * v[1] + turn[i][2] * v[2];
    return t;
  };
  std::vector<Atom> atoms = m.atoms;
  for (Atom& a : atoms) a.position = turned(a.position);
  if (grid) {
    grid->origin = turned(grid->origin);
    for (Vec3& axis : grid->axes) axis = turned(axis);
  }
  return render_page(r, atoms, grid ? &*grid : nullptr, o.summary_page);
}

void page_stage(const Wavefunction& m, const Options& o, const DensityFiles& files, RunReport& r,
                std::optional<PageGrid> grid) {
  r.files_written.push_back(files.html);
  const std::string page = page_text(m, o, r, std::move(grid));
  try {
    PartialFile out(files.html);
    out.write(page);
    out.commit();
  } catch (const Error& e) {
    r.files_written.pop_back();
    r.errors.push_back(e.what());
  }
}

namespace {

// The options of the computation, without the names of its outputs (the request's files).
Options settings_of(const Options& o) {
  Options s = o;
  s.output.clear();
  s.density_output.clear();
  s.png_file.clear();
  s.html_file.clear();
  s.write_molden.clear();
  return s;
}

}  // namespace

Request single_request(const Options& o) { return Request{settings_of(o), single_run_files(o)}; }

Request many_request(const Options& o, const std::string& input, int threads) {
  Request r{settings_of(o), many_run_files(o, input)};
  r.settings.input = input;
  r.settings.inputs.clear();
  r.settings.threads = threads;
  r.settings.progress = false;
  return r;
}

RunReport run_pipeline(const Options& o, const std::function<void(const RunReport&)>& before_grid) {
  return run(Source::file(o.input), single_request(o), before_grid).report;
}

namespace {

// One run's stages in order, each a step of its own; what a stage leaves for the next
// is held here.
class RunSteps {
 public:
  RunSteps(const Source& source, const Request& request, const std::function<void(const RunReport&)>& before_grid)
      : source_(source), request_(request), o_(request.settings), before_grid_(before_grid) {}
  RunResult go();

 private:
  template <class Step>
  void timed(const char* stage, Step&& step);
  void read();
  void prepare();
  void write_molden_copy();
  AnalysisRequest analysis_request() const;
  void analyse_only(const AnalysisRequest& request);
  void analyse_then_grid(const AnalysisRequest& request, const DensityFiles& files);
  void analyse_beside_grid(const AnalysisRequest& request, const DensityFiles& files);
  void add_grid_timings(const Analysis& a, double write_seconds);
  std::optional<PageGrid>* page_grid_for(const DensityFiles& files) { return files.html.empty() ? nullptr : &page_grid_; }
  RunResult result();

  const Source& source_;
  const Request& request_;
  const Options& o_;
  const std::function<void(const RunReport&)>& before_grid_;
  const Clock::time_point start_ = Clock::now();
  RunReport r_;
  std::optional<Grid> given_;
  Wavefunction m_;
  std::vector<Message> read_messages_;
  RepairChecks checks_;
  std::vector<Fragment> fragments_;
  FileOccupations file_;
  std::shared_ptr<const Basis> basis_;
  std::optional<PageGrid> page_grid_;
  std::optional<DensityOrbitals> natural_;
};

template <class Step>
void RunSteps::timed(const char* stage, Step&& step) {
  const Clock::time_point t = Clock::now();
  try {
    step();
  } catch (const std::bad_alloc& e) {
    // Says where; the stage's threads are joined and its partial files removed by now.
    const bool said = dynamic_cast<const OutOfMemory*>(&e);
    throw OutOfMemory(std::string(stage) + " stage of " + o_.input + (said ? std::string(": ") + e.what() : ""));
  }
  r_.timings.push_back({stage, seconds_since(t)});
}

void RunSteps::read() {
  // A file of a megabyte holds a basis large enough for OpenBLAS, which is loaded
  // beside the reading.
  struct stat st{};
  std::optional<Task> blas;
  const std::size_t size = source_.text ? source_.text->size()
                           : source_.wavefunction || ::stat(o_.input.c_str(), &st) != 0 ? 0
                                                                                       : static_cast<std::size_t>(st.st_size);
  if (size >= (1 << 20) || (source_.wavefunction && source_.wavefunction->basis_size >= threaded_eigen_from))
    blas.emplace(preload_blas, o_.threads);
  timed("read", [&] {
    Read read = read_stage(source_, o_, r_);
    m_ = std::move(read.model);
    read_messages_ = std::move(read.messages);
  });
  if (blas) blas->wait();
}

// The file as the density takes it: repaired, its fragments known, its weights set.
void RunSteps::prepare() {
  timed("repair", [&] { checks_ = repair_stage(m_, o_, r_); });
  describe_basis(m_, r_);
  // Fragments that do not fit the molecule are refused before any work on it.
  fragments_ = resolve_fragments(o_.fragments, m_.atoms, m_.source);
  if (!o_.fod_scan.empty()) timed("scan", [&] { fod_scan_stage(m_, o_, r_); });
  // The natural orbitals are those of the file's occupations, not of FOD weights.
  file_ = file_occupations(m_);
  timed("weights", [&] { weights_stage(m_, o_, r_); });
  // A density the file stores has come in as its natural orbitals in the orbitals' place.
  if (!o_.stored_density.empty()) file_ = file_occupations(m_);
}

void RunSteps::write_molden_copy() {
  const std::string& molden = request_.files.molden;
  if (molden.empty()) return;
  // A molden input keeps its own text (sections and comments) with the weights in
  // place; any other format is written as a molden file of its own.
  if (m_.format == "molden") write_molden_weights(o_.input, m_, molden);
  else write_molden_file(m_, molden);
  r_.files_written.push_back(molden);
}

AnalysisRequest RunSteps::analysis_request() const {
  return AnalysisRequest{&file_,    o_.density, o_.becke, o_.threads, &checks_, o_.unpaired,
                         o_.fragments.empty() ? nullptr : &fragments_, o_.mbis};
}

void RunSteps::analyse_only(const AnalysisRequest& request) {
  const Analysis a = analysis_stage(m_, *basis_, request);
  natural_ = a.odd;
  add_analysis(a, r_);
  r_.timings.insert(r_.timings.end(), a.timings.begin(), a.timings.end());
}

// The grid needs the natural orbitals, or the eigensolver of a large basis needs the
// budget's threads free: the analysis comes first.
void RunSteps::analyse_then_grid(const AnalysisRequest& request, const DensityFiles& files) {
  const Analysis a = analysis_stage(m_, *basis_, request);
  natural_ = a.odd;
  double write_seconds = 0.0;
  timed("grid", [&] {
    grid_stage(
        m_, *basis_, o_, files, r_, write_seconds,
        [&](RunReport& partial) {
          add_analysis(a, partial);
          if (before_grid_) before_grid_(partial);
        },
        given_, a.odd ? &*a.odd : nullptr, page_grid_for(files));
  });
  add_grid_timings(a, write_seconds);
}

// The overlap and the populations are worked out while the grid's threads start on it;
// a run that prints as it goes shows them, and then the grid's size, before the cube is
// written.
void RunSteps::analyse_beside_grid(const AnalysisRequest& request, const DensityFiles& files) {
  double write_seconds = 0.0;
  Analysis a;
  timed("grid", [&] {
    grid_stage(m_, *basis_, o_, files, r_, write_seconds, [&](RunReport& partial) {
      a = analysis_stage(m_, *basis_, request);
      natural_ = a.odd;
      add_analysis(a, partial);
      if (before_grid_) before_grid_(partial);
    }, given_, nullptr, page_grid_for(files));
  });
  add_grid_timings(a, write_seconds);
}

// The analysis' stages go before the grid's time, the cube's writing after it.
void RunSteps::add_grid_timings(const Analysis& a, double write_seconds) {
  r_.timings.insert(r_.timings.end() - 1, a.timings.begin(), a.timings.end());
  r_.timings.push_back({"write", write_seconds});
}

RunResult RunSteps::result() {
  r_.seconds = seconds_since(start_);
  RunResult result;
  result.natural_density = std::move(natural_);
  result.report = std::move(r_);
  result.wavefunction = std::make_shared<const Wavefunction>(std::move(m_));
  result.basis = basis_;
  result.read_messages = std::move(read_messages_);
  return result;
}

RunResult RunSteps::go() {
  // Outputs that cannot be written, and a grid that cannot be, are refused before the
  // input is read (--like's cube also without a cube of its own).
  check_outputs(request_);
  given_ = o_.write_cube || !o_.like.empty() ? given_grid(o_) : std::nullopt;
  read();
  prepare();
  // The density of the file's occupations is not an FOD: its default cube says so.
  const DensityFiles& files = request_.files.of(r_.occupation_density);
  write_molden_copy();
  basis_ = std::make_shared<const Basis>(m_);
  // The file's orbitals as read are those analysed unless a stored density took their place.
  if (!o_.stored_density.empty()) checks_.orthonormality.reset();
  const AnalysisRequest analysis = analysis_request();
  if (!o_.write_cube) analyse_only(analysis);
  else if (odd_density(o_.density) || basis_->size() >= threaded_eigen_from) analyse_then_grid(analysis, files);
  else analyse_beside_grid(analysis, files);
  if (!files.html.empty()) timed("page", [&] { page_stage(m_, o_, files, r_, std::move(page_grid_)); });
  return result();
}

}  // namespace

RunResult run(const Source& source, const Request& request, const std::function<void(const RunReport&)>& before_grid) {
  return RunSteps(source, request, before_grid).go();
}

Grid grid_for(const Options& o, const Wavefunction& m) { return choose_grid(o, m, given_grid(o)); }

DensityOrbitals density_of(const RunResult& run, DensityKind kind) {
  if (odd_density(kind)) {
    if (!run.natural_density) fail(run.report.input, 0, "the run has no natural orbitals of that density");
    return *run.natural_density;
  }
  return density_orbitals(*run.wavefunction, kind);
}

std::string cube_heading(const RunResult& run, DensityKind kind) {
  return "smearcube: " + cube_title(*run.wavefunction, run.report, kind_name(kind)) + " of " + run.report.input;
}

}  // namespace smear::cube
