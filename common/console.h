#pragma once

#include <initializer_list>
#include <string_view>

#include "fields.h"
#include "unit_file.h"

namespace smear {

// Free-form records: one blank, then the character values joined as they stand, at
// most 80 characters a record. A value that no longer fits ends the record and starts
// the next one; a single value longer than 79 characters is split into pieces of 79.
// Each record is handed to the system as soon as it is complete.
void console_line(std::initializer_list<std::string_view> values = {});
void free_form_write(Unit& unit, std::initializer_list<std::string_view> values = {});

// A fixed-format line on the console (no blank added in front), followed by the
// output conversion report when a number did not fit its field.
void console_fixed(const FieldLine& line);

// A fixed-format line to a file unit, with the report when a number did not fit.
void write_fixed(Unit& unit, const FieldLine& line);

// Writes bytes to standard output at once.
void console_write(std::string_view bytes);

}  // namespace smear
