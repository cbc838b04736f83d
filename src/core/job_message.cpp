// SPDX-License-Identifier: GPL-3.0-or-later
#include "core/job_message.h"

#include <cstdint>

#include "core/byte_codec.h"
#include "core/errors.h"

namespace {

// Every field of a Job, for both directions (JobRef: Job or const Job): the configuration
// from its own field list, then the observed data and the job's own fields.
template <class Io, class JobRef>
void job_fields(Io& io, JobRef& job) {
#define BANDSTAT_FIELD_IO(type, name, initial) io(job.name);
  BANDSTAT_CONFIG_FIELDS(BANDSTAT_FIELD_IO)
#undef BANDSTAT_FIELD_IO
  io(job.I);
  io(job.J);
  io(job.pop_target);
  io(job.target_fis);
  io(job.target_fst);
  io(job.population_names);
  io(job.individuals);
  io(job.scores);
  io(job.target_ind);
  io(job.job_index);
  io(job.file_name);
  io(job.file_prefix);
}

// The layouts the lists above were written for (x86-64 and the like): the observed data
// or the job's own fields of another size have gained or lost a field, which the list and
// JOB_MESSAGE_VERSION must follow. (A field of the configuration needs nothing here.)
static_assert(sizeof(void*) != 8 || sizeof(ObservedData) == 176,
              "an observed-data field is missing from job_fields");
static_assert(sizeof(void*) != 8 || sizeof(Job) - sizeof(Config) - sizeof(ObservedData) == 72,
              "a Job field is missing from job_fields");

// The configuration's field list as text ("int nb_class_fis;..."), whose checksum every
// message carries: two builds whose lists differ refuse each other's jobs, even where
// nobody thought of a new version.
constexpr char CONFIG_FIELD_LIST[] =
#define BANDSTAT_FIELD_TEXT(type, name, initial) #type " " #name ";"
    BANDSTAT_CONFIG_FIELDS(BANDSTAT_FIELD_TEXT)
#undef BANDSTAT_FIELD_TEXT
    ;

uint64_t field_list_checksum() { return fnv1a(CONFIG_FIELD_LIST, sizeof CONFIG_FIELD_LIST - 1); }

}  // namespace

std::string encode_job(const Job& job) {
  ByteWriter w;
  w.put<uint32_t>(JOB_MESSAGE_VERSION);
  w(field_list_checksum());
  job_fields(w, job);
  return std::move(w.bytes);
}

Job decode_job(const std::string& bytes) {
  ByteReader r(bytes, "Bug detected: a job message cut short");
  const uint32_t version = r.get<uint32_t>();
  if (version != JOB_MESSAGE_VERSION)
    fail("The processes run different versions of bandstat (job message %u, expected %u)", version,
         JOB_MESSAGE_VERSION);
  if (r.get<uint64_t>() != field_list_checksum())
    fail("The processes run different builds of bandstat (their job options differ)");
  Job job;
  job_fields(r, job);
  if (!r.at_end()) fail("Bug detected: a job message longer than its fields");
  return job;
}
