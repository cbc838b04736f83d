// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver/checkpoint_rows.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "core/errors.h"
#include "core/output_names.h"
#include "core/reference_table.h"

namespace {

const char ROWS_MAGIC[] = "bandstat checkpoint rows\n";
constexpr size_t ROWS_MAGIC_SIZE = sizeof ROWS_MAGIC - 1;
// What a segment of the rows file holds, after its first row and its row count. The
// individuals' columns go with the table of -method joint -model only, so the segments of
// the default method's checkpoints are as they always were.
constexpr uint8_t HOLDS_DISTANCES = 1;
constexpr uint8_t HOLDS_TABLE = 2;
constexpr uint8_t HOLDS_INDIVIDUALS = 4;

// Every column of the rows [first, first + count) that a segment holds, in the file's order:
// the distances (Fis then Fst, by population), then the table's parameters and statistics,
// then (-model) the individual statistics, mating-system parameters and models.
// `visit(pointer, bytes)` sees each contiguous piece once.
template <typename Visit>
void for_each_piece(Run& run, uint8_t holds, long long first, long long count, Visit visit) {
  const Job& job = run.job;
  const size_t a = static_cast<size_t>(first), n = static_cast<size_t>(count);
  if (holds & HOLDS_DISTANCES)
    for (auto* v : {&run.v_dist_fis, &run.v_dist_fst})
      for (int p = 0; p < job.J; ++p) visit((*v)[p].data() + a, n * sizeof(double));
  if (holds & HOLDS_TABLE) {
    ReferenceTable& t = run.reference_table;
    const size_t size = static_cast<size_t>(t.size);
    for (int k = 0; k < 2 * t.npop; ++k)
      visit(t.parameters.data() + k * size + a, n * sizeof(float));
    for (int p = 0; p < t.npop; ++p)
      visit(t.stats_fis.data() + (p * size + a) * t.nc_fis, n * t.nc_fis * sizeof(float));
    for (int p = 0; p < t.npop; ++p)
      visit(t.stats_fst.data() + (p * size + a) * t.nc_fst, n * t.nc_fst * sizeof(float));
  }
  if (holds & HOLDS_INDIVIDUALS) {
    ReferenceTable& t = run.reference_table;
    const size_t size = static_cast<size_t>(t.size);
    for (int p = 0; p < t.npop; ++p)
      visit(t.stats_ind.data() + (p * size + a) * t.nc_ind, n * t.nc_ind * sizeof(float));
    for (int p = 0; p < t.npop; ++p) visit(t.mating.data() + p * size + a, n * sizeof(float));
    for (int p = 0; p < t.npop; ++p) visit(t.model.data() + p * size + a, n * sizeof(float));
  }
}

// What every segment of a job's rows holds beside the distances: its table, with the
// individuals' columns when the table has them.
uint8_t table_holds(const Run& run) {
  const ReferenceTable& t = run.reference_table;
  if (!t.kept()) return 0;
  return t.nc_ind > 0 ? HOLDS_TABLE | HOLDS_INDIVIDUALS : HOLDS_TABLE;
}

}  // namespace

bool CheckpointRows::append(Run& run, long long rows, bool distances) {
  uint8_t holds = table_holds(run);
  if (distances && !run.v_dist_fis.empty()) holds |= HOLDS_DISTANCES;
  if (rows <= mark_.written || holds == 0) return true;
  const std::string name = checkpoint_rows_file_name(job_);
  // After a resume the file was cut back to its mark's length; writing goes on from there.
  std::FILE* f = std::fopen(name.c_str(), mark_.length == 0 ? "wb" : "r+b");
  if (!f) return false;
  bool ok = fseeko(f, static_cast<off_t>(mark_.length), SEEK_SET) == 0;
  RowsMark after = mark_;
  auto put = [&](const void* data, size_t size) {
    if (!ok || size == 0) return;
    ok = std::fwrite(data, 1, size, f) == size;
    after.sum = fnv1a(data, size, after.sum);
    after.length += size;
  };
  if (after.length == 0) {
    put(ROWS_MAGIC, ROWS_MAGIC_SIZE);
    put(&CHECKPOINT_FORMAT_VERSION, sizeof CHECKPOINT_FORMAT_VERSION);
  }
  const int64_t first = mark_.written, count = rows - mark_.written;
  put(&first, sizeof first);
  put(&count, sizeof count);
  put(&holds, sizeof holds);
  for_each_piece(run, holds, first, count, put);
  ok = std::fflush(f) == 0 && ok;
  ok = fsync(fileno(f)) == 0 && ok;
  ok = std::fclose(f) == 0 && ok;
  if (!ok) return false;
  after.written = rows;
  mark_ = after;
  return true;
}

long long CheckpointRows::restore(Run& run, const Checkpoint& c, bool distances,
                                  long long most_rows) {
  const RowsMark& want = c.rows;
  // Never more rows than the arrays the segments are read into.
  if (want.written < 0 || want.written > most_rows || (want.length == 0) != (want.written == 0))
    c.damaged();
  mark_ = RowsMark();
  if (want.length == 0) return 0;
  const std::string name = checkpoint_rows_file_name(job_);
  std::FILE* f = std::fopen(name.c_str(), "rb");
  if (!f)
    fail("Cannot resume from %s: the file %s it needs is missing", c.path.c_str(), name.c_str());
  uint64_t left = want.length, got_sum = FNV_OFFSET;
  auto get = [&](void* data, size_t size) {
    if (size > left || std::fread(data, 1, size, f) != size) {
      std::fclose(f);
      fail("Cannot resume from %s: the file %s is shorter than its checkpoint says", c.path.c_str(),
           name.c_str());
    }
    got_sum = fnv1a(data, size, got_sum);
    left -= size;
  };
  char magic[ROWS_MAGIC_SIZE];
  uint32_t format = 0;
  get(magic, sizeof magic);
  get(&format, sizeof format);
  if (std::memcmp(magic, ROWS_MAGIC, ROWS_MAGIC_SIZE) != 0 || format != CHECKPOINT_FORMAT_VERSION)
    c.damaged();
  std::vector<char> skipped(1 << 20);
  long long covered = 0;
  while (left > 0) {
    int64_t first = 0, count = 0;
    uint8_t holds = 0;
    get(&first, sizeof first);
    get(&count, sizeof count);
    get(&holds, sizeof holds);
    // Every segment holds the table as the job keeps it; the pilot run's hold its distances.
    if (first != covered || count <= 0 || first + count > want.written ||
        (holds & ~HOLDS_DISTANCES) != table_holds(run) || (distances && !(holds & HOLDS_DISTANCES)))
      c.damaged();
    if ((holds & HOLDS_DISTANCES) && !distances) {
      // Distances that a later stage has no use for: read past them (they count in the
      // checksum all the same).
      for (uint64_t bytes = 2ULL * job_.J * static_cast<uint64_t>(count) * sizeof(double);
           bytes > 0;) {
        const size_t piece = static_cast<size_t>(std::min<uint64_t>(bytes, skipped.size()));
        get(skipped.data(), piece);
        bytes -= piece;
      }
      holds &= ~HOLDS_DISTANCES;
    }
    for_each_piece(run, holds, first, count, get);
    covered = first + count;
  }
  std::fclose(f);
  if (covered != want.written) c.damaged();
  if (got_sum != want.sum)
    fail("Cannot resume from %s: the file %s does not match it (it was truncated or edited)",
         c.path.c_str(), name.c_str());
  if (truncate(name.c_str(), static_cast<off_t>(want.length)) != 0)
    fail("Cannot resume from %s: the file %s cannot be cut back to %llu bytes", c.path.c_str(),
         name.c_str(), static_cast<unsigned long long>(want.length));
  mark_ = want;
  return want.written;
}
