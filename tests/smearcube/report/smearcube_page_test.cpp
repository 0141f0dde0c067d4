/*
 * Checks the pages smearcube writes: the packed grid, the escaping of names, JSON and links, and
 * the headings and tables rendered from a report. Grid tests feed cube text to pack_cube_for_page
 * or PageGridPacker, and two of them undo the result with unpack, so the packing is judged by the
 * floats that come out. Page tests fill a RunReport or a SummaryPageRow by hand and search the
 * returned HTML as plain text, which ties them to exact attribute order and number formats. The
 * program itself is never run.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/error.h"
#include "report/page_grid.h"
#include "report/report_html.h"
#include "tool/pipeline.h"

using namespace smear::cube;

namespace {

// Collects six bits per character and emits a byte whenever eight are held, stopping at the
// padding. For "Zg==", Z is 25 and g is 32, which makes 1632 in 12 bits; shifted right by 4 that
// is 102, the letter f, and the 4 bits left over are dropped.
std::string unbase64(const std::string& text) {
  std::string out;
  int bits = 0, value = 0;
  for (char c : text) {
    const char* digits = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    const char* at = std::strchr(digits, c);
    if (c == '=' || !at) break;
    value = (value << 6) | static_cast<int>(at - digits);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out += static_cast<char>((value >> bits) & 0xff);
    }
  }
  return out;
}

// Reverses the page's packing: base64, then gzip, then 32-bit floats in the byte order of the
// machine running the test.
std::vector<float> unpack(const std::string& b64) {
  const std::string gz = unbase64(b64);
  z_stream s{};
  // 15 is zlib's largest window, and adding 16 makes it accept a gzip wrapper only, so a bare zlib
  // stream fails here.
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  // A fixed 1 MiB holds 262144 floats. A larger grid would not reach Z_STREAM_END, and the check
  // below would fail.
  std::string raw(1 << 20, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  s.avail_in = static_cast<uInt>(gz.size());
  s.next_out = reinterpret_cast<Bytef*>(raw.data());
  s.avail_out = static_cast<uInt>(raw.size());
  EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
  raw.resize(s.total_out);
  inflateEnd(&s);
  std::vector<float> v(raw.size() / sizeof(float));
  std::memcpy(v.data(), raw.data(), raw.size());
  return v;
}

}  // namespace

// One byte over a multiple of three takes two padding signs, two bytes take one, and a full group
// takes none.
TEST(SmearcubePage, Base64OfEveryTailLength) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  // The explicit length carries the string past its zero byte. Bytes above 0x7f also show that the
  // encoder does not extend their sign into neighbouring digits.
  EXPECT_EQ(base64(std::string("\xff\x00\x80", 3)), "/wCA");
}

// The page's grid keeps three digits of each value and drops what lies below 1e-5; it
// says how much of the integral that loses.
TEST(SmearcubePage, PacksACubeToThreeDigitsAndSaysTheLoss) {
  const std::string path = ::testing::TempDir() + "page_grid.cube";
  {
    std::ofstream f(path);
    // The negative atom count marks an orbital cube, which has one more header line ("1 1") after
    // the atoms; it must not be read as values. The grid is 2 by 1 by 3 with steps of 0.5, so each
    // point stands for a volume of 0.125.
    f << "title\ncomment\n   -1    0.000000    0.000000    0.000000\n"
         "    2    0.500000    0.000000    0.000000\n    1    0.000000    0.500000    0.000000\n"
         "    3    0.000000    0.000000    0.500000\n    1    1.000000    0.000000    0.000000    0.000000\n"
         "    1    1\n 1.23456E-01 -2.5E-03 4.0E-06\n 7.77777E-02 0 -9E-06\n";
  }
  const PageGrid g = pack_cube_for_page(path);
  EXPECT_EQ(g.counts, (std::array<std::size_t, 3>{2, 1, 3}));
  const std::vector<float> v = unpack(g.base64);
  ASSERT_EQ(v.size(), 6u);
  const double exact[] = {1.23456e-01, -2.5e-03, 4.0e-06, 7.77777e-02, 0, -9e-06};
  for (int i = 0; i < 6; ++i) {
    // 4.0e-06 and -9e-06 lie below the cutoff in magnitude and must come back as exactly zero; the
    // test is on the absolute value, so -2.5e-03 survives. The others may be off by one part in a
    // thousand.
    if (std::fabs(exact[i]) < 1e-5) EXPECT_EQ(v[i], 0.0f) << i;
    else EXPECT_NEAR(v[i], exact[i], std::fabs(exact[i]) * 1e-3) << i;
  }
  double sum = 0;
  for (double e : exact) sum += e;
  // exact_integral is taken from the values before rounding: they add up to 0.1987287, which times
  // 0.125 gives about 0.024841.
  EXPECT_NEAR(g.exact_integral, sum * 0.125, 1e-12);
  EXPECT_NEAR(g.integral, g.exact_integral, 1e-5);
  // The two integrals must differ, or the page would have no loss to report.
  EXPECT_NE(g.integral, g.exact_integral);
}

// The page's cube packed as a run packs it, slab by slab with any cut between numbers:
// the same grid as read back from the file, and the count checked.
TEST(SmearcubePage, PackerTakesTheValuesInAnyPieces) {
  const std::string path = ::testing::TempDir() + "page_pieces.cube";
  std::string values;
  // Makes 3000 values, six to a line, in the form "0.008415E-01". The text begins with a line end,
  // which also closes the last header line when the file is written below.
  for (int i = 0; i < 3000; ++i) values += (i % 6 ? " " : "\n") + std::to_string(std::sin(i) * 0.01) + "E-01";
  {
    std::ofstream f(path);
    f << "t\nc\n    1    0.000000    0.000000    0.000000\n   10    0.200000    0.000000    0.000000\n"
         "   15    0.000000    0.200000    0.000000\n   20    0.000000    0.000000    0.200000\n"
         "    1    1.000000    0.000000    0.000000    0.000000" << values << "\n";
  }
  const PageGrid whole = pack_cube_for_page(path);
  PageGridPacker packer("x.cube");
  for (std::size_t at = 0; at < values.size();) {
    // 997 is no multiple of a number's width, so a cut can land inside a number; the next line
    // then moves it on to the following separator. Each later piece therefore starts with a space
    // or a line end.
    std::size_t end = std::min(values.size(), at + 997);
    while (end < values.size() && values[end] != ' ' && values[end] != '\n') ++end;  // whole numbers
    packer.add_text(values.data() + at, values.data() + end);
    at = end;
  }
  // The packer sees only values, so the counts, origin and axes have to be handed over at the end.
  const PageGrid pieces = packer.finish(whole.counts, whole.origin, whole.axes);
  EXPECT_EQ(pieces.base64, whole.base64);
  // Exact equality is meant: where the text is cut must not change the sums even in their last
  // bit.
  EXPECT_EQ(pieces.exact_integral, whole.exact_integral);
  EXPECT_EQ(pieces.integral, whole.integral);
  EXPECT_EQ(unpack(pieces.base64).size(), 3000u);

  // One point fewer and one point more than the 3000 values given must both be refused.
  for (const std::size_t points : {2999, 3001}) {
    PageGridPacker counted("x.cube");
    counted.add_text(values.data(), values.data() + values.size());
    EXPECT_THROW(counted.finish({1, 1, points}, {}, whole.axes), Error) << points;
  }
  // Text that is not a number must throw instead of quietly ending the values.
  PageGridPacker bad("x.cube");
  EXPECT_THROW(bad.add_text("1.0 x", "1.0 x" + 5), Error);
}

// Inside a script element the HTML parser looks for tags before any JSON is parsed, so these
// characters may not appear raw. In JSON text they can only occur within strings, where an escape
// stands for the same character, so parsing restores the name.
TEST(SmearcubePage, ScriptJsonParsesToTheSameValue) {
  const std::string hostile = "<!--<script>\u2028</script>&amp;\u2029\"\\\n\r\t";
  const std::string json = nlohmann::json({{"name", hostile}}).dump();
  const std::string safe = script_json(json);
  for (const std::string bad : {"<", ">", "&", "\u2028", "\u2029"}) EXPECT_EQ(safe.find(bad), std::string::npos) << bad;
  EXPECT_EQ(nlohmann::json::parse(safe)["name"], hostile);
}

// The leading "./" and the encoded colon keep a name from being read as a URL scheme, and an
// encoded # or ? cannot start a fragment or a query. Slashes and dots stay, so folders still work.
// Other characters are encoded per UTF-8 byte, so é becomes %C3%A9.
TEST(SmearcubePage, LinksArePercentEncodedRelativePaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"a.html", "./a.html"},
      {"sub/a b.html", "./sub/a%20b.html"},
      {"a#b.html", "./a%23b.html"},
      {"javascript:document.title='PWNED';x={}.html", "./javascript%3Adocument.title%3D%27PWNED%27%3Bx%3D%7B%7D.html"},
      {"../up?q=1&r\".html", "./../up%3Fq%3D1%26r%22.html"},
      {"\xc3\xa9t\xc3\xa9.html", "./%C3%A9t%C3%A9.html"},
  };
  for (const auto& [name, url] : cases) EXPECT_EQ(url_path(name), url) << name;
}

// A title or a file name holding markup, quotes, backslashes, line ends or U+2028: the
// page shows it as text, and the data the viewer parses gives it back unchanged.
TEST(SmearcubePage, NamesAndTitlesCannotBreakThePage) {
  RunReport r;
  r.input = "a<b>&\"c\"\\d\n\r\t\u2028<!--<script>.molden";
  r.title = "</script><script>alert(1)</script>";
  // The smallest grid, one point with unit axes, is enough for the page to carry its grid data as
  // well as the report.
  r.grid.emplace();
  r.grid->counts = {1, 1, 1};
  r.grid->axes = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  r.grid->maximum = 0.1;
  PageGridPacker packer("x.cube");
  packer.add_text(" 1.0E-02", " 1.0E-02" + 8);
  const PageGrid grid = packer.finish({1, 1, 1}, {}, r.grid->axes);
  std::string page = render_page(r, {}, &grid);
  // Takes the JSON up to the first closing tag, just where a browser would end it, so a raw
  // closing tag in a name would cut the text and fail the parse. The block is also erased from
  // page: each id can be asked for once, and the searches further down see only the rest of the
  // HTML.
  const auto data = [&](const std::string& id) {
    const std::string open = "<script type=\"application/json\" id=\"" + id + "\">";
    const std::size_t from = page.find(open), to = page.find("</script>", from);
    EXPECT_NE(from, std::string::npos) << id;
    const std::string text = page.substr(from + open.size(), to - from - open.size());
    page.erase(from, to - from);
    for (const std::string bad : {"<", ">", "&", "\u2028"}) EXPECT_EQ(text.find(bad), std::string::npos) << id << " " << bad;
    return nlohmann::json::parse(text);
  };
  const nlohmann::json report = data("smearcube-report");
  EXPECT_EQ(report["input"], r.input);
  EXPECT_EQ(report["title"], r.title);
  EXPECT_EQ(data("smearcube-grid-meta")["png_name"], r.input + ".view.png");
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("<!--<script>"), std::string::npos);
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  // In the visible HTML the markup and quotes become entities, while the backslash stays as it is.
  EXPECT_NE(page.find("a&lt;b&gt;&amp;&quot;c&quot;\\d"), std::string::npos);
}

// The page link and the thumbnail source must both go through the same encoding as url_path.
TEST(SmearcubePage, SummaryLinksCannotRunScript) {
  SummaryPageRow row;
  row.file = "javascript:document.title='PWNED';x={}.molden";
  row.page = "javascript:document.title='PWNED';x={}.html";
  row.thumbnail = "a#b.png";
  const std::string page = render_summary_page({row});
  EXPECT_NE(page.find("<a href=\"./javascript%3Adocument.title%3D%27PWNED%27%3Bx%3D%7B%7D.html\">"), std::string::npos);
  EXPECT_NE(page.find(" src=\"./a%23b.png\""), std::string::npos);
  EXPECT_EQ(page.find("href=\"javascript"), std::string::npos);
}

namespace {

// Gives an empty string if the opening text is absent, and everything to the end if only the
// closing text is.
std::string between(const std::string& text, const std::string& open, const std::string& close) {
  const std::size_t from = text.find(open);
  if (from == std::string::npos) return {};
  const std::size_t to = text.find(close, from + open.size());
  return text.substr(from + open.size(), to == std::string::npos ? std::string::npos : to - from - open.size());
}

// Derives Loewdin as half and Becke as three times the Mulliken value, so a number in a table
// shows which column it came from. The density name must be one find_density knows, since its
// result is dereferenced unchecked.
DensityPopulations populations(const std::string& density, std::vector<double> mulliken) {
  DensityPopulations p;
  p.density = find_density(density)->kind;
  for (double m : mulliken) {
    AtomPopulation a;
    a.symbol = "C";
    a.mulliken = m;
    a.loewdin = m / 2;
    a.mulliken_by_l = {m, 0.0};
    a.loewdin_by_l = {m / 2, 0.0};
    a.becke = m * 3;
    p.atoms.push_back(a);
    p.mulliken_sum += m;
    p.loewdin_sum += m / 2;
  }
  p.becke_sum = 3 * p.mulliken_sum;
  return p;
}

}  // namespace

// The heading names the density the page is of.
TEST(SmearcubePage, HeadingNamesTheDensity) {
  // The heading turns on occupations more than on fod: the second case sets neither flag and is
  // still called FOD.
  struct Case { const char* density; bool fod; bool occupations; const char* heading; };
  for (const Case& c : std::vector<Case>{{"total", true, false, "FOD of x.molden"},
                                         {"total", false, false, "FOD of x.molden"},  // the file's FOD weights
                                         {"total", false, true, "Electron density of x.molden"},
                                         {"beta", true, false, "Beta FOD of x.molden"},
                                         {"alpha", false, true, "Alpha density of x.molden"},
                                         {"spin", false, true, "Spin density of x.molden"},
                                         {"odd", false, true, "Takatsuka odd-electron density of x.molden"},
                                         {"unpaired", false, true, "Head-Gordon unpaired-electron density of x.molden"},
                                         {"i-nd", false, true, "Matito nondynamic-correlation density of x.molden"}}) {
    RunReport r;
    r.input = "x.molden";
    r.density = find_density(c.density)->kind;
    r.fod = c.fod;
    r.occupation_density = c.occupations;
    const std::string page = render_page(r, {}, nullptr);
    EXPECT_EQ(between(page, "<h1>", "</h1>"), c.heading) << c.density;
  }
}

// The header says each thing once, and not a placeholder for a title.
TEST(SmearcubePage, HeaderWithoutRepeatsOrPlaceholders) {
  RunReport r;
  r.input = "x.fchk";
  // The spaces around the placeholder matter: it must be recognised despite them, and the title
  // row left out.
  r.title = " Notitle ";
  r.producer = "Gaussian ES64L-G16RevA.03";
  std::string page = render_page(r, {}, nullptr);
  EXPECT_EQ(page.find("<td>title</td>"), std::string::npos);
  // With no convention set, the row reads "as written" by itself, without the bracketed deviation
  // that a named convention gets below.
  EXPECT_NE(page.find("<td>convention</td><td>as written</td>"), std::string::npos);
  EXPECT_EQ(page.find("(as written"), std::string::npos);
  EXPECT_NE(page.find("<td>producer</td><td>Gaussian ES64L-G16RevA.03</td>"), std::string::npos);
  r.title = "Mo4OCl4 restricted single point";
  r.convention = "orca";
  r.orthonormality_as_written = 0.5;
  page = render_page(r, {}, nullptr);
  EXPECT_NE(page.find("<td>title</td><td>Mo4OCl4 restricted single point</td>"), std::string::npos);
  EXPECT_NE(page.find("<td>convention</td><td>orca (as written: max |C<sup>T</sup>SC &minus; 1| = 5.00e-01)</td>"),
            std::string::npos);
  // The link back to the summary appears only when a path for it is passed, and that path is
  // percent-encoded too.
  EXPECT_EQ(page.find("summary-link"), std::string::npos);
  EXPECT_NE(render_page(r, {}, nullptr, "../all files.html").find("id=\"summary-link\" href=\"./../all%20files.html\""),
            std::string::npos);
}

// A spin density's page leads with alpha minus beta per atom (Becke's cells too), the
// spins' own tables folded after it; an odd-electron density's page with its own table.
TEST(SmearcubePage, OwnPopulationsFirstTheOthersFolded) {
  RunReport r;
  r.input = "x.molden";
  r.density = DensityKind::spin;
  // Alpha minus beta gives the first atom 4.0 - 2.5 = 1.5 in Mulliken, 2.0 - 1.25 = 0.75 in
  // Loewdin and 12 - 7.5 = 4.5 in Becke. The second atom gets 0.5 - 1.0 = -0.5, so the sign must
  // be kept.
  r.populations = {populations("total", {6.5, 1.5}), populations("alpha", {4.0, 0.5}), populations("beta", {2.5, 1.0})};
  r.spin_populations = spin_populations_of(r.populations);
  std::string page = render_page(r, {}, nullptr);
  const std::size_t spin = page.find("<table class=\"populations\" data-density=\"spin\">");
  const std::size_t folded = page.find("<details id=\"other-populations\"><summary>populations of the total, alpha and beta densities");
  ASSERT_NE(spin, std::string::npos);
  ASSERT_NE(folded, std::string::npos);
  EXPECT_LT(spin, folded);
  EXPECT_LT(folded, page.find("data-density=\"total\""));
  // Cuts out the spin table alone, so that a number in one of the folded tables cannot satisfy the
  // checks.
  const std::string table = page.substr(spin, page.find("</table>", spin) - spin);
  EXPECT_NE(table.find("<td class=\"mulliken\">1.500000</td><td class=\"loewdin\">0.750000</td><td class=\"becke\">4.500000</td>"),
            std::string::npos) << table;
  EXPECT_NE(table.find("<td class=\"mulliken\">-0.500000</td>"), std::string::npos);
  EXPECT_NE(table.find("<th>1.000000</th><th>0.500000</th><th>3.000000</th>"), std::string::npos);  // the sums

  r.density = DensityKind::odd;
  r.spin_populations.reset();
  // The odd density's table is last in the list but must still come first on the page, ahead of
  // the folded ones.
  r.populations.push_back(populations("odd", {0.3, 0.1}));
  page = render_page(r, {}, nullptr);
  EXPECT_LT(page.find("data-density=\"odd\""), page.find("<details id=\"other-populations\">"));
  EXPECT_EQ(page.find("data-density=\"spin\""), std::string::npos);
}

// The natural occupations between 0.01 and 1.99 under the file's orbital numbers, and no
// chart of the same orbitals against their energies.
TEST(SmearcubePage, NaturalOccupationsNearOneByFileIndex) {
  RunReport r;
  r.input = "x.molden";
  r.occupation_density = true;
  r.natural_orbitals.emplace();
  NaturalOrbitalReport& n = *r.natural_orbitals;
  n.source = "file";
  // The two lists run in parallel: 1.6 is third here but is orbital 5 of the file, and 0.4 is
  // orbital 3. 2.0 and 1.995 lie above the range and 0.005 and 0.0 below it, which leaves two
  // rows.
  n.occupations = {2.0, 1.995, 1.6, 0.4, 0.005, 0.0};
  n.file_orbital = {1, 2, 5, 3, 4, 6};
  // Orbitals with energies are supplied on purpose, so the missing chart is due to
  // occupation_density and not to a lack of data; the second half turns the flag off and expects
  // the chart.
  r.orbitals = {{Spin::alpha, 1, -10.0, 2.0, 2.0}, {Spin::alpha, 5, 0.0, 1.6, 1.6}};
  std::string page = render_page(r, {}, nullptr);
  EXPECT_EQ(between(page, "<table id=\"natural-table\">\n", "</table>"),
            "<tr><th>orbital</th><th>occupation</th></tr>\n"
            "<tr><td class=\"orbital\">5</td><td class=\"occupation\">1.600000</td></tr>\n"
            "<tr><td class=\"orbital\">3</td><td class=\"occupation\">0.400000</td></tr>\n");
  EXPECT_EQ(page.find("orbital-plot"), std::string::npos);
  // Natural orbitals found by diagonalising: numbered by occupation.
  n.source = "unrestricted density";
  // Without file numbers the rows are numbered by position from one, so 1.6 becomes orbital 3.
  n.file_orbital.clear();
  r.occupation_density = false;
  page = render_page(r, {}, nullptr);
  EXPECT_NE(page.find("<td class=\"orbital\">3</td><td class=\"occupation\">1.600000</td>"), std::string::npos);
  EXPECT_NE(page.find("orbital-plot"), std::string::npos);
}

// The limit counts characters, not bytes, and includes the ellipsis: 7 leaves three on each side.
TEST(SmearcubePage, LongNamesShortenedInTheMiddle) {
  EXPECT_EQ(shortened_name("short.molden", 40), "short.molden");
  EXPECT_EQ(shortened_name("abcdefghij", 7), "abc\u2026hij");
  // Cut between characters, never inside one.
  EXPECT_EQ(shortened_name("\u03b1\u03b2\u03b3\u03b4\u03b5\u03b6\u03b7", 5), "\u03b1\u03b2\u2026\u03b6\u03b7");
  SummaryPageRow row;
  // The name has 71 characters. Shortened to 40, it keeps 20 at the front and 19 at the back (12
  // letters and ".molden"), with the ellipsis between. The cell's title attribute still holds the
  // full name, escaped.
  row.file = std::string(30, 'a') + "\"<x>" + std::string(30, 'b') + ".molden";
  row.fod = true;
  row.temperature = 5000;
  // The cells show how many warnings and notes there are; the texts go in the title attribute,
  // joined by line ends.
  row.warnings = {"warning: one"};
  row.notes = {"note: one", "note: two"};
  const std::string page = render_summary_page({row});
  EXPECT_NE(page.find("<td class=\"l file\" title=\"" + std::string(30, 'a') + "&quot;&lt;x&gt;" + std::string(30, 'b') +
                      ".molden\">" + std::string(20, 'a') + "\u2026" + std::string(12, 'b') + ".molden</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>5000.0</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"warnings\" title=\"warning: one\">1</td>"), std::string::npos);
  EXPECT_NE(page.find("<td class=\"notes\" title=\"note: one\nnote: two\">2</td>"), std::string::npos);
}
