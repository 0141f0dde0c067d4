/*
 * Finds a functional's temperature in the shared table and lays out the $fermi line from a
 * temperature the caller passes on, with no state kept between the two.
 */
#include "fermi_line.h"

#include <string_view>

#include "fod_weights.h"

namespace smear::smearprep {

// The table is the solver library's, which smearcube reads too.
bool temperature_for_functional(const TextRecord<90>& name, double& temperature, std::string_view* key) {
  bool found = false;
  for (const auto& row : fermi::functional_temperatures) {
    if (substring_position(name.view(), row.key) > 0) {
      temperature = row.temperature;
      if (key) *key = row.key;
      found = true;
    }
  }
  return found;
}

FieldLine compose_fermi_line(double temperature, int32_t nue, bool without_ts) {
  const TextRecord<90> A1("$fermi tmstrt=");
  const TextRecord<90> A2(without_ts ? " hlcrt=-1.0E0 stop=1.E-99 noerf nue="
                                     : " hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=");
  FieldLine line;
  // 14 + 8 + 42 = 64 columns put nue at column 65; the tail has 42 characters with addTS and 36
  // without.
  line.char_field(A1.view(), 14).fixed_field_growing(temperature, 8, 1);
  line.char_field(A2.view(), 42).int_field_growing(nue, 1).pad_to(fermi_line_length);
  return line;
}

}  // namespace smear::smearprep
