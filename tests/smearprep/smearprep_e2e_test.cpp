// End-to-end runs of smearprep in temporary job directories, with the stand-in kdg on
// PATH; console output, exit status and control compared byte for byte.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;

namespace {

// It stops short of $end on purpose: each test appends the groups it needs and then $end itself,
// so the same head serves both the input and the expected result.
const std::string control_head =
    "$title\n$operating system unix\n$dft\n   functional b3-lyp\n   gridsize   m4\n";
// Its 1000.0 K is a temperature that no test using it expects, so an old line left in place can't
// pass for a new one.
const std::string old_fermi = "$fermi tmstrt=  1000.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=0\n";

// Pads the line with blanks to 90 columns before the newline, because control is compared byte for
// byte. A line for 300 K with the usual tail has 65 characters and gets 25 blanks. The text must
// not exceed 90 characters: the subtraction is unsigned and would wrap to a huge count.
std::string fermi_line(const std::string& text) { return text + std::string(90 - text.size(), ' ') + "\n"; }

std::string smearprep_path() { return SMEARPREP_PATH; }

// One run of smearprep. The label becomes part of the test's name, so it must be unique and hold
// only letters, digits and underscores. The warnings come last because they have a default, which
// lets quiet rows leave them out.
struct ArgumentCase {
  const char* label;
  std::vector<std::string> args;
  const char* functional;  // the functional line of control
  std::string out;         // expected console output
  std::string line;        // expected $fermi line (without padding)
  std::string err = "";    // expected warnings
};

class ArgumentTest : public ::testing::TestWithParam<ArgumentCase> {};

// Puts the old group between the head and $end, runs smearprep once, then rebuilds the whole
// expected control around the new line. A change to any other byte of control therefore fails too.
TEST_P(ArgumentTest, WritesTheExpectedFermiLine) {
  const ArgumentCase& c = GetParam();
  JobDir job;
  const std::string head = std::string("$title\n$dft\n   functional ") + c.functional + "\n";
  job.write("control", head + old_fermi + "$end\n");
  const RunResult r = job.run(smearprep_path(), c.args);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(job.read("control"), head + fermi_line(c.line) + "$end\n");
  // A successful run must leave neither its working files nor its backup behind in the job
  // directory.
  for (const char* name : {".tmpxx", ".smear.lock", "control.before-smearprep"})
    EXPECT_FALSE(job.exists(name)) << name;
}

// The functional's name is printed only when the temperature has to come from the table. A usable
// first argument skips that step, which leaves no_lookup alone as the output.
const std::string lookup_b3lyp = " density functional:b3-lyp\n modifying <control> file\n";
const std::string no_lookup = " modifying <control> file\n";
const std::string ts_tail = " hlcrt=-1.0E0 stop=1.E-99 addTS noerf nue=0";
// The argument is quoted exactly as it was typed. This warning doesn't stop the run: the rows
// using it still expect status 0 and a table temperature.
std::string ignored(const std::string& arg) {
  return "smearprep: argument 1 \"" + arg +
         "\" gives no temperature of 10 K or more: the functional's is used (write an exponent with a capital E: "
         "1.5E3)\n";
}
// Expected when a table key is only a part of the functional's name, as tpss is in tpssh. The
// temperature appears here without the padding it has in the $fermi line: "5000.0" against "
// 5000.0".
std::string matched(const std::string& name, const std::string& key, const std::string& t) {
  return "smearprep: the functional \"" + name + "\" was matched by the table's \"" + key + "\" (" + t +
         " K); give the temperature as the first argument if it should differ\n";
}

// The rows 10 and 9.99 pin the lower limit from both sides. A blank argument counts as none and
// draws no warning, while -nots in first place is taken as a bad temperature, so addTS stays. The
// temperature fills a field of eight: 123456.7 just fits, and 2500000.0 widens it instead of being
// cut. With -nots second, addTS goes and a zero count is written as nue= with six blanks before
// the 0.
INSTANTIATE_TEST_SUITE_P(
    Arguments, ArgumentTest,
    ::testing::Values(
        ArgumentCase{"none", {}, "b3-lyp", lookup_b3lyp, "$fermi tmstrt=  9000.0" + ts_tail},
        ArgumentCase{"t300", {"300"}, "b3-lyp", no_lookup, "$fermi tmstrt=   300.0" + ts_tail},
        ArgumentCase{"t10", {"10"}, "b3-lyp", no_lookup, "$fermi tmstrt=    10.0" + ts_tail},
        ArgumentCase{"t9_99", {"9.99"}, "b3-lyp", lookup_b3lyp, "$fermi tmstrt=  9000.0" + ts_tail, ignored("9.99")},
        ArgumentCase{"t_equals_300K", {"T=300K"}, "b3-lyp", no_lookup, "$fermi tmstrt=   300.0" + ts_tail},
        ArgumentCase{"exponent", {"1.5E3"}, "b3-lyp", no_lookup, "$fermi tmstrt=  1500.0" + ts_tail},
        ArgumentCase{"lower_case_e", {"3e2"}, "pbe0", " density functional:pbe0\n" + no_lookup,
                     "$fermi tmstrt= 10000.0" + ts_tail, ignored("3e2")},
        ArgumentCase{"lower_case_exponent", {"1.5e3"}, "b3-lyp", lookup_b3lyp, "$fermi tmstrt=  9000.0" + ts_tail,
                     ignored("1.5e3")},
        ArgumentCase{"negative", {"-300"}, "b3-lyp", lookup_b3lyp, "$fermi tmstrt=  9000.0" + ts_tail,
                     ignored("-300")},
        ArgumentCase{"option_typo", {"--bogus"}, "b3-lyp", lookup_b3lyp, "$fermi tmstrt=  9000.0" + ts_tail,
                     ignored("--bogus")},
        ArgumentCase{"blank_argument", {"   "}, "b3-lyp", lookup_b3lyp, "$fermi tmstrt=  9000.0" + ts_tail},
        ArgumentCase{"key_inside_name", {}, "tpssh", " density functional:tpssh\n" + no_lookup,
                     "$fermi tmstrt=  5000.0" + ts_tail, matched("tpssh", "tpss", "5000.0")},
        ArgumentCase{"both_warnings", {"1.5e3"}, "revpbe0", " density functional:revpbe0\n" + no_lookup,
                     "$fermi tmstrt= 10000.0" + ts_tail, ignored("1.5e3") + matched("revpbe0", "pbe0", "10000.0")},
        ArgumentCase{"nots_alone", {"-nots"}, "b3-lyp", lookup_b3lyp, "$fermi tmstrt=  9000.0" + ts_tail,
                     ignored("-nots")},
        ArgumentCase{"nots_second", {"300", "-nots"}, "b3-lyp", no_lookup,
                     "$fermi tmstrt=   300.0 hlcrt=-1.0E0 stop=1.E-99 noerf nue=      0"},
        ArgumentCase{"hot", {"123456.7"}, "b3-lyp", no_lookup, "$fermi tmstrt=123456.7" + ts_tail},
        ArgumentCase{"too_hot", {"2500000"}, "b3-lyp", no_lookup, "$fermi tmstrt=2500000.0" + ts_tail}),
    [](const auto& info) { return std::string(info.param.label); });

TEST(SmearprepControl, OpenShellCountFromUhf) {
  struct Case {
    const char* uhf;
    const char* tail;
  };
  // The count is the first item found, so a blank first line is skipped, and words after the
  // number or a carriage return do no harm. Two digits must come through whole.
  for (const Case c : {Case{"\n3\n", "nue=3"}, Case{"  2 more\n", "nue=2"}, Case{"12\n", "nue=12"},
                       Case{"5\r\n", "nue=5"}}) {
    JobDir job;
    job.write("control", control_head + old_fermi + "$end\n");
    job.write(".UHF", c.uhf);
    const RunResult r = job.run(smearprep_path(), {"300"});
    EXPECT_EQ(r.status, 0) << c.uhf;
    EXPECT_EQ(r.err, "") << "a wide count is written whole, without a report";
    EXPECT_EQ(job.read("control"),
              control_head + fermi_line(std::string("$fermi tmstrt=   300.0 hlcrt=-1.0E0 stop=1.E-99 addTS noerf ") +
                                        c.tail) +
                  "$end\n");
    // The count file is input only and has to survive the run as it was.
    EXPECT_EQ(job.read(".UHF"), c.uhf);
  }
}

// An unusable .UHF ends the run with the same number as exit status and in the message. The empty
// standard output places the stop ahead of the "modifying" message.
TEST(SmearprepControl, UnreadableUhfStopsWithControlUnchanged) {
  struct Case {
    const char* uhf;
    int status;
    const char* report;
  };
  // An empty file and one with only blanks both count as end of file. Letters are a syntax error,
  // but 2.5 is a conversion error, since it is a number without being a whole one.
  for (const Case c : {Case{"", 24, "end-of-file during read"}, Case{"\n \n", 24, "end-of-file during read"},
                       Case{"abc\n", 59, "list-directed I/O syntax error"},
                       Case{"2.5\n", 64, "input conversion error"}}) {
    JobDir job;
    job.write("control", control_head + old_fermi + "$end\n");
    job.write(".UHF", c.uhf);
    const RunResult r = job.run(smearprep_path(), {"300"});
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "smearprep: severe (" + std::to_string(c.status) + "): " + c.report + ", unit 1, file " +
                         job.path(".UHF") + "\n");
    EXPECT_EQ(job.read("control"), control_head + old_fermi + "$end\n");
  }
}

// The later $comment line also contains the word functional and a name that is in the table, so
// taking the last match would print b3-lyp.
TEST(SmearprepControl, FirstFunctionalLineNamesTheFunctional) {
  JobDir job;
  const std::string head = "$dft\n   functional pbe0\n$comment functional b3-lyp\n";
  job.write("control", head + "$end\n");
  EXPECT_EQ(job.run(smearprep_path()).out, " density functional:pbe0\n modifying <control> file\n");

  // A first such line with a single word names no functional, whatever follows.
  JobDir single;
  const std::string lone = "$dft\nfunctional\n   functional pbe0\n$end\n";
  single.write("control", lone);
  const RunResult r = single.run(smearprep_path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " density functional:\n");
  EXPECT_EQ(single.read("control"), lone);
}

// The continuation line belongs to the old group and must go with it, whereas $fermi_other merely
// shares the prefix and must stay. The new line lands just before $end, after the groups that used
// to follow the old one. From then on it is already in its final place, so a repeat reproduces the
// file exactly.
TEST(SmearprepControl, OtherGroupsStayAndASecondRunChangesNothing) {
  JobDir job;
  const std::string after = "$scfconv 7\n$fermi_other keep me\n";
  job.write("control", control_head + old_fermi + "  continued fermi group line\n" + after + "$end\n");
  ASSERT_EQ(job.run(smearprep_path(), {"4000"}).status, 0);
  const std::string once = job.read("control");
  EXPECT_EQ(once, control_head + after + fermi_line("$fermi tmstrt=  4000.0" + ts_tail) + "$end\n");
  ASSERT_EQ(job.run(smearprep_path(), {"4000"}).status, 0);
  EXPECT_EQ(job.read("control"), once);
}

// Runs that cannot write a sound $fermi line are refused before control changes.
struct RefusalCase {
  const char* label;
  std::vector<std::string> args;
  const char* control;  // nullptr: no control at all; "DIR": control is a directory
  bool with_kdg;
  std::string out;
  std::string err;
};

class RefusalTest : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RefusalTest, SaysWhyAndChangesNothing) {
  const RefusalCase& c = GetParam();
  JobDir job;
  // A std::string can't be built from a null pointer, so a missing control becomes empty here.
  // Later checks must test c.control itself to tell the two apart.
  const std::string control = c.control ? c.control : "";
  if (control == "DIR") {
    ASSERT_EQ(::mkdir(job.path("control").c_str(), 0755), 0);
  } else if (c.control) {
    job.write("control", control);
  }
  const RunResult r = job.run(smearprep_path(), c.args, {}, c.with_kdg);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, c.out);
  EXPECT_EQ(r.err, c.err);
  // A directory has no content to compare, so that case rests on the status and messages alone.
  if (c.control && control != "DIR") EXPECT_EQ(job.read("control"), control);
  // A refused run must not create the file it complained about.
  if (!c.control) EXPECT_FALSE(job.exists("control"));
  EXPECT_FALSE(job.exists(".tmpxx"));
}

const char* const with_b3lyp = "$title\n$dft\n   functional b3-lyp\n$fermi tmstrt=1000.0\n$end\n";
const std::string no_table_entry = "; give the temperature in kelvin as the first argument\n";

// None of the expected outputs contains the "modifying" message, so each refusal comes before that
// step. In the row with argument 5, the value is below 10 and the table lookup fails as well; only
// the missing temperature is reported, without the warning about the ignored argument.
INSTANTIATE_TEST_SUITE_P(
    Refusals, RefusalTest,
    ::testing::Values(
        RefusalCase{"no_control", {"300"}, nullptr, true, "",
                    "smearprep: no control file here: run smearprep in a TURBOMOLE job directory\n"},
        RefusalCase{"control_is_a_directory", {"300"}, "DIR", true, "",
                    "smearprep: no control file here: run smearprep in a TURBOMOLE job directory\n"},
        RefusalCase{"no_kdg", {"300"}, with_b3lyp, false, "",
                    "smearprep: kdg not found on PATH: put TURBOMOLE's scripts directory on PATH\n"},
        RefusalCase{"functional_not_in_table", {}, "$dft\n   functional r2scan-3c\n$end\n", true,
                    " density functional:r2scan-3c\n",
                    "smearprep: no temperature: the functional \"r2scan-3c\" is not in the table" + no_table_entry},
        RefusalCase{"keys_are_case_sensitive", {"5"}, "$dft\n   functional PBE0\n$end\n", true,
                    " density functional:PBE0\n",
                    "smearprep: no temperature: the functional \"PBE0\" is not in the table" + no_table_entry},
        RefusalCase{"no_functional", {}, "$title\n$scfconv 7\n$end\n", true, " density functional:\n",
                    "smearprep: no temperature: control names no functional" + no_table_entry}),
    [](const auto& info) { return std::string(info.param.label); });

// The information options answer on standard output and touch nothing, wherever they run.
TEST(SmearprepControl, HelpAndVersionTouchNothing) {
  // The extra -nots checks that an information option in first place decides the run, whatever
  // follows it.
  for (const char* arg : {"-h", "--help", "-V", "--version"}) {
    JobDir job;
    job.write("control", with_b3lyp);
    const RunResult r = job.run(smearprep_path(), {arg, "-nots"});
    EXPECT_EQ(r.status, 0) << arg;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(job.read("control"), with_b3lyp);
    // Separates -V and --version from the help options. For -h, index 2 is the terminating null,
    // so the read stays inside the string.
    if (arg[1] == 'V' || arg[2] == 'v') {
      EXPECT_EQ(r.out, "smearprep " SMEAR_VERSION "\n");
    } else {
      // Searching backwards from position 0 can match only at the start, which makes this a prefix
      // test.
      EXPECT_EQ(r.out.rfind("usage: smearprep [TEMPERATURE [-nots]]\n", 0), 0u) << r.out;
      for (const char* word : {"-nots", ".UHF", "pbeh-3c 13400 K", "Exit status", "24", "59", "64"})
        EXPECT_NE(r.out.find(word), std::string::npos) << word;
      // The text is fixed to the byte, also where it is made from the functional table.
      EXPECT_EQ(r.out, smeartest::read_file(SMEAR_TEST_DATA "/help/smearprep.txt"));
    }
  }
  // Help has to work without a control file and must not create one.
  JobDir empty;
  EXPECT_EQ(empty.run(smearprep_path(), {"--help"}).status, 0);
  EXPECT_FALSE(empty.exists("control"));
}

// A kdg that leaves the old group or end behind (here: Windows line endings, which the
// stand-in does not take as "$end") would hide the new line after the old end.
TEST(SmearprepControl, OldEndLeftByKdgIsReported) {
  JobDir job;
  job.write("control", "$title\r\n$dft\r\n   functional b3-lyp\r\n$end\r\n");
  const RunResult r = job.run(smearprep_path(), {"300"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, " modifying <control> file\n");
  EXPECT_EQ(r.err,
            "smearprep: control still holds an old $fermi or $end line (line 4) after kdg; check kdg and the "
            "file's line endings; control restored\n");
  EXPECT_EQ(job.read("control"), "$title\r\n$dft\r\n   functional b3-lyp\r\n$end\r\n");
  EXPECT_FALSE(job.exists("control.before-smearprep"));
}

// What smearprep writes, smearix reads back.
class WorkflowTest : public ::testing::TestWithParam<const char*> {};

// Starts from a control without any $fermi group, so the line that smearix reads can only come
// from smearprep. The parameter is passed on as typed and turned into a number only for the
// comparison.
TEST_P(WorkflowTest, SmearixReadsTheTemperatureThatWasWritten) {
  JobDir job;
  job.write("control", control_head + "$end\n");
  ASSERT_EQ(job.run(smearprep_path(), {GetParam()}).status, 0);
  job.copy_in(smeartest::test_data("molden/ch3.molden"), "orbitals.molden");
  const RunResult r = job.run(smeartest::smearix_path());
  ASSERT_EQ(r.status, 0) << r.err;
  char field[16];
  // Ten columns with one decimal, so 4321.5 gets four leading blanks and 2500000.0 gets one.
  std::snprintf(field, sizeof field, "%10.1f", std::stod(GetParam()));
  EXPECT_NE(r.out.find(std::string(" temp, E(Fermi) in cycles ") + field), std::string::npos) << r.out;
}

// The last two values fill and overflow the eight-column field in control, where a reader relying
// on fixed columns would lose digits.
INSTANTIATE_TEST_SUITE_P(Temperatures, WorkflowTest, ::testing::Values("4321.5", "123456.7", "2500000"));

}  // namespace
