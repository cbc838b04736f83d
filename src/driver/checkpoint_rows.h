// SPDX-License-Identifier: GPL-3.0-or-later
// The rows file of a job's checkpoints (STEM_checkpoint_rows): the pilot distances and the
// reference table's rows (the table of -cv and -gof, or that of -method joint without -table,
// with the individuals' columns of -model), each row appended once, so that a checkpoint does
// not write again what does not change. A joint job with -table writes none: its table file
// holds the rows (driver/table_file.h). After a magic line and the format version,
// segments: the first row, the row count and what the segment holds, then every column of
// those rows (for_each_piece in the .cpp gives their order), written straight from the
// run's arrays and read straight back into them.
//
// The checkpoint keeps how much of the file it counts on (a RowsMark): bytes beyond it, a
// killed run's, are cut off on resume.
#pragma once

#include "core/run_state.h"
#include "driver/checkpoint_format.h"

class CheckpointRows {
 public:
  explicit CheckpointRows(const Job& job) : job_(job) {}

  // Appends the rows [mark().written, rows) and flushes the file to disk before any
  // checkpoint points to it. The pilot run appends its distances (`distances`); the table's
  // rows go whenever the job keeps a table. False when the file could not be written (the
  // checkpoints then stay as they were).
  bool append(Run& run, long long rows, bool distances);

  // Reads back the rows file of checkpoint `c` up to the length it recorded, into the
  // distances (when `distances`) and the table, checking that it holds its rows from row 0
  // without a gap and no more than `most_rows`; cuts the file back to that length, so that
  // appending goes on there. Returns the number of rows, for the caller to check against its
  // stage.
  long long restore(Run& run, const Checkpoint& c, bool distances, long long most_rows);

  const RowsMark& mark() const { return mark_; }

 private:
  const Job& job_;
  RowsMark mark_;
};
