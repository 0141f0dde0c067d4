#include "report/render_png.h"

#include "model/units.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <limits>
#include <fstream>
#include <numbers>
#include <sstream>

#include "output/partial_file.h"
#include "report/lobe_colours.h"
#include "report/page_grid.h"
#include "output/signal_cleanup.h"

extern char** environ;

namespace smear::cube {
namespace {

namespace fs = std::filesystem;

// Room around the atoms' extent for their balls, and around the surface's, in angstrom;
// then a share of the picture kept free at its edges.
constexpr double atom_padding = 0.9;
constexpr double surface_padding = 0.3;
constexpr double edge_margin = 0.06;
// Above this many atoms the views are not compared (the pairs grow as its square).
constexpr std::size_t most_atoms_compared = 2000;
// The renderer's own limit on its script (it stops at 60 s without): beyond the time
// this run gives it, which decides.
std::string script_time_limit(double timeout) {
  return std::to_string(static_cast<long long>(std::ceil(std::min(timeout, 1e7))) + 10);
}

// A directory of its own for one renderer run, removed with everything in it, also
// when a signal ends the run.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/smearcube-png.XXXXXX";
    SignalsHeld held;
    if (!::mkdtemp(pattern.data()))
      fail(pattern, 0, std::string("cannot make a temporary directory: ") + std::strerror(errno));
    path_ = pattern;
    watch_folder(path_);
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
    forget_folder(path_);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;
  std::string operator/(const char* name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

std::string tail_of(const std::string& path, std::size_t lines) {
  std::ifstream in(path);
  std::vector<std::string> kept;
  std::string line;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    kept.push_back(line);
    if (kept.size() > lines) kept.erase(kept.begin());
  }
  std::string text;
  for (const std::string& l : kept) text += "\n  " + l;
  return text;
}

bool starts_with_png_signature(const std::string& path) {
  static constexpr unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::ifstream in(path, std::ios::binary);
  unsigned char head[8] = {};
  return in.read(reinterpret_cast<char*>(head), sizeof head) && std::memcmp(head, signature, sizeof head) == 0;
}

// Runs the renderer in `dir` with its output in `log`, in a process group of its own
// (killed with everything it started when the time is up or a signal ends this run);
// the exit status, -1 with errno set when it could not be started, or -2 when it was
// stopped at the time limit.
int run_renderer(const std::vector<std::string>& args, const std::string& dir, const std::string& log,
                 double time_limit) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigemptyset(&none);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setpgroup(&attributes, 0);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  int rc = 0;
  {
    SignalsHeld held;  // the group is known to the signal handler before it can run
    rc = ::posix_spawnp(&pid, argv[0], &actions, &attributes, argv.data(), environ);
    if (rc == 0) watch_group(pid);
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(time_limit);
  int status = 0;
  bool timed_out = false;
  for (;;) {
    const pid_t done = ::waitpid(pid, &status, WNOHANG);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      status = -1;
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      timed_out = true;
      ::kill(-pid, SIGKILL);
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      break;
    }
    const struct timespec pause = {0, 10'000'000};
    ::nanosleep(&pause, nullptr);
  }
  // Whatever the renderer left running in its group goes with it.
  ::kill(-pid, SIGKILL);
  forget_group(pid);
  if (timed_out) return -2;
  if (status == -1) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Whether `name` names a program that can be run: a path, or a name found on PATH.
bool runnable(const std::string& name) {
  if (name.find('/') != std::string::npos) return ::access(name.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::stringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':'))
    if (::access(((dir.empty() ? "." : dir) + "/" + name).c_str(), X_OK) == 0) return true;
  return false;
}

}  // namespace

View principal_view(const std::vector<Atom>& atoms) {
  View v;
  Eigen::Matrix3d axes = Eigen::Matrix3d::Identity();  // columns, widest first
  if (!atoms.empty()) {
    Eigen::Vector3d mean = Eigen::Vector3d::Zero();
    for (const Atom& a : atoms) mean += Eigen::Vector3d(a.position[0], a.position[1], a.position[2]);
    mean /= static_cast<double>(atoms.size());
    Eigen::Matrix3d spread = Eigen::Matrix3d::Zero();
    for (const Atom& a : atoms) {
      const Eigen::Vector3d d = Eigen::Vector3d(a.position[0], a.position[1], a.position[2]) - mean;
      spread += d * d.transpose();
    }
    const Eigen::SelfAdjointEigenSolver<Eigen::Matrix3d> solver(spread);
    const Eigen::Vector3d width = solver.eigenvalues();  // ascending
    const double scale = std::max(width[2], 1e-30);
    const auto same = [&](double a, double b) { return std::abs(a - b) <= 1e-6 * scale; };
    if (same(width[0], width[2])) {
      // A point, or as wide every way: the file's own axes.
    } else {
      // Widest first; within axes equally wide (a planar ring, a linear molecule) the
      // file's own axes are preferred, so that the picture does not depend on how the
      // eigen solver splits them.
      Eigen::Matrix3d e = solver.eigenvectors().rowwise().reverse();
      const Eigen::Vector3d w = width.reverse();
      const auto prefer_file_axes = [&](int unique) {
        const Eigen::Vector3d u = e.col(unique).normalized();
        Eigen::Vector3d best = Eigen::Vector3d::Zero();
        for (int d = 0; d < 3; ++d) {
          const Eigen::Vector3d p = Eigen::Vector3d::Unit(d) - u * u[d];
          if (p.norm() > best.norm() + 1e-9) best = p;
        }
        best.normalize();
        return std::pair{best, u.cross(best).normalized()};
      };
      if (same(w[0], w[1])) {  // the narrowest axis is the unique one
        auto [a, b] = prefer_file_axes(2);
        e.col(0) = a;
        e.col(1) = b;
      } else if (same(w[1], w[2])) {  // the widest is
        auto [a, b] = prefer_file_axes(0);
        e.col(1) = a;
        e.col(2) = b;
      }
      // Signs: the largest component of the two picture axes positive, the third
      // completing a proper rotation.
      // Components equal in size count as the first of them.
      for (int c = 0; c < 2; ++c) {
        const double largest = e.col(c).cwiseAbs().maxCoeff();
        int k = 0;
        while (std::abs(e(k, c)) < largest - 1e-9) ++k;
        if (e(k, c) < 0) e.col(c) = -e.col(c);
      }
      e.col(2) = e.col(0).cross(e.col(1)).normalized();
      axes = e;
    }
  }
  for (int r = 0; r < 3; ++r) {
    v.rows[r] = Vec3{axes(0, r), axes(1, r), axes(2, r)};
    double lo = 0.0, hi = 0.0;
    for (std::size_t i = 0; i < atoms.size(); ++i) {
      const Vec3& p = atoms[i].position;
      const double t = p[0] * axes(0, r) + p[1] * axes(1, r) + p[2] * axes(2, r);
      lo = i == 0 ? t : std::min(lo, t);
      hi = i == 0 ? t : std::max(hi, t);
    }
    v.half_extent[r] = 0.5 * (hi - lo);
    for (int d = 0; d < 3; ++d) v.centre[d] += 0.5 * (lo + hi) * axes(d, r);
  }
  return v;
}

namespace {

// The closest two atoms come on the picture when looked at along `towards` (a unit vector).
double nearest_projected(const std::vector<Atom>& atoms, const Eigen::Vector3d& towards) {
  std::vector<Eigen::Vector3d> flat;
  flat.reserve(atoms.size());
  for (const Atom& a : atoms) {
    const Eigen::Vector3d p(a.position[0], a.position[1], a.position[2]);
    flat.push_back(p - towards * towards.dot(p));
  }
  double nearest = std::numeric_limits<double>::infinity();
  for (std::size_t i = 0; i < flat.size(); ++i)
    for (std::size_t j = i + 1; j < flat.size(); ++j) nearest = std::min(nearest, (flat[i] - flat[j]).squaredNorm());
  return std::sqrt(nearest);
}

// Of the principal axes' directions, their face and body diagonals, the one along which
// no atom hides another best (the closest projected pair farthest apart); face-on
// first, so that it wins a tie. Rows: across (the widest axis as far as it is seen),
// up, towards the viewer.
Eigen::Matrix3d least_hidden_view(const std::vector<Atom>& atoms, const Eigen::Matrix3d& principal) {
  if (atoms.size() < 2 || atoms.size() > most_atoms_compared) return principal;
  static const double candidates[][3] = {{0, 0, 1},  {0, 1, 0},  {1, 0, 0},   {1, 1, 1},  {1, -1, 1}, {-1, 1, 1}, {-1, -1, 1},
                                         {1, 0, 1},  {-1, 0, 1}, {0, 1, 1},   {0, -1, 1}, {1, 1, 0},  {1, -1, 0}};
  const Eigen::Matrix3d axes = principal.transpose();  // columns: widest, middle, narrowest
  Eigen::Vector3d best_towards = axes.col(2);
  double best = -1.0;
  for (const auto& c : candidates) {
    const Eigen::Vector3d towards = (axes * Eigen::Vector3d(c[0], c[1], c[2])).normalized();
    const double gap = nearest_projected(atoms, towards);
    if (gap > best * (1.0 + 1e-6) + 1e-9) {
      best = gap;
      best_towards = towards;
    }
  }
  Eigen::Vector3d across = axes.col(0) - best_towards * best_towards.dot(axes.col(0));
  if (across.norm() < 0.3) across = axes.col(1) - best_towards * best_towards.dot(axes.col(1));
  across.normalize();
  const Eigen::Vector3d up = best_towards.cross(across).normalized();
  Eigen::Matrix3d rows;
  rows.row(0) = across.transpose();
  rows.row(1) = up.transpose();
  rows.row(2) = best_towards.transpose();
  return rows;
}

}  // namespace

std::array<Vec3, 3> picture_rotation(const PngRequest& r) {
  const View v = principal_view(r.atoms);
  Eigen::Matrix3d turn;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) turn(i, j) = v.rows[i][j];
  const double degree = std::numbers::pi / 180.0;
  // Face-on, a planar pi system's lobes lie over its atoms and read as coloured atoms.
  const bool planar = v.half_extent[2] < 0.25 * v.half_extent[0];
  // Face-on, a molecule that is not flat may hide atoms behind others (MoOCl4's O
  // behind Mo).
  if (r.view == "auto" && !planar) turn = least_hidden_view(r.atoms, turn);
  Eigen::Matrix3d extra = Eigen::Matrix3d::Identity();
  if (r.view == "tilt" || (r.view == "auto" && planar)) {
    extra = Eigen::AngleAxisd(-50.0 * degree, Eigen::Vector3d::UnitX()).toRotationMatrix();
  } else if (r.view == "angles") {
    extra = (Eigen::AngleAxisd(r.angles[2] * degree, Eigen::Vector3d::UnitZ()) *
             Eigen::AngleAxisd(r.angles[1] * degree, Eigen::Vector3d::UnitY()) *
             Eigen::AngleAxisd(r.angles[0] * degree, Eigen::Vector3d::UnitX()))
                .toRotationMatrix();
  }
  const Eigen::Matrix3d m = extra * turn;
  std::array<Vec3, 3> rows{};
  for (int i = 0; i < 3; ++i) rows[i] = Vec3{m(i, 0), m(i, 1), m(i, 2)};
  return rows;
}

std::string renderer_missing(const PngRequest& r) {
  if (::access(r.jar.c_str(), R_OK) == 0 && runnable(r.java)) return {};
  // As render_png says it.
  return std::string("not drawn: the renderer, Jmol, is missing (install the Debian packages ") + renderer_packages +
         ")";
}

namespace {

// A caption as the renderer's echo takes it: letters, digits and a few marks; anything
// else (quotes, ';', '|', '@', '%', control characters, bytes beyond ASCII) as '_', so
// that a file's name cannot end the command or be read as a variable.
std::string caption_text(const std::string& caption) {
  std::string out;
  for (const char ch : caption) {
    const unsigned char c = static_cast<unsigned char>(ch);
    const bool kept = std::isalnum(c) || std::strchr(" .,:+-/=()^_~[]", c) != nullptr;
    out += c != 0 && kept ? ch : '_';
  }
  return out;
}

std::string rgb(const Rgb& c) {
  return "[" + std::to_string(c[0]) + "," + std::to_string(c[1]) + "," + std::to_string(c[2]) + "]";
}

}  // namespace

std::string jmol_script(const PngRequest& r) { return jmol_script(r, std::nullopt); }

namespace {

// Where the renderer looks and how far it takes in: the centre (angstrom) and the
// rotation radius.
struct Framing {
  Vec3 centre{};
  double radius = 0.0;
};

Framing framing(const PngRequest& r, const std::array<Vec3, 3>& rows, const std::optional<Extent>& surface) {
  // What is drawn, along the picture's axes (angstrom): the atoms with room for their
  // balls, and the surface with a little.
  Vec3 lo{}, hi{};
  for (int k = 0; k < 3; ++k) {
    for (std::size_t i = 0; i < r.atoms.size(); ++i) {
      const Vec3& p = r.atoms[i].position;
      const double t = (p[0] * rows[k][0] + p[1] * rows[k][1] + p[2] * rows[k][2]) * bohr_in_angstrom;
      lo[k] = i == 0 ? t - atom_padding : std::min(lo[k], t - atom_padding);
      hi[k] = i == 0 ? t + atom_padding : std::max(hi[k], t + atom_padding);
    }
    if (surface) {
      lo[k] = std::min(lo[k], surface->low[k] * bohr_in_angstrom - surface_padding);
      hi[k] = std::max(hi[k], surface->high[k] * bohr_in_angstrom + surface_padding);
    }
  }
  Framing f;
  for (int k = 0; k < 3; ++k)
    for (int d = 0; d < 3; ++d) f.centre[d] += 0.5 * (lo[k] + hi[k]) * rows[k][d];
  // At zoom 100 (with zoomLarge off) a sphere of the rotation radius fills the
  // picture's shorter side; without perspective, what lies within half the radius
  // across and up is in the picture. The radius is chosen so that the extent fits
  // both sides with the margin kept free.
  const double shorter = std::min(r.width, r.height);
  const double across = 0.5 * (hi[0] - lo[0]) * shorter / r.width;
  const double up = 0.5 * (hi[1] - lo[1]) * shorter / r.height;
  f.radius = std::max(across, up) / (1.0 - 2.0 * edge_margin);
  return f;
}

// The surface translucent enough that the atoms inside keep their element colours.
std::string surface_commands(const PngRequest& r) {
  const std::array<Rgb, 2> colours = lobe_colours(r.atoms);
  char surface_text[320];
  if (r.two_signs)  // the negative lobes' colour first, as the renderer takes them
    std::snprintf(surface_text, sizeof surface_text,
                  "isosurface fod sign %s %s cutoff %.9g \"in.cube\"\n"
                  "color $fod translucent 0.6\n",
                  rgb(colours[1]).c_str(), rgb(colours[0]).c_str(), r.isovalue);
  else
    std::snprintf(surface_text, sizeof surface_text,
                  "isosurface fod cutoff %.9g \"in.cube\"\n"
                  "color isosurface %s translucent 0.6\n",
                  r.isovalue, rgb(colours[0]).c_str());
  return surface_text;
}

// The renderer's sans-serif letter, antialiased, is about 0.8 of the font's size wide
// (measured): the line fits the width at a size of 7 or more, a longer one cut in the
// middle of its last part (the file's name), or of the whole when that is not enough.
std::string caption_commands(const PngRequest& r) {
  if (r.caption.empty()) return "";
  std::string text = caption_text(r.caption);
  const std::size_t most = static_cast<std::size_t>(std::max(8.0, (r.width - 24.0) / (0.8 * 7.0)));
  const auto cut_middle = [](const std::string& t, std::size_t keep) {
    return t.substr(0, (keep - 3) / 2) + "..." + t.substr(t.size() - (keep - 3 + 1) / 2);
  };
  if (text.size() > most) {
    const std::size_t last = text.rfind(", ");
    const std::size_t head = last == std::string::npos ? 0 : last + 2;
    if (head + 12 <= most) text = text.substr(0, head) + cut_middle(text.substr(head), most - head);
    else text = cut_middle(text, most);
  }
  const double fits = (r.width - 24.0) / (0.8 * static_cast<double>(std::max<std::size_t>(text.size(), 1)));
  const int size = std::clamp(static_cast<int>(std::min(r.height / 48.0, fits)), 6, 40);
  return "set echo caption " + std::to_string(size / 2 + 2) + " " + std::to_string(size / 2 + 2) +
         "\nset echo caption left\nfont echo " + std::to_string(size) + " sansserif\ncolor echo [60,60,60]\necho \"" + text + "\"\n";
}

}  // namespace

std::string jmol_script(const PngRequest& r, const std::optional<Extent>& surface) {
  const std::array<Vec3, 3> rows = picture_rotation(r);
  Eigen::Matrix3d turn;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) turn(i, j) = rows[i][j];
  const Eigen::AngleAxisd aa(turn);
  const Framing f = framing(r, rows, surface);
  const std::string surface_text = surface_commands(r);
  char buf[2048];
  std::snprintf(buf, sizeof buf,
                "# smearcube: the density at one isovalue over a ball-and-stick model\n"
                "set antialiasDisplay true\n"
                "set zoomLarge false\n"
                "set perspectiveDepth false\n"
                "background white\n"
                "frank off\n"
                "load \"in.cube\"\n"
                "spacefill 23%%\n"
                "wireframe 0.15\n"
                "%s"
                "moveto 0 {%.9f %.9f %.9f} %.9f\n"
                "center {%.9f %.9f %.9f}\n"
                "set rotationRadius %.6f\n",
                surface_text.c_str(), aa.axis()[0], aa.axis()[1], aa.axis()[2], aa.angle() * 180.0 / std::numbers::pi,
                f.centre[0], f.centre[1], f.centre[2], f.radius);
  char write[96];
  std::snprintf(write, sizeof write, "write image %d %d png \"out.png\"\n", r.width, r.height);
  std::string script = buf;
  script += caption_commands(r);
  script += write;
  return script;
}

std::optional<Extent> surface_extent(const PngRequest& r) {
  const std::array<Vec3, 3> rows = picture_rotation(r);
  PageGrid g;
  Extent e;
  bool any = false;
  std::size_t index = 0;
  read_cube_values(r.cube, g, [&](double v) {
    const std::size_t i = index / (g.counts[1] * g.counts[2]);
    const std::size_t j = index / g.counts[2] % g.counts[1];
    const std::size_t k = index % g.counts[2];
    ++index;
    if (!(v > r.isovalue || (r.two_signs && -v > r.isovalue))) return;
    for (int a = 0; a < 3; ++a) {
      double t = 0.0;
      for (int d = 0; d < 3; ++d)
        t += rows[a][d] * (g.origin[d] + i * g.axes[0][d] + j * g.axes[1][d] + k * g.axes[2][d]);
      e.low[a] = any ? std::min(e.low[a], t) : t;
      e.high[a] = any ? std::max(e.high[a], t) : t;
    }
    any = true;
  }, "for the picture");
  if (!any) return std::nullopt;
  return e;
}

double render_png(const PngRequest& r, const Contours& contours) {
  const std::string missing = std::string("not drawn: the renderer, Jmol, is missing (install the Debian packages ") +
                              renderer_packages + ")";
  if (::access(r.jar.c_str(), R_OK) != 0 || !runnable(r.java)) fail(r.png, 0, missing);
  // A missing renderer is told first: it is the failure to mend.
  if (!contours.shows(r.isovalue) && !(r.two_signs && -contours.minimum > r.isovalue))
    fail(r.png, 0, "not drawn: " + contour_warning(r.isovalue, contours, r.what));

  ScratchDir dir;
  std::error_code ec;
  fs::create_symlink(fs::absolute(r.cube, ec), dir / "in.cube", ec);
  if (ec) fail(r.png, 0, "not drawn: cannot link the cube into " + dir.path() + ": " + ec.message());
  {
    // A cube that cannot be read back is the renderer's to report; the atoms frame alone.
    std::optional<Extent> surface;
    try {
      surface = surface_extent(r);
    } catch (const Error&) {
    }
    std::ofstream script(dir / "script.spt");
    script << jmol_script(r, surface);
    if (!script.flush()) fail(r.png, 0, "not drawn: cannot write the renderer's script in " + dir.path());
  }
  const std::vector<std::string> args = {r.java, "-Djava.awt.headless=true", "-jar", r.jar, "-n", "-T",
                                         script_time_limit(r.timeout), "-s", "script.spt"};
  const auto start = std::chrono::steady_clock::now();
  const int status = run_renderer(args, dir.path(), dir / "renderer.log", r.timeout);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (status == -2) {
    char limit[64];
    std::snprintf(limit, sizeof limit, "%g", r.timeout);
    fail(r.png, 0, std::string("not drawn: the renderer did not finish in ") + limit +
                       " s and was stopped (--png-timeout sets the limit)");
  }
  if (status < 0) {
    if (errno == ENOENT) fail(r.png, 0, missing);
    fail(r.png, 0, std::string("not drawn: cannot start ") + r.java + ": " + std::strerror(errno));
  }
  // The renderer ends with status 0 even when its script failed: only a PNG file counts.
  const std::string made = dir / "out.png";
  if (status != 0 || !starts_with_png_signature(made)) {
    fail(r.png, 0, "not drawn: the renderer (status " + std::to_string(status) + ") wrote no PNG file; the end of its log:" +
                    tail_of(dir / "renderer.log", 5));
  }
  std::ifstream picture(made, std::ios::binary);
  std::ostringstream bytes;
  bytes << picture.rdbuf();
  if (!picture.is_open() || !bytes) fail(r.png, 0, "not drawn: the renderer's picture cannot be read back from " + dir.path());
  PartialFile out(r.png);
  out.write(bytes.str());
  out.commit();
  return seconds;
}

}  // namespace smear::cube
