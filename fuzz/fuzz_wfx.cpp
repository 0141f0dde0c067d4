// smearcube's wfx reader on arbitrary bytes (see fuzz_formats.h for what is checked).
#include "formats/aim/wfx_reader.h"
#include "fuzz_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::private_dir() + "/in.wfx";
  return fuzz::run_reader(data, size, path, smear::cube::read_wfx);
}
