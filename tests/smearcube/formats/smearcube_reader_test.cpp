// smearcube's molden reader on the dialects real producers write: one molecule written
// in many styles reads the same; flags, h shells, labels, ghosts and pseudopotentials;
// every real file reads; every bad file fails at a line.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "job_dir.h"
#include "formats/line_source.h"
#include "formats/molden/molden_reader.h"

using namespace smear::cube;

namespace {

// 1.8897 bohr to the angstrom; molecule() divides by it to write the same bond length in angstrom.
constexpr double bohr_per_angstrom = 1.0 / 0.52917721092;

// ---------------------------------------------------------------------------------
// One molecule, many ways of writing it.

struct Style {
  // Only the name lacks a default, so Style{"plain"} is the reference file and a case differs from
  // it just in the fields it sets.
  const char* name;
  bool upper = false, lower = false;  // section names and flags in upper or lower case
  const char* indent = "";            // before every section line
  const char* atoms_unit = "AU";
  const char* flags_before = "";  // before [Atoms]
  const char* flags_after = "[5D]";
  char exponent = 'E';  // 'E', 'D', or '.' for Fortran's -.123E-01
  // Whether a shell line ends in the scale factor 1.00 or right after the count of primitives.
  bool scale = true;
  bool sym = true;
  bool sparse = false;  // coefficients that are zero left out
  const char* labels[2] = {"N", "H"};
  const char* extra_before = "";  // sections between the header and [Atoms]
  const char* extra_after = "";   // sections after [MO]
  bool blank_between_atoms = true;
  bool crlf = false;
};
// GoogleTest finds this overload through the argument's namespace and prints the name in a failure
// instead of the bytes of the struct.
void PrintTo(const Style& s, std::ostream* os) { *os << s.name; }

// Each form keeps the decimal value: 0.125 becomes 1.2500000000E-01, 1.2500000000D-01 or
// .1250000000E+00. That lets expect_same_model ask for equal doubles rather than close ones.
std::string number(double v, char exponent) {
  char buf[64];
  if (exponent != '.') {
    std::snprintf(buf, sizeof buf, "%.10E", v);
    std::string s = buf;
    if (exponent == 'D') std::replace(s.begin(), s.end(), 'E', 'D');
    return s;
  }
  // Fortran's 0PE form: -.1234567890E+01.
  if (v == 0.0) return ".0000000000E+00";
  // The power of ten that brings the mantissa into 0.1 to 1: 5.0 has a logarithm of 0.69, so e is
  // 1 and the text .5000000000E+01. Zero has returned above because its logarithm is minus
  // infinity.
  const int e = static_cast<int>(std::floor(std::log10(std::abs(v)))) + 1;
  // The mantissa is printed as a ten-digit whole number behind a literal point, since printf would
  // put a 0 in front of it. The sign goes first by hand: -0.25 gives -.2500000000E+00.
  std::snprintf(buf, sizeof buf, "%s.%010.0fE%+03d", v < 0 ? "-" : "", std::abs(v) / std::pow(10.0, e) * 1e10, e);
  return buf;
}

// Whatever is passed as the name changes case with it, so in upper case "[Atoms] Angs" also gets
// its unit as ANGS. Lines written without this function, such as the title, labels and Ene=, keep
// their case.
std::string section(const Style& st, std::string name) {
  for (char& c : name) {
    // toupper is undefined for a negative char, hence the step through unsigned char.
    if (st.upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (st.lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return st.indent + name + "\n";
}

// N at the origin and H 1.9 bohr up the z axis; N carries s, p, d and f shells, H one
// s shell; with [5D] 1 + 3 + 5 + 7 + 1 = 17 functions. Three orbitals.
std::string molecule(const Style& st) {
  const auto num = [&](double v) { return number(v, st.exponent); };
  std::string t = section(st, "[Molden Format]") + section(st, "[Title]") + "one molecule, many styles\n";
  t += st.extra_before;
  // An empty string stands for no flag line at all; the same test guards flags_after below.
  if (*st.flags_before) t += section(st, st.flags_before);
  t += section(st, std::string("[Atoms] ") + st.atoms_unit);
  // The letters "ng" occur in Angs and (Angs) but not in AU, (AU) or Bohr. For angstrom the 1.9
  // bohr become 1.9 * 0.52917721092 = 1.005436700748, which the twelve decimals below hold to well
  // within the 1e-11 that expect_same_model allows.
  const double scale = std::string(st.atoms_unit).find("ng") != std::string::npos ? 1.0 / bohr_per_angstrom : 1.0;
  char buf[160];
  // One line per atom: label, running number, atomic number and position. The atomic numbers 7 and
  // 1 stay the same in every style, whatever the labels say.
  std::snprintf(buf, sizeof buf, "%s 1 7 %.12f %.12f %.12f\n%s 2 1 %.12f %.12f %.12f\n", st.labels[0], 0.0, 0.0, 0.0,
                st.labels[1], 0.0, 0.0, 1.9 * scale);
  t += buf;
  t += section(st, "[GTO]");
  const std::string sc = st.scale ? " 1.00\n" : "\n";
  t += "  1 0\n";
  t += " s 2" + sc + " " + num(5.0) + " " + num(0.4) + "\n " + num(0.125) + " " + num(0.7) + "\n";
  t += " p 1" + sc + " " + num(0.8) + " " + num(1.0) + "\n";
  t += " d 1" + sc + " " + num(0.9) + " " + num(1.0) + "\n";
  t += " f 1" + sc + " " + num(1.1) + " " + num(1.0) + "\n";
  // Without this line the "2 0" of the second atom follows the last f primitive directly, and the
  // reader has to see the end of the first atom's shells by itself.
  if (st.blank_between_atoms) t += "\n";
  t += "  2 0\n s 1" + sc + " " + num(0.6) + " " + num(1.0) + "\n\n";
  if (*st.flags_after) t += section(st, st.flags_after);
  t += section(st, "[MO]");
  struct Mo {
    const char* sym;
    double energy;
    const char* spin;
    double occupation;
    // One value for each of the 17 functions, zeros included; the sparse style drops the zeros
    // only when writing.
    std::vector<double> c;
  };
  // Counted from 0, function 0 is the s of N, 1 to 3 its p, 4 to 8 its d, 9 to 15 its f, and 16
  // the s of H. The nonzero values touch all of these shells, so a reader that miscounts the
  // functions of a shell puts some of them in the wrong place.
  const std::vector<Mo> mos = {
      {"1a1", -0.75, "Alpha", 2.0, {0.7, 0.0, 0.2, 0.0, -0.1, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.3}},
      {"2a1", -0.25, "Alpha", 1.0, {0.0, 0.5, 0.0, 0.0, 0.0, 0.0, 0.0, -0.25, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0}},
      {"1e", 0.5, "Beta", 0.0, {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.125, -0.5}},
  };
  for (const Mo& mo : mos) {
    if (st.sym) t += std::string(" Sym= ") + mo.sym + "\n";
    t += " Ene= " + num(mo.energy) + "\n Spin= " + mo.spin + "\n Occup= " + num(mo.occupation) + "\n";
    // Functions are numbered from 1 in the file. Sparse, the third orbital shrinks to two lines,
    // numbers 16 and 17, and the reader must fill the other fifteen with zero.
    for (std::size_t i = 0; i < mo.c.size(); ++i)
      if (!st.sparse || mo.c[i] != 0.0) t += "   " + std::to_string(i + 1) + " " + num(mo.c[i]) + "\n";
  }
  t += st.extra_after;
  // Done last, on the finished text, so that the extra sections get the same line ends as the
  // rest.
  if (st.crlf) {
    std::string r;
    for (char c : t) r += c == '\n' ? std::string("\r\n") : std::string(1, c);
    t = r;
  }
  return t;
}

// Sizes are asserted before the loops index into both models; a failed ASSERT leaves only this
// function, not the test. Symmetry labels are not compared, because the styles without Sym= have
// none to give.
void expect_same_model(const Wavefunction& a, const Wavefunction& b) {
  ASSERT_EQ(b.atoms.size(), a.atoms.size());
  for (std::size_t i = 0; i < a.atoms.size(); ++i) {
    EXPECT_EQ(b.atoms[i].symbol, a.atoms[i].symbol);
    EXPECT_EQ(b.atoms[i].Z, a.atoms[i].Z);
    EXPECT_EQ(b.atoms[i].ghost, a.atoms[i].ghost);
    // Only positions get a tolerance: the angstrom styles go through a rounded decimal and a
    // conversion, while the other numbers are written with the same digits in every style.
    for (int d = 0; d < 3; ++d) EXPECT_NEAR(b.atoms[i].position[d], a.atoms[i].position[d], 1e-11) << "atom " << i;
  }
  ASSERT_EQ(b.shells.size(), a.shells.size());
  for (std::size_t s = 0; s < a.shells.size(); ++s) {
    EXPECT_EQ(b.shells[s].l, a.shells[s].l) << "shell " << s;
    EXPECT_EQ(b.shells[s].atom, a.shells[s].atom) << "shell " << s;
    EXPECT_EQ(b.shells[s].spherical, a.shells[s].spherical) << "shell " << s;
    EXPECT_EQ(b.shells[s].exponents, a.shells[s].exponents) << "shell " << s;
    EXPECT_EQ(b.shells[s].coefficients, a.shells[s].coefficients) << "shell " << s;
  }
  EXPECT_EQ(b.basis_size, a.basis_size);
  ASSERT_EQ(b.orbitals.size(), a.orbitals.size());
  for (std::size_t i = 0; i < a.orbitals.size(); ++i) {
    EXPECT_EQ(b.orbitals[i].energy, a.orbitals[i].energy) << "orbital " << i;
    EXPECT_EQ(b.orbitals[i].occupation, a.orbitals[i].occupation) << "orbital " << i;
    EXPECT_EQ(b.orbitals[i].spin, a.orbitals[i].spin) << "orbital " << i;
    EXPECT_EQ(b.orbitals[i].coefficients, a.orbitals[i].coefficients) << "orbital " << i;
  }
}

class MoldenStyleTest : public ::testing::TestWithParam<Style> {};

TEST_P(MoldenStyleTest, ReadsLikeThePlainFile) {
  // The reference comes from the same writer and reader as the styled file, so a fault common to
  // both would pass the comparison. The checks that follow therefore pin the reference to known
  // values first.
  const Wavefunction plain = read_molden_text(molecule(Style{"plain"})).model;
  ASSERT_EQ(plain.basis_size, 17u);
  ASSERT_EQ(plain.orbitals.size(), 3u);
  EXPECT_EQ(plain.title, "one molecule, many styles");
  // Index 7 is the fourth d function of N, number 8 in the file.
  EXPECT_EQ(plain.orbitals[1].coefficients[7], -0.25);
  EXPECT_EQ(plain.orbitals[2].spin, Spin::beta);
  const std::string text = molecule(GetParam());
  const Wavefunction m = read_molden_text(text).model;
  expect_same_model(plain, m);
  if (GetParam().sym) {
    EXPECT_EQ(m.orbitals[0].symmetry, "1a1");
  }
}

// The style is taken by value, changed and handed back, which lets the table below build its cases
// inside one expression. The lambdas capture nothing and so convert to a plain function pointer.
Style styled(Style s, void (*change)(Style&)) {
  change(s);
  return s;
}

INSTANTIATE_TEST_SUITE_P(
    Styles, MoldenStyleTest,
    ::testing::Values(
        styled({"upper_case"}, [](Style& s) { s.upper = true; }),
        styled({"lower_case"}, [](Style& s) { s.lower = true; }),
        styled({"indented_sections"}, [](Style& s) { s.indent = "  "; }),
        styled({"au_in_parentheses"}, [](Style& s) { s.atoms_unit = "(AU)"; }),
        styled({"bohr"}, [](Style& s) { s.atoms_unit = "Bohr"; }),
        styled({"angstrom"}, [](Style& s) { s.atoms_unit = "Angs"; }),
        styled({"angstrom_in_parentheses"}, [](Style& s) { s.atoms_unit = "(Angs)"; }),
        styled({"flag_before_atoms"},
               [](Style& s) {
                 s.flags_before = "[5D]";
                 // Cleared so that the flag before [Atoms] is the only one; if the reader forgot
                 // it by the time it reaches [GTO], the d and f shells would come out Cartesian.
                 s.flags_after = "";
               }),
        styled({"flags_on_one_line"}, [](Style& s) { s.flags_after = "[5D][7F]"; }),
        styled({"flag_5d7f"}, [](Style& s) { s.flags_after = "[5D7F]"; }),
        styled({"flags_5d10f_and_7f"},
               [](Style& s) {
                 // The reference has seven f functions, so this case passes only if the [7F] read
                 // first is not undone by the 10F that follows later.
                 s.flags_before = "[7F]";
                 s.flags_after = "[5D10F]";
               }),
        styled({"d_exponents"}, [](Style& s) { s.exponent = 'D'; }),
        styled({"fortran_leading_point"}, [](Style& s) { s.exponent = '.'; }),
        styled({"no_scale_field"}, [](Style& s) { s.scale = false; }),
        styled({"no_sym"}, [](Style& s) { s.sym = false; }),
        styled({"sparse_coefficients"}, [](Style& s) { s.sparse = true; }),
        styled({"numbered_labels"},
               [](Style& s) {
                 // The symbols must still equal the reference's N and H, so the digit may not
                 // survive into the model.
                 s.labels[0] = "N1";
                 s.labels[1] = "H2";
               }),
        styled({"lower_case_labels"},
               [](Style& s) {
                 s.labels[0] = "n";
                 s.labels[1] = "h";
               }),
        styled({"no_blank_line_between_atoms"}, [](Style& s) { s.blank_between_atoms = false; }),
        styled({"windows_line_ends"}, [](Style& s) { s.crlf = true; }),
        styled({"unused_sections"},
               [](Style& s) {
                 // These sections stand between the title and [Atoms]; their lines with = signs
                 // and the bare atom count must leave the model untouched.
                 s.extra_before = "[Molpro variables]\n_ENERGY= -56.1\n_DIPX= 0.0\n[N_Atoms]\n 2\n";
                 // Lines such as "1 -0.3" look just like coefficients. If [MO] did not end at
                 // [Charge], they would overwrite the first two coefficients of the last orbital,
                 // which are 0 in the reference. The repeated [Molden Format] and the unknown
                 // section must do no harm either.
                 s.extra_after =
                     "[Charge] (Mulliken)\n 1 -0.3\n 2 0.3\n[SCFCONV]\nscf-first 1 THROUGH 5\n -56.1\n"
                     "[Molden Format]\n[Something New] (AU)\n 1 2 3\n x= 4\n";
               }),
        styled({"cp2k_like"},
               [](Style& s) {
                 // Several deviations at once, to catch those that work alone but not together:
                 // indented upper-case headers, no Sym= lines and only nonzero coefficients.
                 s.indent = " ";
                 s.upper = true;
                 s.atoms_unit = "AU";
                 s.sym = false;
                 s.sparse = true;
               }),
        styled({"openmolcas_like"},
               [](Style& s) {
                 s.atoms_unit = "(AU)";
                 s.labels[0] = "N1";
                 s.labels[1] = "H2";
                 s.scale = false;
                 s.extra_before = "[N_Atoms]\n 2\n";
                 s.extra_after = "[Charge] (Mulliken)\n 1 -0.3\n 2 0.3\n";
               })),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Which flags make which shells spherical, h shells included: [5D] is 5D and 7F, [7F]
// alone leaves d Cartesian, [9G] makes g and h spherical (h has no flag of its own).

struct FlagCase {
  const char* name;
  const char* flags;  // after [GTO]
  // True where the shell of that letter is expected to be spherical.
  bool d, f, g, h;
};
void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

class MoldenFlagTest : public ::testing::TestWithParam<FlagCase> {};

TEST_P(MoldenFlagTest, SetSphericalShellsAndTheBasisSize) {
  const FlagCase& c = GetParam();
  // A single centre carries one shell each of s, d, f, g and h, so each flag shows up in the basis
  // size. The h shell is labelled with a capital H, so shell letters have to be read in either
  // case.
  const Wavefunction m = read_molden_text(std::string("[Atoms] AU\nX 1 0 0 0 0\n[GTO]\n1 0\n s 1 1.0\n 1.0 1.0\n") +
                                    " d 1 1.0\n 1.0 1.0\n f 1 1.0\n 1.0 1.0\n g 1 1.0\n 1.0 1.0\n H 1 1.0\n 1.0 1.0\n\n" +
                                    c.flags + "[MO]\nEne= 0.0\nOccup= 0.0\n 1 1.0\n").model;
  // Indexed by l; s and p stay false under all flags, as their number of functions is the same
  // either way.
  const bool expected[] = {false, false, c.d, c.f, c.g, c.h};
  ASSERT_EQ(m.shells.size(), 5u);
  for (const Shell& s : m.shells) {
    EXPECT_EQ(s.spherical, expected[s.l]) << "l=" << s.l;
    // The model's answer for an l has to agree with the mark on the shell itself.
    EXPECT_EQ(m.spherical(s.l), expected[s.l]) << "l=" << s.l;
  }
  EXPECT_EQ(m.shells[4].l, 5);
  // A shell has 2l+1 spherical or (l+1)(l+2)/2 Cartesian functions. Without flags that makes
  // 1+6+10+15+21 = 53, with [5D] 1+5+7+15+21 = 49, and with all flags 1+5+7+9+11 = 33.
  const std::size_t size = 1 + (c.d ? 5 : 6) + (c.f ? 7 : 10) + (c.g ? 9 : 15) + (c.h ? 11 : 21);
  EXPECT_EQ(m.basis_size, size);
}

INSTANTIATE_TEST_SUITE_P(
    Flags, MoldenFlagTest,
    ::testing::Values(FlagCase{"none", "", false, false, false, false},
                      FlagCase{"5D", "[5D]\n", true, true, false, false},
                      FlagCase{"7F", "[7F]\n", false, true, false, false},
                      FlagCase{"5D10F", "[5D10F]\n", true, false, false, false},
                      FlagCase{"5D7F", "[5D7F]\n", true, true, false, false},
                      FlagCase{"9G", "[9G]\n", false, false, true, true},
                      FlagCase{"all_on_one_line", "[5D][7F][9G]\n", true, true, true, true},
                      FlagCase{"lower_case_indented", "  [5d]\n  [9g]\n", true, true, true, true},
                      FlagCase{"explicit_cartesian", "[6D]\n[10F]\n[15G]\n", false, false, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------------
// Atoms: the element comes from the atomic number, whatever the label; an atomic number
// of 0 or a ghost label makes a centre without electrons; pseudopotential sections give
// core electrons per atom or per element.

TEST(MoldenAtoms, ElementsGhostsAndPseudopotentials) {
  // The three sections count differently. [Core] gives the core of an element, 10 for Cu. [Pseudo]
  // names atom 5 and the 6 electrons left to it, so O has a core of 8 - 6 = 2. [Nval] gives the
  // valence electrons of an element, so C has 6 - 4 = 2.
  const Read read = read_molden_text(
      "[Molden Format]\n[Atoms] AU\n"
      "Cu1 1 29 0 0 0\nc 2 6 0 0 2\nBq-H 3 0 0 0 4\nX 4 0 0 0 6\nO 5 8 0 0 8\nh-ghost 6 1 0 0 10\nN7 7 7 0 0 12\n"
      "Bq 8 0 0 0 14\nBq9 9 1 0 0 16\n"
      "[Core]\n Cu : 10\n[Pseudo]\n O 5 6\n[Nval]\n C 4\n"
      "[GTO]\n1 0\n s 1\n 1.0 1.0\n\n[MO]\nEne= 0.0\nOccup= 2.0\n 1 1.0\n");
  const Wavefunction& m = read.model;
  struct Expected {
    const char* symbol;
    int Z;
    bool ghost;
    int core, electrons;
  };
  // Where the atomic number is 0, a ghost label can still name the element: Bq-H becomes a ghost H
  // with Z = 1, while a bare Bq or X becomes X with Z = 0. A ghost label also wins over a nonzero
  // number, as h-ghost and Bq9 show.
  const std::vector<Expected> expected = {{"Cu", 29, false, 10, 19}, {"C", 6, false, 2, 4}, {"H", 1, true, 0, 0},
                                          {"X", 0, true, 0, 0},      {"O", 8, false, 2, 6}, {"H", 1, true, 0, 0},
                                          {"N", 7, false, 0, 7},     {"X", 0, true, 0, 0},  {"H", 1, true, 0, 0}};
  ASSERT_EQ(m.atoms.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(m.atoms[i].symbol, expected[i].symbol) << "atom " << i + 1;
    EXPECT_EQ(m.atoms[i].Z, expected[i].Z) << "atom " << i + 1;
    EXPECT_EQ(m.atoms[i].ghost, expected[i].ghost) << "atom " << i + 1;
    EXPECT_EQ(m.atoms[i].core_electrons, expected[i].core) << "atom " << i + 1;
    EXPECT_EQ(m.atoms[i].electrons(), expected[i].electrons) << "atom " << i + 1;
    // The atoms are written 2 bohr apart along z, so this checks their order as well as their
    // positions.
    EXPECT_EQ(m.atoms[i].position[2], 2.0 * i);
  }
  EXPECT_TRUE(read.messages.empty());
}

// Lines of a pseudopotential section that say nothing usable are passed over with a
// note naming the line; the atom keeps its electrons.
TEST(MoldenAtoms, UnreadablePseudopotentialLinesGiveNotes) {
  // Four lines fail in four ways: a count that is no number, 12 electrons left on an atom that has
  // 11, an element absent from the molecule, and a number far too large to be a count.
  const Read read = read_molden_text(
      "[Atoms] AU\nNa 1 11 0 0 0\n[Core]\n Na - ten\n[Pseudo]\n Na 1 12\n[Nval]\n Zz 3\n Na 1e300\n"
      "[GTO]\n1 0\n s 1\n 1.0 1.0\n\n[MO]\nEne= 0.0\nOccup= 1.0\n 1 1.0\n");
  const Wavefunction& m = read.model;
  const std::vector<Message>& notes = read.messages;
  EXPECT_EQ(m.atoms[0].core_electrons, 0);
  ASSERT_EQ(notes.size(), 4u);
  EXPECT_NE(notes[0].text.find("line 4 of [core]"), std::string::npos) << notes[0].text;
  EXPECT_NE(notes[1].text.find("line 8 of [nval]"), std::string::npos) << notes[1].text;
  EXPECT_NE(notes[2].text.find("line 9 of [nval]"), std::string::npos) << notes[2].text;  // no count of electrons
  EXPECT_NE(notes[3].text.find("line 6 gives atom 1 (Na) -1 core electrons"), std::string::npos) << notes[3].text;
}

// ---------------------------------------------------------------------------------
// Orbitals in the order of the file: alpha and beta blocks interleaved (as OpenMolcas
// writes them), fewer orbitals than functions, an orbital that lists only its keywords
// after one that lists coefficients.

TEST(MoldenOrbitals, KeepTheirOrderAndSpinWhenBlocksInterleave) {
  std::string text = "[Atoms] AU\nH 1 1 0 0 0\nH 2 1 0 0 1.4\n[GTO]\n1 0\n s 1\n 1.0 1.0\n s 1\n 0.2 1.0\n\n"
                     "2 0\n s 1\n 1.0 1.0\n s 1\n 0.2 1.0\n\n[MO]\n";
  const char* spins[] = {"Alpha", "Alpha", "Beta", "Beta", "Alpha", "Beta"};
  // The energy is the orbital's place in the file, which makes any reordering visible. Each
  // orbital gives function 1 the value 0.5 and then function i % 4 + 1 the value 0.25.
  for (int i = 0; i < 6; ++i) {
    text += std::string("Ene= ") + std::to_string(i) + "\nSpin= " + spins[i] + "\nOccup= " + (i < 4 ? "1" : "0") +
            "\n 1 0.5\n " + std::to_string(i % 4 + 1) + " 0.25\n";
  }
  const Wavefunction m = read_molden_text(text).model;
  ASSERT_EQ(m.basis_size, 4u);
  ASSERT_EQ(m.orbitals.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(m.orbitals[i].energy, i);
    EXPECT_EQ(m.orbitals[i].spin, spins[i][0] == 'A' ? Spin::alpha : Spin::beta) << i;
  }
  // For i = 3 the second line names function 4, and functions 2 and 3, which no line names, are 0.
  EXPECT_EQ(m.orbitals[3].coefficients, (std::vector<double>{0.5, 0.0, 0.0, 0.25}));
  EXPECT_EQ(m.orbitals[0].coefficients, (std::vector<double>{0.25, 0.0, 0.0, 0.0}));  // index 1 twice: the last wins
  EXPECT_TRUE(m.has_beta());
}

// ---------------------------------------------------------------------------------
// Every real file reads; the counts the data's READMEs give.

std::vector<std::string> molden_files(const std::string& dir) {
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && e.path().extension() == ".molden") files.push_back(e.path().string());
  // Directory iteration has no defined order; sorting makes runs and their failure output
  // repeatable.
  std::sort(files.begin(), files.end());
  return files;
}

TEST(MoldenRealFiles, EveryFileReadsIntoAConsistentModel) {
  const std::vector<std::string> files = molden_files(smeartest::test_data("molden"));
  // Without a lower bound, a wrong or empty data folder would let the loop pass without testing
  // anything.
  ASSERT_GE(files.size(), 20u);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    Read read;
    try {
      // Caught per file, so that one unreadable file is reported and the rest are still tried.
      read = read_molden(f);
    } catch (const Error& e) {
      ADD_FAILURE() << e.what();
      continue;
    }
    const Wavefunction& m = read.model;
    std::size_t functions = 0;
    for (const Shell& s : m.shells) {
      // Shells must follow each other without gap or overlap: each starts where the functions
      // counted so far end, and the total must be the basis size.
      EXPECT_EQ(s.first, functions);
      EXPECT_EQ(s.spherical, m.spherical(s.l));
      functions += s.size();
    }
    EXPECT_EQ(m.basis_size, functions);
    EXPECT_FALSE(m.orbitals.empty());
    // Alpha and beta orbitals may each number as many as the functions, but no more.
    EXPECT_LE(m.orbitals.size(), 2 * m.basis_size);
    for (const Orbital& o : m.orbitals) {
      EXPECT_EQ(o.coefficients.size(), m.basis_size);
      // An orbital of zeros only would mean that its coefficient lines were lost.
      EXPECT_TRUE(std::any_of(o.coefficients.begin(), o.coefficients.end(), [](double c) { return c != 0.0; }));
    }
    // GoogleTest evaluates the streamed part only on failure, so front() is not called on an empty
    // list.
    EXPECT_TRUE(read.messages.empty()) << read.messages.front().text;
  }
}

struct CountCase {
  const char* file;
  // Functions and orbitals are counted apart because they may differ: a file can have 52 functions
  // and 50 alpha orbitals. A beta of 0 means that no orbital is marked beta.
  std::size_t atoms, functions, alpha, beta;
};
void PrintTo(const CountCase& c, std::ostream* os) { *os << c.file; }

class MoldenCountTest : public ::testing::TestWithParam<CountCase> {};

TEST_P(MoldenCountTest, MatchTheProducersCounts) {
  const CountCase& c = GetParam();
  const Wavefunction m = read_molden(smeartest::test_data(std::string("molden/") + c.file)).model;
  EXPECT_EQ(m.atoms.size(), c.atoms);
  EXPECT_EQ(m.basis_size, c.functions);
  EXPECT_EQ(std::count_if(m.orbitals.begin(), m.orbitals.end(), [](const Orbital& o) { return o.spin == Spin::alpha; }),
            static_cast<long>(c.alpha));
  EXPECT_EQ(std::count_if(m.orbitals.begin(), m.orbitals.end(), [](const Orbital& o) { return o.spin == Spin::beta; }),
            static_cast<long>(c.beta));
}

// The file paths hold slashes, dots and dashes, which GoogleTest does not accept in test names, so
// they go through test_name() instead of being used as they are.
INSTANTIATE_TEST_SUITE_P(
    Peers, MoldenCountTest,
    ::testing::Values(CountCase{"peers/nh3_orca.molden", 4, 50, 50, 0},
                      CountCase{"peers/nh3_psi4.molden", 4, 50, 50, 0},
                      CountCase{"peers/nh3_psi4_1.0.molden", 4, 50, 50, 0},
                      CountCase{"peers/nh3_turbomole.molden", 4, 52, 50, 0},
                      CountCase{"peers/nh3_molpro2012.molden", 4, 52, 50, 0},
                      CountCase{"peers/nh3_molden_cart.molden", 4, 52, 52, 0},
                      CountCase{"peers/nh3_molden_pure.molden", 4, 50, 50, 0},
                      CountCase{"peers/h2o_psi4_1.3.2_6-31G_d_cart.molden", 3, 19, 19, 0},
                      CountCase{"peers/h_sonly_sph_cfour.molden", 1, 1, 1, 1},
                      CountCase{"peers/h_donly_sph_cfour.molden", 1, 6, 5, 5},
                      CountCase{"peers/h_gonly_cart_cfour.molden", 1, 15, 15, 15},
                      CountCase{"xtb/benzene/xtb.molden", 12, 30, 30, 0}, CountCase{"xtb/ch3/xtb.molden", 4, 7, 7, 0}),
    [](const auto& info) { return smeartest::test_name(info.param.file); });

// ---------------------------------------------------------------------------------
// Every file of the bad folder fails with an Error that names it and one of its lines.

TEST(MoldenBadFiles, EveryOneFailsAtALine) {
  const std::vector<std::string> files = molden_files(smeartest::test_data("bad_molden"));
  ASSERT_GE(files.size(), 20u);
  for (const std::string& f : files) {
    SCOPED_TRACE(f);
    try {
      read_molden(f);
      // Reached only when the file was read without an Error; the loop then goes on to the next
      // file.
      ADD_FAILURE() << "read";
    } catch (const Error& e) {
      EXPECT_EQ(e.file(), f);
      EXPECT_GT(e.line(), 0);
      EXPECT_FALSE(e.message().empty());
      // Pins the form file:line: message, as in "h.molden:6: ..." in the next test.
      EXPECT_EQ(std::string(e.what()), f + ":" + std::to_string(e.line()) + ": " + e.message());
    }
  }
}

// Text read from memory fails under the name it is given.
TEST(MoldenBadFiles, TextInMemoryIsReportedUnderItsName) {
  try {
    read_molden_text("[Atoms] AU\nH 1 1 0 0 0\n[GTO]\n1 0\n s 3\n 1.0 1.0\n", "h.molden");
    FAIL() << "read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "h.molden:6: the shell ends after 1 of 3 primitives");
  }
  // Only a file without any line fails without a line number.
  try {
    read_molden_text("", "empty.molden");
    FAIL() << "read";
  } catch (const Error& e) {
    EXPECT_STREQ(e.what(), "empty.molden: the file is empty");
  }
}

}  // namespace

// ---------------------------------------------------------------------------------
// A large file's [MO] section is read in blocks on several threads: every file, good or
// bad, reads the same as line by line, whatever the size of the blocks (small ones here,
// so that parts and blocks end anywhere: inside an orbital, at its keyword lines, at the
// section after [MO]).
namespace {

// The source is opened here rather than by read_molden(path), because threads and block size have
// to be set before reading starts.
Wavefunction read_in_blocks(const std::string& path, std::size_t bytes) {
  smear::cube::LineSource source = smear::cube::LineSource::file(path);
  source.set_threads(3);
  source.set_blocks(0, bytes);
  return smear::cube::read_molden(source).model;
}

// Turns a model or an Error into one string, so that a single comparison covers good and bad files
// alike, including the line and wording of an error. Of atoms and shells only the counts enter;
// the orbitals enter in full.
std::string outcome(const std::function<Wavefunction()>& read) {
  try {
    const Wavefunction m = read();
    std::ostringstream out;
    // Seventeen significant digits tell any two different doubles apart, so equal text means equal
    // values.
    out.precision(17);
    out << m.basis_size << " functions, " << m.atoms.size() << " atoms, " << m.shells.size() << " shells\n";
    for (const Orbital& o : m.orbitals) {
      // The orbital's line number is part of the text, so line counting across block borders is
      // compared too.
      out << o.line << " " << o.symmetry << " " << o.energy << " " << static_cast<int>(o.spin) << " " << o.occupation;
      for (double c : o.coefficients) out << " " << c;
      out << "\n";
    }
    return out.str();
  } catch (const Error& e) {
    return std::string("error: ") + e.what();
  }
}

}  // namespace

TEST(MoldenBlocks, ReadTheSameAsLineByLine) {
  std::vector<std::string> files = molden_files(smeartest::test_data("molden"));
  const std::vector<std::string> bad = molden_files(smeartest::test_data("bad_molden"));
  files.insert(files.end(), bad.begin(), bad.end());
  ASSERT_GE(files.size(), 60u);
  for (const std::string& f : files) {
    const std::string expected = outcome([&] { return read_molden(f).model; });
    // 90 bytes hold only a few coefficient lines, so nearly every orbital is cut somewhere; the
    // larger sizes put the cuts in other places.
    for (std::size_t bytes : {std::size_t{90}, std::size_t{1000}, std::size_t{1} << 16})
      EXPECT_EQ(outcome([&] { return read_in_blocks(f, bytes); }), expected) << f << ", blocks of " << bytes;
  }
}
