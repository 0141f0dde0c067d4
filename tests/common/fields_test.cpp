/*
 * Checks how numbers and text are laid out in fixed-width fields, first through the bare render
 * functions and then through the line builder that chains them. Tables of cases drive the render
 * tests: each case gives a value, a field size and the exact text expected, and one test body per
 * table type checks the text, the bytes after it and the returned flag. The later tests check how
 * fields join, when a line counts as overflowed, and the rendering that has no set width.
 */
#include "fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>

namespace {

using smear::FieldLine;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Stands for "the number did not fit" in the expected texts; it would also be true of an empty
// string, so a case needs a field of at least one column.
bool all_asterisks(const std::string& s) { return s.find_first_not_of('*') == std::string::npos; }

// The expected text must be exactly w characters long, padding included, because the test compares
// it with the first w characters of the buffer.
struct FixedCase {
  int w;
  int d;
  double value;
  const char* field;
};

// GoogleTest finds this by argument-dependent lookup and uses it to describe a case in its
// messages.
void PrintTo(const FixedCase& c, std::ostream* os) {
  *os << "F" << c.w << "." << c.d << " of " << c.value << " -> \"" << c.field << "\"";
}

class FixedField : public ::testing::TestWithParam<FixedCase> {};

TEST_P(FixedField, Renders) {
  const FixedCase& c = GetParam();
  // Four '#' beyond the field act as a guard: a renderer that writes past column w changes them.
  std::string out(static_cast<std::size_t>(c.w) + 4, '#');
  const bool fits = smear::render_fixed(c.value, c.w, c.d, out.data());
  EXPECT_EQ(out.substr(0, static_cast<std::size_t>(c.w)), c.field);
  EXPECT_EQ(out.substr(static_cast<std::size_t>(c.w)), "####") << "wrote past the field";
  // The flag must be false exactly when asterisks are expected, so NaN and Infinity count as
  // fitting when their text has room.
  EXPECT_EQ(fits, !all_asterisks(c.field));
}

// Whether a value fits is settled after rounding: at one decimal 999999.94 becomes 999999.9 and
// fills 8 columns, while 999999.96 becomes 1000000.0, needs 9 and gives asterisks.
INSTANTIATE_TEST_SUITE_P(
    Examples, FixedField,
    ::testing::Values(FixedCase{9, 6, 0.0177, " 0.017700"}, FixedCase{9, 6, 1.0, " 1.000000"},
                      FixedCase{9, 6, 2.0, " 2.000000"}, FixedCase{8, 1, 5000.0, "  5000.0"},
                      FixedCase{8, 1, 999999.9, "999999.9"}, FixedCase{8, 1, -99999.9, "-99999.9"},
                      FixedCase{8, 1, 1000000.0, "********"}, FixedCase{10, 4, -0.25, "   -0.2500"},
                      FixedCase{10, 1, 300.0, "     300.0"}, FixedCase{10, 4, nan, "       NaN"},
                      FixedCase{7, 6, 0.5, ".500000"}, FixedCase{8, 6, -0.5, "-.500000"},
                      FixedCase{8, 1, 999999.94, "999999.9"}, FixedCase{8, 1, 999999.96, "********"},
                      FixedCase{10, 1, 1e300, "**********"}));

// Rounding works on the exact binary value, to nearest with ties to even.
INSTANTIATE_TEST_SUITE_P(
    Rounding, FixedField,
    ::testing::Values(FixedCase{4, 2, 0.125, "0.12"}, FixedCase{4, 2, 0.375, "0.38"},
                      FixedCase{4, 2, 2.675, "2.67"}, FixedCase{5, 2, -0.125, "-0.12"},
                      FixedCase{4, 1, 9.96, "10.0"}, FixedCase{3, 1, 9.96, "***"},
                      FixedCase{22, 20, 0.1, "0.10000000000000000555"}));

// Values that round to zero and minus zero keep their sign.
INSTANTIATE_TEST_SUITE_P(
    Sign, FixedField,
    ::testing::Values(FixedCase{9, 6, 0.0000004, " 0.000000"}, FixedCase{9, 6, -0.0000004, "-0.000000"},
                      FixedCase{9, 6, -0.000001, "-0.000001"}, FixedCase{8, 1, -0.04, "    -0.0"},
                      FixedCase{8, 1, -0.0, "    -0.0"}, FixedCase{3, 1, -0.0, "-.0"},
                      FixedCase{8, 1, 0.0, "     0.0"}));

// The "0" before the point of a value below 1 is written only where the field has room.
INSTANTIATE_TEST_SUITE_P(
    LeadingZero, FixedField,
    ::testing::Values(FixedCase{8, 6, 0.5, "0.500000"}, FixedCase{9, 6, 0.5, " 0.500000"},
                      FixedCase{6, 6, 0.5, "******"}, FixedCase{3, 2, 0.125, ".12"},
                      FixedCase{4, 2, -0.125, "-.12"}, FixedCase{2, 2, 0.125, "**"}));

// Without decimals the "0" is part of the text, so the field must have room for it.
INSTANTIATE_TEST_SUITE_P(
    NoDecimals, FixedField,
    ::testing::Values(FixedCase{2, 0, 0.4, "0."}, FixedCase{1, 0, 0.4, "*"},
                      FixedCase{3, 0, -0.4, "-0."}, FixedCase{2, 0, -0.4, "**"},
                      FixedCase{3, 0, 2.5, " 2."}, FixedCase{3, 0, 1.5, " 2."},
                      FixedCase{5, 0, 1234.0, "1234."}, FixedCase{4, 0, 1234.0, "****"}));

// The long form needs 8 columns, or 9 with a minus sign; a narrower field gets Inf or -Inf, and
// one too narrow for that gets asterisks. Thus -inf is "-Infinity" in 9 columns, "-Inf" in 8 and
// "***" in 3. NaN is written without a sign, even for -nan.
INSTANTIATE_TEST_SUITE_P(
    NotFinite, FixedField,
    ::testing::Values(FixedCase{8, 1, inf, "Infinity"}, FixedCase{10, 4, inf, "  Infinity"},
                      FixedCase{9, 1, -inf, "-Infinity"}, FixedCase{8, 1, -inf, "    -Inf"},
                      FixedCase{7, 1, inf, "    Inf"}, FixedCase{3, 1, inf, "Inf"},
                      FixedCase{4, 1, -inf, "-Inf"}, FixedCase{3, 1, -inf, "***"},
                      FixedCase{2, 1, inf, "**"}, FixedCase{3, 1, nan, "NaN"},
                      FixedCase{5, 1, -nan, "  NaN"}, FixedCase{2, 1, nan, "**"}));

// The value comes before the width here, the reverse of FixedCase; the initialisers are
// positional, so swapped numbers would still compile.
struct IntegerCase {
  int32_t value;
  int w;
  const char* field;
};

void PrintTo(const IntegerCase& c, std::ostream* os) {
  *os << "I" << c.w << " of " << c.value << " -> \"" << c.field << "\"";
}

class IntegerField : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IntegerField, Renders) {
  const IntegerCase& c = GetParam();
  std::string out(static_cast<std::size_t>(c.w) + 4, '#');
  const bool fits = smear::render_integer(c.value, c.w, out.data());
  EXPECT_EQ(out.substr(0, static_cast<std::size_t>(c.w)), c.field);
  EXPECT_EQ(out.substr(static_cast<std::size_t>(c.w)), "####") << "wrote past the field";
  EXPECT_EQ(fits, !all_asterisks(c.field));
}

// The minus sign takes a column, so -1 fails in one column and fits in two. INT32_MIN needs 11
// columns, and its magnitude does not fit in an int32_t, which a renderer that negates in 32 bits
// would get wrong.
INSTANTIATE_TEST_SUITE_P(
    Cases, IntegerField,
    ::testing::Values(IntegerCase{3, 5, "    3"}, IntegerCase{0, 1, "0"}, IntegerCase{10, 1, "*"},
                      IntegerCase{-1, 1, "*"}, IntegerCase{-1, 2, "-1"}, IntegerCase{-42, 5, "  -42"},
                      IntegerCase{INT32_MAX, 10, "2147483647"},
                      IntegerCase{INT32_MIN, 11, "-2147483648"},
                      IntegerCase{INT32_MIN, 10, "**********"}));

TEST(FieldLine, JoinsFieldsWithoutSeparators) {
  FieldLine line;
  // The widths 14 + 8 + 42 + 1 add up to 65, so the final digit stands in column 65. Both texts
  // are shorter than their fields and are padded on the left.
  line.char_field("$fermi", 14).fixed_field(300.0, 8, 1).char_field("tmend=", 42).int_field(1, 1);
  const std::string expected =
      std::string(8, ' ') + "$fermi" + "   300.0" + std::string(36, ' ') + "tmend=" + "1";
  EXPECT_EQ(line.view(), expected);
  EXPECT_EQ(line.view().size(), 65u);
  EXPECT_FALSE(line.overflowed());
}

TEST(FieldLine, CharacterFields) {
  FieldLine line;
  // A text longer than its field keeps its first characters; a shorter one moves right, with its
  // own trailing blanks counted as text, so "ab  " in 6 columns gets two blanks in front. text()
  // adds and cuts nothing.
  line.char_field("abcdef", 3).text("|").char_field("ab  ", 6).text("|").text("ab  ");
  EXPECT_EQ(line.view(), "abc|  ab  |ab  ");
}

TEST(FieldLine, NumberThatDoesNotFitMarksTheLine) {
  FieldLine occupation;
  occupation.text(" Occup=").fixed_field(1234.5, 9, 6);
  EXPECT_EQ(occupation.view(), " Occup=*********");
  EXPECT_TRUE(occupation.overflowed());

  FieldLine result;
  // Only the integer is too wide, six digits for five columns; the fields before it must come out
  // unharmed and the line keeps its length of 26 + 10 + 10 + 5 = 51.
  result.text(" temp, E(Fermi) in cycles ").fixed_field(300.0, 10, 1).fixed_field(-0.25, 10, 4).int_field(123456, 5);
  EXPECT_EQ(result.view(), " temp, E(Fermi) in cycles      300.0   -0.2500*****");
  EXPECT_EQ(result.view().size(), 51u);
  EXPECT_TRUE(result.overflowed());

  // Infinity and NaN that find room are not conversion failures.
  FieldLine special;
  special.fixed_field(-inf, 10, 4).fixed_field(nan, 10, 4);
  EXPECT_EQ(special.view(), " -Infinity       NaN");
  EXPECT_FALSE(special.overflowed());
}

TEST(RenderFixedNatural, TakesTheWidthTheValueNeeds) {
  // Ample room: the largest double has 309 digits before the point.
  char out[400];
  // The render call returns the length and fills the buffer before the string is built from it, so
  // no terminating zero is needed.
  auto natural = [&](double v, int d) { return std::string(out, smear::render_fixed_natural(v, d, out)); };
  EXPECT_EQ(natural(0.5, 6), "0.500000");
  EXPECT_EQ(natural(-0.04, 1), "-0.0");
  EXPECT_EQ(natural(5000.0, 1), "5000.0");
  // The nearest double to 2.675 lies just below it, so it rounds down.
  EXPECT_EQ(natural(2.675, 2), "2.67");
  EXPECT_EQ(natural(-inf, 4), "-Infinity");
  EXPECT_EQ(natural(nan, 4), "NaN");
}

}  // namespace
