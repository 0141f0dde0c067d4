// The one writer of smearcube's outputs: whole or not at all, under a name no one can
// plant a link at, and in place for an output that is a FIFO.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "job_dir.h"
#include "base/error.h"
#include "output/partial_file.h"

using smear::cube::Error;
using smear::cube::PartialFile;
using smeartest::JobDir;

namespace {

std::vector<std::string> entries(const JobDir& job) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(job.path())) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Until commit() the old output stays as it was beside one partial file; each writer
// of the same output has a partial file of its own; one destroyed uncommitted leaves
// nothing.
TEST(PartialFile, ReplacesTheOutputOnlyOnCommit) {
  JobDir job;
  job.write("out.txt", "old\n");
  {
    PartialFile a(job.path("out.txt"));
    PartialFile b(job.path("out.txt"));
    a.write("new\n");
    b.write("abandoned\n");
    EXPECT_NE(a.writing(), b.writing());
    EXPECT_FALSE(a.in_place());
    EXPECT_EQ(job.read("out.txt"), "old\n");
    const std::vector<std::string> during = entries(job);
    ASSERT_EQ(during.size(), 3u);
    for (const std::string& name : {during[1], during[2]}) {
      EXPECT_EQ(name.rfind("out.txt.partial.", 0), 0u) << name;
      EXPECT_EQ(name.size(), std::string("out.txt.partial.").size() + 8) << name;
    }
    a.commit();
  }
  EXPECT_EQ(entries(job), std::vector<std::string>{"out.txt"});
  EXPECT_EQ(job.read("out.txt"), "new\n");
}

// A symbolic link planted where a partial file could be made is never followed: not
// to a file that exists, and not a dangling one, which an open without exclusive
// creation would create.
TEST(PartialFile, ExclusiveCreationRefusesSymbolicLinks) {
  JobDir job;
  job.write("victim.txt", "precious\n");
  ASSERT_EQ(::symlink(job.path("victim.txt").c_str(), job.path("to_victim").c_str()), 0);
  ASSERT_EQ(::symlink(job.path("made_elsewhere").c_str(), job.path("dangling").c_str()), 0);
  for (const char* link : {"to_victim", "dangling"}) {
    errno = 0;
    EXPECT_EQ(smear::cube::create_exclusive(job.path(link)), -1) << link;
    EXPECT_EQ(errno, EEXIST) << link;
  }
  EXPECT_EQ(job.read("victim.txt"), "precious\n");
  EXPECT_FALSE(job.exists("made_elsewhere"));
}

// A FIFO is written in place: the reader gets the bytes and the FIFO stays a FIFO.
TEST(PartialFile, FifoIsWrittenInPlace) {
  JobDir job;
  const std::string fifo = job.path("pipe");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string got;
  std::thread reader([&] { got = smeartest::read_file(fifo); });
  {
    PartialFile out(fifo);
    EXPECT_TRUE(out.in_place());
    out.write("through the pipe\n");
    out.commit();
  }
  reader.join();
  EXPECT_EQ(got, "through the pipe\n");
  struct stat st {};
  ASSERT_EQ(::lstat(fifo.c_str(), &st), 0);
  EXPECT_TRUE(S_ISFIFO(st.st_mode));
  EXPECT_EQ(entries(job), std::vector<std::string>{"pipe"});
}

// Failures name the output and the reason: a folder that does not exist, a folder in
// the output's place.
TEST(PartialFile, FailuresNameTheOutput) {
  JobDir job;
  std::filesystem::create_directory(job.path("dir"));
  struct Case {
    std::string path, message;
  };
  for (const Case& c : {Case{job.path("missing/out.txt"), ": cannot be written: No such file or directory"},
                        Case{job.path("dir"), ": cannot be written: Is a directory"}}) {
    try {
      PartialFile out(c.path);
      ADD_FAILURE() << c.path << " opened";
    } catch (const Error& e) {
      EXPECT_EQ(e.what(), c.path + c.message);
    }
  }
  EXPECT_EQ(entries(job), std::vector<std::string>{"dir"});
}

}  // namespace
