// Stand-in for two system calls, preloaded into a tool by tests (LD_PRELOAD): the tool
// sends itself the signal numbered $SIGNAL_AT_SIGNAL when it removes the file named in
// $SIGNAL_AT_UNLINK, or when it first locks a file and $SIGNAL_AT_FLOCK is set. A signal
// that the tool blocks there is then pending at that exact point of the run, which no
// timing can hit reliably.
#include <dlfcn.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace {

void send_signal() {
  if (const char* number = std::getenv("SIGNAL_AT_SIGNAL")) ::kill(::getpid(), std::atoi(number));
}

}  // namespace

extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const Unlink real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
  const char* name = std::getenv("SIGNAL_AT_UNLINK");
  if (name && std::strcmp(path, name) == 0) send_signal();
  return real(path);
}

extern "C" int flock(int fd, int operation) {
  using Flock = int (*)(int, int);
  static const Flock real = reinterpret_cast<Flock>(::dlsym(RTLD_NEXT, "flock"));
  static bool sent = false;
  if (!sent && std::getenv("SIGNAL_AT_FLOCK")) {
    sent = true;
    send_signal();
  }
  return real(fd, operation);
}
