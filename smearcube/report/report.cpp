/*
 * Turns a finished RunReport into text: the main report, its warnings and notes, a one-line
 * summary and the stage timings. The functions read the report through const references and return
 * strings; nothing is printed here. render_text joins the part before the grid and the part after
 * it into `out` and collects messages and errors in `err`. Optional fields steer the layout, so an
 * absent result mostly drops its line, column or block. Table cells have fixed printf widths and
 * the header strings are spaced by hand to match, so a width and its header must change together.
 */
#include "report/report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "formats/format_table.h"
#include "grid/grid_sense.h"
#include "report/number_text.h"
#include "report/terminal_text.h"

namespace smear::cube {
namespace {

// "1 atom", "2 atoms".
std::string counted(std::size_t n, const std::string& thing) {
  // Zero takes the plural ("0 atoms"). Only an "s" is appended, so `thing` must end in a noun with
  // a regular plural.
  return std::to_string(n) + " " + thing + (n == 1 ? "" : "s");
}

// A restricted run is described from r.alpha alone, whose occupation sum then stands for all
// electrons; r.beta is read only in the unrestricted form, which adds the total over both spins.
std::string orbital_line(const RunReport& r) {
  if (r.restricted) {
    return counted(r.alpha.orbitals, "restricted orbital") + ", occupations sum to " +
           format("%.6f", r.alpha.occupation_sum);
  }
  return counted(r.alpha.orbitals, "alpha orbital") + " (sum " + format("%.6f", r.alpha.occupation_sum) + "), " +
         std::to_string(r.beta.orbitals) + " beta (sum " + format("%.6f", r.beta.occupation_sum) + "), total " +
         format("%.6f", r.occupation_total);
}

std::string basis_line(const RunReport& r) {
  std::string kinds;
  for (const ShellType& t : r.shell_types) {
    // Spherical and Cartesian s and p shells have the same number of functions (1 and 3), so the
    // distinction is named only from d upwards, where it is 5 against 6. With s, p, spherical d
    // and Cartesian f shells the suffix reads " (spherical d, Cartesian f)"; with s and p alone
    // there is none.
    if (t.l < 2) continue;
    if (!kinds.empty()) kinds += ", ";
    kinds += std::string(t.spherical ? "spherical " : "Cartesian ") + shell_letters[t.l];
  }
  return counted(r.atoms, "atom") + ", " + counted(r.shells, "shell") + ", " + counted(r.functions, "function") +
         (kinds.empty() ? "" : " (" + kinds + ")");
}

// Element, index, Mulliken and Loewdin electrons, and both populations by shell type.
// With Becke populations, a column of them after Loewdin's and their error.
std::string population_table(const RunReport& r, const DensityPopulations& p) {
  // The presence of the sum decides whether the column exists, for header, rows and sum line
  // alike, so the three stay in step. An atom without its own value in a shown column prints as
  // 0.000000.
  const bool becke = p.becke_sum.has_value();
  const bool mbis = p.mbis_sum.has_value();
  std::string out = std::string("   atom        Mulliken     Loewdin") + (becke ? "       Becke" : "") +
                    (mbis ? "        MBIS" : "") + "  |  Mulliken by shell type:";
  // Each label is ten blanks and a letter, 11 characters, to sit over the " %10.6f" cells of the
  // rows. The rows print the by_l vectors in their own order, so those must follow the order of
  // r.shell_types.
  for (const ShellType& t : r.shell_types) out += std::string("          ") + shell_letters[t.l];
  out += "  |  Loewdin by shell type:";
  for (const ShellType& t : r.shell_types) out += std::string("          ") + shell_letters[t.l];
  out += "\n";
  char buf[160];
  for (std::size_t a = 0; a < p.atoms.size(); ++a) {
    const AtomPopulation& atom = p.atoms[a];
    // Without Loewdin populations the column stays, with a right-aligned "-" of the same width, so
    // that the columns after it do not shift.
    if (p.loewdin)
      std::snprintf(buf, sizeof buf, "   %-3s %4zu  %11.6f %11.6f", atom.symbol.c_str(), a + 1, atom.mulliken, atom.loewdin);
    else
      std::snprintf(buf, sizeof buf, "   %-3s %4zu  %11.6f %11s", atom.symbol.c_str(), a + 1, atom.mulliken, "-");
    out += buf;
    if (becke) out += format(" %11.6f", atom.becke.value_or(0.0));
    if (mbis) out += format(" %11.6f", atom.mbis.value_or(0.0));
    // The blanks after the bar cover the width of the header's "Mulliken by shell type:", so the
    // first value lands under the first shell letter; the Loewdin filler below is one blank
    // shorter because its title is one character shorter.
    out += "  |                         ";
    for (double v : atom.mulliken_by_l) out += format(" %10.6f", v);
    out += "  |                        ";
    for (double v : atom.loewdin_by_l) out += format(" %10.6f", v);
    out += "\n";
  }
  if (p.loewdin) std::snprintf(buf, sizeof buf, "   sum       %11.6f %11.6f", p.mulliken_sum, p.loewdin_sum);
  else std::snprintf(buf, sizeof buf, "   sum       %11.6f %11s", p.mulliken_sum, "-");
  out += buf;
  if (becke) out += format(" %11.6f", *p.becke_sum);
  if (mbis) out += format(" %11.6f", *p.mbis_sum);
  // The Mulliken sum serves as the reference for the numerically integrated Becke sum: 9.99998
  // against 10.00000 prints as -2.00e-05. The sign is kept, so a negative value means electrons
  // missing from the Becke sum.
  if (becke) out += "\n   Becke sum - analytic (Mulliken) sum: " + format("%.2e", *p.becke_sum - p.mulliken_sum);
  if (mbis) out += "\n   MBIS sum - analytic (Mulliken) sum: " + format("%.2e", *p.mbis_sum - p.mulliken_sum);
  return out + "\n";
}

// The populations of the density asked for (the total for a spin density, whose own are
// the spin columns), or none.
const DensityPopulations* asked_populations(const RunReport& r) {
  // Tries the requested density first, then the total, then whatever comes first. A request for
  // the spin density finds no entry of its own kind here when the list holds only the total, and
  // so gets the total. The pointer refers into r.populations and is valid only while the report is
  // alive and unchanged.
  for (const DensityPopulations& p : r.populations)
    if (p.density == r.density) return &p;
  for (const DensityPopulations& p : r.populations)
    if (p.density == DensityKind::total) return &p;
  return r.populations.empty() ? nullptr : &r.populations.front();
}

// The short table: per atom the electrons of one density (Mulliken, Loewdin, Becke when
// computed) and, for a file with both spins, its spin populations alpha - beta beside
// them, so that twenty atoms take twenty-odd lines of fewer than 100 columns.
std::string short_population_table(const DensityPopulations& p, const DensityPopulations* spin) {
  // The main and the spin columns are decided separately, since either density may carry Becke or
  // MBIS sums without the other. `spin` may be null, hence the test before each access.
  const bool becke = p.becke_sum.has_value(), mbis = p.mbis_sum.has_value();
  const bool spin_becke = spin && spin->becke_sum.has_value(), spin_mbis = spin && spin->mbis_sum.has_value();
  // Formats one group of cells for both atom rows and sum rows, which keeps them aligned. A cell
  // is a blank plus 11 characters, and the "-" for a missing Loewdin value is padded to the same
  // 12. The flags come from the density as a whole, not from the single value, so a row never
  // loses a column.
  const auto cells = [&](double mulliken, double loewdin, std::optional<double> b, std::optional<double> mb,
                         bool loewdin_shown, bool with_becke, bool with_mbis) {
    std::string t = format(" %11.6f", mulliken) + (loewdin_shown ? format(" %11.6f", loewdin) : std::string("           -"));
    if (with_becke) t += format(" %11.6f", b.value_or(0.0));
    if (with_mbis) t += format(" %11.6f", mb.value_or(0.0));
    return t;
  };
  std::string out = std::string("   atom         Mulliken     Loewdin") + (becke ? "       Becke" : "") + (mbis ? "        MBIS" : "");
  if (spin)
    out += std::string("  |  spin:   Mulliken     Loewdin") + (spin_becke ? "       Becke" : "") + (spin_mbis ? "        MBIS" : "");
  out += "\n";
  char buf[32];
  for (std::size_t a = 0; a < p.atoms.size(); ++a) {
    const AtomPopulation& atom = p.atoms[a];
    // This prefix is 12 characters wide for symbols of up to three letters and indices of up to
    // four digits, the same as the "   sum      " that starts the last row. Atoms are numbered
    // from 1.
    std::snprintf(buf, sizeof buf, "   %-3s %4zu ", atom.symbol.c_str(), a + 1);
    out += buf + cells(atom.mulliken, atom.loewdin, atom.becke, atom.mbis, p.loewdin, becke, mbis);
    // The spin table is indexed by the same atom number; should it be shorter, the remaining rows
    // end after the main cells instead of reading past its end.
    if (spin && a < spin->atoms.size()) {
      const AtomPopulation& s = spin->atoms[a];
      out += "  |      " + cells(s.mulliken, s.loewdin, s.becke, s.mbis, spin->loewdin, spin_becke, spin_mbis);
    }
    out += "\n";
  }
  out += "   sum      " + cells(p.mulliken_sum, p.loewdin_sum, p.becke_sum, p.mbis_sum, p.loewdin, becke, mbis);
  if (spin)
    out += "  |      " + cells(spin->mulliken_sum, spin->loewdin_sum, spin->becke_sum, spin->mbis_sum, spin->loewdin,
                              spin_becke, spin_mbis);
  out += "\n";
  if (becke) out += "   Becke sum - analytic (Mulliken) sum: " + format("%.2e", *p.becke_sum - p.mulliken_sum) + "\n";
  if (mbis) out += "   MBIS sum - analytic (Mulliken) sum: " + format("%.2e", *p.mbis_sum - p.mulliken_sum) + "\n";
  return out;
}

// The MBIS atoms: the iterations, each atom's charge and electrons of the total density,
// and their sum against the occupations' (which need not be the density the tables show).
std::string mbis_text(const RunReport& r) {
  // Needs r.mbis to be set and r.populations to be non-empty: the first is dereferenced here, and
  // the element symbols below come from the first population entry. populations_text checks both
  // before calling.
  const MbisReport& m = *r.mbis;
  std::string out = "MBIS atoms of the total density: " + std::to_string(m.iterations) +
                    (m.iterations == 1 ? " iteration" : " iterations") +
                    (m.converged ? "" : " (not converged)") + ", last change of a charge " +
                    format("%.1e", m.last_change) + "\n   atom           charge   electrons\n";
  char buf[96];
  for (std::size_t a = 0; a < m.charges.size(); ++a) {
    // The MBIS report holds only numbers per atom, so the symbol is looked up by position; an
    // index beyond the population table gives a blank symbol.
    const std::string symbol = a < r.populations.front().atoms.size() ? r.populations.front().atoms[a].symbol : "";
    std::snprintf(buf, sizeof buf, "   %-3s %4zu  %11.6f %11.6f\n", symbol.c_str(), a + 1, m.charges[a], m.population[a]);
    out += buf;
  }
  // The blanks skip the charge column, so only the electrons are summed. The difference is taken
  // against the report's own analytic_sum and not against a Mulliken sum from the tables.
  out += "   sum                   " + format("%11.6f", m.population_sum) + "\n   MBIS sum - electron count: " +
         format("%.2e", m.population_sum - m.analytic_sum) + "\n";
  return out;
}

// Verbose prints the wide table for each density and then for the spin density; otherwise one
// density is chosen and the spin values go beside it in the same table. Without any populations
// the short form returns an empty string, MBIS included.
std::string populations_text(const RunReport& r, bool verbose) {
  const std::optional<DensityPopulations>& spin = r.spin_populations;
  std::string out;
  if (verbose) {
    for (const DensityPopulations& p : r.populations)
      out += "populations of the " + std::string(density_name(p.density)) + " density:\n" + population_table(r, p);
    if (spin) out += "populations of the spin density (alpha - beta):\n" + population_table(r, *spin);
    if (r.mbis && !r.populations.empty()) out += mbis_text(r);
    return out;
  }
  const DensityPopulations* asked = asked_populations(r);
  if (!asked) return out;
  out = "populations of the " + std::string(density_name(asked->density)) + " density:\n" +
        short_population_table(*asked, spin ? &*spin : nullptr);
  // No emptiness test is needed here as in the verbose branch: a non-null `asked` already means
  // that r.populations has an entry.
  if (r.mbis) out += mbis_text(r);
  return out;
}

}  // namespace

// Writes runs of consecutive numbers as ranges: {1, 2, 3, 5, 7, 8} gives "1-3,5,7-8", and an empty
// list gives an empty string. The list is taken as it stands, without sorting or removing
// duplicates, so {3, 2} stays "3,2" and {4, 4} stays "4,4".
std::string atom_ranges(const std::vector<std::size_t>& atoms) {
  std::string out;
  // The loop header has no increment because the body moves k past the whole run at once; end
  // starts at k, so each pass advances by at least one.
  for (std::size_t k = 0; k < atoms.size();) {
    std::size_t end = k;
    while (end + 1 < atoms.size() && atoms[end + 1] == atoms[end] + 1) ++end;
    if (!out.empty()) out += ",";
    out += std::to_string(atoms[k]);
    if (end > k) {
      out += '-';
      out += std::to_string(atoms[end]);
    }
    k = end + 1;
  }
  return out;
}

namespace {

// Each fragment's atoms, then its sums in each density:
//   fragment     density          Mulliken     Loewdin       Becke
std::string fragment_table(const RunReport& r) {
  std::string out = "fragments     :";
  for (std::size_t f = 0; f < r.fragments.size(); ++f) {
    if (f) out += ';';
    out += ' ';
    out += r.fragments[f].name;
    out += " = atoms ";
    out += atom_ranges(r.fragments[f].atoms);
  }
  // Columns are chosen from the first density of the whole molecule, not from the fragments' own
  // entries, so one header fits all rows; a fragment value that is absent under a shown column
  // prints as 0.000000.
  const bool becke = !r.populations.empty() && r.populations[0].becke_sum.has_value();
  const bool mbis = !r.populations.empty() && r.populations[0].mbis_sum.has_value();
  out += std::string("\npopulations of the fragments:\n   fragment     density          Mulliken     Loewdin") +
         (becke ? "       Becke" : "") + (mbis ? "        MBIS" : "") + "\n";
  char buf[256];
  for (const FragmentReport& f : r.fragments)
    for (const FragmentPopulations& p : f.densities) {
      // The strings made inside this call are temporaries that live until the full statement ends,
      // so their c_str() pointers hold while snprintf runs. Storing such a pointer for later use
      // would leave it dangling.
      std::snprintf(buf, sizeof buf, "   %-12s %-12s %11.6f %11s", f.name.c_str(),
                    std::string(density_name(p.density)).c_str(), p.mulliken,
                    p.loewdin ? format("%.6f", *p.loewdin).c_str() : "-");
      out += buf;
      if (becke) out += format(" %11.6f", p.becke.value_or(0.0));
      if (mbis) out += format(" %11.6f", p.mbis.value_or(0.0));
      out += "\n";
    }
  return out;
}

// The six natural occupations nearest 1 (in descending order) and the indices. Distances
// are compared in the printed digits, so that occupations as far above 1 as others are
// below it (2 - n and n) make the same choice in files that differ past those digits: the
// higher one.
std::string natural_block(const NaturalOrbitalReport& n) {
  std::vector<std::size_t> nearest(n.occupations.size());
  for (std::size_t k = 0; k < nearest.size(); ++k) nearest[k] = k;
  // Rounds to whole millionths to make near-ties exact. For 1.2500004 and 0.7500001 both distances
  // become 250000, although the unrounded second one is smaller and would win.
  const auto distance = [&](std::size_t k) { return std::llround(std::abs(n.occupations[k] - 1.0) * 1e6); };
  // Stability settles the ties: equal distances keep index order, and as the occupations come in
  // descending order the higher one stays first.
  std::stable_sort(nearest.begin(), nearest.end(), [&](std::size_t a, std::size_t b) { return distance(a) < distance(b); });
  nearest.resize(std::min<std::size_t>(nearest.size(), 6));
  // After the cut to at most six, sorting the indices themselves brings back the descending order
  // of occupations for printing.
  std::sort(nearest.begin(), nearest.end());
  std::string out = "natural orbitals of the " + n.source + " (" + std::to_string(n.electrons) +
                    (n.electrons == 1 ? " electron" : " electrons") + "), the occupations nearest 1:\n  ";
  for (std::size_t k : nearest) out += format(" %.6f", n.occupations[k]);
  const auto y = [](const std::optional<double>& v) { return v ? format("%.6f", *v) : std::string("-"); };
  out += "\n   N_D " + format("%.6f", n.n_d) + "   n_U " + format("%.6f", n.n_u) + "   n_U,nl " +
         format("%.6f", n.n_u_nl) + "   y0 " + y(n.y0) + "   y1 " + y(n.y1) + "\n";
  out += "   I_ND " + format("%.6f", n.i_nd) + "   I_D " + format("%.6f", n.i_d) + "   I_T " + format("%.6f", n.i_t) +
         "\n";
  return out;
}

// N_FOD at each temperature of a scan.
std::string scan_table(const RunReport& r) {
  std::string out = "N_FOD by temperature:\n          T (K)        alpha         beta        total\n";
  char buf[128];
  for (const FodScanPoint& p : r.fod_scan) {
    std::snprintf(buf, sizeof buf, "   %12.1f %12.6f %12.6f %12.6f\n", p.temperature, p.alpha, p.beta, p.total);
    out += buf;
  }
  return out;
}

// T and where it came from.
std::string temperature_line(const RunReport& r) {
  // Needs r.temperature to be set, which render_before_grid tests first. The origin in parentheses
  // appears only when both the functional's name and its exact exchange are known.
  std::string line = format("%.1f K", *r.temperature);
  if (!r.functional.empty() && r.exact_exchange) {
    line += " (" + r.functional + ": " + (r.short_range ? "short-range " : "") + "exact exchange a_x = " +
            format("%g", *r.exact_exchange) + ")";
  }
  return line;
}

// The Fermi level of each spin that has electrons, and their count; empty when none has.
std::string fermi_line(const RunReport& r) {
  std::string line;
  for (const auto& [name, s] : {std::pair{"alpha", &r.alpha}, std::pair{"beta", &r.beta}}) {
    // The test asks whether a count is held, not whether it is above zero. A spin with a count but
    // no Fermi level is still listed, with "none" in place of the energy.
    if (!s->electrons) continue;
    line += std::string(line.empty() ? "" : ", ") + name + " ";
    line += s->fermi_level ? format("%.6f", *s->fermi_level) + " hartree" : std::string("none");
    line += " (" + std::to_string(*s->electrons) + (*s->electrons == 1 ? " electron)" : " electrons)");
  }
  return line;
}

// The weights' sums per spin; a restricted closed shell holds half of them in each.
std::string n_fod_line(const RunReport& r) {
  return "alpha " + format("%.6f", r.spin_sums.alpha) + ", beta " + format("%.6f", r.spin_sums.beta) + ", total " +
         format("%.6f", r.spin_sums.total);
}

// The ten largest weights above 1e-4, largest first:
//   spin   index        energy    occupation        weight
std::string orbital_table(const RunReport& r) {
  // Holds pointers into r.orbitals to sort without copying rows or disturbing the report's order;
  // equal weights keep the order they have there.
  std::vector<const OrbitalRow*> rows;
  for (const OrbitalRow& o : r.orbitals)
    if (o.weight > 1e-4) rows.push_back(&o);
  std::stable_sort(rows.begin(), rows.end(), [](const OrbitalRow* a, const OrbitalRow* b) { return a->weight > b->weight; });
  // Returning before the heading is built keeps an empty table out of the report altogether.
  if (rows.empty()) return "";
  const std::size_t shown = std::min<std::size_t>(rows.size(), 10);
  std::string out = "largest weights:\n   spin    index        energy    occupation        weight\n";
  char buf[160];
  for (std::size_t k = 0; k < shown; ++k) {
    const OrbitalRow& o = *rows[k];
    // The energy is formatted separately so that an orbital without one shows "-" in the same
    // 12-character column.
    char energy[32] = "-";
    if (o.energy) std::snprintf(energy, sizeof energy, "%.6f", *o.energy);
    std::snprintf(buf, sizeof buf, "   %-5s %6zu  %12s  %12.6f  %12.6f\n", o.spin == Spin::alpha ? "alpha" : "beta",
                  o.index, energy, o.occupation, o.weight);
    out += buf;
  }
  return out;
}

}  // namespace

// Doubles as the prefix of the lines built by message_lines, so a changed word changes the
// messages too.
const char* severity_word(Severity s) { return s == Severity::warning ? "warning" : "note"; }

// Keeps the order in which the messages were recorded. The text is returned as recorded;
// render_text passes each line through terminal_line before adding it to its output.
std::vector<std::string> message_lines(const RunReport& r, Severity s) {
  std::vector<std::string> lines;
  for (const Message& m : r.messages)
    if (m.severity == s) lines.push_back(std::string(severity_word(s)) + ": " + m.text);
  return lines;
}

std::size_t message_count(const RunReport& r, Severity s) {
  return static_cast<std::size_t>(
      std::count_if(r.messages.begin(), r.messages.end(), [&](const Message& m) { return m.severity == s; }));
}

// Falls back on built_as when no file format is set. The result can be empty, so
// render_before_grid tests for that before printing it.
std::string format_name(const RunReport& r) { return r.format ? r.format->name : r.built_as; }

// The producer shares the parentheses with the format name, so for a Molden file, whose name is
// left out, the producer is not shown either.
std::string render_before_grid(const RunReport& r, bool verbose) {
  std::string out;
  char buf[512];
  out += "file          : " + terminal_line(r.input);
  // Molden, the format smearcube began with, goes unnamed.
  if (const std::string f = format_name(r); !f.empty() && f != "molden")
    out += " (" + f + (r.producer.empty() ? "" : ", written by " + terminal_line(r.producer)) + ")";
  out += "\n";
  out += "basis         : " + basis_line(r) + "\n";
  out += "orbitals      : " + orbital_line(r) + "\n";
  if (r.temperature) {
    out += "temperature   : " + temperature_line(r) + "\n";
    if (const std::string levels = fermi_line(r); !levels.empty()) out += "Fermi level   : " + levels + "\n";
  }
  if (r.fod) out += "N_FOD         : " + n_fod_line(r) + "\n";
  if (!r.fod_scan.empty()) out += scan_table(r);
  const std::string density(density_name(r.density));
  // The order of these tests matters: the natural-orbital case is a special case of a ground state
  // and must come before the general one. The table of largest weights is printed only when
  // neither flag is set, that is, when the density is not one of the file's plain occupations.
  if (r.ground_state && natural_density(density))
    out += "density       : " + density + ", of the natural orbitals of the file's occupations (a ground state)\n";
  else if (r.ground_state)
    out += "density       : " + density + " of the file's occupations (a ground state: --fod T gives the FOD)\n";
  else if (r.occupation_density)
    out += "density       : " + density + " of the file's occupations (--fod T gives the FOD)\n";
  else
    out += orbital_table(r);
  std::snprintf(buf, sizeof buf, "orthonormality: max |C^T S C - 1| = %.2e\n", r.orthonormality);
  out += buf;
  // The exact text "as written" marks coefficients used unchanged. Any other convention is named
  // together with the error before it was applied, so the two orthonormality figures can be
  // compared.
  if (r.convention != "as written") {
    std::snprintf(buf, sizeof buf, "convention    : %s (as written: max |C^T S C - 1| = %.2e)\n", r.convention.c_str(),
                  r.orthonormality_as_written);
    out += buf;
  }
  out += populations_text(r, verbose);
  if (!r.fragments.empty()) out += fragment_table(r);
  if (r.natural_orbitals) out += natural_block(*r.natural_orbitals);
  if (r.grid) {
    const GridReport& g = *r.grid;
    std::snprintf(buf, sizeof buf,
                  "grid          : %zu x %zu x %zu = %zu points, volume element %.6f bohr^3\n"
                  "cube size     : %s\n",
                  g.counts[0], g.counts[1], g.counts[2], g.points, g.volume_element, readable_bytes(g.cube_bytes).c_str());
    out += buf;
  }
  return out;
}

// Can be called without a grid or picture; the time line is then all that remains.
std::string render_after_grid(const RunReport& r) {
  std::string out;
  char buf[512];
  if (r.grid) {
    const GridReport& g = *r.grid;
    // The cube's name, of any length, outside the fixed buffer.
    out += "density       : " + std::string(density_name(g.density)) + ", written to " + terminal_line(g.cube) + " (" + std::to_string(g.threads) +
           (g.threads == 1 ? " thread)\n" : " threads)\n");
    std::snprintf(buf, sizeof buf,
                  "grid integral : %.6f (orbital sum %.6f)\n"
                  "maximum       : %.2e e/bohr^3; isovalues holding 50 %% and 90 %%: %.2e and %.2e\n",
                  g.integral, g.orbital_sum, g.maximum, g.holding_50, g.holding_90);
    out += buf;
  }
  // Three cases: no picture in the report prints nothing, one that was not drawn prints the
  // reason, and a drawn one prints its file and settings.
  if (r.picture && !r.picture->drawn) {
    out += "picture       : no picture (maximum below the isovalue)\n";
  } else if (r.picture) {
    const PictureReport& p = *r.picture;
    // Starts with a comma because the file name, which may be of any length, is put in front of it
    // outside the fixed buffer.
    std::snprintf(buf, sizeof buf, ", %d x %d, isosurface at %g e/bohr^3 (%.2f s)\n", p.width, p.height, p.isovalue, p.seconds);
    out += "picture       : " + terminal_line(p.file) + buf;
  }
  std::snprintf(buf, sizeof buf, "time          : %.2f s\n", r.seconds);
  out += buf;
  return out;
}

// Warnings come before notes whatever order they were recorded in, each prefixed with the input's
// name. Errors follow last and get neither that prefix nor a severity word.
ReportText render_text(const RunReport& r, bool verbose) {
  ReportText t;
  t.out = render_before_grid(r, verbose) + render_after_grid(r);
  const std::string input = terminal_line(r.input);
  for (Severity s : {Severity::warning, Severity::note})
    for (const std::string& line : message_lines(r, s)) t.err += input + ": " + terminal_line(line) + "\n";
  for (const std::string& e : r.errors) t.err += terminal_line(e) + "\n";
  return t;
}

// One line per input: its name, one figure and the number of warnings. An input of "-" is shown as
// "<stdin>".
std::string quiet_line(const RunReport& r) {
  std::string line = terminal_line(r.input == "-" ? std::string("<stdin>") : r.input) + ": ";
  // The occupation total is called N_FOD only when the density is neither of the file's
  // occupations nor of natural orbitals. Otherwise the grid integral is preferred, and the
  // occupation total is the fallback when there is no grid.
  const bool fod = !r.occupation_density && !natural_density(density_name(r.density));
  if (fod) line += "N_FOD " + format("%.6f", r.occupation_total);
  else if (r.grid) line += "integral " + format("%.6f", r.grid->integral);
  else line += "occupations " + format("%.6f", r.occupation_total);
  return line + ", " + counted(message_count(r, Severity::warning), "warning") + "\n";
}

std::string timings_text(const RunReport& r) {
  std::string line = "timings       :";
  char buf[96];
  for (const StageTime& t : r.timings) {
    // The share is of the whole run's time: 1.5 s out of 6 s prints "(25.0 %)". A total of zero
    // gives 0.0 instead of a division by zero. Each entry ends in a comma because the total always
    // follows.
    std::snprintf(buf, sizeof buf, " %s %.3f s (%.1f %%),", t.stage.c_str(), t.seconds,
                  r.seconds > 0 ? 100.0 * t.seconds / r.seconds : 0.0);
    line += buf;
  }
  std::snprintf(buf, sizeof buf, " total %.3f s\n", r.seconds);
  return line + buf;
}

}  // namespace smear::cube
