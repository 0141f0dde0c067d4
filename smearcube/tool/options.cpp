/*
 * Turns the command line into an Options value and builds the usage text, both from the rows of
 * option_table(). parse_options takes the words from left to right, finds each option's row, works
 * out its argument and hands it to the row's set function, which checks the value and stores it.
 * Rules that tie several options together are tested only after the last word, so options may come
 * in any order. What is refused ends in a UsageError, and no half-filled Options is returned. The
 * table and the longer help texts are built on first use and kept, because the rows hold plain
 * pointers to their characters.
 */
#include "tool/options.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <sstream>
#include <vector>

#include "analysis/functionals.h"
#include "formats/format_table.h"
#include "formats/molden/dialects.h"
#include "numeric/thread_budget.h"
#include "tool/option_table.h"

namespace smear::cube {
namespace {

// A file of fragments, read whole: a megabyte is thousands of fragments; more is not one.
bool read_small_file(const std::string& path, std::string& text) {
  // Returns false when the file cannot be opened or read, which the caller words as its own error,
  // but throws by itself when the file is too large. An empty file is a success with an empty
  // text.
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  // One byte more than the limit is asked for, so the size can be judged without knowing it
  // beforehand. A file of exactly 1048576 bytes leaves that many in `text` and passes; a longer
  // one fills all 1048577 and is refused, and no more of it is read.
  constexpr std::size_t most = 1 << 20;
  text.assign(most + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A file shorter than the buffer ends the read early and sets the stream's fail and eof bits,
  // which is the normal case here. Only bad() means a real read error; testing the stream itself
  // would refuse each file within the limit.
  if (in.bad()) return false;
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > most) throw UsageError("--fragments: " + path + " is larger than a megabyte");
  return true;
}

// strtod stops at the first character it cannot use, so the whole text is a number only if it
// stopped at the terminator: "0.2x" is refused. An empty text also leaves `end` at the terminator
// and needs its own test. The finite test turns away "inf", "nan" and numbers that overflow, such
// as 1e999, so callers need not think of them.
double parse_number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) throw UsageError(option + " takes a number, not \"" + text + "\"");
  return v;
}

// A whole number from `low` to `high`, or the refusal `message`.
double parse_whole(const std::string& option, const std::string& text, double low, double high,
                   const std::string& message) {
  // Goes through parse_number first, so "1e3" and "12.0" are whole numbers too, and a text that is
  // no number gets that function's message, not `message`. The result stays a double; the bounds
  // each caller passes are what make its cast to an integer type exact.
  const double v = parse_number(option, text);
  if (v < low || v > high || v != std::floor(v)) throw UsageError(message);
  return v;
}

// Empty pieces between commas are kept: "1,,3" gives three parts, and the empty one is then
// refused when it is read as a number. An empty text gives no parts, so callers check the count
// before they index.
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
  // getline yields nothing after a closing colon, so "300:500:100:" would split into three parts
  // like a correct range; the look at the last character refuses it. The count is tested first, so
  // back() is not reached for an empty text.
  if (parts.size() != 3 || text.back() == ':') throw UsageError("--fod takes T or T1:T2:STEP, not \"" + text + "\"");
  const double first = parse_number("--fod", parts[0]), last = parse_number("--fod", parts[1]),
               step = parse_number("--fod", parts[2]);
  // These checks come before the division below: with the step above zero and T2 not below T1, the
  // quotient cannot be negative or a division by zero. T1 equal to T2 is allowed and gives one
  // temperature.
  if (first <= 0) throw UsageError("--fod takes temperatures in kelvin above 0");
  if (last < first) throw UsageError("--fod T1:T2:STEP needs T2 at least T1");
  if (step <= 0) throw UsageError("--fod T1:T2:STEP needs a STEP above 0");
  constexpr double most = 100000;
  // For 5000:6000:250 the quotient is 4 and the count 5, both ends included. The added millionth
  // keeps T2 when rounding has left the quotient just under a whole number, say 2.9999999999 in
  // place of 3. The count stays a double, so that even an infinite quotient can be compared with
  // the limit before anything is allocated.
  const double count = std::floor((last - first) / step + 1e-6) + 1;
  if (count > most) throw UsageError("--fod T1:T2:STEP gives more than 100000 temperatures");
  std::vector<double> t;
  // Each temperature is computed from T1 rather than from the one before, so rounding errors do
  // not add up over a long scan.
  for (double k = 0; k < count; ++k) t.push_back(first + k * step);
  return t;
}

// Whether a command-line word is a file name ending in `ending` (in any case).
bool ends_in(const std::string& arg, const std::string& ending) {
  // The word must be longer than the ending, so a bare ".png" is no file name; the same test keeps
  // the substr below from starting before the word. Only the word is put in lower case, so
  // `ending` has to be passed in lower case.
  if (arg.size() <= ending.size() || arg[0] == '-') return false;
  std::string end = arg.substr(arg.size() - ending.size());
  // The cast to unsigned char is needed because tolower is undefined for negative values, which
  // bytes of a UTF-8 name can have where char is signed.
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ending;
}
// The word after --json, --html or --png is the option's file when it ends in the
// option's extension, or when it names no existing file and does not end like an orbital
// file (the user's new file: `--json results a.molden`); a file that exists stays an
// input, so that no input is ever taken for an output.
bool names_an_output(const std::string& arg, const std::string& extension) {
  // The order of the tests decides. An option or "-" is left for the parser, and the option's own
  // extension wins even when the file exists. An orbital ending comes before the look at the disk,
  // so a mistyped `b.molden` that does not exist stays an input and does not become the output.
  if (arg.empty() || arg[0] == '-') return false;
  if (ends_in(arg, extension)) return true;
  for (const char* orbital : {".molden", ".input", ".fchk", ".fch", ".wfx", ".wfn", ".gz"})
    if (ends_in(arg, orbital)) return false;
  struct stat st{};
  // errno means something only after stat has failed, hence the order. Other failures, such as a
  // directory that may not be searched, do not show that the file is absent, so the word then
  // stays an input.
  return ::stat(arg.c_str(), &st) != 0 && errno == ENOENT;
}
// The table holds plain function pointers that take one word, so each extension is bound in a
// small function of its own.
bool names_a_png(const std::string& arg) { return names_an_output(arg, ".png"); }
bool names_an_html(const std::string& arg) { return names_an_output(arg, ".html"); }
// "-" is accepted here because names_an_output turns away words that start with a dash. In `--json
// -` the dash is therefore the option's argument and not standard input.
bool names_a_json(const std::string& arg) { return arg == "-" || names_an_output(arg, ".json"); }

// Only asks whether strtod reads the whole word, so "-300", "inf" and "nan" count as numbers too.
// That makes `--fod -300` fail with the message about temperatures above 0, not as an unknown
// option; the range is checked when the value is stored.
bool names_a_number(const std::string& arg) {
  char* end = nullptr;
  std::strtod(arg.c_str(), &end);
  return !arg.empty() && *end == '\0';
}

// A temperature in kelvin as users write it: 5000 or 5000K.
std::string kelvin_number(const std::string& arg) {
  // The K is dropped only after a digit: "5000K" becomes "5000", while "K" alone and other words
  // come back unchanged and then fail as numbers. The size test comes first so that size() - 2 is
  // a valid index.
  if (arg.size() > 1 && (arg.back() == 'K' || arg.back() == 'k') && std::isdigit(static_cast<unsigned char>(arg[arg.size() - 2])))
    return arg.substr(0, arg.size() - 1);
  return arg;
}

// A temperature or a range of them, T1:T2:STEP (its parts read later).
bool names_a_temperature(const std::string& arg) {
  if (names_a_number(kelvin_number(arg))) return true;
  // A leading digit and a colon are enough, even when the rest is malformed: "5000:x" is taken as
  // the argument, so parse_temperature_range can say what is wrong with it. A file name with a
  // colon that starts with a letter stays an input.
  return !arg.empty() && arg.find(':') != std::string::npos && std::isdigit(static_cast<unsigned char>(arg[0]));
}

// Pieces of text filled into lines of at most `width` characters, for the help's column.
std::string wrapped(const std::vector<std::string>& pieces, std::size_t width = 62) {
  // Fills lines greedily and does not split a piece, so a functional stays beside its number; a
  // piece longer than `width` gets an overlong line to itself. The 1 counts the blank before the
  // piece: at width 62 a line of 55 characters still takes a piece of 6 (55 + 1 + 6 = 62), but one
  // of 7 starts a new line.
  std::string out, line;
  for (const std::string& piece : pieces) {
    if (!line.empty() && line.size() + 1 + piece.size() > width) {
      out += line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + piece;
  }
  // The loop stores a line only when the next piece does not fit, so the last one is still pending
  // here. It gets no newline, which lets callers join the text with others; no pieces give an
  // empty text.
  return out + line;
}
// Splits at any white space, so line breaks already in the text are lost and runs of blanks become
// one. Pass pieces to the other overload where words must stay together.
std::string wrapped(const std::string& text) {
  std::vector<std::string> words;
  std::stringstream in(text);
  for (std::string word; in >> word;) words.push_back(word);
  return wrapped(words);
}

// "a, b or c" from a table's names.
std::string listed(const std::vector<std::string>& names, const char* last = " or ") {
  std::string text;
  // The first name is tested before the last, so a single name comes out alone, without the
  // joining word. `last` has to bring its own blanks or comma.
  for (std::size_t i = 0; i < names.size(); ++i)
    text += (i == 0 ? "" : i + 1 == names.size() ? last : ", ") + names[i];
  return text;
}

std::vector<std::string> dialect_names() {
  std::vector<std::string> names;
  for (const Dialect& d : dialects()) names.emplace_back(d.name);
  return names;
}

// Serves the message for an unknown --density, so it holds the plain and the natural-orbital names
// alike, in table order.
std::vector<std::string> density_kinds() {
  std::vector<std::string> names;
  for (const DensityName& d : density_names) names.emplace_back(d.name);
  return names;
}

// The functional table's names with their a_x.
const char* functional_help() {
  // The row needs a pointer that outlives this call, so the string is static and built once. As a
  // local static it is also ready when option_table() asks for it while building its own rows.
  static const std::string text = [] {
    std::string t = "FOD weights at T = 20000 K x a_x + 5000 K from the functional's\n"
                    "exact-exchange fraction a_x (case, - and _ ignored, also a leading\n"
                    "U, R or RO and -D3, -D3BJ, -D4, -NL, -V; * short-range):\n";
    std::vector<std::string> entries;
    for (const Functional& f : functionals()) {
      // snprintf cuts an entry at 47 characters rather than write past the buffer, so a much
      // longer functional name would lose its end, the comma included. A row named x with fraction
      // 0.25, marked short-range and not the last, becomes "x 0.25*,". The last row is known by
      // its address, which relies on functionals() handing out the same table at each call.
      char entry[48];
      std::snprintf(entry, sizeof entry, "%s %g%s%s", std::string(f.name).c_str(), f.exact_exchange,
                    f.short_range ? "*" : "", &f == &functionals().back() ? "" : ",");
      entries.emplace_back(entry);
    }
    // "also" is the first piece of the list, so the wrapping counts it in the width of the first
    // line. The aliases are wrapped apart from the functionals and so begin on a new line.
    std::vector<std::string> aliases{"also"};
    for (const FunctionalAlias& a : functional_aliases())
      aliases.push_back(std::string(a.alias) + " (" + std::string(a.name) + ")" +
                        (&a == &functional_aliases().back() ? "" : ","));
    return t + wrapped(entries) + "\n" + wrapped(aliases);
  }();
  return text.c_str();
}

const char* convention_help() {
  // The sentence is wrapped by words because its length depends on how many dialects the table
  // has; line breaks written by hand would go wrong when one is added.
  static const std::string text = wrapped("read the file under one producer's conventions: " +
                                          listed(dialect_names()) +
                                          " (default: the first under which the orbitals are orthonormal)");
  return text.c_str();
}

// The man page's and docs/options.md's text of --convention: the dialect table's names.
const char* convention_details() {
  // Left as one long line with its markup, unlike the help text. The sentence describes
  // names.front() as the plain molden conventions, so the dialect table must not be empty and its
  // first row must stay that one, or the documentation says something untrue.
  static const std::string text = [] {
    std::vector<std::string> names;
    for (const Dialect& d : dialects()) names.push_back(std::string("`").append(d.name).append("`"));
    return "read the file under one producer's conventions: " + listed(names) + " (" + names.front() +
           ": the molden conventions as they are; [formats-and-conventions.md](formats-and-conventions.md)); "
           "by default the first under which the orbitals are orthonormal.";
  }();
  return text.c_str();
}

const char* density_help() {
  // Names with an empty natural_weight are listed plainly; the others are shown with their weight
  // as "name, weight". Since these entries hold a comma themselves, the last one is joined with ",
  // or " to keep the list readable.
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

}  // namespace

// The order of the rows is the order of the usage text, and a row with with_above belongs to the
// row before it, so neither can be moved alone. The set functions capture nothing and act only on
// the Options passed in. For a row whose argument is required parse_options never passes null,
// which is why those functions use *v unchecked; the ones with an optional argument test it first.
const std::vector<OptionRow>& option_table() {
  static const std::vector<OptionRow> rows = {
      {"-o", "--output", "FILE", nullptr, "cube file to write, - for standard output (default fod.cube,\n"
       "density.cube for the file's occupations; one input only)",
       [](Options& o, const std::string&, const std::string* v) {
         // output_given records that the user chose the name, which the value alone cannot show:
         // parse_options uses it to pick the default density.cube and to refuse -o with several
         // files or with a temperature scan.
         o.output = *v;
         o.output_given = true;
       },
       "the cube file to write (default `fod.cube`, or `density.cube` when the file holds occupations, "
       "not FOD weights: its lowest orbital holds 0.5 electrons or more and neither `--fod` nor "
       "`--functional` computes weights; one input file only). `-o -` "
       "writes the cube to standard output and the text report to standard error."},
      {"", "--png", "[FILE]", names_a_png,
       "also draw the density as a PNG picture (default: the cube's\n"
       "name with .png); needs Jmol (default-jre-headless libjmol-java)",
       [](Options& o, const std::string&, const std::string* v) {
         o.png = true;
         if (!v) return;
         // Only `--png=` can bring an empty value, since names_a_png refuses an empty word. An
         // empty png_file stands for no name given, so storing one would quietly turn the request
         // into a bare --png.
         if (v->empty()) throw UsageError("--png= needs a file name");
         o.png_file = *v;
       },
       "also draw the density as a PNG picture: the isosurface at the isovalue over a ball-and-stick model, "
       "turned so that the molecule's two widest axes lie in the picture; a planar or nearly planar molecule "
       "(narrowest extent below a quarter of the widest) is then turned 50° about its widest axis so that π "
       "lobes show; any other molecule is looked at along the one of a few directions about its principal axes in "
       "which no atom hides another best. The picture is framed to hold every atom and the surface. A spin density "
       "draws its negative lobes in a second colour; the two colours are chosen apart from the element colours of "
       "the molecule's atoms, and the page's view uses them too. A caption names the density, isovalue, N_FOD (or "
       "the integral) and file (`--png-caption`). The file defaults to the "
       "cube's name with `.png`; `--png=FILE` names it, and so does a next argument ending in `.png` or one "
       "that names no existing file and does not end like an orbital file (`.molden`, `.input`, `.fchk`, "
       "`.fch`, `.wfx`, `.wfn`, `.gz`); an existing file stays an input. Drawn by Jmol's "
       "display-less renderer (Debian packages `default-jre-headless` and `libjmol-java`); when that is "
       "missing, the cube is still written and the run ends with status 1. When nothing lies above the "
       "isovalue the picture is left out with a warning, a note for a closed shell's FOD (the report says "
       "“`no picture (maximum below the isovalue)`”), and the status stays 0."},
      {"", "--isovalue", "V", nullptr,
       "the picture's contour in e/bohr^3 (default 0.005 for the FOD and\n"
       "total densities, the one holding 50 % of the integral for spin,\n"
       "odd and unpaired ones; auto: the 50 % one for every density)",
       [](Options& o, const std::string& s, const std::string* v) {
         // Both flags are written each time, so the last --isovalue on the line decides: after
         // `--isovalue 0.01 --isovalue auto` the value is marked automatic and no longer given.
         o.isovalue_auto = *v == "auto";
         o.isovalue_given = !o.isovalue_auto;
         if (o.isovalue_auto) return;
         o.isovalue = parse_number(s, *v);
         if (!(o.isovalue > 0)) throw UsageError("--isovalue takes a number above zero");
       },
       "the picture's contour in e/bohr³. By default 0.005, the usual FOD contour, for the FOD and the "
       "total, alpha and beta densities (0.002 suits weak cases); for the spin, odd and unpaired densities, "
       "and any density with negative values, the isovalue whose region holds 50 % of the grid integral (of "
       "|ρ| for a signed density, drawn at ± the isovalue), which the report prints. `auto` takes that 50 % "
       "isovalue for every density."},
      {"", "--view", "FACE|TILT|X,Y,Z", nullptr,
       "the picture's view: the widest plane face-on, turned 50\n"
       "degrees about the widest axis (planar molecules by default),\n"
       "or X, Y, Z degrees about the picture's axes (across, up,\n"
       "towards the viewer) from face-on",
       [](Options& o, const std::string& s, const std::string* v) {
         // The two words are compared in upper case, so "face" and "Face" work too, and are stored
         // in lower case whatever was typed.
         std::string upper = *v;
         for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         if (upper == "FACE" || upper == "TILT") {
           o.view = upper == "FACE" ? "face" : "tilt";
           return;
         }
         const auto parts = split_commas(*v);
         if (parts.size() != 3) throw UsageError("--view takes FACE, TILT or X,Y,Z (degrees)");
         // view_angles counts only with the view "angles", so the two are set together. The angles
         // may be any finite numbers, negative or beyond 360 included.
         o.view = "angles";
         o.view_angles = Vec3{parse_number(s, parts[0]), parse_number(s, parts[1]), parse_number(s, parts[2])};
       },
       "the picture's view: the widest plane face-on, turned 50° about the widest axis (the default for "
       "planar molecules; others are looked at along the direction in which no atom hides another), or turned X, Y and Z degrees about the picture's axes (across, up, towards the "
       "viewer) from face-on."},
      {"", "--png-size", "W,H", nullptr, "the picture's size in pixels (default 1024,768)",
       [](Options& o, const std::string& s, const std::string* v) {
         // "800,600" gives two parts, read as 800 and 600. "800.5,600" gets the message below,
         // while "800,x" gets the one of parse_number. The limit of 8192 also keeps both casts to
         // int exact.
         const auto parts = split_commas(*v);
         if (parts.size() != 2) throw UsageError("--png-size takes W,H");
         const char* message = "--png-size takes whole numbers from 16 to 8192";
         o.png_width = static_cast<int>(parse_whole(s, parts[0], 16, 8192, message));
         o.png_height = static_cast<int>(parse_whole(s, parts[1], 16, 8192, message));
       },
       "the picture's size in pixels (default 1024,768)."},
      {"", "--html", "[FILE]", names_an_html,
       "also write the report as one HTML page with a 3D view of the\n"
       "density (default: the cube's name with .html); with many files,\n"
       "FILE is the page of them all, each file's page beside its cube",
       [](Options& o, const std::string&, const std::string* v) {
         o.html = true;
         if (!v) return;
         // An empty name is refused as for --png. Unlike the picture's, a page name is accepted
         // together with several input files, because it then names the page of them all.
         if (v->empty()) throw UsageError("--html= needs a file name");
         o.html_file = *v;
       },
       "also write the report as one self-contained HTML page (default: the cube's name with `.html`; "
       "`--html=FILE` names it, or a next argument ending in `.html` or, as for `--png`, naming no existing "
       "file): the report's numbers, led by the answer (N_FOD per spin and in total, or the density's "
       "integral, and the natural orbitals' indices), a rotatable 3D "
       "view of the atoms and the isosurface (an isovalue slider on a log scale with the 50 % and 90 % "
       "isovalues marked, a reset button, a button that saves the view as PNG; spin densities in two "
       "colours), the populations per atom as a table and a bar chart, by shell type on demand: the density "
       "asked for first (a spin density's as alpha - beta per atom), the others folded. The grid "
       "goes into the page packed (three digits, values below 1e-5 dropped; the page says what that loses of "
       "the integral); the view draws the surface from the grid's points without interpolation, so a grid of "
       "0.1 bohr draws it as the picture does. The page needs no network; its browser needs "
       "DecompressionStream (Chrome 80, Firefox 113, Safari 16.4 and later). With many input files, *FILE* "
       "is a page of them all (a line a file, sortable by each column, with a filter box), each row linking "
       "to the file's own page, written beside its cube and linking back ([pictures-and-page.md](pictures-and-page.md))."},
      {"", "--png-caption", "auto|none", nullptr, "the picture's caption: auto (the default) or none",
       [](Options& o, const std::string&, const std::string* v) {
         if (*v != "auto" && *v != "none") throw UsageError("--png-caption takes auto or none");
         o.png_caption = *v == "auto";
       },
       "the caption in the picture's lower left corner: the density, the isovalue, N_FOD (or the density's "
       "grid integral) and the file's name (`auto`, the default); `none` leaves it out."},
      {"", "--png-timeout", "S", nullptr, "seconds the renderer may take before it is stopped (default 120)",
       [](Options& o, const std::string& s, const std::string* v) {
         // Fractions of a second are accepted. parse_number refuses "inf", so the time limit
         // cannot be switched off that way.
         o.png_timeout = parse_number(s, *v);
         if (!(o.png_timeout > 0)) throw UsageError("--png-timeout takes a number of seconds above zero");
       },
       "seconds the renderer may take (default 120); it runs in a process group of its own, which is killed, "
       "with its temporary directory removed, at that time or when a signal ends the run; the picture is "
       "then not drawn and the run ends with status 1."},
      {"", "--json", "[FILE]", names_a_json,
       "the report as JSON, one line per input, to FILE (--json=FILE,\n"
       "or a next word ending in .json or naming no file yet) or to\n"
       "standard output",
       [](Options& o, const std::string&, const std::string* v) {
         // "-" stands for standard output, and a bare `--json` stores it just as `--json -` does.
         // `--json=` is refused so that an empty name is never stored.
         if (v && v->empty()) throw UsageError("--json= needs a file name, or - for standard output");
         o.json = v ? *v : "-";
       },
       "the report as JSON, one line per input file, every number of the text report unrounded (with every "
       "orbital's spin, index, energy, occupation and weight), into *FILE* when it is given as `--json=FILE` "
       "or as a next argument that ends in `.json` or, as for `--png`, names no existing file and does not end "
       "like an orbital file; otherwise (also for `-`) to standard output in place of the "
       "text. The fields are listed in [json-schema.md](json-schema.md)."},
      {"-q", "--quiet", "", nullptr,
       "print one line (file, N_FOD or the integral, warnings), the\nwarnings and the errors; with several files the table",
       [](Options& o, const std::string&, const std::string*) { o.quiet = true; },
       "print one line in place of the report (the file, its N_FOD, or the density's integral when the "
       "density is not an FOD, and the number of warnings), then the warnings and errors; with several "
       "files, the table in place of the lines, each error once (in the table)."},
      {"-qq", "--errors-only", "", nullptr, "print errors only (with several files: not the table)",
       [](Options& o, const std::string&, const std::string*) { o.quiet = o.errors_only = true; },
       "print errors only (with several files: not the table either)."},
      {"", "--density", "KIND", nullptr, density_help(),
       [](Options& o, const std::string&, const std::string* v) {
         // Cleared before anything else, so that a later --density replaces an earlier stored one:
         // `--density file:CC --density spin` ends as spin with no stored name.
         o.stored_density.clear();
         if (v->rfind("file:", 0) == 0) {
           // The prefix "file:" has 5 characters, so a size of 5 means that no name follows; for
           // "file:CC" the name is "CC". The kind is set to total beside it, which leaves a
           // non-empty stored_density as the mark of a stored density.
           if (v->size() == 5) throw UsageError("--density file:NAME needs the name of a density the file stores");
           o.density = DensityKind::total;
           o.stored_density = v->substr(5);
         } else if (const DensityName* d = find_density(*v)) {
           o.density = d->kind;
         } else {
           // Former names are looked up only after the current ones have failed. They are refused
           // with the new name in the message rather than accepted, so the user learns which
           // density is meant.
           for (const RenamedDensity& r : renamed_densities)
             if (*v == r.old_name)
               throw UsageError("--density " + *v + " is now named " + std::string(r.name) +
                                " (each odd-electron density is named for the index it integrates to)");
           throw UsageError("--density takes " + listed(density_kinds()));
         }
       },
       "which density: `total`, `alpha`, `beta` or `spin` (default total), or `file:NAME`, a density matrix "
       "the file stores (fchk: `file:SCF`, `file:CC`, “`file:Spin SCF Density`”: the record's name or its "
       "middle word), on the grid and in the populations; or an odd-electron density of the natural "
       "orbitals (occupations n, [definitions.md](definitions.md)), each named for the index it integrates "
       "to: `odd` (Takatsuka's odd-electron density, Σ n(2 − n) |χ|², N_D), `unpaired` (Head-Gordon's, "
       "Σ min(n, 2 − n) |χ|², n_U) or `unpaired-nl` (Σ n² (2 − n)² |χ|², n_U,nl); `odd-nl` is now "
       "`unpaired-nl`; or a local correlation index of the natural spin orbitals (occupations n from 0 to 1; "
       "Matito's): `i-nd` (Σ n(1 − n)/2 |φ|²) or `i-d` (Σ (√(n(1 − n)) − 2 n(1 − n))/4 |φ|²), whose grid "
       "integral is I_ND or I_D."},
      {"", "--partition", "LIST", nullptr,
       "also the populations of every density in atoms of space: becke (Becke's\n"
       "fuzzy atoms), mbis (minimal-basis iterative stockholder atoms), or both as becke,mbis",
       [](Options& o, const std::string&, const std::string* v) {
         const std::string& list = *v;
         if (list.empty()) throw UsageError("--partition takes becke, mbis or both (becke,mbis), not an empty list");
         bool becke = false, mbis = false;
         // The list is walked by hand because split_commas would not show an empty name at the
         // end. For "becke," the first turn reads "becke" and moves `from` to 6, the size of the
         // list; substr then gives an empty name, which is refused.
         std::size_t from = 0;
         while (true) {
           const std::size_t comma = list.find(',', from);
           const std::string name = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
           if (name.empty())
             throw UsageError("--partition " + list + ": an empty name in the list (names apart by single commas)");
           // For an unknown name the reference is bound to `mbis`, which does no harm only because
           // the next test throws before `seen` is read or set. Keep that order, and extend this
           // choice when a partition is added.
           bool& seen = name == "becke" ? becke : mbis;
           if (name != "becke" && name != "mbis")
             throw UsageError("--partition takes becke, mbis or both (becke,mbis), not \"" + name + "\"");
           if (seen) throw UsageError("--partition " + list + ": " + name + " is named twice");
           seen = true;
           if (comma == std::string::npos) break;
           from = comma + 1;
         }
         // The flags are changed only once the whole list has been accepted, and they are added to
         // earlier ones: `--partition becke --partition mbis` asks for both. A repeat is refused
         // within one list only, since the local flags start afresh for each option.
         o.becke = o.becke || becke;
         o.mbis = o.mbis || mbis;
       },
       "also the populations of every density in atoms of space, integrated on atom-centred grids (not the "
       "cube), with the difference of their sum from the analytic (Mulliken) sum: *LIST* names `becke` "
       "(Becke's fuzzy atoms, J. Chem. Phys. 88 (1988) 2547, atomic sizes from Bragg-Slater radii), `mbis` "
       "(minimal-basis iterative stockholder atoms, Verstraelen et al., J. Chem. Theory Comput. 12 (2016) "
       "3894: pro-atoms fitted to the total density, whose weights then share out every density; with the "
       "atoms' charges and the iterations taken), or both apart by a comma (`becke,mbis`); "
       "[definitions.md](definitions.md). A name not in the list, an empty one and a name given twice are "
       "refused."},
      {"", "--fragments", "SPEC", nullptr,
       "also every population summed per fragment: SPEC as 1-6,13:7-12,14\n"
       "(atoms from 1, ranges, element symbols; fragments apart by ':'), or a file of lines NAME: ATOMS",
       [](Options& o, const std::string&, const std::string* v) {
         // The fragment parsers report a bad list as std::invalid_argument; it is turned into a
         // UsageError that names the option, so that it is shown like the other refusals.
         try {
           struct stat st{};
           // An existing regular file wins over a list of the same spelling: with a file named C
           // in the working directory, `--fragments C` reads that file and does not mean the
           // carbon atoms. Directories and other special files do not count, so the text is then
           // read as a list.
           if (::stat(v->c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
             std::string text;
             if (!read_small_file(*v, text)) throw UsageError("--fragments: cannot read " + *v);
             o.fragments = parse_fragment_file(text);
           } else {
             o.fragments = parse_fragments(*v);
           }
         } catch (const std::invalid_argument& e) {
           throw UsageError("--fragments: " + std::string(e.what()));
         }
       },
       "also the sums of every partition's populations (Mulliken, Löwdin, Becke, MBIS) of every density over each "
       "fragment, in the text, the JSON report and the page. *SPEC* lists fragments apart by `:`, each a list of "
       "atom indices from 1, ranges `a-b` and element symbols (`C`: every carbon atom) apart by commas, named "
       "1, 2, ... in order: `1-6,13:7-12,14`. When *SPEC* names an existing file, the fragments are its lines "
       "`NAME: ATOMS` (blank lines and lines from `#` left out). An atom named twice, a fragment that names no "
       "atom of the file, and an index beyond its atoms are refused with the reason."},
      {"", "--spacing", "H", nullptr, "grid spacing in bohr (default 0.2)",
       [](Options& o, const std::string& s, const std::string* v) { o.spacing = parse_number(s, *v); },
       "the default grid: the atoms' extent plus *M* bohr on each side (default 6.0), points *H* bohr apart "
       "(default 0.2)."},
      {"", "--margin", "M", nullptr, "space around the atoms in bohr (default 6.0)",
       [](Options& o, const std::string& s, const std::string* v) { o.margin = parse_number(s, *v); }, with_above},
      {"", "--origin", "X,Y,Z", nullptr, "explicit grid: first point (bohr) ...",
       [](Options& o, const std::string& s, const std::string* v) {
         // Stores only the first point. That --step and --points come with it can be checked only
         // when all words are read, which parse_options does at its end.
         const auto parts = split_commas(*v);
         if (parts.size() != 3) throw UsageError("--origin takes X,Y,Z");
         o.origin = Vec3{parse_number(s, parts[0]), parse_number(s, parts[1]), parse_number(s, parts[2])};
       },
       "an explicit grid, in bohr."},
      {"", "--step", "H", nullptr, "... spacing (bohr) ...",
       [](Options& o, const std::string& s, const std::string* v) { o.step = parse_number(s, *v); }, with_above},
      {"", "--points", "NX,NY,NZ", nullptr, "... and number of points along x, y and z",
       [](Options& o, const std::string& s, const std::string* v) {
         const auto parts = split_commas(*v);
         if (parts.size() != 3) throw UsageError("--points takes NX,NY,NZ");
         // Filled completely before it is stored, so o.counts is set only when all three numbers
         // are whole and from 1 to 100000.
         std::array<std::size_t, 3> n{};
         for (std::size_t d = 0; d < 3; ++d)
           n[d] = static_cast<std::size_t>(parse_whole(s, parts[d], 1, 100000, "--points takes whole numbers from 1"));
         o.counts = n;
       }, with_above},
      {"", "--like", "CUBE", nullptr, "the grid of an existing cube file",
       [](Options& o, const std::string&, const std::string* v) { o.like = *v; },
       "the grid of an existing cube file, so that two densities can be subtracted point by point (its "
       "header read by whitespace; at most 100000 points an axis). A grid that reaches beyond 99999 bohr "
       "from the origin of coordinates is refused before anything is computed: a cube's header holds no "
       "more."},
      {"", "--large", "", nullptr, "write a cube of more than 2 GB",
       [](Options& o, const std::string&, const std::string*) { o.large = true; },
       "write a cube of more than 2 GB (refused otherwise, with its size)."},
      {"", "--no-cube", "", nullptr, "populations only, no grid",
       [](Options& o, const std::string&, const std::string*) { o.write_cube = false; },
       "populations only."},
      {"", "--convention", "NAME", nullptr, convention_help(),
       [](Options& o, const std::string&, const std::string* v) {
         // The name is stored as typed and the dialect table only asked whether it knows it. A
         // name it does not know throws, which drops the Options with the value just stored.
         o.convention = *v;
         if (!find_dialect(o.convention))
           throw UsageError("--convention takes one of " + listed(dialect_names(), ", ") + ", not \"" + o.convention + "\"");
       }, convention_details()},
      {"", "--force", "", nullptr, "go on when the orbitals are orthonormal under none",
       [](Options& o, const std::string&, const std::string*) { o.force = true; },
       "go on, with a warning, when the orbitals are orthonormal under no convention."},
      {"", "--fod", "[T]", names_a_temperature,
       "FOD weights at T kelvin (default 5000, or the temperature of the\n"
       "functional the file names) from the orbital energies, in place\n"
       "of the file's occupations (as smearix computes them);\n"
       "T1:T2:STEP gives N_FOD at T1, T1+STEP, ... up to T2 (no grid\n"
       "unless the range holds one temperature)",
       [](Options& o, const std::string& s, const std::string* v) {
         // A colon marks a range. Each form of --fod clears what the other has stored, so when the
         // option is repeated the last one holds alone.
         if (v && v->find(':') != std::string::npos) {
           o.fod_scan = parse_temperature_range(*v);
           o.fod_temperature.reset();
           o.fod_temperature_default = false;
           // A range such as 5000:5000:100 holds one temperature and is also stored as a plain
           // one. parse_options treats only lists longer than one as a scan, so this run keeps its
           // grid.
           if (o.fod_scan.size() == 1) o.fod_temperature = o.fod_scan.front();
           return;
         }
         o.fod_scan.clear();
         // "5000K" loses its K here before it is read as a number. The default flag records that
         // the 5000 was not typed, which is what allows the temperature of the functional named in
         // the file to take its place; a typed `--fod 5000` stays as it is.
         o.fod_temperature = v ? parse_number(s, kelvin_number(*v)) : 5000.0;
         o.fod_temperature_default = !v;
         // Needed because names_a_temperature lets zero and negative numbers through, and
         // `--fod=T` is not asked about at all.
         if (*o.fod_temperature <= 0) throw UsageError("--fod takes a temperature in kelvin above 0");
       },
       "FOD weights at *T* kelvin (default 5000; `5000K` reads as 5000) computed from the orbital energies "
       "with the same Fermi solver as `smearix`, in place of the file's occupations. Where the file names "
       "its functional (an fchk file's route line, `SP UB3LYP`; a wfx file's `<Model>`) and it is in the "
       "table of `--functional`, a bare `--fod` takes that functional's temperature, with a note; `--fod T` "
       "stays T. Electrons per spin come from the "
       "occupations: per spin in an unrestricted file, two per orbital in one set with an even count, and in "
       "one set with an odd count, with k orbitals within 0.05 of 1 and all others within 0.05 of 0 or 2 "
       "(taken as k unpaired electrons, with a note), or with `--unpaired`, (n+u)/2 alpha and (n−u)/2 beta "
       "electrons on the same orbitals; smeared occupations keep the closed-shell split. The report gives T, each spin's electron count and Fermi level, and N_FOD per spin "
       "and in total. Files without orbital energies (all zero, or several occupied orbitals at exactly 0.0, "
       "as CP2K's ROKS and RASSCF write) are refused, so are files with no room for an electron (every "
       "orbital of one set above 1.5 electrons, every spin orbital above 0.5, or a spin with no orbital "
       "beyond its electrons), natural orbitals with energies (fractional occupations that fall not with the "
       "energy, or differ on orbitals of one energy: *FILE*`: the occupations are not a Fermi distribution "
       "of the orbital energies (natural orbitals?): N_FOD needs canonical orbitals and their energies`), and so are occupations that cannot be a ground state's "
       "(a sum more than 0.01 from a whole number, below 1 while the atoms bring electrons, or the lowest "
       "orbital of a spin that holds electrons empty, as after `smearix`), natural-orbital files whose "
       "energies are their occupations, and files without occupations: *FILE*`: the occupations already look "
       "like FOD weights (sum 0.590); leave out --fod, or give the electron count with --electrons N`.\n\n"
       "`--fod T1:T2:STEP`: N_FOD per spin and in total at T1, T1+STEP, ... up to T2, as a table (JSON "
       "`fod_scan`); no grid, and the populations are those of the file's occupations, unless the range "
       "holds one temperature (then as `--fod T1`)."},
      {"", "--functional", "NAME", nullptr, functional_help(),
       [](Options& o, const std::string&, const std::string* v) {
         // Only checks that the name is known and stores it as typed. The closest names are worked
         // out for the message alone.
         if (!find_functional(*v)) {
           std::string closest;
           for (std::string_view n : closest_functionals(*v)) closest += (closest.empty() ? "" : ", ") + std::string(n);
           throw UsageError("the functional \"" + *v + "\" is not in the table (closest: " + closest +
                            "); give --fod T");
         }
         o.functional = *v;
       },
       "the same at T = 20000 K × a_x + 5000 K from the functional's exact-exchange fraction a_x "
       "([definitions.md](definitions.md)), which the report prints. `smearcube --help` lists the names of "
       "the table with their a_x (a range-separated hybrid's short-range fraction marked); they are compared "
       "without regard to case, `-` and `_`, and other programs' spellings are known (Gaussian's `PBE1PBE` "
       "for pbe0, `BHandHLYP` for bhlyp, `HSEh1PBE` for hse06). A leading `U`, `R` or `RO` and a dispersion "
       "suffix (`-D3`, `-D3BJ`, `-D3(BJ)`, `-D4`, `D3` as in `PW6B95D3`, `-NL`, `-V`) are left out where the "
       "rest names a row. Another name is refused with the three closest. [definitions.md](definitions.md) "
       "gives each row's source."},
      {"", "--electrons", "N", nullptr,
       "the electron count of the FOD when the file's occupations\n"
       "cannot give it (FOD weights already, or none)",
       [](Options& o, const std::string& s, const std::string* v) {
         // Both bounds fit in an int, so the cast cannot overflow, and zero electrons are
         // accepted.
         o.electrons = static_cast<int>(parse_whole(s, *v, 0, 1e8, "--electrons takes a whole number from 0"));
       },
       "the electron count for `--fod` or `--functional` where the occupations cannot give it (FOD weights "
       "already, or no occupations): *N*, or the atoms' nuclear charges less pseudopotential cores less *Q*, "
       "filled into the lowest orbitals."},
      {"", "--charge", "Q", nullptr, "the same from the atoms' nuclear charges (less pseudopotential\ncores) less Q",
       [](Options& o, const std::string& s, const std::string* v) {
         // The count may be negative, as for an anion's charge. `--charge -1` works as two words
         // because parse_options takes the word after a required argument's option whatever it
         // begins with.
         o.charge = static_cast<int>(parse_whole(s, *v, -1e8, 1e8, "--charge takes a whole number"));
       }, with_above},
      {"", "--write-molden", "FILE", nullptr, "the input again (as molden) with the density's weights as\n"
       "occupations",
       [](Options& o, const std::string&, const std::string* v) {
         // The molden file is written under a name only; "-" does not stand for standard output
         // here as it does for -o and --json.
         if (v->empty() || *v == "-") throw UsageError("--write-molden needs a file name");
         o.write_molden = *v;
       },
       "the input again with each orbital's weight (the FOD weight with `--fod`) in place of its `Occup=`, "
       "for other viewers and analysis programs (one input file only). From an fchk, wfx or wfn input it is "
       "a molden file of the same atoms, basis (with its spherical flags), orbitals and energies, the weights "
       "as occupations (one set of orbitals: both spins' weights together); it reads back to the same N_FOD "
       "and populations."},
      {"", "--unpaired", "U", nullptr,
       "unpaired electrons of one set written for both spins\n"
       "(default: the electron count mod 2)",
       [](Options& o, const std::string& s, const std::string* v) {
         o.unpaired = static_cast<int>(parse_whole(s, *v, 0, 100000, "--unpaired takes a whole number from 0"));
       },
       "the unpaired electrons of a file that writes one set of orbitals for both spins (default: the "
       "number of orbitals within 0.05 of 1 when every other one is within 0.05 of 0 or 2, said in a note, "
       "else the electron count mod 2; `--unpaired 0` makes such a triplet a singlet)."},
      {"-v", "--verbose", "", nullptr, "the populations of every density, by shell type too",
       [](Options& o, const std::string&, const std::string*) { o.verbose = true; },
       "the populations of every density the run computed (total, alpha, beta, the spin density alpha - beta, "
       "an odd-electron density asked for), each also by shell type, in place of the short table: the "
       "density asked for (Mulliken, Loewdin, Becke and MBIS with `--partition`) and, for a file with both "
       "spins, the spin populations beside it. The JSON report always holds them all."},
      {"", "--timings", "", nullptr, "how long each stage of the run took",
       [](Options& o, const std::string&, const std::string*) { o.timings = true; },
       "one line after the report with the seconds of each stage and its share of the run: read, repair, "
       "scan (`--fod T1:T2:STEP`), weights, overlap, orthonormality, populations, natural, becke (beside the "
       "grid, before it for an odd-electron density), grid, and the part of the grid spent writing the cube. "
       "The overlap, orthonormality and populations are worked out while the grid's threads start on it "
       "(with one thread, before it), so that their seconds are also part of the grid's."},
      {"-j", "--threads", "N", nullptr, "threads of the whole run (default: every core)",
       [](Options& o, const std::string& s, const std::string* v) {
         // The message is built from `s`, the spelling the user typed, so it speaks of -j or of
         // --threads. Zero is refused: leaving the option out is the way to ask for every core.
         o.threads = static_cast<int>(parse_whole(s, *v, 1, 4096, s + " takes a whole number from 1"));
       },
       "threads of the whole run (default: every core): every stage (reading, overlap, products, "
       "populations, grid) and, with several files, all files together run at most *N* threads at once; each "
       "file's stages use its share of them."},
      {"-h", "--help", "", nullptr, "this text",
       [](Options& o, const std::string&, const std::string*) { o.help = true; },
       "the usage text (it touches no file)."},
      {"-V", "--version", "", nullptr, "the version",
       [](Options& o, const std::string&, const std::string*) { o.version = true; },
       "the version (it touches no file)."},
  };
  return rows;
}

namespace {

// "  -o, --output FILE    help", the help from column 24 on (or two blanks after a long
// left part), its further lines under it.
std::string usage_line(const std::string& left, const std::string& help) {
  // `left` brings its own two leading blanks. "  -o, --output FILE" has 19 characters and is
  // padded with 4 blanks to 23, so the help starts in column 24. "      --fragments SPEC" has 22,
  // which leaves no room for two blanks before that column, so two are added and its help starts
  // in column 25.
  constexpr std::size_t column = 23;
  std::string line = left.size() + 2 <= column ? left + std::string(column - left.size(), ' ') : left + "  ";
  // Each line break in the help is followed by 23 blanks, so the rows only say where to break and
  // not how far to indent.
  for (char c : help) line += c == '\n' ? "\n" + std::string(column, ' ') : std::string(1, c);
  return line + "\n";
}

// Joins the fixed paragraphs with one entry per table row; a new row in option_table() shows up
// here without a change. The text is built anew at each call, and usage_text() keeps the one copy
// that is used.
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
    // A row without a short name gets four blanks, as wide as "-o, ", so that the long names stand
    // under each other.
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

// Names must match in full: there are no shortened long names, and "-qq" is found only because it
// has a row of its own. The test for an empty short_name keeps rows without one from matching an
// empty name. The pointer leads into the static table and stays valid; null means the option is
// unknown.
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

// Starts at 1 because argv[0] is the program's name. Options and files may be mixed, and options
// act in the order given, so for most values a later one replaces an earlier one.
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
    // `given` points to `value`, which lives only for this turn of the loop, so a set function has
    // to copy what it keeps. Null means that no argument was given, which differs from the empty
    // one of `--png=`.
    std::string value;
    const std::string* given = nullptr;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      given = &value;
    } else if (takes_argument && !row->optional_argument) {
      // The next word is taken as it is, even when it starts with a dash; this is what makes `-o
      // -` and `--charge -1` work. It also means that an option whose value was forgotten swallows
      // the option after it.
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      value = argv[++i];
      given = &value;
    } else if (takes_argument && i + 1 < argc && row->optional_argument(argv[i + 1])) {
      // The row has recognised the next word as its argument, so the word is used up here.
      // Otherwise `given` stays null and the word is looked at in the next turn: in `--json
      // a.molden` it becomes an input.
      value = argv[++i];
      given = &value;
    }
    row->set(o, name, given);
  }
  // From here on the options are checked against each other. `input` stays at its default when no
  // file was named.
  if (!o.inputs.empty()) o.input = o.inputs.front();
  if (!o.output_given) o.density_output = "density.cube";
  if (o.inputs.size() > 1 && std::find(o.inputs.begin(), o.inputs.end(), "-") != o.inputs.end())
    throw UsageError("standard input (-) is read only as the one input");
  // With several inputs "-" has already been refused above, so comparing the first input is enough
  // here.
  if (o.like == "-" && o.input == "-") throw UsageError("standard input (-) is read once: as the input or by --like");
  if (o.inputs.size() > 1 && o.output_given)
    throw UsageError("-o names one cube; with several files each cube is named from its input");
  if (o.inputs.size() > 1 && !o.png_file.empty())
    throw UsageError("--png FILE names one picture; with several files give --png alone");
  // Has to come before the scan's block below, which clears write_cube itself; there --png is
  // refused with a message about the scan and not about --no-cube.
  if (o.png && !o.write_cube) throw UsageError("--png draws the cube: it does not go with --no-cube");
  // Any one of the three asks for an explicit grid, and then the other two must be there as well:
  // none of them has a default to fall back on.
  const bool explicit_grid = o.origin || o.step || o.counts;
  if (explicit_grid && !(o.origin && o.step && o.counts)) throw UsageError("--origin, --step and --points go together");
  if (explicit_grid && !o.like.empty()) throw UsageError("--like and an explicit grid exclude each other");
  // The set functions of --spacing, --step and --margin accept any finite number, so their range
  // is checked here. A margin of zero is allowed, a spacing of zero is not.
  if (o.spacing <= 0 || (o.step && *o.step <= 0)) throw UsageError("the grid spacing must be positive");
  if (o.margin < 0) throw UsageError("the margin must not be negative");
  if ((o.fod_temperature || !o.fod_scan.empty()) && !o.functional.empty())
    throw UsageError("--fod and --functional exclude each other");
  if (o.fod_scan.size() > 1) {
    // A scan gives numbers, no grid.
    if (o.png) throw UsageError("--png draws the cube: a temperature scan (--fod T1:T2:STEP) writes none");
    if (o.output_given) throw UsageError("-o names the cube: a temperature scan (--fod T1:T2:STEP) writes none");
    // Nothing is left to put on a grid when N_FOD is computed at several temperatures. The later
    // test of --html with `-o -` reads write_cube, so it must stay below this.
    o.write_cube = false;
  }
  if (o.electrons && o.charge) throw UsageError("--electrons and --charge exclude each other");
  // The electron count matters only when weights are computed. A range counts as well, which is
  // why the scan is tested beside the single temperature.
  if ((o.electrons || o.charge) && !o.fod_temperature && o.functional.empty() && o.fod_scan.empty())
    throw UsageError("--electrons and --charge set the count for --fod or --functional");
  if (o.output == "-" && o.png) throw UsageError("--png draws the cube from its file: it does not go with -o -");
  // The page takes its grid from the cube's file, which does not exist when the cube goes to
  // standard output. With --no-cube there is no grid to pack, so that combination passes.
  if (o.output == "-" && o.html && o.write_cube)
    throw UsageError("--html packs the grid from the cube's file: it does not go with -o -");
  if (o.inputs.size() > 1 && !o.write_molden.empty())
    throw UsageError("--write-molden names one file; it takes one input");
  return o;
}

// A thread count that is not above zero means that none was chosen, and cores() then decides.
// Since -j refuses anything below 1, such a value can come only from the default.
int run_threads(const Options& o) {
  return o.threads > 0 ? o.threads : cores();
}

}  // namespace smear::cube
