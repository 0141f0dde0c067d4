#pragma once

#include <optional>
#include <string>
#include <vector>

#include "model/wavefunction.h"
#include "report/page_grid.h"
#include "report/report.h"

namespace smear::cube {

// One self-contained HTML page of one run: the report's numbers as tables and SVG charts
// (readable without JavaScript), and, when the run wrote a grid, a rotatable 3D view of
// the atoms and the density's isosurface drawn by the embedded 3Dmol.js, with an
// isovalue slider. Every number comes from the report; the page needs no network.
std::string render_page(const RunReport& r, const std::vector<Atom>& atoms, const PageGrid* grid);

// One row of the page of a run over many files.
struct SummaryPageRow {
  std::string file;
  std::string page;       // the file's own page, relative to the summary; empty when none
  std::string thumbnail;  // its picture, relative to the summary; empty when none
  bool failed = false;
  std::string error;
  std::string convention;
  bool fod = false;
  double nfod_alpha = 0.0, nfod_beta = 0.0, nfod_total = 0.0;
  double maximum = -1.0;  // below zero: no grid
  std::vector<std::string> warnings;
  std::optional<double> n_u, y0;  // of the natural orbitals, when the file's density gives them
};

// The table of every file: sortable by each column, with a filter box, each row linking
// to the file's own page.
std::string render_summary_page(const std::vector<SummaryPageRow>& rows);

// Text made safe inside HTML elements and attribute values.
std::string html_escape(const std::string& text);

// JSON text made safe inside a <script> element, parsing to the same value.
std::string script_json(const std::string& json);

// A relative file name as the href or src of a link: percent-encoded, led by "./".
std::string url_path(const std::string& relative);

}  // namespace smear::cube
