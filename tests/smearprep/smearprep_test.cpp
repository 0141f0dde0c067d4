/*
 * Pins the exact text of the $fermi line, the temperature chosen for a functional name, and the
 * check for lines lost from a control file. A parameterized test feeds names to
 * temperature_for_functional, two tests compare composed lines with expected text, mostly
 * blank-padded to 90 characters, and a table of before and after texts goes through lost_line as
 * string streams. The tests share no state, and one changed blank in a fully compared line fails
 * them.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "end_state.h"
#include "fermi_line.h"

using smear::TextRecord;
using smear::smearprep::compose_fermi_line;
using smear::smearprep::temperature_for_functional;

namespace {

struct Functional {
  const char* name;
  double expected;  // 0.0 (the value passed in) when no key matches
};

class FunctionalTableTest : public ::testing::TestWithParam<Functional> {};

TEST_P(FunctionalTableTest, LastMatchingKeyDecides) {
  double temperature = 0.0;
  temperature_for_functional(TextRecord<90>(GetParam().name), temperature);
  EXPECT_EQ(temperature, GetParam().expected) << GetParam().name;
}

// Case matters: "b3-lyp" gives 9000.0, while "B3-LYP" leaves the starting 0.0. "pbe0" contains
// "pbe" but gets 10000.0 instead of 5000.0, so the order of the keys is part of what is tested.
INSTANTIATE_TEST_SUITE_P(Names, FunctionalTableTest,
                         ::testing::Values(Functional{"pbe", 5000.0}, Functional{"pbe0", 10000.0},
                                           Functional{"pbeh-3c", 13400.0}, Functional{"revpbe0", 10000.0},
                                           Functional{"tpssh", 5000.0}, Functional{"m06-2x", 15800.0},
                                           Functional{"pw6b95", 10600.0}, Functional{"b3-lyp", 9000.0},
                                           Functional{"B3-LYP", 0.0}, Functional{"b3lyp", 0.0},
                                           Functional{"b-p", 0.0}, Functional{"", 0.0}));

// `s` must not exceed 90 characters: the subtraction is unsigned and would wrap to a huge count.
std::string padded(std::string s) { return s + std::string(90 - s.size(), ' '); }

TEST(FermiLine, WorkedExamplesByteForByte) {
  EXPECT_EQ(compose_fermi_line(9000.0, 0, false).view(),
            padded("$fermi tmstrt=  9000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=0"));
  // With the flag true, addTS is absent and six blanks precede the nue value.
  EXPECT_EQ(compose_fermi_line(300.0, 2, true).view(),
            padded("$fermi tmstrt=   300.0 hlcrt=-1.0E0 stop=1.E-99 noerf nue=      2"));
}

TEST(FermiLine, ValuesThatDoNotFitTakeTheWidthTheyNeed) {
  const auto fits = compose_fermi_line(999999.9, 9, false);
  EXPECT_EQ(fits.view(), padded("$fermi tmstrt=999999.9 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=9"));
  // The temperature starts at offset 14, right after "tmstrt=", in a field 8 wide that -99999.9
  // fills exactly.
  EXPECT_EQ(compose_fermi_line(-99999.9, 0, false).view().substr(14, 8), "-99999.9");
  EXPECT_FALSE(fits.overflowed());

  const auto wide = compose_fermi_line(1000000.0, 12, false);
  EXPECT_EQ(wide.view(), padded("$fermi tmstrt=1000000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=12"));
  EXPECT_FALSE(wide.overflowed());
  EXPECT_EQ(compose_fermi_line(-100000.0, -1, true).view(),
            padded("$fermi tmstrt=-100000.0 hlcrt=-1.0E0 stop=1.E-99 noerf nue=      -1"));
  // Past 90 characters the line is written whole.
  const auto huge = compose_fermi_line(1e40, 0, false);
  EXPECT_GT(huge.view().size(), 90u);
  // 41 digits plus ".0" make the 43 characters compared.
  EXPECT_EQ(huge.view().substr(14, 43), "10000000000000000303786028427003666890752.0");
}

// What kdg may take from control: the $fermi group and $end, each with the lines after
// it up to the next line that starts with "$"; anything else gone is reported by its
// line in the old control.
TEST(KeptLines, OnlyTheFermiGroupAndEndMayGo) {
  struct Case {
    const char* before;
    const char* after;
    // 1-based line number in `before`, or 0 when nothing is lost.
    std::size_t gone;
  };
  for (const Case c : {Case{"a\n$fermi x\n  y\n$b\n$end\nz\n", "a\n$b\n", 0},
                       Case{"a\n$fermi x\n  y\n$b\n$end\n", "a\n", 4},
                       Case{"a\n$b\n$end\n", "$b\na\n", 2},
                       Case{"a\r\n$end\r\n", "a\r\n$end\r\n", 0},
                       Case{"a\r\n$end\r\n", "a\n", 1},
                       Case{"a\n$fermi_x\n$end\n", "a\n", 0},
                       Case{"a\nb", "a\n", 2},
                       Case{"", "", 0}}) {
    std::istringstream before(c.before), after(c.after);
    EXPECT_EQ(smear::smearprep::lost_line(before, after), c.gone) << c.before << "|" << c.after;
  }
}

}  // namespace
