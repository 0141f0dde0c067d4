#pragma once

#include <csignal>

namespace smear::smearix {

// The work files a run has made and not yet removed or moved: what an interruption
// must take away.
struct WorkFiles {
  volatile std::sig_atomic_t answers = 0;      // tmpinp
  volatile std::sig_atomic_t temperature = 0;  // .tmpxout
  volatile std::sig_atomic_t rewrite = 0;      // molden.new
};

inline WorkFiles work_files;

}  // namespace smear::smearix
