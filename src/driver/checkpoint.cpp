// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver/checkpoint.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>

#include "core/api.h"
#include "core/errors.h"
#include "core/job_context.h"
#include "core/output_file.h"
#include "core/output_names.h"
#include "core/predictive_draws.h"
#include "core/reference_table.h"
#include "driver/checkpoint_rows.h"
#include "driver/run_record.h"
#include "driver/table_file.h"

namespace {

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

uint64_t file_size(const std::string& path) {
  struct stat info;
  return stat(path.c_str(), &info) == 0 ? static_cast<uint64_t>(info.st_size) : 0;
}

}  // namespace

// One job being checkpointed, under `lock`. The main thread holds the lock while it moves
// from one stage to the next; a checkpoint is written under it.
struct CheckpointState final : CheckpointedJob {
  explicit CheckpointState(Run& run)
      : job(run.job),
        joint(run.job.estimation_method == EstimationMethod::joint),
        run_of_job(&run),
        rows(run.job) {}

  const Job& job;
  // A job of -method joint: its reference table is simulated as a pilot run is (blocks
  // complete from block 0, no distances), then the estimation redoes everything from it.
  // It has no accepted-draw files to keep: with -keep it writes them as outputs, whole.
  const bool joint;
  // With -table, the file that keeps the joint table's rows: checkpoints count on its whole
  // blocks and write no rows file (null otherwise).
  TableFile* table_file = nullptr;
  std::mutex lock;
  Stage stage = Stage::none;
  int job_index = 0;
  std::vector<Stage> resumes;
  // A resumed job that has not yet restored its state: its checkpoint is still the one to
  // keep, as it is.
  bool resuming = false;
  std::vector<std::string> command_words_of_job;
  std::string directory_of_job;
  uint64_t input_checksum = 0;
  std::string pops_of_job;  // the -pops file, whose bytes are the input too
  uint64_t pops_checksum = 0;
  // The state of the job's simulation runs, owned by the driver, which outlives the
  // JobCheckpoints; null once the job has ended. The signal path reaches it only through here.
  Run* run_of_job;
  long long committed_blocks = 0;  // production: the blocks committed so far
  // Pilot (or the joint table): which blocks are complete, and how many from block 0
  // without a gap.
  std::unique_ptr<std::atomic<bool>[]> pilot_done;
  // The pilot run's size, or the joint table's; kept: the driver frees the distances before
  // the job ends.
  long long pilot_size_of_job = 0;
  long long pilot_blocks_total = 0;
  long long pilot_prefix = 0;
  // The pilot distances and the reference table's rows, each appended once.
  CheckpointRows rows;
  // With a table file: what the last sync found on disk, for the checkpoint being written.
  long long table_file_blocks = 0;
  uint64_t table_file_length = 0;
  // Whether a checkpoint of this job is on disk: one written by this process, or the one a
  // resumed job started from. Read by a failure, which may come while `lock` is held.
  std::atomic<bool> checkpoint_on_disk{false};
  // When the next periodic checkpoint is due, in steady-clock milliseconds (0: never).
  std::atomic<long long> due_ms{0};
  // The checkpoints of this job written by this process.
  int written_count = 0;
  double written_seconds = 0.0;
  uint64_t written_bytes = 0;

  void schedule_next() {
    due_ms = job.checkpoint_seconds > 0 ? now_ms() + 1000LL * job.checkpoint_seconds : 0;
  }

  // The rows a checkpoint of the job needs: those of the pilot (or joint table) blocks
  // complete from block 0 without a gap, then every row once that run is over.
  long long rows_needed(const Run& run) {
    if (stage != Stage::pilot && stage != Stage::reference_table)
      return run.reference_table.kept() ? run.reference_table.size : 0;
    while (pilot_prefix < pilot_blocks_total && pilot_done[pilot_prefix].load()) ++pilot_prefix;
    return std::min(pilot_prefix * run.block_size, pilot_size_of_job);
  }

  // The checkpoint of the job as it stands, once the rows file holds the rows it needs; in
  // the production run the caller holds mutex_outfile.
  Checkpoint contents(Run& run) {
    Checkpoint c;
    c.program_version = PROGRAM_VERSION;
    c.command_words = command_words_of_job;
    c.directory = directory_of_job;
    c.job_index = job_index;
    c.resumes = resumes;
    c.input_name = job.file_name;
    c.input_checksum = input_checksum;
    c.pops_name = pops_of_job;
    c.pops_checksum = pops_checksum;
    c.job_seed = run.job_seed;
    c.stage = stage;
    c.block_size = run.block_size;
    c.pilot_size = pilot_size_of_job;
    // After the pilot run a job without a table needs nothing of the rows file, and a joint
    // job with a table file none at all.
    if (!table_file && (stage == Stage::pilot || run.reference_table.kept())) c.rows = rows.mark();
    if (stage == Stage::pilot) {
      c.pilot_blocks = pilot_prefix;
      return c;
    }
    if (joint) {
      if (table_file) {
        c.table_blocks = table_file_blocks;
        c.table_file = job.table_file;
        c.table_header_sum = table_file->header_sum();
        c.table_file_length = table_file_length;
      } else {
        c.table_blocks = stage == Stage::reference_table ? pilot_prefix : pilot_blocks_total;
      }
      return c;
    }
    c.quantile_fis = run.quantile_fis;
    c.quantile_fst = run.quantile_fst;
    c.next_block = committed_blocks;
    c.replicates_done = committed_blocks * run.block_size;
    c.draw_counts.resize(static_cast<size_t>(2 * job.J));
    for (int p = 0; p < job.J; ++p) {
      c.draw_counts[p] = run.nb_fis[p].load();
      c.draw_counts[job.J + p] = run.nb_fst[p].load();
    }
    // The files' committed lengths: the streams still open in the production run, the
    // files themselves once they are closed and renamed.
    for (int k = 0; k < 2; ++k)
      for (int p = 0; p < job.J; ++p) {
        if (stage == Stage::production) {
          std::ofstream& out = k ? run.outfile_fst[p] : run.outfile_fis[p];
          out.flush();
          c.draw_file_lengths.push_back(
              static_cast<uint64_t>(std::max<std::streamoff>(0, out.tellp())));
        } else {
          c.draw_file_lengths.push_back(
              file_size(accepted_draw_file_name(job, k ? "Fst" : "Fis", p + 1)));
        }
      }
    c.predictive_vectors = run.predictive_draws.vectors;
    return c;
  }

  // Writes the checkpoint of the job under its temporary name, then renames it; false when
  // the file could not be written (the previous checkpoint then stays as it was).
  bool write_checkpoint(Run& run) {
    const auto begin = std::chrono::steady_clock::now();
    const uint64_t length_before = rows.mark().length;
    // The table's rows are on disk once, before the checkpoint that counts on them: in the
    // table file when the job has one (its blocks flushed now), else in the rows file.
    if (table_file) {
      rows_needed(run);  // moves the count of complete blocks on, as the rows file's would
      if (!table_file->sync(table_file_blocks, table_file_length)) return false;
    } else if (!rows.append(run, rows_needed(run), stage == Stage::pilot)) {
      return false;
    }
    const std::string bytes = encode_checkpoint(contents(run));
    const std::string name = checkpoint_file_name(job);
    const std::string temp = temporary_name(name);
    std::FILE* f = std::fopen(temp.c_str(), "wb");
    if (!f) return false;
    bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    ok = std::fflush(f) == 0 && ok;
    // On disk before the rename: after a node failure the checkpoint is whole or the old one.
    ok = fsync(fileno(f)) == 0 && ok;
    ok = std::fclose(f) == 0 && ok;
    if (!ok || std::rename(temp.c_str(), name.c_str()) != 0) {
      std::remove(temp.c_str());
      return false;
    }
    checkpoint_on_disk = true;
    ++written_count;
    written_seconds +=
        std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
    written_bytes += bytes.size() + (rows.mark().length - length_before);
    return true;
  }

  // A periodic checkpoint, if one is due and nobody else is writing one.
  void periodic_checkpoint(Run& run) {
    const long long due = due_ms.load(std::memory_order_relaxed);
    if (due == 0 || now_ms() < due) return;
    std::unique_lock<std::mutex> hold(lock, std::try_to_lock);
    if (!hold.owns_lock() || stage == Stage::none) return;
    if (!write_checkpoint(run))
      warning_print("Warning: could not write the checkpoint %s\n",
                    checkpoint_file_name(job).c_str());
    schedule_next();
  }

  // Pilot run: block `block` is complete (its distances stored).
  void pilot_block_done(Run& run, long long block) {
    if (block >= 0 && block < pilot_blocks_total) pilot_done[block].store(true);
    periodic_checkpoint(run);
  }

  // Production run, by the committer under mutex_outfile.
  void production_block_committed(Run& run, long long block) {
    committed_blocks = block + 1;
    if (!run.finished.load()) periodic_checkpoint(run);
  }

  // The accepted-draw files of the job leave the incomplete files: a checkpoint needs them.
  // A joint job's are outputs like any other, which a stop removes when incomplete.
  void keep_accepted_draw_files_for_checkpoint() {
    if (joint) return;
    for (const char* parameter : {"Fis", "Fst"})
      for (int k = 1; k <= job.J; ++k) {
        const std::string name = accepted_draw_file_name(job, parameter, k);
        release_incomplete_file(name);
        release_incomplete_file(temporary_name(name));
      }
  }

  // The locks stay taken: the process ends after it.
  std::string save_on_signal(std::string& program) override {
    lock.lock();
    if ((stage == Stage::none && !resuming) || !run_of_job) return "";
    // The commits stop here: the files and counts stay those of the last committed block.
    if (stage == Stage::production) run_of_job->mutex_outfile.lock();
    if (!resuming && !write_checkpoint(*run_of_job)) return "";
    keep_accepted_draw_files_for_checkpoint();
    if (!command_words_of_job.empty()) program = command_words_of_job[0];
    return checkpoint_file_name(job);
  }

  // A failure (a refused resume, a full disk) leaves the checkpoint on disk as it was, and
  // with it the files it needs.
  void keep_on_failure() {
    if (checkpoint_on_disk.load()) keep_accepted_draw_files_for_checkpoint();
  }
};

namespace {

void pilot_block_done(void* context, Run& run, long long block) {
  static_cast<CheckpointState*>(context)->pilot_block_done(run, block);
}

void production_block_committed(void* context, Run& run, long long block) {
  static_cast<CheckpointState*>(context)->production_block_committed(run, block);
}

}  // namespace

JobCheckpoints::JobCheckpoints(Run& run, const Checkpoint* resumed, TableFile* table_file)
    : state_(new CheckpointState(run)) {
  const Job& job = run.job;
  CheckpointState& st = *state_;
  {
    std::lock_guard<std::mutex> hold(st.lock);
    st.table_file = st.joint ? table_file : nullptr;
    st.job_index = job.job_index;
    st.resuming = resumed != nullptr;
    st.checkpoint_on_disk = st.resuming;
    if (resumed) {
      st.resumes = resumed->resumes;
      st.resumes.push_back(resumed->stage);
      st.command_words_of_job = resumed->command_words;
      st.directory_of_job = resumed->directory;
      st.input_checksum = resumed->input_checksum;
      st.pops_of_job = resumed->pops_name;
      st.pops_checksum = resumed->pops_checksum;
    } else {
      st.command_words_of_job = job.command_words;
      char here[4096];
      st.directory_of_job = getcwd(here, sizeof here) ? here : ".";
      if (!file_checksum(job.file_name, st.input_checksum))
        fail("Could not read the input file %s for its checksum", job.file_name.c_str());
      st.pops_of_job = job.pops_file;
      if (!st.pops_of_job.empty() && !file_checksum(st.pops_of_job, st.pops_checksum))
        fail("Could not read the pops file %s for its checksum", st.pops_of_job.c_str());
    }
    st.pilot_size_of_job = st.joint ? run.reference_table.size
                           : run.v_dist_fis.empty()
                               ? 0
                               : static_cast<long long>(run.v_dist_fis[0].size());
    st.pilot_blocks_total =
        run.block_size > 0 ? (st.pilot_size_of_job + run.block_size - 1) / run.block_size : 0;
    st.pilot_done.reset(new std::atomic<bool>[static_cast<size_t>(st.pilot_blocks_total)]);
    for (long long b = 0; b < st.pilot_blocks_total; ++b) st.pilot_done[b] = false;
    run.block_listeners.context = state_.get();
    run.block_listeners.pilot_block_done = pilot_block_done;
    run.block_listeners.block_committed = production_block_committed;
    st.schedule_next();
  }
  register_checkpointed_job(state_.get());
}

JobCheckpoints::~JobCheckpoints() {
  unregister_checkpointed_job(state_.get());
  // The job is ending by an error: its checkpoint keeps the files it needs, so that it can
  // be resumed once the cause is mended; a cancelled one is saved first, as an interrupt
  // would save it.
  if (std::uncaught_exceptions() > uncaught_) settle_on_failure();
  std::lock_guard<std::mutex> hold(state_->lock);
  if (state_->run_of_job) state_->run_of_job->block_listeners = BlockListeners();
}

void JobCheckpoints::enter_stage(Stage next, const std::function<void()>& change) {
  CheckpointState& st = *state_;
  std::lock_guard<std::mutex> hold(st.lock);
  if (change) change();
  st.stage = next;
  st.resuming = false;
  // The production run (or the joint table) is over: its last state is the one the analysis
  // needs, so it is saved at once (a later SIGKILL then loses nothing but the analysis).
  if ((next == Stage::posterior || next == Stage::joint_estimation) &&
      st.job.checkpoint_seconds > 0 && st.run_of_job) {
    if (!st.write_checkpoint(*st.run_of_job))
      warning_print("Warning: could not write the checkpoint %s\n",
                    checkpoint_file_name(st.job).c_str());
    st.schedule_next();
  }
}

void JobCheckpoints::end() {
  CheckpointState& st = *state_;
  std::lock_guard<std::mutex> hold(st.lock);
  st.stage = Stage::none;
  st.due_ms = 0;
  std::remove(checkpoint_file_name(st.job).c_str());
  std::remove(checkpoint_rows_file_name(st.job).c_str());
  st.checkpoint_on_disk = false;
  if (st.run_of_job) st.run_of_job->block_listeners = BlockListeners();
  st.run_of_job = nullptr;
  st.pilot_done.reset();
}

void JobCheckpoints::settle_on_failure() {
  CheckpointState& st = *state_;
  std::lock_guard<std::mutex> hold(st.lock);
  bool cancelled = false;
  if (st.run_of_job && st.run_of_job->stopped.load() && st.run_of_job->failure) {
    try {
      std::rethrow_exception(st.run_of_job->failure);
    } catch (const Error& e) {
      cancelled = e.code() == ErrorCode::interrupted;
    } catch (...) {
    }
  }
  // The workers have stopped: the files and counts are those of the last committed block.
  if (cancelled && (st.stage != Stage::none || st.resuming) && st.run_of_job &&
      (st.resuming || st.write_checkpoint(*st.run_of_job))) {
    st.keep_accepted_draw_files_for_checkpoint();
    current_job().set_checkpoint_written(checkpoint_file_name(st.job));
    return;
  }
  st.keep_on_failure();
}

std::string JobCheckpoints::resume_summary() const {
  const std::vector<Stage>& resumes = state_->resumes;
  if (resumes.empty()) return "";
  std::string line = "resumed: " + std::to_string(resumes.size()) +
                     (resumes.size() == 1 ? " time, from the " : " times, from the ");
  for (size_t i = 0; i < resumes.size(); ++i)
    line += std::string(i ? ", " : "") + stage_name(resumes[i]);
  return line;
}

std::string JobCheckpoints::checkpoint_summary() {
  CheckpointState& st = *state_;
  // A signal's checkpoint may be written meanwhile, on the signal thread.
  std::lock_guard<std::mutex> hold(st.lock);
  if (st.written_count == 0) return "";
  char text[160];
  std::snprintf(text, sizeof text, "checkpoints written: %d in %.3f seconds, %llu bytes in all",
                st.written_count, st.written_seconds,
                static_cast<unsigned long long>(st.written_bytes));
  return text;
}

long long JobCheckpoints::restore_pilot(const Checkpoint& c) {
  CheckpointState& st = *state_;
  Run& run = *st.run_of_job;
  const long long rows = st.rows.restore(run, c, true, st.pilot_size_of_job);
  const long long blocks = c.pilot_blocks;
  if (blocks < 0 || blocks > st.pilot_blocks_total ||
      rows != std::min(blocks * run.block_size, st.pilot_size_of_job))
    c.damaged();
  std::lock_guard<std::mutex> hold(st.lock);
  for (long long b = 0; b < blocks; ++b) st.pilot_done[b] = true;
  st.pilot_prefix = blocks;
  return blocks;
}

void refuse_missing_table_file(const Checkpoint& c) {
  struct stat info;
  if (!c.table_file.empty() && stat(c.table_file.c_str(), &info) != 0)
    fail("Cannot resume from %s: the reference table file %s it needs is missing", c.path.c_str(),
         c.table_file.c_str());
}

long long JobCheckpoints::restore_table(const Checkpoint& c, long long blocks_in_file) {
  CheckpointState& st = *state_;
  Run& run = *st.run_of_job;
  const long long blocks = c.table_blocks;
  if (!joint_stage(c.stage) || blocks < 0 || blocks > st.pilot_blocks_total ||
      (c.stage == Stage::joint_estimation && blocks != st.pilot_blocks_total) ||
      c.table_file != (st.table_file ? st.job.table_file : ""))
    c.damaged();
  long long first_block = blocks;
  if (st.table_file) {
    // The rows are the file's: it must be the one the checkpoint counted on, and still hold
    // as many blocks. Blocks written after the checkpoint (by a run killed later) are
    // whole and checked, and count too.
    if (c.rows.length != 0) c.damaged();
    if (st.table_file->header_sum() != c.table_header_sum)
      fail(
          "Cannot resume from %s: the reference table file %s was made for another job (its "
          "header is not the one the checkpoint counted on)",
          c.path.c_str(), c.table_file.c_str());
    struct stat info;
    if (stat(c.table_file.c_str(), &info) != 0 ||
        static_cast<uint64_t>(info.st_size) < c.table_file_length || blocks_in_file < blocks)
      fail("Cannot resume from %s: the reference table file %s is shorter than its checkpoint says",
           c.path.c_str(), c.table_file.c_str());
    first_block = blocks_in_file;
  } else {
    const long long rows = st.rows.restore(run, c, false, st.pilot_size_of_job);
    if (rows != std::min(blocks * run.block_size, st.pilot_size_of_job)) c.damaged();
  }
  std::lock_guard<std::mutex> hold(st.lock);
  for (long long b = 0; b < first_block; ++b) st.pilot_done[b] = true;
  st.pilot_prefix = first_block;
  return first_block;
}

long long JobCheckpoints::restore_production(const Checkpoint& c) {
  CheckpointState& st = *state_;
  Run& run = *st.run_of_job;
  const Job& job = run.job;
  if (st.rows.restore(run, c, false, st.pilot_size_of_job) !=
      (run.reference_table.kept() ? run.reference_table.size : 0))
    c.damaged();
  const size_t J = static_cast<size_t>(job.J);
  if (c.quantile_fis.size() != J || c.quantile_fst.size() != J || c.draw_counts.size() != 2 * J ||
      c.draw_file_lengths.size() != 2 * J ||
      c.predictive_vectors.size() != run.predictive_draws.vectors.size() || c.next_block < 0 ||
      c.replicates_done != c.next_block * run.block_size)
    c.damaged();
  run.quantile_fis = c.quantile_fis;
  run.quantile_fst = c.quantile_fst;
  run.predictive_draws.vectors = c.predictive_vectors;
  for (int p = 0; p < job.J; ++p) {
    run.nb_fis[p] = c.draw_counts[p];
    run.nb_fst[p] = c.draw_counts[job.J + p];
  }
  // The accepted-draw files: back to their committed lengths, whatever a killed run wrote
  // after its last checkpoint.
  for (int k = 0; k < 2; ++k)
    for (int p = 0; p < job.J; ++p) {
      const std::string name = accepted_draw_file_name(job, k ? "Fst" : "Fis", p + 1);
      const std::string path = c.stage == Stage::production ? temporary_name(name) : name;
      const uint64_t length = c.draw_file_lengths[static_cast<size_t>(k * job.J + p)];
      struct stat info;
      if (stat(path.c_str(), &info) != 0)
        fail("Cannot resume from %s: the accepted-draw file %s is missing", c.path.c_str(),
             path.c_str());
      if (static_cast<uint64_t>(info.st_size) < length ||
          (c.stage != Stage::production && static_cast<uint64_t>(info.st_size) != length))
        fail("Cannot resume from %s: the accepted-draw file %s is shorter than its checkpoint says",
             c.path.c_str(), path.c_str());
      if (c.stage == Stage::production && truncate(path.c_str(), static_cast<off_t>(length)) != 0)
        fail("Cannot resume from %s: the accepted-draw file %s cannot be cut back to %llu bytes",
             c.path.c_str(), path.c_str(), static_cast<unsigned long long>(length));
    }
  run.replicates_done = c.replicates_done;
  std::lock_guard<std::mutex> hold(st.lock);
  st.committed_blocks = c.next_block;
  return c.next_block;
}
