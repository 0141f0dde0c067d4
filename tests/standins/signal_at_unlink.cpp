// Stand-in for the unlink system call, preloaded into a tool by tests (LD_PRELOAD):
// when the tool removes the file named in $SIGNAL_AT_UNLINK, it first sends itself the
// signal numbered $SIGNAL_AT_UNLINK_SIGNAL. A signal that the tool blocks there is then
// pending at that exact point of the run, which no timing can hit reliably.
#include <dlfcn.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

extern "C" int unlink(const char* path) {
  using Unlink = int (*)(const char*);
  static const Unlink real = reinterpret_cast<Unlink>(::dlsym(RTLD_NEXT, "unlink"));
  const char* name = std::getenv("SIGNAL_AT_UNLINK");
  const char* number = std::getenv("SIGNAL_AT_UNLINK_SIGNAL");
  if (name && number && std::strcmp(path, name) == 0) ::kill(::getpid(), std::atoi(number));
  return real(path);
}
