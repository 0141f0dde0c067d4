#pragma once

#include <string>

#include "tool/options.h"

namespace smear::cube {

// Every name of a file smearcube writes is settled here, for the single-file run, the
// many-file run and the clash check alike.

// The name of an output made from an input: the input's directory and name without its
// last extension, then `suffix`: "data/benzene.molden", ".fod.cube" -> "data/benzene.fod.cube"
// (and "data/benzene.molden.gz" likewise).
std::string output_name(const std::string& input, const std::string& suffix);

// The files written for one density: the cube ("-": standard output), and the picture
// and the page when they are asked for (empty when not).
struct DensityFiles {
  std::string cube, png, html;
};

// The files of one input's run. Which cube it writes the occupations settle, once read:
// `fod` for FOD weights (and for any density when -o names the cube), `occupations` for
// the density of the file's own occupations (no weights computed, not FOD weights).
struct RunFiles {
  DensityFiles fod, occupations;
  std::string molden;  // --write-molden; empty: none
  const DensityFiles& of(bool occupation_density) const { return occupation_density ? occupations : fod; }
};

// The files of a run over the options' one input.
RunFiles single_run_files(const Options& o);
// The files of `input` in a run over many, named after it (the page of them all aside).
RunFiles many_run_files(const Options& o, const std::string& input);

// Why the run's outputs cannot be written, or "" when they can: an output (-o, --json,
// --png, --write-molden, or a name made from an input) that is one of the run's inputs
// (the molden files, --like's cube) or the same file as another output. Files are the
// same when they share device and inode, or, for one that does not exist yet, the
// resolved path. Checked before anything is read, so that no input is ever replaced.
std::string output_clash(const Options& o);

}  // namespace smear::cube
