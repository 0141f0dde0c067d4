#pragma once

#include <string_view>

namespace smear::smearix {

// What a line of molden.input is to the orbital passes.
enum class LineRole {
  other,            // passed over
  energy,           // contains "Ene" while no group is under way
  spin_alpha,       // the line after an energy line, containing "Alpha"
  spin_beta,        // ... containing "Beta" (and not "Alpha")
  spin_none,        // ... naming no spin: the group is dropped
  occupation_alpha, // the line after an alpha spin line, whatever it holds
  occupation_beta,
};

// Only this many characters of a line are examined.
constexpr std::size_t examined_length = 80;

// The three-state line machine that both passes share, so that they recognise the
// same groups in the same order: looking for an energy line, expecting a spin line,
// expecting an occupation line.
class OrbitalLineMachine {
 public:
  // `head` is the line's start; only its first 80 characters are looked at.
  LineRole classify(std::string_view head);
  // True while no group is under way: only a line holding "Ene" changes that.
  bool looking() const { return state_ == State::looking; }

 private:
  enum class State { looking, spin, occupation_alpha, occupation_beta };
  State state_ = State::looking;
};

// True when `text` occurs within the first 80 characters of the line.
bool examined_contains(std::string_view head, std::string_view text);

}  // namespace smear::smearix
