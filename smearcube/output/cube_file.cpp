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
#include <mutex>
#include <string_view>
#include <vector>

#include "formats/line_source.h"

namespace smear::cube {
namespace {

std::vector<std::string_view> header_words(const std::string& line) {
  std::vector<std::string_view> w;
  std::string_view rest(line);
  for (;;) {
    const std::size_t b = rest.find_first_not_of(" \t\f\v");
    if (b == std::string_view::npos) break;
    rest.remove_prefix(b);
    const std::size_t e = std::min(rest.find_first_of(" \t\f\v"), rest.size());
    w.push_back(rest.substr(0, e));
    rest.remove_prefix(e);
  }
  return w;
}

template <class T>
bool parse_field(std::string_view word, T& value) {
  if (!word.empty() && word[0] == '+') word.remove_prefix(1);
  const auto r = std::from_chars(word.data(), word.data() + word.size(), value);
  return r.ec == std::errc() && r.ptr == word.data() + word.size();
}

}  // namespace

Grid read_cube_grid(const std::string& path) {
  LineSource in = LineSource::file(path, "a cube file");
  if (in.whole() && in.head().find_first_not_of(" \t\r\n\f\v") == std::string_view::npos)
    in.fail("this is an empty file, not a cube file");
  const auto next_line = [&] {
    if (!in.next()) in.fail("the file ends inside the cube's header (two title lines, the origin, three axes)");
  };
  next_line();
  next_line();
  Grid g;
  const auto coordinate = [&](std::string_view word, double& v, const char* what) {
    if (!parse_field(word, v) || !std::isfinite(v)) in.fail(std::string("not a number for ") + what + ": " + excerpt(word));
    if (std::abs(v) > max_cube_coordinate)
      in.fail(std::string(what) + " beyond 99999 bohr: " + excerpt(word));
  };
  next_line();
  {
    // The atom count (negative: a line of orbital numbers follows the atoms), the
    // origin and, in newer files, the number of values a point.
    const auto w = header_words(in.line());
    long atoms = 0;
    if (w.size() < 4 || w.size() > 5 || !parse_field(w[0], atoms))
      in.fail("a cube's third line needs: the atom count, the origin's x, y and z");
    for (int k = 0; k < 3; ++k) coordinate(w[1 + k], g.origin[k], "an origin coordinate");
  }
  for (int d = 0; d < 3; ++d) {
    next_line();
    const auto w = header_words(in.line());
    long n = 0;
    if (w.size() != 4) in.fail("an axis line of a cube needs: the number of points, the step's x, y and z");
    if (!parse_field(w[0], n) || n == 0 || n < -max_cube_count || n > max_cube_count)
      in.fail("the number of points along an axis must be from 1 to 100000, not " + excerpt(w[0]));
    for (int k = 0; k < 3; ++k) coordinate(w[1 + k], g.axes[d][k], "a step");
    // A negative count means the axis is in angstrom.
    if (n < 0) {
      n = -n;
      for (double& v : g.axes[d]) v *= bohr_per_angstrom;
      for (double v : g.axes[d])
        if (std::abs(v) > max_cube_coordinate) in.fail("a step beyond 99999 bohr (given in angstrom)");
    }
    g.counts[d] = static_cast<std::size_t>(n);
  }
  // Only the grid is taken here, so the rest of the file is not read.
  return g;
}

CubeWriter::CubeWriter(const std::string& path, const std::string& title, const std::string& comment,
                       const Wavefunction& m, const Grid& grid)
    : path_(path), row_length_(grid.counts[2]) {
  // "-": standard output, as it comes (nothing to rename).
  if (path == "-") {
    file_ = stdout;
  } else {
    file_ = out_.emplace(path).stream();
    std::setvbuf(file_, nullptr, _IOFBF, 1 << 20);
  }
  // The two text lines stay two lines, whatever a file name holds.
  const auto one_line = [](std::string text) {
    for (char& c : text)
      if (c == '\n' || c == '\r') c = ' ';
    return text;
  };
  std::fprintf(file_, "%s\n%s\n", one_line(title).c_str(), one_line(comment).c_str());
  // " %11.6f" is "%12.6f" while a number fits, and keeps a blank before one that does
  // not (-1000 bohr and beyond): readers split the fields at blanks.
  std::fprintf(file_, "%5zu %11.6f %11.6f %11.6f\n", m.atoms.size(), grid.origin[0], grid.origin[1], grid.origin[2]);
  for (int d = 0; d < 3; ++d)
    std::fprintf(file_, "%5zu %11.6f %11.6f %11.6f\n", grid.counts[d], grid.axes[d][0], grid.axes[d][1],
                 grid.axes[d][2]);
  // A ghost centre carries no nucleus: atomic number and charge 0.
  for (const Atom& a : m.atoms) {
    const int z = a.ghost ? 0 : a.Z;
    std::fprintf(file_, "%5d %11.6f %11.6f %11.6f %11.6f\n", z, static_cast<double>(z), a.position[0], a.position[1],
                 a.position[2]);
  }
  check(!std::ferror(file_));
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
  if (written_ - handed_to_disk_ >= hand_over_bytes && file_ != stdout) {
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
  if (file_ == stdout) {
    check(std::fflush(stdout) == 0);
    file_ = nullptr;
    return;
  }
  file_ = nullptr;
  out_->commit();
  write_seconds_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace smear::cube
