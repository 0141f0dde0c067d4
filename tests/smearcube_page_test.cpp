/*
 * Checks the packing of a cube file for an HTML page and the escaping of names in that page. Two
 * helpers undo the packing independently of the code under test: one turns base64 text back into
 * bytes, the other inflates those bytes and reads them as floats. The grid test writes a small
 * cube, packs it and compares the recovered values and both integrals with the numbers it wrote.
 * The page test looks at the embedded JSON first, then cuts it out to search the remaining markup.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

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
    // Each digit adds six bits, and a byte leaves from the top once eight are held: "Zg==" gives
    // 25 and 32, so 25 * 64 + 32 = 1632, and 1632 >> 4 = 102, which is 'f'. The four bits left
    // over are padding and are dropped.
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
  // Window bits of 15 plus 16 make zlib expect a gzip header and trailer.
  z_stream s{};
  EXPECT_EQ(inflateInit2(&s, 15 + 16), Z_OK);
  // Z_FINISH has to complete in one call, so this buffer limits a grid to 262144 floats.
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
  // The explicit length keeps the zero byte, which would otherwise end the string.
  EXPECT_EQ(base64(std::string("\xff\x00\x80", 3)), "/wCA");
}

// The page's grid keeps three digits of each value and drops what lies below 1e-5; it
// says how much of the integral that loses.
TEST(SmearcubePage, PacksACubeToThreeDigitsAndSaysTheLoss) {
  const std::string path = ::testing::TempDir() + "page_grid.cube";
  {
    // The inner block closes the stream, so the whole file is on disk before it is packed.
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
  // The volume element is 0.5 cubed, 0.125; the exact integral also counts the negative values and
  // those dropped from the grid.
  EXPECT_NEAR(g.exact_integral, sum * 0.125, 1e-12);
  EXPECT_NEAR(g.integral, g.exact_integral, 1e-5);
  EXPECT_NE(g.integral, g.exact_integral);
}

TEST(SmearcubePage, NamesAndTitlesCannotBreakThePage) {
  RunReport r;
  r.input = "a<b>&\"c\".molden";
  r.title = "</script><script>alert(1)</script>";
  std::string page = render_page(r, {}, nullptr);
  // The report's JSON rides along as data, where only "</" could end its element.
  const std::string data = "<script type=\"application/json\" id=\"smearcube-report\">";
  const std::size_t from = page.find(data), to = page.find("</script>", from);
  ASSERT_NE(from, std::string::npos);
  EXPECT_NE(page.substr(from, to - from).find("<\\/script><script>alert(1)<\\/script>"), std::string::npos);
  // Inside the JSON an opening tag may stand unescaped, so the block must go before searching for
  // raw tags.
  page.erase(from, to - from);
  EXPECT_EQ(page.find("<b>"), std::string::npos);
  EXPECT_EQ(page.find("</script><script>alert"), std::string::npos);
  EXPECT_NE(page.find("a&lt;b&gt;&amp;&quot;c&quot;.molden"), std::string::npos);
}
