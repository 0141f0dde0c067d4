/*
 * Turns the command line into one Options value and holds the help text. The work has two phases:
 * a loop reads the arguments from left to right, checking each value by itself as it is stored,
 * then a row of tests after the loop looks at combinations, since options may come in any order.
 * Small helpers do the parsing of numbers, comma lists and picture names. What they or the tests
 * refuse leaves as a UsageError, so a caller gets a complete set of options or none.
 */
#include "options.h"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <sstream>
#include <vector>

#include "dialects.h"

namespace smear::cube {
namespace {

// The whole text must be a number: strtod stops at the first character it cannot use, so "0.2x"
// leaves end at the x and is refused. Empty text needs its own test, because there end already
// stands on the terminating zero. The finite test turns away "inf", "nan" and overflows such as
// "1e999", so callers need to check ranges only.
double parse_number(const std::string& option, const std::string& text) {
  char* end = nullptr;
  const double v = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0' || !std::isfinite(v)) throw UsageError(option + " takes a number, not \"" + text + "\"");
  return v;
}

// An empty part between two commas is kept: "1,,3" gives three parts, and parse_number() then
// refuses the middle one. Empty text gives no parts, which the callers' count tests catch.
std::vector<std::string> split_commas(const std::string& text) {
  std::vector<std::string> parts;
  std::stringstream in(text);
  for (std::string part; std::getline(in, part, ',');) parts.push_back(part);
  return parts;
}

// Decides whether the argument after a bare --png is its picture or something else, such as an
// input. Five characters are the least, one before ".png"; a leading dash marks an option, which
// must not be swallowed. Case does not matter: "A.PNG" passes.
bool ends_with_png(const std::string& arg) {
  if (arg.size() < 5 || arg[0] == '-') return false;
  std::string end = arg.substr(arg.size() - 4);
  // tolower is defined only for unsigned char values and EOF, so a negative char from a UTF-8 name
  // has to be cast first.
  for (char& c : end) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return end == ".png";
}

}  // namespace

// One string literal, so the pointer stays valid for the whole run. Defaults and convention names
// are typed in by hand here: a change to either must be repeated in this text.
const char* usage_text() {
  return "usage: smearcube [OPTIONS] [FILE...]\n"
         "\n"
         "Writes the density of the orbital occupations of a molden file (after smearix: the\n"
         "fractional-occupation density) as a Gaussian cube file, and prints orbital sums,\n"
         "the grid integral, the orthonormality of the orbitals and per-atom populations.\n"
         "\n"
         "  FILE...              molden files to read (default molden.input); with several,\n"
         "                       each one's outputs are named from it (a.molden -> a.fod.cube)\n"
         "                       and a table of all ends the run\n"
         "  -o, --output FILE    cube file to write (default fod.cube; one input only)\n"
         "      --png [FILE]     also draw the density as a PNG picture (default: the cube's\n"
         "                       name with .png); needs Jmol (default-jre-headless libjmol-java)\n"
         "      --isovalue V     the picture's contour in e/bohr^3 (default 0.005; 0.002 for weak cases)\n"
         "      --png-size W,H   the picture's size in pixels (default 1024,768)\n"
         "      --json FILE      the report as JSON, one line per input (- for standard output)\n"
         "  -q, --quiet          print warnings and errors only\n"
         "      --density KIND   total, alpha, beta or spin (default total)\n"
         "      --spacing H      grid spacing in bohr (default 0.2)\n"
         "      --margin M       space around the atoms in bohr (default 6.0)\n"
         "      --origin X,Y,Z   explicit grid: first point (bohr) ...\n"
         "      --step H         ... spacing (bohr) ...\n"
         "      --points NX,NY,NZ  ... and number of points along x, y and z\n"
         "      --like CUBE      the grid of an existing cube file\n"
         "      --no-cube        populations only, no grid\n"
         "      --convention NAME  read the file under one producer's conventions: textbook,\n"
         "                       orca, bare-primitives, turbomole, cfour or psi4-1.3 (default:\n"
         "                       the first under which the orbitals are orthonormal)\n"
         "      --force          go on when the orbitals are orthonormal under none\n"
         "      --fod T          FOD weights at T kelvin from the orbital energies, in place of\n"
         "                       the file's occupations (as smearix computes them)\n"
         "      --functional NAME  the same at smearprep's temperature for NAME (pbe0: 10000 K)\n"
         "      --unpaired U     unpaired electrons of one set written for both spins\n"
         "                       (default: the electron count mod 2)\n"
         "      --timings        how long each stage of the run took\n"
         "  -j, --threads N      threads for the grid (default: every core)\n"
         "  -h, --help           this text\n"
         "  -V, --version        the version\n";
}

Options parse_options(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Moves the loop's own index: with i at 3 it returns argv[4] and the loop goes on at 5. Call
    // it once per option. The next argument is taken even when it starts with a dash, which
    // "--json -" and "--origin -1,0,0" need.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw UsageError(arg + " needs a value");
      return argv[++i];
    };
    // Only sets a flag: the remaining arguments are still parsed and checked, so "--help --bogus"
    // throws.
    if (arg == "-h" || arg == "--help") o.help = true;
    else if (arg == "-V" || arg == "--version") o.version = true;
    else if (arg == "-o" || arg == "--output") {
      o.output = value();
      o.output_given = true;
    } else if (arg == "--png" || arg.rfind("--png=", 0) == 0) {
      // The file is optional: --png=FILE, or a next argument that names a .png file.
      o.png = true;
      // "--png" has 5 characters, so a longer argument here must have the equals sign, and the
      // name starts at index 6. In "--png a.molden" the second argument stays an input.
      if (arg.size() > 5) o.png_file = arg.substr(6);
      else if (i + 1 < argc && ends_with_png(argv[i + 1])) o.png_file = argv[++i];
      if (arg.size() > 5 && o.png_file.empty()) throw UsageError("--png= needs a file name");
    } else if (arg == "--isovalue") {
      o.isovalue = parse_number(arg, value());
      if (!(o.isovalue > 0)) throw UsageError("--isovalue takes a number above zero");
    } else if (arg == "--png-size") {
      const auto parts = split_commas(value());
      if (parts.size() != 2) throw UsageError("--png-size takes W,H");
      int n[2];
      for (int d = 0; d < 2; ++d) {
        const double v = parse_number(arg, parts[static_cast<std::size_t>(d)]);
        // The range is tested before the cast to int, as converting a double that does not fit is
        // undefined. The floor test refuses fractions such as 1024.5.
        if (v < 16 || v > 8192 || v != std::floor(v)) throw UsageError("--png-size takes whole numbers from 16 to 8192");
        n[d] = static_cast<int>(v);
      }
      o.png_width = n[0];
      o.png_height = n[1];
    } else if (arg == "--json") {
      o.json = value();
      if (o.json.empty()) throw UsageError("--json needs a file name, or - for standard output");
    } else if (arg == "-q" || arg == "--quiet") {
      o.quiet = true;
    }
    else if (arg == "--spacing") o.spacing = parse_number(arg, value());
    else if (arg == "--margin") o.margin = parse_number(arg, value());
    else if (arg == "--step") o.step = parse_number(arg, value());
    else if (arg == "--like") o.like = value();
    else if (arg == "--no-cube") o.write_cube = false;
    else if (arg == "--force") o.force = true;
    else if (arg == "--convention") {
      o.convention = value();
      if (!find_dialect(o.convention)) {
        std::string names;
        // The list is built from dialects(), so this message follows the table when a convention
        // is added.
        for (const Dialect& d : dialects()) names += std::string(names.empty() ? "" : ", ") + d.name;
        throw UsageError("--convention takes one of " + names + ", not \"" + o.convention + "\"");
      }
    } else if (arg == "--fod") {
      o.fod_temperature = parse_number(arg, value());
      if (*o.fod_temperature <= 0) throw UsageError("--fod takes a temperature in kelvin above 0");
    } else if (arg == "--functional") o.functional = value();
    else if (arg == "--unpaired") {
      const double n = parse_number(arg, value());
      if (n < 0 || n > 100000 || n != std::floor(n)) throw UsageError("--unpaired takes a whole number from 0");
      o.unpaired = static_cast<int>(n);
    }
    else if (arg == "--timings") o.timings = true;
    else if (arg == "-j" || arg == "--threads") {
      const double n = parse_number(arg, value());
      // Zero is refused here, although set_thread_budget() reads 0 as one thread a core.
      if (n < 1 || n > 4096 || n != std::floor(n)) throw UsageError(arg + " takes a whole number from 1");
      o.threads = static_cast<int>(n);
    } else if (arg == "--origin") {
      const auto parts = split_commas(value());
      if (parts.size() != 3) throw UsageError("--origin takes X,Y,Z");
      // Braces evaluate from left to right, so the first bad coordinate is the one reported.
      o.origin = Vec3{parse_number(arg, parts[0]), parse_number(arg, parts[1]), parse_number(arg, parts[2])};
    } else if (arg == "--points") {
      const auto parts = split_commas(value());
      if (parts.size() != 3) throw UsageError("--points takes NX,NY,NZ");
      std::array<std::size_t, 3> n{};
      for (int d = 0; d < 3; ++d) {
        const double v = parse_number(arg, parts[static_cast<std::size_t>(d)]);
        if (v < 1 || v > 100000 || v != std::floor(v)) throw UsageError("--points takes whole numbers from 1");
        n[static_cast<std::size_t>(d)] = static_cast<std::size_t>(v);
      }
      // Stored only once all three counts have passed.
      o.counts = n;
    } else if (arg == "--density") {
      const std::string k = value();
      if (k == "total") o.density = DensityKind::total;
      else if (k == "alpha") o.density = DensityKind::alpha;
      else if (k == "beta") o.density = DensityKind::beta;
      else if (k == "spin") o.density = DensityKind::spin;
      else throw UsageError("--density takes total, alpha, beta or spin");
    } else if (!arg.empty() && arg[0] == '-') {
      // Anything that starts with a dash and matched no branch ends here, including a lone "-" and
      // joined forms such as "--spacing=0.1" or "-j4".
      throw UsageError("unknown option " + arg);
    } else {
      o.inputs.push_back(arg);
    }
  }
  // Without a FILE argument, input keeps the value Options gave it.
  if (!o.inputs.empty()) o.input = o.inputs.front();
  // Tests the flag and not the name, because output has a default that would look like a given
  // one.
  if (o.inputs.size() > 1 && o.output_given)
    throw UsageError("-o names one cube; with several files each cube is named from its input");
  if (o.inputs.size() > 1 && !o.png_file.empty())
    throw UsageError("--png FILE names one picture; with several files give --png alone");
  if (o.png && !o.write_cube) throw UsageError("--png draws the cube: it does not go with --no-cube");
  // Tests whether each was given, not its value: an origin of 0,0,0 counts. One of the three is
  // enough to ask for an explicit grid, and the next line then demands the others.
  const bool explicit_grid = o.origin || o.step || o.counts;
  if (explicit_grid && !(o.origin && o.step && o.counts)) throw UsageError("--origin, --step and --points go together");
  if (explicit_grid && !o.like.empty()) throw UsageError("--like and an explicit grid exclude each other");
  // Spacing is checked even when an explicit grid is given; a margin of 0 is allowed.
  if (o.spacing <= 0 || (o.step && *o.step <= 0)) throw UsageError("the grid spacing must be positive");
  if (o.margin < 0) throw UsageError("the margin must not be negative");
  if (o.fod_temperature && !o.functional.empty()) throw UsageError("--fod and --functional exclude each other");
  return o;
}

}  // namespace smear::cube
