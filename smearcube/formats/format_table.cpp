#include "formats/format_table.h"

#include <fstream>
#include <sstream>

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

std::vector<std::string> first_lines_of(std::istream& in) {
  std::vector<std::string> lines;
  std::size_t bytes = 0;
  for (std::string l; lines.size() < recognition_lines && bytes < (1u << 16) && std::getline(in, l);) {
    if (!l.empty() && l.back() == '\r') l.pop_back();
    bytes += l.size() + 1;
    lines.push_back(std::move(l));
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
    std::ifstream in(path, std::ios::binary);
    first = first_lines_of(in);
  }
  LineSource source = LineSource::file(path);
  return read_as(first, source);
}

Wavefunction read_wavefunction_text(const std::string& text, const std::string& name) {
  std::istringstream in(text);
  const std::vector<std::string> first = first_lines_of(in);
  LineSource source = LineSource::text(text, name);
  return read_as(first, source);
}

}  // namespace smear::cube
