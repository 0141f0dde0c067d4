#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/message.h"
#include "grid/grid.h"
#include "model/wavefunction.h"

namespace smear::cube {

struct FormatEntry;

// Everything one run of smearcube found out about one input, gathered before anything
// is printed: the renderers (text here; JSON and tables elsewhere) read only this.

// The word that leads the message's line: "note", "warning".
const char* severity_word(Severity s);

// The weights' sum per spin, a restricted file's split evenly between the spins: N_FOD
// per spin when the weights are FOD weights.
struct SpinSums {
  double alpha = 0.0, beta = 0.0, total = 0.0;
};

// The shells of one angular momentum in the basis.
struct ShellType {
  int l = 0;
  bool spherical = false;
  std::size_t shells = 0;
};

// The orbitals of one spin (in a restricted file: all of them, under alpha).
struct SpinReport {
  std::size_t orbitals = 0;
  double occupation_sum = 0.0;  // of the weights the density uses: the file's, or the FOD weights of --fod
  std::optional<double> fermi_level;  // hartree, when the weights were computed at a temperature
  std::optional<int> electrons;       // the electron count the Fermi level was solved for
};

// Populations of one atom in one density.
struct AtomPopulation {
  std::string symbol;
  double mulliken = 0.0, loewdin = 0.0;
  std::vector<double> mulliken_by_l, loewdin_by_l;  // s, p, d, ... up to the basis's highest l
  std::optional<double> becke;  // the electrons in the atom's Becke cell (--partition becke)
  std::optional<double> mbis;   // the electrons of the atom's MBIS share (--partition mbis)
};

struct DensityPopulations {
  DensityKind density = DensityKind::total;  // total, alpha or beta; or the odd-electron density asked for
  bool loewdin = true;  // false: left out (a basis of primitives has no functions of its own to orthogonalise)
  std::vector<AtomPopulation> atoms;
  double mulliken_sum = 0.0, loewdin_sum = 0.0;
  std::optional<double> becke_sum;  // on the atoms' grids, against the analytic mulliken_sum
  std::optional<double> mbis_sum;   // likewise
};

// One density's populations summed over a fragment's atoms (in the atoms' order), as
// DensityPopulations gives them per atom.
struct FragmentPopulations {
  DensityKind density = DensityKind::total;
  double mulliken = 0.0;
  std::optional<double> loewdin, becke, mbis;  // as the atoms have them
  std::vector<double> mulliken_by_l, loewdin_by_l;
};

// The MBIS atoms (--partition mbis): their pro-atoms fitted to the total density of the
// file's own occupations (whatever density the run puts on its grid), its electrons per
// atom and the charges they leave.
struct MbisReport {
  std::vector<double> charges;     // per atom: its nuclear charge (pseudopotential cores off) - population
  std::vector<double> population;  // per atom, of the total density
  double population_sum = 0.0;
  double analytic_sum = 0.0;       // the occupations' sum: the electrons the total density holds
  int iterations = 0;
  bool converged = false;
  double last_change = 0.0;        // the largest change of a charge in the last iteration
};
struct FragmentReport {
  std::string name;
  std::vector<std::size_t> atoms;  // from 1, ascending
  std::vector<FragmentPopulations> densities;  // one per row of populations, in their order
};

// The natural orbitals of the file's density and the static correlation they show.
struct NaturalOrbitalReport {
  std::string source;  // "file", "unrestricted density" or "closed shell"
  std::vector<double> occupations;  // all, descending
  int electrons = 0;
  double n_d = 0.0, n_u = 0.0, n_u_nl = 0.0;
  std::optional<double> y0, y1;
  double i_t = 0.0, i_d = 0.0, i_nd = 0.0;  // Matito's, from the natural spin orbitals
  // Each occupation's orbital in the file (from 1) when the natural orbitals are the
  // file's own; empty when they were found by diagonalising the density.
  std::vector<std::size_t> file_orbital;
};

// N_FOD at one temperature of a scan (--fod T1:T2:STEP).
struct FodScanPoint {
  double temperature = 0.0;
  double alpha = 0.0, beta = 0.0, total = 0.0;
};

struct GridReport {
  std::array<std::size_t, 3> counts{};
  std::size_t points = 0;
  Vec3 origin{};
  std::array<Vec3, 3> axes{};  // bohr
  double volume_element = 0.0;  // bohr^3
  DensityKind density = DensityKind::total;
  std::string cube;             // the file written
  int threads = 0;
  std::uint64_t cube_bytes = 0;  // the cube's size on disk
  double integral = 0.0;
  double orbital_sum = 0.0;  // the sum of the weights of the density put on the grid
  // What a contour picture can show: the maximum on the grid, and the isovalues whose
  // enclosed region holds 50 % and 90 % of the integral (of the density's positive part).
  double maximum = 0.0, minimum = 0.0;
  double holding_50 = 0.0, holding_90 = 0.0;
  double isovalue = 0.0;  // the contour drawn: the one given, else 0.005; holding_50 with auto and for signed and odd densities
};

struct PictureReport {
  // false: not drawn, because the density shows nothing at the isovalue (a warning
  // says so, a note for a closed shell; the run still succeeds). `not_drawn` gives why.
  bool drawn = true;
  std::string not_drawn;
  std::string file;
  double isovalue = 0.0;
  int width = 0, height = 0;
  double seconds = 0.0;  // the renderer's
};

// One orbital as the density uses it: the file's occupation and the weight it carries
// (the FOD weight with --fod, else the occupation). index counts the orbitals of its
// spin in file order, from 1.
struct OrbitalRow { Spin spin; std::size_t index; std::optional<double> energy; double occupation; double weight; };

struct StageTime {
  std::string stage;  // "read", "repair", "scan", "weights", "overlap", "orthonormality", "populations", "natural",
                      // "becke", "mbis", "grid", "write"
  double seconds = 0.0;
};

struct RunReport {
  std::string input;
  // The format the file was read as; null for a wavefunction no reader made (built in
  // memory), which `built_as` names ("arrays"). format_name gives either.
  const FormatEntry* format = nullptr;
  std::string built_as;
  std::string title;     // the file's title
  std::string producer;  // the program that wrote the file, when the file tells (else empty)
  // How the file's functions were read: "as written", or the correction of a known
  // producer's dialect that the repair stage applied.
  std::string convention = "as written";
  struct ConventionTry {
    std::string name;
    double orthonormality = 0.0;  // max |C^T S C - 1| under it
  };
  // The conventions tried, in order, the textbook one (as written) first.
  std::vector<ConventionTry> conventions_tried;
  double orthonormality_as_written = 0.0;

  std::size_t atoms = 0, shells = 0, functions = 0;
  std::vector<ShellType> shell_types;  // l = 0 up to the highest l of the basis

  bool restricted = true;  // one set of orbitals, all alpha, each holding two electrons
  SpinReport alpha, beta;
  double occupation_total = 0.0;
  SpinSums spin_sums;  // N_FOD per spin with FOD weights
  std::optional<double> temperature;  // kelvin, when the weights were computed at one
  std::string functional;             // the functional that gave the temperature, if one did
  std::optional<double> exact_exchange;  // its fraction a_x, which set the temperature
  bool short_range = false;              // a_x is the short-range fraction of a range-separated hybrid
  bool electrons_given = false;          // the count came from --electrons or --charge
  // The file's occupations as they are, all integers, no weights computed: the density
  // is a ground state's (`density` names which one), not an FOD.
  bool ground_state = false;
  // The file's occupations, not FOD weights (no weights computed, and the lowest orbital
  // holds half an electron or more): a ground state's or a smeared or correlated
  // calculation's density, not an FOD. Holds whenever ground_state does.
  bool occupation_density = false;
  // The orbitals' occupations are the file's; otherwise the aufbau filling of its electron
  // counts (fchk files hold none), which the orbital table shows as the occupations.
  bool occupations_from_file = true;
  DensityKind density = DensityKind::total;
  bool fod = false;  // the weights are FOD weights computed at `temperature`
  std::optional<int> unpaired;  // of one set of orbitals read as both spins
  int electrons = 0;                  // the atoms', without pseudopotential cores and ghosts

  double orthonormality = 0.0;  // max |C^T S C - 1| over both spins
  std::vector<DensityPopulations> populations;  // total, then alpha and beta when there are beta orbitals
  // alpha - beta per atom, with alpha and beta populations (none otherwise): its atoms'
  // shell columns and sums as a DensityPopulations of the spin density.
  std::optional<DensityPopulations> spin_populations;
  std::optional<MbisReport> mbis;                // --partition mbis
  std::vector<FragmentReport> fragments;         // --fragments
  std::optional<NaturalOrbitalReport> natural_orbitals;  // none when the file's occupations are FOD weights
  std::vector<FodScanPoint> fod_scan;
  std::vector<OrbitalRow> orbitals;   // every orbital, alpha then beta as the file gives them

  std::optional<GridReport> grid;
  std::optional<PictureReport> picture;

  std::vector<Message> messages;  // in the order the stages gave them
  // Failures that did not stop the run (the picture, when the cube was written): the
  // run still ends with status 1. One line each, as the console shows them.
  std::vector<std::string> errors;
  std::vector<std::string> files_written;
  std::vector<StageTime> timings;
  double seconds = 0.0;  // the whole run
};

// The lines of the messages of one severity, each led by its word ("warning: ..."), in
// their order; and how many there are.
std::vector<std::string> message_lines(const RunReport& r, Severity s);
std::size_t message_count(const RunReport& r, Severity s);
// "molden", "fchk", "wfx", "wfn", or what a wavefunction built in memory is built as.
std::string format_name(const RunReport& r);

// The console text of a report: what goes to standard output, and the warnings, notes
// and errors for standard error (each led by the input's name).
struct ReportText {
  std::string out, err;
};
// `verbose`: every density's populations, by shell type too; otherwise those of the
// density asked for, with the spin populations beside them when the file has both spins.
ReportText render_text(const RunReport& r, bool verbose = false);

// The report in one line, for -q: the file, its N_FOD (or, for a density that is not an
// FOD, its grid integral, or without a grid its occupations' sum) and its warnings:
//   benzene.molden: N_FOD 0.034167, 0 warnings
std::string quiet_line(const RunReport& r);

// Atom indices as runs: 1, 2, 3, 5 as "1-3,5".
std::string atom_ranges(const std::vector<std::size_t>& atoms);

// One line of the stages' times and shares of the run, e.g.
//   timings       : read 0.039 s (3.0 %), ..., grid 1.210 s (92.4 %), total 1.310 s
// The analysis stages run beside the grid, so the shares can add up to more than 100 %.
std::string timings_text(const RunReport& r);

// The parts of the standard output one after the other, for a run that prints as it
// goes: what comes before the grid is computed (the file, basis, orbitals and
// populations, then the grid's size and the cube's size on disk), and the rest.
// render_text's out is the two joined.
std::string render_before_grid(const RunReport& r, bool verbose = false);
std::string render_after_grid(const RunReport& r);

}  // namespace smear::cube
