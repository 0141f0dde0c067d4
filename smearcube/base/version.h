#pragma once

namespace smear::cube {

// The program's name and version, as --version, the reports and written files give them.
inline constexpr const char* smearcube_version = "smearcube " SMEAR_VERSION;

}  // namespace smear::cube
