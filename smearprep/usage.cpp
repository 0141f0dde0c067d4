/*
 * Builds the help text from two fixed parts with the functional table printed between them. The
 * list comes from the same table that the temperature lookup reads, so a new key appears in the
 * help by itself. usage() joins the parts once and hands out a pointer to the stored result.
 */
#include "usage.h"

#include <cstdio>
#include <string>

#include "fod_weights.h"

namespace smear::smearprep {
namespace {

constexpr const char* before_keys =
    "usage: smearprep [TEMPERATURE [-nots]]\n"
    "       smearprep -h|--help | -V|--version\n"
    "\n"
    "Run in a TURBOMOLE job directory: has kdg remove the $fermi group and $end from\n"
    "control, then appends a $fermi line for Fermi smearing and $end.\n"
    "\n"
    "  TEMPERATURE  the first number in the argument, in kelvin: 300, 1.5E3, T=300K\n"
    "               (exponents take a capital E or D). Missing or below 10: taken\n"
    "               from the functional that control names (its first line that\n"
    "               contains \"functional\", second word); the last key in this\n"
    "               order that the name contains decides:\n";

// The exit codes repeat what the run does and must be changed along with it; the signal ones are
// 128 plus the signal number, as 130 for SIGINT (2).
constexpr const char* after_keys =
    "  -nots        as second argument: leave addTS out of the line\n"
    "  .UHF         when this file exists, its first value is written after nue=\n"
    "\n"
    "A warning says when the functional's temperature is used although argument 1 holds\n"
    "something (1.5e3, -300), or when a key inside the name decided (tpssh by tpss).\n"
    "One smearprep or smearix at a time runs in a directory (.smear.lock). control is\n"
    "kept as control.before-smearprep until the run is done, and put back when kdg\n"
    "fails or removes too much, when the check after it fails, or on a signal.\n"
    "\n"
    "Needs kdg (TURBOMOLE's scripts directory) and grep, gawk, echo on PATH.\n"
    "\n"
    "Exit status:\n"
    "  0   done\n"
    "  1   refused, control unchanged: no control here, kdg not on PATH, another run\n"
    "      in this directory, a copy from an interrupted run here, no temperature (a\n"
    "      functional not in the table); or, control restored: kdg failed, removed\n"
    "      more than the $fermi group and $end, or left an old $fermi or $end line\n"
    "  129, 130, 143  SIGHUP, SIGINT, SIGTERM (control restored)\n"
    "  24  .UHF holds no value; 59 it does not start with a number; 64 that number\n"
    "      is not a whole 32-bit number (control unchanged)\n"
    "  9, 29, 30, 38, 43, 47  control, .tmpxx or .UHF could not be opened or written\n";

// The keys and their temperatures, as the table that decides them holds them, wrapped
// under the column where the list starts.
std::string key_lines() {
  const std::string indent(17, ' ');
  std::string text, line;
  for (const fermi::FunctionalTemperature& row : fermi::functional_temperatures) {
    char entry[48];
    // The row is a reference into the table, so comparing its address with the last element's
    // tells the final entry, which gets no comma; a copy would never match.
    std::snprintf(entry, sizeof entry, "%s %.0f K%s", std::string(row.key).c_str(), row.temperature,
                  &row == &std::end(fermi::functional_temperatures)[-1] ? "" : ",");
    // The 1 is the blank between entries: with the indent of 17 a row holds up to 62 characters of
    // list. An empty line is never flushed, so no blank row comes out.
    if (!line.empty() && indent.size() + line.size() + 1 + std::string(entry).size() > 79) {
      text += indent + line + "\n";
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += entry;
  }
  // The loop writes a row only when the next entry overflows it, so the last row is still pending
  // here.
  return text + indent + line + "\n";
}

}  // namespace

const char* usage() {
  static const std::string text = before_keys + key_lines() + after_keys;
  return text.c_str();
}

}  // namespace smear::smearprep
