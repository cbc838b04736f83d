// SPDX-License-Identifier: GPL-3.0-or-later
// The bytes of a checkpoint file (STEM_checkpoint): what a job needs to go on where it
// stopped, as one field list that both writes and reads the file (core/byte_codec.h), after
// a magic line and the format version, before the checksum of all that precedes it.
//
// The file knows nothing of the run it came from: the driver fills a Checkpoint from its
// state to write one, and puts a Checkpoint read back into its state (driver/checkpoint.h).
// The rows that do not change from one checkpoint to the next go to a rows file of their
// own (driver/checkpoint_rows.h), of which the checkpoint keeps the valid length.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/byte_codec.h"

// The version of the layout of the checkpoint and of its rows file; a change of either takes
// a new one. A checkpoint of another version is refused. The stages of -method joint came
// later within version 2: they added their own body and a segment kind of the rows file, and
// left every byte of the default method's checkpoints as it was.
constexpr uint32_t CHECKPOINT_FORMAT_VERSION = 2;

// Where a job stands. New stages go at the end; the number is the one in the file. The
// default method goes from the pilot run to the cross-validation; a job of -method joint
// simulates its reference table, then estimates from it.
enum class Stage : uint32_t {
  none = 0,
  pilot = 1,
  production = 2,
  posterior = 3,
  cross_validation = 4,
  reference_table = 5,
  joint_estimation = 6
};
const char* stage_name(Stage stage);
// Whether `stage` is one of -method joint's.
inline bool joint_stage(Stage stage) {
  return stage == Stage::reference_table || stage == Stage::joint_estimation;
}

// How much of the rows file a checkpoint counts on: rows [0, written) in its first `length`
// bytes, whose FNV-1a is `sum`. Bytes beyond (a killed run's) do not count.
struct RowsMark {
  int64_t written = 0;
  uint64_t length = 0;
  uint64_t sum = FNV_OFFSET;
};

// The contents of a checkpoint file.
struct Checkpoint {
  std::string path;  // the file it was read from (not in the file)

  std::string program_version;             // of the program that wrote it
  std::vector<std::string> command_words;  // the command line of the first run
  std::string directory;                   // its working folder
  int32_t job_index = 0;                   // the input file's place among the command's
  std::vector<Stage> resumes;              // the stage of every earlier resume, in order
  std::string input_name;
  uint64_t input_checksum = 0;
  std::string pops_name;  // the -pops file (empty: none) and the checksum of its bytes
  uint64_t pops_checksum = 0;
  uint32_t job_seed = 0;
  Stage stage = Stage::none;
  int32_t block_size = 0;
  int64_t pilot_size = 0;

  // Checked against the job once it has its input, by whoever restores them.
  RowsMark rows;
  // Pilot run: the blocks complete from block 0 without a gap.
  int64_t pilot_blocks = 0;
  // -method joint (pilot_size is then the table's size): the blocks of the reference table
  // complete from block 0 without a gap (all of them in the estimation), and where their
  // rows are. Without -table they are in the rows file (`rows`); with it the checkpoint
  // names the table file, the checksum of that file's header (what the rows were made
  // for: design, options, seed, blocks) and its length through those blocks, and the rows
  // file is not written.
  int64_t table_blocks = 0;
  std::string table_file;
  uint64_t table_header_sum = 0;
  uint64_t table_file_length = 0;
  // From the production run on: its thresholds, where it stands, the accepted draws counted
  // by population (Fis then Fst), the accepted-draw files' committed lengths (in the same
  // order) and the -gof parameter vectors of every population.
  std::vector<double> quantile_fis;
  std::vector<double> quantile_fst;
  int64_t next_block = 0;
  int64_t replicates_done = 0;
  std::vector<int32_t> draw_counts;
  std::vector<uint64_t> draw_file_lengths;
  std::vector<std::vector<double>> predictive_vectors;

  // Ends the run: the contents do not hold together (status 1, the file untouched).
  [[noreturn]] void damaged() const;
};

// The checkpoint's file contents, checksum included.
std::string encode_checkpoint(const Checkpoint& c);

// Reads and checks a checkpoint; a file of another format or version, or whose checksum
// does not match, or whose fields do not hold together, ends the run with a message
// (status 1), the file untouched.
Checkpoint read_checkpoint(const std::string& path);

// A checksum of a file's bytes (64-bit FNV-1a); false when it cannot be read.
bool file_checksum(const std::string& path, uint64_t& sum);
