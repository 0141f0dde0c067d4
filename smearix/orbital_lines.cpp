#include "orbital_lines.h"

#include <cstring>

namespace smear::smearix {

bool examined_contains(std::string_view head, std::string_view text) {
  const std::size_t n = head.size() < examined_length ? head.size() : examined_length;
  // A record is blank-filled to 80 characters; none of the searched words holds a
  // blank, so searching the line's own bytes gives the same answer.
  return ::memmem(head.data(), n, text.data(), text.size()) != nullptr;
}

LineRole OrbitalLineMachine::classify(std::string_view head) {
  switch (state_) {
    case State::looking:
      if (!examined_contains(head, "Ene")) return LineRole::other;
      state_ = State::spin;
      return LineRole::energy;
    case State::spin:
      if (examined_contains(head, "Alpha")) {
        state_ = State::occupation_alpha;
        return LineRole::spin_alpha;
      }
      if (examined_contains(head, "Beta")) {
        state_ = State::occupation_beta;
        return LineRole::spin_beta;
      }
      state_ = State::looking;
      return LineRole::spin_none;
    case State::occupation_alpha:
      state_ = State::looking;
      return LineRole::occupation_alpha;
    case State::occupation_beta:
      state_ = State::looking;
      return LineRole::occupation_beta;
  }
  return LineRole::other;
}

}  // namespace smear::smearix
