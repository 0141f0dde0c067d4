#include "formats/format_table.h"

#include "formats/aim/wfn_reader.h"
#include "formats/aim/wfx_reader.h"
#include "formats/fchk/fchk_reader.h"
#include "formats/molden/molden_reader.h"
#include "formats/not_orbital.h"

namespace smear::cube {
namespace {

bool molden_lines(const std::vector<std::string_view>& lines) {
  for (const std::string_view l : lines)
    if (l.find('[') != std::string_view::npos && l.find(']') != std::string_view::npos) return true;
  return false;
}

// The first lines of the input's head (its first 64 KiB), as the reader will see them
// (views of the head: no copy of each).
std::vector<std::string_view> first_lines_of(const LineSource& in) {
  std::vector<std::string_view> lines;
  const std::string_view head = in.head();
  std::size_t start = 0;
  while (lines.size() < recognition_lines && start < head.size()) {
    std::size_t end = head.find('\n', start);
    if (end == std::string_view::npos) {
      if (!in.whole()) break;  // a line cut by the head's end is not a line
      end = head.size();
    }
    std::string_view line = head.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// The source is read once (it may be a pipe): the format is told from its head.
Read read_as(LineSource& source) {
  const FormatEntry* f = recognise_format(first_lines_of(source));
  if (f) return f->read(source);
  // What no orbital format takes is named for what it is (a cube, an XYZ file, ...).
  if (!looks_like_molden(source.head())) refuse_non_orbital(source);
  return read_molden(source);
}

}  // namespace

const std::vector<FormatEntry>& format_table() {
  static const std::vector<FormatEntry> table = {
      {"fchk", "Gaussian formatted checkpoint (Gaussian, Q-Chem, Psi4, OCC, MOKIT)", looks_like_fchk, read_fchk},
      {"wfx", "AIM extended wavefunction (Gaussian, ORCA, AIMAll, PySCF)", looks_like_wfx, read_wfx},
      {"wfn", "AIM wavefunction, AIMPAC (Gaussian, GAMESS, ORCA, AIMAll, TONTO, PySCF)", looks_like_wfn, read_wfn},
      {"molden", "molden (most programs)", molden_lines, read_molden},
  };
  return table;
}

const FormatEntry* format_named(std::string_view name) {
  for (const FormatEntry& f : format_table())
    if (name == f.name) return &f;
  return nullptr;
}

const FormatEntry* recognise_format(const std::vector<std::string_view>& first_lines) {
  for (const FormatEntry& f : format_table())
    if (f.recognises(first_lines)) return &f;
  return nullptr;
}

Read read_wavefunction(const std::string& path, int threads) {
  LineSource source = LineSource::file(path);
  source.set_threads(threads);
  return read_as(source);
}

Read read_wavefunction_text(const std::string& text, const std::string& name) {
  LineSource source = LineSource::text(text, name);
  return read_as(source);
}

}  // namespace smear::cube
