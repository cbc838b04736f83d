// SPDX-License-Identifier: GPL-3.0-or-later
// The command line read into a run configuration, and the job loop. The option table
// (options_table), the rules of a configuration (config_checks) and -resume (resume) live
// in files of their own; this one reads the values into a Config and runs the jobs.
#include "driver/command_line.h"

#include <sys/stat.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "core/api.h"
#include "core/errors.h"
#include "data/input_error.h"
#include "data/read_input.h"
#include "driver/checkpoint.h"
#include "driver/config_checks.h"
#include "driver/interrupts.h"
#include "driver/options_table.h"
#include "driver/resume.h"
#include "driver/run_driver.h"
#include "driver/run_record.h"
#include "options/anyoption.h"
#include "posterior/regression.h"

namespace {

// -cv, -gof and -sims take a whole number written as one: "10", not "1e1", "10.5" or "10x".
// Returns -1 for anything else, which the checks refuse.
int parse_count(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || errno == ERANGE || v < 0 || v > INT_MAX) return -1;
  return static_cast<int>(v);
}

EstimationMethod parse_method(const std::string& value) {
  if (value == "regression") return EstimationMethod::regression;
  if (value == "joint") return EstimationMethod::joint;
  fail(ErrorCode::invalid_option,
       "Invalid value for -method: \"%s\"; the methods are regression and joint", value.c_str());
}

// The options typed on the command line, for the refusals of check_configuration.
class TypedOptions : public GivenOptions {
 public:
  explicit TypedOptions(AnyOption& opt) : opt_(opt) {}
  bool given(const char* name) const override { return opt_.getValue(name) != nullptr; }

 private:
  std::string value(const char* name) const override { return opt_.getValue(name); }
  AnyOption& opt_;
};

// The value of -model.
ReproductionModel parse_model(const std::string& value) {
  if (value == "constant") return ReproductionModel::constant;
  if (value == "selfing") return ReproductionModel::selfing;
  if (value == "clonal") return ReproductionModel::clonal;
  if (value == "choose") return ReproductionModel::choose;
  fail(ErrorCode::invalid_option,
       "Invalid value for -model: \"%s\"; the models are constant, selfing, clonal and choose",
       value.c_str());
}

// -seed: a whole number that fits in 32 bits, in decimal digits only (no sign, no
// fraction), so that the seed written in the run record is the one typed.
bool parse_seed(const char* text, uint32_t& seed) {
  if (*text == '\0') return false;
  unsigned long long value = 0;
  for (const char* c = text; *c; ++c) {
    if (*c < '0' || *c > '9') return false;
    value = value * 10 + static_cast<unsigned>(*c - '0');
    if (value > UINT32_MAX) return false;
  }
  seed = static_cast<uint32_t>(value);
  return true;
}

InputFormat parse_input_format(const std::string& value) {
  if (value == "counts") return InputFormat::counts;
  if (value == "genalex") return InputFormat::genalex;
  if (value == "table") return InputFormat::table;
  if (value == "dart") return InputFormat::dart;
  fail(ErrorCode::invalid_option,
       "Invalid value for -format: \"%s\"; the formats are counts, genalex, table and dart",
       value.c_str());
}

// Serves run_program only, which the R package's build leaves out (see below).
#ifndef BANDSTAT_R_PACKAGE
// Every input file is opened before the first job starts, so that a missing one stops the
// run at once rather than after the jobs before it.
void check_input_files(AnyOption& opt, int first) {
  for (int i = first; i < opt.getArgc(); ++i) {
    const char* name = opt.getArgv(i);
    struct stat info;
    if (stat(name, &info) == 0 && S_ISDIR(info.st_mode))
      throw Error(ErrorCode::input_unreadable,
                  "Could not open file " + std::string(name) + ": it is a folder\n",
                  bandstat::ErrorStream::standard_output);
    if (!std::ifstream(name).is_open())
      throw Error(ErrorCode::input_unreadable, "Could not open file " + std::string(name) + "\n",
                  bandstat::ErrorStream::standard_output);
  }
}
#endif  // BANDSTAT_R_PACKAGE

}  // namespace

std::string output_stem(const std::string& input_name) {
  std::string stem = input_name;
  // Any "." after the first character marks an extension of four characters (".txt").
  // A name shorter than that loses what there is.
  if (stem.find('.', 1) != std::string::npos) stem.erase(stem.size() >= 4 ? stem.size() - 4 : 0);
  // The directory goes, except a lone leading "/".
  std::string::size_type slash = stem.rfind('/');
  if (slash != std::string::npos && slash > 0) stem.erase(0, slash + 1);
  return stem;
}

void refuse_conversion_without_statistics(AnyOption& opt) {
  // A refused command line is a failed run, so the status is 1.
  if (opt.getValue("s") == nullptr && opt.getFlag("convert"))
    fail_on_stdout(
        "Statistics calculation required to convert to codominant data (use -s option)\n");
}

Config read_configuration(AnyOption& opt) {
  Config config;
  config.nb_class_fis = whole_value(opt, "nfis", config.nb_class_fis);
  config.nb_class_fst = whole_value(opt, "nfst", config.nb_class_fst);
  config.nb_final = whole_value(opt, "n", config.nb_final);
  config.nb_procs = whole_value(opt, "nprocs", config.nb_procs);
  config.ratio = number_value(opt, "ar", config.ratio);
  if (const char* v = opt.getValue("s")) config.stats_prefix = v;
  if (const char* v = opt.getValue("od")) config.odir = v;
  if (const char* v = opt.getValue("o")) {
    config.output_prefix_given = true;
    config.output_prefix = v;
  }
  // Checked as read, in double: the coverage must also stay inside (0, 1) as a float.
  const double hpdi = number_value(opt, "hpdi", config.hpdi_pc);
  if (!(hpdi > 0.0 && hpdi < 1.0 && static_cast<float>(hpdi) > 0.0f &&
        static_cast<float>(hpdi) < 1.0f))
    fail(ErrorCode::invalid_option,
         "Invalid value for -hpdi: %s; the HPDI coverage must lie strictly between 0 and 1",
         shown_value(opt, "hpdi").c_str());
  config.hpdi_pc = static_cast<float>(hpdi);
  config.bias_hidden = whole_value(opt, "bh", config.bias_hidden);
  config.bias_fixed = whole_value(opt, "bf", config.bias_fixed);
  if (const char* v = opt.getValue("seed")) {
    if (!parse_seed(v, config.user_seed))
      fail(ErrorCode::invalid_option,
           "Invalid value for -seed: \"%s\"; the seed must be a whole number from 0 to %u", v,
           UINT32_MAX);
    config.user_seed_given = true;
  }
  config.stats_wanted = opt.getValue("s") != nullptr;
  config.keep_draws = opt.getFlag("keep");
  config.convert_data = opt.getFlag("convert");
  if (const char* v = opt.getValue("format")) config.input_format = parse_input_format(v);
  if (const char* v = opt.getValue("pops")) config.pops_file = v;
  if (const char* v = opt.getValue("cv")) config.cv_count = parse_count(v);
  if (const char* v = opt.getValue("gof")) config.gof_count = parse_count(v);
  config.plot_figures = opt.getFlag("plot");
  if (const char* v = opt.getValue("method")) config.estimation_method = parse_method(v);
  if (const char* v = opt.getValue("sims")) config.sims_count = parse_count(v);
  config.pairwise = opt.getFlag("pairwise");
  if (const char* v = opt.getValue("pairsims")) config.pair_sims = parse_count(v);
  if (const char* v = opt.getValue("table")) config.table_file = v;
  if (const char* v = opt.getValue("model")) config.reproduction_model = parse_model(v);
  config.checkpoint_seconds = whole_value(opt, "checkpoint", config.checkpoint_seconds);
  if (config.checkpoint_seconds < 0)
    fail(ErrorCode::invalid_option,
         "Invalid value for -checkpoint: %s; give the seconds between checkpoints, 0 for none",
         shown_value(opt, "checkpoint").c_str());
  check_configuration(TypedOptions(opt), config);
  return config;
}

Config configuration_of_options(const std::vector<std::string>& options) {
  // The parser reads words as the program's main receives them, the program's name first.
  std::vector<std::string> words = {"bandstat"};
  words.insert(words.end(), options.begin(), options.end());
  std::vector<char*> argv;
  for (std::string& word : words) argv.push_back(&word[0]);
  AnyOption parser;
  register_options(parser);
  parser.processCommandArgs(static_cast<int>(argv.size()), argv.data());
  refuse_unusable_words(parser);
  if (parser.getValue("resume"))
    fail(ErrorCode::invalid_option, "-resume is for the command line: a job resumes from it");
  if (parser.getArgc() > 0)
    fail(ErrorCode::invalid_option, "An input file (%s) is not an option: give it to load_job",
         parser.getArgv(0));
  refuse_conversion_without_statistics(parser);
  Config config = read_configuration(parser);
  config.command_words = words;
  return config;
}

Job make_job(const Config& config, int job_index, const std::string& input_name) {
  Job job(config);
  job.job_index = job_index;
  job.file_name = input_name;
  job.file_prefix = config.output_prefix_given ? config.output_prefix : output_stem(input_name);
  std::ifstream in(job.file_name);
  if (!in.is_open())
    throw Error(ErrorCode::input_unreadable, "Could not open file " + job.file_name + "\n",
                bandstat::ErrorStream::standard_output);
  try {
    read_input(job, in);
  } catch (const InputError& e) {
    fail(ErrorCode::input_malformed, "%s", e.what());
  }
  return job;
}

// The program's own start and console. The R package's build (BANDSTAT_R_PACKAGE) leaves
// them out: R forbids writing to the process's streams and ending the process, and the
// package runs jobs through the library's calls alone.
#ifndef BANDSTAT_R_PACKAGE

void print_failure(const Error& error) {
  // Progress printed so far comes out before the message.
  std::fflush(stdout);
  if (!error.notice().empty()) {
    std::fputs(error.notice().c_str(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  }
  if (error.stream() == bandstat::ErrorStream::standard_output) {
    std::fputs(error.what(), stdout);
    std::fflush(stdout);
  } else {
    std::fputs(error.what(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
  }
}

int run_program(int argc, char** argv, const RemoteRanks& remote) {
  // First, before any thread starts: every thread inherits the blocked signals.
  install_interrupt_handling();
  return_gsl_errors_as_statuses();
  std::unique_ptr<AnyOption> parser(new AnyOption());
  register_options(*parser);
  parser->processCommandArgs(argc, argv);
  std::vector<std::string> command_words(argv, argv + argc);

  // -version (or --version) answers alone, whatever else the command line holds.
  if (parser->getFlag("version")) {
    std::printf("bandstat %s\n", PROGRAM_VERSION);
    return 0;
  }
  refuse_unusable_words(*parser);

  Checkpoint resumed;
  RunOverrides overrides;
  // With -resume, the parser is replaced by one of the saved command line, which points
  // into `saved`.
  SavedWords saved;
  if (const char* path = parser->getValue("resume")) {
    overrides = read_overrides(*parser);
    resumed = prepare_resume(parser, saved, path);
    command_words = saved.words;
  }
  AnyOption& opt = *parser;
  const bool resuming = !resumed.path.empty();

  if (!opt.hasOptions() || opt.getArgc() == 0) {
    opt.printUsage();
    return 0;
  }
  refuse_conversion_without_statistics(opt);
  if (opt.getFlag("help")) opt.printUsage();

  Config config = read_configuration(opt);
  config.command_words = command_words;
  // A resumed job runs with the -nprocs and -checkpoint given now, if any.
  if (overrides.nprocs > 0) config.nb_procs = overrides.nprocs;
  if (overrides.checkpoint >= 0) config.checkpoint_seconds = overrides.checkpoint;
  const int first_job = resuming ? resumed.job_index : 0;
  check_input_files(opt, first_job);

  for (int i = first_job; i < opt.getArgc(); ++i) {
    // Jobs not yet run are not run when one cannot be read.
    const Job job = make_job(config, i, opt.getArgv(i));
    // The resumed job goes on from its checkpoint; the ones after it run from the start.
    run_job(job, resuming && i == first_job ? &resumed : nullptr, remote);
  }
  return 0;
}

#endif  // BANDSTAT_R_PACKAGE
