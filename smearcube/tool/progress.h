#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
#include <string>

namespace smear::cube {

// A progress bar on standard error, drawn only when that is a terminal and the run is
// not quiet: what is being computed, the bar, the share done and the time left, e.g.
//   FOD on 380701 points [##########          ]  50 %  2 s left
// It is cleared again when done (or destroyed), so that nothing of it stays in the
// transcript.
class Progress {
 public:
  Progress(std::string label, std::size_t total, bool wanted);
  ~Progress();
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;

  void update(std::size_t done);
  void clear();

  // The line for `done` of `total` after `seconds` (what update draws).
  static std::string line(const std::string& label, std::size_t done, std::size_t total, double seconds);

 private:
  std::string label_;
  std::size_t total_;
  bool shown_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_, last_;
};

}  // namespace smear::cube
