#include "tool/output_paths.h"

#include <sys/stat.h>

#include <filesystem>
#include <unordered_map>
#include <vector>

#include "tool/batch.h"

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
    std::vector<std::string> cubes{o.output};
    if (!o.density_output.empty()) cubes.push_back(o.density_output);
    if (o.write_cube)
      for (const std::string& c : cubes) output(o.output_given ? "-o" : "the default cube", c);
    if (o.png && !o.png_file.empty()) output("--png", o.png_file);
    else if (o.png)
      for (const std::string& c : cubes) output("the picture of the cube", output_name(c, ".png"));
    if (o.html && !o.html_file.empty()) output("--html", o.html_file);
    else if (o.html)
      for (const std::string& c : cubes) output("the page of the cube", output_name(c, ".html"));
  } else {
    // Several inputs: names made from each one (clashes among them refuse that file alone).
    for (const std::string& f : files) {
      if (o.write_cube) {
        output("the cube of " + f, output_name(f, ".fod.cube"));
        output("the cube of " + f, output_name(f, ".density.cube"));
      }
      if (o.png) {
        output("the picture of " + f, output_name(f, ".fod.png"));
        output("the picture of " + f, output_name(f, ".density.png"));
      }
      if (o.html) {
        output("the page of " + f, output_name(f, ".fod.html"));
        output("the page of " + f, output_name(f, ".density.html"));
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
