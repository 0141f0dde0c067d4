// The JSON report of a run filled from arbitrary bytes: any names (invalid UTF-8, control
// characters, quotes), any numbers (not finite, the largest, negative zero), any counts.
// The line must parse back as JSON and give back what went in: valid text as it is,
// invalid text replaced, finite numbers to the bit, the others as null. The console
// text of the same report must come out too.
#include <fuzzer/FuzzedDataProvider.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>

#include "fuzz_support.h"
#include "report/report.h"
#include "formats/format_table.h"
#include "report/report_json.h"

using namespace smear::cube;
using json = nlohmann::json;

namespace {

// Valid UTF-8 as JSON takes it: shortest forms only, no surrogates, nothing beyond U+10FFFF.
bool valid_utf8(const std::string& s) {
  // The step is left to the body, as a sequence is one to four bytes long. n counts the bytes
  // after the lead byte and cp collects the code point. An empty string is valid.
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t n = 0;
    std::uint32_t cp = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xC2 && c <= 0xDF) {
      // Starting at C2 turns away the two-byte overlong forms at once: C0 and C1 could only lead
      // to code points below 0x80. The longer forms need the code point itself, so their test
      // waits until cp is complete.
      n = 1, cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2, cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3, cp = c & 0x07;
    } else {
      return false;
    }
    // i + n is the index of the sequence's last byte, so it must lie inside the string. With E2 82
    // at the end of a 3-byte string, i = 1 and n = 2 give 3, and the sequence counts as cut short.
    if (i + n >= s.size()) return false;
    for (std::size_t k = 1; k <= n; ++k) {
      const auto d = static_cast<unsigned char>(s[i + k]);
      if ((d & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits. For E2 82 AC, cp goes from 0x02 to 0x82 and then to
      // 0x20AC.
      cp = (cp << 6) | (d & 0x3F);
    }
    // Refuses what the lead byte alone cannot show: E0 80 80 gives 0, which is overlong; ED A0 80
    // gives 0xD800, a surrogate; F4 90 80 80 gives 0x110000, beyond the last code point.
    if ((n == 2 && cp < 0x800) || (n == 3 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += n + 1;
  }
  return true;
}

// Draws report values from one shared provider, so the order of the calls decides which input
// bytes become which field. The provider reads the caller's buffer in place, which must outlive
// the Filler. Once the bytes run out the draws still work: texts are empty, flags false, counts 0,
// integers the lowest of their type, and number() lands in case 0, a NaN.
class Filler {
 public:
  Filler(const uint8_t* data, size_t size) : in_(data, size) {}

  // At most 40 bytes of any value. A backslash followed by something other than a backslash ends
  // the text early, so short texts can be followed by more fields.
  std::string text() { return in_.ConsumeRandomLengthString(40); }
  bool flag() { return in_.ConsumeBool(); }
  // Both ends are included, so a caller that wants an index passes the size less one, and the
  // table must not be empty.
  std::size_t count(std::size_t most) { return in_.ConsumeIntegralInRange<std::size_t>(0, most); }
  template <class T>
  T integer() {
    return in_.ConsumeIntegral<T>();
  }
  double number() {
    // Special values would hardly turn up among random bit patterns, so 0 to 6 pick them directly
    // and 7 takes raw bits. The remaining four, 8 to 11, go to the default, which gives finite
    // values only.
    switch (in_.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: return std::numeric_limits<double>::quiet_NaN();
      case 1: return std::numeric_limits<double>::infinity();
      case 2: return -std::numeric_limits<double>::infinity();
      case 3: return -0.0;
      case 4: return std::numeric_limits<double>::max();
      case 5: return std::numeric_limits<double>::denorm_min();
      case 6: return -std::numeric_limits<double>::min();
      case 7: {
        const auto bits = in_.ConsumeIntegral<std::uint64_t>();
        double v;
        // Any 64 bits are allowed here, so NaNs with payloads and subnormals can come out too. The
        // copy avoids reading an integer through a double pointer.
        std::memcpy(&v, &bits, sizeof v);
        return v;
      }
      default: return in_.ConsumeFloatingPoint<double>();
    }
  }
  std::optional<double> maybe_number() { return flag() ? std::optional<double>(number()) : std::nullopt; }
  std::vector<std::string> lines() {
    std::vector<std::string> v(count(3));
    for (std::string& s : v) s = text();
    return v;
  }
  // Braces evaluate their elements from left to right, so the three components take their bytes in
  // a fixed order.
  Vec3 vec() { return {number(), number(), number()}; }
  DensityKind kind() { return density_names[count(std::size(density_names) - 1)].kind; }

 private:
  FuzzedDataProvider in_;
};

// The fields are drawn independently and need not agree: r.atoms, for one, says nothing about the
// atoms listed under the populations. Only what the checks index by is kept in step, namely the
// shell types and the lists by shell type.
RunReport fill(Filler& f) {
  RunReport r;
  r.input = f.text();
  r.title = f.text();
  r.producer = f.text();
  // The report points into the format table and does not own the entry; built_as is filled only
  // when there is no such pointer.
  if (f.flag()) r.format = &format_table()[f.count(format_table().size() - 1)];
  else r.built_as = f.text();
  r.convention = f.text();
  r.conventions_tried.resize(f.count(3));
  for (auto& t : r.conventions_tried) t = {f.text(), f.number()};
  r.orthonormality_as_written = f.number();
  r.atoms = f.integer<std::size_t>();
  r.shells = f.integer<std::size_t>();
  r.functions = f.integer<std::size_t>();
  // The shell types run from s up to the highest angular momentum of the basis.
  r.shell_types.resize(f.count(max_shell_l + 1));
  // The position in the list is the angular momentum, and check_report looks up the expected
  // letter by that position, so the entries must stay in order from 0 without gaps.
  for (std::size_t l = 0; l < r.shell_types.size(); ++l) r.shell_types[l] = {static_cast<int>(l), f.flag(), f.integer<std::size_t>()};
  r.restricted = f.flag();
  for (SpinReport* s : {&r.alpha, &r.beta}) {
    s->orbitals = f.integer<std::size_t>();
    s->occupation_sum = f.number();
    s->fermi_level = f.maybe_number();
    // Drawn apart from the Fermi level, so a spin may have either one without the other.
    if (f.flag()) s->electrons = f.integer<int>();
  }
  r.occupation_total = f.number();
  r.spin_sums = {f.number(), f.number(), f.number()};
  r.temperature = f.maybe_number();
  r.functional = f.text();
  r.fod = f.flag();
  if (f.flag()) r.unpaired = f.integer<int>();
  r.electrons = f.integer<int>();
  r.orthonormality = f.number();
  r.populations.resize(f.count(3));
  for (DensityPopulations& p : r.populations) {
    p.density = f.kind();
    p.atoms.resize(f.count(4));
    for (AtomPopulation& a : p.atoms) {
      a.symbol = f.text();
      a.mulliken = f.number();
      a.loewdin = f.number();
      // Both lists get one entry per shell type. They must stay equally long, since check_report
      // walks them with a single index.
      for (std::size_t l = 0; l < r.shell_types.size(); ++l) {
        a.mulliken_by_l.push_back(f.number());
        a.loewdin_by_l.push_back(f.number());
      }
    }
    p.mulliken_sum = f.number();
    p.loewdin_sum = f.number();
  }
  if (f.flag()) {
    GridReport g;
    for (std::size_t& n : g.counts) n = f.integer<std::size_t>();
    g.points = f.integer<std::size_t>();
    g.origin = f.vec();
    for (Vec3& a : g.axes) a = f.vec();
    g.volume_element = f.number();
    g.density = f.kind();
    g.cube = f.text();
    g.threads = f.integer<int>();
    g.cube_bytes = f.integer<std::uint64_t>();
    g.integral = f.number();
    g.orbital_sum = f.number();
    g.maximum = f.number();
    g.minimum = f.number();
    g.holding_50 = f.number();
    g.holding_90 = f.number();
    g.isovalue = f.number();
    r.grid = g;
  }
  if (f.flag()) {
    PictureReport p;
    // The reason, the file and the size are all filled whatever this flag says; check_report then
    // looks only at those that belong to its value.
    p.drawn = f.flag();
    p.not_drawn = f.text();
    p.file = f.text();
    p.isovalue = f.number();
    p.width = f.integer<int>();
    p.height = f.integer<int>();
    p.seconds = f.number();
    r.picture = p;
  }
  // Warnings are added on both sides of the notes, so the two kinds are mixed in the message list
  // and have to be sorted out by severity. The vector from lines() lives until the inner loop
  // ends, which lets its strings be moved out.
  for (Severity s : {Severity::warning, Severity::note, Severity::warning})
    for (std::string& line : f.lines()) r.messages.push_back({s, std::move(line)});
  // The populations may be empty, and front() of an empty vector is undefined. The flag is drawn
  // first, so its draw happens in either case.
  if (f.flag() && !r.populations.empty()) r.spin_populations = r.populations.front();
  r.errors = f.lines();
  r.files_written = f.lines();
  r.timings.resize(f.count(4));
  for (StageTime& t : r.timings) t = {f.text(), f.number()};
  r.seconds = f.number();
  return r;
}

// A valid text must come back unchanged. An invalid one must come back as valid UTF-8 with at
// least one U+FFFD in it; where and how many is not compared. The last argument names the field in
// the failure.
void same_text(const json& j, const std::string& s, const char* what) {
  fuzz::check(j.is_string(), what);
  const std::string back = j.get<std::string>();
  fuzz::check(valid_utf8(back), what);
  if (valid_utf8(s)) fuzz::check(back == s, what);
  else fuzz::check(back.find("\xEF\xBF\xBD") != std::string::npos, what);
}

void same_number(const json& j, double v, const char* what) {
  // JSON has no spelling for NaN or the infinities, so null stands for all three.
  if (!std::isfinite(v)) return fuzz::check(j.is_null(), what);
  // Integer and floating-point JSON numbers both pass, so 3.0 may be written as 3.
  fuzz::check(j.is_number(), what);
  fuzz::check(j.get<double>() == v, what);
}

// Stricter than same_number: a count written as 3.0 parses as floating point and fails. The type
// test comes first because get would throw on a value that is not a number.
template <class T>
void same_integer(const json& j, T v, const char* what) {
  fuzz::check(j.is_number_integer() && j.get<T>() == v, what);
}

void same_lines(const json& j, const std::vector<std::string>& v, const char* what) {
  // The sizes must agree before the loop, because indexing a const JSON array past its end is
  // undefined rather than an exception.
  fuzz::check(j.is_array() && j.size() == v.size(), what);
  for (std::size_t i = 0; i < v.size(); ++i) same_text(j[i], v[i], what);
}

json parsed(const std::string& line) {
  // Line breaks inside names have to arrive escaped, so a raw one anywhere means the report is no
  // longer a single line.
  fuzz::check(line.find('\n') == std::string::npos, "a JSON report of more than one line");
  try {
    return json::parse(line);
  } catch (const json::exception& e) {
    // Nothing is returned after this call, so fail must not come back.
    fuzz::fail(std::string("a JSON report that does not parse: ") + e.what());
  }
}

// Keys are first reached with at(), which throws when one is missing. Nothing here catches that,
// so a missing key ends the run as well.
void check_report(const RunReport& r, const json& j) {
  fuzz::check(j.is_object(), "a JSON report that is not an object");
  same_integer(j.at("schema"), json_schema, "the schema");
  same_text(j.at("input"), r.input, "the input");
  same_text(j.at("title"), r.title, "the title");
  same_text(j.at("producer"), r.producer, "the producer");
  same_text(j.at("convention"), r.convention, "the convention");
  fuzz::check(j.at("conventions_tried").size() == r.conventions_tried.size(), "the conventions tried");
  for (std::size_t i = 0; i < r.conventions_tried.size(); ++i) {
    same_text(j["conventions_tried"][i].at("name"), r.conventions_tried[i].name, "a convention's name");
    same_number(j["conventions_tried"][i].at("orthonormality"), r.conventions_tried[i].orthonormality,
                "a convention's orthonormality");
  }
  same_number(j.at("orthonormality_as_written"), r.orthonormality_as_written, "the orthonormality as written");
  const json& basis = j.at("basis");
  same_integer(basis.at("atoms"), r.atoms, "the atoms");
  same_integer(basis.at("shells"), r.shells, "the shells");
  same_integer(basis.at("functions"), r.functions, "the functions");
  fuzz::check(basis.at("shell_types").size() == r.shell_types.size(), "the shell types");
  for (std::size_t l = 0; l < r.shell_types.size(); ++l) {
    const json& t = basis["shell_types"][l];
    same_integer(t.at("shells"), r.shell_types[l].shells, "a shell type's count");
    // The letter is compared as a one-character string, since a plain char would turn into a JSON
    // number.
    fuzz::check(t.at("letter") == std::string(1, shell_letters[l]), "a shell type's letter");
  }
  fuzz::check(j.at("restricted") == r.restricted, "restricted");
  for (const auto& [name, s] : {std::pair{"alpha", &r.alpha}, std::pair{"beta", &r.beta}}) {
    const json& spin = j.at(name);
    same_integer(spin.at("orbitals"), s->orbitals, "a spin's orbitals");
    same_number(spin.at("occupation_sum"), s->occupation_sum, "a spin's occupation sum");
    // An absent value is still written, as null: the key must exist in both cases, or at() throws.
    if (s->fermi_level) same_number(spin.at("fermi_level"), *s->fermi_level, "a Fermi level");
    else fuzz::check(spin.at("fermi_level").is_null(), "a Fermi level that was not there");
    if (s->electrons) same_integer(spin.at("electrons"), *s->electrons, "a spin's electrons");
    else fuzz::check(spin.at("electrons").is_null(), "electrons that were not there");
  }
  same_number(j.at("occupation_total"), r.occupation_total, "the occupation total");
  if (r.temperature) same_number(j.at("temperature"), *r.temperature, "the temperature");
  else fuzz::check(j.at("temperature").is_null(), "a temperature that was not there");
  same_text(j.at("functional"), r.functional, "the functional");
  // The inequality asks for exactly one of the two: with r.fod true n_fod must not be null, with
  // r.fod false it must be. The grid, picture and spin population tests below work the same way.
  fuzz::check(j.at("fod") == r.fod && j.at("n_fod").is_null() != r.fod, "the FOD");
  same_integer(j.at("electrons"), r.electrons, "the electrons");
  same_number(j.at("orthonormality"), r.orthonormality, "the orthonormality");
  fuzz::check(j.at("populations").size() == r.populations.size(), "the populations");
  for (std::size_t p = 0; p < r.populations.size(); ++p) {
    const json& jp = j["populations"][p];
    same_text(jp.at("density"), std::string(density_name(r.populations[p].density)), "a density's name");
    fuzz::check(jp.at("atoms").size() == r.populations[p].atoms.size(), "a density's atoms");
    for (std::size_t a = 0; a < r.populations[p].atoms.size(); ++a) {
      const AtomPopulation& atom = r.populations[p].atoms[a];
      const json& ja = jp["atoms"][a];
      // Atoms are numbered from 1 in the JSON, so the entry at position 0 has index 1.
      same_integer(ja.at("index"), a + 1, "an atom's index");
      same_text(ja.at("symbol"), atom.symbol, "an atom's symbol");
      same_number(ja.at("mulliken"), atom.mulliken, "an atom's Mulliken population");
      same_number(ja.at("loewdin"), atom.loewdin, "an atom's Loewdin population");
      fuzz::check(ja.at("mulliken_by_l").size() == atom.mulliken_by_l.size(), "populations by shell type");
      for (std::size_t l = 0; l < atom.mulliken_by_l.size(); ++l) {
        same_number(ja["mulliken_by_l"][l], atom.mulliken_by_l[l], "a Mulliken population by shell type");
        same_number(ja["loewdin_by_l"][l], atom.loewdin_by_l[l], "a Loewdin population by shell type");
      }
    }
    same_number(jp.at("mulliken_sum"), r.populations[p].mulliken_sum, "a Mulliken sum");
    same_number(jp.at("loewdin_sum"), r.populations[p].loewdin_sum, "a Loewdin sum");
  }
  fuzz::check(j.at("grid").is_null() != r.grid.has_value(), "the grid");
  if (r.grid) {
    const GridReport& g = *r.grid;
    const json& jg = j["grid"];
    for (int d = 0; d < 3; ++d) {
      same_integer(jg.at("counts")[d], g.counts[d], "a grid count");
      same_number(jg.at("origin")[d], g.origin[d], "the grid's origin");
      for (int k = 0; k < 3; ++k) same_number(jg.at("axes")[d][k], g.axes[d][k], "a grid axis");
    }
    same_integer(jg.at("points"), g.points, "the grid's points");
    same_integer(jg.at("cube_bytes"), g.cube_bytes, "the cube's bytes");
    same_integer(jg.at("threads"), g.threads, "the threads");
    same_text(jg.at("density"), std::string(density_name(g.density)), "the grid's density");
    same_text(jg.at("cube"), g.cube, "the cube");
    same_number(jg.at("volume_element"), g.volume_element, "the volume element");
    same_number(jg.at("integral"), g.integral, "the integral");
    same_number(jg.at("orbital_sum"), g.orbital_sum, "the orbital sum");
    same_number(jg.at("maximum"), g.maximum, "the maximum");
    same_number(jg.at("minimum"), g.minimum, "the minimum");
    same_number(jg.at("isovalue_holding_50"), g.holding_50, "the isovalue holding 50 %");
    same_number(jg.at("isovalue_holding_90"), g.holding_90, "the isovalue holding 90 %");
    same_number(jg.at("isovalue"), g.isovalue, "the isovalue");
  }
  fuzz::check(j.at("picture").is_null() != r.picture.has_value(), "the picture");
  if (r.picture) {
    const json& jp = j["picture"];
    fuzz::check(jp.at("drawn") == r.picture->drawn, "whether the picture was drawn");
    same_number(jp.at("isovalue"), r.picture->isovalue, "the picture's isovalue");
    // A drawn picture must give its file, size and time, any other its reason. Fields of the other
    // case are not looked at, although fill gives them values.
    if (r.picture->drawn) {
      same_text(jp.at("file"), r.picture->file, "the picture's file");
      same_integer(jp.at("width"), r.picture->width, "the picture's width");
      same_integer(jp.at("height"), r.picture->height, "the picture's height");
      same_number(jp.at("seconds"), r.picture->seconds, "the picture's time");
    } else {
      same_text(jp.at("reason"), r.picture->not_drawn, "why the picture was not drawn");
    }
  }
  same_lines(j.at("warnings"), message_lines(r, Severity::warning), "the warnings");
  same_lines(j.at("notes"), message_lines(r, Severity::note), "the notes");
  same_text(j.at("format"), format_name(r), "the format");
  fuzz::check(j.at("spin_populations").is_null() != r.spin_populations.has_value(), "the spin populations");
  // Without an FOD n_fod is null, as checked above, and at() on null would throw.
  if (r.fod) {
    same_number(j.at("n_fod").at("alpha"), r.spin_sums.alpha, "N_FOD alpha");
    same_number(j.at("n_fod").at("total"), r.spin_sums.total, "N_FOD");
  }
  same_lines(j.at("errors"), r.errors, "the errors");
  same_lines(j.at("files_written"), r.files_written, "the files written");
  // A stage named twice keeps its last time.
  fuzz::check(j.at("timings").is_object(), "the timings");
  for (const StageTime& t : r.timings) {
    // An invalid name is changed when it is written, so its key cannot be looked up by the
    // original bytes.
    if (!valid_utf8(t.stage)) continue;
    // With the stages a = 1, b = 2, a = 3, both entries named a expect 3, because a JSON object
    // holds a key once and the later time replaces the earlier.
    double last = t.seconds;
    for (const StageTime& u : r.timings)
      if (u.stage == t.stage) last = u.seconds;
    same_number(j["timings"].at(t.stage), last, "a stage's time");
  }
  same_number(j.at("seconds"), r.seconds, "the run's time");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Filler f(data, size);
  const RunReport r = fill(f);
  check_report(r, parsed(render_json(r)));

  // Takes its values from what fill left of the input. The order in which these arguments are
  // evaluated is not fixed, so either text may get its bytes first; the checks below compare with
  // what e itself returns and hold both ways.
  const Error e(f.text(), f.integer<LineNo>(), f.text());
  const json j = parsed(render_json_failure(r.input, e));
  same_text(j.at("input"), r.input, "the failed input");
  const json& err = j.at("error");
  same_text(err.at("file"), e.file(), "the failure's file");
  same_integer(err.at("line"), e.line(), "the failure's line");
  same_text(err.at("message"), e.message(), "the failure's message");
  same_text(err.at("text"), e.what(), "the failure's text");

  // The same report goes through the console renderer, which must cope with the same odd names and
  // numbers; only the presence of output is checked.
  const ReportText text = render_text(r);
  fuzz::check(!text.out.empty(), "an empty console report");
  return 0;
}
