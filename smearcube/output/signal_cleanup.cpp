#include "output/signal_cleanup.h"

#include <fcntl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <mutex>

namespace smear::cube {
namespace {

constexpr int terminating_signals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGUSR1, SIGUSR2, SIGALRM};

enum Kind : int { empty_slot, file_slot, folder_slot, group_slot };

// Fixed slots, because the handler may only read memory and make system calls: a slot
// is filled, then marked with its kind; the handler reads the marked ones. The kinds
// apart from the paths, so that a scan touches little memory.
constexpr std::size_t slot_count = 1024;
std::atomic<int> kinds[slot_count];
pid_t leaders[slot_count];
char paths[slot_count][4096];
// Threads between making something and registering it (with the signals held there, a
// signal goes to another thread, whose handler waits for them).
std::atomic<int> registering{0};
std::mutex slots_mutex;
std::once_flag handlers_installed;

sigset_t terminating_set() {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : terminating_signals) sigaddset(&set, sig);
  return set;
}

// Removes the files in a folder (one level: scratch folders hold no others) and then
// the folder, with system calls alone. Entries are removed while the folder is read,
// so it is read again until a pass removes nothing.
void wipe_folder(const char* path) {
  const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    for (bool removed = true; removed;) {
      removed = false;
      ::lseek(fd, 0, SEEK_SET);
      alignas(8) char buf[8192];
      for (;;) {
        const long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
        if (n <= 0) break;
        for (long at = 0; at < n;) {
          // struct linux_dirent64: inode (8), offset (8), record length (2), type (1), name.
          std::uint16_t length = 0;
          std::memcpy(&length, buf + at + 16, sizeof length);
          const char* name = buf + at + 19;
          if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0 && ::unlinkat(fd, name, 0) == 0)
            removed = true;
          at += length;
        }
      }
    }
    ::close(fd);
  }
  ::rmdir(path);
}

extern "C" void clean_up_and_die(int sig) {
  const int saved_errno = errno;
  for (int waited = 0; registering.load() > 0 && waited < 1000; ++waited) {
    const struct timespec pause = {0, 1'000'000};
    ::nanosleep(&pause, nullptr);
  }
  for (std::size_t i = 0; i < slot_count; ++i)
    if (kinds[i].load() == group_slot) ::kill(-leaders[i], SIGKILL);
  // A killed child may still hold files open in its folder: it is gone once reaped.
  for (std::size_t i = 0; i < slot_count; ++i)
    if (kinds[i].load() == group_slot)
      while (::waitpid(leaders[i], nullptr, 0) < 0 && errno == EINTR) {
      }
  for (std::size_t i = 0; i < slot_count; ++i)
    if (kinds[i].load() == file_slot) ::unlink(paths[i]);
  for (std::size_t i = 0; i < slot_count; ++i)
    if (kinds[i].load() == folder_slot) wipe_folder(paths[i]);
  // Dies of the signal itself, so that a shell sees it: delivered, with the default
  // action, as soon as the handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

void install_handlers() {
  std::call_once(handlers_installed, [] {
    struct sigaction action {};
    action.sa_handler = clean_up_and_die;
    sigfillset(&action.sa_mask);
    for (int sig : terminating_signals) {
      struct sigaction old {};
      if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
      ::sigaction(sig, &action, nullptr);
    }
    // A file-size limit shows as a failed write, which removes the file, not as a kill.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    ::sigaction(SIGXFSZ, &ignore, nullptr);
  });
}

void watch(Kind kind, const std::string& path, pid_t leader) {
  install_handlers();
  if (path.size() >= sizeof paths[0]) return;  // longer than any path the system opens
  std::lock_guard lock(slots_mutex);
  for (std::size_t i = 0; i < slot_count; ++i) {
    if (kinds[i].load() != empty_slot) continue;
    std::memcpy(paths[i], path.c_str(), path.size() + 1);
    leaders[i] = leader;
    kinds[i].store(kind);
    return;
  }
}

void forget(Kind kind, const std::string& path, pid_t leader) {
  std::lock_guard lock(slots_mutex);
  for (std::size_t i = 0; i < slot_count; ++i) {
    if (kinds[i].load() == kind && leaders[i] == leader && path.compare(paths[i]) == 0) {
      kinds[i].store(empty_slot);
      return;
    }
  }
}

}  // namespace

SignalsHeld::SignalsHeld() {
  const sigset_t set = terminating_set();
  ::pthread_sigmask(SIG_BLOCK, &set, &saved_);
  ++registering;
}

SignalsHeld::~SignalsHeld() {
  --registering;
  ::pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
}

void watch_file(const std::string& path) { watch(file_slot, path, 0); }
void forget_file(const std::string& path) { forget(file_slot, path, 0); }
void watch_folder(const std::string& path) { watch(folder_slot, path, 0); }
void forget_folder(const std::string& path) { forget(folder_slot, path, 0); }
void watch_group(pid_t leader) { watch(group_slot, "", leader); }
void forget_group(pid_t leader) { forget(group_slot, "", leader); }

}  // namespace smear::cube
