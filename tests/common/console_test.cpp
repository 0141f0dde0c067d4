/*
 * Checks, byte for byte, what the console and unit writers put out. A test either swaps a
 * temporary file in for a standard descriptor while the writer runs, or has the writer fill a file
 * in a scratch directory, and then compares the whole text. The descriptor must be put back before
 * its text is read and compared, and a unit is closed before its file is read.
 */
#include "console.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>

#include "fields.h"
#include "runtime.h"
#include "unit_file.h"

namespace {

namespace fs = std::filesystem;
using smear::FieldLine;

// Binary mode keeps blanks and line ends as they were written, so the comparisons are exact.
std::string file_text(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Sends what is written to file descriptor `fd` into a temporary file until done().
class Capture {
 public:
  explicit Capture(int fd) : fd_(fd) {
    std::string tmpl = (fs::temp_directory_path() / "console_XXXXXX").string();
    // mkstemp replaces the X's in tmpl itself, so path_ can be taken only after this call.
    const int tmp = ::mkstemp(tmpl.data());
    path_ = tmpl;
    // Keeps the real destination open under another number, for done() to put back.
    saved_ = ::dup(fd_);
    ::dup2(tmp, fd_);
    ::close(tmp);
  }
  ~Capture() { done(); }
  std::string done() {
    // After the first call saved_ is -1, so a later call, the destructor's included, returns the
    // kept text and restores nothing twice.
    if (saved_ < 0) return text_;
    ::dup2(saved_, fd_);
    ::close(saved_);
    saved_ = -1;
    text_ = file_text(path_);
    fs::remove(path_);
    return text_;
  }

 private:
  int fd_;
  int saved_ = -1;
  fs::path path_;
  std::string text_;
};

template <typename F>
std::string console_of(F write) {
  // Nothing here flushes a stream: the text is seen only if the writer has handed its bytes to the
  // descriptor when it returns.
  Capture out(STDOUT_FILENO);
  write();
  return out.done();
}

// The expected output of free-form records holding these texts.
std::string records(std::initializer_list<std::string> texts) {
  std::string out;
  for (const std::string& t : texts) {
    out += ' ';
    out += t;
    out += '\n';
  }
  return out;
}

// The running alphabet makes a lost, repeated or misplaced piece show up in a comparison.
std::string letters(std::size_t n) {
  std::string s;
  for (std::size_t i = 0; i < n; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

TEST(ConsoleLine, JoinsValuesAfterOneBlank) {
  EXPECT_EQ(console_of([] { smear::console_line({"density functional:", "pbe0"}); }),
            " density functional:pbe0\n");
  EXPECT_EQ(console_of([] { smear::console_line({"ab  ", "c", ""}); }), " ab  c\n");
  EXPECT_EQ(console_of([] { smear::console_line(); }), " \n");
  EXPECT_EQ(console_of([] { smear::console_line({""}); }), " \n");
}

TEST(ConsoleLine, WrapsAtEightyCharacters) {
  // The leading blank, the 19 characters of the label and 60 letters make exactly 80; with 61 the
  // value moves whole to a record of its own.
  const std::string fits = letters(60);
  const std::string too_long = letters(61);
  const std::string one = console_of([&] { smear::console_line({"density functional:", fits}); });
  EXPECT_EQ(one, records({"density functional:" + fits}));
  // 80 characters and the newline.
  EXPECT_EQ(one.size(), 81u);
  EXPECT_EQ(console_of([&] { smear::console_line({"density functional:", too_long}); }),
            records({"density functional:", too_long}));
}

TEST(ConsoleLine, ValueLongerThanARecordIsSplitInPiecesOf79) {
  const std::string v = letters(200);
  EXPECT_EQ(console_of([&] { smear::console_line({letters(79)}); }), records({letters(79)}));
  // 158 is exactly two pieces of 79, and no empty third record may follow.
  EXPECT_EQ(console_of([&] { smear::console_line({v.substr(0, 158)}); }),
            records({v.substr(0, 79), v.substr(79, 79)}));
  // The 200 letters split as 79 + 79 + 42, and "xy" still joins the last piece.
  EXPECT_EQ(console_of([&] { smear::console_line({"ab", v, "xy"}); }),
            records({"ab", v.substr(0, 79), v.substr(79, 79), v.substr(158) + "xy"}));
}

class ConsoleFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The error reports expected below begin with this name.
    smear::set_program_name("smearix");
    std::string tmpl = (fs::temp_directory_path() / "console_dir_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

TEST_F(ConsoleFiles, AnswerFileOfFreeFormAndFixedLines) {
  const std::string name = (dir_ / "tmpinp").string();
  smear::Unit u(1);
  u.open(name);
  smear::free_form_write(u);
  smear::write_fixed(u, FieldLine().text("Y"));
  smear::write_fixed(u, FieldLine().text("N"));
  smear::write_fixed(u, FieldLine().text("N"));
  smear::free_form_write(u);
  smear::free_form_write(u, {"density functional:", letters(61)});
  u.close();
  EXPECT_EQ(file_text(name), " \nY\nN\nN\n \n" + records({"density functional:", letters(61)}));
}

TEST_F(ConsoleFiles, NumberThatDoesNotFitIsReportedAndTheRunGoesOn) {
  const std::string name = (dir_ / "molden.new").string();
  smear::Unit u(2);
  u.open(name);
  Capture err(STDERR_FILENO);
  smear::write_fixed(u, FieldLine().text(" Occup=").fixed_field(1.5, 9, 6));
  // 1234.500000 needs 11 columns and has 9; the line is still written, with asterisks, and the
  // next one follows it.
  smear::write_fixed(u, FieldLine().text(" Occup=").fixed_field(1234.5, 9, 6));
  smear::write_fixed(u, FieldLine().text(" FOsum       : ").fixed_field(2.0, 10, 4));
  u.close();
  EXPECT_EQ(err.done(), "smearix: error (63): output conversion error, unit 2, file " + name + "\n");
  EXPECT_EQ(file_text(name), " Occup= 1.500000\n Occup=*********\n FOsum       :     2.0000\n");
}

TEST_F(ConsoleFiles, ConsoleReportNamesStdout) {
  Capture err(STDERR_FILENO);
  // 100000 has six digits for five columns, which sets off the one report expected on standard
  // error.
  const std::string out = console_of([] {
    smear::console_fixed(FieldLine().text(" temp, E(Fermi) in cycles ").fixed_field(300.0, 10, 1)
                             .fixed_field(-0.25, 10, 4).int_field(100000, 5));
    smear::console_fixed(FieldLine().text("ok"));
  });
  EXPECT_EQ(out, " temp, E(Fermi) in cycles      300.0   -0.2500*****\nok\n");
  EXPECT_EQ(err.done(), "smearix: error (63): output conversion error, unit -1, file stdout\n");
}

}  // namespace
