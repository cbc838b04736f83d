// SPDX-License-Identifier: GPL-3.0-or-later
// The jobs being checkpointed in this process. A signal can come at any moment; its handler
// must find every job in progress without being handed it, to save its checkpoint. (A job
// that fails settles its own checkpoint as it unwinds: driver/checkpoint.h.)
#pragma once

#include <string>

// A job as the registry sees it. Implemented by the driver's checkpoints of one job
// (driver/checkpoint.h).
class CheckpointedJob {
 public:
  // Signal path: writes the job's checkpoint, if it has one in progress, and keeps the
  // accepted-draw files it needs. Returns the checkpoint's name ("" for none), with the
  // program word of the job's command line in `program`. May keep the locks it takes: the
  // process ends after it.
  virtual std::string save_on_signal(std::string& program) = 0;

 protected:
  ~CheckpointedJob() = default;
};

// From the job's first stage to its end; a job leaves before it is destroyed.
void register_checkpointed_job(CheckpointedJob* job);
void unregister_checkpointed_job(CheckpointedJob* job);

// Signal path: writes the checkpoint of every job in progress, if any, and returns the
// first one's name (empty when there is none), with the program word of its command line
// in `program`. The accepted-draw files that they need are released from the incomplete
// files, so that the clean-up keeps them. Never returns the locks it takes: the process
// ends after it.
std::string checkpoint_on_signal(std::string* program = nullptr);
