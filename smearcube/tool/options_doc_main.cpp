// smearcube_options_doc: the man page's OPTIONS and docs/options.md's table from the
// options table. Built with smearcube, not installed: the build fills the man page with
// it, scripts/gen-docs.sh docs/options.md, and the test user_docs compares the two.
//
//   smearcube_options_doc man|markdown           the generated part, on standard output
//   smearcube_options_doc man|markdown IN OUT    IN with the part between its marker lines
//                                                replaced, written whole to OUT (may be IN)
#include <cstdio>
#include <exception>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "base/error.h"
#include "output/partial_file.h"
#include "tool/option_table.h"
#include "tool/options_doc.h"

using namespace smear::cube;

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if ((mode != "man" && mode != "markdown") || (argc != 2 && argc != 4)) {
    std::fprintf(stderr, "usage: smearcube_options_doc man|markdown [IN OUT]\n");
    return 2;
  }
  try {
    const bool man = mode == "man";
    const std::string part = man ? man_options(option_table()) : markdown_options(option_table());
    if (argc == 2) {
      std::cout << part << std::flush;
      return std::cout ? 0 : 1;
    }
    std::ifstream in(argv[2], std::ios::binary);
    std::stringstream page;
    page << in.rdbuf();
    if (!in) throw Error(argv[2], 0, "cannot be read");
    PartialFile out(argv[3]);
    out.write(with_generated_part(page.str(), man ? man_markers : markdown_markers, part));
    out.commit();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "smearcube_options_doc: %s\n", e.what());
    return 1;
  }
  return 0;
}
