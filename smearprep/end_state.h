#pragma once

#include <cstddef>
#include <istream>
#include <string_view>

namespace smear::smearprep {

// Whether `line` opens the data group `group` ("$fermi", "$end"): the name, then a
// blank, a tab, a carriage return or the end of the line.
bool opens_group(std::string_view line, std::string_view group);

// The end state after the edit: control ends with the new $fermi line and $end, and no
// earlier line opens a $fermi group or ends the file. Returns 0 when it holds, else
// the number (from 1) of the first earlier such line, or of the last line when only
// the ending is wrong.
std::size_t misplaced_line(std::istream& control, std::string_view fermi_line);

// What kdg may take away: the $fermi group and $end, each being the line that begins
// with the name and the lines after it up to the next line that begins with "$".
// Returns 0 when every other line of `before` is still in `after`, in its order, else
// the number (from 1, in `before`) of the first one that is gone.
std::size_t lost_line(std::istream& before, std::istream& after);

}  // namespace smear::smearprep
