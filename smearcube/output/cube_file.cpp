#include "output/cube_file.h"

#include "model/units.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

namespace smear::cube {
namespace {

// The temporary files being written (several when files are worked through side by
// side), for the signal handler that removes them when the run is interrupted. Fixed
// slots, because the handler may only read memory and call unlink.
constexpr std::size_t watch_slots = 256;
char watched_files[watch_slots][4096];
std::atomic<bool> watched[watch_slots];
std::mutex watch_mutex;

extern "C" void remove_partial_cubes(int sig) {
  for (std::size_t i = 0; i < watch_slots; ++i)
    if (watched[i].load()) ::unlink(watched_files[i]);
  ::_exit(128 + sig);
}

}  // namespace

void watch_partial_file(const std::string& name) {
  std::lock_guard lock(watch_mutex);
  for (std::size_t i = 0; i < watch_slots; ++i) {
    if (watched[i].load()) continue;
    const std::size_t n = std::min(name.size(), sizeof watched_files[i] - 1);
    std::memcpy(watched_files[i], name.data(), n);
    watched_files[i][n] = '\0';
    watched[i].store(true);
    break;
  }
  for (int sig : {SIGINT, SIGTERM, SIGHUP}) std::signal(sig, remove_partial_cubes);
  // A file-size limit shows as a failed write, which removes the file, not as a kill.
  std::signal(SIGXFSZ, SIG_IGN);
}

void forget_partial_file(const std::string& name) {
  std::lock_guard lock(watch_mutex);
  for (std::size_t i = 0; i < watch_slots; ++i) {
    if (watched[i].load() && name.compare(watched_files[i]) == 0) {
      watched[i].store(false);
      return;
    }
  }
}

Grid read_cube_grid(const std::string& path) {
  std::ifstream in(path);
  if (!in) fail(path, 0, "cannot be read");
  std::string line;
  std::getline(in, line);
  std::getline(in, line);
  Grid g;
  long atoms = 0;
  auto not_a_header = [&](int n) { fail(path, n, "not a cube file header"); };
  if (!std::getline(in, line)) not_a_header(3);
  std::istringstream head(line);
  if (!(head >> atoms >> g.origin[0] >> g.origin[1] >> g.origin[2])) not_a_header(3);
  for (int d = 0; d < 3; ++d) {
    long n = 0;
    if (!std::getline(in, line)) not_a_header(4 + d);
    std::istringstream axis(line);
    if (!(axis >> n >> g.axes[d][0] >> g.axes[d][1] >> g.axes[d][2]) || n == 0) not_a_header(4 + d);
    // A negative count means the axis is in angstrom.
    if (n < 0) {
      n = -n;
      for (double& v : g.axes[d]) v *= bohr_per_angstrom;
    }
    g.counts[d] = static_cast<std::size_t>(n);
  }
  // A negative atom count announces a line of orbital numbers after the atoms; only
  // the grid is taken here, so the rest of the file is not read.
  return g;
}

CubeWriter::CubeWriter(const std::string& path, const std::string& title, const std::string& comment,
                       const Wavefunction& m, const Grid& grid)
    : path_(path), row_length_(grid.counts[2]) {
  temp_ = path + ".partial." + std::to_string(::getpid());
  watch_partial_file(temp_);
  file_ = std::fopen(temp_.c_str(), "w");
  if (!file_) fail(path, 0, std::string("cannot be written: ") + std::strerror(errno));
  std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  std::fprintf(file_, "%s\n%s\n", title.c_str(), comment.c_str());
  std::fprintf(file_, "%5zu%12.6f%12.6f%12.6f\n", m.atoms.size(), grid.origin[0], grid.origin[1], grid.origin[2]);
  for (int d = 0; d < 3; ++d)
    std::fprintf(file_, "%5zu%12.6f%12.6f%12.6f\n", grid.counts[d], grid.axes[d][0], grid.axes[d][1], grid.axes[d][2]);
  // A ghost centre carries no nucleus: atomic number and charge 0.
  for (const Atom& a : m.atoms) {
    const int z = a.ghost ? 0 : a.Z;
    std::fprintf(file_, "%5d%12.6f%12.6f%12.6f%12.6f\n", z, static_cast<double>(z), a.position[0], a.position[1],
                 a.position[2]);
  }
  check(!std::ferror(file_));
}

CubeWriter::~CubeWriter() {
  if (file_) std::fclose(file_);
  if (!committed_) std::remove(temp_.c_str());
  forget_partial_file(temp_);
}

void CubeWriter::check(bool ok) {
  if (!ok) fail(path_, 0, std::string("cannot be written: ") + std::strerror(errno));
}

namespace {

// One value as printf's " %12.5E" writes it (std::to_chars rounds the same way, exactly,
// and is several times faster); returns the end of what it wrote.
char* put_value(char* out, double v) {
  char digits[32];
  const auto r = std::to_chars(digits, digits + sizeof digits, v, std::chars_format::scientific, 5);
  const std::size_t n = static_cast<std::size_t>(r.ptr - digits);
  if (std::isfinite(v)) digits[std::signbit(v) ? 8 : 7] = 'E';  // [-]d.ddddde+xx
  else for (std::size_t i = 0; i < n; ++i) digits[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(digits[i])));
  *out++ = ' ';
  for (std::size_t i = n; i < 12; ++i) *out++ = ' ';
  std::memcpy(out, digits, n);
  return out + n;
}

}  // namespace

void CubeWriter::format(const std::vector<double>& values, std::string& text) const {
  format_cube_values(values, row_length_, text);
}

void format_cube_values(const std::vector<double>& values, std::size_t row_length, std::string& text) {
  // At most 1 + 13 characters a value (a three-digit exponent) and a new line after each.
  text.resize(values.size() * 15);
  char* out = text.data();
  for (std::size_t start = 0; start < values.size(); start += row_length) {
    for (std::size_t k = 0; k < row_length; ++k) {
      out = put_value(out, values[start + k]);
      if (k % 6 == 5 || k + 1 == row_length) *out++ = '\n';
    }
  }
  text.resize(static_cast<std::size_t>(out - text.data()));
}

void CubeWriter::write(std::size_t slab, const std::string& text) {
  const auto start = std::chrono::steady_clock::now();
  check(std::fwrite(text.data(), 1, text.size(), file_) == text.size());
  written_ += text.size();
  if (written_ - handed_to_disk_ >= hand_over_bytes) {
    // Each new stretch is handed to the disk as it comes: renaming the finished file over
    // an older one makes ext4 write out all that is left first, which would otherwise be
    // the whole cube, at the end of the run. Only a start: nothing waits for the disk.
    check(std::fflush(file_) == 0);
    const off_t end = static_cast<off_t>(written_ - (written_ % 4096));
    ::sync_file_range(::fileno(file_), static_cast<off_t>(handed_to_disk_), end - static_cast<off_t>(handed_to_disk_),
                      SYNC_FILE_RANGE_WRITE);
    handed_to_disk_ = static_cast<std::size_t>(end);
  }
  write_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (on_slab) on_slab(slab);
}

void CubeWriter::commit() {
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::fclose(file_);
  file_ = nullptr;
  check(rc == 0);
  check(std::rename(temp_.c_str(), path_.c_str()) == 0);
  committed_ = true;
  write_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace smear::cube
