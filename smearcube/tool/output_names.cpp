#include "tool/output_names.h"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>
#include <vector>

namespace smear::cube {
namespace {

struct Named {
  std::string what;  // how the run names it: "-o x.cube", "the input a.molden"
  std::string path;
  std::string identity;
};

std::string identity_of(const std::string& path, bool output) {
  if (path == "-") return output ? "<standard output>" : "<standard input>";
  struct stat st{};
  if (::stat(path.c_str(), &st) == 0) return "inode " + std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino);
  std::error_code ec;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(std::filesystem::absolute(path, ec), ec);
  return "path " + (ec ? std::filesystem::absolute(path).lexically_normal().string() : resolved.string());
}

}  // namespace

std::string output_name(const std::string& given, const std::string& suffix) {
  const std::size_t slash = given.rfind('/');
  const std::size_t name = slash == std::string::npos ? 0 : slash + 1;
  // A compressed file is named for what it holds: "a.molden.gz" as "a.molden".
  const bool gz = given.size() > name + 3 && given.compare(given.size() - 3, 3, ".gz") == 0;
  const std::string input = gz ? given.substr(0, given.size() - 3) : given;
  const std::size_t dot = input.rfind('.');
  // A name that starts with its only dot (".molden") has no extension to drop.
  if (dot == std::string::npos || dot <= name) return input + suffix;
  return input.substr(0, dot) + suffix;
}

namespace {

DensityFiles density_files(const Options& o, const std::string& cube, bool many) {
  DensityFiles f;
  f.cube = cube;
  // A page or picture named on the command line is one input's; with many, --html names
  // the page of them all and each file's are named after its cube.
  if (o.png) f.png = o.png_file.empty() || many ? output_name(cube, ".png") : o.png_file;
  if (o.html) f.html = o.html_file.empty() || many ? output_name(cube, ".html") : o.html_file;
  return f;
}

}  // namespace

RunFiles single_run_files(const Options& o) {
  RunFiles f;
  f.fod = density_files(o, o.output, false);
  f.occupations = o.density_output.empty() ? f.fod : density_files(o, o.density_output, false);
  f.molden = o.write_molden;
  return f;
}

RunFiles many_run_files(const Options& o, const std::string& input) {
  RunFiles f;
  f.fod = density_files(o, output_name(input, ".fod.cube"), true);
  f.occupations = density_files(o, output_name(input, ".density.cube"), true);
  f.molden = o.write_molden;
  return f;
}

std::string output_clash(const Options& o) {
  std::vector<Named> inputs, outputs;
  const std::vector<std::string> files = o.inputs.empty() ? std::vector<std::string>{o.input} : o.inputs;

  // An option's file reads "-o x.cube", a made one "a.fod.cube (the cube of a.molden)".
  auto output = [&](const std::string& what, const std::string& path) {
    const bool option = what.rfind("-", 0) == 0;
    outputs.push_back({option ? what + " " + path : path + " (" + what + ")", path, identity_of(path, true)});
  };
  if (files.size() == 1) {
    // The cube's name is settled by the occupations, once they are read: both defaults.
    const RunFiles run = single_run_files(o);
    std::vector<const DensityFiles*> each{&run.fod};
    if (run.occupations.cube != run.fod.cube) each.push_back(&run.occupations);
    if (o.write_cube)
      for (const DensityFiles* d : each) output(o.output_given ? "-o" : "the default cube", d->cube);
    if (o.png && !o.png_file.empty()) output("--png", o.png_file);
    else if (o.png)
      for (const DensityFiles* d : each) output("the picture of the cube", d->png);
    if (o.html && !o.html_file.empty()) output("--html", o.html_file);
    else if (o.html)
      for (const DensityFiles* d : each) output("the page of the cube", d->html);
  } else {
    // Several inputs: names made from each one (clashes among them refuse that file alone).
    for (const std::string& f : files) {
      const RunFiles run = many_run_files(o, f);
      for (const DensityFiles* d : {&run.fod, &run.occupations}) {
        if (o.write_cube) output("the cube of " + f, d->cube);
        if (o.png) output("the picture of " + f, d->png);
        if (o.html) output("the page of " + f, d->html);
      }
    }
    if (o.html && !o.html_file.empty()) output("--html", o.html_file);
  }
  if (!o.json.empty() && o.json != "-") output("--json", o.json);
  if (o.json == "-" && o.output == "-" && o.write_cube) output("--json", "-");
  if (!o.write_molden.empty()) output("--write-molden", o.write_molden);

  // An input is looked up once, and only when the run writes anything: a run over
  // thousands of files that writes none would spend its first milliseconds on them.
  if (!outputs.empty()) {
    std::unordered_map<std::string, const Named*> input_of;
    for (const std::string& f : files) inputs.push_back({"the input " + f, f, identity_of(f, false)});
    if (!o.like.empty()) inputs.push_back({"the input --like " + o.like, o.like, identity_of(o.like, false)});
    for (const Named& in : inputs) input_of.emplace(in.identity, &in);
    for (const Named& out : outputs)
      if (const auto at = input_of.find(out.identity); at != input_of.end())
        return out.what + " would replace " + at->second->what;
  }
  const bool many = files.size() > 1;
  for (std::size_t i = 0; i < outputs.size(); ++i)
    for (std::size_t j = i + 1; j < outputs.size(); ++j) {
      if (outputs[i].identity != outputs[j].identity) continue;
      // Two inputs whose made names meet are refused one by one as the run reaches them.
      if (many && outputs[i].what.rfind("-", 0) != 0 && outputs[j].what.rfind("-", 0) != 0) continue;
      return outputs[i].what + " and " + outputs[j].what + " are the same file";
    }
  return "";
}

}  // namespace smear::cube
