// SPDX-License-Identifier: GPL-3.0-or-later
// The input reader proper: the band-count format parsed, a matrix handed to its layout's
// reader, the counts checked against what a run can use, and the warnings about loci. What
// it writes back out is in echo_files, the observed statistics in observed_statistics.
#include "data/read_input.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/job_context.h"
#include "core/output_file.h"
#include "core/output_names.h"
#include "data/echo_files.h"
#include "data/input_error.h"
#include "data/matrix_input.h"
#include "data/matrix_tally.h"
#include "data/observed_statistics.h"
#include "simulation/individual_stats.h"

namespace {

// Reads an integer at s: blanks (spaces, tabs) skipped, an optional sign, then digits; s is
// left after the digits. False when there is no digit or the value does not fit an int,
// which the caller treats as "no readable number". A carriage return is not a blank: it is
// trailing text, so a CRLF line ends the number like any other text after it.
bool parse_int(const char*& s, int& value) {
  while (*s == ' ' || *s == '\t') ++s;
  const char* p = s;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = (*p++ == '-');
  if (*p < '0' || *p > '9') return false;
  long long v = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    v = v * 10 + (*p - '0');
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  value = static_cast<int>(v);
  s = p;
  return true;
}

bool ends_with(const std::string& text, const char* key, size_t length) {
  return text.size() >= length && text.compare(text.size() - length, length, key) == 0;
}

// Everything the parse learns besides I and J. The counts wait here until the whole file
// is known ("[populations]=" may follow the blocks, and "[loci]=" may change between them),
// then go to pop_target in its layout.
struct ParseState {
  const char* name;
  int line = 1;                 // line of the file being read, for messages
  std::vector<int> block_pops;  // population number of every [pop]= block, in file order
  // The (n, k) of every locus read for each population number, locus l at [l - 1]. A block
  // read while I was smaller (before a later "[loci]=") leaves the rest of the population
  // unread, and a later, shorter block overwrites only its own loci.
  std::map<int, std::vector<std::pair<int, int>>> counts;
};

// The number on the rest of a key line ("[loci]=12"); anything after it is ignored.
int read_key_number(std::istream& in, ParseState& st, const char* key) {
  std::string rest;
  std::getline(in, rest);
  const char* s = rest.c_str();
  int value = 0;
  if (!parse_int(s, value))
    throw_input_error("Input file \"%s\", line %d: no number after \"%s=\".", st.name, st.line,
                      key);
  ++st.line;
  return value;
}

// One [pop]= block: exactly I locus lines "locus n k", locus counting 1 .. I. The storage
// grows with the lines actually read, never with the numbers the file announces.
void read_block(Job& job, std::istream& in, ParseState& st, int pop) {
  st.block_pops.push_back(pop);
  std::vector<std::pair<int, int>>& stored = st.counts[pop];
  std::string line;
  for (int l = 1; l <= job.I; ++l) {
    int locus = 0, n = 0, k = 0;
    bool ok = static_cast<bool>(std::getline(in, line));
    if (ok) {
      const char* s = line.c_str();
      ok = parse_int(s, locus) && locus == l && parse_int(s, n) && parse_int(s, k);
    }
    if (!ok) throw_input_error("Could not find allele count for population %d at locus %d", pop, l);
    ++st.line;
    if (static_cast<size_t>(l) <= stored.size())
      stored[l - 1] = {n, k};
    else
      stored.emplace_back(n, k);
  }
}

// The segment grammar: a segment runs up to the next "=" (consumed); a segment whose last
// characters are a key is followed by the key's number on the rest of that line. Only the
// last characters of a segment matter, so only a short tail of it is kept.
void parse(Job& job, std::istream& in, std::ofstream& check, ParseState& st) {
  std::string tail;
  auto test_segment = [&]() {
    if (ends_with(tail, "[loci]", 6)) {
      job.I = read_key_number(in, st, "[loci]");
      check << "There are " << job.I << " loci.\n\n";
    } else if (ends_with(tail, "[populations]", 13)) {
      job.J = read_key_number(in, st, "[populations]");
      check << "There are " << job.J << " populations.\n\n";
    } else if (ends_with(tail, "[pop]", 5)) {
      const int pop = read_key_number(in, st, "[pop]");
      read_block(job, in, st, pop);
    }
    tail.clear();
  };
  std::streambuf* buf = in.rdbuf();
  for (;;) {
    const int c = buf->sbumpc();
    if (c == std::char_traits<char>::eof()) break;
    if (c == '=') {
      test_segment();
      continue;
    }
    if (c == '\n') ++st.line;
    tail.push_back(static_cast<char>(c));
    if (tail.size() > 64) tail.erase(0, tail.size() - 13);
  }
  // A last segment without "=" is tested too.
  if (!tail.empty()) test_segment();
}

// The shape of the data: checked once the whole file is known, since "[populations]=" may
// follow the blocks.
void check_limits(const char* name, int loci, int pops) {
  if (loci < 1)
    throw_input_error("Input file \"%s\": %d loci; at least one locus is needed.", name, loci);
  if (pops < 1)
    throw_input_error("Input file \"%s\": %d populations; at least one population is needed.", name,
                      pops);
}

// Checks the blocks against "[loci]=" and "[populations]=", then moves their counts into
// pop_target.
void check_shape(Job& job, const ParseState& st) {
  const char* name = st.name;
  check_limits(name, job.I, job.J);
  for (int pop : st.block_pops)
    if (pop < 1 || pop > job.J)
      throw_input_error(
          "Input file \"%s\": a block for population %d, but the populations are numbered "
          "1 to %d.",
          name, pop, job.J);
  // Every population 1 .. J has a block by now, so J * I records are no more than the file
  // held.
  for (int p = 1; p <= job.J; ++p)
    if (st.counts.find(p) == st.counts.end())
      throw_input_error("Input file \"%s\": population %d has no \"[pop]=\" block.", name, p);
  for (const auto& [p, stored] : st.counts) {
    const int filled = static_cast<int>(stored.size());
    if (filled < job.I)
      throw_input_error(
          "Input file \"%s\": population %d, locus %d: no line for this locus (the "
          "population's block holds %d loci, but \"[loci]=\" says %d).",
          name, p, filled + 1, filled, job.I);
  }
  job.pop_target.assign(static_cast<size_t>(job.J) * job.I, LocusRecord{0, 0, 0.0});
  for (const auto& [p, stored] : st.counts)
    for (int l = 0; l < job.I; ++l) {
      LocusRecord& r = job.pop_target[job.record_index(p - 1, l)];
      r.n = stored[l].first;
      r.k = stored[l].second;
    }
}

// Counts that would give 0/0 or a frequency outside 0 .. 1, and loci that no simulated
// locus could ever match (the workers redraw a locus until it passes the filter, so such a
// locus would make the run endless). Fills the totals of every locus.
void check_counts(Job& job, const char* name, std::vector<int>& T0, std::vector<int>& T1) {
  for (int p = 0; p < job.J; ++p)
    for (int l = 0; l < job.I; ++l) {
      const LocusRecord& r = job.pop_target[job.record_index(p, l)];
      if (r.n <= 0)
        throw_input_error(
            "Input file \"%s\": population %d, locus %d: %d individuals sampled; the sample "
            "size must be positive.",
            name, p + 1, l + 1, r.n);
      if (r.k < 0 || r.k > r.n)
        throw_input_error(
            "Input file \"%s\": population %d, locus %d: %d individuals with the band out of "
            "%d sampled; the band count must lie between 0 and the sample size.",
            name, p + 1, l + 1, r.k, r.n);
    }
  // A kept simulated locus has at least -bh individuals with the band and -bf without it; a
  // negative setting asks for nothing. Below this total no locus could ever pass the filter
  // and the simulation would redraw it forever.
  const long long least =
      static_cast<long long>(std::max(job.bias_hidden, 0)) + std::max(job.bias_fixed, 0);
  for (int l = 0; l < job.I; ++l) {
    long long n = 0, k = 0;
    for (int p = 0; p < job.J; ++p) {
      n += job.pop_target[job.record_index(p, l)].n;
      k += job.pop_target[job.record_index(p, l)].k;
    }
    if (n > INT_MAX)
      throw_input_error(
          "Input file \"%s\": locus %d: %lld individuals sampled over all populations, more "
          "than the program can count.",
          name, l + 1, n);
    if (n < least)
      throw_input_error(
          "Input file \"%s\": locus %d: %lld individuals sampled over all populations, fewer "
          "than the %lld that -bh %d and -bf %d require; no simulated locus could pass the "
          "locus filter.",
          name, l + 1, n, least, job.bias_hidden, job.bias_fixed);
    T0[l] = static_cast<int>(n);
    T1[l] = static_cast<int>(k);
  }
}

// Observed loci that the simulation's locus filter would reject still enter the observed
// statistics, but no simulated data set contains their like, which biases the estimates.
void warn_filtered_loci(Job& job, const char* name, const std::vector<int>& T0,
                        const std::vector<int>& T1) {
  matrix::MessageList list;
  for (int l = 0; l < job.I; ++l)
    if (T1[l] < job.bias_hidden || T0[l] - T1[l] < job.bias_fixed) list.add(std::to_string(l + 1));
  if (list.count() == 0) return;
  warning_print(
      "Warning: %d of the %d loci of \"%s\" fail the simulation's locus filter (fewer "
      "than %d individuals with the band (-bh) or fewer than %d without it (-bf) over "
      "all populations). Simulated data sets never contain such loci, so the estimates "
      "are biased; consider removing them. Loci: %s\n",
      list.count(), job.I, name, job.bias_hidden, job.bias_fixed, list.text().c_str());
}

// The whole stream as bytes. A matrix of thousands of loci runs to hundreds of megabytes, so
// it is read in large blocks rather than character by character.
std::string slurp(std::istream& in) {
  std::string bytes;
  std::vector<char> block(1 << 20);
  while (in.read(block.data(), static_cast<std::streamsize>(block.size())) || in.gcount() > 0)
    bytes.append(block.data(), static_cast<size_t>(in.gcount()));
  return bytes;
}

// A matrix input: tallied, limited, stored, echoed. Loci are numbered 1 .. I among the usable
// ones, populations 1 .. J in the order of the file.
MatrixCounts read_matrix_input(Job& job, std::string_view text, InputFormat format,
                               std::ofstream& check) {
  std::string pops_bytes;
  if (!job.pops_file.empty()) {
    std::ifstream pops(job.pops_file, std::ios::binary);
    if (!pops.is_open())
      throw_input_error("Could not open the population file \"%s\".", job.pops_file.c_str());
    pops_bytes = slurp(pops);
  }
  MatrixCounts m = read_matrix(text, format, job.file_name, pops_bytes, job.pops_file);
  for (const std::string& w : m.warnings) warning_print("Warning: %s\n", w.c_str());
  const int loci = static_cast<int>(std::min<size_t>(m.locus_names.size(), INT_MAX));
  check_limits(job.file_name.c_str(), loci, static_cast<int>(m.pop_names.size()));
  job.I = loci;
  job.J = static_cast<int>(m.pop_names.size());
  job.population_names = m.pop_names;
  job.pop_target.assign(static_cast<size_t>(job.J) * job.I, LocusRecord{0, 0, 0.0});
  for (int p = 0; p < job.J; ++p)
    for (int l = 0; l < job.I; ++l) {
      LocusRecord& r = job.pop_target[job.record_index(p, l)];
      r.n = m.n[static_cast<size_t>(p) * job.I + l];
      r.k = m.k[static_cast<size_t>(p) * job.I + l];
    }
  // The individuals themselves only where a model of reproduction reads them.
  job.individuals.clear();
  job.scores.clear();
  if (job.reproduction_model != ReproductionModel::none)
    for (int p = 0; p < job.J; ++p) {
      job.individuals.push_back(static_cast<int32_t>(m.scores[p].size() / job.I));
      job.scores.insert(job.scores.end(), m.scores[p].begin(), m.scores[p].end());
    }
  check << "There are " << job.I << " loci.\n\n";
  check << "There are " << job.J << " populations.\n\n";
  return m;
}

// A band-count file, into I, J and pop_target, echoed in the check file.
void read_counts_input(Job& job, std::string_view text, std::ofstream& check) {
  check << '\n';
  if (!job.pops_file.empty())
    throw_input_error(
        "Input file \"%s\" is in the band-count format; -pops applies to DArT "
        "reports only.",
        job.file_name.c_str());
  std::istringstream stream{std::string(text)};
  ParseState st;
  st.name = job.file_name.c_str();
  parse(job, stream, check, st);
  check_shape(job, st);
  write_allele_counts(job, check);
}

// The reader proper. The bytes come from `in` (read whole, then closed) or, without a
// stream, from `given`: a fuzzer or a test drives the reader on a buffer that way, with every
// output file still going to odir.
void read_input_from(Job& job, std::ifstream* in, std::string_view given) {
  const std::string check_name = check_input_file_name(job);
  OutputFile check_file(check_name);
  if (!check_file.is_open()) {
    if (in != nullptr) in->close();
    throw_input_error("Could not create the check file \"%s\".", check_name.c_str());
  }
  std::ofstream& check = check_file.stream();
  // A refused file still leaves its check file, complete up to the refusal, so that what
  // was read so far can be inspected. (After the commit below this does nothing.)
  struct CompleteOnRefusal {
    OutputFile& file;
    ~CompleteOnRefusal() { file.commit(); }
  } complete_on_refusal{check_file};
  write_check_header(job, check);

  std::string bytes;
  if (in != nullptr) {
    bytes = slurp(*in);
    in->close();
    given = bytes;
  }
  const std::string_view text = usable_text(given, job.file_name);
  const InputFormat format = job.input_format == InputFormat::recognised
                                 ? recognise_format(text, job.file_name)
                                 : job.input_format;

  MatrixCounts matrix;
  std::string description;
  if (format == InputFormat::counts) {
    // The models of reproduction read individuals, which band counts no longer hold.
    if (job.reproduction_model != ReproductionModel::none)
      throw_input_error(
          "Input file \"%s\" holds band counts per population, not individuals: -model needs "
          "each individual's scores (a GenAlEx sheet, a table of individuals or a DArT "
          "report).",
          job.file_name.c_str());
    read_counts_input(job, text, check);
  } else {
    description = describe_format(format, detect_separator(text));
    check << "Input format is " << description << "\n\n";
    matrix = read_matrix_input(job, text, format, check);
    write_allele_counts(job, check);
    write_population_summary(job, check, matrix);
  }
  if (!check_file.commit())
    throw_input_error("Could not write the check file \"%s\".", check_name.c_str());

  std::vector<int> T0(job.I), T1(job.I);
  check_counts(job, job.file_name.c_str(), T0, T1);
  warn_filtered_loci(job, job.file_name.c_str(), T0, T1);
  if (format != InputFormat::counts) write_counts_file(job, matrix, description);
  compute_observed_statistics(job, T0, T1);
  if (job.reproduction_model != ReproductionModel::none)
    compute_observed_individual_statistics(job);
}

}  // namespace

void read_input(Job& job, std::ifstream& in) { read_input_from(job, &in, {}); }

void read_input_bytes(Job& job, std::string_view bytes) { read_input_from(job, nullptr, bytes); }
