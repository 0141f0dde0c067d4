// smeartools._core: smearcube's run as Python objects. Every number comes from the same
// functions the command line calls (tool/pipeline.h); this file only converts.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <cmath>
#include <exception>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "formats/format_table.h"
#include "grid/grid.h"
#include "grid/isovalues.h"
#include "model/basis.h"
#include "model/atoms.h"
#include "model/elements.h"
#include "base/error.h"
#include "model/wavefunction.h"
#include "numeric/thread_budget.h"
#include "grid/points.h"
#include "output/cube_file.h"
#include "report/page_grid.h"
#include "report/report.h"
#include "report/report_json.h"
#include "numeric/ordered_parallel.h"
#include "tool/option_table.h"
#include "tool/options.h"
#include "tool/pipeline.h"

namespace py = pybind11;
using namespace smear::cube;

namespace {

// One engine call at a time in a process: the thread budget is the process's, and a
// call sets it to its own `threads`.
std::mutex engine;

// Thrown into a grid's writing when Python has been interrupted (Ctrl-C).
struct Interrupted : std::exception {
  // This text does not reach Python: after Ctrl-C run_interruptible discards whatever the work
  // threw and raises the KeyboardInterrupt instead.
  const char* what() const noexcept override { return "interrupted"; }
};

// The thread the engine's calls run on: one for the process, made once (a thread made
// per call costs milliseconds: its start and its own malloc arena), so that the calling
// Python thread stays free to see Ctrl-C.
std::mutex made;

// A queue with one consumer: post() adds a job and hands back its future, loop() takes jobs in the
// order they came and runs them one by one. A job's exception is kept in its future, so a failing
// job does not end the thread.
class EngineThread {
 public:
  static EngineThread& get() {
    // Never destroyed: it may outlive the interpreter's exit. A process forked from one
    // that had it (multiprocessing) has no such thread: it makes its own.
    static EngineThread* t = nullptr;
    // The process that made the thread. After a fork the child inherits a pointer that is not null
    // but no running thread behind it, so the process id has to be compared as well; a job posted
    // to the inherited object would wait for good.
    static pid_t owner = 0;
    std::lock_guard<std::mutex> lock(made);
    if (!t || owner != ::getpid()) {
      t = new EngineThread;
      owner = ::getpid();
    }
    return *t;
  }
  // The caller must keep whatever the job refers to alive until the future is ready, because the
  // job runs later on another thread.
  std::future<void> post(std::function<void()> job) {
    std::packaged_task<void()> task(std::move(job));
    std::future<void> done = task.get_future();
    {
      // The lock covers the queue alone and is released before the notification, so the woken
      // thread does not run straight into a mutex that is still held.
      std::lock_guard<std::mutex> lock(mutex_);
      jobs_.push_back(std::move(task));
    }
    changed_.notify_one();
    return done;
  }

 private:
  // Detached because the loop has no end and nothing joins it. The object must therefore stay
  // alive as long as the process, which get() ensures by not deleting it.
  EngineThread() : thread_([this] { loop(); }) { thread_.detach(); }
  void loop() {
    for (;;) {
      std::packaged_task<void()> job;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        // The condition is tested before sleeping and after each wake-up, so a job queued before
        // the thread got here is not missed and a spurious wake-up does not read an empty queue.
        changed_.wait(lock, [&] { return !jobs_.empty(); });
        job = std::move(jobs_.front());
        jobs_.pop_front();
      }
      // Runs outside the block that holds the lock, so other threads can queue jobs meanwhile. The
      // packaged task catches what the job throws and stores it for done.get().
      job();
    }
  }
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::packaged_task<void()>> jobs_;
  // Declared last on purpose: members are constructed in the order of declaration, and the thread
  // starts using the mutex, the condition and the queue as soon as it exists.
  std::thread thread_;
};

// Runs `work` on the engine's thread with the GIL released, looking at Python's signals
// every 50 ms: on Ctrl-C `cancel` is set (the work stops at its next slab) and the
// KeyboardInterrupt is raised once the work has ended.
template <class Result>
Result run_interruptible(const std::function<Result()>& work, std::atomic<bool>* cancel) {
  // Filled on the engine's thread and read here after the future is ready, which orders the two
  // accesses. The optional lets Result be a type without a default constructor.
  std::optional<Result> result;
  std::future<void> done;
  {
    // Has to come before the wait: with the GIL still held no other Python thread could run while
    // the engine works. Its destructor takes the GIL back on both the normal and the throwing way
    // out.
    py::gil_scoped_release free;
    // The job refers to `work` and `result` in this frame, so the function must not be left before
    // the job has ended, whether by returning or by throwing.
    done = EngineThread::get().post([&] { result.emplace(work()); });
    // The wait returns as soon as the job ends, so a short job is not held up to the 50 ms; the
    // interval only bounds how long a signal goes unnoticed.
    while (done.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
      // PyErr_CheckSignals runs Python's signal handlers and so needs the GIL, which is held just
      // for this check and given back at the end of the pass.
      py::gil_scoped_acquire held;
      if (PyErr_CheckSignals() != 0) {
        // Without a flag the work cannot be told to stop and simply runs to its end before the
        // interrupt is raised.
        if (cancel) cancel->store(true);
        {
          // The GIL is released again for this wait, which can be long when there is no cancel
          // flag, so that other Python threads go on running.
          py::gil_scoped_release again;
          done.wait();
        }
        // Both a finished result and an exception of the work, Interrupted included, are dropped
        // here: the Python error already pending is what the caller gets to see.
        try {
          done.get();
        } catch (...) {
        }
        // Takes over the error that the signal handler left pending, KeyboardInterrupt for the
        // default Ctrl-C handler, and carries it to Python through the unwinding.
        throw py::error_already_set();
      }
    }
  }
  // Rethrows on the calling thread what the work threw. The GIL is held again by now, so the
  // exception can be translated into a Python one. After this line `result` is known to be filled.
  done.get();
  return std::move(*result);
}

// --- conversions ---------------------------------------------------------------------

template <class T>
py::array_t<T> array_of(const std::vector<T>& v) {
  // The array owns a copy, so it stays valid after the vector is gone; an empty vector gives an
  // array of length 0.
  py::array_t<T> a(static_cast<py::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// The vector must hold exactly rows * cols values, row after row, since nothing is checked here
// and a longer one would be copied past the end of the array. With 2 rows and 3 columns, v[3]
// becomes element (1, 0).
py::array_t<double> matrix_of(const std::vector<double>& v, std::size_t rows, std::size_t cols) {
  py::array_t<double> a({static_cast<py::ssize_t>(rows), static_cast<py::ssize_t>(cols)});
  std::copy(v.begin(), v.end(), a.mutable_data());
  return a;
}

// One row per vector and three columns; an empty list still gives the shape (0, 3), so callers can
// index the columns without a special case.
py::array_t<double> vec3s(const std::vector<Vec3>& v) {
  py::array_t<double> a({static_cast<py::ssize_t>(v.size()), py::ssize_t{3}});
  auto m = a.mutable_unchecked<2>();
  for (std::size_t i = 0; i < v.size(); ++i)
    for (int d = 0; d < 3; ++d) m(static_cast<py::ssize_t>(i), d) = v[i][d];
  return a;
}

// The options of a run from the words of its command line, read by the command line's
// own parser (so that every check and message is the command line's).
Options options_from(const std::vector<std::string>& words) {
  // The parser expects a program name in front, as main() receives it, so the first word is a
  // filler.
  std::vector<std::string> argv_words{"smearcube"};
  argv_words.insert(argv_words.end(), words.begin(), words.end());
  std::vector<char*> argv;
  // The pointers lead into the strings of argv_words. They are taken after the last insertion,
  // because growing the vector would move the strings and leave the pointers dangling.
  for (std::string& w : argv_words) argv.push_back(w.data());
  // The null that ends argv is not counted in the argument count, as in a C main().
  argv.push_back(nullptr);
  Options o = parse_options(static_cast<int>(argv_words.size()), argv.data());
  // Set after parsing, so these two replace whatever the words said: progress display is off, and
  // the thread count becomes the one that run_threads works out from the options.
  o.progress = false;
  o.threads = run_threads(o);
  return o;
}

// The texts of messages of one severity, without its word.
std::vector<std::string> texts_of(const std::vector<Message>& messages, Severity s) {
  std::vector<std::string> texts;
  for (const Message& m : messages)
    if (m.severity == s) texts.push_back(m.text);
  return texts;
}
std::vector<std::string> texts_of(const RunReport& r, Severity s) { return texts_of(r.messages, s); }

// The model is shared and const: a wavefunction, the results computed from it and their cubes can
// hold the same one without copying, and none of them can change it under the others.
struct PyWavefunction {
  std::shared_ptr<const Wavefunction> w;
  std::string convention = "as written";  // the dialect the reading repaired
  std::vector<Message> messages;          // what its reader said of the file
};

// A file read as the run reads it: then turned into the textbook conventions by the
// repair of a producer's dialect (refused, as by the run, when the orbitals are
// orthonormal under none, unless --force is among the words).
PyWavefunction read_repaired(Read read, const std::vector<std::string>& words) {
  // A reference into `read`, so repair_stage changes the model in place before it is moved into
  // the shared pointer below.
  Wavefunction& m = read.model;
  std::vector<std::string> w = words;
  // By the usual convention this ends the options, so that a source whose name starts with a dash
  // is taken for a file name.
  w.push_back("--");
  w.push_back(m.source);
  const Options o = options_from(w);
  RunReport r;
  repair_stage(m, o, r);
  return PyWavefunction{std::make_shared<const Wavefunction>(std::move(m)), r.convention, std::move(read.messages)};
}

// The values lie with the third axis running fastest: point (i, j, k) is at (i * counts[1] + j) *
// counts[2] + k. With counts 2, 3, 4 the point (1, 2, 3) is value 23, the last. The wavefunction
// is kept along because writing the cube file needs it after the Result may be gone.
struct PyCube {
  Grid grid;
  std::vector<double> values;
  double integral = 0.0;
  std::string title, comment;
  std::shared_ptr<const Wavefunction> w;
};

// The options stay with the run because later calls on the result (cube, density_at, page, png)
// read the density, grid and contour settings from them.
struct PyResult {
  RunResult run;
  Options options;
};

// The density of a run on a grid, kept in memory slab by slab.
class MemorySink : public SlabSink {
 public:
  MemorySink(std::vector<double>& values, std::size_t slab_size, const std::atomic<bool>* cancel)
      : values_(values), slab_size_(slab_size), cancel_(cancel) {}
  // The "text" here is the raw bytes of the doubles, not digits. Only write() below reads it, in
  // the same process, so the values come through bit for bit.
  void format(const std::vector<double>& values, std::string& text) const override {
    text.assign(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(double));
  }
  // The slabs come in order: each goes at the end (the memory reserved, not yet touched).
  void write(std::size_t, const std::string& text) override {
    // Checked once per slab, before it is stored. The exception leaves through compute_density and
    // ends the job early, which is what run_interruptible waits for after setting the flag.
    if (cancel_ && cancel_->load()) throw Interrupted();
    const double* v = reinterpret_cast<const double*>(text.data());
    // The slab size comes from the constructor and not from the text's length, so it must equal
    // the number of values given to format(). For counts 2, 3, 4 a slab is 12 doubles, or 96 bytes
    // of text.
    values_.insert(values_.end(), v, v + slab_size_);
  }

 private:
  std::vector<double>& values_;
  std::size_t slab_size_;
  const std::atomic<bool>* cancel_;
};

PyCube cube_of(const PyResult& r, const Grid& grid, std::atomic<bool>* cancel) {
  PyCube c;
  c.grid = grid;
  c.w = r.run.wavefunction;
  // Room for the whole grid at once: growing step by step would copy the earlier slabs again and
  // hold two blocks in memory for a while.
  c.values.reserve(grid.points());
  c.title = cube_heading(r.run, r.options.density);
  c.comment = "written by " + std::string(smearcube_version);
  const DensityOrbitals orbitals = density_of(r.run, r.options.density);
  // The sink keeps a reference to c.values, so the cube must stay in place until compute_density
  // has returned.
  MemorySink sink(c.values, grid.counts[1] * grid.counts[2], cancel);
  c.integral = compute_density(*r.run.basis, orbitals, grid, r.options.threads, sink);
  return c;
}

// The words of the grid's options added to a run's, parsed as the command line parses them.
Grid grid_of(const PyResult& r, const std::vector<std::string>& grid_words) {
  // Starts from the run's own options, so without grid words the grid is the one the run's words
  // describe.
  Options o = r.options;
  if (!grid_words.empty()) {
    std::vector<std::string> words = grid_words;
    // The run's input goes in as the file name of the command line; from the parsed words only the
    // grid fields below are used.
    words.push_back(r.run.report.input);
    const Options g = options_from(words);
    // The six grid settings are replaced together, also those the grid words leave out. If the run
    // set a margin and the grid words give only a spacing, the margin falls back to the parser's
    // default and not to the run's.
    o.spacing = g.spacing;
    o.margin = g.margin;
    o.origin = g.origin;
    o.step = g.step;
    o.counts = g.counts;
    o.like = g.like;
  }
  return grid_for(o, *r.run.wavefunction);
}

void write_cube(const PyCube& c, const std::string& path) {
  CubeWriter out(path, c.title, c.comment, *c.w, c.grid);
  // A slab is the part of the grid with one index on the first axis. For counts 2, 3, 4 it has 12
  // values, and i = 1 copies values 12 to 23.
  const std::size_t slab = c.grid.counts[1] * c.grid.counts[2];
  std::vector<double> values(slab);
  std::string text;
  for (std::size_t i = 0; i < c.grid.counts[0]; ++i) {
    std::copy(c.values.begin() + static_cast<std::ptrdiff_t>(i * slab),
              c.values.begin() + static_cast<std::ptrdiff_t>((i + 1) * slab), values.begin());
    out.format(values, text);
    out.write(i, text);
  }
  // Comes after the last slab; an exception in the loop leaves the function without committing.
  out.commit();
}

PageGrid page_grid_of(const PyCube& c) {
  return pack_values_for_page(c.grid.counts, c.grid.origin, c.grid.axes, c.values);
}

PyResult analyse_one(const Source& source, const Options& options) {
  PyResult r;
  r.options = options;
  // The run must not write a cube file of its own: from Python the density is asked for
  // separately, through cube() or png(). The change is made in the stored copy, which is also what
  // the request is built from.
  r.options.write_cube = false;
  r.run = run(source, single_request(r.options));
  return r;
}

// The source of a Python argument: a path (str), (name, text) or a Wavefunction.
Source source_of(const py::object& s) {
  // Needs the GIL, as it inspects Python objects, so callers do this before handing work to the
  // engine's thread. The Wavefunction is tested first and shared, not read again.
  if (py::isinstance<PyWavefunction>(s)) {
    const PyWavefunction& w = s.cast<const PyWavefunction&>();
    return Source::of(w.w, w.messages);
  }
  if (py::isinstance<py::tuple>(s)) {
    const auto t = s.cast<std::pair<std::string, py::bytes>>();
    return Source::memory(t.first, std::string(t.second));
  }
  // Anything that is neither a Wavefunction nor a tuple must convert to a string; otherwise the
  // cast throws and Python gets an exception.
  return Source::file(s.cast<std::string>());
}

std::string name_of(const Source& s) { return s.name; }

// --- from arrays ------------------------------------------------------------------

PyWavefunction from_arrays(const std::vector<int>& numbers, py::array_t<double, py::array::c_style | py::array::forcecast> positions,
                           const std::vector<double>& charges, const std::vector<py::dict>& shells,
                           py::array_t<double, py::array::c_style | py::array::forcecast> coefficients,
                           const std::vector<double>& energies, const std::vector<double>& occupations,
                           const std::vector<int>& spins, const std::string& name, const std::string& title,
                           std::optional<bool> has_energies) {
  Wavefunction m;
  m.source = name;
  m.format = "arrays";
  m.title = title;
  const std::size_t n = numbers.size();
  if (positions.ndim() != 2 || positions.shape(1) != 3 || static_cast<std::size_t>(positions.shape(0)) != n)
    fail(name, 0, "positions must be an (atoms, 3) array, one row per atomic number");
  if (!charges.empty() && charges.size() != n) fail(name, 0, "nuclear_charges must hold one charge per atom");
  // Unchecked access does no bounds test, so the shape must have been verified above before any
  // element is read.
  auto p = positions.unchecked<2>();
  for (std::size_t i = 0; i < n; ++i) {
    // Without given charges an atom's charge is its atomic number. Different charges are for
    // nuclei whose core electrons are replaced by a potential, for instance.
    const double charge = charges.empty() ? numbers[i] : charges[i];
    m.atoms.push_back(make_atom(numbers[i], {p(i, 0), p(i, 1), p(i, 2)}, charge, i,
                                [&](AtomPart, const std::string& message) { fail(name, 0, message); }));
  }
  // The running count of basis functions, which gives a shell the index of its first one. An s, a
  // p and a pure d shell have 1, 3 and 5 functions, so they start at 0, 1 and 4 and the basis size
  // is 9.
  std::size_t first = 0;
  for (const py::dict& d : shells) {
    Shell s;
    s.atom = d["atom"].cast<std::size_t>();
    s.l = d["l"].cast<int>();
    // When "pure" is absent, d shells and higher count as pure while s and p do not, for which the
    // distinction makes no difference in the number of functions.
    s.spherical = d.contains("pure") ? d["pure"].cast<bool>() : s.l >= 2;
    s.exponents = d["exponents"].cast<std::vector<double>>();
    s.coefficients = d["coefficients"].cast<std::vector<double>>();
    // The atom index counts from 0, so n itself is already out of range. Being unsigned, it needs
    // no test against negative values here.
    if (s.atom >= n) fail(name, 0, "a shell names atom " + std::to_string(s.atom) + " of " + std::to_string(n));
    if (s.l < 0 || s.l > max_shell_l) fail(name, 0, "a shell's l is beyond 0 to " + std::to_string(max_shell_l));
    if (s.exponents.empty() || s.exponents.size() != s.coefficients.size())
      fail(name, 0, "a shell needs as many coefficients as exponents, one or more");
    // The model keeps one flag per l, not per shell, so one pure shell sets it for its whole l.
    // Cartesian shells set nothing.
    if (s.l >= 2 && s.spherical) {
      if (s.l == 2) m.spherical_d = true;
      if (s.l == 3) m.spherical_f = true;
      if (s.l == 4) m.spherical_g = true;
      if (s.l == 5) m.spherical_h = true;
    }
    s.first = first;
    first += s.size();
    m.shells.push_back(std::move(s));
  }
  // A second pass, because a Cartesian shell may come before the pure one that sets the flag. With
  // a Cartesian d followed by a pure d, the flag ends up true and the first shell disagrees with
  // it, so the input is refused.
  for (const Shell& s : m.shells)
    if (s.l >= 2 && s.spherical != m.spherical(s.l))
      fail(name, 0, "the shells of one l must all be pure or all Cartesian (as in molden files)");
  m.basis_size = first;
  // The number of columns can be judged only now that the shells have been counted. The unchecked
  // reads further down rely on this test and on the length tests after it.
  if (coefficients.ndim() != 2 || static_cast<std::size_t>(coefficients.shape(1)) != first)
    fail(name, 0, "coefficients must be an (orbitals, " + std::to_string(first) + ") array: one row per orbital");
  const std::size_t k = static_cast<std::size_t>(coefficients.shape(0));
  if (energies.size() != k || occupations.size() != k || (!spins.empty() && spins.size() != k))
    fail(name, 0, "energies, occupations and spins need one value per orbital (" + std::to_string(k) + ")");
  auto c = coefficients.unchecked<2>();
  for (std::size_t i = 0; i < k; ++i) {
    Orbital o;
    o.energy = energies[i];
    o.occupation = occupations[i];
    // An empty spin list makes every orbital alpha; otherwise 0 is alpha and any other value is
    // beta.
    o.spin = !spins.empty() && spins[i] != 0 ? Spin::beta : Spin::alpha;
    o.line = static_cast<LineNo>(i + 1);  // the run knows an orbital by where it starts: its row
    o.coefficients.resize(first);
    for (std::size_t j = 0; j < first; ++j) o.coefficients[j] = c(i, j);
    m.orbitals.push_back(std::move(o));
  }
  m.has_energies = has_energies.value_or(true);
  return PyWavefunction{std::make_shared<const Wavefunction>(std::move(m)), "as written", {}};
}

// The command line's help, a row per option, for the module's docstrings.
std::vector<std::tuple<std::string, std::string, std::string, std::string>> option_rows() {
  std::vector<std::tuple<std::string, std::string, std::string, std::string>> rows;
  for (const OptionRow& r : option_table()) rows.emplace_back(r.short_name, r.long_name, r.argument, r.help);
  return rows;
}

}  // namespace

// The functions below share one pattern: Python objects are converted while the GIL is held, the
// engine works with it released and its mutex locked, and the results become Python objects once
// the GIL is back.
PYBIND11_MODULE(_core, mod) {
  mod.doc() = "smearcube's engine (use the smeartools package, not this module)";
  mod.attr("version") = SMEAR_VERSION;

  // smear::cube::Error becomes the package's Error (file, line, message).
  py::register_exception_translator([](std::exception_ptr p) {
    // An exception that matches neither handler leaves this function, which is how pybind11 learns
    // that it should try its other translators.
    try {
      if (p) std::rethrow_exception(p);
    } catch (const Error& e) {
      // The class is looked up when an error is raised, not when this module loads, so loading the
      // module does not depend on that import.
      py::object cls = py::module_::import("smeartools._errors").attr("Error");
      PyErr_SetObject(cls.ptr(), cls(e.what(), e.file(), e.line(), e.message()).ptr());
    } catch (const std::bad_alloc& e) {
      PyErr_SetString(PyExc_MemoryError, e.what());
    }
  });

  // The array properties build a new array on each access, so changing one from Python does not
  // touch the wavefunction, and reading one repeatedly in a loop copies it each time.
  py::class_<PyWavefunction>(mod, "Wavefunction")
      .def_property_readonly("source", [](const PyWavefunction& w) { return w.w->source; })
      .def_property_readonly("format", [](const PyWavefunction& w) { return w.w->format; })
      .def_property_readonly("convention", [](const PyWavefunction& w) { return w.convention; })
      .def_property_readonly("producer", [](const PyWavefunction& w) { return w.w->producer; })
      .def_property_readonly("title", [](const PyWavefunction& w) { return w.w->title; })
      .def_property_readonly("symbols",
                             [](const PyWavefunction& w) {
                               std::vector<std::string> s;
                               for (const Atom& a : w.w->atoms) s.push_back(a.symbol);
                               return s;
                             })
      .def_property_readonly("atomic_numbers",
                             [](const PyWavefunction& w) {
                               std::vector<int> z;
                               for (const Atom& a : w.w->atoms) z.push_back(a.Z);
                               return array_of(z);
                             })
      .def_property_readonly("positions",
                             [](const PyWavefunction& w) {
                               std::vector<Vec3> p;
                               for (const Atom& a : w.w->atoms) p.push_back(a.position);
                               return vec3s(p);
                             })
      .def_property_readonly("nuclear_charges",
                             [](const PyWavefunction& w) {
                               std::vector<double> q;
                               for (const Atom& a : w.w->atoms) q.push_back(a.nuclear_charge());
                               return array_of(q);
                             })
      .def_property_readonly("ghosts",
                             [](const PyWavefunction& w) {
                               std::vector<bool> g;
                               for (const Atom& a : w.w->atoms) g.push_back(a.ghost);
                               // The flags pass through a Python list of bools, from which numpy
                               // makes the array.
                               return py::array_t<bool>(py::cast(g));
                             })
      .def_property_readonly("energies",
                             [](const PyWavefunction& w) {
                               std::vector<double> e;
                               for (const Orbital& o : w.w->orbitals) e.push_back(o.energy);
                               return array_of(e);
                             })
      .def_property_readonly("occupations",
                             [](const PyWavefunction& w) {
                               std::vector<double> e;
                               for (const Orbital& o : w.w->orbitals) e.push_back(o.occupation);
                               return array_of(e);
                             })
      .def_property_readonly("spins",
                             [](const PyWavefunction& w) {
                               std::vector<int> s;
                               for (const Orbital& o : w.w->orbitals) s.push_back(o.spin == Spin::beta ? 1 : 0);
                               return array_of(s);
                             })
      .def_property_readonly("coefficients",
                             [](const PyWavefunction& w) {
                               // The orbitals are laid end to end, one row each. This needs
                               // basis_size coefficients in every orbital, or the rows would
                               // shift.
                               std::vector<double> c;
                               c.reserve(w.w->orbitals.size() * w.w->basis_size);
                               for (const Orbital& o : w.w->orbitals) c.insert(c.end(), o.coefficients.begin(), o.coefficients.end());
                               return matrix_of(c, w.w->orbitals.size(), w.w->basis_size);
                             })
      .def_property_readonly("shells",
                             [](const PyWavefunction& w) {
                               // The keys atom, l, pure, exponents and coefficients are the ones
                               // from_arrays reads, so these dictionaries can be given back to it;
                               // "first" and "size" are extra and it works them out itself.
                               py::list out;
                               for (const Shell& s : w.w->shells) {
                                 py::dict d;
                                 d["atom"] = s.atom;
                                 d["l"] = s.l;
                                 d["pure"] = s.spherical;
                                 d["exponents"] = array_of(s.exponents);
                                 d["coefficients"] = array_of(s.coefficients);
                                 d["first"] = s.first;
                                 d["size"] = s.size();
                                 out.append(d);
                               }
                               return out;
                             })
      .def_property_readonly("basis_size", [](const PyWavefunction& w) { return w.w->basis_size; })
      .def_property_readonly("has_energies", [](const PyWavefunction& w) { return w.w->has_energies; })
      .def_property_readonly("has_occupations", [](const PyWavefunction& w) { return w.w->has_occupations; })
      .def_property_readonly("primitive_only", [](const PyWavefunction& w) { return w.w->primitive_only; })
      .def_property_readonly("notes", [](const PyWavefunction& w) { return texts_of(w.messages, Severity::note); })
      .def("overlap", [](const PyWavefunction& w) {
        Matrix s;
        {
          // The GIL is released before waiting for the engine, so a long call elsewhere does not
          // freeze the other Python threads. Leaving the block unlocks the engine first and then
          // takes the GIL back, so neither is waited for with the other in hand.
          py::gil_scoped_release free;
          std::lock_guard<std::mutex> one(engine);
          s = Basis(*w.w).overlap(1);
        }
        // Made after the block, since creating a numpy array needs the GIL. The elements are
        // copied by index, which keeps rows and columns right whatever the matrix's storage order.
        py::array_t<double> a({static_cast<py::ssize_t>(s.rows()), static_cast<py::ssize_t>(s.cols())});
        auto m = a.mutable_unchecked<2>();
        for (Eigen::Index i = 0; i < s.rows(); ++i)
          for (Eigen::Index j = 0; j < s.cols(); ++j) m(i, j) = s(i, j);
        return a;
      });

  mod.def(
      "read_path",
      [](const std::string& path, const std::vector<std::string>& words, int threads) {
        // There is no cancel flag for reading: Ctrl-C is noticed during the read but raised when
        // it has ended. The lambda may capture by reference because run_interruptible does not
        // return before the job is done.
        return run_interruptible<PyWavefunction>(
            [&] {
              std::lock_guard<std::mutex> one(engine);
              set_thread_budget(threads);
              return read_repaired(read_wavefunction(path, width_of(threads)), words);
            },
            nullptr);
      },
      py::arg("path"), py::arg("words"), py::arg("threads") = 0);
  mod.def(
      "read_text",
      [](const py::bytes& text, const std::string& name, const std::vector<std::string>& words) {
        // Copied out of the Python object while the GIL is held, because the job on the engine's
        // thread runs without it.
        std::string t(text);
        return run_interruptible<PyWavefunction>(
            [&] {
              std::lock_guard<std::mutex> one(engine);
              return read_repaired(read_wavefunction_text(t, name), words);
            },
            nullptr);
      },
      py::arg("text"), py::arg("name"), py::arg("words"));
  mod.def("from_arrays", &from_arrays, py::arg("atomic_numbers"), py::arg("positions"), py::arg("nuclear_charges"),
          py::arg("shells"), py::arg("coefficients"), py::arg("energies"), py::arg("occupations"), py::arg("spins"),
          py::arg("name"), py::arg("title"), py::arg("has_energies"));

  py::class_<PyCube>(mod, "Cube")
      // A read-only view of the cube's own values (no copy of a grid of gigabytes).
      .def_property_readonly("values",
                             [](const py::object& self) {
                               const PyCube& c = self.cast<const PyCube&>();
                               // Passing `self` as the base makes numpy refer to the cube's memory
                               // and keep the cube alive for as long as the array exists, even
                               // after the Python name for the cube is gone.
                               py::array_t<double> a({static_cast<py::ssize_t>(c.grid.counts[0]),
                                                      static_cast<py::ssize_t>(c.grid.counts[1]),
                                                      static_cast<py::ssize_t>(c.grid.counts[2])},
                                                     c.values.data(), self);
                               // Clears numpy's writeable flag, so that an assignment through the
                               // view raises an error in Python instead of changing the values
                               // that write(), page() and png() go on using.
                               py::detail::array_proxy(a.ptr())->flags &= ~py::detail::npy_api::NPY_ARRAY_WRITEABLE_;
                               return a;
                             })
      .def_property_readonly("origin", [](const PyCube& c) { return array_of(std::vector<double>(c.grid.origin.begin(), c.grid.origin.end())); })
      .def_property_readonly("axes", [](const PyCube& c) { return vec3s(std::vector<Vec3>(c.grid.axes.begin(), c.grid.axes.end())); })
      .def_property_readonly("integral", [](const PyCube& c) { return c.integral; })
      .def_property_readonly("volume_element", [](const PyCube& c) { return c.grid.volume_element(); })
      .def_property_readonly("title", [](const PyCube& c) { return c.title; })
      .def("write", [](const PyCube& c, const std::string& path) {
        py::gil_scoped_release free;
        write_cube(c, path);
      });

  // The texts are rendered anew from the stored report on each access; the run itself is not
  // repeated.
  py::class_<PyResult>(mod, "Result")
      .def_property_readonly("json", [](const PyResult& r) { return render_json(r.run.report); })
      .def_property_readonly("text", [](const PyResult& r) { return render_text(r.run.report).out; })
      .def_property_readonly("input", [](const PyResult& r) { return r.run.report.input; })
      .def_property_readonly("warnings", [](const PyResult& r) { return texts_of(r.run.report, Severity::warning); })
      .def_property_readonly("notes", [](const PyResult& r) { return texts_of(r.run.report, Severity::note); })
      .def_property_readonly("errors", [](const PyResult& r) { return r.run.report.errors; })
      .def_property_readonly("spin_sums",
                             [](const PyResult& r) {
                               const SpinSums& n = r.run.report.spin_sums;
                               return std::make_tuple(n.alpha, n.beta, n.total);
                             })
      .def_property_readonly("wavefunction",
                             [](const PyResult& r) {
                               return PyWavefunction{r.run.wavefunction, "as written", r.run.read_messages};
                             })
      .def(
          "cube",
          [](const PyResult& r, const std::vector<std::string>& grid_words, int threads) {
            // Lives on this stack frame, which is enough: run_interruptible waits for the job
            // before it returns or throws, so the sink cannot be left with a dangling pointer.
            std::atomic<bool> cancel{false};
            return run_interruptible<PyCube>(
                [&] {
                  // The budget belongs to the process, so it is set under the lock; otherwise
                  // another call could change it between this setting and the work.
                  std::lock_guard<std::mutex> one(engine);
                  set_thread_budget(threads);
                  return cube_of(r, grid_of(r, grid_words), &cancel);
                },
                &cancel);
          },
          py::arg("grid_words"), py::arg("threads") = 0)
      .def("density_at",
           [](const PyResult& r, py::array_t<double, py::array::c_style | py::array::forcecast> points) {
             if (points.ndim() != 2 || points.shape(1) != 3) throw py::value_error("points must be an (n, 3) array in bohr");
             const std::size_t n = static_cast<std::size_t>(points.shape(0));
             // The c_style conversion makes the points contiguous, x, y, z of one after the other,
             // so 3 * n doubles can be copied in one piece. The copy also keeps the computation
             // independent of the Python array while the GIL is released.
             std::vector<double> xyz(points.data(), points.data() + 3 * n);
             std::vector<double> out;
             {
               py::gil_scoped_release free;
               std::lock_guard<std::mutex> one(engine);
               out = density_at_points(*r.run.basis, density_of(r.run, r.options.density), xyz);
             }
             return array_of(out);
           })
      .def("page",
           [](const PyResult& r, std::optional<PyCube> cube) {
             std::optional<PageGrid> grid;
             // A copy, so that adding a grid for the page leaves the result's own report as the
             // run made it. Without a cube the page gets the report unchanged and no grid.
             RunReport shown = r.run.report;
             if (cube) {
               grid = page_grid_of(*cube);
               GridReport g = grid_report(cube->grid, r.options, density_of(r.run, r.options.density));
               // The integral comes from the computation that filled the cube and is carried over,
               // not summed again from the values.
               g.integral = cube->integral;
               // The histogram needs the volume element to turn density values into amounts of
               // charge, and the whole grid must have been added before its contours are asked
               // for.
               ContourHistogram h(g.volume_element);
               h.add(cube->values);
               take_contours(h.contours(), r.options, g);
               shown.grid = g;
             }
             return page_text(*r.run.wavefunction, r.options, shown, grid);
           },
           py::arg("cube") = py::none())
      .def("png", [](const PyResult& r, const PyCube& cube, const std::string& path, const std::string& cube_path) {
        py::gil_scoped_release free;
        std::lock_guard<std::mutex> one(engine);
        // The cube file is written first, as its path goes into the list of files that the picture
        // stage receives below.
        write_cube(cube, cube_path);
        const Options& o = r.options;
        const DensityFiles files{cube_path, path, ""};
        ContourHistogram h(cube.grid.volume_element());
        h.add(cube.values);
        RunReport shown = r.run.report;
        // Emptied in the copy, so that what is returned tells of the picture alone and not again
        // of the run's own errors and warnings.
        shown.errors.clear();
        shown.messages.clear();
        GridReport g;
        take_contours(h.contours(), o, g);
        shown.grid = g;
        picture_stage(*r.run.wavefunction, o, files, h.contours(), shown);
        // A plain C++ pair, which is safe to build without the GIL; pybind11 turns it into a tuple
        // after the function has returned and the GIL is held again.
        return std::make_pair(shown.errors, texts_of(shown, Severity::warning));
      });

  mod.def(
      "analyse",
      [](const py::object& source, const std::vector<std::string>& words) {
        // Source and options are read on the calling thread, so a wrong argument or word raises at
        // once, before a job is queued.
        const Source s = source_of(source);
        const Options o = options_from(words);
        return run_interruptible<PyResult>(
            [&] {
              std::lock_guard<std::mutex> one(engine);
              set_thread_budget(o.threads);
              return analyse_one(s, o);
            },
            nullptr);
      },
      py::arg("source"), py::arg("words"));

  // Many sources side by side on the budget's threads, as the command line runs many
  // files; each entry a Result or the Error it failed with.
  mod.def(
      "analyse_many",
      [](const std::vector<py::object>& sources, const std::vector<std::string>& words, int threads) {
        // The sources are converted up front: a wrong type in the list makes the whole call fail
        // before a run starts, unlike a failing run, which takes up one entry of the result.
        std::vector<Source> s;
        for (const py::object& o : sources) s.push_back(source_of(o));
        struct Outcome {
          std::optional<PyResult> result;
          std::exception_ptr failure;
        };
        // Sized beforehand and filled by index, so the entries keep the order of the sources
        // however the runs finish.
        std::vector<Outcome> outcomes(s.size());
        run_interruptible<int>(
            [&] {
              std::lock_guard<std::mutex> one(engine);
              set_thread_budget(threads);
              // Read back after being set, so the division below uses the budget in force and not
              // the number asked for.
              const int all = thread_budget();
              const int workers = static_cast<int>(std::min<std::size_t>(s.size(), static_cast<std::size_t>(all)));
              // The options once, each source's name in its own copy.
              std::vector<std::string> each = words;
              each.push_back("-j");
              // The budget is split among the workers, rounding down but giving at least one
              // thread: 8 threads and 3 sources make 3 workers of 2 threads, 20 sources make 8
              // workers of 1. The inner maximum avoids dividing by zero when the list of sources
              // is empty.
              each.push_back(std::to_string(std::max(1, all / std::max(1, workers))));
              const Options base = options_from(each);
              ordered_parallel<PyResult>(
                  s.size(), workers,
                  [&](std::size_t i) {
                    // A copy for this source, because several workers read `base` at the same time
                    // and must not change it.
                    Options o = base;
                    o.input = name_of(s[i]);
                    o.inputs = {o.input};
                    return analyse_one(s[i], o);
                  },
                  [&](std::size_t i, PyResult* r, std::exception_ptr failure) {
                    // A null pointer means that the run threw; its exception is kept for later, so
                    // that one bad source does not stop the others.
                    if (r) outcomes[i].result = std::move(*r);
                    else outcomes[i].failure = failure;
                  });
              // A placeholder: run_interruptible needs a value to return, and the real results are
              // in `outcomes`.
              return 0;
            },
            nullptr);
        py::list out;
        for (Outcome& o : outcomes) {
          if (o.result) {
            out.append(py::cast(std::move(*o.result)));
            continue;
          }
          try {
            // Only the package's own errors become entries of the list. Something else, such as
            // running out of memory, leaves the loop and fails the whole call.
            std::rethrow_exception(o.failure);
          } catch (const Error& e) {
            py::object cls = py::module_::import("smeartools._errors").attr("Error");
            // The error object is appended, not raised, so the caller has to look at the type of
            // each entry.
            out.append(cls(e.what(), e.file(), e.line(), e.message()));
          }
        }
        return out;
      },
      py::arg("sources"), py::arg("words"), py::arg("threads") = 0);

  mod.def("usage", [] { return std::string(usage_text()); });
  mod.def("option_rows", &option_rows);
}
