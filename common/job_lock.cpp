#include "job_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "runtime.h"

namespace smear {
namespace {

int lock_fd = -1;
volatile bool lock_file_made = false;

[[noreturn]] void refuse(std::string_view tool) {
  stop_with_message(std::string(tool) + ": another smearprep or smearix runs in this directory");
}

}  // namespace

void lock_job_directory(std::string_view tool) {
  for (;;) {
    int fd = ::open(job_lock_file, O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    const bool is_file = fd >= 0;
    if (!is_file) {
      const int err = errno;
      if (err != EACCES && err != EPERM && err != EROFS) {
        stop_with_message(std::string(tool) + ": cannot make the lock file " + job_lock_file + ": " +
                          std::strerror(err));
      }
      fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) stop_with_message(std::string(tool) + ": cannot lock this directory: " + std::strerror(errno));
    }
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::close(fd);
      if (err == EWOULDBLOCK) refuse(tool);
      stop_with_message(std::string(tool) + ": cannot lock this directory: " + std::strerror(err));
    }
    if (is_file) {
      // A run that ended between our open and our lock has removed the file we hold:
      // the lock counts only on the file that the name still leads to.
      struct stat held, named;
      if (::fstat(fd, &held) != 0 || ::lstat(job_lock_file, &named) != 0 || held.st_ino != named.st_ino ||
          held.st_dev != named.st_dev) {
        ::close(fd);
        continue;
      }
    }
    lock_fd = fd;
    lock_file_made = is_file;
    return;
  }
}

void unlock_job_directory() {
  if (lock_fd < 0) return;
  // Removed while still held, so that no other run locks the name's old file.
  if (lock_file_made) ::unlink(job_lock_file);
  ::close(lock_fd);
  lock_fd = -1;
}

}  // namespace smear
