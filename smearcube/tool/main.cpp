// smearcube: the density of a molden file's occupations as a Gaussian cube file, with
// orbital sums, orthonormality and per-atom populations; a picture and a JSON report on
// request; many files in one run, side by side.
#include <fcntl.h>
#include <malloc.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <optional>
#include <new>
#include <string>
#include <vector>

#include "tool/batch.h"
#include "numeric/ordered_parallel.h"
#include "output/cube_file.h"
#include "output/partial_file.h"
#include "output/signal_cleanup.h"
#include "base/error.h"
#include "numeric/thread_budget.h"
#include "tool/options.h"
#include "tool/output_names.h"
#include "tool/pipeline.h"
#include "tool/progress.h"
#include "report/report.h"
#include "report/report_html.h"
#include "report/report_json.h"
#include "report/terminal_text.h"

using namespace smear::cube;

namespace {

// The first failure to write the report to standard output (an errno), after which
// nothing more is written there and the run ends with status 1. (A closed pipe ends it
// by SIGPIPE instead, unless that is ignored.)
std::atomic<int> stdout_error{0};

// Thrown to end a run whose report can no longer be written.
class ReportLost : public Error {
 public:
  ReportLost() : Error("", 0, "the report cannot be written") {}
};

void put_raw(const std::string& text, std::FILE* to) {
  if (to == stdout && stdout_error.load()) return;
  std::fputs(text.c_str(), to);
  if ((std::fflush(to) != 0 || std::ferror(to)) && to == stdout) {
    int expected = 0;
    stdout_error.compare_exchange_strong(expected, errno ? errno : EIO);
  }
}

// Text for people: names and titles inside it never reach a terminal raw.
void put(const std::string& text, std::FILE* to) { put_raw(terminal_text(text), to); }

// Flushes and closes standard output at the end of a run: the status, or 1 (with the
// reason) when the report did not get out whole.
int finish_stdout(int status) {
  if (!stdout_error.load() && (std::fflush(stdout) != 0 || std::ferror(stdout))) stdout_error.store(errno ? errno : EIO);
  if (std::fclose(stdout) != 0 && !stdout_error.load()) stdout_error.store(errno ? errno : EIO);
  if (!stdout_error.load()) return status;
  std::fprintf(stderr, "smearcube: the report cannot be written to standard output: %s\n",
               std::strerror(stdout_error.load()));
  return 1;
}

// Where the JSON lines go: standard output, or a file that replaces an older one only
// when the run is through.
class JsonOut {
 public:
  explicit JsonOut(const std::string& path) {
    if (path == "-") to_stdout_ = true;
    else if (!path.empty()) file_.emplace(path);
  }

  // Whether lines go anywhere (a report not wanted is not rendered).
  bool wanted() const { return to_stdout_ || file_.has_value(); }
  void line(const std::string& text) {
    if (to_stdout_) put_raw(text + "\n", stdout);
    else if (file_) file_->write(text + "\n");
  }
  // Puts the file in place; false (with the reason on standard error) when it failed.
  bool commit() {
    if (!file_) return true;
    try {
      file_->commit();
    } catch (const Error& e) {
      put(terminal_line(e.what()) + "\n", stderr);
      return false;
    }
    return true;
  }

 private:
  bool to_stdout_ = false;
  std::optional<PartialFile> file_;
};

// A descriptor of 0, 1 or 2 that the run was started without is taken by /dev/null,
// opened so that it cannot be used: an output file opened later must not become
// standard output, and a report sent to a closed standard output is lost, not dropped
// quietly.
void occupy_closed_standard_descriptors() {
  for (int fd = 0; fd <= 2; ++fd)
    if (::fcntl(fd, F_GETFD) < 0 && errno == EBADF) ::open("/dev/null", fd == 0 ? O_WRONLY : O_RDONLY);
}

// Whether `path` is the file standard output writes to (/dev/stdout, /proc/self/fd/1).
bool is_stdout(const std::string& path) {
  struct stat file{}, out{};
  return ::stat(path.c_str(), &file) == 0 && ::fstat(STDOUT_FILENO, &out) == 0 && file.st_dev == out.st_dev &&
         file.st_ino == out.st_ino;
}

// What goes to standard error: errors always, warnings unless -qq, notes unless quiet
// (and when `notes` is false: a many-files run gathers them); each line led by the
// file's name.
// `skip_errors`: the first errors, which the many-files table lists.
std::string messages(const RunReport& r, const Options& o, bool notes = true, std::size_t skip_errors = 0) {
  // Standard input is named as its errors name it.
  const std::string prefix = terminal_line(r.input == "-" ? std::string("<stdin>") : r.input) + ": ";
  std::string text;
  if (!o.errors_only)
    for (const std::string& w : message_lines(r, Severity::warning)) text += prefix + terminal_line(w) + "\n";
  if (!o.quiet && notes)
    for (const std::string& n : message_lines(r, Severity::note)) text += prefix + terminal_line(n) + "\n";
  for (std::size_t k = skip_errors; k < r.errors.size(); ++k) text += terminal_line(r.errors[k]) + "\n";
  return text;
}

// An error as the console shows it: led by its file, or by the program's name when it
// concerns no file (`file`, when given, stands in for it).
std::string error_line(const Error& e, const std::string& file = "") {
  if (!e.file().empty()) return e.what();
  return (file.empty() ? std::string("smearcube") : file) + ": " + e.message();
}

// The notes of a many-files run, each said once: a note that many files share (a
// producer's dialect, say) with their count in place of their names.
class NoteGathering {
 public:
  void add(const RunReport& r) {
    for (const std::string& n : message_lines(r, Severity::note)) {
      auto [at, fresh] = files_.emplace(n, std::vector<std::string>{});
      if (fresh) order_.push_back(n);
      at->second.push_back(r.input);
    }
  }
  std::string text() const {
    std::string out;
    for (const std::string& n : order_) {
      const std::vector<std::string>& files = files_.at(n);
      if (files.size() == 1) out += terminal_line(files.front()) + ": " + terminal_line(n) + "\n";
      else out += "smearcube: " + terminal_line(n) + " (" + std::to_string(files.size()) + " files)\n";
    }
    return out;
  }

 private:
  std::map<std::string, std::vector<std::string>> files_;
  std::vector<std::string> order_;
};

SummaryRow summary_of(const RunReport& r) {
  SummaryRow row;
  row.file = r.input;
  row.convention = r.convention;
  row.nfod_alpha = r.spin_sums.alpha;
  row.nfod_beta = r.spin_sums.beta;
  row.nfod_total = r.spin_sums.total;
  row.ground_state = r.occupation_density;
  if (r.grid) row.maximum = r.grid->maximum;
  row.warnings = message_count(r, Severity::warning);
  if (!r.errors.empty()) {
    row.failed = true;
    row.error = r.errors.front();
  }
  return row;
}

// A file's row on the page of many files, its links relative to that page.
SummaryPageRow page_row_of(const RunReport& r, const Options& o, const SummaryRow& row) {
  namespace fs = std::filesystem;
  const fs::path base = fs::absolute(o.html_file).parent_path();
  const auto relative = [&](const std::string& file) { return fs::absolute(file).lexically_relative(base).string(); };
  SummaryPageRow p;
  p.file = r.input;
  p.failed = row.failed;
  p.error = row.error;
  p.fod = r.fod;
  p.nfod_alpha = row.nfod_alpha;
  p.nfod_beta = row.nfod_beta;
  p.nfod_total = row.nfod_total;
  if (row.maximum) p.maximum = *row.maximum;
  p.temperature = r.temperature;
  p.warnings = message_lines(r, Severity::warning);
  p.notes = message_lines(r, Severity::note);
  if (r.natural_orbitals) {
    p.n_u = r.natural_orbitals->n_u;
    p.y0 = r.natural_orbitals->y0;
  }
  for (const std::string& f : r.files_written) {
    if (f.size() > 5 && f.compare(f.size() - 5, 5, ".html") == 0) p.page = relative(f);
    if (r.picture && f == r.picture->file) p.thumbnail = relative(f);
  }
  return p;
}

bool write_summary_page(const std::string& path, const std::vector<SummaryPageRow>& rows) {
  try {
    PartialFile out(path);
    out.write(render_summary_page(rows));
    out.commit();
    return true;
  } catch (const Error& e) {
    put(terminal_line(error_line(e)) + "\n", stderr);
    return false;
  }
}

// One input, printed as it goes: the populations and the grid's size before the grid
// is computed.
int run_one(const Options& given, JsonOut& json) {
  Options o = given;
  o.threads = run_threads(given);
  o.progress = !o.quiet;
  const bool text = !o.quiet && o.json != "-";
  // A cube on standard output sends the text report to standard error.
  std::FILE* const report_to = o.output == "-" && o.write_cube ? stderr : stdout;
  bool head_printed = false;
  try {
    const RunReport r = run(Source::file(o.input), single_request(o), [&](const RunReport& partial) {
      if (!text) return;
      put(render_before_grid(partial, o.verbose), report_to);
      head_printed = true;
      if (stdout_error.load()) throw ReportLost();  // before the cube is begun
    }).report;
    if (text) {
      put(head_printed ? render_after_grid(r) : render_before_grid(r, o.verbose) + render_after_grid(r), report_to);
      if (o.timings) put(timings_text(r), report_to);
    }
    // -q: the one line in the report's place; standard output holding the JSON or the cube
    // (by any name) sends it to standard error.
    if (o.quiet && !o.errors_only)
      put(quiet_line(r), o.json == "-" || report_to == stderr || (o.write_cube && is_stdout(o.output)) ? stderr : stdout);
    put(messages(r, o), stderr);
    if (json.wanted()) json.line(render_json(r));
    return r.errors.empty() ? 0 : 1;
  } catch (const ReportLost&) {
    throw;
  } catch (const Error& e) {
    put(terminal_line(error_line(e)) + "\n", stderr);
    if (json.wanted()) json.line(render_json_failure(o.input, e));
    return 1;
  }
}

// Several inputs, side by side on the cores; each one's report printed whole, in the
// order given, then the table.
class ManyRun {
 public:
  ManyRun(const Options& o, JsonOut& json);
  int go();

 private:
  // A file's report is rendered by the thread that ran it; the calling thread only
  // prints the reports in order.
  struct Finished {
    RunReport report;
    std::string text, messages, json;
  };
  void find_clashes();
  Request request_for(std::size_t i) const;
  Finished run_file(std::size_t i) const;
  void print(const Finished& finished);
  void record_failure(std::size_t i, std::exception_ptr failure);
  int finish();

  const Options& o_;
  JsonOut& json_;
  const std::size_t n_;
  const int all_, workers_, threads_each_;
  const bool text_, json_wanted_, summary_page_;
  // -q leaves the reports out: the table's failure lines are where a failure is said, once.
  const bool errors_in_table_;
  std::vector<std::string> clash_, clash_cube_;  // per input: the earlier input it clashes with, the cube
  std::vector<SummaryRow> rows_;
  std::vector<SummaryPageRow> page_rows_;  // for the page of them all
  NoteGathering notes_;
  Progress progress_;
};

ManyRun::ManyRun(const Options& o, JsonOut& json)
    : o_(o),
      json_(json),
      n_(o.inputs.size()),
      all_(run_threads(o)),
      workers_(static_cast<int>(std::min<std::size_t>(n_, static_cast<std::size_t>(all_)))),
      threads_each_(std::max(1, all_ / workers_)),
      text_(!o.quiet && o.json != "-"),
      json_wanted_(json.wanted()),
      summary_page_(o.html && !o.html_file.empty()),
      errors_in_table_(o.quiet && !o.errors_only),
      clash_(n_),
      clash_cube_(n_),
      progress_("files", n_, !o.quiet) {}

int ManyRun::go() {
  find_clashes();
  ordered_parallel<Finished>(
      n_, workers_, [&](std::size_t i) { return run_file(i); },
      [&](std::size_t i, Finished* finished, std::exception_ptr failure) {
        progress_.clear();
        if (finished) print(*finished);
        else record_failure(i, failure);
        progress_.update(i + 1);
      });
  progress_.clear();
  return finish();
}

// Two inputs that would write the same cube (the same file twice, or a.molden beside
// a.input) would write it at once: the later one is refused.
void ManyRun::find_clashes() {
  if (!o_.write_cube) return;
  std::map<std::string, std::string> first_of;
  const std::filesystem::path here = std::filesystem::current_path();
  for (std::size_t i = 0; i < n_; ++i) {
    const RunFiles files = many_run_files(o_, o_.inputs[i]);
    for (const std::string& cube : {files.fod.cube, files.occupations.cube}) {
      const auto [at, fresh] = first_of.emplace((here / cube).lexically_normal().string(), o_.inputs[i]);
      if (!fresh && clash_[i].empty()) {
        clash_[i] = at->second;
        clash_cube_[i] = cube;
      }
    }
  }
}

Request ManyRun::request_for(std::size_t i) const {
  Request request = many_request(o_, o_.inputs[i], threads_each_);
  if (summary_page_) {
    // The file's page links back to the summary, relative to where the page goes.
    namespace fs = std::filesystem;
    const fs::path page = fs::absolute(output_name(o_.inputs[i], ".fod.html"));
    request.settings.summary_page = fs::absolute(o_.html_file).lexically_relative(page.parent_path()).string();
  }
  return request;
}

// On a thread of its own: the file's run and its report rendered.
ManyRun::Finished ManyRun::run_file(std::size_t i) const {
  if (stdout_error.load()) fail(o_.inputs[i], 0, "not read: the report cannot be written");
  if (!clash_[i].empty())
    fail(o_.inputs[i], 0, "its outputs would be those of " + clash_[i] + " (" + clash_cube_[i] + "): not read");
  const Request request = request_for(i);
  Finished done{run(Source::file(o_.inputs[i]), request).report, {}, {}, {}};
  const RunReport& r = done.report;
  if (text_) done.text = render_before_grid(r, o_.verbose) + render_after_grid(r) + (o_.timings ? timings_text(r) : "") + "\n";
  done.messages = messages(r, o_, false, errors_in_table_ ? 1 : 0);
  if (json_wanted_) done.json = render_json(r);
  return done;
}

void ManyRun::print(const Finished& finished) {
  if (text_) put(finished.text, stdout);
  if (!finished.messages.empty()) put(finished.messages, stderr);
  notes_.add(finished.report);
  if (json_wanted_) json_.line(finished.json);
  rows_.push_back(summary_of(finished.report));
  if (summary_page_) page_rows_.push_back(page_row_of(finished.report, o_, rows_.back()));
}

void ManyRun::record_failure(std::size_t i, std::exception_ptr failure) {
  SummaryRow row;
  row.file = o_.inputs[i];
  row.failed = true;
  try {
    std::rethrow_exception(failure);
  } catch (const Error& e) {
    row.error = error_line(e, row.file);
    if (json_wanted_) json_.line(render_json_failure(row.file, e));
  } catch (const std::bad_alloc&) {
    throw;  // ends the run
  } catch (const std::exception& e) {
    row.error = row.file + ": " + e.what();
    if (json_wanted_) json_.line(render_json_failure(row.file, Error(row.file, 0, e.what())));
  }
  if (!errors_in_table_) put(terminal_line(row.error) + "\n", stderr);
  rows_.push_back(row);
  if (summary_page_) {
    SummaryPageRow failed;
    failed.file = row.file;
    failed.failed = true;
    failed.error = row.error;
    page_rows_.push_back(failed);
  }
}

// The page of them all, the notes said once, the table; the run's status.
int ManyRun::finish() {
  bool page_failed = false;
  if (summary_page_ && !write_summary_page(o_.html_file, page_rows_)) page_failed = true;
  if (!o_.quiet) put(notes_.text(), stderr);
  // -q keeps the table (on standard error when the JSON has standard output); -qq
  // leaves the errors alone, said as they happened.
  const std::string table = summary_table(rows_);
  if (!o_.errors_only) put(table, o_.json != "-" ? stdout : stderr);
  return page_failed || std::any_of(rows_.begin(), rows_.end(), [](const SummaryRow& r) { return r.failed; }) ? 1 : 0;
}

int run_many(const Options& o, JsonOut& json) { return ManyRun(o, json).go(); }

}  // namespace

int main(int argc, char** argv) {
  // A file-size limit shows as a failed write (EFBIG), reported with status 1, not as a
  // kill: from the start, since the report on standard output may be the first to cross it.
  ::signal(SIGXFSZ, SIG_IGN);
  // The stack the analysis needs (some hundred kB), made sure of before any thread maps
  // its own: under an address-space limit a stack left to grow later may find no room.
  if (!reserve_stack(std::size_t{1} << 20)) {
    std::fputs("smearcube: out of memory (the stack cannot be reserved)\n", stderr);
    return 1;
  }
  occupy_closed_standard_descriptors();
  Options o;
  try {
    o = parse_options(argc, argv);
  } catch (const UsageError& e) {
    std::fprintf(stderr, "smearcube: %s\ntry 'smearcube --help'\n", terminal_line(e.what()).c_str());
    return 2;
  }
  if (o.help) {
    put(usage_text(), stdout);
    return finish_stdout(0);
  }
  if (o.version) {
    put(std::string(smearcube_version) + "\n", stdout);
    return finish_stdout(0);
  }
  // Bare `smearcube` reads molden.input; where there is none, what to give.
  if (o.inputs.empty() && ::access(o.input.c_str(), F_OK) != 0 && errno == ENOENT) {
    std::fprintf(stderr, "smearcube: no %s here: smearcube FILE …; smearcube --help\n", o.input.c_str());
    return 2;
  }
  if (const std::string clash = output_clash(o); !clash.empty()) {
    std::fprintf(stderr, "smearcube: %s\n", terminal_line(clash).c_str());
    return 2;
  }
  // The files of the whole run, before any work (each file's own: as it is reached).
  std::vector<std::string> run_outputs;
  if (!o.json.empty()) run_outputs.push_back(o.json);
  if (o.inputs.size() > 1 && o.html && !o.html_file.empty()) run_outputs.push_back(o.html_file);
  for (const std::string& path : run_outputs)
    if (const int error = write_problem(path)) {
      std::fprintf(stderr, "%s: cannot be written: %s\n", terminal_line(path).c_str(), std::strerror(error));
      return 1;
    }
  // One budget of threads for the whole run, shared by the files of a run over several.
  set_thread_budget(run_threads(o));
  // A malloc arena a thread, no more: each reserves 64 MB of address space.
  ::mallopt(M_ARENA_MAX, run_threads(o));
  try {
    JsonOut json(o.json);
    const int status = o.inputs.size() > 1 ? run_many(o, json) : run_one(o, json);
    // A report lost on standard output takes the JSON file with it: the run failed.
    if (stdout_error.load()) return finish_stdout(1);
    return finish_stdout(json.commit() ? status : 1);
  } catch (const ReportLost&) {
    return finish_stdout(1);
  } catch (const OutOfMemory& e) {
    // Every thread is joined and every partial file removed by now.
    std::fprintf(stderr, "smearcube: out of memory (%s)\n", terminal_line(e.what()).c_str());
    return finish_stdout(1);
  } catch (const std::bad_alloc&) {
    std::fprintf(stderr, "smearcube: out of memory (%s)\n",
                 terminal_line(o.inputs.size() > 1 ? "the report of the run" : o.input).c_str());
    return finish_stdout(1);
  } catch (const Error& e) {
    std::fprintf(stderr, "%s\n", terminal_line(error_line(e)).c_str());
    return finish_stdout(1);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "smearcube: %s\n", terminal_line(e.what()).c_str());
    return 1;
  }
}
