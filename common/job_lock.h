#pragma once

#include <string_view>

namespace smear {

// The file whose lock keeps smearprep and smearix runs in one directory apart.
constexpr const char* job_lock_file = ".smear.lock";

// Takes the job directory's lock, or refuses the run (status 1, nothing changed) when
// another run holds it. A directory in which the lock file cannot be made is locked
// itself: nothing there can be changed but files that exist.
void lock_job_directory(std::string_view tool);

// Removes the lock file and gives up the lock; safe to call from a signal handler, and
// more than once.
void unlock_job_directory();

}  // namespace smear
