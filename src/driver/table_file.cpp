// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver/table_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <vector>

#include "core/api.h"
#include "core/byte_codec.h"
#include "core/errors.h"
#include "core/output_file.h"
#include "core/reference_table.h"
#include "driver/run_record.h"

static_assert(std::numeric_limits<float>::is_iec559 && sizeof(float) == 4,
              "the table file holds IEEE 754 single-precision values");

namespace {

// The first bytes of every table file; then the byte-order mark as this machine writes it,
// the format version, and the length of the header that follows. A change of the layout
// takes a new format version.
const char MAGIC[] = "bandstat reference table\n";
constexpr size_t MAGIC_SIZE = sizeof MAGIC - 1;
constexpr uint32_t BYTE_ORDER_MARK = 0x01020304;
constexpr uint32_t FORMAT_VERSION = 1;
constexpr size_t PREFIX_SIZE = MAGIC_SIZE + 4 + 4 + 8;
// Far beyond any header (its feature names grow with the populations): a larger length is
// a damaged file, not a reason to allocate.
constexpr uint64_t HEADER_LIMIT = 1ULL << 26;
// Each block: its index and row count (int64 each), its values, then its checksum.
constexpr size_t BLOCK_HEAD_SIZE = 16;
// Written blocks wait in memory until this many bytes, or this long, then go to the file.
constexpr size_t FLUSH_BYTES = 1 << 20;
constexpr long long FLUSH_MS = 1000;

const char* host_byte_order() {
  const uint32_t mark = BYTE_ORDER_MARK;
  unsigned char first;
  std::memcpy(&first, &mark, 1);
  return first == 0x04 ? "little-endian" : "big-endian";
}

const char* other_byte_order() {
  return std::strcmp(host_byte_order(), "little-endian") == 0 ? "big-endian" : "little-endian";
}

long long now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// What a table is made for: everything a row depends on but the replicate's index.
struct TableHeader {
  std::string program_version;
  int32_t npop = 0;
  int32_t nloci = 0;
  uint64_t design_checksum = 0;  // of the sample size of every population at every locus
  std::string design;            // the design in words, for a reader of the file
  int32_t bias_hidden = 0;
  int32_t bias_fixed = 0;
  int32_t nc_fis = 0;
  int32_t nc_fst = 0;
  uint32_t seed = 0;
  int32_t block_size = 0;
  std::string features;  // the name of every value of a row, in the order of a block

  // Every field, in the file's order, for the writer (H: const TableHeader) and the reader.
  template <class Io, class H>
  static void fields(Io& io, H& h) {
    io(h.program_version);
    io(h.npop);
    io(h.nloci);
    io(h.design_checksum);
    io(h.design);
    io(h.bias_hidden);
    io(h.bias_fixed);
    io(h.nc_fis);
    io(h.nc_fst);
    io(h.seed);
    io(h.block_size);
    io(h.features);
  }
  std::string encode() const {
    ByteWriter w;
    fields(w, *this);
    return std::move(w.bytes);
  }
  bool decode(const std::string& bytes) {
    ByteReader r(bytes);
    fields(r, *this);
    return r.ok() && r.at_end() && npop > 0 && nloci > 0 && nc_fis > 0 && nc_fst > 0 &&
           block_size > 0;
  }
};

TableHeader header_of_job(const Job& job, uint32_t seed, int block_size) {
  TableHeader h;
  h.program_version = PROGRAM_VERSION;
  h.npop = job.J;
  h.nloci = job.I;
  WordSum sizes;
  int32_t least = 0, most = 0;
  for (size_t i = 0; i < job.pop_target.size(); ++i) {
    const int32_t n = job.pop_target[i].n;
    sizes.add(&n, sizeof n);
    least = i == 0 ? n : std::min(least, n);
    most = i == 0 ? n : std::max(most, n);
  }
  h.design_checksum = sizes.value();
  h.design = std::to_string(job.J) + " populations, " + std::to_string(job.I) +
             " loci, sample sizes " + std::to_string(least) + " to " + std::to_string(most) +
             ", -bh " + std::to_string(job.bias_hidden) + " -bf " + std::to_string(job.bias_fixed);
  h.bias_hidden = job.bias_hidden;
  h.bias_fixed = job.bias_fixed;
  h.nc_fis = job.nb_class_fis;
  h.nc_fst = job.nb_class_fst;
  h.seed = seed;
  h.block_size = block_size;
  for (const char* parameter : {"Fis", "Fst"})
    for (int p = 1; p <= job.J; ++p)
      h.features += std::string(h.features.empty() ? "" : " ") + parameter + std::to_string(p);
  for (int k = 0; k < 2; ++k)
    for (int p = 1; p <= job.J; ++p)
      for (int c = 1; c <= (k ? job.nb_class_fst : job.nb_class_fis); ++c)
        h.features +=
            std::string(k ? " fst" : " fis") + std::to_string(p) + "." + std::to_string(c);
  return h;
}

// Reads exactly `size` bytes at the file's current offset, through a buffer of its own (the
// table is read in pieces of a few bytes to a few kilobytes). False at the end of the file.
class BufferedReader {
 public:
  BufferedReader(int fd, uint64_t offset) : fd_(fd), offset_(offset), buffer_(1 << 22) {}
  bool read(void* data, size_t size) {
    char* out = static_cast<char*>(data);
    while (size > 0) {
      if (at_ == end_) {
        const ssize_t got =
            pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(file_at_));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        file_at_ += static_cast<uint64_t>(got);
        at_ = 0;
        end_ = static_cast<size_t>(got);
      }
      const size_t n = std::min(size, end_ - at_);
      std::memcpy(out, buffer_.data() + at_, n);
      at_ += n;
      out += n;
      size -= n;
      offset_ += n;
    }
    return true;
  }
  // The offset of the next byte read.
  uint64_t offset() const { return offset_; }

 private:
  int fd_;
  uint64_t offset_;
  uint64_t file_at_ = offset_;
  std::vector<char> buffer_;
  size_t at_ = 0, end_ = 0;
};

bool write_all(int fd, const char* data, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Rows first .. first + count - 1 of the table, in the layout of a block: every parameter
// column (Fis of each population, then Fst), then each population's Fis statistics row by
// row, then its Fst statistics. `visit(pointer, bytes)` sees each contiguous piece once.
template <typename Table, typename Visit>
void for_each_piece(Table& t, long long first, long long count, Visit visit) {
  const size_t size = static_cast<size_t>(t.size), a = static_cast<size_t>(first),
               n = static_cast<size_t>(count);
  for (size_t k = 0; k < 2 * static_cast<size_t>(t.npop); ++k)
    visit(t.parameters.data() + k * size + a, n * sizeof(float));
  for (size_t p = 0; p < static_cast<size_t>(t.npop); ++p)
    visit(t.stats_fis.data() + (p * size + a) * t.nc_fis, n * t.nc_fis * sizeof(float));
  for (size_t p = 0; p < static_cast<size_t>(t.npop); ++p)
    visit(t.stats_fst.data() + (p * size + a) * t.nc_fst, n * t.nc_fst * sizeof(float));
}

void block_done(void* context, Run& run, long long block);

}  // namespace

struct TableFileState;

namespace {

// The table files being written in this process, for the signal path, which must find them
// without being handed them.
std::mutex writing_lock;
std::vector<TableFileState*> writing_files;

void stop_writing(TableFileState* s) {
  std::lock_guard<std::mutex> hold(writing_lock);
  writing_files.erase(std::remove(writing_files.begin(), writing_files.end(), s),
                      writing_files.end());
}

}  // namespace

struct TableFileState {
  const Job& job;
  std::string path;
  long long sims = 0;
  int block_size = 1;
  int fd = -1;
  bool read_only = false;  // opened for reading only (the file's permissions)
  bool has_header = false;
  TableHeader header;        // the file's, when it has one
  uint64_t header_sum = 0;   // the checksum stored after it
  uint64_t data_offset = 0;  // where its first block begins
  uint64_t kept_end = 0;     // the end of the blocks load() kept
  TableFileUse use;
  // The whole blocks on disk from block 0, and where the last of them ends: what a
  // checkpoint may count on (under write_lock while the file is written).
  long long blocks_on_disk = 0;
  uint64_t disk_end = 0;

  // Writing, from begin_writing to finish_writing.
  std::mutex write_lock;
  long long first_block = 0;
  long long total_blocks = 0;
  std::unique_ptr<std::atomic<bool>[]> done;  // per block from first_block: simulated
  long long next_write = 0;                   // the next block to append (under write_lock)
  std::string pending;                        // blocks appended, not yet written
  Run* run_writing = nullptr;                 // the run whose blocks it takes
  long long last_flush_ms = 0;
  // Who listened to the run's blocks before the file did (a job's checkpoints): told of
  // each block after the file, and put back when the writing ends.
  BlockListeners chained;

  TableFileState(const Job& j) : job(j), path(j.table_file) {}

  [[noreturn]] void refuse(const std::string& why) const {
    fail("Cannot use the reference table file %s: %s", path.c_str(), why.c_str());
  }

  // Writes the blocks waiting in memory; false when the file cannot take them (they stay
  // waiting).
  bool write_pending() {
    if (pending.empty()) return true;
    if (!write_all(fd, pending.data(), pending.size())) return false;
    disk_end += pending.size();
    blocks_on_disk = next_write;
    pending.clear();
    last_flush_ms = now_ms();
    return true;
  }

  void flush_pending() {
    // At once, rather than after hours of simulations that would go nowhere.
    if (!write_pending())
      fail("Could not write the reference table file %s (%s); its complete blocks are kept",
           path.c_str(), std::strerror(errno));
  }

  // Appends every simulated block whose turn has come to `pending`, under write_lock.
  void append_ready_blocks(Run& run) {
    const ReferenceTable& t = run.reference_table;
    const size_t width_bytes = t.width() * sizeof(float);
    while (next_write < total_blocks && done[next_write - first_block].load()) {
      const long long first = next_write * block_size;
      const long long rows = std::min<long long>(block_size, sims - first);
      WordSum sum;
      const int64_t head[2] = {next_write, rows};
      const size_t start = pending.size();
      pending.reserve(start + BLOCK_HEAD_SIZE + static_cast<size_t>(rows) * width_bytes + 8);
      pending.append(reinterpret_cast<const char*>(head), sizeof head);
      for_each_piece(t, first, rows, [this](const float* data, size_t bytes) {
        pending.append(reinterpret_cast<const char*>(data), bytes);
      });
      sum.add(pending.data() + start, pending.size() - start);
      const uint64_t value = sum.value();
      pending.append(reinterpret_cast<const char*>(&value), sizeof value);
      ++next_write;
    }
  }

  // The same, writing them once enough are waiting, or once they have waited long enough.
  void append_ready(Run& run) {
    append_ready_blocks(run);
    if (pending.size() >= FLUSH_BYTES || now_ms() - last_flush_ms >= FLUSH_MS) flush_pending();
  }

  // A checkpoint's or a signal's, under write_lock: appends and writes what is ready and
  // flushes the file to disk, without ending the run on an error (the caller says so in its
  // own way). False when the file could not take it all.
  bool write_ready(Run& run) {
    append_ready_blocks(run);
    const bool written = write_pending();
    return fsync(fd) == 0 && written;
  }

  // The signal path: the rows the file then holds in whole blocks (-1: it could not be
  // written).
  long long save_on_signal(Run& run) {
    std::lock_guard<std::mutex> hold(write_lock);
    return write_ready(run) ? std::min<long long>(next_write * block_size, sims) : -1;
  }

  void block_simulated(Run& run, long long block) {
    if (block < first_block || block >= total_blocks) return;
    done[block - first_block].store(true);
    // Whoever holds the lock appends what is ready; a block that became ready meanwhile is
    // seen by the holder's test after it lets go, or taken up by the next try. The block
    // the test looks at is read under the lock: a checkpoint's sync moves it on too.
    for (;;) {
      std::unique_lock<std::mutex> hold(write_lock, std::try_to_lock);
      if (!hold.owns_lock()) return;
      append_ready(run);
      const long long next = next_write;
      hold.unlock();
      if (!(next < total_blocks && done[next - first_block].load())) return;
    }
  }
};

namespace {

void block_done(void* context, Run& run, long long block) {
  TableFileState& s = *static_cast<TableFileState*>(context);
  s.block_simulated(run, block);
  // Then whoever listened before: a checkpoint then finds the block on its way to the file.
  if (s.chained.pilot_block_done) s.chained.pilot_block_done(s.chained.context, run, block);
}

}  // namespace

std::string TableFileUse::record_line(const std::string& path) const {
  const char* how = created ? "simulated" : rows_simulated > 0 ? "extended" : "read";
  return "table file: " + path + " (" + how + "), " + std::to_string(rows_read) + " rows read, " +
         std::to_string(rows_simulated) + " simulated";
}

TableFile::TableFile(const Job& job, long long sims, int block_size)
    : state_(new TableFileState(job)) {
  TableFileState& s = *state_;
  s.sims = sims;
  s.block_size = block_size;
  const char* path = s.path.c_str();
  struct stat info;
  const bool exists = stat(path, &info) == 0;
  if (exists && S_ISDIR(info.st_mode)) s.refuse("it is a folder");
  if (exists && info.st_size > 0) {
    s.fd = open(path, O_RDWR);
    if (s.fd < 0 && (errno == EACCES || errno == EROFS || errno == EPERM)) {
      s.fd = open(path, O_RDONLY);
      s.read_only = true;
    }
    if (s.fd < 0) s.refuse(std::string("it cannot be opened (") + std::strerror(errno) + ")");
  } else {
    // Absent, or left empty by a run stopped as it began: made anew. Until its header is
    // written it is removed by a failure or an interrupt, like an incomplete output.
    track_incomplete_file(s.path);
    s.fd = open(path, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (s.fd < 0)
      fail("Could not create the reference table file %s (%s)", path, std::strerror(errno));
    s.use.created = true;
  }
  // Two runs appending to one file would interleave their blocks.
  if (flock(s.fd, LOCK_EX | LOCK_NB) != 0)
    s.refuse(errno == EWOULDBLOCK ? "another run is using it" : "it cannot be locked");
  if (s.use.created) return;

  // The fixed prefix, then the header and its checksum.
  std::string prefix(PREFIX_SIZE, '\0');
  const ssize_t got = pread(s.fd, &prefix[0], PREFIX_SIZE, 0);
  const size_t have = got > 0 ? static_cast<size_t>(got) : 0;
  if (prefix.compare(0, std::min(have, MAGIC_SIZE), MAGIC, std::min(have, MAGIC_SIZE)) != 0)
    s.refuse("it is not a reference table file of bandstat (remove it or give another -table)");
  auto cut_short = [&s] {
    s.refuse(
        "it is cut short in its header (a run stopped as it created it?); remove it and run "
        "again");
  };
  if (have < PREFIX_SIZE) cut_short();
  uint32_t mark = 0, format = 0;
  uint64_t length = 0;
  std::memcpy(&mark, prefix.data() + MAGIC_SIZE, 4);
  std::memcpy(&format, prefix.data() + MAGIC_SIZE + 4, 4);
  std::memcpy(&length, prefix.data() + MAGIC_SIZE + 8, 8);
  if (mark != BYTE_ORDER_MARK)
    s.refuse(std::string("it was written on a ") + other_byte_order() +
             " machine, and this one reads only " + host_byte_order() + " tables");
  if (format != FORMAT_VERSION)
    s.refuse("its format version is " + std::to_string(format) + ", this program reads version " +
             std::to_string(FORMAT_VERSION));
  if (length > HEADER_LIMIT)
    s.refuse("its header is damaged (length " + std::to_string(length) + ")");
  std::string body(static_cast<size_t>(length) + 8, '\0');
  if (pread(s.fd, &body[0], body.size(), static_cast<off_t>(PREFIX_SIZE)) !=
      static_cast<ssize_t>(body.size()))
    cut_short();
  uint64_t stored = 0;
  std::memcpy(&stored, body.data() + length, 8);
  body.resize(static_cast<size_t>(length));
  WordSum sum;
  sum.add(prefix.data(), prefix.size());
  sum.add(body.data(), body.size());
  if (sum.value() != stored || !s.header.decode(body))
    s.refuse("its header is damaged (its checksum does not match)");
  s.has_header = true;
  s.header_sum = stored;
  s.data_offset = PREFIX_SIZE + length + 8;

  // What it was made for against what the job needs: every difference is named.
  const TableHeader& h = s.header;
  if (h.program_version != PROGRAM_VERSION)
    s.refuse("it was written by bandstat " + h.program_version + ", this is bandstat " +
             PROGRAM_VERSION + " (its simulations may differ); give another -table file");
  const TableHeader want = header_of_job(job, h.seed, block_size);
  std::string differences;
  auto differ = [&differences](const std::string& what, long long table, long long here) {
    differences += (differences.empty() ? "" : "; ") + what + ": " + std::to_string(table) +
                   " in the table, " + std::to_string(here) + " here";
  };
  if (h.npop != want.npop) differ("populations", h.npop, want.npop);
  if (h.nloci != want.nloci) differ("loci", h.nloci, want.nloci);
  if (h.npop == want.npop && h.nloci == want.nloci && h.design_checksum != want.design_checksum)
    differences += std::string(differences.empty() ? "" : "; ") +
                   "sample sizes: the table's are not those of " + job.file_name;
  if (h.bias_hidden != want.bias_hidden) differ("-bh", h.bias_hidden, want.bias_hidden);
  if (h.bias_fixed != want.bias_fixed) differ("-bf", h.bias_fixed, want.bias_fixed);
  if (h.nc_fis != want.nc_fis) differ("-nfis", h.nc_fis, want.nc_fis);
  if (h.nc_fst != want.nc_fst) differ("-nfst", h.nc_fst, want.nc_fst);
  if (job.user_seed_given && h.seed != job.user_seed) differ("-seed", h.seed, job.user_seed);
  if (h.block_size != want.block_size)
    differ("replicates per block (set by -sims " + std::to_string(sims) + ")", h.block_size,
           want.block_size);
  if (!differences.empty())
    s.refuse("it was made for another design or options (" + differences +
             "); give another -table file, or the table's own options");
  if (h.features != want.features) s.refuse("its header is damaged (its feature list)");
}

TableFile::~TableFile() {
  stop_writing(state_.get());
  if (state_->fd >= 0) close(state_->fd);
}

bool TableFile::has_seed() const { return state_->has_header; }
uint32_t TableFile::seed() const { return state_->header.seed; }
const TableFileUse& TableFile::use() const { return state_->use; }
uint64_t TableFile::header_sum() const { return state_->header_sum; }

bool TableFile::sync(long long& blocks, uint64_t& length) {
  TableFileState& s = *state_;
  std::lock_guard<std::mutex> hold(s.write_lock);
  // Outside a run the file is as load() found it, or as finish_writing left it, on disk.
  const bool ok = s.run_writing == nullptr || s.write_ready(*s.run_writing);
  blocks = s.blocks_on_disk;
  length = s.disk_end;
  return ok;
}

long long TableFile::load(Run& run) {
  TableFileState& s = *state_;
  ReferenceTable& t = run.reference_table;
  s.kept_end = s.data_offset;
  s.blocks_on_disk = 0;
  s.disk_end = s.kept_end;
  if (!s.has_header) return 0;
  const long long size = t.size;
  const int bs = s.block_size;
  const size_t width = t.width();
  BufferedReader in(s.fd, s.data_offset);
  std::vector<float> values(static_cast<size_t>(bs) * width);
  long long b = 0;
  for (; b * bs < size; ++b) {
    int64_t head[2];
    if (!in.read(head, sizeof head)) break;  // the file ends here, or is cut short
    const long long rows = head[1];
    auto damaged = [&s, b, bs](long long count, const char* what) {
      s.refuse("block " + std::to_string(b) + " (rows " + std::to_string(b * bs + 1) + " to " +
               std::to_string(b * bs + count) + ") is damaged (" + what +
               "); remove the file to simulate the table again");
    };
    if (head[0] != b || rows < 1 || rows > bs) damaged(bs, "its index or row count");
    const size_t n = static_cast<size_t>(rows);
    uint64_t stored = 0;
    if (!in.read(values.data(), n * width * sizeof(float)) || !in.read(&stored, sizeof stored))
      break;  // cut short: this block and any after it are simulated again
    WordSum sum;
    sum.add(head, sizeof head);
    sum.add(values.data(), n * width * sizeof(float));
    if (sum.value() != stored) damaged(rows, "its checksum does not match");
    const long long first = b * bs;
    const long long use = std::min<long long>(rows, size - first);
    // A short last block (a table of a smaller -sims) that does not hold every row the
    // table needs of that block: the block is simulated again, whole.
    if (use < std::min<long long>(bs, size - first)) break;
    // The block's pieces, in for_each_piece's order, each cut to the rows the table takes.
    const float* from = values.data();
    for (int k = 0; k < 2 * t.npop; ++k, from += n)
      std::memcpy(t.parameters.data() + static_cast<size_t>(k) * size + first, from,
                  static_cast<size_t>(use) * sizeof(float));
    for (int p = 0; p < t.npop; ++p, from += n * t.nc_fis)
      std::memcpy(t.stats_fis.data() + (static_cast<size_t>(p) * size + first) * t.nc_fis, from,
                  static_cast<size_t>(use) * t.nc_fis * sizeof(float));
    for (int p = 0; p < t.npop; ++p, from += n * t.nc_fst)
      std::memcpy(t.stats_fst.data() + (static_cast<size_t>(p) * size + first) * t.nc_fst, from,
                  static_cast<size_t>(use) * t.nc_fst * sizeof(float));
    s.use.rows_read += use;
    s.kept_end = in.offset();
  }
  s.blocks_on_disk = b;
  s.disk_end = s.kept_end;
  return b;
}

void TableFile::begin_writing(Run& run, long long first_block) {
  TableFileState& s = *state_;
  if (s.read_only)
    s.refuse("it holds " + std::to_string(s.use.rows_read) + " of the " + std::to_string(s.sims) +
             " rows the job needs, and it cannot be written");
  s.first_block = first_block;
  s.total_blocks = (s.sims + s.block_size - 1) / s.block_size;
  s.next_write = first_block;
  s.done.reset(new std::atomic<bool>[static_cast<size_t>(s.total_blocks - first_block)]);
  for (long long b = first_block; b < s.total_blocks; ++b) s.done[b - first_block] = false;
  s.use.rows_simulated = s.sims - first_block * s.block_size;
  bool ok = true;
  if (!s.has_header) {
    const TableHeader h = header_of_job(s.job, run.job_seed, s.block_size);
    const std::string body = h.encode();
    ByteWriter w;
    w.raw(MAGIC, MAGIC_SIZE);
    w.put<uint32_t>(BYTE_ORDER_MARK);
    w.put<uint32_t>(FORMAT_VERSION);
    w.put<uint64_t>(body.size());
    w.bytes += body;
    WordSum sum;
    sum.add(w.bytes.data(), w.bytes.size());
    s.header_sum = sum.value();
    w.put<uint64_t>(s.header_sum);
    ok = ftruncate(s.fd, 0) == 0 && lseek(s.fd, 0, SEEK_SET) == 0 &&
         write_all(s.fd, w.bytes.data(), w.bytes.size()) && fsync(s.fd) == 0;
    s.header = h;
    s.has_header = ok;
    s.data_offset = s.kept_end = w.bytes.size();
    // From here on the file is a table, which a failure or an interrupt leaves in place.
    if (ok) release_incomplete_file(s.path);
  } else {
    // Whatever follows the blocks kept (a block cut short, a short last block) goes.
    ok = ftruncate(s.fd, static_cast<off_t>(s.kept_end)) == 0 &&
         lseek(s.fd, static_cast<off_t>(s.kept_end), SEEK_SET) == static_cast<off_t>(s.kept_end);
  }
  if (!ok)
    fail("Could not write the reference table file %s (%s)", s.path.c_str(), std::strerror(errno));
  s.last_flush_ms = now_ms();
  {
    std::lock_guard<std::mutex> hold(s.write_lock);
    s.blocks_on_disk = first_block;
    s.disk_end = s.kept_end;
    s.chained = run.block_listeners;
    run.block_listeners.context = &s;
    run.block_listeners.pilot_block_done = block_done;
    s.run_writing = &run;
  }
  std::lock_guard<std::mutex> hold(writing_lock);
  writing_files.push_back(&s);
}

std::string save_table_files_on_signal() {
  // Never released: the process ends after it.
  writing_lock.lock();
  std::string saved;
  for (TableFileState* s : writing_files) {
    const long long rows = s->save_on_signal(*s->run_writing);
    if (rows < 0) continue;
    saved += std::string(saved.empty() ? "" : "; ") + "the reference table's first " +
             std::to_string(rows) + " rows are kept in " + s->path +
             " (the same command goes on from them)";
  }
  return saved;
}

void TableFile::finish_writing(Run& run) {
  TableFileState& s = *state_;
  stop_writing(&s);
  std::lock_guard<std::mutex> hold(s.write_lock);
  run.block_listeners = s.chained;
  s.run_writing = nullptr;
  // Every block is simulated now: the ones still waiting go, and the file to the disk.
  s.append_ready_blocks(run);
  if (s.next_write != s.total_blocks)
    fail("Bug detected: block %lld of the reference table was never simulated", s.next_write);
  s.flush_pending();
  if (fsync(s.fd) != 0)
    fail("Could not write the reference table file %s (%s); its complete blocks are kept",
         s.path.c_str(), std::strerror(errno));
}
