// smearcube's command line on arbitrary words (the input's lines): every command line
// ends in options that hold together or in a usage error, and spellings that mean the
// same give the same options: "--name VALUE" and "--name=VALUE", a short option and its
// long name. The options come from the usage text, which must list only options the
// parser takes.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/molden/dialects.h"
#include "fuzz_support.h"
#include "tool/options.h"

using namespace smear::cube;

namespace {

struct Spelling {
  std::string short_name, long_name;
  bool argument = false;           // takes one
  bool optional_argument = false;  // "[FILE]"
};

// The options as the usage text lists them: "  -o, --output FILE  help" or
// "      --png [FILE]  help".
std::vector<Spelling> spellings_from_usage() {
  const std::string usage = usage_text();
  fuzz::check(!usage.empty() && usage.back() == '\n', "the usage text does not end in a new line");
  std::vector<Spelling> found;
  std::size_t start = 0;
  while (start < usage.size()) {
    const std::size_t end = usage.find('\n', start);
    const std::string line = usage.substr(start, end - start);
    start = end + 1;
    std::vector<std::string> words;
    for (std::size_t i = 0; i < line.size() && words.size() < 4;) {
      if (line[i] == ' ') {
        if (!words.empty() && i + 1 < line.size() && line[i + 1] == ' ') break;  // the help starts
        ++i;
        continue;
      }
      const std::size_t j = line.find(' ', i);
      words.push_back(line.substr(i, j - i));
      i = j == std::string::npos ? line.size() : j;
    }
    // An option's line starts with its short name or, without one, its long name under
    // where the long names go; the lines of its help start further in.
    const std::size_t indent = line.find_first_not_of(' ');
    if (words.empty() || words[0][0] != '-' || (indent != 2 && indent != 6)) continue;
    Spelling s;
    std::size_t w = 0;
    if (words[0].size() > 1 && words[0][1] != '-') {
      fuzz::check(words[0].back() == ',', "a short option without its long name in the usage text");
      s.short_name = words[0].substr(0, words[0].size() - 1);
      ++w;
    }
    fuzz::check(w < words.size() && words[w].rfind("--", 0) == 0, "an option without a long name in the usage text");
    s.long_name = words[w++];
    if (w < words.size()) {
      s.argument = true;
      s.optional_argument = words[w].front() == '[';
    }
    found.push_back(s);
  }
  fuzz::check(found.size() > 10, "the usage text lists almost no options");
  return found;
}

const std::vector<Spelling>& spellings() {
  static const std::vector<Spelling> s = spellings_from_usage();
  return s;
}

const Spelling* spelled(const std::string& word) {
  for (const Spelling& s : spellings())
    if (word == s.long_name || (!s.short_name.empty() && word == s.short_name)) return &s;
  return nullptr;
}

std::string number(double v) {
  char buf[40];
  std::snprintf(buf, sizeof buf, "%a", v);
  return buf;
}

// Every field that parsing sets, as text that is equal exactly when the options are.
std::string describe(const Options& o) {
  std::string d = o.input + "|" + o.output + "|" + std::to_string(o.output_given) + "|";
  for (const std::string& i : o.inputs) d += i + ",";
  d += "|" + std::to_string(o.png) + o.png_file + "|" + number(o.isovalue) + std::to_string(o.isovalue_auto) + "|" +
       o.view;
  for (double a : o.view_angles) d += "," + number(a);
  d += "|" + std::to_string(o.png_width) + "x" + std::to_string(o.png_height) + "|" + std::to_string(o.html) +
       o.html_file + "|" + o.json + "|" + std::to_string(o.quiet) + std::to_string(o.errors_only) +
       std::to_string(o.large) + std::to_string(o.progress) + "|" + number(o.spacing) + "|" + number(o.margin) + "|";
  if (o.origin) for (double v : *o.origin) d += number(v) + ",";
  d += "|" + (o.step ? number(*o.step) : "-") + "|";
  if (o.counts) for (std::size_t n : *o.counts) d += std::to_string(n) + ",";
  d += "|" + o.like + "|" + std::to_string(static_cast<int>(o.density)) + "|" + std::to_string(o.threads) + "|" +
       (o.fod_temperature ? number(*o.fod_temperature) : "-") + "|" + o.functional + "|" +
       (o.unpaired ? std::to_string(*o.unpaired) : "-") + "|" + std::to_string(o.write_cube) + "|" + o.convention +
       "|" + std::to_string(o.force) + std::to_string(o.timings) + std::to_string(o.help) + std::to_string(o.version);
  d += "|" + o.density_output + "|" + number(o.png_timeout) + "|" + (o.electrons ? std::to_string(*o.electrons) : "-") +
       "|" + (o.charge ? std::to_string(*o.charge) : "-") + "|" + o.write_molden + "|" + o.stored_density;
  return d;
}

bool finite(double v) { return std::isfinite(v); }

// What a successful parse promises the run.
void check_options(const Options& o) {
  fuzz::check(o.input == (o.inputs.empty() ? std::string("molden.input") : o.inputs.front()), "the input is not the first file");
  fuzz::check(o.inputs.size() <= 1 || (!o.output_given && o.png_file.empty()), "one output name for several files");
  fuzz::check(!o.png || o.write_cube, "a picture without its cube");
  fuzz::check(finite(o.spacing) && o.spacing > 0, "a grid spacing that is not positive");
  fuzz::check(finite(o.margin) && o.margin >= 0, "a negative margin");
  const bool explicit_grid = o.origin || o.step || o.counts;
  fuzz::check(!explicit_grid || (o.origin && o.step && o.counts), "part of an explicit grid");
  fuzz::check(!explicit_grid || o.like.empty(), "an explicit grid and --like");
  if (o.step) fuzz::check(finite(*o.step) && *o.step > 0, "a step that is not positive");
  if (o.origin) for (double v : *o.origin) fuzz::check(finite(v), "an origin that is not finite");
  if (o.counts) for (std::size_t n : *o.counts) fuzz::check(n >= 1 && n <= 100000, "a point count out of range");
  fuzz::check(o.isovalue_auto || (finite(o.isovalue) && o.isovalue > 0), "an isovalue that is not positive");
  fuzz::check(o.view == "auto" || o.view == "face" || o.view == "tilt" || o.view == "angles", "an unknown view");
  for (double a : o.view_angles) fuzz::check(finite(a), "a view angle that is not finite");
  fuzz::check(o.png_width >= 16 && o.png_width <= 8192 && o.png_height >= 16 && o.png_height <= 8192,
              "a picture size out of range");
  fuzz::check(o.threads >= 0 && o.threads <= 4096 && run_threads(o) >= 1, "a thread count out of range");
  if (o.fod_temperature) fuzz::check(finite(*o.fod_temperature) && *o.fod_temperature > 0, "a temperature not above 0");
  fuzz::check(!o.fod_temperature || o.functional.empty(), "--fod and --functional together");
  if (o.unpaired) fuzz::check(*o.unpaired >= 0 && *o.unpaired <= 100000, "an unpaired count out of range");
  fuzz::check(o.convention.empty() || find_dialect(o.convention), "an unknown convention");
  fuzz::check(!o.errors_only || o.quiet, "-qq without -q");
  fuzz::check(!(o.electrons && o.charge), "--electrons and --charge together");
  fuzz::check(!(o.electrons || o.charge) || o.fod_temperature || !o.functional.empty(), "an electron count without a temperature");
  if (o.electrons) fuzz::check(*o.electrons >= 0, "a negative electron count");
  fuzz::check(o.output != "-" || !o.png, "a picture of a cube on standard output");
  fuzz::check(o.inputs.size() <= 1 || o.write_molden.empty(), "one molden file written for several inputs");
  fuzz::check(o.output_given || o.density_output == "density.cube", "a ground state's cube without its name");
  fuzz::check(std::isfinite(o.png_timeout) && o.png_timeout > 0, "a renderer's time limit that is not positive");
}

// The outcome of one command line: the options described, or nothing for a usage error.
std::optional<std::string> parse(const std::vector<std::string>& words) {
  std::vector<std::string> copy = words;  // parse_options takes char**
  std::vector<char*> argv;
  static char program[] = "smearcube";
  argv.push_back(program);
  for (std::string& w : copy) argv.push_back(w.data());
  argv.push_back(nullptr);
  try {
    const Options o = parse_options(static_cast<int>(argv.size() - 1), argv.data());
    check_options(o);
    return describe(o);
  } catch (const UsageError& e) {
    fuzz::check(e.file().empty() && e.line() == 0, "a usage error about a file");
    fuzz::check(!e.message().empty() && e.message() == e.what(), "a usage error without its message");
    return std::nullopt;
  }
}

// The same command line spelled another way: long options that take an argument as
// --name=VALUE (or back, as two words), and short options by their long names (or back).
std::vector<std::string> respelled(const std::vector<std::string>& words, bool join, bool to_long) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& w = words[i];
    if (w == "--") {  // every word after it is a file
      out.insert(out.end(), words.begin() + static_cast<std::ptrdiff_t>(i), words.end());
      break;
    }
    const std::size_t eq = w.rfind("--", 0) == 0 ? w.find('=') : std::string::npos;
    if (eq != std::string::npos) {
      const Spelling* s = spelled(w.substr(0, eq));
      if (!join && s && s->argument && !s->optional_argument) {
        out.push_back(w.substr(0, eq));
        out.push_back(w.substr(eq + 1));
      } else {
        out.push_back(w);
      }
      continue;
    }
    const Spelling* s = w.empty() || w[0] != '-' ? nullptr : spelled(w);
    if (!s) {
      out.push_back(w);
      continue;
    }
    std::string name = w;
    if (to_long) name = s->long_name;
    else if (!s->short_name.empty()) name = s->short_name;
    // Only a required argument is sure to be the next word; an optional one never starts
    // with a dash, so the next word is left as it is either way.
    if (s->argument && !s->optional_argument && i + 1 < words.size()) {
      if (join) {
        out.push_back(s->long_name + "=" + words[i + 1]);
      } else {
        out.push_back(name);
        out.push_back(words[i + 1]);
      }
      ++i;
      continue;
    }
    out.push_back(name);
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // One word a line; a word may hold any byte but the new line and NUL (argv cannot).
  std::vector<std::string> words;
  std::string word;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = static_cast<char>(data[i]);
    if (c == '\n') {
      words.push_back(word);
      word.clear();
    } else if (c != '\0') {
      word += c;
    }
  }
  if (!word.empty()) words.push_back(word);
  if (words.size() > 64) return 0;

  const std::optional<std::string> first = parse(words);
  for (const bool join : {true, false}) {
    for (const bool to_long : {true, false}) {
      const std::optional<std::string> again = parse(respelled(words, join, to_long));
      fuzz::check(again.has_value() == first.has_value(), "another spelling of the command line is not taken the same");
      if (first) fuzz::check(*again == *first, "another spelling of the command line gives other options");
    }
  }
  return 0;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Every option the usage text lists is one the parser knows.
  for (const Spelling& s : spellings()) {
    for (const std::string& name : {s.short_name, s.long_name}) {
      if (name.empty()) continue;
      std::vector<std::string> words{name};
      if (s.argument && !s.optional_argument) words.push_back("x");
      std::vector<char*> argv{const_cast<char*>("smearcube")};
      for (std::string& w : words) argv.push_back(w.data());
      argv.push_back(nullptr);
      try {
        parse_options(static_cast<int>(argv.size() - 1), argv.data());
      } catch (const UsageError& e) {
        if (e.message().rfind("unknown option", 0) == 0) fuzz::fail("the usage text lists " + name + ": " + e.message());
      }
    }
  }
  return 0;
}
