#include "interrupts.h"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

namespace smear {
namespace {

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP};

InterruptCleanup cleanup_fn = nullptr;
bool installed = false;
volatile pid_t running_group = 0;

// Ends the step's process group and waits until every process of it that is ours to
// wait for has gone: none of them may still write into the job directory while the
// cleanup puts files back. The signal is sent again every 100 ms, for processes that
// were started after it; a step that ignores it gets SIGKILL after 10 s.
void end_group(pid_t group, int sig) {
  const timespec pause{0, 5'000'000};
  for (int round = 0; round < 3000; ++round) {
    if (round % 20 == 0) ::kill(-group, round < 2000 ? sig : SIGKILL);
    int status = 0;
    const pid_t r = ::waitpid(-group, &status, WNOHANG);
    if (r < 0 && errno != EINTR) return;
    if (r > 0) continue;
    ::nanosleep(&pause, nullptr);
  }
}

extern "C" void on_interrupt(int sig) {
  const pid_t group = running_group;
  if (group > 0) end_group(group, sig);
  if (cleanup_fn) cleanup_fn(sig);
  ::_exit(128 + sig);
}

}  // namespace

void end_run_on_interrupt(InterruptCleanup cleanup) {
  cleanup_fn = cleanup;
  // Processes that a step leaves behind become ours to wait for.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  struct sigaction sa {};
  sa.sa_handler = on_interrupt;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  for (int sig : handled) sigaddset(&sa.sa_mask, sig);
  for (int sig : handled) {
    struct sigaction old {};
    if (::sigaction(sig, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    ::sigaction(sig, &sa, nullptr);
  }
  installed = true;
}

bool interrupts_handled() { return installed; }

void set_running_step(pid_t group) { running_group = group; }

void block_interrupts(bool block) {
  sigset_t set;
  sigemptyset(&set);
  for (int sig : handled) sigaddset(&set, sig);
  ::sigprocmask(block ? SIG_BLOCK : SIG_UNBLOCK, &set, nullptr);
}

}  // namespace smear
