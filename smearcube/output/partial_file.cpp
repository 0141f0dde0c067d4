#include "output/partial_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/error.h"
#include "output/signal_cleanup.h"

namespace smear::cube {
namespace {

// Eight letters or digits from the kernel's random source (the clock when it has none),
// so that the name cannot be guessed in advance.
std::string random_suffix() {
  static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  unsigned char bytes[8] = {};
  if (::getrandom(bytes, sizeof bytes, 0) != static_cast<ssize_t>(sizeof bytes)) {
    struct timespec t {};
    ::clock_gettime(CLOCK_MONOTONIC, &t);
    unsigned long long v = static_cast<unsigned long long>(t.tv_nsec) ^ (static_cast<unsigned long long>(::getpid()) << 32);
    std::memcpy(bytes, &v, sizeof bytes);
  }
  std::string s;
  for (unsigned char b : bytes) s += letters[b % (sizeof letters - 1)];
  return s;
}

// The output's directory with a trailing slash ("" for the working directory) and its name.
std::pair<std::string, std::string> split_path(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return {"", path};
  return {path.substr(0, slash + 1), path.substr(slash + 1)};
}

// Whether `path` reaches, through its symbolic links, one of the kernel's links to an
// open descriptor (/dev/stdout is /proc/self/fd/1): renaming a file over such a link
// would replace the system's own, and what it names is written in place.
bool names_a_descriptor(const std::string& path) {
  std::string at = path;
  for (int depth = 0; depth < 16; ++depth) {
    char target[4096];
    const ssize_t n = ::readlink(at.c_str(), target, sizeof target - 1);
    if (n <= 0) return false;
    const std::string link(target, static_cast<std::size_t>(n));
    if (link.rfind("/proc/", 0) == 0) return true;
    at = link[0] == '/' ? link : split_path(at).first + link;
  }
  return false;
}

}  // namespace

int create_exclusive(const std::string& name) {
  return ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
}

PartialFile::PartialFile(const std::string& path) : path_(path) {
  struct stat st {};
  int fd = -1;
  if (::stat(path.c_str(), &st) == 0 && (!S_ISREG(st.st_mode) || names_a_descriptor(path))) {
    // A device, a FIFO or a descriptor: what the user named is where the bytes go.
    fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) fail_write(errno);
  } else {
    const auto [dir, name] = split_path(path);
    for (int attempt = 0; fd < 0; ++attempt) {
      std::string candidate = dir + name + ".partial." + random_suffix();
      SignalsHeld held;  // registered before a signal can leave it behind
      fd = create_exclusive(candidate);
      if (fd < 0 && errno == ENAMETOOLONG && name.size() > 16) {
        candidate = dir + ".smearcube.partial." + random_suffix();
        fd = create_exclusive(candidate);
      }
      if (fd >= 0) {
        partial_ = candidate;
        watch_file(partial_);
      } else if (errno != EEXIST || attempt >= 100) {
        fail_write(errno);
      }
    }
  }
  file_ = ::fdopen(fd, "w");
  if (!file_) {
    const int error = errno;
    ::close(fd);
    if (!partial_.empty()) {
      ::unlink(partial_.c_str());
      forget_file(partial_);
    }
    fail_write(error);
  }
}

PartialFile::~PartialFile() {
  if (file_) std::fclose(file_);
  if (!committed_ && !partial_.empty()) {
    ::unlink(partial_.c_str());
    forget_file(partial_);
  }
}

void PartialFile::write(const std::string& text) {
  if (std::fwrite(text.data(), 1, text.size(), file_) != text.size() && !error_) error_ = errno;
}

void PartialFile::commit() {
  int error = error_;
  if (std::fflush(file_) != 0 && !error) error = errno;
  if (std::ferror(file_) && !error) error = EIO;  // a failure whose reason went unrecorded
  if (std::fclose(file_) != 0 && !error) error = errno;
  file_ = nullptr;
  if (error) fail_write(error);
  if (!partial_.empty()) {
    if (::rename(partial_.c_str(), path_.c_str()) != 0) fail_write(errno);
    forget_file(partial_);
  }
  committed_ = true;
}

int write_problem(const std::string& path) {
  if (path == "-") return 0;
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return EISDIR;
    if (!S_ISREG(st.st_mode) || names_a_descriptor(path)) return ::access(path.c_str(), W_OK) == 0 ? 0 : errno;
  } else if (errno != ENOENT) {
    return errno;
  }
  // The output is put in place by a new file beside it: one is made and removed again,
  // so that the file system itself says (read-only, no permission, no such folder, a
  // system's own folder).
  const auto [dir, name] = split_path(path);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string candidate = dir + name + ".partial." + random_suffix();
    int fd = -1;
    {
      SignalsHeld held;
      fd = create_exclusive(candidate);
      if (fd < 0 && errno == ENAMETOOLONG && name.size() > 16) {
        candidate = dir + ".smearcube.partial." + random_suffix();
        fd = create_exclusive(candidate);
      }
      if (fd >= 0) watch_file(candidate);
    }
    if (fd >= 0) {
      ::close(fd);
      ::unlink(candidate.c_str());
      forget_file(candidate);
      return 0;
    }
    if (errno != EEXIST) return errno;
  }
  return EEXIST;
}

void check_writable(const std::string& path) {
  if (const int error = write_problem(path)) fail(path, 0, std::string("cannot be written: ") + std::strerror(error));
}

void PartialFile::fail_write(int error) const { fail(path_, 0, std::string("cannot be written: ") + std::strerror(error)); }

}  // namespace smear::cube
