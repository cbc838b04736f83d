// SPDX-License-Identifier: GPL-3.0-or-later
// bandstat-mpi: the program spread over the ranks of an MPI run. Rank 0 is the whole
// program (command line, input, progress, files, posterior analysis); during each
// simulation run its workers also serve the other ranks between their own blocks. The
// worker threads of the other ranks each simulate one block of replicates at a time and
// send back what the workers of rank 0 would have recorded:
// the pilot distances of the block (with the rows of the reference table when rank 0 keeps
// one: -method joint, -cv, -gof), or its accepted lines. Rank 0 feeds them into the same
// paths as its own workers' (distances by replicate index, commits in block order), so the
// outputs do not depend on which rank simulated which block.
//
// Messages (rank 0 <-> rank r):
//   RUN     0 -> r  the job and run state a rank needs to simulate (sent at each run start)
//   REQUEST r -> 0  a first request for a block (REQUESTS_PER_WORKER per thread and run)
//   BLOCK   0 -> r  the block index to simulate
//   RESULT  r -> 0  the results of that block, which also ask for the next one
//   END_RUN 0 -> r  no more blocks in this run
//   QUIT    0 -> r  the program is over
//   ERROR   r -> 0  rank r has printed an error and stops: rank 0 ends the run
#include <mpi.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "core/api.h"
#include "core/byte_codec.h"
#include "core/errors.h"
#include "core/job_message.h"
#include "core/predictive_draws.h"
#include "core/reference_table.h"
#include "core/run_state.h"
#include "driver/command_line.h"
#include "driver/interrupts.h"
#include "random/block_seed.h"
#include "simulation/worker.h"

namespace {

// Requests each worker thread of a rank keeps open: the next blocks are already on their way
// while the worker simulates one, so that it does not wait a round trip between blocks, nor
// for rank 0's workers to finish the blocks during which they do not serve. Four matches the
// waiting room on rank 0 (four blocks per worker); more leaves requests parked there.
constexpr int REQUESTS_PER_WORKER = 4;

// How long rank 0 sleeps between two services once its own workers are done and it waits
// for the last blocks of the other ranks.
constexpr auto IDLE_POLL = std::chrono::microseconds(300);

int my_rank() {
  int rank = 0;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  return rank;
}

enum Tag { TAG_RUN = 1, TAG_REQUEST, TAG_BLOCK, TAG_RESULT, TAG_END_RUN, TAG_QUIT, TAG_ERROR };

// The messages are written by a ByteWriter and read by a ByteReader (core/byte_codec.h):
// the ranks run one program on one kind of machine, so values travel as plain copies.
const char SHORT_MESSAGE[] = "Bug detected: a short message between MPI ranks";

// The version of the run-state message; a new field takes a new version.
constexpr uint32_t RUN_STATE_VERSION = 3;

// What the other ranks need of a run, beyond its job (which travels before it as a job
// message, core/job_message.h), to simulate its blocks exactly as rank 0 would, listed once
// for both directions: a field added here is sent and received alike.
template <class Io>
void run_state_fields(Io& io, Run& run) {
  uint32_t version = RUN_STATE_VERSION;
  io(version);
  if (version != RUN_STATE_VERSION)
    fail("The MPI ranks run different versions of bandstat (run-state message %u, expected %u)",
         version, RUN_STATE_VERSION);
  io(run.job_seed);
  io(run.block_size);
  io(run.pilot);
  io(run.pilot_stream);
  io(run.nbreps);
  // Rank 0 keeps a reference table (-method joint, -cv, -gof): the pilot's replicates come
  // back with their rows. Set here on rank 0, from the message on the others.
  run.remote_table_rows = run.pilot && run.reference_table.kept();
  io(run.remote_table_rows);
  // With -gof the other ranks send the parameter vectors of their Fis acceptances too.
  io(run.predictive_draws.wanted);
  io(run.predictive_draws.width);
  io(run.quantile_fis);
  io(run.quantile_fst);
}

// The byte count of a message, which MPI takes as an int.
int message_size(const std::string& bytes) {
  if (bytes.size() > static_cast<size_t>(INT32_MAX))
    fail("A message of %zu bytes is too large for MPI", bytes.size());
  return static_cast<int>(bytes.size());
}

void send(const ByteWriter& w, int to, int tag) {
  MPI_Send(w.bytes.data(), message_size(w.bytes), MPI_BYTE, to, tag, MPI_COMM_WORLD);
}

// Receives a message already probed (status) into `bytes`.
void receive(std::string& bytes, const MPI_Status& status) {
  int count = 0;
  MPI_Get_count(&status, MPI_BYTE, &count);
  bytes.resize(static_cast<size_t>(count));
  MPI_Recv(&bytes[0], count, MPI_BYTE, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD,
           MPI_STATUS_IGNORE);
}

void abort_all(int status) { MPI_Abort(MPI_COMM_WORLD, status); }

// An error on another rank: rank 0 is told, so that it removes the job's incomplete files
// before it ends every rank. Should rank 0 not answer, this rank ends them itself.
void report_to_rank_0(int status) {
  MPI_Send(&status, sizeof status, MPI_BYTE, 0, TAG_ERROR, MPI_COMM_WORLD);
  std::this_thread::sleep_for(std::chrono::seconds(30));
  MPI_Abort(MPI_COMM_WORLD, status);
}

// ---- rank 0 -------------------------------------------------------------------------

void send_run_state(Run& run, int to) {
  ByteWriter w;
  w(encode_job(run.job));
  run_state_fields(w, run);
  send(w, to, TAG_RUN);
}

// What rank 0 knows of the other ranks during one run. It is served by whichever thread
// holds the mutex: a worker between two of its blocks, or the driver after the workers.
struct Service {
  std::mutex mutex;
  std::deque<int> pending;  // one entry per request received and not yet answered
  // Requests not yet answered (the first ones of every rank counted from the start, received
  // or not), and blocks handed out whose results have not come back.
  long long open_requests = 0;
  long long blocks_out = 0;
  long long first_requests_due = 0;  // first requests of the run not yet received
  int shown = 0;                     // the last pilot percentage seen printed
  // Every request is answered with the end of the run: a reference table under -model,
  // whose rows hold the individuals' statistics and the models that the rows sent back do
  // not carry, is simulated by rank 0 alone.
  bool local_only = false;
  std::string received;  // the last message received
};
Service service;

// Feeds the results of one block simulated elsewhere into the run.
void take_result(Run& run, ByteReader& b, int& shown) {
  const Job& job = run.job;
  const long long block = b.get<long long>();
  if (run.pilot) {
    const long long first = block * run.block_size;
    const long long count = b.get<long long>();
    // The replicate's distances (stored where the run keeps them: not for -method joint),
    // then its row of the reference table when there is one, stored as the workers of rank
    // 0 store theirs.
    const bool distances = !run.v_dist_fis.empty();
    const size_t J = static_cast<size_t>(job.J);
    std::vector<double> row(run.reference_table.kept()
                                ? J * (2 + static_cast<size_t>(job.nb_class_fis) + job.nb_class_fst)
                                : 0);
    for (long long i = 0; i < count; ++i) {
      for (int p = 0; p < job.J; ++p) {
        const double fis = b.get<double>(), fst = b.get<double>();
        if (!distances) continue;
        run.v_dist_fis[p][first + i] = fis;
        run.v_dist_fst[p][first + i] = fst;
      }
      if (row.empty()) continue;
      for (double& v : row) v = b.get<double>();
      run.reference_table.store(first + i, row.data(), row.data() + J, row.data() + 2 * J,
                                row.data() + J * (2 + job.nb_class_fis));
    }
    // One by one, as the workers count theirs, so that the gauge shows every percentage.
    for (long long i = 0; i < count; ++i) {
      run.rep.fetch_add(1, std::memory_order_relaxed);
      update_gauge(run, shown);
    }
    if (run.block_listeners.pilot_block_done)
      run.block_listeners.pilot_block_done(run.block_listeners.context, run, block);
  } else {
    BlockLines lines;
    lines.clear(block);
    b(lines.lines);
    b(lines.text);
    b(lines.vectors);  // empty unless -gof keeps parameter vectors
    commit_block(run, lines);
  }
}

// Takes in every message that has arrived, then answers what can be answered. It never
// waits, not even for room in the waiting room (the block whose commit would make room may
// be one it has yet to receive): a rank that asks while the room is full stays in `pending`.
// True when anything happened. Called under service.mutex.
bool serve_arrivals(Run& run) {
  Service& s = service;
  bool progress = false;
  for (;;) {
    int flag = 0;
    MPI_Status status;
    MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &flag, &status);
    if (!flag) break;
    receive(s.received, status);
    if (status.MPI_TAG == TAG_ERROR)
      fail("The run stops after an error on MPI rank %d", status.MPI_SOURCE);
    if (status.MPI_TAG == TAG_RESULT) {
      ByteReader b(s.received, SHORT_MESSAGE);
      take_result(run, b, s.shown);
      --s.blocks_out;
      ++s.open_requests;
    } else {
      --s.first_requests_due;
    }
    s.pending.push_back(status.MPI_SOURCE);
    progress = true;
  }
  for (size_t n = s.pending.size(); n > 0; --n) {
    const int r = s.pending.front();
    s.pending.pop_front();
    long long block = 0;
    const BlockOffer offer = s.local_only ? BlockOffer::run_over : try_take_block(run, block);
    if (offer == BlockOffer::taken) {
      MPI_Send(&block, 1, MPI_LONG_LONG, r, TAG_BLOCK, MPI_COMM_WORLD);
      --s.open_requests;
      ++s.blocks_out;
      progress = true;
    } else if (offer == BlockOffer::run_over) {
      MPI_Send(&block, 0, MPI_LONG_LONG, r, TAG_END_RUN, MPI_COMM_WORLD);
      --s.open_requests;
      progress = true;
    } else {
      s.pending.push_back(r);
    }
  }
  return progress;
}

// Sends the run's state to every other rank and answers their first requests, so that they
// start with rank 0's workers: these serve only between blocks, and a block can take a
// second at the largest sizes. Takes a round trip.
void begin_service(Run& run) {
  const Job& job = run.job;
  for (int r = 1; r <= run.remote_workers; ++r) send_run_state(run, r);
  std::lock_guard<std::mutex> lock(service.mutex);
  service.local_only =
      run.pilot && run.reference_table.kept() && job.reproduction_model != ReproductionModel::none;
  service.pending.clear();
  service.open_requests =
      static_cast<long long>(run.remote_workers) * std::max(job.nb_procs, 1) * REQUESTS_PER_WORKER;
  service.first_requests_due = service.open_requests;
  service.blocks_out = 0;
  service.shown = 0;
  while (service.first_requests_due > 0)
    if (!serve_arrivals(run)) std::this_thread::sleep_for(IDLE_POLL);
}

// A worker between two blocks: skipped when another thread is serving already.
void poll_service(Run& run) {
  std::unique_lock<std::mutex> lock(service.mutex, std::try_to_lock);
  if (lock.owns_lock()) serve_arrivals(run);
}

// After the workers of rank 0: until every request of the other ranks is answered and every
// block handed out has come back.
void finish_service(Run& run) {
  std::lock_guard<std::mutex> lock(service.mutex);
  while (service.open_requests > 0 || service.blocks_out > 0)
    if (!serve_arrivals(run)) std::this_thread::sleep_for(IDLE_POLL);
}

// ---- other ranks --------------------------------------------------------------------

// The job first, into the Job that `run` refers to (no worker runs meanwhile).
void read_run_state(const std::string& bytes, Job& job, Run& run) {
  ByteReader b(bytes, SHORT_MESSAGE);
  job = decode_job(b.get<std::string>());
  run_state_fields(b, run);
}

// The two seams of the block loop on a rank other than 0, in one: its blocks come from rank
// 0, and its results go back there. No thread of the rank polls for messages: each worker
// talks to rank 0 itself, and the blocks it asked for ahead are usually there when it asks
// for one. Every answer is a block or the end of the run; the worker leaves at its first
// end of the run (no block can follow one: the run is over for every rank by then).
// Results leave without waiting: a blocking send can wait for rank 0 to take the message,
// which it does only between blocks of its own. Each result has a buffer of its own until
// the send is complete, one per request open.
struct RankTransport {
  const Run& run;
  std::vector<ByteWriter> outgoing = std::vector<ByteWriter>(REQUESTS_PER_WORKER);
  std::vector<MPI_Request> sending =
      std::vector<MPI_Request>(REQUESTS_PER_WORKER, MPI_REQUEST_NULL);
  size_t turn = 0;

  bool next(long long& block) {
    MPI_Status status;
    MPI_Recv(&block, 1, MPI_LONG_LONG, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    if (status.MPI_TAG == TAG_END_RUN) {
      MPI_Waitall(static_cast<int>(sending.size()), sending.data(), MPI_STATUSES_IGNORE);
      return false;
    }
    if (status.MPI_TAG != TAG_BLOCK)
      fail("Bug detected: unexpected message %d from rank 0 during a run", status.MPI_TAG);
    return true;
  }
  void begin_block(WorkerState&, long long block) {
    ByteWriter& out = outgoing[turn];
    MPI_Wait(&sending[turn], MPI_STATUS_IGNORE);
    out.bytes.clear();
    out(block);
    if (run.pilot) out(std::min<long long>(run.block_size, run.nbreps - block * run.block_size));
  }
  void begin_replicate(long long) {}
  void end_replicate(const WorkerState& w, long long) {
    ByteWriter& out = outgoing[turn];
    for (int p = 0; p < w.npop; ++p) {
      out(w.dist_fis[p]);
      out(w.dist_fst[p]);
    }
    // The row in the order take_result reads it: Fis, Fst, then the statistics.
    if (run.pilot && run.remote_table_rows)
      for (const std::vector<double>* v : {&w.fis, &w.fst, &w.stat_fis, &w.stat_fst})
        for (double x : *v) out(x);
  }
  void end_block(WorkerState& w, long long) {
    ByteWriter& out = outgoing[turn];
    if (!run.pilot) {
      out(w.block.lines);
      out(w.block.text);
      out(w.block.vectors);
    }
    // The results ask for the next block too.
    MPI_Isend(out.bytes.data(), message_size(out.bytes), MPI_BYTE, 0, TAG_RESULT, MPI_COMM_WORLD,
              &sending[turn]);
    turn = (turn + 1) % sending.size();
  }
};

// One worker thread of a rank other than 0.
void simulate_blocks(const Run& run) {
  WorkerState w(run.job);
  RankTransport transport{run};
  run_blocks(run, w, transport, transport);
}

// A failure on a rank other than 0 ends the whole run: its message is printed here, and
// rank 0 is told (report_to_rank_0 does not return).
void end_rank_after(const Error& e) {
  print_failure(e);
  report_to_rank_0(1);
}

void simulate_blocks_or_fail(const Run& run) {
  try {
    simulate_blocks(run);
  } catch (const std::bad_alloc&) {
    end_rank_after(
        Error(ErrorCode::insufficient_memory,
              "Out of memory in a simulation worker of MPI rank " + std::to_string(my_rank())));
  } catch (const Error& e) {
    end_rank_after(e);
  }
}

// Simulates the blocks rank 0 hands out for one run, on -nprocs threads.
void simulate_run(const Run& run) {
  const Job& job = run.job;
  // For the tests: an error on a rank other than 0 must end the whole run.
  if (const char* rank = std::getenv("BANDSTAT_MPI_FAIL_ON_RANK"))
    if (std::atoi(rank) == my_rank()) fail("Simulated failure on MPI rank %d", my_rank());
  const int threads = std::max(job.nb_procs, 1);
  const int requests = REQUESTS_PER_WORKER * threads;
  for (int i = 0; i < requests; ++i) MPI_Send(nullptr, 0, MPI_BYTE, 0, TAG_REQUEST, MPI_COMM_WORLD);
  std::vector<std::thread> workers;
  for (int i = 0; i < threads; ++i) workers.emplace_back(simulate_blocks_or_fail, std::cref(run));
  for (std::thread& t : workers) t.join();
  // Each worker took one end of the run; every other request still open is answered by one
  // too, and those must be taken before the next run's messages.
  for (int i = threads; i < requests; ++i) {
    long long unused = 0;
    MPI_Status status;
    MPI_Recv(&unused, 1, MPI_LONG_LONG, 0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    if (status.MPI_TAG != TAG_END_RUN)
      fail("Bug detected: unexpected message %d from rank 0 at the end of a run", status.MPI_TAG);
  }
}

void serve_rank_0() {
  std::string received;
  // This rank's copy of what rank 0's runs tell it, one run after the other.
  Job job;
  Run run(job);
  for (;;) {
    MPI_Status status;
    MPI_Probe(0, MPI_ANY_TAG, MPI_COMM_WORLD, &status);
    receive(received, status);
    if (status.MPI_TAG == TAG_QUIT) return;
    if (status.MPI_TAG != TAG_RUN)
      fail("Bug detected: unexpected message %d from rank 0", status.MPI_TAG);
    read_run_state(received, job, run);
    simulate_run(run);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Blocked before MPI starts its own threads, so that those inherit the mask too: rank 0's
  // interrupt thread (run_program) is then the only one to take SIGINT and SIGTERM, and the
  // other ranks never take them (rank 0's clean-up ends them).
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_MULTIPLE, &provided);
  // Every thread may end the run (an error), so every thread may call MPI.
  if (provided < MPI_THREAD_MULTIPLE) {
    std::fprintf(stderr,
                 "The MPI library does not support MPI calls from several threads "
                 "(MPI_THREAD_MULTIPLE)\n");
    MPI_Abort(MPI_COMM_WORLD, 1);
  }
  int rank = 0;
  int size = 1;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank);
  MPI_Comm_size(MPI_COMM_WORLD, &size);
  // An interrupt ends every rank, with its status; so does an error on any rank, with 1.
  end_other_processes = abort_all;
  int status = 0;
  if (rank == 0) {
    RemoteRanks remote;
    remote.workers = size - 1;
    remote.service.begin = begin_service;
    remote.service.poll = poll_service;
    remote.service.finish = finish_service;
    try {
      status = run_program(argc, argv, remote);
    } catch (const Error& e) {
      print_failure(e);
      abort_all(1);
    } catch (const std::bad_alloc&) {
      print_failure(Error(ErrorCode::insufficient_memory, "Out of memory"));
      abort_all(1);
    }
    for (int r = 1; r < size; ++r) MPI_Send(nullptr, 0, MPI_BYTE, r, TAG_QUIT, MPI_COMM_WORLD);
  } else {
    try {
      serve_rank_0();
    } catch (const std::bad_alloc&) {
      end_rank_after(Error(ErrorCode::insufficient_memory,
                           "Out of memory on MPI rank " + std::to_string(rank)));
    } catch (const Error& e) {
      end_rank_after(e);
    }
  }
  MPI_Finalize();
  return status;
}
