#pragma once

#include <sys/types.h>

namespace smear {

// What a run puts back when SIGINT, SIGTERM or SIGHUP ends it. It is called from the
// signal handler, so it may do only async-signal-safe work (unlink, rename, write);
// by then the running shell step and everything it started have ended. The process
// then exits with 128 + the signal number.
using InterruptCleanup = void (*)(int signal);

// Installs the handlers (for the signals that were not ignored when the tool started).
// From then on every shell step runs in a process group of its own, which a signal
// to the tool ends before the cleanup runs.
void end_run_on_interrupt(InterruptCleanup cleanup);

// For the shell step: whether the handlers are installed, and the process group of
// the step now running (0 for none).
bool interrupts_handled();
void set_running_step(pid_t group);

// Blocks or unblocks the handled signals, around changes a handler must see whole.
void block_interrupts(bool block);

}  // namespace smear
