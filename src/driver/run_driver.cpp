// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver/run_driver.h"

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <functional>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "core/api.h"
#include "core/errors.h"
#include "core/job_context.h"
#include "core/output_file.h"
#include "core/parallel.h"
#include "core/predictive_draws.h"
#include "core/progress_gauge.h"
#include "core/run_state.h"
#include "data/codominant.h"
#include "driver/checkpoint.h"
#include "driver/interrupts.h"
#include "driver/job_memory.h"
#include "driver/run_record.h"
#include "driver/table_file.h"
#include "posterior/adjustment.h"
#include "posterior/cross_validation.h"
#include "posterior/diagnostics.h"
#include "posterior/diagnostics_file.h"
#include "posterior/figures.h"
#include "posterior/gof_report.h"
#include "posterior/joint.h"
#include "posterior/model_file.h"
#include "posterior/pairwise.h"
#include "posterior/posterior_samples.h"
#include "posterior/posterior_stats.h"
#include "posterior/regression.h"
#include "posterior/table_sizing.h"
#include "random/block_seed.h"
#include "simulation/individual_stats.h"
#include "simulation/worker.h"

namespace {

// Ascending, with NaN distances (a statistic of 0/0) after every number, so that the sort
// has a strict weak order whatever the data; for numbers it is the plain ascending order.
bool distance_less(double x, double y) {
  if (std::isnan(x)) return false;
  if (std::isnan(y)) return true;
  return x < y;
}

void remove_accepted_draw_files(const Job& job) {
  for (const char* parameter : {"Fis", "Fst"}) {
    for (int k = 1; k <= job.J; ++k) {
      const std::string name = accepted_draw_file_name(job, parameter, k);
      std::remove(name.c_str());
      release_incomplete_file(name);
    }
  }
}

// With -keep the accepted-draw files outlive the job; until it ends they count as
// incomplete, so that an interrupt removes them with the rest of the job.
void keep_accepted_draw_files(const Job& job) {
  for (const char* parameter : {"Fis", "Fst"})
    for (int k = 1; k <= job.J; ++k)
      release_incomplete_file(accepted_draw_file_name(job, parameter, k));
}

// Opens one accepted-draw file under its temporary name. Its final name is registered too:
// it stays an incomplete file of the job after the rename, until the job ends. A job
// resumed in the production run appends to the file it left; one resumed after it finds the
// file complete under its final name.
void open_accepted_draw_file(const Job& job, std::ofstream& out, const char* parameter, int k,
                             Stage resumed) {
  const std::string name = accepted_draw_file_name(job, parameter, k);
  if (resumed < Stage::posterior &&
      !open_incomplete_file(out, temporary_name(name), resumed == Stage::production))
    fail("Could not open file %s for writing", name.c_str());
  track_incomplete_file(name);
}

void close_accepted_draw_file(const Job& job, std::ofstream& out, const char* parameter, int k) {
  const std::string name = accepted_draw_file_name(job, parameter, k);
  out.close();
  if (out.fail() || !rename_complete_file(temporary_name(name), name))
    fail("Could not write the accepted draws to %s", name.c_str());
  out.clear();
}

}  // namespace

DerivedCounts derived_counts(int final_draws, double acceptance_ratio) {
  // Extended precision on purpose: with the double nearest 0.005 the quotients stay just
  // below the round numbers (99 999, 499, 999 999), and the program has always used those.
  const long double n = final_draws;
  const long double r = acceptance_ratio;
  const long double pilot = n / (r * 10.0L);
  const long double production = n / r;
  const long double limit = INT_MAX;
  if (!(pilot <= limit) || !(production <= limit))
    fail("Invalid values for -n %d and -ar %g: the number of simulations would exceed %d",
         final_draws, acceptance_ratio, INT_MAX);
  DerivedCounts counts;
  counts.pilot_size = static_cast<long long>(pilot);
  counts.threshold_index = static_cast<long long>(static_cast<long double>(counts.pilot_size) * r);
  counts.production_minimum = static_cast<long long>(production);
  return counts;
}

void open_accepted_draw_files(Run& run, long long pilot_size, Stage resumed) {
  const Job& job = run.job;
  run.outfile_fis = std::vector<std::ofstream>(job.J);
  run.outfile_fst = std::vector<std::ofstream>(job.J);
  run.nb_fis.reset(new std::atomic<int>[job.J]);
  run.nb_fst.reset(new std::atomic<int>[job.J]);
  for (int p = 0; p < job.J; ++p) {
    run.nb_fis[p] = 0;
    run.nb_fst[p] = 0;
  }
  try {
    run.v_dist_fis.assign(job.J, std::vector<double>(static_cast<size_t>(pilot_size)));
    run.v_dist_fst.assign(job.J, std::vector<double>(static_cast<size_t>(pilot_size)));
  } catch (const std::bad_alloc&) {
    // 2 * J * pilot size doubles: large -n with a small -ar can ask for more than there is.
    fail(
        "Not enough memory for the distances of a pilot run of %lld simulations in %d "
        "populations (reduce -n or raise -ar)",
        pilot_size, job.J);
  }
  // Checked now, before hours of simulation whose accepted draws would go nowhere.
  for (int k = 1; k <= job.J; ++k)
    open_accepted_draw_file(job, run.outfile_fis[k - 1], "Fis", k, resumed);
  for (int k = 1; k <= job.J; ++k)
    open_accepted_draw_file(job, run.outfile_fst[k - 1], "Fst", k, resumed);
}

void run_simulation(Run& run, bool pilot_run, long long reps, long long first_block) {
  const Job& job = run.job;
  run.pilot = pilot_run;
  run.nbreps = static_cast<int>(reps);
  run.rep = 0;
  run.run_gauge.restart();
  run.finished = false;
  begin_block_schedule(run, first_block);
  if (first_block > 0) {
    // A resumed run: the gauge goes on from what was done.
    if (run.pilot)
      run.rep = static_cast<int>(std::min<long long>(first_block * run.block_size, reps));
    int least = job.nb_final;
    for (int p = 0; p < job.J && !run.pilot; ++p)
      least = std::min({least, run.nb_fis[p].load(), run.nb_fst[p].load()});
    if (!run.pilot)
      run.run_gauge.restart(static_cast<int>(static_cast<long long>(least) * 100 / job.nb_final));
    // Stopped after the block that ended the run, before the run was over: nothing is left.
    if (!run.pilot && least >= job.nb_final && run.replicates_done >= run.nbreps)
      run.finished = true;
  }
  // The other processes of an MPI run learn the run's state before any block is handed out.
  if (run.remote_workers > 0) run.remote_service.begin(run);

  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(std::max(job.nb_procs, 0)));
  for (int i = 0; i < job.nb_procs; ++i) {
    try {
      threads.push_back(start_job_thread(run_worker, std::ref(run)));
    } catch (const std::exception&) {
      // The system refused a thread (std::system_error) or the memory for its state
      // (std::bad_alloc): either way this worker does not run.
      console_print("Warning : could not create thread number %d\n", i + 1);
    }
  }
  // The work goes to whichever workers started; with none, nothing would ever be simulated.
  if (threads.empty()) fail("No worker thread could be started: the simulations cannot run");
  for (std::thread& t : threads) t.join();
  // A worker's failure, or a cancellation, ends the job once every worker has stopped.
  if (run.stopped.load()) std::rethrow_exception(run.failure);
  if (run.remote_workers > 0) run.remote_service.finish(run);
}

void set_thresholds(Run& run, long long threshold_index) {
  const Job& job = run.job;
  run.quantile_fis.assign(job.J, 0.0);
  run.quantile_fst.assign(job.J, 0.0);
  for (int p = 0; p < job.J; ++p) {
    run.nb_fis[p] = 0;
    std::vector<double>& d = run.v_dist_fis[p];
    std::sort(d.begin(), d.end(), distance_less);
    run.quantile_fis[p] = d[static_cast<size_t>(threshold_index)];
  }
  for (int p = 0; p < job.J; ++p) {
    run.nb_fst[p] = 0;
    std::vector<double>& d = run.v_dist_fst[p];
    std::sort(d.begin(), d.end(), distance_less);
    run.quantile_fst[p] = d[static_cast<size_t>(threshold_index)];
  }
}

void close_accepted_draw_files(Run& run) {
  const Job& job = run.job;
  for (int p = 0; p < job.J; ++p) close_accepted_draw_file(job, run.outfile_fis[p], "Fis", p + 1);
  for (int p = 0; p < job.J; ++p) close_accepted_draw_file(job, run.outfile_fst[p], "Fst", p + 1);
}

void prepare_predictive_draws(Run& run) {
  const Job& job = run.job;
  PredictiveDraws& predictive_draws = run.predictive_draws;
  predictive_draws = PredictiveDraws();
  if (job.gof_count == 0) return;
  // M = N draws per population, at most the Fis acceptances that the production run writes.
  predictive_draws.wanted = std::min(job.gof_count, job.nb_final);
  predictive_draws.width = 2 * job.J + 1;
  predictive_draws.vectors.assign(job.J, std::vector<double>());
  for (std::vector<double>& v : predictive_draws.vectors)
    v.reserve(static_cast<size_t>(predictive_draws.wanted) * predictive_draws.width);
}

namespace {

// The outputs common to both methods, once the posterior samples are made, and the run
// record; `results` gets their summaries.
void write_job_outputs(const Job& job, PosteriorSamples& posterior, const JobRecord& record,
                       JobResults& results) {
  write_regression_outputs(job, posterior);
  results.diagnostics = write_diagnostics(job, posterior);
  // With -s the samples are left sorted, as the figure has always read them then.
  results.estimates = summarise_posterior(job, posterior, job.stats_wanted);
  if (job.stats_wanted) write_statistics_file(job, results.estimates);
  // The conversion takes the posterior mean of each population's Fis (the command line asks
  // -s for it).
  if (job.convert_data) {
    std::vector<double> fis_estimate;
    for (int k = 0; k < job.J; ++k) fis_estimate.push_back(results.estimates[k].mean);
    write_codominant(job, fis_estimate);
  }
  if (job.plot_figures) write_posterior_figure(job, posterior);
  write_run_record(job, record);
}

// The run record's line of one population's model.
std::string model_record_line(const ModelEstimate& m) {
  char line[256];
  std::snprintf(line, sizeof line, "population %d: estimates under the %s model", m.population,
                m.model.c_str());
  std::string text = line;
  if (!std::isnan(m.probability[0])) {
    std::snprintf(line, sizeof line,
                  " (posterior probabilities constant %.3g, selfing %.3g, clonal %.3g)",
                  m.probability[0], m.probability[1], m.probability[2]);
    text += line;
  }
  if (!m.parameter.empty()) {
    std::snprintf(line, sizeof line, ", %s mean %.3g, HPDI [%.3g;%.3g]", m.parameter.c_str(),
                  m.mean, m.hpdi_low, m.hpdi_high);
    text += line;
  }
  return text;
}

// What the run record tells of the job's runs: the seed, the blocks and the thresholds.
// Between the analyses of a job: its observer may have cancelled it.
void stop_if_cancelled(ProgressObserver* observer) {
  if (observer != nullptr && observer->cancelled())
    throw Error(ErrorCode::interrupted, "Cancelled");
}

void note_run_in_record(const Run& run, JobRecord& record) {
  record.job_seed = run.job_seed;
  record.block_size = run.block_size;
  record.thresholds_fis = run.quantile_fis;
  record.thresholds_fst = run.quantile_fst;
}

void print_job_time(std::time_t job_start) {
  const std::time_t job_end = std::time(nullptr);
  console_print("done!\n\nJob made in %lld seconds\n", static_cast<long long>(job_end - job_start));
}

// -pairwise: every pair of populations estimated alone on a two-population table of
// pair_sims simulations, one table per pair design (shared by the pairs of that design),
// simulated one after another on the job's threads and the other MPI ranks (those of the
// job's run, `job_run`), each on a stream of its own. With -cv,
// cv_count pseudo-observed pairs from the pair tables. Writes the pairwise files; the run
// record's lines go to `record`.
struct PairwiseOutcome {
  std::vector<PairwiseEstimate> pairs;
  std::vector<CvEstimate> cv;
};

PairwiseOutcome run_pairwise(const Job& job, const std::vector<PairData>& pairs, int tables,
                             const Run& job_run, JobRecord& record, ProgressObserver* observer) {
  const uint32_t job_seed = job_run.job_seed;
  const std::time_t start = std::time(nullptr);
  console_print("\n\nPairwise differentiation: %zu pairs on %d pair tables of %d simulations...",
                pairs.size(), tables, job.pair_sims);
  const std::vector<int> pods_per_table = pair_pods_per_table(pairs, tables, job.cv_count);
  PairwiseOutcome outcome;
  outcome.pairs.resize(pairs.size());
  PercentGauge gauge;
  gauge.observe(observer, "pairwise");
  long long least_draws = -1, most_draws = -1;
  size_t done = 0;
  int first_pod = 1;
  for (int t = 0; t < tables; ++t) {
    std::vector<size_t> members;
    for (size_t i = 0; i < pairs.size(); ++i)
      if (pairs[i].table == t) members.push_back(i);
    const Job& design = pairs[members.front()].job;
    stop_if_cancelled(observer);
    Run run(design);
    run.observer = observer;
    run.job_seed = job_seed;
    // A pair's blocks are seeded by their index like the job's, so the ranks that
    // simulate them change nothing.
    run.remote_workers = job_run.remote_workers;
    run.remote_service = job_run.remote_service;
    run.block_size = choose_block_size(design.I, design.J, job.pair_sims);
    prepare_reference_table(design, run.reference_table, job.pair_sims,
                            reference_table_memory_limit(),
                            joint_feature_bytes(job.pair_sims, 2, design.nb_class_fis,
                                                design.nb_class_fst, design.nb_procs));
    run.pilot_stream = pair_table_stream(t);
    run.run_gauge.silence();
    run_simulation(run, true, job.pair_sims);
    const JointFeatures features = prepare_joint_features(design, run.reference_table);
    const long long draws = joint_sample_size(features, job.ratio);
    least_draws = least_draws < 0 ? draws : std::min(least_draws, draws);
    most_draws = std::max(most_draws, draws);
    // The pairs of this table on the job's threads, each writing its own row.
    std::atomic<size_t> next{0};
    run_on_threads(job.nb_procs, static_cast<int>(members.size()), [&]() {
      for (size_t m = next++; m < members.size(); m = next++) {
        const size_t i = members[m];
        outcome.pairs[i] = estimate_pair(job, pairs[i], run.reference_table, features, draws);
      }
    });
    if (pods_per_table[t] > 0) {
      // One stream for every table: the tables are independent, so their rows are too.
      const std::vector<long long> pods =
          choose_table_rows(job.pair_sims, pods_per_table[t], job_seed, STREAM_PAIRWISE_CV);
      const std::vector<CvEstimate> cv = cross_validate_pairs(
          run.reference_table, features, pods, draws, job.hpdi_pc, first_pod, job.nb_procs);
      outcome.cv.insert(outcome.cv.end(), cv.begin(), cv.end());
      first_pod += pods_per_table[t];
    }
    done += members.size();
    gauge.show(static_cast<int>(done * 100 / pairs.size()));
  }
  write_pairwise_files(job, outcome.pairs, outcome.cv);
  const std::vector<std::string> lines =
      pairwise_record_lines(job, pairs, tables, least_draws, most_draws);
  record.method_lines.insert(record.method_lines.end(), lines.begin(), lines.end());
  console_print("\nPairwise differentiation made in %lld seconds (%s, %s)\n",
                static_cast<long long>(std::time(nullptr) - start), pairwise_file_name(job).c_str(),
                pairwise_matrix_file_name(job).c_str());
  return outcome;
}

// A job of -method joint: the reference table of sims_count simulations (a pilot run on a
// stream of its own, without pilot distances), its features, the estimation of every
// population from them, and the same outputs as the default method. Resumed from the
// checkpoint `resume` (null for a fresh job), it reads the table's complete blocks back
// (from the rows file, or from the -table file) and simulates the rest from the next block:
// row r is the same whichever run simulates it, and nothing after the table is random
// beyond what the seed gives, so the estimation is simply redone.
JobResults run_joint_job(Run& run, JobRecord& record, ProgressObserver* observer,
                         const Checkpoint* resume) {
  JobResults results;
  const Job& job = run.job;
  const long long sims = job.sims_count;
  run.block_size = choose_block_size(job.I, job.J, sims);
  if (resume && (!joint_stage(resume->stage) || resume->block_size != run.block_size ||
                 resume->pilot_size != sims))
    resume->damaged();
  // The pairs before anything is simulated: a pair that cannot be estimated refuses the job.
  int pair_tables = 0;
  std::vector<PairData> pairs;
  if (job.pairwise) pairs = prepare_pairs(job, &pair_tables);
  // -table: a file made for another design, option or seed is refused before any work; a
  // table that has a seed gives it to the job. A resumed job's file must still be there: a
  // missing one would be made anew.
  std::unique_ptr<TableFile> table_file;
  if (resume) refuse_missing_table_file(*resume);
  if (!job.table_file.empty()) table_file.reset(new TableFile(job, sims, run.block_size));
  const bool seed_from_table = table_file && table_file->has_seed() && !job.user_seed_given;
  run.job_seed = resume                ? resume->job_seed
                 : seed_from_table     ? table_file->seed()
                 : job.user_seed_given ? job.user_seed
                                       : draw_job_seed();
  if (seed_from_table) record.seed_source = "from the table file";
  // The table and its features before anything is written: a job that cannot fit is
  // refused at once. A table read from a file must also fit in what is free now: reading
  // it is quick, swapping it in is not. With -pairwise one pair table at a time lives
  // beside the job's own.
  double memory_limit = reference_table_memory_limit();
  if (table_file && available_memory() >= 0.0)
    memory_limit = std::min(memory_limit, available_memory());
  prepare_reference_table(
      job, run.reference_table, sims, memory_limit,
      joint_feature_bytes(
          sims, job.J, job.nb_class_fis,
          job.nb_class_fst +
              (job.reproduction_model != ReproductionModel::none ? NB_INDIVIDUAL_STATS : 0),
          job.nb_procs) +
          (job.pairwise ? pair_table_bytes(job, job.pair_sims) : 0.0));
  check_job_memory(job,
                   estimate_job_memory(job, 0, static_cast<long long>(job.ratio * sims * job.J)),
                   available_memory());

  const std::time_t job_start = std::time(nullptr);
  const long long blocks = (sims + run.block_size - 1) / run.block_size;
  JobCheckpoints checkpoints(run, resume, table_file.get());
  long long first_block = table_file ? table_file->load(run) : 0;
  if (resume) first_block = checkpoints.restore_table(*resume, first_block);
  // Where the rows read came from: the table file, or the checkpoint's rows file.
  const std::string rows_source = table_file ? job.table_file
                                  : resume   ? checkpoint_rows_file_name(job)
                                             : "";
  if (first_block < blocks) {
    if (first_block > 0)
      console_print("Simulating the reference table of %lld data sets (%lld read from %s)...\n",
                    sims, first_block * run.block_size, rows_source.c_str());
    else
      console_print("Simulating the reference table of %lld data sets...\n", sims);
    run.v_dist_fis.clear();
    run.v_dist_fst.clear();
    run.pilot_stream = STREAM_JOINT_TABLE;
    run.run_gauge.observe(observer, "reference table");
    if (table_file) table_file->begin_writing(run, first_block);
    checkpoints.enter_stage(Stage::reference_table);
    run_simulation(run, true, sims, first_block);
    if (table_file) table_file->finish_writing(run);
    run.pilot_stream = STREAM_PILOT;
  } else {
    console_print("Read the reference table of %lld data sets from %s\n", sims,
                  rows_source.c_str());
  }
  // The table is whole: a checkpoint now loses nothing of it to a later SIGKILL.
  checkpoints.enter_stage(Stage::joint_estimation);
  const JointFeatures features = prepare_joint_features(job, run.reference_table);
  const long long draws = joint_sample_size(features, job.ratio);
  record.method_lines = joint_record_lines(job, features, draws);
  // After the line of the table's size: where it came from.
  if (table_file)
    record.method_lines.insert(
        record.method_lines.begin() + std::min<size_t>(2, record.method_lines.size()),
        table_file->use().record_line(job.table_file));
  note_run_in_record(run, record);
  record.notes = {checkpoints.resume_summary(), checkpoints.checkpoint_summary()};

  PosteriorSamples posterior = estimate_joint(job, run.reference_table, features, draws);
  if (job.reproduction_model != ReproductionModel::none) {
    results.models = summarise_models(job, posterior);
    write_model_outputs(job, posterior, results.models);
    if (job.plot_figures && job.reproduction_model == ReproductionModel::choose)
      write_model_figure(job, results.models);
    for (const ModelEstimate& m : results.models)
      record.method_lines.push_back(model_record_line(m));
  }
  // Before the run record, which tells how the pairs were estimated.
  PairwiseOutcome pairwise;
  if (job.pairwise) pairwise = run_pairwise(job, pairs, pair_tables, run, record, observer);
  results.pairwise = pairwise.pairs;
  write_job_outputs(job, posterior, record, results);
  print_job_time(job_start);
  stop_if_cancelled(observer);
  if (job.cv_count > 0)
    results.cross_validation = run_joint_cross_validation(job, run.reference_table, features, draws,
                                                          run.job_seed, pairwise.cv);
  // The test measures D over as many nearest rows as every estimate accepts.
  stop_if_cancelled(observer);
  if (job.gof_count > 0)
    // Under -model choose each population is tested under the model it was estimated under.
    run_goodness_of_fit(job, run.reference_table,
                        joint_gof_sets(job, features, run.reference_table,
                                       features.choose ? posterior.model : std::vector<int>{}),
                        draws, run.job_seed);
  checkpoints.end();
  // The job's largest arrays: the next job starts without them.
  run.reference_table = ReferenceTable();
  results.files = existing_output_files(job);
  return results;
}

}  // namespace

namespace {

JobResults run_job_here(const Job& job, const Checkpoint* resume, const RemoteRanks& remote,
                        ProgressObserver* observer) {
  JobRecord record = begin_job_record();
  // The state of the job's simulation runs, handed to everything that reads or writes it.
  Run run(job);
  run.remote_workers = remote.workers;
  run.remote_service = remote.service;
  run.observer = observer;
  if (job.estimation_method == EstimationMethod::joint)
    return run_joint_job(run, record, observer, resume);
  // A checkpoint of the other method's stages (a damaged one: the command line is the same).
  if (resume && joint_stage(resume->stage)) resume->damaged();
  JobResults results;
  const DerivedCounts counts = derived_counts(job.nb_final, job.ratio);
  // The command line refuses counts that make these fail; this is the last line of defence.
  if (counts.pilot_size < 1 || counts.threshold_index >= counts.pilot_size)
    fail("Bug detected: threshold index %lld outside the pilot run of %lld simulations",
         counts.threshold_index, counts.pilot_size);
  // Every random stream of the job derives from its seed and the blocks, never from the
  // number of workers: the same seed repeats the job exactly.
  run.job_seed = resume ? resume->job_seed : job.user_seed_given ? job.user_seed : draw_job_seed();
  run.block_size = choose_block_size(job.I, job.J, counts.pilot_size);
  if (resume && (resume->block_size != run.block_size || resume->pilot_size != counts.pilot_size))
    fail("Cannot resume from %s: its blocks do not match the job's (a damaged checkpoint)",
         resume->path.c_str());
  record.pilot_size = counts.pilot_size;
  // Before the accepted-draw files: a table that does not fit is refused before anything is
  // written.
  if (job.cv_count > 0 || job.gof_count > 0)
    prepare_reference_table(job, run.reference_table, counts.pilot_size,
                            reference_table_memory_limit());
  prepare_predictive_draws(run);
  // The rest of the job, against what is left once the table (if any) is in memory.
  check_job_memory(job, estimate_job_memory(job, counts.pilot_size, job.nb_final),
                   available_memory());
  const Stage from = resume ? resume->stage : Stage::pilot;
  open_accepted_draw_files(run, counts.pilot_size, resume ? from : Stage::none);
  JobCheckpoints checkpoints(run, resume);

  if (from == Stage::pilot) {
    const long long first_block = resume ? checkpoints.restore_pilot(*resume) : 0;
    checkpoints.enter_stage(Stage::pilot);
    const std::time_t pilot_start = std::time(nullptr);
    console_print("Pilot run to determine threshold acceptance value...\n");
    run.run_gauge.observe(observer, "pilot");
    run_simulation(run, true, counts.pilot_size, first_block);
    const std::time_t pilot_end = std::time(nullptr);

    // Ten times the pilot's duration, in whole minutes.
    const long long minutes = static_cast<long long>(pilot_end - pilot_start) / 6;
    console_print("\n\nCalculation, it should take about %lld minutes...\n", minutes);
    checkpoints.enter_stage(Stage::production,
                            [&run, &counts] { set_thresholds(run, counts.threshold_index); });
  }

  const std::time_t job_start = std::time(nullptr);
  if (from <= Stage::production) {
    const long long first_block =
        from == Stage::production ? checkpoints.restore_production(*resume) : 0;
    if (from == Stage::production) {
      // The pilot's duration, which the estimate came from, is not known here.
      console_print("Calculation, resumed from the checkpoint...\n");
      checkpoints.enter_stage(Stage::production);
    }
    run.run_gauge.observe(observer, "production");
    run_simulation(run, false, counts.production_minimum, first_block);
    record.production_replicates = run.replicates_done;
    // The production run is over: the files go to their final names.
    checkpoints.enter_stage(Stage::posterior, [&run] { close_accepted_draw_files(run); });
  } else {
    checkpoints.restore_production(*resume);
    record.production_replicates = run.replicates_done;
    checkpoints.enter_stage(Stage::posterior);
  }

  PosteriorSamples posterior = perform_regression(job, run.quantile_fis, run.quantile_fst);
  record.notes = {checkpoints.resume_summary(), checkpoints.checkpoint_summary()};
  note_run_in_record(run, record);
  write_job_outputs(job, posterior, record, results);
  // The pilot distances are the job's largest arrays; the next job starts without them.
  std::vector<std::vector<double>>().swap(run.v_dist_fis);
  std::vector<std::vector<double>>().swap(run.v_dist_fst);
  print_job_time(job_start);
  // After the job's own lines, which stay as they are without -cv. The estimation samples
  // have as many rows as the threshold index, so that the threshold is the next row's
  // distance, as in the rejection step.
  if (job.cv_count > 0 || job.gof_count > 0) checkpoints.enter_stage(Stage::cross_validation);
  stop_if_cancelled(observer);
  if (job.cv_count > 0)
    results.cross_validation =
        run_cross_validation(job, run.reference_table, counts.threshold_index, run.job_seed);
  stop_if_cancelled(observer);
  if (job.gof_count > 0)
    run_goodness_of_fit(job, run.reference_table, run.predictive_draws, counts.threshold_index,
                        run.job_seed);
  // The checkpoint goes first: it needs the accepted-draw files, which go next without -keep.
  checkpoints.end();
  if (job.keep_draws)
    keep_accepted_draw_files(job);
  else
    remove_accepted_draw_files(job);
  run.reference_table = ReferenceTable();
  run.predictive_draws = PredictiveDraws();
  results.files = existing_output_files(job);
  return results;
}

}  // namespace

JobResults run_job(const Job& job, const Checkpoint* resume, const RemoteRanks& remote,
                   ProgressObserver* observer) {
  // The job's console, cancellation and incomplete files are its own, on every thread it
  // starts.
  JobContext context(observer);
  JobScope scope(context);
  try {
    return run_job_here(job, resume, remote, observer);
  } catch (const Error& e) {
    // A failed job leaves no file that looks complete, and touches no other job's files.
    const std::vector<std::string> removed = remove_incomplete_files_of_job();
    if (e.code() != ErrorCode::interrupted) throw;
    throw Error(ErrorCode::interrupted,
                cancellation_message(removed, context.checkpoint_written(), "bandstat"));
  } catch (const std::bad_alloc&) {
    remove_incomplete_files_of_job();
    throw Error(ErrorCode::insufficient_memory, "Out of memory");
  }
}
