#include "report/embedded_3dmol.h"

#include <string>

// The files are put into the object by the assembler (CMake passes their paths and
// rebuilds this file when they change): a 540 kB array in C++ source would cost the
// compiler far more.
#define SMEAR_INCBIN(name, path)                                     \
  asm(".section .rodata\n"                                           \
      ".global " #name "\n"                                          \
      ".type " #name ", @object\n"                                   \
      ".balign 16\n" #name ":\n"                                     \
      ".incbin \"" path "\"\n"                                       \
      ".global " #name "_end\n" #name "_end:\n"                      \
      ".byte 0\n"                                                    \
      ".previous\n");                                                \
  extern "C" const char name[];                                      \
  extern "C" const char name##_end[];

SMEAR_INCBIN(smear_3dmol_js, SMEAR_3DMOL_JS)
SMEAR_INCBIN(smear_3dmol_licence, SMEAR_3DMOL_LICENCE)
SMEAR_INCBIN(smear_3dmol_notices, SMEAR_3DMOL_NOTICES)

namespace smear::cube {

std::string_view embedded_3dmol() { return {smear_3dmol_js, static_cast<std::size_t>(smear_3dmol_js_end - smear_3dmol_js)}; }

std::string_view embedded_3dmol_licences() {
  static const std::string texts =
      std::string(smear_3dmol_licence, smear_3dmol_licence_end) + "\n" + std::string(smear_3dmol_notices, smear_3dmol_notices_end);
  return texts;
}

}  // namespace smear::cube
