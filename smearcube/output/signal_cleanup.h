#pragma once

#include <signal.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

namespace smear::cube {

// What a run leaves behind when a terminating signal (INT, TERM, HUP, QUIT, PIPE, USR1,
// USR2, ALRM) ends it: nothing. Files, folders and child process groups are registered
// while they exist; the handler kills the groups, removes the files and the folders'
// contents, and then dies of the signal as it would have without a handler. A signal
// the run was started with ignored stays ignored.

// Blocks the terminating signals on this thread for its lifetime, and makes a handler
// on another thread wait for its end, so that something made is registered before a
// signal could leave it unknown.
class SignalsHeld {
 public:
  SignalsHeld();
  ~SignalsHeld();
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t saved_;
};

// Makes sure the calling (main) thread's stack holds `bytes` more (less when its limit is
// lower), so that it need not grow later, when other threads may have taken the address
// space: false when it cannot. From then on a fault (SIGSEGV, SIGBUS) also removes what
// is registered, and one of a stack that cannot grow further ends the run with
// "smearcube: out of memory (the stack cannot grow)", status 1.
bool reserve_stack(std::size_t bytes);

// A file removed on a signal (a partial output), a folder whose files are removed and
// then itself (a scratch folder), a process group killed (a child in a group of its
// own, `leader` its pid, which the handler also waits for).
void watch_file(const std::string& path);
void forget_file(const std::string& path);
void watch_folder(const std::string& path);
void forget_folder(const std::string& path);
void watch_group(pid_t leader);
void forget_group(pid_t leader);

}  // namespace smear::cube
