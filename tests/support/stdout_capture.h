#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace smeartest {

// Sends standard output to a temporary file while it lives; `text()` ends the capture
// and returns what was written.
class StdoutCapture {
 public:
  StdoutCapture() {
    char name[] = "/tmp/smearcapture.XXXXXX";
    fd_ = ::mkstemp(name);
    ::unlink(name);
    saved_ = ::dup(STDOUT_FILENO);
    std::fflush(stdout);
    ::dup2(fd_, STDOUT_FILENO);
  }
  ~StdoutCapture() { restore(); }

  std::string text() {
    restore();
    std::string s;
    char buf[4096];
    ::lseek(fd_, 0, SEEK_SET);
    for (ssize_t n; (n = ::read(fd_, buf, sizeof buf)) > 0;) s.append(buf, static_cast<std::size_t>(n));
    return s;
  }

 private:
  void restore() {
    if (saved_ < 0) return;
    std::fflush(stdout);
    ::dup2(saved_, STDOUT_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  int fd_ = -1;
  int saved_ = -1;
};

}  // namespace smeartest
