#include "formats/format_table.h"

#include "formats/aim/wfn_reader.h"
#include "formats/aim/wfx_reader.h"
#include "formats/fchk/fchk_reader.h"
#include "formats/molden/molden_reader.h"

namespace smear::cube {
namespace {

bool molden_lines(const std::vector<std::string>& lines) {
  for (const std::string& l : lines)
    if (l.find('[') != std::string::npos && l.find(']') != std::string::npos) return true;
  return false;
}

// Through a line source of its own, so that the head is what the reader will see.
std::vector<std::string> first_lines_of(LineSource& in) {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  while (lines.size() < recognition_lines && bytes < (1u << 16) && in.next()) {
    bytes += in.line().size() + 1;
    lines.push_back(in.line());
  }
  return lines;
}

Wavefunction read_as(const std::vector<std::string>& first, LineSource& source) {
  const FormatEntry* f = recognise_format(first);
  return f ? f->read(source) : read_molden(source);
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

const FormatEntry* recognise_format(const std::vector<std::string>& first_lines) {
  for (const FormatEntry& f : format_table())
    if (f.recognises(first_lines)) return &f;
  return nullptr;
}

Wavefunction read_wavefunction(const std::string& path) {
  std::vector<std::string> first;
  {
    LineSource head = LineSource::file(path);
    first = first_lines_of(head);
  }
  LineSource source = LineSource::file(path);
  return read_as(first, source);
}

Wavefunction read_wavefunction_text(const std::string& text, const std::string& name) {
  LineSource head = LineSource::text(text, name);
  const std::vector<std::string> first = first_lines_of(head);
  LineSource source = LineSource::text(text, name);
  return read_as(first, source);
}

}  // namespace smear::cube
