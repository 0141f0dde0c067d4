/*
 * Holds the help text that main hands to answer_info_request.
 */
#include "usage.h"

namespace smear::smearix {

const char* const usage =
    "usage: smearix\n"
    "       smearix -h|--help | -V|--version\n"
    "\n"
    "Run in a TURBOMOLE job directory after a calculation with Fermi smearing: has\n"
    "tm2molden write molden.input, recomputes the Fermi occupations of each spin at the\n"
    "temperature of control's $fermi line, writes each orbital's fractional-occupation\n"
    "weight into molden.input and prints their sum, FOsum.\n"
    "\n"
    "Files in the job directory:\n"
    "  control       read: the temperature after tmstrt= on the line starting $fermi\n"
    "  molden.input  deleted, written anew by tm2molden, replaced by the rewritten copy\n"
    "  tmpinp        answers for tm2molden; removed after it ran\n"
    "  tmpout        what tm2molden printed; left in place\n"
    "  .tmpxout      the temperature field; removed after reading\n"
    "  molden.new    the rewritten copy, made new, moved over molden.input\n"
    "  .smear.lock   held while the run lasts: one smearix or smearprep at a time\n"
    "\n"
    "Needs tm2molden (TURBOMOLE's scripts directory) and grep, sed, gawk, rm, mv on PATH.\n"
    "\n"
    "Exit status:\n"
    "  0   done\n"
    "  1   refused: no control here, tm2molden not on PATH, another run in this\n"
    "      directory (nothing touched); tm2molden or mv failed; T<10 K; no orbitals in\n"
    "      molden.input; more than 50000 orbitals of a spin; no Fermi level\n"
    "  2   a wrong command line\n"
    "  24  no $fermi line in control (run smearprep first; nothing touched), or no value\n"
    "      on it; 59 its temperature is not a number; 64 a number out of range\n"
    "  129, 130, 143  SIGHUP, SIGINT, SIGTERM: tm2molden ended, work files removed\n"
    "  9, 29, 30, 38, 39, 43, 47  a file could not be opened, read or written\n";

}  // namespace smear::smearix
