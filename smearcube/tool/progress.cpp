/*
 * Keeps one status line on stderr current by overwriting it in place. The constructor decides once
 * whether anything may be drawn, update limits the redraws and prints what line formats, and clear
 * wipes it. The drawn_ flag links them, so wiping happens only while a bar is on screen.
 */
#include "tool/progress.h"

#include <unistd.h>

#include <cmath>

namespace smear::cube {

// last_ copies start_, so start_ has to stay declared before it in the class.
Progress::Progress(std::string label, std::size_t total, bool wanted)
    : label_(std::move(label)), total_(total), shown_(wanted && total > 0 && ::isatty(STDERR_FILENO)),
      start_(std::chrono::steady_clock::now()), last_(start_) {}

Progress::~Progress() { clear(); }

std::string Progress::line(const std::string& label, std::size_t done, std::size_t total, double seconds) {
  constexpr int width = 30;
  // An empty job counts as finished. For 50 of 100 after 2 s the share is 0.5: 15 marks, 50 %, and
  // 2 * 0.5 / 0.5 = 2 s left.
  const double share = total ? static_cast<double>(done) / static_cast<double>(total) : 1.0;
  const int filled = static_cast<int>(width * share);
  std::string text = label + " [" + std::string(filled, '#') + std::string(width - filled, ' ') + "] ";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%3d %%", static_cast<int>(100 * share));
  text += buf;
  // The estimate waits for a few per cent, so that start-up does not make it wild.
  if (done < total && share >= 0.03 && seconds > 0.0) {
    const double left = seconds * (1.0 - share) / share;
    // Seconds and minutes round up: 150 s shows as 3 min.
    if (left < 100) std::snprintf(buf, sizeof buf, "  %.0f s left", std::ceil(left));
    else if (left < 6000) std::snprintf(buf, sizeof buf, "  %.0f min left", std::ceil(left / 60));
    else std::snprintf(buf, sizeof buf, "  %.1f h left", left / 3600);
    text += buf;
  }
  return text;
}

void Progress::update(std::size_t done) {
  if (!shown_) return;
  const auto now = std::chrono::steady_clock::now();
  // A tenth of a second between redraws is enough for the eye.
  if (drawn_ && done < total_ && now - last_ < std::chrono::milliseconds(100)) return;
  last_ = now;
  const std::string text = line(label_, done, total_, std::chrono::duration<double>(now - start_).count());
  // The erase code removes the tail of a longer previous line.
  std::fprintf(stderr, "\r%s\033[K", text.c_str());
  std::fflush(stderr);
  drawn_ = true;
}

void Progress::clear() {
  if (!drawn_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  drawn_ = false;
}

}  // namespace smear::cube
