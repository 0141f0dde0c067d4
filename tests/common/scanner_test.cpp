#include "scanner.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

namespace {

using smear::readaa;
using smear::readl;

// Compares two doubles bit for bit, so that 0.30000000000000004 is not 0.3 and
// minus zero is not zero.
::testing::AssertionResult SameBits(double expected, double actual) {
  if (std::bit_cast<uint64_t>(expected) == std::bit_cast<uint64_t>(actual))
    return ::testing::AssertionSuccess();
  char text[128];
  std::snprintf(text, sizeof text, "expected %.17g, got %.17g", expected, actual);
  return ::testing::AssertionFailure() << text;
}

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double untouched = 99.0;

struct ScanCase {
  const char* text;            // the record text, blank-padded to `length`
  int32_t length;
  std::vector<double> values;  // the numbers readl collects
  int32_t first;               // readaa from position 1
  int32_t stop;
};

void PrintTo(const ScanCase& c, std::ostream* os) {
  *os << "\"" << c.text << "\" in " << c.length << " characters";
}

class ScanRecord : public ::testing::TestWithParam<ScanCase> {};

TEST_P(ScanRecord, FindsNumbersPositionsAndValues) {
  const ScanCase& c = GetParam();
  std::string text = c.text;
  ASSERT_LE(text.size(), static_cast<std::size_t>(c.length));
  text.resize(static_cast<std::size_t>(c.length), ' ');
  // A buffer of exactly the record length, so that a read past its end is a bug the
  // sanitizer build catches.
  const std::vector<char> rec(text.begin(), text.end());

  const smear::ScanHit hit = readaa(rec.data(), c.length, 1);
  EXPECT_EQ(hit.first, c.first);
  EXPECT_EQ(hit.stop, c.stop);
  EXPECT_TRUE(SameBits(c.values.empty() ? 0.0 : c.values[0], hit.value));

  // Room for every number a record of this length can hold, the trailing 0 and one
  // slot that must stay as it was.
  const int32_t capacity = c.length / 2 + 1;
  std::vector<double> slots(static_cast<std::size_t>(capacity) + 1, untouched);
  const int32_t count = readl(rec.data(), c.length, slots.data(), capacity);
  ASSERT_EQ(count, static_cast<int32_t>(c.values.size()));
  for (std::size_t i = 0; i < c.values.size(); ++i)
    EXPECT_TRUE(SameBits(c.values[i], slots[i])) << "slot " << i + 1;
  EXPECT_TRUE(SameBits(0.0, slots[static_cast<std::size_t>(count)])) << "slot after the last number";
  EXPECT_EQ(slots[static_cast<std::size_t>(count) + 1], untouched);
}

INSTANTIATE_TEST_SUITE_P(
    TwentyCharacters, ScanRecord,
    ::testing::Values(
        ScanCase{"300", 20, {300}, 1, 4},
        ScanCase{"  -1.5E-3 7", 20, {-0.0015, 7}, 3, 10},
        ScanCase{"1.5E3", 20, {1500}, 1, 6},
        ScanCase{"1.5E+3", 20, {1500}, 1, 7},
        ScanCase{"1.5D-03", 20, {0.0015}, 1, 8},
        ScanCase{"1.5E3-", 20, {0.0015}, 1, 7},
        ScanCase{"1.5E3.5", 20, {1.5e35}, 1, 8},
        ScanCase{"1.5e3", 20, {1.5}, 1, 6},
        ScanCase{"1.5 E3", 20, {1.5, 3}, 1, 4},
        ScanCase{"2.5D2x", 20, {250}, 1, 7},
        ScanCase{"12abcE5", 20, {1200000}, 1, 8},
        ScanCase{"2E", 20, {2}, 1, 3},
        ScanCase{"E5 6", 20, {5, 6}, 2, 3},
        ScanCase{"-.5", 20, {-0.5}, 1, 4},
        ScanCase{"--5", 20, {-5}, 2, 4},
        ScanCase{"- 5", 20, {5}, 3, 4},
        ScanCase{"3-4", 20, {3}, 1, 4},
        ScanCase{"-5-3", 20, {-5}, 1, 5},
        ScanCase{"1.2.3 4", 20, {1.2, 4}, 1, 6},
        ScanCase{"1.5,2.5 7", 20, {1.5, 7}, 1, 8},
        ScanCase{"12345678901", 20, {1234567890}, 1, 12},
        ScanCase{"0.123456789012", 20, {0.12345678900000004}, 1, 15},
        ScanCase{".", 20, {0}, 1, 2},
        ScanCase{"-0", 20, {-0.0}, 1, 3},
        ScanCase{"abc", 20, {}, 0, 0},
        ScanCase{" Ene= -0.4321", 20, {-0.43210000000000004}, 7, 14},
        ScanCase{"0.3", 20, {0.30000000000000004}, 1, 4},
        ScanCase{"1E400", 20, {inf}, 1, 6},
        ScanCase{"", 20, {}, 0, 0},
        // A tab separates nothing, a plus sign and bytes above 127 are plain non-digits.
        ScanCase{"1\t2 3", 20, {1, 3}, 1, 4},
        ScanCase{"+\xb5" "5", 20, {5}, 3, 4},
        // The most numbers a record can hold: one every other position.
        ScanCase{"1 2 3 4 5 6 7 8 9 0", 20, {1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, 1, 2}));

INSTANTIATE_TEST_SUITE_P(
    OtherLengths, ScanRecord,
    ::testing::Values(
        // The last position is never tested as the beginning of a number.
        ScanCase{"    7", 5, {}, 0, 0},
        ScanCase{"   42", 5, {42}, 4, 5},
        ScanCase{"   -5", 5, {-5}, 4, 5},
        ScanCase{" 12E3", 5, {12000}, 2, 5},
        ScanCase{"1.5E", 4, {1.5}, 1, 4},
        ScanCase{"7", 1, {}, 0, 0},
        ScanCase{".", 1, {}, 0, 0},
        ScanCase{"-", 1, {}, 0, 0}));

TEST(Readaa, StartAtOrAfterLastPositionFindsNothing) {
  const char rec[] = {'1', ' ', '2', '3'};
  const smear::ScanHit hit = readaa(rec, 4, 4);
  EXPECT_EQ(hit.first, 0);
  EXPECT_EQ(hit.stop, 0);
  EXPECT_TRUE(SameBits(0.0, hit.value));
  EXPECT_EQ(readaa(rec, 4, 3).first, 3);
}

TEST(Readl, StopsWhenOnlyTheSlotForTheTrailingZeroIsLeft) {
  const std::string text = "1 2 3 4 5           ";
  for (int32_t capacity = 1; capacity <= 7; ++capacity) {
    SCOPED_TRACE(capacity);
    std::vector<double> slots(static_cast<std::size_t>(capacity) + 1, untouched);
    const int32_t count = readl(text.data(), 20, slots.data(), capacity);
    const int32_t expected = capacity - 1 < 5 ? capacity - 1 : 5;
    ASSERT_EQ(count, expected);
    for (int32_t i = 0; i < count; ++i) EXPECT_EQ(slots[static_cast<std::size_t>(i)], i + 1.0);
    EXPECT_TRUE(SameBits(0.0, slots[static_cast<std::size_t>(count)]));
    for (std::size_t i = static_cast<std::size_t>(count) + 1; i < slots.size(); ++i)
      EXPECT_EQ(slots[i], untouched) << "slot " << i + 1 << " written";
  }
}

}  // namespace
