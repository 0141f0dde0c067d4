// smearcube: the density of a molden file's occupations as a Gaussian cube file, with
// orbital sums, orthonormality and per-atom populations.
#include <cstdio>
#include <exception>

#include "options.h"
#include "pipeline.h"
#include "report.h"

using namespace smear::cube;

int main(int argc, char** argv) {
  try {
    const Options o = parse_options(argc, argv);
    if (o.help) {
      std::fputs(usage_text(), stdout);
      return 0;
    }
    if (o.version) {
      std::puts(smearcube_version);
      return 0;
    }
    const RunReport report = run_pipeline(o);
    const ReportText text = render_text(report);
    std::fputs(text.out.c_str(), stdout);
    if (o.timings) std::fputs(timings_text(report).c_str(), stdout);
    std::fflush(stdout);
    std::fputs(text.err.c_str(), stderr);
    return 0;
  } catch (const UsageError& e) {
    std::fprintf(stderr, "smearcube: %s\n%s", e.what(), usage_text());
    return 2;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
