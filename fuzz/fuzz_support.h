#pragma once

// What the fuzz targets share: the stop handler, failed checks, scratch files.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <string_view>

namespace fuzz {

// An error stop or a refusal of the tools' code, turned into an exception so that the
// target can look at its status and go on with the next input.
struct Stopped {
  int status;
};
[[noreturn]] inline void throw_stop(int status) { throw Stopped{status}; }

// A failed check ends the process, which libFuzzer reports as a crash with the input.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what.c_str());
  std::abort();
}
inline void check(bool ok, const char* what) {
  if (!ok) fail(what);
}

// A fresh directory of this process under $TMPDIR (or /tmp), removed at exit. Its name
// is never freed, so that it outlives every other static object.
inline const std::string& private_dir() {
  static const std::string* dir = [] {
    const char* tmp = std::getenv("TMPDIR");
    auto* name = new std::string(std::string(tmp && *tmp ? tmp : "/tmp") + "/smearfuzz_XXXXXX");
    if (!::mkdtemp(name->data())) fail("cannot create a scratch directory in " + *name);
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all(private_dir(), ignored);
    });
    return name;
  }();
  return *dir;
}

inline void write_file(const std::string& path, const void* data, std::size_t size) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) fail("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) fail("cannot read " + path);
  std::string text;
  char buf[65536];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
  std::fclose(f);
  return text;
}

// libFuzzer's own handlers for the signals that the tools' partial-file writers take
// over (installed once, by the first writer): SIGALRM is its timeout, SIGINT and SIGTERM
// end it with its statistics. Kept from before a writer and put back after it.
class KeepSignalHandlers {
 public:
  KeepSignalHandlers() {
    for (std::size_t i = 0; i < std::size(signals); ++i) ::sigaction(signals[i], nullptr, &saved_[i]);
  }
  ~KeepSignalHandlers() {
    for (std::size_t i = 0; i < std::size(signals); ++i) ::sigaction(signals[i], &saved_[i], nullptr);
  }
  KeepSignalHandlers(const KeepSignalHandlers&) = delete;
  KeepSignalHandlers& operator=(const KeepSignalHandlers&) = delete;

 private:
  static constexpr int signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM, SIGXFSZ};
  struct sigaction saved_[std::size(signals)];
};

// The console lines of the passes would drown libFuzzer's own output (on stderr).
inline void silence_stdout() {
  const int null = ::open("/dev/null", O_WRONLY);
  if (null < 0 || ::dup2(null, STDOUT_FILENO) < 0) fail("cannot redirect standard output");
  ::close(null);
}

}  // namespace fuzz
