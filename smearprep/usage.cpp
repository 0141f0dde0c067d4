#include "usage.h"

namespace smear::smearprep {

const char* const usage =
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
    "               order that the name contains decides:\n"
    "                 m06-2x 15800 K, pbe 5000 K, pbe0 10000 K, pbeh-3c 13400 K,\n"
    "                 pw6b95 10600 K, b3-lyp 9000 K, tpss 5000 K\n"
    "  -nots        as second argument: leave addTS out of the line\n"
    "  .UHF         when this file exists, its first value is written after nue=\n"
    "\n"
    "Needs kdg (TURBOMOLE's scripts directory) and grep, gawk, echo on PATH.\n"
    "\n"
    "Exit status:\n"
    "  0   done\n"
    "  1   refused, control unchanged: no control here, kdg not on PATH, no\n"
    "      temperature (a functional not in the table); or an old $fermi or $end\n"
    "      line still in control after kdg\n"
    "  24  .UHF holds no value; 59 it does not start with a number; 64 that number\n"
    "      is not a whole 32-bit number (control unchanged)\n"
    "  9, 29, 30, 38, 43, 47  control, .tmpxx or .UHF could not be opened or written\n";

}  // namespace smear::smearprep
