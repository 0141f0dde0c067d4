#include "output/signal_cleanup.h"

#include <fcntl.h>
#include <setjmp.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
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

// Kills the registered groups and removes the registered files and folders.
void clean_up() {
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
}

extern "C" void clean_up_and_die(int sig) {
  const int saved_errno = errno;
  clean_up();
  // Dies of the signal itself, so that a shell sees it: delivered, with the default
  // action, as soon as the handler returns.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
  ::raise(sig);
  errno = saved_errno;
}

// The main thread's stack below what reserve_stack() made sure of: a fault there is the
// stack failing to grow (the address space taken), not a fault of the program's.
std::atomic<std::uintptr_t> stack_floor{0};
std::atomic<std::uintptr_t> stack_reach{std::uintptr_t{64} << 20};  // its limit, when it has one
alignas(16) char fault_stack[64 * 1024];

extern "C" void fault_handler(int sig, siginfo_t* info, void*) {
  const auto at = reinterpret_cast<std::uintptr_t>(info->si_addr);
  const std::uintptr_t floor = stack_floor.load();
  clean_up();
  if (sig == SIGSEGV && floor != 0 && at < floor && floor - at < stack_reach) {
    static const char said[] = "smearcube: out of memory (the stack cannot grow)\n";
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, said, sizeof said - 1);
    ::_exit(1);
  }
  // Any other fault: the default action once the handler returns and the access repeats.
  struct sigaction default_action {};
  default_action.sa_handler = SIG_DFL;
  sigemptyset(&default_action.sa_mask);
  ::sigaction(sig, &default_action, nullptr);
}

// Touches `bytes` of stack below this frame, one byte a page, so that the kernel maps them
// now; the stack never shrinks. Interrupted by the fault of a stack that cannot grow.
sigjmp_buf* reserving = nullptr;
[[gnu::noinline]] void touch_stack(std::size_t bytes) {
  volatile char* const below = static_cast<volatile char*>(__builtin_alloca(bytes));
  for (std::size_t at = bytes; at >= 4096; at -= 4096) below[at - 1] = 0;
  below[0] = 0;
  stack_floor = reinterpret_cast<std::uintptr_t>(below);
}

extern "C" void reserve_fault(int, siginfo_t*, void*) { siglongjmp(*reserving, 1); }

// touch_stack() with its fault caught: false when the stack could not grow so far.
std::size_t to_touch = 0;  // (no local of the caller lives across the jump)
[[gnu::noinline]] bool touch_stack_guarded(std::size_t bytes) {
  to_touch = bytes;
  sigjmp_buf back;
  reserving = &back;
  if (sigsetjmp(back, 1) != 0) {
    reserving = nullptr;
    return false;
  }
  touch_stack(to_touch);
  reserving = nullptr;
  return true;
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

bool reserve_stack(std::size_t wanted) {
  struct rlimit limit {};
  const bool limited = ::getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY;
  const std::size_t bytes = limited ? std::min<std::size_t>(wanted, limit.rlim_cur / 2) : wanted;
  if (limited) stack_reach = std::min<std::uintptr_t>(stack_reach, limit.rlim_cur);
  stack_t alternate {};
  alternate.ss_sp = fault_stack;
  alternate.ss_size = sizeof fault_stack;
  ::sigaltstack(&alternate, nullptr);
  struct sigaction action {}, old_segv {}, old_bus {};
  action.sa_sigaction = reserve_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, &old_segv);
  ::sigaction(SIGBUS, &action, &old_bus);
  const bool made = touch_stack_guarded(bytes);
#if defined(__SANITIZE_ADDRESS__)
  // The address sanitizer reports faults itself.
  ::sigaction(SIGSEGV, &old_segv, nullptr);
  ::sigaction(SIGBUS, &old_bus, nullptr);
  return made;
#endif
  // From here on a fault cleans up first; one of the stack says so (see fault_handler).
  action.sa_sigaction = fault_handler;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigfillset(&action.sa_mask);
  ::sigaction(SIGSEGV, &action, nullptr);
  ::sigaction(SIGBUS, &action, nullptr);
  return made;
}

void watch_file(const std::string& path) { watch(file_slot, path, 0); }
void forget_file(const std::string& path) { forget(file_slot, path, 0); }
void watch_folder(const std::string& path) { watch(folder_slot, path, 0); }
void forget_folder(const std::string& path) { forget(folder_slot, path, 0); }
void watch_group(pid_t leader) { watch(group_slot, "", leader); }
void forget_group(pid_t leader) { forget(group_slot, "", leader); }

}  // namespace smear::cube
