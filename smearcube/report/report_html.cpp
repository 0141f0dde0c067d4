/*
 * Turns the results of a run into self-contained HTML by joining strings: one page per input, and
 * a summary page with one table row per file. The page for a run leads with the answer, then the
 * 3D view when a packed grid is given, populations, orbitals, and the facts of file and run.
 * Charts are written here as SVG, while the 3D view leaves its numbers in script elements that the
 * page's own JavaScript looks up by id and draws with the embedded 3Dmol library. Text that comes
 * from the input passes through an escape chosen for where it lands: element text and attributes,
 * JSON inside a script, or a relative link. The id, class and data attributes tie the markup to
 * the styles and the scripts, so both sides have to change together.
 */
#include "report/report_html.h"

#include "report/lobe_colours.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>

#include <nlohmann/json.hpp>

#include "model/units.h"
#include "report/embedded_3dmol.h"
#include "report/number_text.h"
#include "report/report_json.h"
#include "base/version.h"

namespace smear::cube {
namespace {

// Code inside <script>: nothing in it may close the element.
std::string script_safe(std::string text) {
  // Each "</" becomes "<\/", which a JavaScript string or regular expression reads as the same
  // characters. The step of 3 passes over the replacement just written.
  for (std::size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3) text.replace(at, 2, "<\\/");
  return text;
}

// A JSON string's text, its quotes included, from any bytes (invalid UTF-8 replaced).
std::string json_string(const std::string& text) {
  // An indent of -1 keeps the text on one line, and the false leaves non-ASCII characters as they
  // are. Without the replace handler, dump throws on invalid UTF-8, which a file name can contain.
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text inside <!-- -->: two dashes would end or break the comment.
std::string comment_safe(std::string text) {
  // The search goes on from the place of the replacement, not after it, because its last dash can
  // form a new pair with the next one: "---" becomes "- --" and then "- - -".
  for (std::size_t at = 0; (at = text.find("--", at)) != std::string::npos;) text.replace(at, 2, "- -");
  return text;
}

// Both kinds of page carry this one sheet: the #files rules serve the summary table, the #viewer,
// .controls and table.facts rules the page of a single run.
const char* style = R"(
body { font-family: system-ui, sans-serif; margin: 1.5em auto; max-width: 70em; color: #222; padding: 0 1em; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; } td, th { padding: 0.15em 0.7em; text-align: right; }
th { background: #eee; } td.l, th.l { text-align: left; } tr:nth-child(even) td { background: #f7f7f7; }
table.facts td:first-child { text-align: left; color: #555; } table.facts td:nth-child(2) { text-align: left; }
.warning { color: #a40; } .note { color: #555; } .error { color: #b00; }
#viewer { width: 100%; height: 560px; position: relative; border: 1px solid #ccc; }
#answer p { margin: 0.3em 0; } p.answer { font-size: 1.25em; } p.indices { font-size: 1.1em; }
h3 { font-size: 1em; }
.controls { margin: 0.5em 0; display: flex; gap: 1em; align-items: center; flex-wrap: wrap; }
.controls input[type=range] { width: 24em; } svg text { font-size: 11px; font-family: system-ui, sans-serif; }
details { margin-top: 0.6em; }
#files td, #files th { white-space: nowrap; } #files td.error { max-width: 50em; overflow: hidden; text-overflow: ellipsis; }
#files .thumb { width: 160px; height: 120px; object-fit: contain; display: block; }
)";

// The page's own script: unpacks the grid and draws atoms and isosurfaces with 3Dmol.
// It marks the document when done (data-drawn="yes", data-vertices, data-webgl) so that
// a test, or a curious user, can tell the surface is there.
const char* viewer_script = R"JS(
(function () {
  const root = document.documentElement;
  const meta = JSON.parse(document.getElementById('smearcube-grid-meta').textContent);
  const packed = document.getElementById('smearcube-grid').textContent.trim();
  const slider = document.getElementById('iso');
  const shown = document.getElementById('iso-value');
  const lo = Math.log10(meta.slider_low), hi = Math.log10(meta.slider_high);
  const toIso = s => Math.pow(10, lo + (hi - lo) * s / 1000);
  const toSlider = v => Math.round(1000 * (Math.log10(v) - lo) / (hi - lo));
  function webgl() {
    try { const c = document.createElement('canvas'); return !!(c.getContext('webgl2') || c.getContext('webgl')); }
    catch (e) { return false; }
  }
  root.dataset.webgl = webgl() ? 'yes' : 'no';
  if (root.dataset.webgl !== 'yes') {
    document.getElementById('viewer').textContent = 'This browser gives the page no WebGL: the 3D view cannot be drawn.';
    root.dataset.drawn = 'no';
    return;
  }
  async function values() {
    const bytes = Uint8Array.from(atob(packed), c => c.charCodeAt(0));
    const stream = new Blob([bytes]).stream().pipeThrough(new DecompressionStream('gzip'));
    return new Float32Array(await new Response(stream).arrayBuffer());
  }
  function cubeHeader() {
    const f = x => x.toFixed(6);
    let h = 'smearcube page grid\n\n    0 ' + meta.origin.map(f).join(' ') + '\n';
    for (let k = 0; k < 3; k++) h += meta.counts[k] + ' ' + meta.axes[k].map(f).join(' ') + '\n';
    return h;
  }
  values().then(data => {
    const viewer = $3Dmol.createViewer('viewer', { backgroundColor: 'white' });
    viewer.addModel(document.getElementById('smearcube-xyz').textContent, 'xyz');
    viewer.setStyle({}, { stick: { radius: 0.14, colorscheme: 'Jmol' }, sphere: { scale: 0.24, colorscheme: 'Jmol' } });
    const volume = new $3Dmol.VolumeData(cubeHeader(), 'cube');
    volume.data = data;
    let shapes = [];
    function draw(iso) {
      for (const s of shapes) viewer.removeShape(s);
      shapes = [viewer.addIsosurface(volume, { isoval: iso, color: meta.positive_colour, opacity: 0.6 })];
      if (meta.signed) shapes.push(viewer.addIsosurface(volume, { isoval: -iso, color: meta.negative_colour, opacity: 0.6 }));
      let vertices = 0;
      for (const s of shapes) for (const g of s.geo.geometryGroups) vertices += g.vertices;
      viewer.render();
      shown.textContent = iso.toExponential(2) + ' e/bohr\u00b3';
      root.dataset.isovalue = String(iso);
      root.dataset.vertices = String(vertices);
    }
    // zoomTo leaves the molecule small in a wide viewer: zoomed on until the atoms and the
    // drawn surface span 85 % of the viewer's width or height, whichever comes first.
    const element = document.getElementById('viewer');
    function extent() {
      let x0 = Infinity, x1 = -Infinity, y0 = Infinity, y1 = -Infinity;
      const at = (x, y, z) => {
        const p = viewer.modelToScreen({ x: x, y: y, z: z });
        x0 = Math.min(x0, p.x); x1 = Math.max(x1, p.x); y0 = Math.min(y0, p.y); y1 = Math.max(y1, p.y);
      };
      // An atom's sphere and stick reach about 0.5 angstrom beyond its centre.
      for (const a of viewer.selectedAtoms({})) for (const d of [-0.5, 0.5]) { at(a.x + d, a.y, a.z); at(a.x, a.y + d, a.z); }
      for (const s of shapes)
        for (const g of s.geo.geometryGroups) {
          const v = g.vertexArray, step = 3 * Math.max(1, Math.floor(g.vertices / 2000));
          for (let i = 0; v && i + 2 < 3 * g.vertices; i += step) at(v[i], v[i + 1], v[i + 2]);
        }
      return [x1 - x0, y1 - y0];
    }
    function frame() {
      viewer.zoomTo();
      viewer.render();
      for (let k = 0; k < 3; k++) {
        const [w, h] = extent();
        const f = Math.min(0.85 * element.clientWidth / Math.max(w, 1), 0.85 * element.clientHeight / Math.max(h, 1));
        if (!isFinite(f) || Math.abs(f - 1) < 0.02) break;
        viewer.zoom(f);
        viewer.render();
      }
      const [w, h] = extent();
      root.dataset.fill = String(Math.max(w / element.clientWidth, h / element.clientHeight));
    }
    slider.addEventListener('input', () => draw(toIso(Number(slider.value))));
    document.getElementById('reset').addEventListener('click', () => {
      slider.value = String(toSlider(meta.isovalue));
      draw(meta.isovalue);
      frame();
    });
    document.getElementById('save').addEventListener('click', () => {
      const a = document.createElement('a');
      a.href = viewer.pngURI();
      a.download = meta.png_name;
      a.click();
    });
    slider.value = String(toSlider(meta.isovalue));
    draw(meta.isovalue);
    frame();
    root.dataset.drawn = 'yes';
  }).catch(e => {
    document.getElementById('viewer').textContent = 'The grid could not be unpacked: ' + e;
    root.dataset.drawn = 'no';
  });
})();
)JS";

// Escapes the key but puts the value in as markup, so that callers can pass entities and tags such
// as &times; or <sup>. A value taken from the input must therefore go through html_escape before
// it gets here.
std::string fact(const std::string& key, const std::string& value) {
  return "<tr><td>" + html_escape(key) + "</td><td>" + value + "</td></tr>\n";
}

// What the page is of, as its title and headings name it.
std::string density_title(const RunReport& r) {
  // The choice goes by the density's name. The kinds with a title of their own return first; what
  // remains is alpha, beta or the total, and there the weights decide between FOD and an ordinary
  // density.
  const std::string d(density_name(r.density));
  if (d == "spin") return "spin density";
  if (d == "odd") return "Takatsuka odd-electron density";
  if (d == "unpaired") return "Head-Gordon unpaired-electron density";
  if (d == "unpaired-nl") return "Head-Gordon nonlinear unpaired-electron density";
  if (d == "i-nd") return "Matito nondynamic-correlation density";
  if (d == "i-d") return "Matito dynamic-correlation density";
  // Occupations that are not the file's own are FOD weights, computed or written so.
  const bool fod = r.fod || !r.occupation_density;
  // With FOD weights alpha gives "alpha FOD", with a file's own occupations "alpha density".
  if (d == "alpha" || d == "beta") return d + (fod ? " FOD" : " density");
  return fod ? "FOD" : "electron density";
}

// A title that says nothing: empty, or a program's placeholder for none.
bool empty_title(const std::string& title) {
  // Blanks are dropped and letters lowered before comparing, so "No Title" is caught as "notitle"
  // and a title of spaces counts as empty.
  std::string t;
  // The casts to unsigned char are needed because isspace and tolower are undefined for negative
  // values, which a plain char holds for non-ASCII bytes on many platforms.
  for (char c : title)
    if (!std::isspace(static_cast<unsigned char>(c))) t += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t.empty() || t == "notitle" || t == "untitled" || t == "title";
}

// The answer, first: N_FOD per spin and in all (or the density's integral), the natural
// orbitals' indices, and the warnings and errors.
std::string lead(const RunReport& r) {
  // Takes the first of three answers that the run can give: N_FOD for computed FOD weights, else
  // the grid's integral, else the sum of the occupations. Each number has an id of its own, so
  // that a script can pick it out of the page.
  std::string s = "<div id=\"answer\">\n<p class=\"answer\">";
  if (r.fod) {
    const SpinSums& n = r.spin_sums;
    s += "N_FOD <b id=\"n-fod-total\">" + format("%.6f", n.total) + "</b> (&alpha; <span id=\"n-fod-alpha\">" +
         format("%.6f", n.alpha) + "</span>, &beta; <span id=\"n-fod-beta\">" + format("%.6f", n.beta) + "</span>)";
    if (r.temperature) {
      s += " at " + format("%.1f K", *r.temperature);
      if (!r.functional.empty()) s += " (" + html_escape(r.functional) + ")";
    }
  } else if (r.grid) {
    s += "integral of the " + html_escape(density_title(r)) + " <b id=\"density-integral\">" + format("%.6f", r.grid->integral) +
         "</b> (orbital sum " + format("%.6f", r.grid->orbital_sum) + ")";
  } else {
    // Without a grid there is nothing to integrate, so the orbital sum takes the place of the
    // integral, under the same id.
    s += "orbital sum of the " + html_escape(density_title(r)) + " <b id=\"density-integral\">" +
         format("%.6f", r.occupation_total) + "</b>";
  }
  s += "</p>\n";
  if (r.natural_orbitals) {
    const NaturalOrbitalReport& n = *r.natural_orbitals;
    // An index that was not computed shows as a dash, which keeps it apart from a computed zero.
    const auto optional = [](const std::optional<double>& v) { return v ? format("%.6f", *v) : std::string("-"); };
    s += "<p class=\"indices\">N_D <span id=\"n-d\">" + format("%.6f", n.n_d) + "</span> &middot; n_U <span id=\"n-u\">" +
         format("%.6f", n.n_u) + "</span> &middot; n_U,nl <span id=\"n-u-nl\">" + format("%.6f", n.n_u_nl) +
         "</span> &middot; y_0 <span id=\"y0\">" + optional(n.y0) + "</span>, y_1 <span id=\"y1\">" + optional(n.y1) +
         "</span> &middot; I_ND <span id=\"i-nd\">" + format("%.6f", n.i_nd) + "</span>, I_D <span id=\"i-d\">" +
         format("%.6f", n.i_d) + "</span>, I_T <span id=\"i-t\">" + format("%.6f", n.i_t) + "</span></p>\n";
  }
  // Warnings and errors stand with the answer; the notes are left to the facts table further down.
  for (const std::string& w : message_lines(r, Severity::warning)) s += "<p class=\"warning\">" + html_escape(w) + "</p>\n";
  for (const std::string& e : r.errors) s += "<p class=\"error\">" + html_escape(e) + "</p>\n";
  return s + "</div>\n";
}

// The grid pointer may be null, when the page has no 3D view; the cube's own figures depend on
// r.grid alone and are shown without it.
std::string facts(const RunReport& r, const PageGrid* grid) {
  std::string t = "<table class=\"facts\" id=\"facts\">\n";
  t += fact("file", html_escape(r.input));
  if (!empty_title(r.title)) t += fact("title", html_escape(r.title));
  if (const std::string f = format_name(r); !f.empty()) t += fact("format", html_escape(f));
  if (!r.producer.empty()) t += fact("producer", html_escape(r.producer));
  // This piece is markup, with a superscript and an entity, and goes into the values unescaped.
  const std::string orthonormality = "max |C<sup>T</sup>SC &minus; 1| = ";
  // When a correction was applied, the row also gives the deviation from orthonormality that the
  // uncorrected reading had, so a reader can compare it with the row below.
  if (r.convention == "as written") {
    t += fact("convention", "as written");
  } else {
    t += fact("convention", html_escape(r.convention) + " (as written: " + orthonormality +
                                format("%.2e", r.orthonormality_as_written) + ")");
  }
  t += fact("orthonormality", orthonormality + format("%.2e", r.orthonormality));
  t += fact("basis", std::to_string(r.atoms) + (r.atoms == 1 ? " atom, " : " atoms, ") + std::to_string(r.shells) +
                         " shells, " + std::to_string(r.functions) + " functions");
  if (r.temperature) {
    std::string temperature = format("%.1f K", *r.temperature);
    if (!r.functional.empty()) temperature += " (" + html_escape(r.functional) + ")";
    t += fact("temperature", temperature);
  }
  // Left out with FOD weights, whose sum already leads the page as N_FOD.
  if (!r.fod) t += fact("orbital sum", format("%.6f", r.occupation_total));
  if (r.grid) {
    const GridReport& g = *r.grid;
    t += fact("grid", std::to_string(g.counts[0]) + " &times; " + std::to_string(g.counts[1]) + " &times; " +
                          std::to_string(g.counts[2]) + " = " + std::to_string(g.points) + " points, " +
                          html_escape(std::string(density_name(g.density))) + " density");
    t += fact("grid integral", format("%.6f", g.integral) + " (orbital sum " + format("%.6f", g.orbital_sum) + ")");
    t += fact("maximum", format("%.2e", g.maximum) + " e/bohr&sup3;; isovalues holding 50 % and 90 % of the integral: " +
                             format("%.2e", g.holding_50) + " and " + format("%.2e", g.holding_90));
  }
  if (grid) {
    // The share of the integral that packing changed, relative to the exact one: 3.9996 against
    // 4.0 gives -1.00e-04. An exact integral of zero would divide by zero, so the change is then
    // given as 0.
    const double loss = grid->exact_integral != 0 ? (grid->integral - grid->exact_integral) / grid->exact_integral : 0.0;
    t += fact("page's grid", "packed to 3 digits, values below 1e-5 dropped: integral " + format("%.6f", grid->integral) +
                                 " (" + format("%+.2e", loss) + " of the cube's)");
  }
  t += "</table>\n";
  for (const std::string& n : message_lines(r, Severity::note)) t += "<p class=\"note\">" + html_escape(n) + "</p>\n";
  return t;
}

// Horizontal bars of Mulliken and Loewdin populations per atom, drawn by the tool.
std::string population_chart(const DensityPopulations& p) {
  // The tiny start value keeps the scale below finite when the populations are all zero or there
  // are no atoms.
  double largest = 1e-12;
  for (const AtomPopulation& a : p.atoms) largest = std::max({largest, std::fabs(a.mulliken), std::fabs(a.loewdin)});
  const int row = 18, label = 60, width = 420, top = 18;
  // A single negative value, common in spin populations, moves the zero line for the whole chart.
  const bool negative = std::any_of(p.atoms.begin(), p.atoms.end(), [](const AtomPopulation& a) {
    return a.mulliken < 0 || a.loewdin < 0;
  });
  // Zero lies at the left edge, x = 60, or in the middle, x = 270, when a value is negative.
  const double zero = label + (negative ? width / 2.0 : 0.0);
  // The largest magnitude fills the room on one side of zero. With negative values and a largest
  // of 0.5 the scale is 210 / 0.5 = 420 pixels per electron, so -0.25 becomes a bar 105 wide, from
  // 165 to 270.
  const double scale = (negative ? width / 2.0 : width) / largest;
  // Eighteen pixels for the legend, eighteen per atom and six below: three atoms make 78.
  const int height = top + row * static_cast<int>(p.atoms.size()) + 6;
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" class=\"chart\" width=\"" + std::to_string(label + width + 80) +
                  "\" height=\"" + std::to_string(height) + "\" role=\"img\" aria-label=\"populations per atom\">\n";
  s += "<rect x=\"" + std::to_string(label) + "\" y=\"2\" width=\"10\" height=\"8\" fill=\"#3060e0\"/><text x=\"" +
       std::to_string(label + 14) + "\" y=\"10\">Mulliken</text>";
  s += "<rect x=\"" + std::to_string(label + 80) + "\" y=\"2\" width=\"10\" height=\"8\" fill=\"#e0a030\"/><text x=\"" +
       std::to_string(label + 94) + "\" y=\"10\">L&#246;wdin</text>\n";
  for (std::size_t i = 0; i < p.atoms.size(); ++i) {
    const AtomPopulation& a = p.atoms[i];
    const double y = top + row * static_cast<double>(i);
    s += "<text x=\"4\" y=\"" + format("%.1f", y + 12) + "\">" + html_escape(a.symbol) + " " + std::to_string(i + 1) + "</text>";
    // An SVG rectangle cannot have a negative width, so a bar left of zero starts at its value's
    // end and takes the magnitude as its width.
    const auto bar = [&](double v, double dy, const char* colour) {
      const double x0 = std::min(zero, zero + v * scale);
      s += "<rect x=\"" + format("%.1f", x0) + "\" y=\"" + format("%.1f", y + dy) + "\" width=\"" + format("%.1f", std::fabs(v) * scale) +
           "\" height=\"7\" fill=\"" + colour + "\"/>";
    };
    bar(a.mulliken, 2, "#3060e0");
    // The flag decides, not the value: where Löwdin populations were left out, their fields hold
    // zeros that mean nothing.
    if (p.loewdin) bar(a.loewdin, 9, "#e0a030");
    // The number at the right edge is the Mulliken population; the Löwdin one is read from the
    // table.
    s += "<text x=\"" + std::to_string(label + width + 6) + "\" y=\"" + format("%.1f", y + 12) + "\">" + format("%.4f", a.mulliken) +
         "</text>\n";
  }
  // Drawn after the bars, so that the zero line stays visible over them.
  s += "<line x1=\"" + format("%.1f", zero) + "\" y1=\"" + std::to_string(top - 2) + "\" x2=\"" + format("%.1f", zero) + "\" y2=\"" +
       std::to_string(height) + "\" stroke=\"#888\"/>\n</svg>\n";
  return s;
}

std::string population_table(const DensityPopulations& p, const RunReport& r) {
  // Whether a sum exists decides on the whole column, for heading, rows and sum alike. An atom
  // without its value then gets a dash, and the cells stay under their headings.
  const bool becke = p.becke_sum.has_value(), mbis = p.mbis_sum.has_value();
  std::string t = "<table class=\"populations\" data-density=\"" + html_escape(std::string(density_name(p.density))) +
                  "\">\n<tr><th class=\"l\">atom</th><th>Mulliken</th><th>L&#246;wdin</th>" +
                  (becke ? "<th>Becke</th>" : "") + (mbis ? "<th>MBIS</th>" : "") + "</tr>\n";
  // Used for the atoms, the sum and the shell columns, so a density without Löwdin populations
  // shows dashes throughout.
  const auto loewdin = [&](double v) { return p.loewdin ? format("%.6f", v) : std::string("-"); };
  for (std::size_t i = 0; i < p.atoms.size(); ++i) {
    const AtomPopulation& a = p.atoms[i];
    t += "<tr><td class=\"l\">" + html_escape(a.symbol) + " " + std::to_string(i + 1) + "</td><td class=\"mulliken\">" +
         format("%.6f", a.mulliken) + "</td><td class=\"loewdin\">" + loewdin(a.loewdin) + "</td>" +
         (becke ? "<td class=\"becke\">" + (a.becke ? format("%.6f", *a.becke) : std::string("-")) + "</td>" : "") +
         (mbis ? "<td class=\"mbis\">" + (a.mbis ? format("%.6f", *a.mbis) : std::string("-")) + "</td>" : "") + "</tr>\n";
  }
  t += "<tr><th class=\"l\">sum</th><th>" + format("%.6f", p.mulliken_sum) + "</th><th>" + loewdin(p.loewdin_sum) + "</th>" +
       (becke ? "<th>" + format("%.6f", *p.becke_sum) + "</th>" : "") +
       (mbis ? "<th>" + format("%.6f", *p.mbis_sum) + "</th>" : "") + "</tr>\n</table>\n";
  // By shell type, on demand.
  t += "<details><summary>by shell type</summary>\n<table>\n<tr><th class=\"l\">atom</th>";
  // The first atom's Mulliken list gives the number of headings for both methods, while the rows
  // write one cell per element of each atom's own lists. The columns line up only as long as the
  // lists of all atoms, for both methods, have that same length.
  const std::size_t types = p.atoms.empty() ? 0 : p.atoms[0].mulliken_by_l.size();
  // Shell types from l = 6 on get a question mark, since only the first six letters are taken from
  // shell_letters.
  for (const char* kind : {"Mulliken", "L&#246;wdin"})
    for (std::size_t l = 0; l < types; ++l)
      t += std::string("<th>") + kind + " " + std::string(1, l < 6 ? shell_letters[l] : '?') + "</th>";
  t += "</tr>\n";
  for (std::size_t i = 0; i < p.atoms.size(); ++i) {
    const AtomPopulation& a = p.atoms[i];
    t += "<tr><td class=\"l\">" + html_escape(a.symbol) + " " + std::to_string(i + 1) + "</td>";
    for (double v : a.mulliken_by_l) t += "<td>" + format("%.6f", v) + "</td>";
    for (double v : a.loewdin_by_l) t += "<td>" + loewdin(v) + "</td>";
    t += "</tr>\n";
  }
  t += "</table>\n</details>\n";
  (void)r;
  return t;
}

// Occupation and weight of the orbitals near the Fermi level against their energy, the
// level marked, and the table of the orbitals that carry weight.
std::string orbital_section(const RunReport& r) {
  // Pointers into r.orbitals, which r keeps unchanged while this function runs.
  std::vector<const OrbitalRow*> near;
  // Each spin's Fermi level (one line where they coincide, as in a closed shell).
  std::vector<std::pair<const char*, double>> levels;
  if (r.alpha.fermi_level) levels.push_back({"alpha", *r.alpha.fermi_level});
  // A beta level within 1e-9 hartree of the alpha one is not added, so a shared level is drawn
  // once and without a spin in its label.
  if (r.beta.fermi_level && !(r.alpha.fermi_level && std::fabs(*r.beta.fermi_level - *r.alpha.fermi_level) < 1e-9))
    levels.push_back({"beta", *r.beta.fermi_level});
  const bool has_level = !levels.empty();
  // Near means within 0.5 hartree of at least one level: for a level at -0.2, the energies from
  // -0.7 to 0.3. Without a level there is nothing to measure from, and each orbital that has an
  // energy is taken.
  const auto close = [&](double e) {
    for (const auto& l : levels)
      if (std::fabs(e - l.second) <= 0.5) return true;
    return !has_level;
  };
  // Orbitals without an energy have no place on the axis and are passed over; the later code can
  // therefore read the energy of each entry of near without a check.
  for (const OrbitalRow& o : r.orbitals)
    if (o.energy && close(*o.energy)) near.push_back(&o);
  std::string s = "<h2>Orbitals near the Fermi level</h2>\n";
  if (!near.empty()) {
    // The vertical axis reaches at least to a full orbital, 2 electrons in a restricted file and 1
    // otherwise, and the loop raises it if an occupation goes higher.
    double lo = *near.front()->energy, hi = lo, top = r.restricted ? 2.0 : 1.0;
    for (const OrbitalRow* o : near) {
      lo = std::min(lo, *o->energy);
      hi = std::max(hi, *o->energy);
      top = std::max(top, o->occupation);
    }
    // The levels widen the range too, so that their lines fall inside the plot even when the
    // orbitals lie on one side.
    for (const auto& l : levels) lo = std::min(lo, l.second), hi = std::max(hi, l.second);
    // With a single energy the range would be zero and x would divide by it; the range is opened
    // to 0.1 hartree instead.
    if (hi - lo < 1e-6) lo -= 0.05, hi += 0.05;
    const double left = 50, right = 620, bottom = 230, height = 200;
    // Maps lo to 50 and hi to 620: with a range from -0.7 to 0.3, an energy of -0.2 lands at 50 +
    // 0.5 * 570 = 335.
    const auto x = [&](double e) { return left + (e - lo) / (hi - lo) * (right - left); };
    // SVG counts y downwards, so the value is subtracted: 0 lies at 230 and top at 30; with top =
    // 2, an occupation of 1 lies at 130.
    const auto y = [&](double v) { return bottom - v / top * height; };
    s += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"orbital-plot\" width=\"660\" height=\"270\" role=\"img\" "
         "aria-label=\"occupation and FOD weight against orbital energy\">\n";
    s += "<line x1=\"" + format("%.1f", left) + "\" y1=\"" + format("%.1f", bottom) + "\" x2=\"" + format("%.1f", right) + "\" y2=\"" +
         format("%.1f", bottom) + "\" stroke=\"#444\"/><line x1=\"" + format("%.1f", left) + "\" y1=\"" + format("%.1f", bottom) +
         "\" x2=\"" + format("%.1f", left) + "\" y2=\"" + format("%.1f", bottom - height) + "\" stroke=\"#444\"/>\n";
    s += "<text x=\"" + format("%.1f", left - 6) + "\" y=\"" + format("%.1f", y(top) + 4) + "\" text-anchor=\"end\">" + format("%g", top) +
         "</text><text x=\"" + format("%.1f", left - 6) + "\" y=\"" + format("%.1f", bottom + 4) + "\" text-anchor=\"end\">0</text>\n";
    s += "<text x=\"" + format("%.1f", left) + "\" y=\"250\">" + format("%.3f", lo) + "</text><text x=\"" + format("%.1f", right) +
         "\" y=\"250\" text-anchor=\"end\">" + format("%.3f", hi) + "</text><text x=\"335\" y=\"266\" text-anchor=\"middle\">"
         "orbital energy (hartree)</text>\n";
    // Each further label is set 14 pixels lower, so that two nearby levels do not print over each
    // other. The spin is named only when there are two.
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const double at = levels[i].second;
      const std::string which = levels.size() > 1 ? std::string(levels[i].first) + " " : std::string();
      s += "<line x1=\"" + format("%.1f", x(at)) + "\" y1=\"" + format("%.1f", bottom) + "\" x2=\"" + format("%.1f", x(at)) +
           "\" y2=\"" + format("%.1f", bottom - height) + "\" stroke=\"#b00\" stroke-dasharray=\"4 3\"/><text x=\"" +
           format("%.1f", x(at) + 4) + "\" y=\"" + format("%.1f", bottom - height + 10 + 14.0 * static_cast<double>(i)) +
           "\" fill=\"#b00\">" + which + "Fermi level " + format("%.4f", at) + "</text>\n";
    }
    // The weight's bar comes first and the occupation's circle over it, because later SVG elements
    // cover earlier ones. The title elements show the exact numbers when the pointer rests on a
    // mark.
    for (const OrbitalRow* o : near) {
      const double at = x(*o->energy);
      s += "<rect x=\"" + format("%.1f", at - 2) + "\" y=\"" + format("%.1f", y(o->weight)) + "\" width=\"4\" height=\"" +
           format("%.1f", bottom - y(o->weight)) + "\" fill=\"#e0a030\"><title>weight " + format("%.6f", o->weight) + "</title></rect>";
      s += std::string("<circle cx=\"") + format("%.1f", at) + "\" cy=\"" + format("%.1f", y(o->occupation)) + "\" r=\"3\" fill=\"" +
           (o->spin == Spin::beta ? "#e05030" : "#3060e0") + "\"><title>" + (o->spin == Spin::beta ? "beta " : "alpha ") +
           std::to_string(o->index) + ": " + format("%.6f", *o->energy) + " hartree, occupation " + format("%.6f", o->occupation) +
           "</title></circle>\n";
    }
    s += "<circle cx=\"440\" cy=\"12\" r=\"3\" fill=\"#3060e0\"/><text x=\"447\" y=\"16\">occupation (alpha)</text>"
         "<circle cx=\"440\" cy=\"26\" r=\"3\" fill=\"#e05030\"/><text x=\"447\" y=\"30\">(beta)</text>"
         "<rect x=\"520\" y=\"22\" width=\"4\" height=\"8\" fill=\"#e0a030\"/><text x=\"528\" y=\"30\">weight</text>\n</svg>\n";
  } else {
    s += "<p class=\"note\">The file gives no orbital energies.</p>\n";
  }
  std::string rows;
  // Goes through all orbitals, not just those in the plot, so one that has weight but no energy
  // still gets a row, with the energy cell blank.
  for (const OrbitalRow& o : r.orbitals) {
    // Rows are for FOD weights above 1e-4; when the weights are the file's occupations no row is
    // written and the table is left out. The negated comparison also drops a weight that is not a
    // number.
    if (!(o.weight > 1e-4) || r.occupation_density) continue;
    rows += std::string("<tr><td class=\"l\">") + (o.spin == Spin::beta ? "beta" : "alpha") + "</td><td>" + std::to_string(o.index) +
            "</td><td>" + (o.energy ? format("%.6f", *o.energy) : std::string()) + "</td><td>" + format("%.6f", o.occupation) +
            "</td><td class=\"weight\">" + format("%.6f", o.weight) + "</td></tr>\n";
  }
  if (!rows.empty())
    s += "<table id=\"orbital-table\">\n<tr><th class=\"l\">spin</th><th>index</th><th>energy (hartree)</th><th>occupation</th>"
         "<th>weight</th></tr>\n" + rows + "</table>\n";
  return s;
}

// The populations of the density the run is for first (for a spin density, alpha minus
// beta per atom); the other densities' tables after it, folded.
std::string population_sections(const RunReport& r) {
  std::string s;
  const DensityPopulations* first = nullptr;
  // The two arms of the choice differ in kind, so the result is a temporary copy whose life the
  // reference extends to the end of the function. That is what allows first to point into it
  // below. The copy is empty for densities other than the spin density.
  const std::optional<DensityPopulations>& spin =
      r.density == DensityKind::spin ? r.spin_populations : std::optional<DensityPopulations>{};
  if (spin) {
    first = &*spin;
    s += "<h2>Spin populations per atom (&alpha; &minus; &beta;)</h2>\n";
  } else {
    // Looks for the density the run asked for; if the report has none of that kind, the first one
    // given stands in, and the heading names the one really shown.
    for (const DensityPopulations& p : r.populations)
      if (p.density == r.density) first = &p;
    if (!first && !r.populations.empty()) first = &r.populations.front();
    if (first) s += "<h2>Populations per atom: " + html_escape(std::string(density_name(first->density))) + " density</h2>\n";
  }
  if (first) s += population_chart(*first) + population_table(*first, r);
  // Entries are compared by address, not by kind. The spin populations are a copy outside
  // r.populations, so when they come first, all the listed densities end up in the folded part.
  std::vector<const DensityPopulations*> rest;
  for (const DensityPopulations& p : r.populations)
    if (&p != first) rest.push_back(&p);
  if (rest.empty()) return s;
  std::string names;
  // Joins the names as in a sentence: two give "alpha and beta", three "total, alpha and beta".
  for (std::size_t k = 0; k < rest.size(); ++k)
    names += (k == 0 ? "" : k + 1 == rest.size() ? " and " : ", ") + html_escape(std::string(density_name(rest[k]->density)));
  s += "<details id=\"other-populations\"><summary>populations of the " + names + (rest.size() == 1 ? " density" : " densities") +
       "</summary>\n";
  for (const DensityPopulations* p : rest)
    s += "<h3>" + html_escape(std::string(density_name(p->density))) + " density</h3>\n" + population_chart(*p) + population_table(*p, r);
  return s + "</details>\n";
}

// The MBIS atoms: each atom's charge and electrons of the total density, the iterations
// and the sum against the electron count.
std::string mbis_section(const RunReport& r) {
  // Needs r.mbis to be set; render_page checks this before calling. A positive value in the sum
  // row means that the atoms hold more electrons than the occupations add up to.
  const MbisReport& m = *r.mbis;
  std::string s = "<h2>MBIS atoms of the total density</h2>\n<table class=\"facts\" id=\"mbis\">\n<tr><th class=\"l\">"
                  "iterations</th><td>" + std::to_string(m.iterations) + (m.converged ? "" : " (not converged)") +
                  "</td></tr>\n<tr><th class=\"l\">last change of a charge</th><td>" + format("%.1e", m.last_change) +
                  "</td></tr>\n<tr><th class=\"l\">sum &minus; electron count</th><td>" +
                  format("%.2e", m.population_sum - m.analytic_sum) + "</td></tr>\n</table>\n"
                  "<table id=\"mbis-charges\">\n<tr><th class=\"l\">atom</th><th>charge</th><th>electrons</th></tr>\n";
  // MbisReport holds no element symbols, so they are borrowed from the first density's atoms,
  // which stand in the same order. Without populations the symbol is left blank and the number
  // alone names the atom.
  const std::vector<AtomPopulation>* atoms = r.populations.empty() ? nullptr : &r.populations.front().atoms;
  // The loop runs over the charges and reads the populations at the same index, so the two lists
  // must be of equal length.
  for (std::size_t i = 0; i < m.charges.size(); ++i)
    s += "<tr><td class=\"l\">" + html_escape(atoms && i < atoms->size() ? (*atoms)[i].symbol : std::string()) + " " +
         std::to_string(i + 1) + "</td><td>" + format("%.6f", m.charges[i]) + "</td><td>" + format("%.6f", m.population[i]) +
         "</td></tr>\n";
  return s + "<tr><th class=\"l\">sum</th><th></th><th>" + format("%.6f", m.population_sum) + "</th></tr>\n</table>\n";
}

// Natural orbitals that carry the file's own orbitals' indices when they are the file's
// orbitals, else their place in descending order of occupation.
struct NaturalShown {
  std::size_t index;  // from 1
  double occupation;
};

// The occupations worth a look: those between 0.01 and 1.99 (no core orbitals at 2, no
// empty ones), at most the 40 nearest 1, in descending order of occupation.
std::vector<NaturalShown> natural_near_one(const NaturalOrbitalReport& n) {
  std::vector<std::size_t> order;
  // The distance from 1 is counted in whole millionths, which keeps rounding errors out of the
  // comparisons. 1.3 and 0.7 both give 300000 and tie; 1.99 gives 990000 and is kept, 1.995 gives
  // 995000 and is not.
  const auto distance = [&](std::size_t k) { return std::llround(std::fabs(n.occupations[k] - 1.0) * 1e6); };
  for (std::size_t k = 0; k < n.occupations.size(); ++k)
    if (distance(k) <= 990000) order.push_back(k);
  // Sorting by nearness decides which ones survive the cut. Being stable, it leaves the higher
  // occupation of a tied pair in front, as the occupations come in descending order.
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
  // The min keeps resize from lengthening a shorter list with zeros, which would stand for the
  // first orbital.
  order.resize(std::min<std::size_t>(order.size(), 40));
  // These are positions in a descending list, so putting the positions in ascending order brings
  // back the descending order of occupation.
  std::sort(order.begin(), order.end());
  std::vector<NaturalShown> shown;
  // Beyond the end of file_orbital, and so for each orbital when it is empty, the place in the
  // list counted from 1 serves as the index.
  for (std::size_t k : order)
    shown.push_back({k < n.file_orbital.size() ? n.file_orbital[k] : k + 1, n.occupations[k]});
  return shown;
}

// Each fragment's atoms and its sums in each density.
std::string fragment_section(const RunReport& r) {
  // The heading is shared by all rows, so the first density's sums settle for the whole table
  // whether the Becke and MBIS columns exist.
  const bool becke = !r.populations.empty() && r.populations[0].becke_sum.has_value();
  const bool mbis = !r.populations.empty() && r.populations[0].mbis_sum.has_value();
  std::string s = "<h2>Populations per fragment</h2>\n<table id=\"fragments\">\n<tr><th class=\"l\">fragment</th>"
                  "<th class=\"l\">atoms</th><th class=\"l\">density</th><th>Mulliken</th><th>L&#246;wdin</th>" +
                  std::string(becke ? "<th>Becke</th>" : "") + std::string(mbis ? "<th>MBIS</th>" : "") + "</tr>\n";
  // One row for each pair of fragment and density, so a fragment's name and atoms repeat on each
  // of its rows. The atom ranges need no escaping, being meant as digits, dashes and commas.
  for (const FragmentReport& f : r.fragments)
    for (const FragmentPopulations& p : f.densities)
      s += "<tr><td class=\"l\">" + html_escape(f.name) + "</td><td class=\"l\">" + atom_ranges(f.atoms) +
           "</td><td class=\"l\">" + html_escape(std::string(density_name(p.density))) + "</td><td class=\"mulliken\">" +
           format("%.6f", p.mulliken) + "</td><td class=\"loewdin\">" +
           (p.loewdin ? format("%.6f", *p.loewdin) : std::string("-")) + "</td>" +
           (becke ? "<td class=\"becke\">" + format("%.6f", p.becke.value_or(0.0)) + "</td>" : "") +
           (mbis ? "<td class=\"mbis\">" + format("%.6f", p.mbis.value_or(0.0)) + "</td>" : "") + "</tr>\n";
  return s + "</table>\n";
}

// Writes the indices, then a plot and a table of the occupations near 1. Whether the orbitals are
// the file's own decides only the wording; the indices to show come from natural_near_one.
std::string natural_section(const NaturalOrbitalReport& n) {
  const bool file = !n.file_orbital.empty();
  std::string s = "<h2>Natural orbitals</h2>\n<table class=\"facts\" id=\"natural-orbitals\">\n";
  s += fact("source", html_escape(n.source));
  s += fact("N_D (Takatsuka)", format("%.6f", n.n_d));
  s += fact("n_U (Head-Gordon)", format("%.6f", n.n_u));
  s += fact("n_U,nl (Head-Gordon)", format("%.6f", n.n_u_nl));
  const auto optional = [](const std::optional<double>& v) { return v ? format("%.6f", *v) : std::string("-"); };
  s += fact("y_0, y_1 (Yamaguchi)", optional(n.y0) + ", " + optional(n.y1));
  s += fact("I_ND, I_D, I_T (Matito)", format("%.6f", n.i_nd) + ", " + format("%.6f", n.i_d) + ", " + format("%.6f", n.i_t));
  s += "</table>\n";
  const std::vector<NaturalShown> shown = natural_near_one(n);
  // A closed shell described by one determinant has occupations of 2 and 0 alone and ends here
  // with just the indices. The return also keeps the step below from dividing by zero.
  if (shown.empty()) return s;
  // Bars of the occupations near 1, from 0 to 2, 1 marked.
  const double left = 50, bottom = 180, height = 160, step = std::min(40.0, 560.0 / static_cast<double>(shown.size()));
  // Each bar gets 40 pixels until 14 of them fill the 560 available; after that they narrow, down
  // to 14 pixels for the most that can be shown, 40. Ten bars end at 50 + 400 = 450.
  const double right = left + step * static_cast<double>(shown.size());
  // The scale is fixed from 0 to 2 whatever the data: 0 lies at 180, 1 at 100 and 2 at 20.
  const auto y = [&](double v) { return bottom - v / 2.0 * height; };
  s += "<svg xmlns=\"http://www.w3.org/2000/svg\" id=\"natural-plot\" width=\"" + format("%.0f", right + 20) +
       "\" height=\"215\" role=\"img\" aria-label=\"natural occupations near 1\">\n";
  s += "<line x1=\"" + format("%.1f", left) + "\" y1=\"" + format("%.1f", y(1)) + "\" x2=\"" + format("%.1f", right) + "\" y2=\"" +
       format("%.1f", y(1)) + "\" stroke=\"#b00\" stroke-dasharray=\"4 3\"/>";
  s += "<text x=\"" + format("%.1f", left - 6) + "\" y=\"" + format("%.1f", y(2) + 4) + "\" text-anchor=\"end\">2</text><text x=\"" +
       format("%.1f", left - 6) + "\" y=\"" + format("%.1f", y(1) + 4) + "\" text-anchor=\"end\">1</text><text x=\"" +
       format("%.1f", left - 6) + "\" y=\"" + format("%.1f", bottom + 4) + "\" text-anchor=\"end\">0</text>\n";
  for (std::size_t k = 0; k < shown.size(); ++k) {
    const double x = left + step * static_cast<double>(k);
    const std::string index = std::to_string(shown[k].index);
    // The bar takes the middle 70 % of its step, which leaves a gap between neighbours. Its
    // data-orbital attribute carries the same index as the label underneath.
    s += "<rect class=\"natural\" data-orbital=\"" + index + "\" x=\"" + format("%.1f", x + 0.15 * step) + "\" y=\"" +
         format("%.1f", y(shown[k].occupation)) + "\" width=\"" + format("%.1f", 0.7 * step) + "\" height=\"" +
         format("%.1f", bottom - y(shown[k].occupation)) + "\" fill=\"#3060e0\"><title>" + (file ? "orbital " : "natural orbital ") +
         index + ": occupation " + format("%.6f", shown[k].occupation) + "</title></rect><text x=\"" +
         format("%.1f", x + 0.5 * step) + "\" y=\"" + format("%.1f", bottom + 14) + "\" text-anchor=\"middle\">" + index + "</text>\n";
  }
  s += "<text x=\"" + format("%.1f", 0.5 * (left + right)) + "\" y=\"210\" text-anchor=\"middle\">" +
       (file ? "the file's orbital" : "natural orbital, by occupation") + "</text>\n</svg>\n";
  s += std::string("<table id=\"natural-table\">\n<tr><th>") + (file ? "orbital" : "natural orbital") + "</th><th>occupation</th></tr>\n";
  for (const NaturalShown& o : shown)
    s += "<tr><td class=\"orbital\">" + std::to_string(o.index) + "</td><td class=\"occupation\">" + format("%.6f", o.occupation) +
         "</td></tr>\n";
  return s + "</table>\n";
}

// Builds the molecule in XYZ format for the viewer's addModel call: the number of atoms, a blank
// comment line, then one line per atom in angstrom.
std::string xyz(const std::vector<Atom>& atoms) {
  std::string body;
  std::size_t n = 0;
  // Ghosts are skipped, so the count is taken here and not from the list's size; the first line
  // has to agree with the number of lines that follow.
  for (const Atom& a : atoms) {
    if (a.ghost) continue;
    ++n;
    body += a.symbol + format(" %.6f", a.position[0] * bohr_in_angstrom) + format(" %.6f", a.position[1] * bohr_in_angstrom) +
            format(" %.6f", a.position[2] * bohr_in_angstrom) + "\n";
  }
  return std::to_string(n) + "\n\n" + body;
}

// Needs r.grid to be set. Two grids are at work: g describes the full cube and gives the isovalues
// and limits, while grid is the reduced one sent along, whose counts and axes describe the packed
// data.
std::string viewer(const RunReport& r, const std::vector<Atom>& atoms, const PageGrid& grid) {
  const GridReport& g = *r.grid;
  // The top of the slider is the density's maximum. A density without positive values uses the
  // magnitude of its minimum, at least 1e-4, so that the logarithms below get a positive number.
  const double high = g.maximum > 0 ? g.maximum : std::max(std::fabs(g.minimum), 1e-4);
  // The slider spans three decades, cut off at 1e-5 because the packed grid drops values under
  // that: a maximum of 0.02 gives 2e-5, one of 0.002 gives 1e-5 and not 2e-6.
  const double low = std::max(high / 1000.0, 1e-5);
  // An isovalue of 0 counts as not set and becomes 0.005. The clamp then brings it onto the
  // slider: with a maximum of 0.002 the page opens at 0.002, not at a contour that encloses
  // nothing.
  double iso = g.isovalue > 0 ? g.isovalue : 0.005;
  iso = std::clamp(iso, low, high);
  // Decides whether the script draws a second surface at minus the isovalue. A spin density counts
  // as signed even if its minimum is not negative; for others, a minimum no lower than -1e-5 is
  // taken as noise.
  const bool is_signed = g.density == DensityKind::spin || g.minimum < -1e-5;
  // The picture's colours, distinct from the atoms' (drawn in the picture's scheme).
  const std::array<Rgb, 2> colours = lobe_colours(atoms);
  std::string s = "<h2>3D view</h2>\n<div id=\"viewer\"></div>\n<div class=\"controls\">\n";
  s += "<label for=\"iso\">isovalue</label> <input type=\"range\" id=\"iso\" min=\"0\" max=\"1000\" step=\"1\" list=\"iso-marks\">";
  s += " <span id=\"iso-value\"></span>\n<datalist id=\"iso-marks\">";
  // Gives the slider position of an isovalue, the inverse of the script's toIso, so the two
  // formulas must stay in step. With limits of 2e-5 and 0.02, the value 0.002 lies two of three
  // decades up, at 667. Values outside the limits go to the nearer end, and those not above zero,
  // which have no logarithm, get no mark.
  const auto mark = [&](double v, const char* label) {
    if (v <= 0) return;
    const double at = 1000 * (std::log10(std::clamp(v, low, high)) - std::log10(low)) / (std::log10(high) - std::log10(low));
    s += "<option value=\"" + format("%.0f", at) + "\" label=\"" + label + "\"></option>";
  };
  mark(g.holding_50, "50 %");
  mark(g.holding_90, "90 %");
  s += "</datalist>\n<span class=\"note\">marks: the isovalues holding 50 % (" + format("%.2e", g.holding_50) + ") and 90 % (" +
       format("%.2e", g.holding_90) + ") of the integral</span>\n";
  s += "<button id=\"reset\" type=\"button\">reset view</button> <button id=\"save\" type=\"button\">save view as PNG</button>\n</div>\n";
  // The length of the first axis stands for the spacing of the whole grid. The limit of 0.12
  // leaves room above the advised 0.1, so following the advice makes the note go away.
  const double spacing = std::sqrt(g.axes[0][0] * g.axes[0][0] + g.axes[0][1] * g.axes[0][1] + g.axes[0][2] * g.axes[0][2]);
  if (spacing > 0.12)
    s += "<p class=\"note\">The surface is drawn without interpolation between the grid's points, " + format("%.3f", spacing) +
         " bohr apart: small lobes may be missing; a grid of 0.1 bohr (--spacing 0.1) draws it as the picture does.</p>\n";

  // The name offered for a saved view is the input's without its directories:
  // "runs/benzene.molden" gives "benzene.molden.view.png".
  std::string png_name = r.input;
  if (const std::size_t slash = png_name.find_last_of('/'); slash != std::string::npos) png_name.erase(0, slash + 1);
  png_name += ".view.png";
  auto vec = [&](const Vec3& v) { return "[" + format("%.10g", v[0]) + "," + format("%.10g", v[1]) + "," + format("%.10g", v[2]) + "]"; };
  // The viewer script reads these keys by name, so a key renamed here must be renamed there. The
  // counts and axes are those of the packed grid because the script pairs them with the unpacked
  // values.
  std::string meta = "{\"counts\":[" + std::to_string(grid.counts[0]) + "," + std::to_string(grid.counts[1]) + "," +
                     std::to_string(grid.counts[2]) + "],\"origin\":" + vec(grid.origin) + ",\"axes\":[" +
                     vec(grid.axes[0]) + "," + vec(grid.axes[1]) + "," + vec(grid.axes[2]) + "],\"isovalue\":" +
                     format("%.6g", iso) + ",\"slider_low\":" + format("%.6g", low) + ",\"slider_high\":" + format("%.6g", high) +
                     ",\"signed\":" + (is_signed ? "true" : "false") +
                     ",\"positive_colour\":\"" + hex_colour(colours[0]) + "\",\"negative_colour\":\"" + hex_colour(colours[1]) +
                     "\",\"png_name\":" + json_string(png_name) + "}";
  // json_string has already quoted the file name; script_json deals with what the HTML parser
  // would see. Entities would not do here, since a script element's text is read as it stands,
  // without decoding them.
  s += "<script type=\"application/json\" id=\"smearcube-grid-meta\">" + script_json(meta) + "</script>\n";
  s += "<script type=\"text/plain\" id=\"smearcube-xyz\">" + script_safe(xyz(atoms)) + "</script>\n";
  // Goes in unescaped because the base64 alphabet has no "<". The script undoes it with atob,
  // gunzips it and reads the bytes as 32-bit floats.
  s += "<script type=\"text/plain\" id=\"smearcube-grid\">" + grid.base64 + "</script>\n";
  return s;
}

// Ends after the head; the caller opens and closes the body. The title is escaped here, so callers
// pass it as plain text.
std::string page_head(const std::string& title) {
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(title) +
                  "</title>\n<style>" + style + "</style>\n</head>\n";
  return s;
}

}  // namespace

// Escapes both kinds of quotes, so the result fits inside attribute values as well as between
// tags. Apply it once: a second pass would turn "&lt;" into "&amp;lt;".
std::string html_escape(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
  return out;
}

std::string script_json(const std::string& json) {
  // Outside its strings JSON has none of these characters: escaped everywhere, the text
  // parses to the same value and cannot open or close an element or a comment, nor end a
  // line for older script parsers (U+2028, U+2029).
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xe2' && i + 2 < json.size() && json[i + 1] == '\x80' && (json[i + 2] == '\xa8' || json[i + 2] == '\xa9')) {
      // The two separators share their first two UTF-8 bytes, E2 80, and the third tells them
      // apart: A8 is U+2028, A9 is U+2029.
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      // Together with the loop's own step this passes all three bytes of the character.
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Takes a relative path with "/" between its parts and gives a relative link: "a b#1.html" becomes
// "./a%20b%231.html". The result goes into an attribute, so callers still pass it through
// html_escape.
std::string url_path(const std::string& relative) {
  // Percent-encoded byte by byte but for the unreserved characters and '/', led by "./":
  // no scheme ("javascript:"), fragment ('#') or query ('?') can be read into a file name.
  static const char* hex = "0123456789ABCDEF";
  std::string out = "./";
  // The byte is read as unsigned, so that the shift below gives an index from 0 to 15 for
  // non-ASCII bytes too.
  for (unsigned char c : relative) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      // The high four bits give the first digit and the low four the second: "#", 0x23, becomes
      // "%23".
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// Puts the page together in reading order, with the data and the scripts that use it at the end.
// Without a grid the page is still complete but for the 3D view, and without a summary path the
// link to the other files is left out.
std::string render_page(const RunReport& r, const std::vector<Atom>& atoms, const PageGrid* grid, const std::string& summary) {
  const std::string title = density_title(r);
  std::string s = page_head("smearcube: " + title + " of " + r.input);
  std::string heading = title;
  // density_title does not return an empty string, so there is a first character to raise.
  heading[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(heading[0])));
  s += "<body>\n<h1>" + html_escape(heading) + " of " + html_escape(r.input) + "</h1>\n";
  s += "<p class=\"note\">" + html_escape(std::string("written by ") + smearcube_version);
  if (!summary.empty()) s += " &middot; <a id=\"summary-link\" href=\"" + html_escape(url_path(summary)) + "\">all files of the run</a>";
  s += "</p>\n";
  s += lead(r);
  // Both are needed, since viewer reads the cube's figures from r.grid and the packed values from
  // grid. The same flag decides further down whether the library is embedded, so a page without a
  // view stays small.
  const bool view = grid && r.grid;
  if (view) s += viewer(r, atoms, *grid);
  s += population_sections(r);
  if (r.mbis) s += mbis_section(r);
  if (!r.fragments.empty()) s += fragment_section(r);
  // When the file's own orbitals are its natural orbitals, their occupations are shown by
  // natural_section, and the plot against energy is left out.
  const bool natural_file = r.natural_orbitals && !r.natural_orbitals->file_orbital.empty() && r.occupation_density &&
                            r.natural_orbitals->source == "file";
  if (!r.orbitals.empty() && !natural_file) s += orbital_section(r);
  if (r.natural_orbitals) s += natural_section(*r.natural_orbitals);
  s += "<h2>File and run</h2>\n" + facts(r, grid);
  // The full report travels with the page as JSON, so a program can read the numbers without
  // picking them out of the tables.
  s += "<script type=\"application/json\" id=\"smearcube-report\">" + script_json(render_json(r)) + "</script>\n";
  if (view) {
    s += "<!--\n" + comment_safe(std::string(embedded_3dmol_licences())) + "\n-->\n";
    // The library must come before the viewer script: inline scripts run in document order, and
    // the second one uses $3Dmol. Both follow the elements they look up by id, which have to exist
    // by then.
    s += "<script>" + script_safe(std::string(embedded_3dmol())) + "</script>\n";
    // Inserted as written, without script_safe, which holds as long as the script's text has no
    // "</" in it.
    s += std::string("<script>") + viewer_script + "</script>\n";
  } else {
    // Sets the same attribute that the viewer script would set, so whoever waits for data-drawn
    // gets an answer on a page without a view.
    s += "<script>document.documentElement.dataset.drawn = 'no-grid';</script>\n";
  }
  s += "</body>\n</html>\n";
  return s;
}

// Keeps the beginning and the end of a long name, where names of one series tend to differ, and
// puts an ellipsis between them. The limit counts characters, not bytes.
std::string shortened_name(const std::string& name, std::size_t most) {
  // Cut between characters, never inside one's UTF-8 bytes.
  std::vector<std::size_t> starts;
  // Collects the byte offset at which each character starts; bytes of the form 10xxxxxx continue a
  // character and are skipped.
  for (std::size_t i = 0; i < name.size(); ++i)
    if ((static_cast<unsigned char>(name[i]) & 0xc0) != 0x80) starts.push_back(i);
  // Below 3 there is no room for a character on each side of the ellipsis, so the name is returned
  // whole, even if it is longer than asked.
  if (starts.size() <= most || most < 3) return name;
  // One place goes to the ellipsis and the beginning gets the odd one: with a limit of 10,
  // "abcdefghijkl" keeps 5 and 4 characters and becomes "abcde…ijkl".
  const std::size_t tail = (most - 1) / 2, head = most - 1 - tail;
  return name.substr(0, starts[head]) + "\u2026" + name.substr(starts[starts.size() - tail]);
}

namespace {

std::string joined_lines(const std::vector<std::string>& lines) {
  std::string all;
  for (const std::string& l : lines) all += (all.empty() ? "" : "\n") + l;
  return all;
}

// One file's row of the summary page; `pictures`: the table has a column for them.
std::string summary_row(const SummaryPageRow& row, bool pictures) {
  // Shortened first and escaped after, since a cut through escaped text could split an entity. The
  // full name stays in the cell's title and in the text the filter searches.
  std::string name = html_escape(shortened_name(row.file, summary_name_length));
  if (!row.page.empty()) name = "<a href=\"" + html_escape(url_path(row.page)) + "\">" + name + "</a>";
  const std::string warnings = joined_lines(row.warnings), notes = joined_lines(row.notes);
  // The filter box matches against this attribute: the full file name, the warnings and the error.
  // The notes are not part of it.
  std::string s = "<tr data-search=\"" + html_escape(row.file + "\n" + warnings + "\n" + row.error) +
                  "\"><td class=\"l file\" title=\"" + html_escape(row.file) + "\">" + name + "</td>";
  // Built before the branch because failed rows end with it too. A file without a picture gets an
  // empty box of the same size, so that its row keeps the height of the others.
  const std::string picture =
      !pictures ? std::string()
      : row.thumbnail.empty()
          ? "<td class=\"l\"><div class=\"thumb\"></div></td>"
          : "<td class=\"l\"><img class=\"thumb\" src=\"" + html_escape(url_path(row.thumbnail)) + "\" alt=\"\" loading=\"lazy\"></td>";
  // The error spans the nine columns from N_FOD to notes. A column added to or removed from the
  // table's heading changes this number as well.
  if (row.failed) {
    s += "<td class=\"l error\" colspan=\"9\" title=\"" + html_escape(row.error) + "\">" + html_escape(row.error) + "</td>" + picture +
         "</tr>\n";
    return s;
  }
  // Without FOD weights three empty cells are written, not fewer: the script sorts by cell
  // position, so the later values must stay in their columns.
  if (row.fod)
    s += "<td>" + format("%.6f", row.nfod_total) + "</td><td>" + format("%.6f", row.nfod_alpha) + "</td><td>" + format("%.6f", row.nfod_beta) + "</td>";
  else
    s += "<td></td><td></td><td></td>";
  s += "<td>" + (row.temperature ? format("%.1f", *row.temperature) : std::string()) + "</td>";
  s += "<td>" + (row.n_u ? format("%.4f", *row.n_u) : std::string()) + "</td><td>" +
       (row.y0 ? format("%.4f", *row.y0) : std::string()) + "</td>";
  // A negative maximum stands for a file without one and leaves the cell blank.
  s += "<td>" + (row.maximum >= 0 ? format("%.2e", row.maximum) : std::string()) + "</td>";
  // The cell shows the count, which sorts as a number; the texts themselves appear as its tooltip,
  // one per line.
  s += "<td class=\"warnings\" title=\"" + html_escape(warnings) + "\">" + std::to_string(row.warnings.size()) + "</td>";
  s += "<td class=\"notes\" title=\"" + html_escape(notes) + "\">" + std::to_string(row.notes.size()) + "</td>";
  s += picture + "</tr>\n";
  return s;
}

// The summary page's filter and sorting by a column.
const char* const summary_script = R"JS(<script>
(function () {
  const table = document.getElementById('files');
  const body = table.tBodies[0];
  const filter = document.getElementById('filter');
  filter.addEventListener('input', () => {
    const q = filter.value.toLowerCase();
    for (const row of body.rows) row.hidden = q !== '' && !row.dataset.search.toLowerCase().includes(q);
  });
  table.tHead.rows[0].querySelectorAll('th').forEach((th, column) => {
    if (!th.dataset.type) return;
    th.style.cursor = 'pointer';
    th.title = 'sort by this column';
    th.addEventListener('click', () => {
      const up = th.dataset.sorted !== 'up';
      for (const other of table.tHead.rows[0].cells) delete other.dataset.sorted;
      th.dataset.sorted = up ? 'up' : 'down';
      const key = row => {
        const cell = row.cells[column];
        const text = cell ? cell.textContent.trim() : '';
        if (th.dataset.type === 'number') { const v = parseFloat(text); return isNaN(v) ? -Infinity : v; }
        return text.toLowerCase();
      };
      const rows = Array.from(body.rows).sort((a, b) => {
        const x = key(a), y = key(b);
        return (x < y ? -1 : x > y ? 1 : 0) * (up ? 1 : -1);
      });
      for (const row of rows) body.appendChild(row);
    });
  });
  document.documentElement.dataset.drawn = 'summary';
})();
</script>
)JS";

}  // namespace

// The table's heading and summary_row must agree on the number and order of columns. The filter
// and the sorting run in the browser on the finished rows.
std::string render_summary_page(const std::vector<SummaryPageRow>& rows) {
  std::string s = page_head("smearcube: " + std::to_string(rows.size()) + " files");
  // One thumbnail is enough to give the table its picture column; with none the column is left out
  // of the heading and the rows alike.
  const bool pictures = std::any_of(rows.begin(), rows.end(), [](const SummaryPageRow& r) { return !r.thumbnail.empty(); });
  s += "<body>\n<h1>" + std::to_string(rows.size()) + " files</h1>\n";
  s += "<p><label>filter <input id=\"filter\" type=\"search\" placeholder=\"part of a file name or warning\"></label></p>\n";
  // The data-type tells the script how to compare a column, as numbers or as text; the picture
  // column has none and cannot be sorted. In a number column, blank cells count as lower than any
  // number.
  s += "<table id=\"files\">\n<thead><tr><th class=\"l\" data-type=\"text\">file</th>"
       "<th data-type=\"number\">N_FOD</th><th data-type=\"number\">&alpha;</th><th data-type=\"number\">&beta;</th>"
       "<th data-type=\"number\">T (K)</th><th data-type=\"number\">n_U</th><th data-type=\"number\">y_0</th>"
       "<th data-type=\"number\">maximum</th><th data-type=\"number\">warnings</th><th data-type=\"number\">notes</th>" +
       std::string(pictures ? "<th class=\"l\">picture</th>" : "") + "</tr></thead>\n<tbody>\n";
  for (const SummaryPageRow& row : rows) s += summary_row(row, pictures);
  s += "</tbody>\n</table>\n";
  // Placed after the table because the script looks up the table and the filter box as soon as it
  // runs. It brings its own script tags, unlike the viewer script.
  s += summary_script;
  s += "</body>\n</html>\n";
  return s;
}

}  // namespace smear::cube
