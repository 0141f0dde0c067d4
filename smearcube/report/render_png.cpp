#include "report/render_png.h"

#include "model/units.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <sstream>

#include "output/cube_file.h"

extern char** environ;

namespace smear::cube {
namespace {

namespace fs = std::filesystem;

// Room around the atoms' extent for the balls and the surface around them, in angstrom.
constexpr double view_padding = 1.8;
// Seconds the renderer may spend on its script (it stops at 60 without).
constexpr int script_time_limit = 600;

// A directory of its own for one renderer run, removed with everything in it.
class ScratchDir {
 public:
  ScratchDir() {
    const char* base = std::getenv("TMPDIR");
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/smearcube-png.XXXXXX";
    if (!::mkdtemp(pattern.data()))
      fail(pattern, 0, std::string("cannot make a temporary directory: ") + std::strerror(errno));
    path_ = pattern;
  }
  ~ScratchDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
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

// Runs the renderer in `dir` with its output in `log`; the exit status, or -1 with errno
// set when it could not be started.
int run_renderer(const std::vector<std::string>& args, const std::string& dir, const std::string& log) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int rc = ::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) {
    errno = rc;
    return -1;
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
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

std::string jmol_script(const PngRequest& r) {
  const View v = principal_view(r.atoms);
  Eigen::Matrix3d turn;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) turn(i, j) = v.rows[i][j];
  const Eigen::AngleAxisd aa(turn);
  // At zoom 100 (with zoomLarge off) a sphere of the rotation radius fills the
  // picture's shorter side; the radius is chosen so that the atoms' extent plus room
  // fits both sides.
  const double shorter = std::min(r.width, r.height);
  const double across = (v.half_extent[0] * bohr_in_angstrom + view_padding) * shorter / r.width;
  const double up = (v.half_extent[1] * bohr_in_angstrom + view_padding) * shorter / r.height;
  const double radius = std::max(across, up);
  char buf[2048];
  std::snprintf(buf, sizeof buf,
                "# smearcube: the density at one isovalue over a ball-and-stick model\n"
                "set antialiasDisplay true\n"
                "set zoomLarge false\n"
                "background white\n"
                "frank off\n"
                "load \"in.cube\"\n"
                "spacefill 23%%\n"
                "wireframe 0.15\n"
                "isosurface fod cutoff %.9g \"in.cube\"\n"
                "color isosurface [32,160,96] translucent 0.45\n"
                "moveto 0 {%.9f %.9f %.9f} %.9f\n"
                "center {%.9f %.9f %.9f}\n"
                "set rotationRadius %.6f\n"
                "write image %d %d png \"out.png\"\n",
                r.isovalue, aa.axis()[0], aa.axis()[1], aa.axis()[2], aa.angle() * 180.0 / std::numbers::pi,
                v.centre[0] * bohr_in_angstrom, v.centre[1] * bohr_in_angstrom, v.centre[2] * bohr_in_angstrom, radius,
                r.width, r.height);
  return buf;
}

double render_png(const PngRequest& r, const Contours& contours) {
  if (!contours.shows(r.isovalue)) fail(r.png, 0, "not drawn: " + contour_warning(r.isovalue, contours, r.what));
  const std::string missing = std::string("not drawn: the renderer, Jmol, is missing (install the Debian packages ") +
                              renderer_packages + ")";
  if (::access(r.jar.c_str(), R_OK) != 0 || !runnable(r.java)) fail(r.png, 0, missing);

  ScratchDir dir;
  std::error_code ec;
  fs::create_symlink(fs::absolute(r.cube, ec), dir / "in.cube", ec);
  if (ec) fail(r.png, 0, "not drawn: cannot link the cube into " + dir.path() + ": " + ec.message());
  {
    std::ofstream script(dir / "script.spt");
    script << jmol_script(r);
    if (!script.flush()) fail(r.png, 0, "not drawn: cannot write the renderer's script in " + dir.path());
  }
  const std::vector<std::string> args = {r.java, "-Djava.awt.headless=true", "-jar", r.jar, "-n", "-T",
                                         std::to_string(script_time_limit), "-s", "script.spt"};
  const auto start = std::chrono::steady_clock::now();
  const int status = run_renderer(args, dir.path(), dir / "renderer.log");
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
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
  const std::string partial = r.png + ".partial." + std::to_string(::getpid());
  watch_partial_file(partial);
  fs::copy_file(made, partial, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::rename(partial, r.png, ec);
  forget_partial_file(partial);
  if (ec) {
    std::error_code ignored;
    fs::remove(partial, ignored);
    fail(r.png, 0, "cannot be written: " + ec.message());
  }
  return seconds;
}

}  // namespace smear::cube
