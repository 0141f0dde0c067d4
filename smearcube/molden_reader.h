#pragma once

#include <stdexcept>
#include <string>

#include "molden_model.h"

namespace smear::cube {

// A file that does not follow the molden format; `what()` is "FILE:LINE: message".
class MoldenError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a molden file: [Atoms] (Angs or AU), [GTO] with s, p, sp, d, f and g shells,
// the spherical-function flags, and [MO]. Section names are case-insensitive; sections
// the density does not need are passed over.
Molden read_molden(const std::string& path);

}  // namespace smear::cube
