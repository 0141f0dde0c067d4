#include "tool/options.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "analysis/functionals.h"
#include "formats/format_table.h"
#include "formats/molden/dialects.h"
#include "numeric/thread_budget.h"

namespace smear::cube {
namespace {

double parse_number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) throw UsageError(option + " takes a number, not \"" + text + "\"");
  return v;
}

// A whole number from `low` to `high`, or the refusal `message`.
double parse_whole(const std::string& option, const std::string& text, double low, double high,
                   const std::string& message) {
  const double v = parse_number(option, text);
  if (v < low || v > high || v != std::floor(v)) throw UsageError(message);
  return v;
}

std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

// T1:T2:STEP: T1, T1 + STEP, ... up to T2 (within a millionth of a step of it).
std::vector<double> parse_temperature_range(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ':');) parts.push_back(part);
  if (parts.size() != 3 || text.back() == ':') throw UsageError("--fod takes T or T1:T2:STEP, not \"" + text + "\"");
  const double first = parse_number("--fod", parts[0]), last = parse_number("--fod", parts[1]),
               step = parse_number("--fod", parts[2]);
  if (first <= 0) throw UsageError("--fod takes temperatures in kelvin above 0");
  if (last < first) throw UsageError("--fod T1:T2:STEP needs T2 at least T1");
  if (step <= 0) throw UsageError("--fod T1:T2:STEP needs a STEP above 0");
  constexpr double most = 100000;
  const double count = std::floor((last - first) / step + 1e-6) + 1;
  if (count > most) throw UsageError("--fod T1:T2:STEP gives more than 100000 temperatures");
  std::vector<double> t;
  for (double k = 0; k < count; ++k) t.push_back(first + k * step);
  return t;
}

// Whether a command-line word is a file name ending in `ending` (in any case).
bool ends_in(const std::string& arg, const std::string& ending) {
  if (arg.size() <= ending.size() || arg[0] == '-') return false;
  std::string end = arg.substr(arg.size() - ending.size());
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ending;
}
bool names_a_png(const std::string& arg) { return ends_in(arg, ".png"); }
bool names_an_html(const std::string& arg) { return ends_in(arg, ".html"); }

bool names_a_json(const std::string& arg) {
  if (arg == "-") return true;
  if (arg.size() < 6 || arg[0] == '-') return false;
  std::string end = arg.substr(arg.size() - 5);
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".json";
}

bool names_a_number(const std::string& arg) {
  char* end = nullptr;
  std::strtod(arg.c_str(), &end);
  return !arg.empty() && *end == '\0';
}

// A temperature or a range of them, T1:T2:STEP (its parts read later).
bool names_a_temperature(const std::string& arg) {
  if (names_a_number(arg)) return true;
  return !arg.empty() && arg.find(':') != std::string::npos && std::isdigit(static_cast<unsigned char>(arg[0]));
}

// Pieces of text filled into lines of at most `width` characters, for the help's column.
std::string wrapped(const std::vector<std::string>& pieces, std::size_t width = 62) {
  std::string out, line;
  for (const std::string& piece : pieces) {
    if (!line.empty() && line.size() + 1 + piece.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + piece;
  }
  return out + line;
}
std::string wrapped(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return wrapped(words);
}

// "a, b or c" from a table's names.
std::string listed(const std::vector<std::string>& names, const char* last = " or ") {
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
  return text;
}

std::vector<std::string> dialect_names() {
  std::vector<std::string> names;
  for (const Dialect& d : dialects()) names.emplace_back(d.name);
  return names;
}

std::vector<std::string> density_kinds() {
  std::vector<std::string> names;
  for (const DensityName& d : density_names) names.emplace_back(d.name);
  return names;
}

// The functional table's names with their a_x.
const char* functional_help() {
  static const std::string text = [] {
    std::string t = "FOD weights at T = 20000 K x a_x + 5000 K from the functional's\n"
                    "exact-exchange fraction a_x (case, - and _ ignored; * short-range):\n";
    std::vector<std::string> entries;
    for (const Functional& f : functionals()) {
      char entry[48];
      std::snprintf(entry, sizeof entry, "%s %g%s%s", std::string(f.name).c_str(), f.exact_exchange,
                    f.short_range ? "*" : "", &f == &functionals().back() ? "" : ",");
      entries.emplace_back(entry);
    }
    return t + wrapped(entries);
  }();
  return text.c_str();
}

const char* convention_help() {
  static const std::string text = wrapped("read the file under one producer's conventions: " +
                                          listed(dialect_names()) +
                                          " (default: the first under which the orbitals are orthonormal)");
  return text.c_str();
}

const char* density_help() {
  static const std::string text = [] {
    std::vector<std::string> plain, natural;
    for (const DensityName& d : density_names)
      if (d.natural_weight.empty()) plain.emplace_back(d.name);
      else natural.push_back(std::string(d.name) + ", " + std::string(d.natural_weight));
    return wrapped(listed(plain) + " (default total), or file:NAME, a density the file stores (fchk: file:SCF, "
                   "file:CC, ...); or of the natural orbitals (occupations n): " + listed(natural, ", or "));
  }();
  return text.c_str();
}

// One command-line option: how it is spelled, what it takes, its help and what it sets.
// The usage text and the parser are both made from the table below.
struct OptionRow {
  const char* short_name;  // "-o", or "" for none
  const char* long_name;   // "--output"
  const char* argument;    // "FILE" as the help shows it; "" for a flag
  // An argument the option may go without: whether the next command-line word is its
  // argument (the option's own --name=VALUE always is). Null: the argument is required.
  bool (*optional_argument)(const std::string& next);
  const char* help;  // a new line goes on under the first
  // `value` is null for a flag, and for an optional argument not given.
  void (*set)(Options& o, const std::string& spelled, const std::string* value);
};

const std::vector<OptionRow>& option_table() {
  static const std::vector<OptionRow> rows = {
      {"-o", "--output", "FILE", nullptr, "cube file to write, - for standard output (default fod.cube,\n"
       "density.cube for a ground state's occupations; one input only)",
       [](Options& o, const std::string&, const std::string* v) {
         o.output = *v;
         o.output_given = true;
       }},
      {"", "--png", "[FILE]", names_a_png,
       "also draw the density as a PNG picture (default: the cube's\n"
       "name with .png); needs Jmol (default-jre-headless libjmol-java)",
       [](Options& o, const std::string&, const std::string* v) {
         o.png = true;
         if (!v) return;
         if (v->empty()) throw UsageError("--png= needs a file name");
         o.png_file = *v;
       }},
      {"", "--isovalue", "V", nullptr,
       "the picture's contour in e/bohr^3 (default 0.005; 0.002 for weak\n"
       "cases; auto: the one holding 90 % of the grid integral)",
       [](Options& o, const std::string& s, const std::string* v) {
         o.isovalue_auto = *v == "auto";
         if (o.isovalue_auto) return;
         o.isovalue = parse_number(s, *v);
         if (!(o.isovalue > 0)) throw UsageError("--isovalue takes a number above zero");
       }},
      {"", "--view", "FACE|TILT|X,Y,Z", nullptr,
       "the picture's view: the widest plane face-on, turned 50\n"
       "degrees about the widest axis (planar molecules by default),\n"
       "or X, Y, Z degrees about the picture's axes (across, up,\n"
       "towards the viewer) from face-on",
       [](Options& o, const std::string& s, const std::string* v) {
         std::string upper = *v;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         if (upper == "FACE" || upper == "TILT") {
           o.view = upper == "FACE" ? "face" : "tilt";
           return;
         }
         const auto parts = split_commas(*v);
         if (parts.size() != 3) throw UsageError("--view takes FACE, TILT or X,Y,Z (degrees)");
         o.view = "angles";
         o.view_angles = Vec3{parse_number(s, parts[0]), parse_number(s, parts[1]), parse_number(s, parts[2])};
       }},
      {"", "--png-size", "W,H", nullptr, "the picture's size in pixels (default 1024,768)",
       [](Options& o, const std::string& s, const std::string* v) {
         const auto parts = split_commas(*v);
         if (parts.size() != 2) throw UsageError("--png-size takes W,H");
         const char* message = "--png-size takes whole numbers from 16 to 8192";
         o.png_width = static_cast<int>(parse_whole(s, parts[0], 16, 8192, message));
         o.png_height = static_cast<int>(parse_whole(s, parts[1], 16, 8192, message));
       }},
      {"", "--html", "[FILE]", names_an_html,
       "also write the report as one HTML page with a 3D view of the\n"
       "density (default: the cube's name with .html); with many files,\n"
       "FILE is the page of them all, each file's page beside its cube",
       [](Options& o, const std::string&, const std::string* v) {
         o.html = true;
         if (!v) return;
         if (v->empty()) throw UsageError("--html= needs a file name");
         o.html_file = *v;
       }},
      {"", "--png-timeout", "S", nullptr, "seconds the renderer may take before it is stopped (default 120)",
       [](Options& o, const std::string& s, const std::string* v) {
         o.png_timeout = parse_number(s, *v);
         if (!(o.png_timeout > 0)) throw UsageError("--png-timeout takes a number of seconds above zero");
       }},
      {"", "--json", "[FILE]", names_a_json,
       "the report as JSON, one line per input, to FILE (--json=FILE,\n"
       "or a next word ending in .json) or to standard output",
       [](Options& o, const std::string&, const std::string* v) {
         if (v && v->empty()) throw UsageError("--json= needs a file name, or - for standard output");
         o.json = v ? *v : "-";
       }},
      {"-q", "--quiet", "", nullptr, "print warnings and errors only (with several files: and the table)",
       [](Options& o, const std::string&, const std::string*) { o.quiet = true; }},
      {"-qq", "--errors-only", "", nullptr, "print errors only (with several files: not the table)",
       [](Options& o, const std::string&, const std::string*) { o.quiet = o.errors_only = true; }},
      {"", "--density", "KIND", nullptr, density_help(),
       [](Options& o, const std::string&, const std::string* v) {
         o.stored_density.clear();
         if (v->rfind("file:", 0) == 0) {
           if (v->size() == 5) throw UsageError("--density file:NAME needs the name of a density the file stores");
           o.density = DensityKind::total;
           o.stored_density = v->substr(5);
         } else if (const DensityName* d = find_density(*v)) o.density = d->kind;
         else throw UsageError("--density takes " + listed(density_kinds()));
       }},
      {"", "--partition", "becke", nullptr,
       "also Becke's fuzzy-atom populations of every density,\n"
       "integrated on atom-centred grids",
       [](Options& o, const std::string&, const std::string* v) {
         if (*v != "becke") throw UsageError("--partition takes becke");
         o.becke = true;
       }},
      {"", "--spacing", "H", nullptr, "grid spacing in bohr (default 0.2)",
       [](Options& o, const std::string& s, const std::string* v) { o.spacing = parse_number(s, *v); }},
      {"", "--margin", "M", nullptr, "space around the atoms in bohr (default 6.0)",
       [](Options& o, const std::string& s, const std::string* v) { o.margin = parse_number(s, *v); }},
      {"", "--origin", "X,Y,Z", nullptr, "explicit grid: first point (bohr) ...",
       [](Options& o, const std::string& s, const std::string* v) {
         const auto parts = split_commas(*v);
         if (parts.size() != 3) throw UsageError("--origin takes X,Y,Z");
         o.origin = Vec3{parse_number(s, parts[0]), parse_number(s, parts[1]), parse_number(s, parts[2])};
       }},
      {"", "--step", "H", nullptr, "... spacing (bohr) ...",
       [](Options& o, const std::string& s, const std::string* v) { o.step = parse_number(s, *v); }},
      {"", "--points", "NX,NY,NZ", nullptr, "... and number of points along x, y and z",
       [](Options& o, const std::string& s, const std::string* v) {
         const auto parts = split_commas(*v);
         if (parts.size() != 3) throw UsageError("--points takes NX,NY,NZ");
         std::array<std::size_t, 3> n{};
         for (std::size_t d = 0; d < 3; ++d)
           n[d] = static_cast<std::size_t>(parse_whole(s, parts[d], 1, 100000, "--points takes whole numbers from 1"));
         o.counts = n;
       }},
      {"", "--like", "CUBE", nullptr, "the grid of an existing cube file",
       [](Options& o, const std::string&, const std::string* v) { o.like = *v; }},
      {"", "--large", "", nullptr, "write a cube of more than 2 GB",
       [](Options& o, const std::string&, const std::string*) { o.large = true; }},
      {"", "--no-cube", "", nullptr, "populations only, no grid",
       [](Options& o, const std::string&, const std::string*) { o.write_cube = false; }},
      {"", "--convention", "NAME", nullptr, convention_help(),
       [](Options& o, const std::string&, const std::string* v) {
         o.convention = *v;
         if (!find_dialect(o.convention))
           throw UsageError("--convention takes one of " + listed(dialect_names(), ", ") + ", not \"" + o.convention + "\"");
       }},
      {"", "--force", "", nullptr, "go on when the orbitals are orthonormal under none",
       [](Options& o, const std::string&, const std::string*) { o.force = true; }},
      {"", "--fod", "[T]", names_a_temperature,
       "FOD weights at T kelvin (default 5000) from the orbital energies,\n"
       "in place of the file's occupations (as smearix computes them);\n"
       "T1:T2:STEP gives N_FOD at T1, T1+STEP, ... up to T2 (no grid\n"
       "unless the range holds one temperature)",
       [](Options& o, const std::string& s, const std::string* v) {
         if (v && v->find(':') != std::string::npos) {
           o.fod_scan = parse_temperature_range(*v);
           o.fod_temperature.reset();
           if (o.fod_scan.size() == 1) o.fod_temperature = o.fod_scan.front();
           return;
         }
         o.fod_scan.clear();
         o.fod_temperature = v ? parse_number(s, *v) : 5000.0;
         if (*o.fod_temperature <= 0) throw UsageError("--fod takes a temperature in kelvin above 0");
       }},
      {"", "--functional", "NAME", nullptr, functional_help(),
       [](Options& o, const std::string&, const std::string* v) {
         if (!find_functional(*v)) {
           std::string closest;
           for (std::string_view n : closest_functionals(*v)) closest += (closest.empty() ? "" : ", ") + std::string(n);
           throw UsageError("the functional \"" + *v + "\" is not in the table (closest: " + closest +
                            "); give --fod T");
         }
         o.functional = *v;
       }},
      {"", "--electrons", "N", nullptr,
       "the electron count of the FOD when the file's occupations\n"
       "cannot give it (FOD weights already, or none)",
       [](Options& o, const std::string& s, const std::string* v) {
         o.electrons = static_cast<int>(parse_whole(s, *v, 0, 1e8, "--electrons takes a whole number from 0"));
       }},
      {"", "--charge", "Q", nullptr, "the same from the atoms' nuclear charges (less pseudopotential\ncores) less Q",
       [](Options& o, const std::string& s, const std::string* v) {
         o.charge = static_cast<int>(parse_whole(s, *v, -1e8, 1e8, "--charge takes a whole number"));
       }},
      {"", "--write-molden", "FILE", nullptr, "the input again with the density's weights as occupations",
       [](Options& o, const std::string&, const std::string* v) {
         if (v->empty() || *v == "-") throw UsageError("--write-molden needs a file name");
         o.write_molden = *v;
       }},
      {"", "--unpaired", "U", nullptr,
       "unpaired electrons of one set written for both spins\n"
       "(default: the electron count mod 2)",
       [](Options& o, const std::string& s, const std::string* v) {
         o.unpaired = static_cast<int>(parse_whole(s, *v, 0, 100000, "--unpaired takes a whole number from 0"));
       }},
      {"", "--timings", "", nullptr, "how long each stage of the run took",
       [](Options& o, const std::string&, const std::string*) { o.timings = true; }},
      {"-j", "--threads", "N", nullptr, "threads of the whole run (default: every core)",
       [](Options& o, const std::string& s, const std::string* v) {
         o.threads = static_cast<int>(parse_whole(s, *v, 1, 4096, s + " takes a whole number from 1"));
       }},
      {"-h", "--help", "", nullptr, "this text",
       [](Options& o, const std::string&, const std::string*) { o.help = true; }},
      {"-V", "--version", "", nullptr, "the version",
       [](Options& o, const std::string&, const std::string*) { o.version = true; }},
  };
  return rows;
}

// "  -o, --output FILE    help", the help from column 24 on (or two blanks after a long
// left part), its further lines under it.
std::string usage_line(const std::string& left, const std::string& help) {
  constexpr std::size_t column = 23;
  std::string line = left.size() + 2 <= column ? left + std::string(column - left.size(), ' ') : left + "  ";
  for (char c : help) line += c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, c);
  return line + "\n";
}

std::string make_usage() {
  std::string text =
      "usage: smearcube [OPTIONS] [FILE...]\n"
      "\n"
      "Writes the density of the orbital occupations of a molden file (after smearix: the\n"
      "fractional-occupation density) as a Gaussian cube file, and prints orbital sums,\n"
      "the grid integral, the orthonormality of the orbitals and per-atom populations.\n";
  std::vector<std::string> others;  // molden, last in the table, is the one named above
  for (const FormatEntry& f : format_table())
    if (std::string(f.name) != "molden") others.emplace_back(f.name);
  text += "It also reads " + listed(others, " and ") + " files, known from their first lines.\n\n";
  text += usage_line("  FILE...",
                     "molden files to read (default molden.input); with several,\n"
                     "each one's outputs are named from it (a.molden -> a.fod.cube)\n"
                     "and a table of all ends the run; - reads standard input,\n"
                     "gzip-compressed files are read as they are, -- ends the options");
  for (const OptionRow& r : option_table()) {
    std::string left = std::string("  ") + (*r.short_name ? std::string(r.short_name) + ", " : "    ") + r.long_name;
    if (*r.argument) left += std::string(" ") + r.argument;
    text += usage_line(left, r.help);
  }
  text +=
      "\n"
      "Every report gives the natural orbitals of the file's occupations: one set with\n"
      "fractional occupations (CASSCF/CI) as written, two sets (UHF) the eigenvectors of\n"
      "S^1/2 (Pa + Pb) S^1/2, a closed shell its orbitals; none for FOD weights. From their\n"
      "occupations n (0 ... 2):\n"
      "  N_D    = sum n (2-n)         odd electrons (Takatsuka, Fueno, Yamaguchi,\n"
      "                               Theor. Chim. Acta 48 (1978) 175)\n"
      "  n_U    = sum min(n, 2-n)     effectively unpaired electrons (Head-Gordon,\n"
      "                               Chem. Phys. Lett. 372 (2003) 508)\n"
      "  n_U,nl = sum n^2 (2-n)^2     the same, small departures from 0 and 2 damped\n"
      "  y_i    = 1 - 2T/(1+T^2), T = (n_HONO-i - n_LUNO+i)/2: Yamaguchi's diradical\n"
      "                               character, 0 closed shell ... 1 diradical\n";
  return text;
}

const OptionRow* find_option(const std::string& name) {
  for (const OptionRow& r : option_table())
    if (name == r.long_name || (*r.short_name && name == r.short_name)) return &r;
  return nullptr;
}

}  // namespace

const char* usage_text() {
  static const std::string text = make_usage();
  return text.c_str();
}

Options parse_options(int argc, char** argv) {
  Options o;
  bool options_ended = false;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // "-" is standard input; after "--" every word is a file.
    if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
      o.inputs.push_back(arg);
      continue;
    }
    if (arg == "--") {
      options_ended = true;
      continue;
    }
    // --name=VALUE gives a long option its argument in the same word.
    const std::size_t eq = arg.rfind("--", 0) == 0 ? arg.find('=') : std::string::npos;
    const std::string name = arg.substr(0, eq);
    const OptionRow* row = find_option(name);
    if (!row) throw UsageError("unknown option " + arg);
    const bool takes_argument = *row->argument != '\0';
    if (eq != std::string::npos && !takes_argument) throw UsageError(name + " takes no value");
    std::string value;
    const std::string* given = nullptr;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      given = &value;
    } else if (takes_argument && !row->optional_argument) {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      value = argv[++i];
      given = &value;
    } else if (takes_argument && i + 1 < argc && row->optional_argument(argv[i + 1])) {
      value = argv[++i];
      given = &value;
    }
    row->set(o, name, given);
  }
  if (!o.inputs.empty()) o.input = o.inputs.front();
  if (!o.output_given) o.density_output = "density.cube";
  if (o.inputs.size() > 1 && std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
    throw UsageError("standard input (-) is read only as the one input");
  if (o.like == "-" && o.input == "-") throw UsageError("standard input (-) is read once: as the input or by --like");
  if (o.inputs.size() > 1 && o.output_given)
    throw UsageError("-o names one cube; with several files each cube is named from its input");
  if (o.inputs.size() > 1 && !o.png_file.empty())
    throw UsageError("--png FILE names one picture; with several files give --png alone");
  if (o.png && !o.write_cube) throw UsageError("--png draws the cube: it does not go with --no-cube");
  const bool explicit_grid = o.origin || o.step || o.counts;
  if (explicit_grid && !(o.origin && o.step && o.counts)) throw UsageError("--origin, --step and --points go together");
  if (explicit_grid && !o.like.empty()) throw UsageError("--like and an explicit grid exclude each other");
  if (o.spacing <= 0 || (o.step && *o.step <= 0)) throw UsageError("the grid spacing must be positive");
  if (o.margin < 0) throw UsageError("the margin must not be negative");
  if ((o.fod_temperature || !o.fod_scan.empty()) && !o.functional.empty())
    throw UsageError("--fod and --functional exclude each other");
  if (o.fod_scan.size() > 1) {
    // A scan gives numbers, no grid.
    if (o.png) throw UsageError("--png draws the cube: a temperature scan (--fod T1:T2:STEP) writes none");
    if (o.output_given) throw UsageError("-o names the cube: a temperature scan (--fod T1:T2:STEP) writes none");
    o.write_cube = false;
  }
  if (o.electrons && o.charge) throw UsageError("--electrons and --charge exclude each other");
  if ((o.electrons || o.charge) && !o.fod_temperature && o.functional.empty() && o.fod_scan.empty())
    throw UsageError("--electrons and --charge set the count for --fod or --functional");
  if (o.output == "-" && o.png) throw UsageError("--png draws the cube from its file: it does not go with -o -");
  if (o.output == "-" && o.html && o.write_cube)
    throw UsageError("--html packs the grid from the cube's file: it does not go with -o -");
  if (o.inputs.size() > 1 && !o.write_molden.empty())
    throw UsageError("--write-molden names one file; it takes one input");
  return o;
}

int run_threads(const Options& o) {
  return o.threads > 0 ? o.threads : cores();
}

}  // namespace smear::cube
