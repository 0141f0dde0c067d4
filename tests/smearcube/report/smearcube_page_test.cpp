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

using namespace smear::cube;

namespace {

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

std::vector<float> unpack(const std::string& b64) {
  const std::string gz = unbase64(b64);
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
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

TEST(SmearcubePage, Base64OfEveryTailLength) {
  EXPECT_EQ(base64(""), "");
  EXPECT_EQ(base64("f"), "Zg==");
  EXPECT_EQ(base64("fo"), "Zm8=");
  EXPECT_EQ(base64("foo"), "Zm9v");
  EXPECT_EQ(base64(std::string("\xff\x00\x80", 3)), "/wCA");
}

// The page's grid keeps three digits of each value and drops what lies below 1e-5; it
// says how much of the integral that loses.
TEST(SmearcubePage, PacksACubeToThreeDigitsAndSaysTheLoss) {
  const std::string path = ::testing::TempDir() + "page_grid.cube";
  {
    std::ofstream f(path);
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
    if (std::fabs(exact[i]) < 1e-5) EXPECT_EQ(v[i], 0.0f) << i;
    else EXPECT_NEAR(v[i], exact[i], std::fabs(exact[i]) * 1e-3) << i;
  }
  double sum = 0;
  for (double e : exact) sum += e;
  EXPECT_NEAR(g.exact_integral, sum * 0.125, 1e-12);
  EXPECT_NEAR(g.integral, g.exact_integral, 1e-5);
  EXPECT_NE(g.integral, g.exact_integral);
}

// The page's cube packed as a run packs it, slab by slab with any cut between numbers:
// the same grid as read back from the file, and the count checked.
TEST(SmearcubePage, PackerTakesTheValuesInAnyPieces) {
  const std::string path = ::testing::TempDir() + "page_pieces.cube";
  std::string values;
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
    std::size_t end = std::min(values.size(), at + 997);
    while (end < values.size() && values[end] != ' ' && values[end] != '\n') ++end;  // whole numbers
    packer.add_text(values.data() + at, values.data() + end);
    at = end;
  }
  const PageGrid pieces = packer.finish(whole.counts, whole.origin, whole.axes);
  EXPECT_EQ(pieces.base64, whole.base64);
  EXPECT_EQ(pieces.exact_integral, whole.exact_integral);
  EXPECT_EQ(pieces.integral, whole.integral);
  EXPECT_EQ(unpack(pieces.base64).size(), 3000u);

  for (const std::size_t points : {2999, 3001}) {
    PageGridPacker counted("x.cube");
    counted.add_text(values.data(), values.data() + values.size());
    EXPECT_THROW(counted.finish({1, 1, points}, {}, whole.axes), Error) << points;
  }
  PageGridPacker bad("x.cube");
  EXPECT_THROW(bad.add_text("1.0 x", "1.0 x" + 5), Error);
}

TEST(SmearcubePage, ScriptJsonParsesToTheSameValue) {
  const std::string hostile = "<!--<script>\u2028</script>&amp;\u2029\"\\\n\r\t";
  const std::string json = nlohmann::json({{"name", hostile}}).dump();
  const std::string safe = script_json(json);
  for (const std::string bad : {"<", ">", "&", "\u2028", "\u2029"}) EXPECT_EQ(safe.find(bad), std::string::npos) << bad;
  EXPECT_EQ(nlohmann::json::parse(safe)["name"], hostile);
}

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
  r.grid.emplace();
  r.grid->counts = {1, 1, 1};
  r.grid->axes = {Vec3{1, 0, 0}, Vec3{0, 1, 0}, Vec3{0, 0, 1}};
  r.grid->maximum = 0.1;
  PageGridPacker packer("x.cube");
  packer.add_text(" 1.0E-02", " 1.0E-02" + 8);
  const PageGrid grid = packer.finish({1, 1, 1}, {}, r.grid->axes);
  std::string page = render_page(r, {}, &grid);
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
  EXPECT_NE(page.find("a&lt;b&gt;&amp;&quot;c&quot;\\d"), std::string::npos);
}

TEST(SmearcubePage, SummaryLinksCannotRunScript) {
  SummaryPageRow row;
  row.file = "javascript:document.title='PWNED';x={}.molden";
  row.page = "javascript:document.title='PWNED';x={}.html";
  row.thumbnail = "a#b.png";
  const std::string page = render_summary_page({row});
  EXPECT_NE(page.find("<a href=\"./javascript%3Adocument.title%3D%27PWNED%27%3Bx%3D%7B%7D.html\">"), std::string::npos);
  EXPECT_NE(page.find("<img src=\"./a%23b.png\""), std::string::npos);
  EXPECT_EQ(page.find("href=\"javascript"), std::string::npos);
}
