// SPDX-License-Identifier: GPL-3.0-or-later
// The file of -table FILE: the reference table of a -method joint job kept on disk, so that
// a later job of the same design reads it instead of simulating it, a larger -sims
// simulates only the rows it lacks, and a run killed while simulating it loses only the
// block it was writing. The layout is in docs/table-file.md.
//
// A table depends on the design (populations, loci, the sample size of every population at
// every locus, the locus filter -bh/-bf), the statistics (-nfis, -nfst), the seed and the
// blocks, never on the observed band counts: row r is the r-th replicate of the job's
// STREAM_JOINT_TABLE stream, whose block seeding makes it the same row whatever -sims and
// whichever run simulated it. A file made for anything else is refused before any work.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "core/api.h"
#include "core/run_state.h"

struct TableFileState;

// Signal path: appends to every table file being written the blocks simulated so far that
// follow its last one, and returns a line naming each file and the rows it keeps ("" when
// none is being written). Never returns the lock it takes: the process ends after it.
std::string save_table_files_on_signal();

// What the file gave the job, for the console and the run record.
struct TableFileUse {
  bool created = false;          // the file did not exist (or held nothing): made by this run
  long long rows_read = 0;       // rows of the table read from the file
  long long rows_simulated = 0;  // rows simulated by this run and appended to it
  // "table file: t.bin (read), 2000 rows read, 0 simulated"
  std::string record_line(const std::string& path) const;
};

class TableFile {
 public:
  // Opens FILE (job.table_file) for a table of `sims` rows in blocks of `block_size`, and
  // checks its header, if it has one, against the job: ends the run (status 1) with a
  // message naming what differs when it was made for another design, option, seed, block
  // size, program version, format version or byte order, when its header is cut short or
  // damaged, or when another run holds it. A missing (or empty) file is created, empty
  // until begin_writing. Nothing else is read yet.
  TableFile(const Job& job, long long sims, int block_size);
  ~TableFile();
  TableFile(const TableFile&) = delete;
  TableFile& operator=(const TableFile&) = delete;

  // Whether the file holds a header, hence a seed the job must use.
  bool has_seed() const;
  uint32_t seed() const;

  // Reads the complete blocks of the file, in order, into `run.reference_table` (sized by
  // the driver), up to the table's size, checking each block's checksum (a damaged block
  // ends the run). Returns the first block the run has left to simulate: the table's block
  // count when the file held every row. A block cut short, or a last block of fewer rows
  // than the table needs from it, is simulated again.
  long long load(Run& run);

  // Before the run that simulates blocks first_block onwards: writes the header of a new
  // file (with the run's seed) or cuts the file back to the blocks kept, and listens to the
  // run's blocks, appending each to the file once every block before it is written. Whoever
  // listened to them before (a job's checkpoints) is told of each block after the file.
  void begin_writing(Run& run, long long first_block);
  // After that run: writes the blocks still waiting, and flushes the file to disk; the run's
  // earlier listeners are put back. A file that cannot be written ends the run with a
  // message naming it.
  void finish_writing(Run& run);

  const TableFileUse& use() const;

  // What a job's checkpoint counts on: writes the blocks simulated so far that are ready (in
  // order from the first block not yet in the file) and flushes the file to disk, then gives
  // the whole blocks the file holds from block 0 and the length through them. Never ends
  // the run: false when the file could not be written (what it gives is then what is safely
  // on disk). Safe from any thread, during a run or outside one.
  bool sync(long long& blocks, uint64_t& length);
  // The checksum of the file's header (0 before it has one): it identifies what the rows
  // were made for, so that a checkpoint can tell its own file from another.
  uint64_t header_sum() const;

 private:
  std::unique_ptr<TableFileState> state_;
};
