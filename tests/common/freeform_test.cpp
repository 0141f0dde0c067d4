/*
 * Checks the list-directed reads read_integer and read_double by writing a small file, opening it
 * as unit 1 and looking at the value returned or at how the process ends. Tables of cases feed two
 * parameterized suites that share one fixture. A stop number in a case serves twice, as the
 * expected exit status and as the number inside the expected report line. Reads that stop run in
 * the child process of EXPECT_EXIT, so the test process lives on.
 */
#include "freeform.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

#include "report_pattern.h"
#include "runtime.h"
#include "unit_file.h"

namespace {

namespace fs = std::filesystem;
using smear::Unit;

using smeartest::whole_line;

// The texts have to match the printed reports word for word. A case with a new stop number needs
// its text added here, or the report is compared against "?".
const char* error_text(int number) {
  switch (number) {
    case 24: return "end-of-file during read";
    case 59: return "list-directed I/O syntax error";
    case 64: return "input conversion error";
    default: return "?";
  }
}

// Free-form reads of unit 1 from `.tmpxout` in a fresh working directory.
class FreeFormRead : public ::testing::Test {
 protected:
  void SetUp() override {
    smear::set_program_name("smearix");
    std::string tmpl = (fs::temp_directory_path() / "freeform_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    old_cwd_ = fs::current_path();
    fs::current_path(tmpl);
    // Read back from the system, not copied from tmpl, so that symbolic links in the temporary
    // path are resolved as in the reported file name.
    dir_ = fs::current_path().string();
  }
  void TearDown() override {
    // The process leaves the directory before it is deleted, so the next test does not start in
    // one that is gone.
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  void open(const std::string& content) {
    // The stream is a temporary that closes at the end of this statement, so the content is in the
    // file before the unit opens it. Binary mode keeps \r\n as given.
    std::ofstream(".tmpxout", std::ios::binary) << content;
    unit_.open(".tmpxout");
  }
  std::string report(int number) const {
    return whole_line("smearix: severe (" + std::to_string(number) + "): " + error_text(number) +
                      ", unit 1, file " + dir_ + "/.tmpxout");
  }

  Unit unit_{1};
  std::string dir_;
  fs::path old_cwd_;
};

struct DoubleCase {
  const char* content;
  int stop;  // 0 when the read succeeds
  double value;
};

struct IntegerCase {
  const char* content;
  // 0 when the read succeeds; otherwise value is not looked at.
  int stop;
  int32_t value;
};

// Going through std::string prints the content quoted and with its newlines and tabs escaped,
// without the pointer value a const char* would add.
void PrintTo(const DoubleCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.content)); }
void PrintTo(const IntegerCase& c, std::ostream* os) { *os << ::testing::PrintToString(std::string(c.content)); }

// FreeFormRead already derives from Test, so the parameter comes in through WithParamInterface;
// TestWithParam would bring a second Test base.
class ReadDouble : public FreeFormRead, public ::testing::WithParamInterface<DoubleCase> {};
class ReadInteger : public FreeFormRead, public ::testing::WithParamInterface<IntegerCase> {};

TEST_P(ReadDouble, ValueOrStop) {
  const DoubleCase& c = GetParam();
  open(c.content);
  if (c.stop == 0) {
    const double v = unit_.read_double();
    // Compared as bits because == takes 0.0 for -0.0, and the case "-0" has to keep its sign.
    EXPECT_EQ(std::bit_cast<uint64_t>(v), std::bit_cast<uint64_t>(c.value)) << v << " vs " << c.value;
  } else {
    EXPECT_EXIT(unit_.read_double(), ::testing::ExitedWithCode(c.stop), report(c.stop));
  }
}

TEST_P(ReadInteger, ValueOrStop) {
  const IntegerCase& c = GetParam();
  open(c.content);
  if (c.stop == 0) {
    EXPECT_EQ(unit_.read_integer(), c.value);
  } else {
    EXPECT_EXIT(unit_.read_integer(), ::testing::ExitedWithCode(c.stop), report(c.stop));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Numbers, ReadDouble,
    ::testing::Values(DoubleCase{"5000\n", 0, 5000.0}, DoubleCase{"5000.0\n", 0, 5000.0},
                      DoubleCase{"5000.\n", 0, 5000.0}, DoubleCase{"5.0E3\n", 0, 5000.0},
                      DoubleCase{"5.0d3\n", 0, 5000.0}, DoubleCase{"5.0Q+3\n", 0, 5000.0},
                      DoubleCase{"5000", 0, 5000.0}, DoubleCase{"-.5\n", 0, -0.5},
                      DoubleCase{"+0.1\n", 0, 0.1}, DoubleCase{"-0\n", 0, -0.0},
                      DoubleCase{"1e-3\n", 0, 0.001}));

// Blank lines before the value are passed over, and a blank, tab, comma, slash or line end closes
// it: "\t2.5,3" gives 2.5.
INSTANTIATE_TEST_SUITE_P(
    Layout, ReadDouble,
    ::testing::Values(DoubleCase{"\n\n   \n\t\n  5000 rest\n", 0, 5000.0},
                      DoubleCase{"5000\r\n", 0, 5000.0}, DoubleCase{"\r\n  \r\n 5000 \r\n", 0, 5000.0},
                      DoubleCase{"\t2.5,3\n", 0, 2.5}, DoubleCase{"2.5/\n", 0, 2.5},
                      DoubleCase{"2.5\t7\n", 0, 2.5}));

// 24 means that nothing but blank lines was found, 59 that the text is no number, 64 that a
// well-formed number does not fit a double, as 1e999. A carriage return counts as part of the line
// end only directly before the newline, so "5\r \n" stops with 59.
INSTANTIATE_TEST_SUITE_P(
    Stops, ReadDouble,
    ::testing::Values(DoubleCase{"", 24, 0}, DoubleCase{"\n  \n\t\n", 24, 0}, DoubleCase{"\r\n", 24, 0},
                      DoubleCase{"abc\n", 59, 0}, DoubleCase{",5\n", 59, 0}, DoubleCase{"/5\n", 59, 0},
                      DoubleCase{"1.2.3\n", 59, 0}, DoubleCase{"12x4\n", 59, 0}, DoubleCase{"-\n", 59, 0},
                      DoubleCase{".\n", 59, 0}, DoubleCase{"Infinity\n", 59, 0}, DoubleCase{"inf\n", 59, 0},
                      DoubleCase{"NaN\n", 59, 0}, DoubleCase{"0x10\n", 59, 0},
                      DoubleCase{"5\r0\n", 59, 0}, DoubleCase{"5\r \n", 59, 0}, DoubleCase{"\r5\n", 59, 0},
                      DoubleCase{"1e999\n", 64, 0}, DoubleCase{"-1d400\n", 64, 0}));

// A well-formed real number stops with 64 even when its value is whole, as "5000." and "1e3" do,
// while "5x" is a syntax error.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReadInteger,
    ::testing::Values(IntegerCase{"\n\n5000\n", 0, 5000}, IntegerCase{"+7,8\n", 0, 7},
                      IntegerCase{"5\r\n", 0, 5}, IntegerCase{"2147483647\n", 0, INT32_MAX},
                      IntegerCase{"-2147483648\n", 0, INT32_MIN}, IntegerCase{"", 24, 0},
                      IntegerCase{"abc\n", 59, 0}, IntegerCase{",5\n", 59, 0}, IntegerCase{"5x\n", 59, 0},
                      IntegerCase{"2.5\n", 64, 0}, IntegerCase{"5000.\n", 64, 0}, IntegerCase{"1e3\n", 64, 0},
                      IntegerCase{"2147483648\n", 64, 0}, IntegerCase{"-2147483649\n", 64, 0},
                      IntegerCase{"99999999999999999999999\n", 64, 0}));

TEST_F(FreeFormRead, EachReadStartsOnTheNextLine) {
  // The first read takes 1 and drops the 2, the second passes over the empty line and takes 3, and
  // the third finds no line after "3 4".
  open("1 2\n\n3 4\n");
  EXPECT_EQ(unit_.read_integer(), 1);
  EXPECT_EQ(unit_.read_double(), 3.0);
  EXPECT_EXIT(unit_.read_integer(), ::testing::ExitedWithCode(24), report(24));
}

TEST_F(FreeFormRead, ValueBeyondTheReadBuffer) {
  // 2097159 blanks stand before the 42. Reading 17 afterwards shows that the position is still
  // right.
  open(std::string((std::size_t{1} << 21) + 7, ' ') + "42\n17\n");
  EXPECT_EQ(unit_.read_integer(), 42);
  EXPECT_EQ(unit_.read_integer(), 17);
}

}  // namespace
