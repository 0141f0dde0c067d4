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
  for (std::size_t at = 0; (at = text.find("</", at)) != std::string::npos; at += 3) text.replace(at, 2, "<\\/");
  return text;
}

// A JSON string's text, its quotes included, from any bytes (invalid UTF-8 replaced).
std::string json_string(const std::string& text) {
  return nlohmann::json(text).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

// Text inside <!-- -->: two dashes would end or break the comment.
std::string comment_safe(std::string text) {
  for (std::size_t at = 0; (at = text.find("--", at)) != std::string::npos;) text.replace(at, 2, "- -");
  return text;
}

const char* style = R"(
body { font-family: system-ui, sans-serif; margin: 1.5em auto; max-width: 70em; color: #222; padding: 0 1em; }
h1 { font-size: 1.4em; margin-bottom: 0.2em; } h2 { font-size: 1.15em; margin-top: 1.6em; }
table { border-collapse: collapse; } td, th { padding: 0.15em 0.7em; text-align: right; }
th { background: #eee; } td.l, th.l { text-align: left; } tr:nth-child(even) td { background: #f7f7f7; }
table.facts td:first-child { text-align: left; color: #555; } table.facts td:nth-child(2) { text-align: left; }
.warning { color: #a40; } .note { color: #555; } .error { color: #b00; }
#viewer { width: 100%; height: 540px; position: relative; border: 1px solid #ccc; }
.controls { margin: 0.5em 0; display: flex; gap: 1em; align-items: center; flex-wrap: wrap; }
.controls input[type=range] { width: 24em; } svg text { font-size: 11px; font-family: system-ui, sans-serif; }
details { margin-top: 0.6em; }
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
    slider.addEventListener('input', () => draw(toIso(Number(slider.value))));
    document.getElementById('reset').addEventListener('click', () => {
      slider.value = String(toSlider(meta.isovalue));
      draw(meta.isovalue);
      viewer.zoomTo();
      viewer.render();
    });
    document.getElementById('save').addEventListener('click', () => {
      const a = document.createElement('a');
      a.href = viewer.pngURI();
      a.download = meta.png_name;
      a.click();
    });
    slider.value = String(toSlider(meta.isovalue));
    viewer.zoomTo();
    draw(meta.isovalue);
    root.dataset.drawn = 'yes';
  }).catch(e => {
    document.getElementById('viewer').textContent = 'The grid could not be unpacked: ' + e;
    root.dataset.drawn = 'no';
  });
})();
)JS";

std::string fact(const std::string& key, const std::string& value) {
  return "<tr><td>" + html_escape(key) + "</td><td>" + value + "</td></tr>\n";
}

std::string facts(const RunReport& r, const PageGrid* grid) {
  std::string t = "<table class=\"facts\">\n";
  t += fact("file", html_escape(r.input));
  if (!r.title.empty()) t += fact("title", html_escape(r.title));
  if (const std::string f = format_name(r); !f.empty()) t += fact("format", html_escape(f));
  if (!r.producer.empty()) t += fact("producer", html_escape(r.producer));
  t += fact("convention", html_escape(r.convention) + " (as written: max |C<sup>T</sup>SC &minus; 1| = " +
                              format("%.2e", r.orthonormality_as_written) + ")");
  t += fact("orthonormality", "max |C<sup>T</sup>SC &minus; 1| = " + format("%.2e", r.orthonormality));
  t += fact("basis", std::to_string(r.atoms) + (r.atoms == 1 ? " atom, " : " atoms, ") + std::to_string(r.shells) +
                         " shells, " + std::to_string(r.functions) + " functions");
  if (r.temperature) {
    std::string temperature = format("%.1f K", *r.temperature);
    if (!r.functional.empty()) temperature += " (" + html_escape(r.functional) + ")";
    t += fact("temperature", temperature);
  }
  if (r.fod) {
    const SpinSums& n = r.spin_sums;
    t += fact("N_FOD", "<span id=\"n-fod-total\">" + format("%.6f", n.total) + "</span> (alpha <span id=\"n-fod-alpha\">" +
                           format("%.6f", n.alpha) + "</span>, beta <span id=\"n-fod-beta\">" + format("%.6f", n.beta) + "</span>)");
  } else {
    t += fact("orbital sum", format("%.6f", r.occupation_total));
  }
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
    const double loss = grid->exact_integral != 0 ? (grid->integral - grid->exact_integral) / grid->exact_integral : 0.0;
    t += fact("page's grid", "packed to 3 digits, values below 1e-5 dropped: integral " + format("%.6f", grid->integral) +
                                 " (" + format("%+.2e", loss) + " of the cube's)");
  }
  t += "</table>\n";
  for (const std::string& w : message_lines(r, Severity::warning)) t += "<p class=\"warning\">" + html_escape(w) + "</p>\n";
  for (const std::string& e : r.errors) t += "<p class=\"error\">" + html_escape(e) + "</p>\n";
  for (const std::string& n : message_lines(r, Severity::note)) t += "<p class=\"note\">" + html_escape(n) + "</p>\n";
  return t;
}

// Horizontal bars of Mulliken and Loewdin populations per atom, drawn by the tool.
std::string population_chart(const DensityPopulations& p) {
  double largest = 1e-12;
  for (const AtomPopulation& a : p.atoms) largest = std::max({largest, std::fabs(a.mulliken), std::fabs(a.loewdin)});
  const int row = 18, label = 60, width = 420, top = 18;
  const bool negative = std::any_of(p.atoms.begin(), p.atoms.end(), [](const AtomPopulation& a) {
    return a.mulliken < 0 || a.loewdin < 0;
  });
  const double zero = label + (negative ? width / 2.0 : 0.0);
  const double scale = (negative ? width / 2.0 : width) / largest;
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
    const auto bar = [&](double v, double dy, const char* colour) {
      const double x0 = std::min(zero, zero + v * scale);
      s += "<rect x=\"" + format("%.1f", x0) + "\" y=\"" + format("%.1f", y + dy) + "\" width=\"" + format("%.1f", std::fabs(v) * scale) +
           "\" height=\"7\" fill=\"" + colour + "\"/>";
    };
    bar(a.mulliken, 2, "#3060e0");
    if (p.loewdin) bar(a.loewdin, 9, "#e0a030");
    s += "<text x=\"" + std::to_string(label + width + 6) + "\" y=\"" + format("%.1f", y + 12) + "\">" + format("%.4f", a.mulliken) +
         "</text>\n";
  }
  s += "<line x1=\"" + format("%.1f", zero) + "\" y1=\"" + std::to_string(top - 2) + "\" x2=\"" + format("%.1f", zero) + "\" y2=\"" +
       std::to_string(height) + "\" stroke=\"#888\"/>\n</svg>\n";
  return s;
}

std::string population_table(const DensityPopulations& p, const RunReport& r) {
  const bool becke = p.becke_sum.has_value();
  std::string t = "<table class=\"populations\" data-density=\"" + html_escape(std::string(density_name(p.density))) +
                  "\">\n<tr><th class=\"l\">atom</th><th>Mulliken</th><th>L&#246;wdin</th>" +
                  (becke ? "<th>Becke</th>" : "") + "</tr>\n";
  const auto loewdin = [&](double v) { return p.loewdin ? format("%.6f", v) : std::string("-"); };
  for (std::size_t i = 0; i < p.atoms.size(); ++i) {
    const AtomPopulation& a = p.atoms[i];
    t += "<tr><td class=\"l\">" + html_escape(a.symbol) + " " + std::to_string(i + 1) + "</td><td class=\"mulliken\">" +
         format("%.6f", a.mulliken) + "</td><td class=\"loewdin\">" + loewdin(a.loewdin) + "</td>" +
         (becke ? "<td class=\"becke\">" + (a.becke ? format("%.6f", *a.becke) : std::string("-")) + "</td>" : "") + "</tr>\n";
  }
  t += "<tr><th class=\"l\">sum</th><th>" + format("%.6f", p.mulliken_sum) + "</th><th>" + loewdin(p.loewdin_sum) + "</th>" +
       (becke ? "<th>" + format("%.6f", *p.becke_sum) + "</th>" : "") + "</tr>\n</table>\n";
  // By shell type, on demand.
  t += "<details><summary>by shell type</summary>\n<table>\n<tr><th class=\"l\">atom</th>";
  const std::size_t types = p.atoms.empty() ? 0 : p.atoms[0].mulliken_by_l.size();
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
  std::vector<const OrbitalRow*> near;
  // Each spin's Fermi level (one line where they coincide, as in a closed shell).
  std::vector<std::pair<const char*, double>> levels;
  if (r.alpha.fermi_level) levels.push_back({"alpha", *r.alpha.fermi_level});
  if (r.beta.fermi_level && !(r.alpha.fermi_level && std::fabs(*r.beta.fermi_level - *r.alpha.fermi_level) < 1e-9))
    levels.push_back({"beta", *r.beta.fermi_level});
  const bool has_level = !levels.empty();
  const auto close = [&](double e) {
    for (const auto& l : levels)
      if (std::fabs(e - l.second) <= 0.5) return true;
    return !has_level;
  };
  for (const OrbitalRow& o : r.orbitals)
    if (o.energy && close(*o.energy)) near.push_back(&o);
  std::string s = "<h2>Orbitals near the Fermi level</h2>\n";
  if (!near.empty()) {
    double lo = *near.front()->energy, hi = lo, top = r.restricted ? 2.0 : 1.0;
    for (const OrbitalRow* o : near) {
      lo = std::min(lo, *o->energy);
      hi = std::max(hi, *o->energy);
      top = std::max(top, o->occupation);
    }
    for (const auto& l : levels) lo = std::min(lo, l.second), hi = std::max(hi, l.second);
    if (hi - lo < 1e-6) lo -= 0.05, hi += 0.05;
    const double left = 50, right = 620, bottom = 230, height = 200;
    const auto x = [&](double e) { return left + (e - lo) / (hi - lo) * (right - left); };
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
    for (std::size_t i = 0; i < levels.size(); ++i) {
      const double at = levels[i].second;
      const std::string which = levels.size() > 1 ? std::string(levels[i].first) + " " : std::string();
      s += "<line x1=\"" + format("%.1f", x(at)) + "\" y1=\"" + format("%.1f", bottom) + "\" x2=\"" + format("%.1f", x(at)) +
           "\" y2=\"" + format("%.1f", bottom - height) + "\" stroke=\"#b00\" stroke-dasharray=\"4 3\"/><text x=\"" +
           format("%.1f", x(at) + 4) + "\" y=\"" + format("%.1f", bottom - height + 10 + 14.0 * static_cast<double>(i)) +
           "\" fill=\"#b00\">" + which + "Fermi level " + format("%.4f", at) + "</text>\n";
    }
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
  for (const OrbitalRow& o : r.orbitals) {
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

// Each fragment's atoms and its sums in each density.
std::string fragment_section(const RunReport& r) {
  const bool becke = !r.populations.empty() && r.populations[0].becke_sum.has_value();
  std::string s = "<h2>Populations per fragment</h2>\n<table id=\"fragments\">\n<tr><th class=\"l\">fragment</th>"
                  "<th class=\"l\">atoms</th><th class=\"l\">density</th><th>Mulliken</th><th>L&#246;wdin</th>" +
                  std::string(becke ? "<th>Becke</th>" : "") + "</tr>\n";
  for (const FragmentReport& f : r.fragments)
    for (const FragmentPopulations& p : f.densities)
      s += "<tr><td class=\"l\">" + html_escape(f.name) + "</td><td class=\"l\">" + atom_ranges(f.atoms) +
           "</td><td class=\"l\">" + html_escape(std::string(density_name(p.density))) + "</td><td class=\"mulliken\">" +
           format("%.6f", p.mulliken) + "</td><td class=\"loewdin\">" +
           (p.loewdin ? format("%.6f", *p.loewdin) : std::string("-")) + "</td>" +
           (becke ? "<td class=\"becke\">" + format("%.6f", p.becke.value_or(0.0)) + "</td>" : "") + "</tr>\n";
  return s + "</table>\n";
}

std::string natural_section(const NaturalOrbitalReport& n) {
  const auto optional = [](const std::optional<double>& v) { return v ? format("%.6f", *v) : std::string("-"); };
  std::string s = "<h2>Natural orbitals</h2>\n<table class=\"facts\" id=\"natural-orbitals\">\n";
  s += fact("source", html_escape(n.source));
  s += fact("N_D (Takatsuka)", "<span id=\"n-d\">" + format("%.6f", n.n_d) + "</span>");
  s += fact("n_U (Head-Gordon)", "<span id=\"n-u\">" + format("%.6f", n.n_u) + "</span>");
  s += fact("n_U,nl (Head-Gordon)", "<span id=\"n-u-nl\">" + format("%.6f", n.n_u_nl) + "</span>");
  s += fact("y_0, y_1 (Yamaguchi)", "<span id=\"y0\">" + optional(n.y0) + "</span>, <span id=\"y1\">" + optional(n.y1) + "</span>");
  s += fact("I_ND, I_D, I_T (Matito)", "<span id=\"i-nd\">" + format("%.6f", n.i_nd) + "</span>, <span id=\"i-d\">" +
                                            format("%.6f", n.i_d) + "</span>, <span id=\"i-t\">" + format("%.6f", n.i_t) +
                                            "</span>");
  // The occupations that tell most: the six nearest 1.
  std::vector<std::size_t> order(n.occupations.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
    return std::fabs(n.occupations[a] - 1.0) < std::fabs(n.occupations[b] - 1.0);
  });
  order.resize(std::min<std::size_t>(order.size(), 6));
  std::sort(order.begin(), order.end());
  std::string near;
  for (std::size_t k : order) near += (near.empty() ? "" : ", ") + std::to_string(k + 1) + ": " + format("%.5f", n.occupations[k]);
  s += fact("nearest 1", near);
  return s + "</table>\n";
}

std::string xyz(const std::vector<Atom>& atoms) {
  std::string body;
  std::size_t n = 0;
  for (const Atom& a : atoms) {
    if (a.ghost) continue;
    ++n;
    body += a.symbol + format(" %.6f", a.position[0] * bohr_in_angstrom) + format(" %.6f", a.position[1] * bohr_in_angstrom) +
            format(" %.6f", a.position[2] * bohr_in_angstrom) + "\n";
  }
  return std::to_string(n) + "\n\n" + body;
}

std::string viewer(const RunReport& r, const std::vector<Atom>& atoms, const PageGrid& grid) {
  const GridReport& g = *r.grid;
  const double high = g.maximum > 0 ? g.maximum : std::max(std::fabs(g.minimum), 1e-4);
  const double low = std::max(high / 1000.0, 1e-5);
  double iso = g.isovalue > 0 ? g.isovalue : 0.005;
  iso = std::clamp(iso, low, high);
  const bool is_signed = g.density == DensityKind::spin || g.minimum < -1e-5;
  // The picture's colours, distinct from the atoms' (drawn in the picture's scheme).
  const std::array<Rgb, 2> colours = lobe_colours(atoms);
  std::string s = "<h2>3D view</h2>\n<div id=\"viewer\"></div>\n<div class=\"controls\">\n";
  s += "<label for=\"iso\">isovalue</label> <input type=\"range\" id=\"iso\" min=\"0\" max=\"1000\" step=\"1\" list=\"iso-marks\">";
  s += " <span id=\"iso-value\"></span>\n<datalist id=\"iso-marks\">";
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
  const double spacing = std::sqrt(g.axes[0][0] * g.axes[0][0] + g.axes[0][1] * g.axes[0][1] + g.axes[0][2] * g.axes[0][2]);
  if (spacing > 0.12)
    s += "<p class=\"note\">The surface is drawn without interpolation between the grid's points, " + format("%.3f", spacing) +
         " bohr apart: small lobes may be missing; a grid of 0.1 bohr (--spacing 0.1) draws it as the picture does.</p>\n";

  std::string png_name = r.input;
  if (const std::size_t slash = png_name.find_last_of('/'); slash != std::string::npos) png_name.erase(0, slash + 1);
  png_name += ".view.png";
  auto vec = [&](const Vec3& v) { return "[" + format("%.10g", v[0]) + "," + format("%.10g", v[1]) + "," + format("%.10g", v[2]) + "]"; };
  std::string meta = "{\"counts\":[" + std::to_string(grid.counts[0]) + "," + std::to_string(grid.counts[1]) + "," +
                     std::to_string(grid.counts[2]) + "],\"origin\":" + vec(grid.origin) + ",\"axes\":[" +
                     vec(grid.axes[0]) + "," + vec(grid.axes[1]) + "," + vec(grid.axes[2]) + "],\"isovalue\":" +
                     format("%.6g", iso) + ",\"slider_low\":" + format("%.6g", low) + ",\"slider_high\":" + format("%.6g", high) +
                     ",\"signed\":" + (is_signed ? "true" : "false") +
                     ",\"positive_colour\":\"" + hex_colour(colours[0]) + "\",\"negative_colour\":\"" + hex_colour(colours[1]) +
                     "\",\"png_name\":" + json_string(png_name) + "}";
  s += "<script type=\"application/json\" id=\"smearcube-grid-meta\">" + script_json(meta) + "</script>\n";
  s += "<script type=\"text/plain\" id=\"smearcube-xyz\">" + script_safe(xyz(atoms)) + "</script>\n";
  s += "<script type=\"text/plain\" id=\"smearcube-grid\">" + grid.base64 + "</script>\n";
  return s;
}

std::string page_head(const std::string& title) {
  std::string s = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" + html_escape(title) +
                  "</title>\n<style>" + style + "</style>\n</head>\n";
  return s;
}

}  // namespace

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
      out += json[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

std::string url_path(const std::string& relative) {
  // Percent-encoded byte by byte but for the unreserved characters and '/', led by "./":
  // no scheme ("javascript:"), fragment ('#') or query ('?') can be read into a file name.
  static const char* hex = "0123456789ABCDEF";
  std::string out = "./";
  for (unsigned char c : relative) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::string render_page(const RunReport& r, const std::vector<Atom>& atoms, const PageGrid* grid) {
  std::string s = page_head("smearcube: " + r.input);
  s += "<body>\n<h1>" + html_escape(r.fod ? "FOD of " : "Density of ") + html_escape(r.input) + "</h1>\n";
  s += "<p class=\"note\">" + html_escape(std::string("written by ") + smearcube_version) + "</p>\n";
  s += facts(r, grid);
  const bool view = grid && r.grid;
  if (view) s += viewer(r, atoms, *grid);
  for (const DensityPopulations& p : r.populations) {
    s += "<h2>Populations per atom: " + html_escape(std::string(density_name(p.density))) + " density</h2>\n";
    s += population_chart(p);
    s += population_table(p, r);
  }
  if (!r.fragments.empty()) s += fragment_section(r);
  if (!r.orbitals.empty()) s += orbital_section(r);
  if (r.natural_orbitals) s += natural_section(*r.natural_orbitals);
  s += "<script type=\"application/json\" id=\"smearcube-report\">" + script_json(render_json(r)) + "</script>\n";
  if (view) {
    s += "<!--\n" + comment_safe(std::string(embedded_3dmol_licences())) + "\n-->\n";
    s += "<script>" + script_safe(std::string(embedded_3dmol())) + "</script>\n";
    s += std::string("<script>") + viewer_script + "</script>\n";
  } else {
    s += "<script>document.documentElement.dataset.drawn = 'no-grid';</script>\n";
  }
  s += "</body>\n</html>\n";
  return s;
}

std::string render_summary_page(const std::vector<SummaryPageRow>& rows) {
  std::string s = page_head("smearcube: " + std::to_string(rows.size()) + " files");
  s += "<body>\n<h1>" + std::to_string(rows.size()) + " files</h1>\n";
  s += "<p><label>filter <input id=\"filter\" type=\"search\" placeholder=\"part of a file name or warning\"></label></p>\n";
  s += "<table id=\"files\">\n<thead><tr><th class=\"l\" data-type=\"text\">file</th><th class=\"l\" data-type=\"text\">convention</th>"
       "<th data-type=\"number\">N_FOD</th><th data-type=\"number\">alpha</th><th data-type=\"number\">beta</th>"
       "<th data-type=\"number\">maximum</th><th data-type=\"number\">warnings</th><th data-type=\"number\">n_U</th>"
       "<th data-type=\"number\">y_0</th><th class=\"l\">picture</th></tr></thead>\n<tbody>\n";
  for (const SummaryPageRow& row : rows) {
    std::string name = html_escape(row.file);
    if (!row.page.empty()) name = "<a href=\"" + html_escape(url_path(row.page)) + "\">" + name + "</a>";
    std::string warnings;
    for (const std::string& w : row.warnings) warnings += (warnings.empty() ? "" : "\n") + w;
    s += "<tr data-search=\"" + html_escape(row.file + "\n" + warnings + "\n" + row.error) + "\"><td class=\"l\">" + name + "</td>";
    if (row.failed) {
      s += "<td class=\"l error\" colspan=\"8\">" + html_escape(row.error) + "</td><td></td></tr>\n";
      continue;
    }
    s += "<td class=\"l\">" + html_escape(row.convention) + "</td>";
    if (row.fod)
      s += "<td>" + format("%.6f", row.nfod_total) + "</td><td>" + format("%.6f", row.nfod_alpha) + "</td><td>" + format("%.6f", row.nfod_beta) + "</td>";
    else
      s += "<td></td><td></td><td></td>";
    s += "<td>" + (row.maximum >= 0 ? format("%.2e", row.maximum) : std::string()) + "</td>";
    s += "<td title=\"" + html_escape(warnings) + "\">" + std::to_string(row.warnings.size()) + "</td>";
    s += "<td>" + (row.n_u ? format("%.4f", *row.n_u) : std::string()) + "</td><td>" +
         (row.y0 ? format("%.4f", *row.y0) : std::string()) + "</td>";
    s += "<td class=\"l\">" +
         (row.thumbnail.empty() ? std::string()
                                : "<img src=\"" + html_escape(url_path(row.thumbnail)) + "\" alt=\"\" height=\"60\" loading=\"lazy\">") +
         "</td></tr>\n";
  }
  s += "</tbody>\n</table>\n";
  s += R"JS(<script>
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
  s += "</body>\n</html>\n";
  return s;
}

}  // namespace smear::cube
