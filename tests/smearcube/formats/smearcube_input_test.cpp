// The input layer under every reader: text or binary, what a file that holds no orbitals
// is, gzip members and the head's edge, excerpts of bad lines, and the header of a cube
// read for --like.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "formats/input.h"
#include "formats/line_source.h"
#include "formats/not_orbital.h"
#include "job_dir.h"
#include "base/error.h"
#include "output/cube_file.h"

using namespace smear::cube;

namespace {

std::vector<std::string> lines_of(const std::string& path) {
  LineSource in = LineSource::file(path);
  std::vector<std::string> lines;
  while (in.next()) lines.push_back(in.line());
  return lines;
}

// Text is what a person could have written: UTF-8, no control characters but blanks and
// line ends; a character cut by the end of a head is no fault.
TEST(SmearcubeInputText, TellsTextFromBinary) {
  struct Case {
    std::string bytes;
    bool cut;
    bool text;
  };
  const std::vector<Case> cases = {
      {"[Molden Format]\r\n\tEne= -0.5\f\v\n", false, true},
      {"Eau \xc3\xa9tudi\xc3\xa9""e, \xe2\x84\xab, \xf0\x9f\x98\x80", false, true},
      {"old DOS end\x1a", false, true},
      {std::string("a\0b", 3), false, false},
      {"\x1b[31mred", false, false},
      {"Eau \xe9tudi\xe9""e", false, false},      // ISO 8859-1
      {"\xc0\xaf", false, false},                  // an overlong slash
      {"\xed\xa0\x80", false, false},              // a surrogate
      {"\xf4\x90\x80\x80", false, false},          // beyond U+10FFFF
      {"end of the head \xe2\x84", true, true},    // cut inside a character
      {"end of the file \xe2\x84", false, false},  // the same where the file ends
  };
  for (const Case& c : cases) EXPECT_EQ(looks_like_text(c.bytes, c.cut), c.text) << c.bytes;
  // Long runs of plain text are checked eight bytes at a time: one bad byte is seen
  // wherever it falls among them.
  for (std::size_t at = 0; at < 40; ++at) {
    for (const auto& [byte, text] : {std::pair{'\0', false}, {'\x1b', false}, {'\x80', false}, {'\xe9', false},
                                     {'\t', true}, {'\x7f', true}}) {
      std::string line(40, 'x');
      line[at] = byte;
      EXPECT_EQ(looks_like_text(line, false), text) << "byte " << static_cast<int>(byte) << " at " << at;
    }
  }
}

TEST(SmearcubeInputText, ExcerptsKeepEightyCharacters) {
  EXPECT_EQ(excerpt(std::string(80, 'x')), std::string(80, 'x'));
  EXPECT_EQ(excerpt(std::string(81, 'x')), std::string(80, 'x') + "...");
  // Characters, not bytes: 81 two-byte characters keep 80, none of them cut.
  std::string wide;
  for (int i = 0; i < 81; ++i) wide += "\xc3\xa9";
  EXPECT_EQ(excerpt(wide), wide.substr(0, 160) + "...");
  // A message that quotes a whole line anyway is cut at 1000 bytes.
  const Error e("f.molden", 3, "bad: " + std::string(5000, 'y'));
  EXPECT_EQ(e.message().size(), 1004u);
  EXPECT_EQ(std::string(e.what()).substr(0, 16), "f.molden:3: bad:");
}

// A file of another kind is named for what it is; an orbital file or text of no known
// kind is left to the readers.
TEST(SmearcubeNotOrbital, NamesWhatTheFileIs) {
  struct Case {
    const char* name;
    std::string head;
    bool whole;
    const char* kind;
  };
  const std::string cube =
      "title\ncomment\n    2   -5.000000   -5.000000   -5.000000\n   20    0.500000    0.000000    0.000000\n"
      "   20    0.000000    0.500000    0.000000\n   20    0.000000    0.000000    0.500000\n"
      "    8    8.000000    0.000000    0.000000    0.000000\n    1    1.000000    0.000000    0.000000    1.800000\n"
      "  1.00000E-03  2.00000E-03\n";
  const std::vector<Case> cases = {
      {"cube", cube, true, "a cube file"},
      {"cube cut by the head", cube.substr(0, 200), false, "a cube file"},
      {"cube of orbitals (negative count, five fields)",
       "t\nc\n   -1 0.0 0.0 0.0 1\n 2 1.0 0.0 0.0\n 2 0.0 1.0 0.0\n 2 0.0 0.0 1.0\n 1 1.0 0.0 0.0 0.0\n 1 5\n", true,
       "a cube file"},
      {"xyz", "3\nwater\nO 0 0 0.1173\nH 0 0.7572 -0.4692\nH 0 -0.7572 -0.4692\n", true, "an XYZ file"},
      {"extended xyz, windows line ends", "2\r\nLattice=\"\" Properties=species:S:1:pos:R:3\r\n"
                                           "H 0 0 0 0.1\r\nH 0 0 0.74 -0.1\r\n", true, "an XYZ file"},
      {"xyz of atomic numbers", "1\n\n6 0.0 0.0 0.0\n", true, "an XYZ file"},
      {"empty", "", true, "an empty file"},
      {"blanks", " \n\t\r\n", true, "an empty file"},
      {"blanks at the head's end", " \n\t\r\n", false, ""},
      {"binary", std::string("\x7f" "ELF\x02\x01\x01\0", 8), false, "a binary file"},
      {"molden", "[Molden Format]\n[Atoms] AU\nH 1 1 0 0 0\n", true, ""},
      {"fchk", "water\nSP        RHF                                                         STO-3G\n"
               "Number of atoms                            I                3\n", true, ""},
      {"wfn", "water\nGAUSSIAN              5 MOL ORBITALS     7 PRIMITIVES        3 NUCLEI\n", true, ""},
      {"a count, then prose", "3\nthree lines\nof words\nfollow\n", true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(non_orbital_kind(c.head, c.whole), c.kind) << c.name;
}

// Joined gzip members read as one text, its lines across the members and beyond the
// head; a byte-order mark is no part of the first line; a file of exactly the head's
// size ends where it should.
TEST(SmearcubeInput, GzipMembersBomAndTheHeadsEdge) {
  smeartest::JobDir job;
  std::string text;
  for (int i = 0; i < 20000; ++i) text += "line " + std::to_string(i) + "\n";
  job.write("a.txt", text.substr(0, 70000));
  job.write("b.txt", text.substr(70000));
  ASSERT_EQ(job.run("/bin/sh", {"-c", "gzip -c a.txt > ab.gz && gzip -c b.txt >> ab.gz"}).status, 0);
  const std::vector<std::string> lines = lines_of(job.path("ab.gz"));
  ASSERT_EQ(lines.size(), 20000u);
  EXPECT_EQ(lines[0], "line 0");
  EXPECT_EQ(lines[19999], "line 19999");
  for (std::size_t i = 0; i < lines.size(); ++i)
    if (lines[i] != "line " + std::to_string(i)) FAIL() << i << ": " << lines[i];

  job.write("bom.txt", "\xef\xbb\xbf[Molden Format]\nnext\n");
  EXPECT_EQ(lines_of(job.path("bom.txt")), (std::vector<std::string>{"[Molden Format]", "next"}));

  const std::string full(Input::head_bytes - 1, 'x');
  job.write("full.txt", full + "\n");
  LineSource in = LineSource::file(job.path("full.txt"));
  EXPECT_FALSE(in.whole());  // the head is full: only reading on tells the end
  ASSERT_TRUE(in.next());
  EXPECT_EQ(in.line(), full);
  EXPECT_FALSE(in.next());
  EXPECT_EQ(in.number(), 1);

  // An empty member, and trailing zeros after the last member, are passed over.
  ASSERT_EQ(job.run("/bin/sh", {"-c", "printf '' | gzip -c > e.gz && gzip -c bom.txt >> e.gz && "
                                      "head -c 100 /dev/zero >> e.gz"}).status, 0);
  EXPECT_EQ(lines_of(job.path("e.gz")), (std::vector<std::string>{"[Molden Format]", "next"}));
}

// ---------------------------------------------------------------------------------
// The header of a cube file, as --like reads it.

TEST(SmearcubeCubeHeader, ReadsByWhitespaceAndConvertsAngstrom) {
  smeartest::JobDir job;
  // Fields that fill their width, a tab, a fifth field on the third line, and an axis
  // in angstrom (a negative count).
  job.write("a.cube", "t\nc\n    3 -1500.000000\t-1234.5 -99999.0 1\n  -10 0.52917721092 0 0\n"
                      "   11 0.0 0.5 0.0\n   12 0.0 0.0 0.5\n");
  const Grid g = read_cube_grid(job.path("a.cube"));
  EXPECT_EQ(g.counts, (std::array<std::size_t, 3>{10, 11, 12}));
  EXPECT_EQ(g.origin, (Vec3{-1500.0, -1234.5, -99999.0}));
  EXPECT_NEAR(g.axes[0][0], 1.0, 1e-15);
  EXPECT_EQ(g.axes[2][2], 0.5);
  ASSERT_EQ(job.run("/bin/sh", {"-c", "gzip -c a.cube > a.cube.gz"}).status, 0);
  EXPECT_EQ(read_cube_grid(job.path("a.cube.gz")).counts, g.counts);
}

TEST(SmearcubeCubeHeader, RefusesWhatIsNoGridWithItsLine) {
  smeartest::JobDir job;
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  const std::string axes = " 2 1.0 0.0 0.0\n 2 0.0 1.0 0.0\n 2 0.0 0.0 1.0\n";
  const std::vector<Case> cases = {
      {"lowest count", "t\nc\n 1 0 0 0\n -9223372036854775808 1.0 0.0 0.0\n" + axes,
       "c.cube:4: the number of points along an axis must be from 1 to 100000, not -9223372036854775808"},
      {"count beyond 64 bits", "t\nc\n 1 0 0 0\n 99999999999999999999 1.0 0.0 0.0\n" + axes,
       "c.cube:4: the number of points along an axis must be from 1 to 100000, not 99999999999999999999"},
      {"zero count", "t\nc\n 1 0 0 0\n 0 1.0 0.0 0.0\n" + axes,
       "c.cube:4: the number of points along an axis must be from 1 to 100000, not 0"},
      {"too many points", "t\nc\n 1 0 0 0\n 100001 1.0 0.0 0.0\n" + axes,
       "c.cube:4: the number of points along an axis must be from 1 to 100000, not 100001"},
      {"far origin", "t\nc\n 1 0 1e5 0\n" + axes, "c.cube:3: an origin coordinate beyond 99999 bohr: 1e5"},
      {"long step", "t\nc\n 1 0 0 0\n 2 -100000 0.0 0.0\n" + axes, "c.cube:4: a step beyond 99999 bohr: -100000"},
      {"long step in angstrom", "t\nc\n 1 0 0 0\n -2 60000 0.0 0.0\n" + axes,
       "c.cube:4: a step beyond 99999 bohr (given in angstrom)"},
      {"not a number", "t\nc\n 1 0 nan 0\n" + axes, "c.cube:3: not a number for an origin coordinate: nan"},
      {"fields run together", "t\nc\n    1-1006.000000   -6.000000\n" + axes,
       "c.cube:3: a cube's third line needs: the atom count, the origin's x, y and z"},
      {"short axis line", "t\nc\n 1 0 0 0\n 2 1.0 0.0\n" + axes,
       "c.cube:4: an axis line of a cube needs: the number of points, the step's x, y and z"},
      {"header cut", "t\nc\n 1 0 0 0\n 2 1.0 0.0 0.0\n",
       "c.cube:4: the file ends inside the cube's header (two title lines, the origin, three axes)"},
      {"empty", "", "c.cube: this is an empty file, not a cube file"},
      {"binary", std::string("t\nc\n 1 0 0 0\0", 13), "c.cube: this is a binary file, not a cube file"},
  };
  for (const Case& c : cases) {
    job.write("c.cube", c.text);
    try {
      read_cube_grid(job.path("c.cube"));
      ADD_FAILURE() << c.name << ": read";
    } catch (const Error& e) {
      EXPECT_EQ(std::string(e.what()), job.path(c.message)) << c.name;
    }
  }
}

}  // namespace
