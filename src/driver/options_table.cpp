// SPDX-License-Identifier: GPL-3.0-or-later
// The option table and what reads it: the parser's set-up, the suggestion for a mistyped
// option, and the number readers every option value goes through.
#include "driver/options_table.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <iterator>

#include "core/api.h"
#include "core/errors.h"
#include "options/anyoption.h"

namespace {

// Each row drives three things: register_options declares it as an option taking a value or as a
// flag, its usage line is printed in this order between USAGE_HEAD and USAGE_TAIL, and its name is
// a candidate for refuse_unknown_option's suggestion.
const OptionRow OPTIONS[] = {
    {"help", false, " -help        Prints this help "},
    {"nfis", true, " -nfis 15     Number of stats for Fis, default is 15 "},
    {"nfst", true, " -nfst 25     Number of stats for Fst, default is 25 "},
    {"n", true, " -n 5000      Number of output data sets, default is 5000 "},
    {"ar", true, " -ar 0.005    Acceptance ratio in ABC algorithm, default is 0.005 "},
    {"nprocs", true, " -nprocs 2    Number of processors used, default is 1 "},
    {"o", true, " -o alleles   Output file prefix, default is input file without the extention "},
    {"od", true, " -od .        Output directory, default is the same as program file  "},
    {"s", true, " -s stats.txt Statistics file, no statistics output by default"},
    {"hpdi", true, " -hpdi 0.95   HDPI percentage if -s is defined, 0.95 by default "},
    {"keep", false, " -keep        Keep output files with simulated summary statistics "},
    {"convert", false, " -convert     Convert data as codominant markers based on Fis estimates "},
    {"bh", true, " -bh          Minimum total nb of indivs with a band, default is 1 for AFLP "},
    {"bf", true, " -bf          Minimum total nb of indivs without a band, default is 0 for AFLP "},
    {"format", true,
     " -format dart Input format: counts, genalex, table or dart, default is read from the file "},
    {"pops", true, " -pops p.csv  Population of each sample of a DArT report (columns id,pop) "},
    {"seed", true,
     " -seed 42     Seed of the random numbers, default is a new seed per job (in _run.txt) "},
    {"cv", true,
     " -cv 100      Cross-validate on 100 simulated data sets, no cross-validation by default "},
    {"plot", false, " -plot        Write figures of the posteriors (and of -cv) as SVG "},
    {"version", false, " -version     Prints the version and exits "},
    {"gof", true,
     " -gof 100     Test the fit of the model on 100 simulated data sets, no test by default "},
    {"method", true,
     " -method joint Estimation method, regression or joint, default is regression "},
    {"sims", true,
     " -sims 200000 Simulations of the reference table of -method joint, default is 200000 "},
    {"checkpoint", true,
     " -checkpoint 600 Seconds between checkpoints of a job, default is 600 (0: none) "},
    {"resume", true, " -resume f_checkpoint Go on with the job saved in a checkpoint "},
    {"pairwise", false,
     " -pairwise    Pairwise Fst with intervals for every pair of populations (-method joint) "},
    {"pairsims", true,
     " -pairsims 50000 Simulations of each pair's reference table with -pairwise, default is "
     "50000 "},
    {"table", true,
     " -table t.bin Keep the reference table of -method joint in t.bin and reuse it, none by "
     "default "},
    {"model", true,
     " -model choose Reproduction of -method joint: constant, selfing, clonal or choose "},
};
// The usage text around the option lines.
const char* const USAGE_HEAD[] = {"", "Usage: ", ""};
// These lines are added after every option row, so the input file's line ends the usage text.
const char* const USAGE_TAIL[] = {" alleles.txt  Name of the input file ", ""};

// The distance between two option names: the edits (a character inserted, removed or
// changed, or two neighbours swapped) that turn one into the other.
size_t edit_distance(const std::string& a, const std::string& b) {
  // d[i][j] holds the distance between the first i characters of a and the first j of b, so the
  // table has one more row and column than the strings have characters.
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  // Turning a prefix into the empty string costs one removal per character, which seeds the first
  // column and, below, the first row.
  for (size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); ++i)
    for (size_t j = 1; j <= b.size(); ++j) {
      // The cheapest of removing a's character, inserting b's, or keeping it (free when equal, one
      // edit when changed).
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // Two swapped neighbours count as one edit: "nporcs" against "nprocs" gives 1, where plain
      // changes would give 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  // The bottom-right cell compares the whole of both names.
  return d[a.size()][b.size()];
}

// Refuses the option word `typed` ("-nproc", "--nproc=2") that names no option, suggesting
// the nearest name where one is close: an edit for every three characters at most, so that
// "-x" suggests nothing rather than any one-letter option. Case does not count.
[[noreturn]] void refuse_unknown_option(const std::string& typed) {
  // The leading dashes are skipped and the name stops at '=': for "--nproc=2", start is 2 and '='
  // is at 7, giving "nproc". Without '=', npos minus start still reaches the end; a word of dashes
  // alone gives an empty name.
  const size_t start = typed.find_first_not_of('-');
  std::string name = start == std::string::npos ? "" : typed.substr(start, typed.find('=') - start);
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  const char* nearest = nullptr;
  size_t best = 0;
  for (const OptionRow& row : OPTIONS) {
    const std::string candidate = row.name;
    const size_t d = edit_distance(name, candidate);
    // An edit is allowed for every three characters of the longer name: "nproc" against "nprocs"
    // is 1 edit for 6 characters and is kept, while "x" against "n" is 1 for 1 and is not. The
    // strict "<" keeps the earlier row on a tie.
    if (d * 3 <= std::max(name.size(), candidate.size()) && (!nearest || d < best)) {
      nearest = row.name;
      best = d;
    }
  }
  if (nearest)
    fail(ErrorCode::invalid_option, "Unknown option %s (did you mean -%s?)", typed.c_str(),
         nearest);
  fail(ErrorCode::invalid_option, "Unknown option %s; -help lists the options", typed.c_str());
}

}  // namespace

// Built once from OPTIONS on the first call and shared by every later caller.
const std::vector<OptionRow>& option_rows() {
  static const std::vector<OptionRow> rows(std::begin(OPTIONS), std::end(OPTIONS));
  return rows;
}

void register_options(AnyOption& parser) {
  parser.noPOSIX();
  for (const char* line : USAGE_HEAD) parser.addUsage(line);
  for (const OptionRow& row : OPTIONS) {
    parser.addUsage(row.usage);
    if (row.takes_value)
      parser.setOption(row.name);
    else
      parser.setFlag(row.name);
  }
  for (const char* line : USAGE_TAIL) parser.addUsage(line);
}

// Names in table order, without dashes.
std::vector<std::string> option_names() {
  std::vector<std::string> names;
  for (const OptionRow& row : OPTIONS) names.push_back(row.name);
  return names;
}

// Called after parsing, before any value is read, so neither mistake falls through to a default.
void refuse_unusable_words(AnyOption& parser) {
  // A mistyped option or a value left out would otherwise run with the default.
  if (const char* word = parser.unknownOption()) refuse_unknown_option(word);
  if (const char* word = parser.optionWithoutValue())
    fail(ErrorCode::invalid_option, "Option %s needs a value (the next word)", word);
}

// The fallback is returned only when the option was not given; a given value must be a whole
// decimal number with nothing around it.
int whole_value(AnyOption& opt, const char* name, int fallback) {
  const char* text = opt.getValue(name);
  if (!text) return fallback;
  char* end = nullptr;
  // Cleared so that ERANGE can only come from this strtol.
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  // strtol skips leading spaces itself, so " 12" is refused here, as is "12abc" by its trailing
  // text.
  if (end == text || *end != '\0' || std::isspace(static_cast<unsigned char>(*text)))
    fail(ErrorCode::invalid_option, "Invalid value for -%s: \"%s\"; a whole number is expected",
         name, text);
  // long can be wider than int: on a 64-bit long, "3000000000" parses without ERANGE but is
  // refused here as above INT_MAX.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX)
    fail(ErrorCode::invalid_option, "Invalid value for -%s: \"%s\"; the number is out of range",
         name, text);
  return static_cast<int>(v);
}

double number_value(AnyOption& opt, const char* name, double fallback) {
  const char* text = opt.getValue(name);
  if (!text) return fallback;
  char* end = nullptr;
  // strtod accepts "inf" and "nan" and gives an infinity on overflow ("1e999"); the isfinite test
  // below refuses all of them.
  const double v = std::strtod(text, &end);
  if (end == text || *end != '\0' || std::isspace(static_cast<unsigned char>(*text)) ||
      !std::isfinite(v))
    fail(ErrorCode::invalid_option, "Invalid value for -%s: \"%s\"; a number is expected", name,
         text);
  return v;
}

// The same form as GivenOptions::shown: the typed word in quotes, or "(default)" when the option
// was not given.
std::string shown_value(AnyOption& opt, const char* name) {
  const char* v = opt.getValue(name);
  return v ? std::string("\"") + v + "\"" : std::string("(default)");
}
