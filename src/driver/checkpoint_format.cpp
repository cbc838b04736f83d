// SPDX-License-Identifier: GPL-3.0-or-later
#include "driver/checkpoint_format.h"

#include <fstream>
#include <iterator>

#include "core/errors.h"
#include "driver/run_record.h"

namespace {

// The first bytes of every checkpoint, then the format version.
const char MAGIC[] = "bandstat checkpoint\n";
// sizeof counts the string's terminating null, so subtracting one leaves only the line's
// characters; the null is never written or compared.
constexpr size_t MAGIC_SIZE = sizeof MAGIC - 1;

// The fields of a checkpoint, in the file's order, for the writer (C: const Checkpoint) and
// the reader alike, in three parts: the reader checks the program's version before it reads
// on, and the stage in the header before the rest, whose layout depends on the stage.
template <class Io, class C>
void version_field(Io& io, C& c) {
  io(c.program_version);
}

template <class Io, class C>
void header_fields(Io& io, C& c) {
  // The reader and the writer share this list, so reordering or inserting a field changes the
  // file's layout for both at once.
  io(c.command_words);
  io(c.directory);
  io(c.job_index);
  io(c.resumes);
  io(c.input_name);
  io(c.input_checksum);
  io(c.pops_name);
  io(c.pops_checksum);
  io(c.job_seed);
  io(c.stage);
  io(c.block_size);
  io(c.pilot_size);
}

template <class Io, class C>
void body_fields(Io& io, C& c) {
  // Every stage starts with the rows mark. The stage read in the header then picks the rest: the
  // pilot run keeps only its block count, the joint stages keep the table fields, and every other
  // stage keeps the production run's state.
  io(c.rows.written);
  io(c.rows.length);
  io(c.rows.sum);
  if (c.stage == Stage::pilot) {
    io(c.pilot_blocks);
    return;
  }
  if (joint_stage(c.stage)) {
    io(c.table_blocks);
    io(c.table_file);
    io(c.table_header_sum);
    io(c.table_file_length);
    return;
  }
  io(c.quantile_fis);
  io(c.quantile_fst);
  io(c.next_block);
  io(c.replicates_done);
  io(c.draw_counts);
  io(c.draw_file_lengths);
  io(c.predictive_vectors);
}

std::string damaged_message(const std::string& path) {
  return "Cannot resume from " + path +
         ": its contents do not hold together (a damaged checkpoint)";
}

}  // namespace

const char* stage_name(Stage s) {
  switch (s) {
    case Stage::none:
      return "none";
    case Stage::pilot:
      return "pilot run";
    case Stage::production:
      return "production run";
    case Stage::posterior:
      return "posterior analysis";
    case Stage::cross_validation:
      return "cross-validation";
    case Stage::reference_table:
      return "reference table";
    case Stage::joint_estimation:
      return "joint estimation";
  }
  // Every enumerator returns inside the switch, so this is reached only for a number outside them.
  return "unknown";
}

void Checkpoint::damaged() const { fail("%s", damaged_message(path).c_str()); }

std::string encode_checkpoint(const Checkpoint& c) {
  ByteWriter w;
  w.raw(MAGIC, MAGIC_SIZE);
  w(CHECKPOINT_FORMAT_VERSION);
  version_field(w, c);
  header_fields(w, c);
  body_fields(w, c);
  // The checksum covers the magic, the format version and every field, and it goes last so the
  // reader finds it in the final eight bytes.
  w(fnv1a(w.bytes.data(), w.bytes.size()));
  return std::move(w.bytes);
}

Checkpoint read_checkpoint(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) fail("Cannot resume: the checkpoint %s cannot be opened", path.c_str());
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file shorter than the magic plus four bytes cannot hold the format version, so it is refused
  // before the memcpy below reads one.
  if (bytes.size() < MAGIC_SIZE + 4 || bytes.compare(0, MAGIC_SIZE, MAGIC) != 0)
    fail("Cannot resume from %s: it is not a checkpoint of this program", path.c_str());
  uint32_t format = 0;
  std::memcpy(&format, bytes.data() + MAGIC_SIZE, sizeof format);
  if (format != CHECKPOINT_FORMAT_VERSION)
    fail("Cannot resume from %s: its format version is %u, this program reads version %u",
         path.c_str(), format, CHECKPOINT_FORMAT_VERSION);
  uint64_t stored = 0;
  // A file that ends right after the format version has no room for a checksum, and it gets the
  // same message as a mismatch.
  const bool room = bytes.size() >= MAGIC_SIZE + 4 + sizeof stored;
  if (room) std::memcpy(&stored, bytes.data() + bytes.size() - sizeof stored, sizeof stored);
  if (!room || fnv1a(bytes.data(), bytes.size() - sizeof stored) != stored)
    fail("Cannot resume from %s: its checksum does not match (the file is truncated or was edited)",
         path.c_str());

  Checkpoint c;
  c.path = path;
  // The reader sees only the fields, from after the format version to before the checksum, and is
  // given the damaged-checkpoint message.
  ByteReader r(bytes.data() + MAGIC_SIZE + 4, bytes.size() - MAGIC_SIZE - 4 - sizeof stored,
               damaged_message(path));
  version_field(r, c);
  // The program version is checked before the header is read, since the bytes after it are laid
  // out by the program that wrote them.
  if (c.program_version != PROGRAM_VERSION)
    fail("Cannot resume from %s: it was written by bandstat %s, this is bandstat %s", path.c_str(),
         c.program_version.c_str(), PROGRAM_VERSION);
  header_fields(r, c);
  // A stage of none or beyond joint_estimation is refused here, before body_fields picks a layout
  // from it.
  if (c.stage < Stage::pilot || c.stage > Stage::joint_estimation) c.damaged();
  body_fields(r, c);
  // Bytes left over mean the fields did not match the layout the stage chose.
  if (!r.at_end()) c.damaged();
  return c;
}

bool file_checksum(const std::string& path, uint64_t& sum) {
  std::ifstream in(path, std::ios::binary);
  if (!in.is_open()) return false;
  sum = FNV_OFFSET;
  std::vector<char> buffer(1 << 16);
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    // The sum is chained across 64 KiB reads, and the last read counts only the bytes it got
    // (gcount).
    sum = fnv1a(buffer.data(), static_cast<size_t>(in.gcount()), sum);
  }
  // The loop also stops on a read error, so only reaching end of file counts as success.
  return in.eof();
}
