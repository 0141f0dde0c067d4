/*
 * Exercises Unit on real files: line reads, views of long lines, copies between units, writes,
 * closing and the error stops. read_line fills a blank-padded record of fixed length, while
 * next_line and rest_of_line hand out a line in pieces; copy_from passes viewed bytes to another
 * unit, which must flush them before the source consumes them. The parameterized tests run once
 * for each of two mapping thresholds, and the MappedRead tests shorten a file while it is being
 * read. Stops happen in a child process, judged by exit status and standard error.
 */
#include "unit_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "report_pattern.h"
#include "runtime.h"
#include "text_record.h"

namespace {

namespace fs = std::filesystem;
using smear::LineView;
using smear::TextRecord;
using smear::Unit;

// 1048576 bytes. The long-line tests pick sizes just below, at and above this number, so it has to
// follow the reader's buffer size for them to keep hitting its edges.
constexpr std::size_t read_buffer = std::size_t{1} << 20;

using smeartest::whole_line;

// Each test runs in a fresh directory of its own, which is the working directory, so
// that units are opened by relative names as the tools open them.
class UnitIo : public ::testing::TestWithParam<std::size_t> {
 protected:
  void SetUp() override {
    smear::set_program_name("smearix");
    // Every test runs twice: files read through the read buffer, and through mapped windows.
    smear::set_mapping_threshold(GetParam());
    std::string tmpl = (fs::temp_directory_path() / "unit_io_XXXXXX").string();
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    old_cwd_ = fs::current_path();
    fs::current_path(tmpl);
    dir_ = fs::current_path().string();
  }
  void TearDown() override {
    // The threshold is shared by the whole process, so it is set back to 1 MiB here and the last
    // parameter does not leak into later tests.
    smear::set_mapping_threshold(std::size_t{1} << 20);
    fs::current_path(old_cwd_);
    fs::remove_all(dir_);
  }

  static void put(const std::string& name, const std::string& content) {
    // The temporary stream closes at the end of the statement, so the file is complete when put
    // returns.
    std::ofstream(name, std::ios::binary) << content;
  }
  // A missing file reads as an empty string just like an empty one; where the difference matters,
  // the tests ask file_exists.
  static std::string get(const std::string& name) {
    std::ifstream in(name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // The whole standard error of a stopped run: its one report line.
  std::string report(int number, const std::string& text, int unit, const std::string& name) const {
    return whole_line("smearix: severe (" + std::to_string(number) + "): " + text + ", unit " +
                      std::to_string(unit) + ", file " + dir_ + "/" + name);
  }

  std::string dir_;
  fs::path old_cwd_;
};

// s must not be longer than L, since the unsigned difference would wrap round to a huge count.
// padded<10>("last") adds 6 blanks.
template <std::size_t L>
std::string padded(const std::string& s) {
  return s + std::string(L - s.size(), ' ');
}

TEST_P(UnitIo, LineReadTakesFirstCharactersAndPassesOverTheRest) {
  std::string long_line;
  for (int i = 0; i < 100; ++i) long_line += static_cast<char>('A' + i % 26);
  put("molden.input", long_line + "\nsecond\n");
  Unit u(1);
  u.open("molden.input");
  TextRecord<80> rec;
  ASSERT_TRUE(u.read_line(rec));
  EXPECT_EQ(rec.view(), long_line.substr(0, 80));
  // The first read kept 80 of the 100 characters; the other 20 and the newline must be gone by
  // now, or this read would return them.
  ASSERT_TRUE(u.read_line(rec));
  EXPECT_EQ(rec.view(), padded<80>("second"));
}

TEST_P(UnitIo, LineReadCopiesBytesAsTheyStand) {
  // The length 7 is needed because the text holds a zero byte, where a plain C string would end.
  // The first line is the 6 bytes up to and including \r, so a record of 8 gets 2 blanks.
  put("molden.input", std::string("a\0b\tc\r\n", 7) + "\nz\n");
  Unit u(1);
  u.open("molden.input");
  // Filled with x beforehand, so that a position the read fails to blank out shows up.
  TextRecord<8> rec("xxxxxxxx");
  ASSERT_TRUE(u.read_line(rec));
  EXPECT_EQ(rec.view(), std::string_view("a\0b\tc\r  ", 8));
  ASSERT_TRUE(u.read_line(rec));  // an empty line
  EXPECT_EQ(rec.view(), "        ");
}

TEST_P(UnitIo, LastLineWithoutNewlineThenEndBranch) {
  put("molden.input", "first\nlast");
  Unit u(1);
  u.open("molden.input");
  TextRecord<10> rec;
  ASSERT_TRUE(u.read_line(rec));
  EXPECT_EQ(rec.view(), padded<10>("first"));
  ASSERT_TRUE(u.read_line(rec));
  EXPECT_EQ(rec.view(), padded<10>("last"));
  EXPECT_FALSE(u.read_line(rec));
  // A read that finds the end leaves the record as it was, and asking again gives the same answer.
  EXPECT_EQ(rec.view(), padded<10>("last"));
  EXPECT_FALSE(u.read_line(rec));
}

TEST_P(UnitIo, LinesLongerThanTheReadBufferComeInPieces) {
  for (std::size_t size : {read_buffer - 1, read_buffer, read_buffer + 1, 2 * read_buffer + 12345}) {
    SCOPED_TRACE(size);
    std::string big(size, 'x');
    // Every 4099th byte becomes a letter, beginning a, r, i, so that a piece lost, repeated or out
    // of place changes the content as well as the length.
    for (std::size_t i = 0; i < size; i += 4099) big[i] = static_cast<char>('a' + i % 26);
    put("big", big + "\nnext");
    Unit u(1);
    u.open("big");
    LineView line;
    ASSERT_TRUE(u.next_line(line));
    // The text is copied out before rest_of_line runs, so the check does not rely on earlier bytes
    // staying in place.
    std::string whole(line.view());
    for (bool more = !line.complete; more;) {
      LineView piece;
      ASSERT_TRUE(u.rest_of_line(piece));
      whole += piece.view();
      more = !piece.complete;
    }
    // Compared inside EXPECT_TRUE because EXPECT_EQ would print megabytes of text on failure.
    EXPECT_TRUE(whole == big) << "line of " << whole.size() << " bytes";
    ASSERT_TRUE(u.next_line(line));
    EXPECT_TRUE(line.complete);
    EXPECT_EQ(line.view(), "next");
    EXPECT_FALSE(u.next_line(line));
  }
}

TEST_P(UnitIo, LineReadOfLineLongerThanTheReadBuffer) {
  // A line of 3145728 bytes: one read_line has to keep its first 80 and pass over the rest across
  // several buffer lengths.
  std::string big(3 * read_buffer, 'y');
  big.replace(0, 3, "abc");
  put("big", "short\n" + big + "\nnext\n");
  Unit u(1);
  u.open("big");
  TextRecord<80> rec;
  ASSERT_TRUE(u.read_line(rec));
  ASSERT_TRUE(u.read_line(rec));
  EXPECT_EQ(rec.view(), big.substr(0, 80));
  ASSERT_TRUE(u.read_line(rec));
  EXPECT_EQ(rec.view(), padded<80>("next"));
  EXPECT_FALSE(u.read_line(rec));
}

TEST_P(UnitIo, LineAtFullBufferWithoutNewlineEndsTheFile) {
  put("big", std::string(read_buffer, 'z'));
  Unit u(1);
  u.open("big");
  LineView line;
  ASSERT_TRUE(u.next_line(line));
  std::size_t total = line.size;
  LineView piece;
  // The first view may or may not be marked complete, as the newline is missing. The loop accepts
  // both, and also a false from rest_of_line; only the total and the end afterwards are fixed.
  while (!line.complete && u.rest_of_line(piece)) {
    total += piece.size;
    line.complete = piece.complete;
  }
  EXPECT_EQ(total, read_buffer);
  EXPECT_FALSE(u.next_line(line));
}

TEST_P(UnitIo, WritingFromTheStartReplacesTheOldContent) {
  std::string hundred;
  // The old content is far longer than the five new records, so leftovers would show after "new
  // 5".
  for (int i = 0; i < 100; ++i) hundred += "old line " + std::to_string(i) + "\n";
  put("control", hundred);
  {
    Unit u(2);
    u.open("control");
    for (int i = 1; i <= 5; ++i) u.write_record("new " + std::to_string(i));
    u.close();
  }
  EXPECT_EQ(get("control"), "new 1\nnew 2\nnew 3\nnew 4\nnew 5\n");
}

// Runs of viewed bytes of every size, short and long, copied between written bytes: the
// file gets them all in order, across many writes and views.
TEST_P(UnitIo, CopiedRunsAndWrittenBytesKeepTheirOrder) {
  std::string input;
  // The loop ends near i = 205000, where i * 7919 is about 1.6e9 and still fits a 32-bit int. A
  // much longer input would overflow it.
  for (int i = 0; input.size() < (std::size_t{3} << 20); ++i) input += "     " + std::to_string(i * 7919) + "\n";
  put("molden.input", input);
  const std::size_t sizes[] = {1, 4095, 4096, 70000, 300000, 17, 1 << 20};
  std::string expected;
  {
    Unit in(1), out(2);
    in.open("molden.input");
    out.open("molden.new");
    std::size_t k = 0;
    // The second condition keeps the loop going for bytes still buffered when read_more returns
    // false.
    while (in.read_more() || !in.buffered().empty()) {
      const std::string_view view = in.buffered();
      std::size_t pos = 0;
      while (pos < view.size()) {
        // k runs on from one view to the next, so views begin with different run lengths; the
        // minimum cuts a run off at the end of the view.
        const std::size_t n = std::min(sizes[k++ % std::size(sizes)], view.size() - pos);
        out.copy_from(in, view.data() + pos, n);
        out.write("|", 1);
        expected.append(view.data() + pos, n) += '|';
        pos += n;
      }
      // A copied run may still refer to the bytes of in, so out has to write it before consume
      // gives those bytes up.
      out.flush_copies();
      in.consume(view.size());
    }
    in.close();
    out.close();
  }
  EXPECT_EQ(get("molden.new"), expected);
}

TEST_P(UnitIo, OpenOfMissingFileCreatesItEmpty) {
  // The file's mode depends on the mask of whoever runs the test, so it is fixed: 0666 without the
  // bits of 022 is the 0644 checked below.
  const mode_t old_mask = ::umask(022);
  ASSERT_FALSE(smear::file_exists("molden.input"));
  Unit u(1);
  u.open("molden.input");
  ::umask(old_mask);
  EXPECT_TRUE(smear::file_exists("molden.input"));
  EXPECT_EQ(u.file_name(), dir_ + "/molden.input");
  TextRecord<80> rec("kept");
  EXPECT_FALSE(u.read_line(rec));
  EXPECT_EQ(rec.view(), padded<80>("kept"));
  u.close();
  struct stat st;
  ASSERT_EQ(::stat("molden.input", &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

TEST_P(UnitIo, OpenForAppendingKeepsTheContent) {
  put("control", "$title\n$end\n");
  Unit u(2);
  // OpenAt::end puts the new record after the two old lines; a plain open followed by writing
  // would replace them.
  u.open("control", smear::OpenAt::end);
  u.write_record("$fermi tmstrt=300.0");
  u.close();
  EXPECT_EQ(get("control"), "$title\n$end\n$fermi tmstrt=300.0\n");
}

TEST_P(UnitIo, CloseKeepsOrRemovesTheFile) {
  Unit u(78);
  u.open(".tmpxx");
  u.write_record("x");
  u.close(smear::CloseAs::keep);
  EXPECT_EQ(get(".tmpxx"), "x\n");
  u.open(".tmpxx");
  u.close(smear::CloseAs::remove);
  EXPECT_FALSE(smear::file_exists(".tmpxx"));
}

TEST_P(UnitIo, FileExistsDoesNotCreate) {
  EXPECT_FALSE(smear::file_exists(".UHF"));
  // Asked a second time because a first call that created the file would make this one return
  // true.
  EXPECT_FALSE(smear::file_exists(".UHF"));
  put(".UHF", "");
  EXPECT_TRUE(smear::file_exists(".UHF"));
}

TEST_P(UnitIo, LineReadWithoutEndBranchStopsAtEndOfFile) {
  put(".tmpxout", "");
  Unit out(2);
  out.open("molden.new");
  // The child of EXPECT_EXIT holds its own copy of this buffered record, and its stop is what
  // writes the copy to the file.
  out.write_record("written before the stop");
  Unit in(1);
  in.open(".tmpxout");
  TextRecord<80> rec;
  EXPECT_EXIT(in.read_line_or_stop(rec), ::testing::ExitedWithCode(24),
              report(24, "end-of-file during read", 1, ".tmpxout"));
  // The stop closed every unit, so the buffered record reached its file.
  EXPECT_EQ(get("molden.new"), "written before the stop\n");
}

TEST_P(UnitIo, LineReadWithoutEndBranchAfterTheLastLine) {
  put("tmpinp", "only\n");
  Unit in(1);
  in.open("tmpinp");
  TextRecord<80> rec;
  in.read_line_or_stop(rec);
  EXPECT_EQ(rec.view(), padded<80>("only"));
  EXPECT_EXIT(in.read_line_or_stop(rec), ::testing::ExitedWithCode(24),
              report(24, "end-of-file during read", 1, "tmpinp"));
}

TEST_P(UnitIo, OpenFailuresStopWithTheirNumber) {
  fs::create_directory("adir");
  put("plain", "");
  // In order: a directory, a name in a directory that does not exist, a name below a plain file,
  // and a name of 300 characters, longer than the 255 that common file systems allow.
  const struct {
    std::string name;
    int number;
    const char* text;
  } cases[] = {
      {"adir", 30, "open failure"},
      {"nodir/control", 29, "file not found"},
      {"plain/control", 43, "file name specification error"},
      {std::string(300, 'n'), 43, "file name specification error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EXIT(
        {
          Unit u(2);
          u.open(c.name);
        },
        ::testing::ExitedWithCode(c.number), report(c.number, c.text, 2, c.name));
  }
}

TEST_P(UnitIo, RefusedWriteStops) {
  // On Linux /dev/full opens normally and refuses each write for lack of space. The record may
  // wait in a buffer until close, so the block below closes the unit. The absolute name is
  // reported without dir_, hence whole_line directly.
  if (!smear::file_exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  EXPECT_EXIT(
      {
        Unit u(2);
        u.open("/dev/full");
        u.write_record("x");
        u.close();
      },
      ::testing::ExitedWithCode(38),
      whole_line("smearix: severe (38): error during write, unit 2, file /dev/full"));
}

// Neither file hinders the cleanup, since removing a file needs write permission on its directory,
// not on the file.
TEST_P(UnitIo, AccessRights) {
  if (::geteuid() == 0) GTEST_SKIP() << "access rights do not bind the superuser";
  put("readonly", "line\n");
  ::chmod("readonly", 0444);
  put("secret", "");
  ::chmod("secret", 0);
  {
    // A file that may only be read is opened for reading; writing to it stops.
    Unit u(2);
    u.open("readonly");
    TextRecord<80> rec;
    ASSERT_TRUE(u.read_line(rec));
    EXPECT_EQ(rec.view(), padded<80>("line"));
    EXPECT_EXIT(u.write_record("x"), ::testing::ExitedWithCode(47),
                report(47, "write to READONLY file", 2, "readonly"));
  }
  EXPECT_EXIT(
      {
        Unit u(1);
        u.open("secret");
      },
      ::testing::ExitedWithCode(9), report(9, "permission to access file denied", 1, "secret"));
}

TEST_P(UnitIo, StopWithMessageEndsWithStatusOne) {
  Unit out(2);
  out.open("molden.new");
  out.write_record("partial");
  // The message stands alone, without program name or number. This stop also closes the units, so
  // the child writes out "partial".
  EXPECT_EXIT(smear::stop_with_message("molden.input not found"), ::testing::ExitedWithCode(1),
              whole_line("molden.input not found"));
  EXPECT_EQ(get("molden.new"), "partial\n");
}

// A mapped file that is cut short while it is read ends the run with the read error.
TEST(MappedRead, FileCutShortWhileReadIsAReadError) {
  char tmpl[] = "/tmp/mapped_cut_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string name = std::string(tmpl) + "/molden.input";
  std::ofstream(name, std::ios::binary) << std::string(8 << 20, 'x') + "\n";
  // Touching a mapped page beyond the file's new end raises SIGBUS, which the run must turn into
  // report 39. Status 2 means that the truncation failed and 0 that nothing was noticed; both fail
  // the test. The volatile read keeps the compiler from dropping the access. The threshold is
  // changed in the child only.
  EXPECT_EXIT(
      {
        smear::start_tool("smearix");
        smear::set_mapping_threshold(0);
        Unit u(1);
        u.open(name);
        LineView piece;
        u.next_line(piece);
        if (::truncate(name.c_str(), 0) != 0) std::_Exit(2);
        u.rest_of_line(piece);
        u.rest_of_line(piece);
        volatile char c = piece.data[piece.size - 1];
        (void)c;
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(39), whole_line("smearix: severe (39): error during read, unit 1, file " + name));
  fs::remove_all(tmpl);
}

// A mapped file that is cut short before its copied runs are written ends the run with
// the read error of the file read, not a write error.
TEST(MappedRead, FileCutShortBeforeItsRunsAreWrittenIsAReadError) {
  char tmpl[] = "/tmp/mapped_copy_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string name = std::string(tmpl) + "/molden.input";
  std::string lines;
  while (lines.size() < (std::size_t{2} << 20)) lines += "     1    0.500000000000\n";
  std::ofstream(name, std::ios::binary) << lines;
  // copy_from runs while the file is whole, and the bytes are needed only in flush_copies, after
  // the truncation. The failure appears while unit 2 writes, yet the report has to name unit 1 and
  // its file.
  EXPECT_EXIT(
      {
        smear::start_tool("smearix");
        smear::set_mapping_threshold(0);
        Unit in(1);
        Unit out(2);
        in.open(name);
        out.open(std::string(tmpl) + "/molden.new");
        in.read_more();
        const std::string_view view = in.buffered();
        out.copy_from(in, view.data(), view.size() / 4);
        if (::truncate(name.c_str(), 0) != 0) std::_Exit(2);
        out.flush_copies();
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(39), whole_line("smearix: severe (39): error during read, unit 1, file " + name));
  fs::remove_all(tmpl);
}

// The generator gives test names ending in /mapped or /buffered. Another nonzero threshold would
// also be called buffered, and GoogleTest rejects duplicate names.
INSTANTIATE_TEST_SUITE_P(ReadModes, UnitIo, ::testing::Values(std::size_t{1} << 20, std::size_t{0}),
                         [](const auto& info) { return std::string(info.param == 0 ? "mapped" : "buffered"); });

}  // namespace
