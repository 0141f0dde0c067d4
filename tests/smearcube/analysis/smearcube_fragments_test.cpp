// Fragments: the specs and files --fragments takes and those it refuses, their atoms in a
// molecule, and their sums in a run (each the sum of its atoms' populations, to the bit).
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "analysis/fragments.h"
#include "job_dir.h"
#include "base/error.h"
#include "tool/pipeline.h"

using namespace smear::cube;
using smeartest::test_data;

namespace {

// p-benzyne's atoms as the example file lists them: six carbons, then four hydrogens.
std::vector<Atom> benzyne_atoms() {
  std::vector<Atom> atoms;
  for (int k = 0; k < 10; ++k) {
    Atom a;
    a.Z = k < 6 ? 6 : 1;
    a.symbol = k < 6 ? "C" : "H";
    atoms.push_back(a);
  }
  return atoms;
}

struct SpecCase {
  const char* name;
  const char* spec;
  bool file;  // a file's text, not a spec
  std::vector<std::string> names;
  std::vector<std::vector<std::size_t>> atoms;  // 0-based
};
void PrintTo(const SpecCase& c, std::ostream* os) { *os << c.name; }

class FragmentSpecTest : public ::testing::TestWithParam<SpecCase> {};

TEST_P(FragmentSpecTest, GivesTheAtoms) {
  const SpecCase& c = GetParam();
  const std::vector<Fragment> f =
      resolve_fragments(c.file ? parse_fragment_file(c.spec) : parse_fragments(c.spec), benzyne_atoms(), "m");
  ASSERT_EQ(f.size(), c.names.size());
  for (std::size_t k = 0; k < f.size(); ++k) {
    EXPECT_EQ(f[k].name, c.names[k]);
    EXPECT_EQ(f[k].atoms, c.atoms[k]) << f[k].name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Specs, FragmentSpecTest,
    ::testing::Values(
        SpecCase{"ranges_and_indices", "1-3,7:4-6,8", false, {"1", "2"}, {{0, 1, 2, 6}, {3, 4, 5, 7}}},
        SpecCase{"elements_any_case", "c:H", false, {"1", "2"}, {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9}}},
        SpecCase{"out_of_order_and_blanks", " 9, 2 1-1 ", false, {"1"}, {{0, 1, 8}}},
        SpecCase{"one_atom", "10", false, {"1"}, {{9}}},
        SpecCase{"element_beside_indices", "H,1", false, {"1"}, {{0, 6, 7, 8, 9}}},
        SpecCase{"file", "# p-benzyne\nring: 1-6\n\n  caps : 7 8,9-10\n", true, {"ring", "caps"},
                 {{0, 1, 2, 3, 4, 5}, {6, 7, 8, 9}}}),
    [](const auto& info) { return std::string(info.param.name); });

struct RefusalCase {
  const char* name;
  const char* spec;
  bool file;
  const char* reason;
};
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class FragmentRefusalTest : public ::testing::TestWithParam<RefusalCase> {};

// The spec's own faults are found before any file is read; those of a spec that does not
// fit the molecule, on its atoms.
TEST_P(FragmentRefusalTest, SaysWhy) {
  const RefusalCase& c = GetParam();
  std::string reason;
  try {
    resolve_fragments(c.file ? parse_fragment_file(c.spec) : parse_fragments(c.spec), benzyne_atoms(), "m");
  } catch (const std::invalid_argument& e) {
    reason = e.what();
  } catch (const Error& e) {
    reason = e.what();
  }
  EXPECT_EQ(reason, c.reason);
}

INSTANTIATE_TEST_SUITE_P(
    Specs, FragmentRefusalTest,
    ::testing::Values(
        RefusalCase{"empty", "", false, "fragment 1 names no atoms"},
        RefusalCase{"empty_fragment", "1-3::4", false, "fragment 2 names no atoms"},
        RefusalCase{"zero", "0-2", false, "fragment 1: \"0-2\": atoms count from 1"},
        RefusalCase{"backwards", "1:5-3", false, "fragment 2: \"5-3\" runs backwards"},
        RefusalCase{"not_an_item", "1-x", false,
                    "fragment 1: \"1-x\" is not an atom index, a range a-b or an element symbol"},
        RefusalCase{"no_element", "Qq", false,
                    "fragment 1: \"Qq\" is not an atom index, a range a-b or an element symbol"},
        RefusalCase{"negative", "-1", false,
                    "fragment 1: \"-1\" is not an atom index, a range a-b or an element symbol"},
        RefusalCase{"twice_in_one", "1-3,2", false, "m: fragment 1 names atom 2 twice"},
        RefusalCase{"in_two", "1-6:6-10", false, "m: atom 6 is in fragments 1 and 2"},
        RefusalCase{"element_and_index", "C:1", false, "m: atom 1 is in fragments 1 and 2"},
        RefusalCase{"beyond", "1:9-11", false, "m: fragment 2: atom 11 is beyond the file's 10 atoms"},
        RefusalCase{"element_absent", "1-6:Fe", false, "m: fragment 2 names no atom of the file"},
        RefusalCase{"file_line", "ring 1-6\n", true, "line 1 is not \"name: atoms\""},
        RefusalCase{"file_no_name", "ring: 1\n : 2\n", true, "line 2 gives no fragment name"},
        RefusalCase{"file_name_twice", "a: 1\na: 2\n", true, "two fragments are named a"},
        RefusalCase{"file_nothing", "# none\n\n", true, "the file names no fragments"},
        RefusalCase{"file_fragment_empty", "a: 1\nb:\n", true, "fragment b names no atoms"}),
    [](const auto& info) { return std::string(info.param.name); });

// Every partition's sum over a fragment is the sum of its atoms' values, in their order,
// for every density (here with the spin densities and Becke's cells of an unrestricted
// file); the fragment of one atom is that atom.
TEST(FragmentSums, AreTheSumsOfTheirAtoms) {
  Options o;
  o.input = test_data("natural/psi4/p_benzyne_uhf.molden");
  o.write_cube = false;
  o.becke = true;
  o.fragments = parse_fragments("1-3,7:C:10");
  ASSERT_THROW(run_pipeline(o), Error);  // atoms 1-3 are carbons too
  o.fragments = parse_fragments("1-3,7:4-6:10");
  const RunReport r = run_pipeline(o);
  ASSERT_EQ(r.fragments.size(), 3u);
  ASSERT_EQ(r.populations.size(), 3u);  // total, alpha, beta
  for (const FragmentReport& f : r.fragments) {
    ASSERT_EQ(f.densities.size(), r.populations.size());
    for (std::size_t d = 0; d < f.densities.size(); ++d) {
      const DensityPopulations& p = r.populations[d];
      const FragmentPopulations& s = f.densities[d];
      EXPECT_EQ(s.density, p.density);
      double mulliken = 0, loewdin = 0, becke = 0, p_shell = 0;
      for (std::size_t a : f.atoms) {
        mulliken += p.atoms[a - 1].mulliken;
        loewdin += p.atoms[a - 1].loewdin;
        becke += *p.atoms[a - 1].becke;
        p_shell += p.atoms[a - 1].loewdin_by_l[1];
      }
      EXPECT_EQ(s.mulliken, mulliken) << f.name << " " << density_name(p.density);
      EXPECT_EQ(*s.loewdin, loewdin);
      EXPECT_EQ(*s.becke, becke);
      EXPECT_EQ(s.loewdin_by_l[1], p_shell);
    }
  }
  EXPECT_EQ(r.fragments[2].atoms, std::vector<std::size_t>{10});
  EXPECT_EQ(r.fragments[2].densities[0].mulliken, r.populations[0].atoms[9].mulliken);
}

}  // namespace
