// End-to-end runs of smearcube on hostile names and titles: what reaches the terminal
// is inert, and a run's page holds the grid that run computed.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "job_dir.h"

using smeartest::JobDir;
using smeartest::RunResult;
using smeartest::test_data;

namespace {

const std::string smearcube = SMEARCUBE_PATH;

std::string shipped_molecule() { return test_data("../../examples/fod_demo/p-benzyne.molden"); }

// The first control character a terminal would act on (all but the new line), or -1.
int first_control(const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if ((c < 0x20 && c != '\n') || c == 0x7f) return static_cast<int>(i);
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) >= 0x80 &&
        static_cast<unsigned char>(text[i + 1]) <= 0x9f)
      return static_cast<int>(i);
  }
  return -1;
}

// Sets the window's title, rings, goes back to the line's start, clears the screen, and
// a new line and a C1 CSI besides.
const std::string hostile = "e\x1b]0;PWNED\x07\r\x1b[2Jx\ny\xc2\x9b" "31m";
const std::string shown = "e\\x1b]0;PWNED\\x07\\x0d\\x1b[2Jx\\x0ay\\xc2\\x9b31m";

}  // namespace

// The report, its messages, the table of many files and the failure of a file: every
// name shown escaped, on its own line, nothing raw.
TEST(SmearcubeHostileNames, TerminalTextIsInert) {
  JobDir job;
  job.copy_in(shipped_molecule(), hostile + ".molden");
  job.write(hostile + "-bad.molden", "[Molden Format]\n[Atoms] AU\nC 1 6 0 0\n");
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> expected;  // lines of standard output or error, or their starts
  };
  const std::vector<Case> cases = {
      {{"--fod", "5000", "--spacing", "0.4", hostile + ".molden", "-o", hostile + ".cube"},
       {"file          : " + shown + ".molden\n", "written to " + shown + "."}},
      {{"--spacing", "0.4", hostile + "-bad.molden"}, {shown + "-bad.molden:3: "}},
      {{"--fod", "5000", "--spacing", "0.4", hostile + ".molden", hostile + "-bad.molden"},
       {"\n" + shown + ".molden  ", "\n" + shown + "-bad.molden  ", "  failed\n", "\n  " + shown + "-bad.molden:3: "}},
  };
  for (const Case& c : cases) {
    const RunResult r = job.run(smearcube, c.args);
    const std::string both = r.out + "\n" + r.err;
    EXPECT_EQ(first_control(both), -1) << both;
    for (const std::string& e : c.expected) EXPECT_NE(both.find(e), std::string::npos) << e << "\nin\n" << both;
  }
}

// The page packs the values the run wrote, never the file by its name: a cube written
// to a device (read back, it holds nothing) still gives the page its grid.
TEST(SmearcubeHostileNames, PageHoldsTheRunsOwnGrid) {
  JobDir job;
  job.copy_in(shipped_molecule(), "p.molden");
  RunResult r = job.run(smearcube, {"-q", "--fod", "5000", "--spacing", "0.3", "--html", "p.html", "p.molden", "-o", "/dev/null"});
  ASSERT_EQ(r.status, 0) << r.err;
  r = job.run(smearcube, {"-q", "--fod", "5000", "--spacing", "0.3", "--html", "q.html", "p.molden", "-o", "q.cube"});
  ASSERT_EQ(r.status, 0) << r.err;
  const auto grid = [&](const std::string& page) {
    const std::string text = job.read(page), open = "<script type=\"text/plain\" id=\"smearcube-grid\">";
    const std::size_t from = text.find(open);
    EXPECT_NE(from, std::string::npos) << page;
    return text.substr(from, text.find("</script>", from) - from);
  };
  EXPECT_GT(grid("p.html").size(), 1000u);
  EXPECT_EQ(grid("p.html"), grid("q.html"));
}

// A path longer than a line's buffer keeps the rest of its line: the cube named in full,
// the table's row with its numbers.
TEST(SmearcubeHostileNames, LongPathsKeepTheirLines) {
  JobDir job;
  const std::string dir = std::string(200, 'd') + "/" + std::string(200, 'e') + "/" + std::string(200, 'f');
  ASSERT_EQ(job.run("/bin/mkdir", {"-p", dir}).status, 0);
  job.copy_in(shipped_molecule(), dir + "/p.molden");
  job.copy_in(shipped_molecule(), "q.molden");
  RunResult r = job.run(smearcube, {"--fod", "5000", "--spacing", "0.4", dir + "/p.molden", "-o", dir + "/p.cube"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find("written to " + dir + "/p.cube ("), std::string::npos) << r.out;
  r = job.run(smearcube, {"--fod", "5000", "--spacing", "0.4", "--no-cube", dir + "/p.molden", "q.molden"});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> lines = smeartest::lines_of(r.out);
  ASSERT_GE(lines.size(), 3u) << r.out;
  const std::string& head = lines[lines.size() - 3];
  EXPECT_EQ(head.find("file "), 0u) << head;
  EXPECT_NE(head.find("warnings"), std::string::npos) << head;
  for (const std::string& row : {lines[lines.size() - 2], lines[lines.size() - 1]}) {
    EXPECT_NE(row.find("0.834190"), std::string::npos) << row;
    EXPECT_EQ(row.size(), head.size()) << row;
  }
}
