// SPDX-License-Identifier: GPL-3.0-or-later
// Going on with a saved job: the options that may come with -resume, the checks of the
// checkpoint's folder and input files, and the parser of its saved command line.
#include "driver/resume.h"

#include <unistd.h>

#include <cstdint>
#include <fstream>

#include "core/api.h"
#include "core/errors.h"
#include "driver/options_table.h"
#include "options/anyoption.h"

namespace {

// The options a resumed run may set itself: how it runs, not what it computes.
bool allowed_with_resume(const std::string& name) {
  return name == "resume" || name == "nprocs" || name == "checkpoint";
}

}  // namespace

RunOverrides read_overrides(AnyOption& opt) {
  RunOverrides o;
  o.nprocs = whole_value(opt, "nprocs", -1);
  o.checkpoint = whole_value(opt, "checkpoint", -1);
  if (opt.getValue("nprocs") && o.nprocs < 1)
    fail(ErrorCode::invalid_option,
         "Invalid value for -nprocs: %s; at least 1 worker thread is needed",
         shown_value(opt, "nprocs").c_str());
  if (opt.getValue("checkpoint") && o.checkpoint < 0)
    fail(ErrorCode::invalid_option,
         "Invalid value for -checkpoint: %s; give the seconds between checkpoints, 0 for none",
         shown_value(opt, "checkpoint").c_str());
  return o;
}

Checkpoint prepare_resume(std::unique_ptr<AnyOption>& parser, SavedWords& saved,
                          const std::string& path) {
  AnyOption& opt = *parser;
  for (const OptionRow& row : option_rows())
    if (!allowed_with_resume(row.name) &&
        (row.takes_value ? opt.getValue(row.name) != nullptr : opt.getFlag(row.name)))
      fail(ErrorCode::invalid_option,
           "Option -%s cannot be given with -resume: the job's configuration comes from the "
           "checkpoint (only -nprocs and -checkpoint may be given)",
           row.name);
  if (opt.getArgc() > 0)
    fail(ErrorCode::invalid_option,
         "-resume takes no input file (%s): the checkpoint names the job's input", opt.getArgv(0));
  Checkpoint c = read_checkpoint(path);
  if (chdir(c.directory.c_str()) != 0)
    fail(ErrorCode::resume_failed, "Cannot resume from %s: its working folder %s cannot be entered",
         path.c_str(), c.directory.c_str());
  uint64_t sum = 0;
  if (!std::ifstream(c.input_name).is_open())
    fail(ErrorCode::resume_failed, "Cannot resume from %s: the input file %s is missing",
         path.c_str(), c.input_name.c_str());
  if (!file_checksum(c.input_name, sum) || sum != c.input_checksum)
    fail(ErrorCode::resume_failed,
         "Cannot resume from %s: the input file %s has changed since the checkpoint", path.c_str(),
         c.input_name.c_str());
  if (!c.pops_name.empty() && !std::ifstream(c.pops_name).is_open())
    fail(ErrorCode::resume_failed, "Cannot resume from %s: the pops file %s is missing",
         path.c_str(), c.pops_name.c_str());
  if (!c.pops_name.empty() && (!file_checksum(c.pops_name, sum) || sum != c.pops_checksum))
    fail(ErrorCode::resume_failed,
         "Cannot resume from %s: the pops file %s has changed since the checkpoint", path.c_str(),
         c.pops_name.c_str());

  // The saved command line, parsed as the first run parsed it. The parser keeps pointers
  // to the words, so they live as long as the parser.
  saved.words = c.command_words;
  saved.pointers.clear();
  for (std::string& word : saved.words) saved.pointers.push_back(&word[0]);
  parser.reset(new AnyOption());
  AnyOption& again = *parser;
  register_options(again);
  again.processCommandArgs(static_cast<int>(saved.pointers.size()), saved.pointers.data());
  if (again.getArgc() <= c.job_index || c.input_name != again.getArgv(c.job_index))
    fail(ErrorCode::resume_failed,
         "Cannot resume from %s: its command line does not name its input file (a damaged "
         "checkpoint)",
         path.c_str());
  return c;
}
