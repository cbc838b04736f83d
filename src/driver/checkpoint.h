// SPDX-License-Identifier: GPL-3.0-or-later
// Checkpoints of a job: STEM_checkpoint holds all that a job needs to go on where it
// stopped, and -resume continues from it with the same outputs, byte for byte, as a run
// that was never stopped.
//
// A job of -method joint has two stages: its reference table, simulated in blocks as a
// pilot run is (a checkpoint keeps the rows of the blocks complete from block 0 without a
// gap, once, in the rows file, or names the -table file that holds them), then the
// estimation, which has no random state beyond the seed's and is redone from the table.
//
// A checkpoint is written at a block boundary: in the pilot run, the distances (and
// reference-table rows) of the blocks completed without a gap from block 0; in the
// production run, the state after the last committed block. Blocks beyond are simply
// simulated again on resume: every block's random stream depends on the job's seed and the
// block's number only. After the production run nothing random is left, so a job resumed
// in the posterior analysis or the cross-validation redoes them from the accepted-draw
// files and the state that the checkpoint keeps.
//
// It is written every checkpoint_seconds of wall time (by a worker after a pilot block, by
// the committer after a production block), once when the production run ends, and on
// SIGTERM or SIGINT. The file is written under a temporary name and renamed, so the last
// complete checkpoint survives a crash or SIGKILL at any moment.
//
// Here: when checkpoints are written, and what of the job's state goes into them. The
// file's bytes are driver/checkpoint_format.h's, the rows file driver/checkpoint_rows.h's,
// and the signal and failure paths find the jobs in progress in driver/checkpoint_registry.h.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <string>

#include "core/run_state.h"
#include "driver/checkpoint_format.h"
#include "driver/checkpoint_registry.h"

struct CheckpointState;
class TableFile;

// The checkpoints of one job in the driver's hands, from before its first stage to its end:
// when they are written, and the job's state that goes into them and comes back from them.
// Made once `run` holds the job's seed, blocks and pilot distances, or the reference table
// of -method joint (the run must outlive it); from then on the runs tell it of their blocks
// (run.block_listeners). `resumed`: the checkpoint the job goes on from (null for a fresh
// job). `table_file`: the -table file of a joint job, which keeps the table's rows in place
// of the rows file (null: none; it must outlive this).
class JobCheckpoints {
 public:
  JobCheckpoints(Run& run, const Checkpoint* resumed, TableFile* table_file = nullptr);
  ~JobCheckpoints();
  JobCheckpoints(const JobCheckpoints&) = delete;
  JobCheckpoints& operator=(const JobCheckpoints&) = delete;

  // The main thread enters `stage` (no worker runs). Holding the checkpoint lock meanwhile
  // keeps a checkpoint from seeing the state half changed: `change` runs under it.
  void enter_stage(Stage stage, const std::function<void()>& change = nullptr);
  // The job is done: the checkpoint goes, and with it the job's state stops being saved.
  void end();

  // The run record's line on the resumes of this job ("" for a job never resumed): how
  // many times and from which stages, this one included.
  std::string resume_summary() const;
  // The run record's line on the checkpoints this process wrote for the job ("" for none):
  // their number, the seconds they took and the size of the last.
  std::string checkpoint_summary();

  // Restoring a resumed job's state, by the driver, before the stage it resumes runs: the
  // pilot rows already simulated, or the thresholds, counts, reference table and -gof
  // vectors of the production run.
  // restore_pilot returns the first block the pilot run has left to simulate.
  long long restore_pilot(const Checkpoint& c);
  // Returns the block to commit next; sets the run's replicates_done.
  long long restore_production(const Checkpoint& c);
  // -method joint: the reference table's rows from the rows file, or, with a table file,
  // the check that the file the driver has read is the checkpoint's and holds its blocks
  // (`blocks_in_file`: the whole blocks load() found). Returns the first block the table
  // has left to simulate (all of them done in the estimation stage).
  long long restore_table(const Checkpoint& c, long long blocks_in_file);

 private:
  void settle_on_failure();
  std::unique_ptr<CheckpointState> state_;
  int uncaught_ = std::uncaught_exceptions();
};

// -resume of a joint job with -table: refuses the checkpoint (status 1) when its table file
// is missing. Called before the file is opened, which would make a new one in its place.
void refuse_missing_table_file(const Checkpoint& c);
