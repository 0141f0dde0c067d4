#pragma once

#include <string_view>

namespace smear::cube {

// 3Dmol.js (third_party/3dmol), built into the program so that a page needs nothing at
// run time, and the licence texts that go with it.
std::string_view embedded_3dmol();
std::string_view embedded_3dmol_licences();

}  // namespace smear::cube
