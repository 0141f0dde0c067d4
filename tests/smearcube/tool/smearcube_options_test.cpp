// smearcube's command line: the options table as the parser reads it.
#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "analysis/functionals.h"
#include "tool/options.h"

using namespace smear::cube;

namespace {

// Builds the argc and argv that parse_options reads, as main would receive them, from the words of
// one case. The vector is taken by value, so the case's own strings stay unchanged.
Options parse(std::vector<std::string> args) {
  // The program name takes the place of argv[0]. It has to go in before any pointer is taken,
  // because inserting at the front moves or reallocates the strings.
  args.insert(args.begin(), "smearcube");
  std::vector<char*> argv;
  // The loop goes by reference so that each pointer leads into a string held by args, which lives
  // until parse returns. A pointer into a copy would dangle after its turn of the loop.
  for (std::string& a : args) argv.push_back(a.data());
  return parse_options(static_cast<int>(argv.size()), argv.data());
}

// One accepted command line. The name also becomes part of the test's name, so it must be unique
// in the suite and hold only letters, digits and underscores.
struct ParseCase {
  const char* name;
  std::vector<std::string> args;
  // Returns nothing, which lets a check use the ASSERT macros. A failed one leaves the lambda
  // only, and here nothing runs after it.
  std::function<void(const Options&)> check;
};
// googletest finds this overload by the argument's namespace and shows the case's name in its
// messages instead of the raw bytes of the struct.
void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class OptionsParseTest : public ::testing::TestWithParam<ParseCase> {};

// Each case is parsed afresh, so no setting carries over from one to the next. An exception out of
// parse fails the test, which makes being accepted part of what is checked.
TEST_P(OptionsParseTest, SetsWhatTheRowSays) { GetParam().check(parse(GetParam().args)); }

INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsParseTest,
    ::testing::Values(
        ParseCase{"defaults", {},
                  [](const Options& o) {
                    // With no file named, input holds a default name while inputs stays empty, so
                    // the two together tell a default from a file the user gave.
                    EXPECT_EQ(o.input, "molden.input");
                    EXPECT_TRUE(o.inputs.empty());
                    EXPECT_EQ(o.output, "fod.cube");
                    EXPECT_TRUE(o.write_cube);
                  }},
        ParseCase{"value_in_the_same_word", {"--spacing=0.3", "--threads=3"},
                  [](const Options& o) {
                    // Compared exactly, without a tolerance: the text 0.3 must be converted to the
                    // same double as the literal.
                    EXPECT_EQ(o.spacing, 0.3);
                    EXPECT_EQ(o.threads, 3);
                  }},
        ParseCase{"short_names", {"-j", "2", "-o", "x.cube", "-q"},
                  [](const Options& o) {
                    EXPECT_EQ(o.threads, 2);
                    EXPECT_EQ(o.output, "x.cube");
                    // Records that -o was really typed, which the name alone could not tell if
                    // someone typed the default one.
                    EXPECT_TRUE(o.output_given);
                    EXPECT_TRUE(o.quiet);
                  }},
        ParseCase{"png_takes_a_png_name", {"--png", "pic.png", "a.molden"},
                  [](const Options& o) {
                    EXPECT_TRUE(o.png);
                    // The value of --png is optional. Here the next word is taken as the picture's
                    // name and the one after it is left as an input; in the case below the word
                    // following --png is itself the input.
                    EXPECT_EQ(o.png_file, "pic.png");
                    EXPECT_EQ(o.inputs, std::vector<std::string>{"a.molden"});
                  }},
        ParseCase{"png_leaves_other_words", {"--png", "a.molden"},
                  [](const Options& o) {
                    EXPECT_TRUE(o.png);
                    // A picture is asked for without a name: png is set, png_file stays empty, and
                    // a.molden is not swallowed as the value.
                    EXPECT_EQ(o.png_file, "");
                    EXPECT_EQ(o.input, "a.molden");
                  }},
        ParseCase{"png_timeout", {"--png-timeout", "0.5"}, [](const Options& o) { EXPECT_EQ(o.png_timeout, 0.5); }},
        ParseCase{"png_timeout_by_default", {}, [](const Options& o) { EXPECT_EQ(o.png_timeout, 120.0); }},
        ParseCase{"explicit_grid", {"--origin", "0,-1,2.5", "--step", "0.1", "--points=2,3,4"},
                  [](const Options& o) {
                    EXPECT_EQ(*o.origin, (Vec3{0.0, -1.0, 2.5}));
                    EXPECT_EQ(*o.step, 0.1);
                    EXPECT_EQ(*o.counts, (std::array<std::size_t, 3>{2, 3, 4}));
                  }},
        ParseCase{"views_and_auto_isovalue", {"--view", "tilt", "--isovalue", "auto"},
                  [](const Options& o) {
                    EXPECT_EQ(o.view, "tilt");
                    EXPECT_TRUE(o.isovalue_auto);
                    // isovalue_given stands for a number typed by the user, so auto leaves it
                    // false.
                    EXPECT_FALSE(o.isovalue_given);
                  }},
        // The last --isovalue decides; a number given is kept for every density.
        ParseCase{"isovalue_given_after_auto", {"--isovalue", "auto", "--isovalue", "0.01", "--png-caption", "none"},
                  [](const Options& o) {
                    // The number clears the flag that the earlier auto had set, so the two flags
                    // are not left true together.
                    EXPECT_FALSE(o.isovalue_auto);
                    EXPECT_TRUE(o.isovalue_given);
                    EXPECT_EQ(o.isovalue, 0.01);
                    EXPECT_FALSE(o.png_caption);
                  }},
        ParseCase{"view_by_angles", {"--view=10,-20,30.5", "-qq", "--large"},
                  [](const Options& o) {
                    // Three numbers are stored as the view named "angles", with the values
                    // themselves in view_angles. The minus sign inside the value does not start an
                    // option.
                    EXPECT_EQ(o.view, "angles");
                    EXPECT_EQ(o.view_angles, (Vec3{10.0, -20.0, 30.5}));
                    // -qq in one word counts as -q twice: the first sets quiet, the second adds
                    // errors_only.
                    EXPECT_TRUE(o.quiet && o.errors_only && o.large);
                  }},
        ParseCase{"several_files", {"a.molden", "--density", "spin", "b.molden"},
                  [](const Options& o) {
                    // An option and its value may stand between files. The files keep their order,
                    // and input is the first of them.
                    EXPECT_EQ(o.inputs, (std::vector<std::string>{"a.molden", "b.molden"}));
                    EXPECT_EQ(o.input, "a.molden");
                    EXPECT_EQ(o.density, DensityKind::spin);
                  }},
        ParseCase{"odd_density_and_becke", {"--density", "unpaired-nl", "--partition=becke"},
                  [](const Options& o) {
                    EXPECT_EQ(o.density, DensityKind::unpaired_nl);
                    EXPECT_TRUE(o.becke);
                    EXPECT_FALSE(o.mbis);
                  }},
        // A list names partitions in any order; a second --partition adds its own.
        ParseCase{"partitions_listed", {"--partition", "mbis,becke"},
                  [](const Options& o) { EXPECT_TRUE(o.becke && o.mbis); }},
        ParseCase{"partitions_given_twice", {"--partition", "mbis", "--partition=becke"},
                  [](const Options& o) { EXPECT_TRUE(o.becke && o.mbis); }},
        ParseCase{"mbis_alone", {"--partition", "mbis"}, [](const Options& o) { EXPECT_TRUE(o.mbis && !o.becke); }},
        // A scan ends on T2 though STEP does not add up to it exactly in binary, and
        // writes no cube.
        ParseCase{"temperature_scan", {"--fod", "1000:1300:0.1"},
                  [](const Options& o) {
                    // (1300 - 1000) / 0.1 = 3000 steps make 3001 temperatures with both ends. The
                    // count is asserted first because front and back of an empty vector are
                    // undefined.
                    ASSERT_EQ(o.fod_scan.size(), 3001u);
                    EXPECT_EQ(o.fod_scan.front(), 1000.0);
                    // The last temperature may carry rounding from the step, hence a tolerance
                    // where the first one is compared exactly.
                    EXPECT_NEAR(o.fod_scan.back(), 1300.0, 1e-9);
                    EXPECT_FALSE(o.fod_temperature);
                    EXPECT_FALSE(o.write_cube);
                  }},
        ParseCase{"scan_of_one_temperature_is_one", {"--fod", "5000:5000:100"},
                  [](const Options& o) {
                    // Equal ends give one temperature whatever the step. Such a range fills the
                    // scan and the single temperature alike, and unlike a longer scan it still
                    // writes a cube.
                    EXPECT_EQ(o.fod_scan, std::vector<double>{5000.0});
                    // An optional compared with a plain number is unequal when it is empty, so
                    // this checks both that the temperature is set and its value.
                    EXPECT_EQ(o.fod_temperature, 5000.0);
                    EXPECT_TRUE(o.write_cube);
                  }},
        ParseCase{"later_fod_wins", {"--fod", "1000:2000:500", "--fod", "3000"},
                  [](const Options& o) {
                    // The single temperature drops the scan of 1000, 1500 and 2000 given before
                    // it, and the cube that the scan would have turned off is written again.
                    EXPECT_TRUE(o.fod_scan.empty());
                    EXPECT_EQ(o.fod_temperature, 3000.0);
                    EXPECT_TRUE(o.write_cube);
                  }},
        ParseCase{"standard_input", {"-", "-o", "-x.cube"},
                  [](const Options& o) {
                    // A lone dash is an input and not an option. The word after -o is its value
                    // even when it begins with a dash.
                    EXPECT_EQ(o.inputs, std::vector<std::string>{"-"});
                    EXPECT_EQ(o.output, "-x.cube");
                  }},
        ParseCase{"end_of_options", {"-q", "--", "--json", "-o"},
                  [](const Options& o) {
                    // Options before the bare -- still count. After it each word is a file name,
                    // so --json and -o land in inputs and leave their own settings untouched.
                    EXPECT_TRUE(o.quiet);
                    EXPECT_EQ(o.inputs, (std::vector<std::string>{"--json", "-o"}));
                    EXPECT_EQ(o.json, "");
                    EXPECT_FALSE(o.output_given);
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// One refused command line with the whole text of its error. A change of wording in the parser has
// to be repeated here.
struct RefusalCase {
  const char* name;
  std::vector<std::string> args;
  const char* message;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class OptionsRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// Only a UsageError is caught; an exception of another type leaves the body and fails the test as
// well.
TEST_P(OptionsRefusalTest, SaysWhy) {
  try {
    parse(GetParam().args);
    // Reached when the parser accepted the words. FAIL returns at once, so the checks in the
    // handler are not run for such a case.
    FAIL() << "parsed";
  } catch (const UsageError& e) {
    // Compares characters; EXPECT_EQ on two C strings would compare their addresses.
    EXPECT_STREQ(e.what(), GetParam().message);
    EXPECT_EQ(e.line(), 0);
  }
}

// The cases cover both single values and options that do not go together, such as a scan with
// --png. Messages repeat the option as it was typed, so -j 0 is told about -j and not about
// --threads. In a list of partitions the faulty name alone is quoted when it is unknown, but the
// whole list when a name is empty or repeated. The length limit counts temperatures: 1:200000:1
// would give 200000, above the 100000 allowed.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionsRefusalTest,
    ::testing::Values(RefusalCase{"unknown", {"--bogus"}, "unknown option --bogus"},
                      RefusalCase{"flag_with_a_value", {"--no-cube=yes"}, "--no-cube takes no value"},
                      RefusalCase{"missing_value", {"--spacing"}, "--spacing needs a value"},
                      RefusalCase{"empty_png_name", {"--png="}, "--png= needs a file name"},
                      RefusalCase{"not_a_number", {"--margin=wide"}, "--margin takes a number, not \"wide\""},
                      RefusalCase{"view_of_two_angles", {"--view", "10,20"}, "--view takes FACE, TILT or X,Y,Z (degrees)"},
                      RefusalCase{"view_not_a_number", {"--view", "1,2,x"}, "--view takes a number, not \"x\""},
                      RefusalCase{"isovalue_neither", {"--isovalue", "automatic"}, "--isovalue takes a number, not \"automatic\""},
                      RefusalCase{"caption_neither", {"--png-caption", "off"}, "--png-caption takes auto or none"},
                      RefusalCase{"png_timeout_of_zero", {"--png-timeout=0"},
                                  "--png-timeout takes a number of seconds above zero"},
                      RefusalCase{"page_of_a_cube_on_standard_output", {"--html", "-o", "-"},
                                  "--html packs the grid from the cube's file: it does not go with -o -"},
                      RefusalCase{"threads_by_its_short_name", {"-j", "0"}, "-j takes a whole number from 1"},
                      RefusalCase{"unknown_density", {"--density", "radical"},
                                  "--density takes total, alpha, beta, spin, odd, unpaired, unpaired-nl, i-nd or i-d"},
                      RefusalCase{"density_by_its_old_name", {"--density", "odd-nl"},
                                  "--density odd-nl is now named unpaired-nl (each odd-electron density is named "
                                  "for the index it integrates to)"},
                      RefusalCase{"unknown_partition", {"--partition", "hirshfeld"},
                                  "--partition takes becke, mbis or both (becke,mbis), not \"hirshfeld\""},
                      RefusalCase{"unknown_partition_in_a_list", {"--partition", "becke,hirshfeld"},
                                  "--partition takes becke, mbis or both (becke,mbis), not \"hirshfeld\""},
                      RefusalCase{"partition_by_another_case", {"--partition", "MBIS"},
                                  "--partition takes becke, mbis or both (becke,mbis), not \"MBIS\""},
                      RefusalCase{"empty_partition", {"--partition="},
                                  "--partition takes becke, mbis or both (becke,mbis), not an empty list"},
                      RefusalCase{"partition_list_ending_in_a_comma", {"--partition", "becke,"},
                                  "--partition becke,: an empty name in the list (names apart by single commas)"},
                      RefusalCase{"partition_list_of_two_commas", {"--partition", "becke,,mbis"},
                                  "--partition becke,,mbis: an empty name in the list (names apart by single commas)"},
                      RefusalCase{"partition_named_twice", {"--partition", "mbis,becke,mbis"},
                                  "--partition mbis,becke,mbis: mbis is named twice"},
                      RefusalCase{"range_of_two", {"--fod", "1000:2000"}, "--fod takes T or T1:T2:STEP, not \"1000:2000\""},
                      RefusalCase{"range_ending_in_a_colon", {"--fod", "1000:2000:"},
                                  "--fod takes T or T1:T2:STEP, not \"1000:2000:\""},
                      RefusalCase{"range_backwards", {"--fod", "2000:1000:100"}, "--fod T1:T2:STEP needs T2 at least T1"},
                      RefusalCase{"range_without_step", {"--fod", "1000:2000:0"}, "--fod T1:T2:STEP needs a STEP above 0"},
                      RefusalCase{"range_from_zero", {"--fod", "0:2000:100"}, "--fod takes temperatures in kelvin above 0"},
                      RefusalCase{"range_too_long", {"--fod", "1:200000:1"},
                                  "--fod T1:T2:STEP gives more than 100000 temperatures"},
                      RefusalCase{"range_not_numbers", {"--fod", "1000:hot:100"}, "--fod takes a number, not \"hot\""},
                      RefusalCase{"scan_with_picture", {"--fod", "1000:2000:500", "--png"},
                                  "--png draws the cube: a temperature scan (--fod T1:T2:STEP) writes none"},
                      RefusalCase{"scan_with_cube_name", {"--fod", "1000:2000:500", "-o", "x.cube"},
                                  "-o names the cube: a temperature scan (--fod T1:T2:STEP) writes none"},
                      RefusalCase{"scan_with_functional", {"--fod", "1000:2000:500", "--functional", "pbe0"},
                                  "--fod and --functional exclude each other"},
                      RefusalCase{"standard_input_among_files",
                                  {"a.molden", "-"},
                                  "standard input (-) is read only as the one input"},
                      RefusalCase{"standard_input_twice",
                                  {"-", "--like", "-"},
                                  "standard input (-) is read once: as the input or by --like"}),
    [](const auto& info) { return std::string(info.param.name); });

// The help lists the functional table, every name of it.
TEST(OptionsUsage, ListsEveryFunctional) {
  const std::string usage = usage_text();
  for (const Functional& f : functionals()) {
    // The spaces on both sides make this a search for the whole name. Without the closing one, pbe
    // would be found inside pbe0.
    std::string entry(" ");
    entry += f.name;
    entry += ' ';
    EXPECT_NE(usage.find(entry), std::string::npos) << f.name;
  }
}

// smearprep's functionals are smearcube's too, at the temperature smearprep writes.
TEST(Functionals, AgreeWithSmearprepsTable) {
  // The check goes one way: each row of smearprep's table must be found among smearcube's
  // functionals, while a functional that only smearcube knows passes unnoticed.
  for (const smear::fermi::FunctionalTemperature& row : smear::fermi::functional_temperatures) {
    const Functional* f = find_functional(row.key);
    // Asserted and not merely expected, since the next lines dereference the pointer.
    ASSERT_NE(f, nullptr) << row.key;
    EXPECT_EQ(f->exact_exchange, row.exact_exchange) << row.key;
    EXPECT_EQ(functional_temperature(*f), row.temperature) << row.key;
  }
}

// The usage text is made from the same table: each option once.
TEST(OptionsUsage, ListsEveryOptionOnce) {
  const std::string usage = usage_text();
  // The names are written out by hand and not taken from the table, so an option dropped from the
  // table fails here. A new option is checked only once its name is added.
  for (const char* name : {"--output", "--png", "--isovalue", "--png-size", "--json", "--quiet", "--density",
                           "--spacing", "--margin", "--origin", "--step", "--points", "--like", "--no-cube",
                           "--convention", "--force", "--partition", "--fod", "--functional", "--unpaired", "--electrons", "--charge",
                           "--write-molden", "--timings", "--threads",
                           "--help", "--version", "--view", "--errors-only", "--large"}) {
    const std::string n = name;
    std::size_t count = 0;
    // The leading space is part of the match, so the name must start a word. Each search resumes
    // one character after the last hit.
    for (std::size_t at = usage.find(" " + n); at != std::string::npos; at = usage.find(" " + n, at + 1)) {
      // The index skips the space and the name to reach the character behind them. If the name
      // ends the text, indexing at size() gives a null character, which is not counted.
      const char after = usage[at + 1 + n.size()];
      // Tells a whole name from the start of a longer one: --png in --png-size is followed by a
      // hyphen and does not count. A mention of an option elsewhere in the help does count if a
      // space comes before it and a space or line end after it, and would fail the test.
      if (after == ' ' || after == '\n') ++count;
    }
    EXPECT_EQ(count, 1u) << name;
  }
}

}  // namespace
