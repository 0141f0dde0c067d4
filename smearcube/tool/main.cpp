// smearcube: the density of a molden file's occupations as a Gaussian cube file, with
// orbital sums, orthonormality and per-atom populations; a picture and a JSON report on
// request; many files in one run, side by side.
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <new>
#include <string>
#include <vector>

#include "tool/batch.h"
#include "output/cube_file.h"
#include "model/error.h"
#include "numeric/thread_budget.h"
#include "tool/options.h"
#include "tool/pipeline.h"
#include "tool/progress.h"
#include "report/report.h"
#include "report/report_json.h"

using namespace smear::cube;

namespace {

// Where the JSON lines go: standard output, or a file that replaces an older one only
// when the run is through.
class JsonOut {
 public:
  explicit JsonOut(const std::string& path) : path_(path) {
    if (path_.empty()) return;
    if (path_ == "-") {
      file_ = stdout;
      return;
    }
    temp_ = path_ + ".partial." + std::to_string(::getpid());
    watch_partial_file(temp_);
    file_ = std::fopen(temp_.c_str(), "w");
    if (!file_) fail(path_, 0, std::string("cannot be written: ") + std::strerror(errno));
  }
  ~JsonOut() {
    if (file_ && file_ != stdout) {
      std::fclose(file_);
      std::remove(temp_.c_str());
    }
    if (!temp_.empty()) forget_partial_file(temp_);
  }
  JsonOut(const JsonOut&) = delete;
  JsonOut& operator=(const JsonOut&) = delete;

  // Whether lines go anywhere (a report not wanted is not rendered).
  bool wanted() const { return file_ != nullptr; }
  void line(const std::string& text) {
    if (!file_) return;
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    if (file_ == stdout) std::fflush(stdout);
  }
  // Puts the file in place; false (with the reason on standard error) when it failed.
  bool commit() {
    if (!file_ || file_ == stdout) return true;
    const bool ok = std::fclose(file_) == 0 && std::rename(temp_.c_str(), path_.c_str()) == 0;
    file_ = nullptr;
    if (!ok) {
      std::fprintf(stderr, "%s: cannot be written: %s\n", path_.c_str(), std::strerror(errno));
      std::remove(temp_.c_str());
    }
    return ok;
  }

 private:
  std::string path_, temp_;
  std::FILE* file_ = nullptr;
};

void put(const std::string& text, std::FILE* to) {
  std::fputs(text.c_str(), to);
  std::fflush(to);
}

// What goes to standard error: warnings and errors always, notes unless quiet; each
// line led by `prefix` (the file's name when there are several).
std::string messages(const RunReport& r, bool quiet, const std::string& prefix) {
  std::string text;
  for (const std::string& w : r.warnings) text += prefix + w + "\n";
  if (!quiet)
    for (const std::string& n : r.notes) text += prefix + n + "\n";
  for (const std::string& e : r.errors) text += e + "\n";
  return text;
}

SummaryRow summary_of(const RunReport& r) {
  SummaryRow row;
  row.file = r.input;
  row.convention = r.convention;
  // A restricted file's orbitals hold both spins alike.
  row.nfod_alpha = r.restricted ? 0.5 * r.occupation_total : r.alpha.occupation_sum;
  row.nfod_beta = r.restricted ? 0.5 * r.occupation_total : r.beta.occupation_sum;
  row.nfod_total = r.occupation_total;
  if (r.grid) row.maximum = r.grid->maximum;
  row.warnings = r.warnings.size();
  if (!r.errors.empty()) {
    row.failed = true;
    row.error = r.errors.front();
  }
  return row;
}

// One input, printed as it goes: the populations and the grid's size before the grid
// is computed.
int run_one(const Options& given, JsonOut& json) {
  Options o = given;
  o.threads = run_threads(given);
  if (o.png && o.png_file.empty()) o.png_file = output_name(o.output, ".png");
  o.progress = !o.quiet;
  const bool text = !o.quiet && o.json != "-";
  bool head_printed = false;
  try {
    const RunReport r = run_pipeline(o, [&](const RunReport& partial) {
      if (!text) return;
      put(render_before_grid(partial), stdout);
      head_printed = true;
    });
    if (text) {
      put(head_printed ? render_after_grid(r) : render_before_grid(r) + render_after_grid(r), stdout);
      if (o.timings) put(timings_text(r), stdout);
    }
    put(messages(r, o.quiet, ""), stderr);
    if (json.wanted()) json.line(render_json(r));
    return r.errors.empty() ? 0 : 1;
  } catch (const Error& e) {
    put(std::string(e.what()) + "\n", stderr);
    if (json.wanted()) json.line(render_json_failure(o.input, e));
    return 1;
  }
}

// Several inputs, side by side on the cores; each one's report printed whole, in the
// order given, then the table.
int run_many(const Options& o, JsonOut& json) {
  const std::size_t n = o.inputs.size();
  const int all = run_threads(o);
  const int workers = static_cast<int>(std::min<std::size_t>(n, static_cast<std::size_t>(all)));
  const int threads_each = std::max(1, all / workers);
  const bool text = !o.quiet && o.json != "-";
  // Two inputs that would write the same cube (the same file twice, or a.molden beside
  // a.input) would write it at once: the later one is refused.
  std::vector<std::string> clash(n);
  if (o.write_cube) {
    std::map<std::string, std::string> first_of;
    const std::filesystem::path here = std::filesystem::current_path();
    for (const std::string& input : o.inputs) {
      const std::string cube = output_name(input, ".fod.cube");
      const auto [at, fresh] = first_of.emplace((here / cube).lexically_normal().string(), input);
      if (!fresh) clash[static_cast<std::size_t>(&input - o.inputs.data())] = at->second;
    }
  }
  // A file's report is rendered by the thread that ran it; the calling thread only
  // prints the reports in order.
  struct Finished {
    RunReport report;
    std::string text, messages, json;
  };
  Options each = o;
  each.inputs.clear();
  each.threads = threads_each;
  each.progress = false;
  const bool json_wanted = json.wanted();
  std::vector<SummaryRow> rows;
  Progress progress("files", n, !o.quiet);
  ordered_parallel<Finished>(
      n, workers,
      [&](std::size_t i) {
        if (!clash[i].empty())
          fail(o.inputs[i], 0, "its outputs would be those of " + clash[i] + " (" + output_name(o.inputs[i], ".fod.cube") +
                                   "): not read");
        Options f = each;
        f.input = o.inputs[i];
        f.output = output_name(f.input, ".fod.cube");
        f.png_file = output_name(f.input, ".fod.png");
        Finished done{run_pipeline(f), {}, {}, {}};
        const RunReport& r = done.report;
        if (text) done.text = render_before_grid(r) + render_after_grid(r) + (o.timings ? timings_text(r) : "") + "\n";
        done.messages = messages(r, o.quiet, r.input + ": ");
        if (json_wanted) done.json = render_json(r);
        return done;
      },
      [&](std::size_t i, Finished* finished, std::exception_ptr failure) {
        progress.clear();
        if (finished) {
          if (text) put(finished->text, stdout);
          if (!finished->messages.empty()) put(finished->messages, stderr);
          if (json_wanted) json.line(finished->json);
          rows.push_back(summary_of(finished->report));
        } else {
          SummaryRow row;
          row.file = o.inputs[i];
          row.failed = true;
          try {
            std::rethrow_exception(failure);
          } catch (const Error& e) {
            row.error = e.what();
            if (json.wanted()) json.line(render_json_failure(row.file, e));
          } catch (const std::bad_alloc&) {
            throw;  // ends the run
          } catch (const std::exception& e) {
            row.error = e.what();
            if (json.wanted()) json.line(render_json_failure(row.file, Error(row.file, 0, e.what())));
          }
          put(row.error + "\n", stderr);
          rows.push_back(row);
        }
        progress.update(i + 1);
      });
  progress.clear();
  const std::string table = summary_table(rows);
  if (text) {
    put(table, stdout);
  } else if (!o.quiet) {
    put(table, stderr);
  } else {
    put(failure_lines(rows), stderr);  // quiet: only the failures, named once more at the end
  }
  return std::any_of(rows.begin(), rows.end(), [](const SummaryRow& r) { return r.failed; }) ? 1 : 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  try {
    o = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "smearcube: %s\ntry 'smearcube --help'\n", e.what());
    return 2;
  }
  if (o.help) {
    std::fputs(usage_text(), stdout);
    return 0;
  }
  if (o.version) {
    std::puts(smearcube_version);
    return 0;
  }
  // One budget of threads for the whole run, shared by the files of a run over several.
  set_thread_budget(run_threads(o));
  try {
    JsonOut json(o.json);
    const int status = o.inputs.size() > 1 ? run_many(o, json) : run_one(o, json);
    return json.commit() ? status : 1;
  } catch (const OutOfMemory& e) {
    // Every thread is joined and every partial file removed by now.
    std::fprintf(stderr, "smearcube: out of memory (%s)\n", e.what());
    return 1;
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "smearcube: out of memory (%s)\n", o.inputs.size() > 1 ? "the report of the run" : o.input.c_str());
    return 1;
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
  }
}
