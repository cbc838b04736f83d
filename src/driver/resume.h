// SPDX-License-Identifier: GPL-3.0-or-later
// -resume: the command line of a job saved in a checkpoint put in place of the one typed,
// after the checks that the job can go on (its folder, its unchanged input), and the two
// options a resumed run may still set. Apart from the reading of a configuration because
// everything here happens before it, and decides which words it reads.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "driver/checkpoint.h"

class AnyOption;

// -nprocs and -checkpoint as given now (negative where not given).
struct RunOverrides {
  int nprocs = -1;
  int checkpoint = -1;
};

// The -nprocs and -checkpoint of the command line typed with -resume, refused as the
// configuration would refuse them (a bandstat::Error).
RunOverrides read_overrides(AnyOption& opt);

// The words of a saved command line, which the parser that reads them points into.
struct SavedWords {
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

// -resume FILE: reads the checkpoint and puts the command line of the job it saved in place
// of this one, in its working folder. The refusals leave the checkpoint as it is.
Checkpoint prepare_resume(std::unique_ptr<AnyOption>& parser, SavedWords& saved,
                          const std::string& path);
