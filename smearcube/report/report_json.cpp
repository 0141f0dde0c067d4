/*
 * Turns a finished run's report, or the error of an input that failed, into one line of JSON. Both
 * entry points begin with the same head, then add their own fields. The small converters each
 * build the object of one section, keep no state and are called from the full report. A value the
 * run has not is mostly written as null under its usual key, while the MBIS fields are left out
 * altogether. The ordered JSON type prints keys in the order they are inserted, so moving an
 * assignment moves its field in the output.
 */
#include "report/report_json.h"

#include <nlohmann/json.hpp>

#include "model/wavefunction.h"
#include "base/version.h"

namespace smear::cube {
namespace {

using json = nlohmann::ordered_json;

// Tests whether a value is held, not the value itself: an optional holding 0.0 is written as 0.0,
// and only an empty one becomes null.
json optional_number(const std::optional<double>& v) { return v ? json(*v) : json(nullptr); }
json optional_number(const std::optional<int>& v) { return v ? json(*v) : json(nullptr); }

json vec(const Vec3& v) { return json::array({v[0], v[1], v[2]}); }

// A brace list becomes a JSON object only while every element in it is a pair led by a string; one
// entry of another shape would turn the whole list into an array. The other converters rest on the
// same rule.
json spin(const SpinReport& s) {
  return {{"orbitals", s.orbitals},
          {"occupation_sum", s.occupation_sum},
          {"fermi_level", optional_number(s.fermi_level)},
          {"electrons", optional_number(s.electrons)}};
}

json populations(const DensityPopulations& p) {
  json atoms = json::array();
  for (std::size_t a = 0; a < p.atoms.size(); ++a) {
    const AtomPopulation& atom = p.atoms[a];
    // Atoms are numbered from 1, so a = 0 is written as index 1. Whether Löwdin values exist is
    // decided for the density as a whole by p.loewdin, while Becke is asked atom by atom.
    atoms.push_back({{"index", a + 1},
                     {"symbol", atom.symbol},
                     {"mulliken", atom.mulliken},
                     {"loewdin", p.loewdin ? json(atom.loewdin) : json(nullptr)},
                     {"becke", optional_number(atom.becke)},
                     {"mulliken_by_l", atom.mulliken_by_l},
                     {"loewdin_by_l", p.loewdin ? json(atom.loewdin_by_l) : json(nullptr)}});
    // MBIS's fields only where it ran, so that every other report stays as it was.
    if (p.mbis_sum) atoms.back()["mbis"] = optional_number(atom.mbis);
  }
  json out = {{"density", std::string(density_name(p.density))},
              {"atoms", atoms},
              {"mulliken_sum", p.mulliken_sum},
              {"loewdin_sum", p.loewdin ? json(p.loewdin_sum) : json(nullptr)},
              {"becke_sum", optional_number(p.becke_sum)},
              {"becke_minus_analytic", p.becke_sum ? json(*p.becke_sum - p.mulliken_sum) : json(nullptr)}};
  // These two keys are missing, not null, when there is no MBIS sum, so a reader has to test for
  // the key itself.
  if (p.mbis_sum) {
    out["mbis_sum"] = *p.mbis_sum;
    out["mbis_minus_analytic"] = *p.mbis_sum - p.mulliken_sum;
  }
  return out;
}

// The difference is the sum less the analytic count: 9.9995 against 10 gives -0.0005. A fit that
// did not converge is written just the same, with converged false beside its last change.
json mbis(const MbisReport& m) {
  return {{"charges", m.charges},
          {"population", m.population},
          {"population_sum", m.population_sum},
          {"electron_count", m.analytic_sum},
          {"sum_minus_electron_count", m.population_sum - m.analytic_sum},
          {"iterations", m.iterations},
          {"converged", m.converged},
          {"last_change", m.last_change}};
}

// Each partition's sums keyed by density: {"total": ..., "alpha": ...}; null for a
// partition the run has not.
json fragment(const FragmentReport& f) {
  // All start as empty objects, so a fragment without densities gives {} for Mulliken, not null.
  // The local mbis hides the function of that name in this body.
  json mulliken = json::object(), loewdin = json::object(), becke = json::object(), mbis = json::object(),
       mulliken_by_l = json::object(), loewdin_by_l = json::object();
  // One density with a value is enough to keep a partition's object. If total has a Löwdin sum of
  // 6.1 and alpha has none, the result is {"total": 6.1, "alpha": null}; if neither has one, the
  // whole entry is null.
  bool has_loewdin = false, has_becke = false, has_mbis = false;
  for (const FragmentPopulations& p : f.densities) {
    const std::string density(density_name(p.density));
    mulliken[density] = p.mulliken;
    mulliken_by_l[density] = p.mulliken_by_l;
    loewdin[density] = optional_number(p.loewdin);
    loewdin_by_l[density] = p.loewdin ? json(p.loewdin_by_l) : json(nullptr);
    becke[density] = optional_number(p.becke);
    mbis[density] = optional_number(p.mbis);
    // The optionals are tested for holding a value, so a sum of exactly 0.0 still counts as
    // present.
    has_loewdin = has_loewdin || p.loewdin;
    has_becke = has_becke || p.becke;
    has_mbis = has_mbis || p.mbis;
  }
  return {{"name", f.name},
          {"atoms", f.atoms},
          {"mulliken", mulliken},
          {"loewdin", has_loewdin ? loewdin : json(nullptr)},
          {"becke", has_becke ? becke : json(nullptr)},
          {"mbis", has_mbis ? mbis : json(nullptr)},
          {"mulliken_by_l", mulliken_by_l},
          {"loewdin_by_l", has_loewdin ? loewdin_by_l : json(nullptr)}};
}

// The y array has two places whatever is known: either can be null on its own, so position alone
// tells y0 from y1.
json natural(const NaturalOrbitalReport& n) {
  return {{"occupations", n.occupations},
          {"electrons", n.electrons},
          {"n_d", n.n_d},
          {"n_u", n.n_u},
          {"n_u_nl", n.n_u_nl},
          {"y", json::array({optional_number(n.y0), optional_number(n.y1)})},
          {"i_t", n.i_t},
          {"i_d", n.i_d},
          {"i_nd", n.i_nd},
          {"source", n.source}};
}

json grid(const GridReport& g) {
  return {{"counts", g.counts},
          {"points", g.points},
          {"origin", vec(g.origin)},
          {"axes", json::array({vec(g.axes[0]), vec(g.axes[1]), vec(g.axes[2])})},
          {"volume_element", g.volume_element},
          {"density", std::string(density_name(g.density))},
          {"cube", g.cube},
          {"cube_bytes", g.cube_bytes},
          {"threads", g.threads},
          {"integral", g.integral},
          {"orbital_sum", g.orbital_sum},
          {"maximum", g.maximum},
          {"minimum", g.minimum},
          {"isovalue_holding_50", g.holding_50},
          {"isovalue_holding_90", g.holding_90},
          {"isovalue", g.isovalue}};
}

// Shared by the report and the failure line, so both lead with schema, program and input in that
// order.
json head(const std::string& input) {
  return {{"schema", json_schema}, {"program", smearcube_version}, {"input", input}};
}

}  // namespace

std::string render_json(const RunReport& r) {
  json j = head(r.input);
  j["format"] = format_name(r);
  j["title"] = r.title;
  j["producer"] = r.producer;
  j["convention"] = r.convention;
  j["orthonormality_as_written"] = r.orthonormality_as_written;
  // Set to an array before the loop, so that a run with no entries prints [] and the key is still
  // there. The other lists filled by push_back below are started the same way.
  j["conventions_tried"] = json::array();
  for (const RunReport::ConventionTry& t : r.conventions_tried)
    j["conventions_tried"].push_back({{"name", t.name}, {"orthonormality", t.orthonormality}});
  // The letter goes through a one-character string because a bare char would be written as a
  // number. t.l is used as an index, so it must lie within shell_letters.
  json shell_types = json::array();
  for (const ShellType& t : r.shell_types)
    shell_types.push_back({{"l", t.l}, {"letter", std::string(1, shell_letters[t.l])}, {"spherical", t.spherical},
                           {"shells", t.shells}});
  j["basis"] = {{"atoms", r.atoms}, {"shells", r.shells}, {"functions", r.functions}, {"shell_types", shell_types}};
  j["restricted"] = r.restricted;
  j["alpha"] = spin(r.alpha);
  j["beta"] = spin(r.beta);
  j["occupation_total"] = r.occupation_total;
  j["occupations"] = r.occupations_from_file ? "file" : "aufbau";
  j["temperature"] = optional_number(r.temperature);
  j["functional"] = r.functional;
  j["exact_exchange"] = optional_number(r.exact_exchange);
  j["short_range_exchange"] = r.short_range;
  j["electrons_given"] = r.electrons_given;
  j["ground_state"] = r.ground_state;
  j["occupation_density"] = r.occupation_density;
  j["fod"] = r.fod;
  // N_FOD per spin as the text gives it: a restricted file's weights split evenly.
  j["n_fod"] = r.fod ? json{{"alpha", r.spin_sums.alpha}, {"beta", r.spin_sums.beta}, {"total", r.spin_sums.total}}
                     : json(nullptr);
  // Each scan point nests its n_fod with the same three keys as the top-level one, so one reader
  // can take both.
  j["fod_scan"] = json::array();
  for (const FodScanPoint& p : r.fod_scan)
    j["fod_scan"].push_back(
        {{"temperature", p.temperature}, {"n_fod", {{"alpha", p.alpha}, {"beta", p.beta}, {"total", p.total}}}});
  j["electrons"] = r.electrons;
  j["orthonormality"] = r.orthonormality;
  j["populations"] = json::array();
  for (const DensityPopulations& p : r.populations) j["populations"].push_back(populations(p));
  j["spin_populations"] = r.spin_populations ? populations(*r.spin_populations) : json(nullptr);
  // No null is written here: without an MBIS result the key does not appear.
  if (r.mbis) j["mbis"] = mbis(*r.mbis);
  j["fragments"] = json::array();
  for (const FragmentReport& f : r.fragments) j["fragments"].push_back(fragment(f));
  j["natural_orbitals"] = r.natural_orbitals ? natural(*r.natural_orbitals) : json(nullptr);
  j["orbitals"] = json::array();
  for (const OrbitalRow& o : r.orbitals)
    j["orbitals"].push_back({{"spin", o.spin == Spin::alpha ? "alpha" : "beta"},
                             {"index", o.index},
                             {"energy", optional_number(o.energy)},
                             {"occupation", o.occupation},
                             {"weight", o.weight}});
  j["grid"] = r.grid ? grid(*r.grid) : json(nullptr);
  // Three cases: a picture asked for but not drawn has a null file and the reason, a drawn one has
  // its file and size, and no picture at all is null. The isovalue is given in both of the first
  // two.
  j["picture"] = r.picture && !r.picture->drawn
                     ? json{{"file", nullptr},
                            {"drawn", false},
                            {"reason", r.picture->not_drawn},
                            {"isovalue", r.picture->isovalue}}
                 : r.picture ? json{{"file", r.picture->file},
                                  {"drawn", true},
                                  {"isovalue", r.picture->isovalue},
                                  {"width", r.picture->width},
                                  {"height", r.picture->height},
                                  {"seconds", r.picture->seconds}}
                           : json(nullptr);
  j["warnings"] = message_lines(r, Severity::warning);
  j["notes"] = message_lines(r, Severity::note);
  j["errors"] = r.errors;
  j["files_written"] = r.files_written;
  // Keyed by stage name, so two entries with the same stage would leave only the later one's
  // seconds.
  json timings = json::object();
  for (const StageTime& t : r.timings) timings[t.stage] = t.seconds;
  j["timings"] = timings;
  j["seconds"] = r.seconds;
  // Invalid UTF-8 in a name or title (a file from an old program) is replaced, not fatal.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

// A failure line carries the key error, an object, where a full report carries errors, a list;
// that tells the two apart.
std::string render_json_failure(const std::string& input, const Error& e) {
  json j = head(input);
  j["error"] = {{"file", e.file()}, {"line", e.line()}, {"message", e.message()}, {"text", e.what()}};
  // A file name may hold bytes that are not UTF-8, and strict dumping would throw in the middle of
  // reporting the failure.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace smear::cube
