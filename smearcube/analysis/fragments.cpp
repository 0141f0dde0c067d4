/*
 * Turns the fragments a user writes, on the command line or in a file, into lists of atom indices
 * of one molecule. The work has two stages: the parsers cut the text into names and items and pass
 * them through check, which needs no molecule and throws std::invalid_argument; resolve_fragments
 * then lays the items on an actual atom list and reports through fail. Both stages read an item
 * with item_fault, the first for its reason, the second for the parsed value.
 */
#include "analysis/fragments.h"

#include <algorithm>
#include <cctype>
#include <stdexcept>

#include "model/elements.h"
#include "base/error.h"

namespace smear::cube {
namespace {

// Nine digits at most, so that std::stoul cannot overflow even where unsigned long has 32 bits; a
// longer number is refused as no index.
bool digits(const std::string& s) {
  return !s.empty() && s.size() <= 9 && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Dropping '\r' as well lets a file with CRLF line ends read like one with LF.
std::string trimmed(const std::string& s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r") - first + 1);
}

// An item's atoms as a range of indices from 1, or an element (Z > 0, range empty).
struct Item {
  std::size_t first = 0, last = 0;
  int element = 0;
};

// Why an item is none of an index, a range and an element symbol; empty when it is one.
std::string item_fault(const std::string& item, Item* parsed = nullptr) {
  Item i;
  // Only the first dash splits: in "1-2-3" the rest, "2-3", is not all digits, so the item is
  // refused, as is "-5" with nothing before its dash.
  const auto dash = item.find('-');
  if (digits(item)) {
    i.first = i.last = std::stoul(item);
  } else if (dash != std::string::npos && digits(item.substr(0, dash)) && digits(item.substr(dash + 1))) {
    i.first = std::stoul(item.substr(0, dash));
    i.last = std::stoul(item.substr(dash + 1));
    if (i.last < i.first) return "\"" + item + "\" runs backwards";
  } else if (std::all_of(item.begin(), item.end(), [](char c) { return std::isalpha(static_cast<unsigned char>(c)); }) &&
             element_of(item) > 0) {
    i.element = element_of(item);
  } else {
    return "\"" + item + "\" is not an atom index, a range a-b or an element symbol";
  }
  // Testing first is enough for a range too, since last is not below it: "0-3" is refused here.
  if (i.element == 0 && i.first == 0) return "\"" + item + "\": atoms count from 1";
  if (parsed) *parsed = i;
  return "";
}

std::vector<std::string> split_items(const std::string& list) {
  std::vector<std::string> items;
  std::string word;
  // The added comma ends the last word, which would otherwise be lost. Blanks separate as well, so
  // "1 - 6" gives three items, and the lone "-" is refused later.
  for (char c : list + ",") {
    if (c == ',' || c == ' ' || c == '\t') {
      if (!word.empty()) items.push_back(word);
      word.clear();
    } else {
      word += c;
    }
  }
  return items;
}

// Each fragment with items, each item one of the three, each name once.
void check(const std::vector<FragmentSpec>& specs) {
  for (std::size_t f = 0; f < specs.size(); ++f) {
    const FragmentSpec& s = specs[f];
    if (s.items.empty()) throw std::invalid_argument("fragment " + s.name + " names no atoms");
    for (const std::string& item : s.items)
      if (const std::string why = item_fault(item); !why.empty())
        throw std::invalid_argument("fragment " + s.name + ": " + why);
    for (std::size_t g = 0; g < f; ++g)
      if (specs[g].name == s.name) throw std::invalid_argument("two fragments are named " + s.name);
  }
}

}  // namespace

std::vector<FragmentSpec> parse_fragments(const std::string& spec) {
  std::vector<FragmentSpec> specs;
  std::size_t start = 0;
  while (true) {
    const std::size_t colon = spec.find(':', start);
    const std::string part = spec.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // Numbered by position from 1. An empty part, as after the last colon of "1-6:", still becomes
    // a fragment, so that check refuses it instead of it vanishing.
    specs.push_back({std::to_string(specs.size() + 1), split_items(part)});
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  check(specs);
  return specs;
}

std::vector<FragmentSpec> parse_fragment_file(const std::string& text) {
  std::vector<FragmentSpec> specs;
  std::size_t start = 0, number = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = trimmed(text.substr(start, end - start));
    start = end + 1;
    // Counts blank and '#' lines too, so that the number in a message is the line's place in the
    // file.
    ++number;
    if (line.empty() || line[0] == '#') continue;
    // The first colon ends the name; a later one stays in the items, where item_fault refuses it.
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos)
      throw std::invalid_argument("line " + std::to_string(number) + " is not \"name: atoms\"");
    const std::string name = trimmed(line.substr(0, colon));
    if (name.empty()) throw std::invalid_argument("line " + std::to_string(number) + " gives no fragment name");
    specs.push_back({name, split_items(line.substr(colon + 1))});
  }
  if (specs.empty()) throw std::invalid_argument("the file names no fragments");
  check(specs);
  return specs;
}

std::vector<Fragment> resolve_fragments(const std::vector<FragmentSpec>& specs, const std::vector<Atom>& atoms,
                                        const std::string& source) {
  std::vector<Fragment> fragments;
  // Which fragment holds each atom, 0 for none.
  std::vector<std::size_t> owner(atoms.size(), 0);
  for (const FragmentSpec& s : specs) {
    Fragment f{s.name, {}};
    const auto take = [&](std::size_t a) {
      // The current fragment is not yet in the list, so its number is size() + 1. This test must
      // come first: the next one looks up an earlier fragment's name, and the current one has none
      // there yet.
      if (owner[a] == fragments.size() + 1)
        fail(source, 0, "fragment " + s.name + " names atom " + std::to_string(a + 1) + " twice");
      if (owner[a] != 0)
        fail(source, 0, "atom " + std::to_string(a + 1) + " is in fragments " + fragments[owner[a] - 1].name + " and " +
                            s.name);
      owner[a] = fragments.size() + 1;
      f.atoms.push_back(a);
    };
    for (const std::string& text : s.items) {
      Item item;
      // The reason is dropped here, so the specs must already have passed check, as those of both
      // parsers have.
      item_fault(text, &item);
      if (item.element != 0) {
        // An element symbol leaves ghost atoms out; an index or a range can still name one.
        for (std::size_t a = 0; a < atoms.size(); ++a)
          if (atoms[a].Z == item.element && !atoms[a].ghost) take(a);
        continue;
      }
      // Checked before the loop, so that take never indexes owner past its end.
      if (item.last > atoms.size())
        fail(source, 0, "fragment " + s.name + ": atom " + std::to_string(item.last) + " is beyond the file's " +
                            std::to_string(atoms.size()) + " atoms");
      for (std::size_t a = item.first; a <= item.last; ++a) take(a - 1);
    }
    // A symbol that matches no atom is no error by itself, as long as another item of the fragment
    // gives one.
    if (f.atoms.empty()) fail(source, 0, "fragment " + s.name + " names no atom of the file");
    // Items come in the order written: "7,1-3" is gathered as 6, 0, 1, 2 and sorted to 0, 1, 2, 6.
    std::sort(f.atoms.begin(), f.atoms.end());
    fragments.push_back(std::move(f));
  }
  return fragments;
}

}  // namespace smear::cube
