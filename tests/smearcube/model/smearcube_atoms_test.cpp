// The atom every reader builds from an atomic number, a position and a charge.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "model/atoms.h"

using namespace smear::cube;

namespace {

struct AtomCase {
  const char* name;
  long long Z;
  Vec3 position;
  // Empty when the file gives no charge, which differs from a charge of 0: the first leaves a full
  // atom, the second makes a ghost.
  std::optional<double> charge;
  // what comes out: a fault of `part` with `message`, or the atom's ghost and core
  std::optional<AtomPart> part;
  std::string message;
  bool ghost = false;
  int core = 0;
};
void PrintTo(const AtomCase& c, std::ostream* os) { *os << c.name; }

class AtomTest : public ::testing::TestWithParam<AtomCase> {};

TEST_P(AtomTest, ChecksAndCharge) {
  const AtomCase& c = GetParam();
  // Starts empty, so the comparison with the expected part also fails if make_atom throws without
  // calling fault.
  std::optional<AtomPart> part;
  std::string message;
  // Stands in for a reader's error function: it notes which part was wrong and the text, then
  // throws, so it does not return to make_atom.
  const auto fault = [&](AtomPart p, const std::string& m) {
    part = p;
    message = m;
    throw std::runtime_error(m);
  };
  if (c.part) {
    // The 2 is the atom's index counted from 0; the messages in the table call it atom 3.
    EXPECT_THROW(make_atom(c.Z, c.position, c.charge, 2, fault), std::runtime_error);
    EXPECT_EQ(part, c.part);
    EXPECT_EQ(message, c.message);
    return;
  }
  const Atom a = make_atom(c.Z, c.position, c.charge, 2, fault);
  EXPECT_EQ(a.Z, c.Z);
  EXPECT_EQ(a.position, c.position);
  EXPECT_EQ(a.ghost, c.ghost);
  EXPECT_EQ(a.core_electrons, c.core);
}

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
// A charge below the atomic number leaves a core of the difference: 42 - 14 = 28. It has to be a
// whole number and not negative, so 6.5 on O (core 1.5) and 9 (core -1) are faults. With atomic
// number 0 the atom is a ghost even with a charge of 1. The limit itself, 1e6, still passes. NaN
// compares false with everything, so the range and charge checks must be written in a way that
// rejects it.
INSTANTIATE_TEST_SUITE_P(
    Atoms, AtomTest,
    ::testing::Values(
        AtomCase{"plain", 8, {0, 1, -2}, std::nullopt, std::nullopt, "", false, 0},
        AtomCase{"full_charge", 8, {0, 0, 0}, 8.0, std::nullopt, "", false, 0},
        AtomCase{"no_charge_is_ghost", 8, {0, 0, 0}, 0.0, std::nullopt, "", true, 0},
        AtomCase{"no_element_is_ghost", 0, {0, 0, 0}, 1.0, std::nullopt, "", true, 0},
        AtomCase{"core", 42, {0, 0, 0}, 14.0, std::nullopt, "", false, 28},
        AtomCase{"at_the_limit", 1, {1e6, -1e6, 0}, std::nullopt, std::nullopt, "", false, 0},
        AtomCase{"number_negative", -1, {0, 0, 0}, std::nullopt, AtomPart::number, "atomic number out of range: -1"},
        AtomCase{"number_beyond", 119, {0, 0, 0}, std::nullopt, AtomPart::number, "atomic number out of range: 119"},
        AtomCase{"far", 1, {0, 1.5e6, 0}, std::nullopt, AtomPart::position, "a coordinate beyond 1e6 bohr"},
        AtomCase{"not_a_number", 1, {nan, 0, 0}, std::nullopt, AtomPart::position, "a coordinate beyond 1e6 bohr"},
        AtomCase{"infinite", 1, {0, 0, -std::numeric_limits<double>::infinity()}, std::nullopt, AtomPart::position,
                 "a coordinate beyond 1e6 bohr"},
        AtomCase{"charge_between", 8, {0, 0, 0}, 6.5, AtomPart::charge,
                 "nuclear charge 6.500000 of atom 3 (O) is neither its atomic number nor that less a core"},
        AtomCase{"charge_above", 8, {0, 0, 0}, 9.0, AtomPart::charge,
                 "nuclear charge 9.000000 of atom 3 (O) is neither its atomic number nor that less a core"},
        AtomCase{"charge_not_a_number", 8, {0, 0, 0}, nan, AtomPart::charge,
                 "nuclear charge nan of atom 3 (O) is neither its atomic number nor that less a core"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
