#pragma once

#include <cstdint>
#include <string_view>

#include "fields.h"
#include "text_record.h"

namespace smear::smearprep {

// The line length of control that the $fermi line is blank-filled to.
constexpr std::size_t fermi_line_length = 90;

// Sets `temperature` from the functional table: every key that the name contains
// replaces the value, so the last matching key in table order decides. Returns false,
// leaving `temperature` alone, when no key matches. `key`, when given, is set to the
// key that decided.
bool temperature_for_functional(const TextRecord<90>& name, double& temperature,
                                std::string_view* key = nullptr);

// The $fermi line: "$fermi tmstrt=", the temperature in 8 columns with 1 decimal, the
// keyword tail in 42 columns and the .UHF count in column 65. A value too wide for its
// columns takes the width it needs and shifts the rest of the line right.
FieldLine compose_fermi_line(double temperature, int32_t nue, bool without_ts);

}  // namespace smear::smearprep
