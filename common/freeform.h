#pragma once

#include <cstdint>
#include <string_view>

namespace smear {

// Finds the first free-form field of one line: leading blanks and tabs are passed
// over, and the field runs up to the next blank, tab, comma, slash or the line end.
// A carriage return right before the end of the line belongs to the line end.
// Returns false when the line holds no field (only blanks and tabs).
bool find_free_field(std::string_view line, std::string_view& field);

// Converts a free-form field. Returns 0, or the number of the error stop:
// 59 when the field is not a number (empty, a word, "Infinity", "NaN", ...),
// 64 when it is a number that the target cannot hold (for an integer: a real form,
// or a value outside 32 bits; for a double: a value that overflows).
int parse_free_integer(std::string_view field, int32_t& value);
int parse_free_double(std::string_view field, double& value);

}  // namespace smear
