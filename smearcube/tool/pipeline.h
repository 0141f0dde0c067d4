#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "analysis/natural_orbitals.h"
#include "base/version.h"
#include "formats/read.h"
#include "model/basis.h"
#include "grid/isovalues.h"
#include "model/wavefunction.h"
#include "tool/options.h"
#include "tool/output_names.h"
#include "report/page_grid.h"
#include "report/report.h"
#include "report/page_grid.h"

namespace smear::cube {

// One run over one input file. Each stage fills its part of the report; nothing is
// printed on the way (only the progress bar of the grid, on a terminal):
//
//   read -> repair -> weights -> analysis (overlap, orthonormality, populations; on its
//   own thread, beside the grid) -> grid (the density, written as a cube)
//
// Once the weights are known, the request's files for that density are the run's
// (RunFiles::of) and --write-molden's file is written.
// A failure in any stage throws Error; no cube is then left behind.
// `before_grid`, when given, sees the report just before the grid is computed (its
// populations, the grid's size and the cube's size on disk filled in).

// What a run computes and which files it writes, made from the options once and read,
// never changed, by the stages: `settings` are the options of the computation (their
// output names are cleared: `files` holds them).
struct Request {
  Options settings;
  RunFiles files;
};
// The request of a run over the options' one input.
Request single_request(const Options& o);
// The request of `input`'s run among many, on `threads` threads, its files named after it.
Request many_request(const Options& o, const std::string& input, int threads);

// The run of the options' one input, as the command line's single-file mode runs it.
RunReport run_pipeline(const Options& o, const std::function<void(const RunReport&)>& before_grid = {});

// Where a run's orbitals come from: the file `name` (a path, or "-" for standard input),
// text in memory named `name`, or a wavefunction already read or built, with what its
// reader said of the file (the run's report gives it as for a file it reads).
struct Source {
  std::string name;
  std::optional<std::string> text;
  std::shared_ptr<const Wavefunction> wavefunction;
  std::vector<Message> messages;

  static Source file(std::string path) { return Source{std::move(path), std::nullopt, nullptr, {}}; }
  static Source memory(std::string name, std::string text) {
    return Source{std::move(name), std::move(text), nullptr, {}};
  }
  static Source of(std::shared_ptr<const Wavefunction> w, std::vector<Message> messages = {}) {
    std::string name = w->source;
    return Source{std::move(name), std::nullopt, std::move(w), std::move(messages)};
  }
};

// What a run leaves for those who go on with it: the report, and the orbitals with the
// weights the density is made of (after the repair), their basis, and the natural
// orbitals of a natural-orbital density asked for.
struct RunResult {
  RunReport report;
  std::shared_ptr<const Wavefunction> wavefunction;
  std::shared_ptr<const Basis> basis;
  std::optional<DensityOrbitals> natural_density;
  std::vector<Message> read_messages;  // what the reader said of the file (in the report too)
};

// The run as a library function: the command line and the Python module both call it.
// `request.settings.input` names the source in the report; the request's files are
// written (none with write_cube false, no --png, --html or --write-molden).
RunResult run(const Source& source, const Request& request,
              const std::function<void(const RunReport&)>& before_grid = {});

// The stages one by one.

// Reads the input; fills the input's name, title and the basis counts, and gives the
// reader's notes to the report's messages.
Read read_stage(const Options& o, RunReport& r);
struct Source;
Read read_stage(const Source& source, const Options& o, RunReport& r);

// Turns a file written in a known producer's dialect into the textbook conventions and
// says which correction it applied in r.convention ("as written" when none), with a
// note. When the orbitals are orthonormal under no convention: a warning up to
// printed_digits_limit (the file's digits), beyond it a failure, or with --force a
// warning.
// The overlap of the basis and the orthonormality of the orbitals as the repair stage
// found them, for the analysis while the file stays as read (the largest products of a
// large basis are then not done twice).
struct RepairChecks {
  std::optional<Matrix> overlap;
  std::optional<double> orthonormality;
};
RepairChecks repair_stage(Wavefunction& m, const Options& o, RunReport& r);

// N_FOD at each temperature of --fod T1:T2:STEP, from the file's orbital energies.
void fod_scan_stage(const Wavefunction& m, const Options& o, RunReport& r);

// The weights the density is made of, per spin: the file's occupations, or the FOD
// weights of --fod/--functional; every orbital's row (file occupation and weight), and
// whether the density is a ground state's (integer occupations, nothing computed). Notes
// when their sum is far from the atoms' electron count, and when pseudopotentials
// leave the populations counting valence electrons only; warns when the highest
// orbital of a spin carries weight.
void weights_stage(Wavefunction& m, const Options& o, RunReport& r);

// Orthonormality of the orbitals under the basis and Mulliken and Loewdin populations
// per atom, per shell type, for the total density and, with beta orbitals, per spin;
// the natural orbitals of the file's occupations (`file`, kept before the weights
// stage; null: the wavefunction's own) and the correlation indices; with an
// odd-electron density asked for, its orbitals and populations; with `becke`, Becke
// populations of every density; with `mbis`, MBIS atoms and their populations of every density;
// with alpha and beta populations, the spin populations.
struct AnalysisRequest {
  const FileOccupations* file = nullptr;
  DensityKind density = DensityKind::total;
  bool becke = false;
  int threads = 0;
  const RepairChecks* checks = nullptr;  // what holds of the analysed file
  std::optional<int32_t> unpaired;        // --unpaired: a restricted file's spin
  const std::vector<Fragment>* fragments = nullptr;  // whose populations to sum
  bool mbis = false;  // MBIS atoms of the file's total density, their weights on every density
};
struct Analysis {
  double orthonormality = 0.0;
  std::vector<DensityPopulations> populations;
  std::vector<FragmentReport> fragments;
  std::optional<NaturalOrbitalReport> natural;
  std::optional<DensityOrbitals> odd;  // the odd-electron density asked for
  std::optional<DensityPopulations> spin;  // alpha - beta per atom, with beta orbitals
  std::optional<MbisReport> mbis;
  std::vector<std::string> notes, warnings;
  std::vector<StageTime> timings;  // overlap, orthonormality, populations, natural, becke
};
// On up to request.threads threads of the budget (0: all of it).
Analysis analysis_stage(const Wavefunction& m, const Basis& basis, const AnalysisRequest& request = {});
// The spin populations (alpha - beta per atom) of a report's alpha and beta rows; none
// without both.
std::optional<DensityPopulations> spin_populations_of(const std::vector<DensityPopulations>& rows);
// Puts an analysis into the report.
void add_analysis(const Analysis& a, RunReport& r);

// The density on the grid the options ask for, written as a cube file, with its
// maximum and the isovalues that hold 50 % and 90 % of it; refused before anything is
// written when the cube would not fit on its file system. Warns when the integral is
// off the orbital sum by more than 1 % and when nothing shows at the isovalue; draws
// the picture when asked to. write_seconds: how much of it the writing of the cube took
// on the calling thread. `beside` runs on the calling thread while the grid is being
// computed, with r.grid set and before the cube file is made (work to overlap with the
// grid, the report so far to print).
// `given`: the grid of --like or an explicit grid when already read (read here when not);
// `orbitals`, when given, the density to put on the grid (one of natural orbitals).
// `files`: the cube, the picture and the page of the density; `page`, when given,
// receives the grid packed for the page from the values written.
void grid_stage(const Wavefunction& m, const Basis& basis, const Options& o, const DensityFiles& files, RunReport& r,
                double& write_seconds,
                const std::function<void(RunReport&)>& beside = {}, const std::optional<Grid>& given = {},
                const DensityOrbitals* orbitals = nullptr, std::optional<PageGrid>* page = nullptr);

// The picture (files.png) of the cube just written (files.cube); a failure goes into
// r.errors, the cube stays.
void picture_stage(const Wavefunction& m, const Options& o, const DensityFiles& files, const Contours& c, RunReport& r);

// The HTML page of the run (files.html), with the grid the run packed as it wrote the
// cube (none: the page has no 3D view); a failure goes into r.errors.
void page_stage(const Wavefunction& m, const Options& o, const DensityFiles& files, RunReport& r,
                std::optional<PageGrid> grid);

// The grid's part of the report before the density is on it: its points and axes, the
// density's kind and the sum of its orbitals' weights, and the isovalue asked for.
GridReport grid_report(const Grid& grid, const Options& o, const DensityOrbitals& orbitals);

// The grid's part of the report once the density is on it: its extremes, the isovalues
// holding 50 % and 90 % (of |rho| for a signed density) and the isovalue drawn.
void take_contours(const Contours& c, const Options& o, GridReport& g);

// For those who put a run's density on grids of their own (the Python module): the grid
// the options ask for (their spacing and margin, explicit grid or --like), the orbitals
// and weights of the density they name, and the cube's title line as the run writes it.
Grid grid_for(const Options& o, const Wavefunction& m);
DensityOrbitals density_of(const RunResult& run, DensityKind kind);
std::string cube_heading(const RunResult& run, DensityKind kind);
// The page of a run with the grid given (none: no 3D view), turned as the picture is.
std::string page_text(const Wavefunction& m, const Options& o, const RunReport& r, std::optional<PageGrid> grid);

}  // namespace smear::cube
