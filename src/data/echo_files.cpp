// SPDX-License-Identifier: GPL-3.0-or-later
// The check file's sections and the counts file of a matrix input.
#include "data/echo_files.h"

#include <iomanip>

#include "core/output_file.h"
#include "core/output_names.h"
#include "data/input_error.h"
#include "data/matrix_tally.h"

namespace {

// Names go into the leading text of a band-count file, where "]=" could complete a key
// ("...[pop]=") and a line break would split the text; both are defused.
std::string plain_text(const std::string& name) {
  // Each CR or LF becomes a space, so "\r\n" becomes two spaces; a '=' that directly follows ']'
  // gets a space put before it. For example, a name "x[pop]=2" comes out as "x[pop] =2", which no
  // longer reads as the key "[pop]=" in the file's leading text.
  std::string out;
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (c == '\n' || c == '\r') {
      out += ' ';
    } else {
      // The test looks at the name's own previous character, which a line break would already have
      // replaced, so "]\n=" is left as "] =" and needs no extra space.
      if (c == '=' && i > 0 && name[i - 1] == ']') out += ' ';
      out += c;
    }
  }
  return out;
}

}  // namespace

void write_check_header(Job& job, std::ofstream& check) {
  check << "File to check that the input file is read correctly.\n\n";
  check << "There are " << job.nb_class_fis
        << " quantiles for each population used as summary statistics for Fis.\n";
  check << "There are " << job.nb_class_fst
        << " quantiles for each population used as summary statistics for each Fst.\n";
  check << "There are " << job.nb_final << " outputs.\n";
  check << "Acceptance ration is " << job.ratio << "\n\n";
  check << "Output file names prefix is \"" << job.file_prefix << "\"\n";
  check << "Output file directory is \"" << job.odir << "\"\n";
  // stats_wanted, not stats_prefix: "-s" given with an empty value still counts.
  if (job.stats_wanted)
    check << "Output file names prefix for appending statistics is \"" << job.stats_prefix
          << "\"\n\n";
  // This line follows the optional statistics line, whose two line breaks set it apart from the
  // settings above it.
  check << "Input file is \"" << job.file_name << "\"\n";
}

void write_allele_counts(Job& job, std::ofstream& check) {
  check << "Allele counts:\n";
  for (int p = 0; p < job.J; ++p) {
    for (int l = 0; l < job.I; ++l) {
      // Within a population the loci are written in order, one line each with n and k, and a blank
      // line closes each population.
      const LocusRecord& r = job.pop_target[job.record_index(p, l)];
      check << "Pop. " << p + 1 << " locus " << l + 1 << " : " << std::setw(3) << r.n << ' ' << r.k
            << '\n';
    }
    check << '\n';
  }
}

void write_population_summary(Job& job, std::ofstream& check, const MatrixCounts& m) {
  for (int p = 0; p < job.J; ++p) {
    check << "Population " << p + 1 << " \"" << m.pop_names[p] << "\": " << m.individuals[p]
          << " individuals, missing cells:";
    bool any = false;
    // Only codes with a nonzero count are written: code 0 (an empty cell) is named "empty", and
    // every other code is named by its MISSING_CODES text in quotes. The first item follows a
    // single space and the later items a comma, which gives, for example, ": 3 empty, 2 \"…\"".
    for (int c = 0; c < NB_MISSING_CODES; ++c) {
      if (m.missing[p][c] == 0) continue;
      check << (any ? ", " : " ") << m.missing[p][c] << ' ';
      if (c == 0)
        check << "empty";
      else
        check << '"' << MISSING_CODES[c] << '"';
      any = true;
    }
    // A population with no missing cell of any code ends its line with " none".
    check << (any ? "\n" : " none\n");
  }
  check << '\n';
  // The left-out names are quoted and joined by ", " through MessageList.
  if (!m.left_out.empty()) {
    matrix::MessageList left_out;
    for (const std::string& name : m.left_out) left_out.add(matrix::quoted(name));
    check << "Loci left out, not scored in every population: " << left_out.text() << "\n\n";
  }
}

void write_counts_file(Job& job, const MatrixCounts& m, const std::string& description) {
  const std::string name = counts_file_name(job);
  OutputFile out(name);
  if (!out.is_open()) throw_input_error("Could not create the counts file \"%s\".", name.c_str());
  std::ostream& os = out.stream();
  // The individuals of all populations are summed in a long long rather than an int.
  long long individuals = 0;
  for (int n : m.individuals) individuals += n;
  // The file name, the population names and the locus names all pass through plain_text, so the
  // text in front of "[loci]=" cannot contain a key of its own or split across lines.
  os << "Band counts of \"" << plain_text(job.file_name) << "\", read as " << description << "; "
     << individuals << " individuals.\n";
  os << "Populations:";
  for (int p = 0; p < job.J; ++p)
    os << (p > 0 ? "," : "") << ' ' << p + 1 << ": \"" << plain_text(m.pop_names[p]) << "\" ("
       << m.individuals[p] << " individuals)";
  os << "\nLoci:";
  for (int l = 0; l < job.I; ++l)
    os << (l > 0 ? "," : "") << ' ' << l + 1 << ": \"" << plain_text(m.locus_names[l]) << '"';
  os << '\n';
  if (!m.left_out.empty()) {
    matrix::MessageList left_out;
    for (const std::string& name : m.left_out) left_out.add(matrix::quoted(plain_text(name)));
    os << "Left out, not scored in every population: " << left_out.text() << '\n';
  }
  // From this point on the file is in the band-count format: the keys, then one "[pop]=" section
  // per population with one "locus n k" line per locus.
  os << "\n[loci]=" << job.I << "\n\n[populations]=" << job.J << "\n\n";
  for (int p = 0; p < job.J; ++p) {
    os << "[pop]=" << p + 1 << '\n';
    for (int l = 0; l < job.I; ++l) {
      const LocusRecord& r = job.pop_target[job.record_index(p, l)];
      os << l + 1 << ' ' << r.n << ' ' << r.k << '\n';
    }
    os << '\n';
  }
  // A failure to commit is reported as an InputError, just like a failure to create the file.
  if (!out.commit()) throw_input_error("Could not write the counts file \"%s\".", name.c_str());
}
