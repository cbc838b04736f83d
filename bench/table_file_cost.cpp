// SPDX-License-Identifier: GPL-3.0-or-later
// What -table costs beside the simulation of the table: the reference table of a
// -method joint job of INPUT with SIMS simulations is simulated on one thread (seed 1), then
// written to a table file block by block as a run writes it (every block through the run's
// listener, then the flush to disk), then read back into a second table, which must equal
// the first. Printed: the seconds of each step, the file's size, and the writing's share of
// the simulation's time.
//
// Usage: table_file_cost INPUT SIMS (run it in a scratch folder: it writes
// table_file_cost.bin there)
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "core/api.h"
#include "core/reference_table.h"
#include "core/run_state.h"
#include "driver/command_line.h"
#include "driver/run_driver.h"
#include "driver/table_file.h"
#include "posterior/table_sizing.h"
#include "random/block_seed.h"
#include "simulation/worker.h"

namespace {

double seconds_since(std::chrono::steady_clock::time_point begin) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: table_file_cost INPUT SIMS\n");
    return 1;
  }
  const char* file = "table_file_cost.bin";
  std::remove(file);
  const Config config = configuration_of_options(
      {"-method", "joint", "-sims", argv[2], "-seed", "1", "-table", file});
  const Job job = make_job(config, 0, argv[1]);
  const long long sims = job.sims_count;

  Run run(job);
  run.job_seed = 1;
  run.block_size = choose_block_size(job.I, job.J, sims);
  run.pilot_stream = STREAM_JOINT_TABLE;
  prepare_reference_table(job, run.reference_table, sims, 1e13);
  auto begin = std::chrono::steady_clock::now();
  run_simulation(run, true, sims);
  const double simulate = seconds_since(begin);

  double write = 0.0, read = 0.0;
  {
    TableFile out(job, sims, run.block_size);
    begin = std::chrono::steady_clock::now();
    out.begin_writing(run, 0);
    const long long blocks = (sims + run.block_size - 1) / run.block_size;
    for (long long b = 0; b < blocks; ++b)
      run.block_listeners.pilot_block_done(run.block_listeners.context, run, b);
    out.finish_writing(run);
    write = seconds_since(begin);
  }
  Run again(job);
  prepare_reference_table(job, again.reference_table, sims, 1e13);
  {
    TableFile in(job, sims, run.block_size);
    begin = std::chrono::steady_clock::now();
    in.load(again);
    read = seconds_since(begin);
  }
  const ReferenceTable &a = run.reference_table, &b = again.reference_table;
  const bool same =
      a.parameters == b.parameters && a.stats_fis == b.stats_fis && a.stats_fst == b.stats_fst;
  const double bytes = static_cast<double>(a.width()) * sims * sizeof(float);
  std::printf(
      "\n%s: %d loci, %d populations, %lld simulations (blocks of %d), table %.1f MiB\n"
      "simulate %.3f s, write %.3f s (%.2f%% of the simulation), read %.3f s; read back %s\n",
      argv[1], job.I, job.J, sims, run.block_size, bytes / 1048576.0, simulate, write,
      100.0 * write / simulate, read, same ? "equal" : "DIFFERENT");
  std::remove(file);
  return same ? 0 : 1;
}
