// smearcube's wfn reader on arbitrary bytes (see fuzz_formats.h for what is checked).
#include "formats/aim/wfn_reader.h"
#include "fuzz_formats.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = fuzz::private_dir() + "/in.wfn";
  return fuzz::run_reader(data, size, path, smear::cube::read_wfn);
}
