// SPDX-License-Identifier: GPL-3.0-or-later
// The checks of a run configuration, option by option and between options: the sizes of the
// reference tables, the joint method and what only it allows, the cross-validation and the
// goodness-of-fit test against the simulations they draw from.
#include "driver/config_checks.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

#include "core/errors.h"
#include "driver/run_driver.h"
#include "simulation/individual_stats.h"

namespace {

// The options of a Config set in code: each field shown as the word that would have set it.
class ConfigFields : public GivenOptions {
 public:
  explicit ConfigFields(const Config& config) : config_(config) {}
  bool given(const char* name) const override { return value(name) != value_of(Config(), name); }

 private:
  std::string value(const char* name) const override { return value_of(config_, name); }
  static std::string value_of(const Config& c, const std::string& name) {
    char text[64];
    auto number = [&text](const char* format, double v) {
      std::snprintf(text, sizeof text, format, v);
      return std::string(text);
    };
    if (name == "nprocs") return std::to_string(c.nb_procs);
    if (name == "n") return std::to_string(c.nb_final);
    if (name == "nfis") return std::to_string(c.nb_class_fis);
    if (name == "nfst") return std::to_string(c.nb_class_fst);
    if (name == "ar") return number("%.17g", c.ratio);
    if (name == "hpdi") return number("%.9g", c.hpdi_pc);
    if (name == "cv") return std::to_string(c.cv_count);
    if (name == "gof") return std::to_string(c.gof_count);
    if (name == "sims") return std::to_string(c.sims_count);
    if (name == "pairsims") return std::to_string(c.pair_sims);
    if (name == "checkpoint") return std::to_string(c.checkpoint_seconds);
    if (name == "pops") return c.pops_file;
    if (name == "table") return c.table_file;
    if (name == "model") {
      switch (c.reproduction_model) {
        case ReproductionModel::none:
          return "";
        case ReproductionModel::constant:
          return "constant";
        case ReproductionModel::selfing:
          return "selfing";
        case ReproductionModel::clonal:
          return "clonal";
        case ReproductionModel::choose:
          return "choose";
      }
    }
    return "";
  }
  const Config& config_;
};

// A reference table of `sims` simulations (option -`name`) for the joint method: a whole
// number, large enough that its accepted fraction can carry a regression on every feature
// (at most twice nfis + nfst + `individual_stats` of them) and leave rows over for the
// kernel's threshold. `estimate` names what one estimate is ("each estimate", "each pairwise
// estimate").
void check_table_size(const GivenOptions& opt, const Config& config, const char* name, int sims,
                      const char* estimate, int individual_stats = 0) {
  if (sims < 1)
    fail(ErrorCode::invalid_option, "Invalid value for -%s: %s; give a whole number of simulations",
         name, opt.shown(name).c_str());
  const long long features = 2LL * (config.nb_class_fis + config.nb_class_fst + individual_stats);
  const long long draws = static_cast<long long>(config.ratio * sims);
  if (draws < features + 2 || draws + 2 > sims)
    fail(ErrorCode::invalid_option,
         "Invalid value for -%s: %s; with -ar %g %s uses %lld of the simulations, and its "
         "regression needs at least %lld (raise -%s or -ar)",
         name, opt.shown(name).c_str(), config.ratio, estimate, draws, features + 2, name);
}

// -pairwise estimates every pair on a table of its own, by the joint method.
void check_pairwise(const GivenOptions& opt, const Config& config) {
  if (!config.pairwise) {
    if (opt.given("pairsims"))
      fail(ErrorCode::invalid_option,
           "Invalid value for -pairsims: %s; -pairsims sets the pair tables of -pairwise",
           opt.shown("pairsims").c_str());
    return;
  }
  check_table_size(opt, config, "pairsims", config.pair_sims, "each pairwise estimate");
}

// -method joint and the options that go with it.
void check_joint_method(const GivenOptions& opt, const Config& config) {
  if (config.estimation_method != EstimationMethod::joint) {
    if (config.pairwise)
      fail(ErrorCode::invalid_option,
           "Invalid option -pairwise: pairs are estimated on reference tables of the joint method; "
           "add -method joint");
    if (opt.given("sims"))
      fail(ErrorCode::invalid_option,
           "Invalid value for -sims: %s; -sims sets the reference table of -method joint",
           opt.shown("sims").c_str());
    if (opt.given("table"))
      fail(ErrorCode::invalid_option,
           "Invalid value for -table: %s; -table keeps the reference table of -method joint",
           opt.shown("table").c_str());
    // The models simulate individuals into the reference table, which only the joint
    // method has.
    if (opt.given("model"))
      fail(ErrorCode::invalid_option,
           "Invalid option -model %s without -method joint: the models of reproduction are "
           "estimated on the reference table of -method joint (add -method joint)",
           opt.shown("model").c_str());
    return;
  }
  if (opt.given("table") && config.table_file.empty())
    fail(ErrorCode::invalid_option,
         "Invalid value for -table: \"\"; give the name of the table's file");
  // A table file keeps the band statistics of the simulations, not the individuals' that
  // the models of reproduction add.
  if (opt.given("table") && config.reproduction_model != ReproductionModel::none)
    fail(ErrorCode::invalid_option,
         "Invalid option -table with -model: a table file does not keep the individual "
         "statistics of the models of reproduction; leave out -table or -model");
  const int individual_stats =
      config.reproduction_model != ReproductionModel::none ? NB_INDIVIDUAL_STATS : 0;
  check_table_size(opt, config, "sims", config.sims_count, "each estimate", individual_stats);
  check_pairwise(opt, config);
  if (opt.given("cv") && (config.cv_count < 2 || config.cv_count > config.sims_count))
    fail(ErrorCode::invalid_option,
         "Invalid value for -cv: %s; give a whole number of pseudo-observed data sets, from 2 to "
         "the %d simulations of the reference table",
         opt.shown("cv").c_str(), config.sims_count);
}

// The cross-validation needs at least two pseudo-observed sets (the prediction error divides
// by the spread of their true values), no more than the pilot run has, and estimation
// samples (threshold index rows of the table, the next row giving the threshold) large
// enough for the regression.
void check_cross_validation(const GivenOptions& opt, const Config& config,
                            const DerivedCounts& counts) {
  if (!opt.given("cv")) return;
  if (config.cv_count < 2)
    fail(ErrorCode::invalid_option,
         "Invalid value for -cv: %s; give a whole number of pseudo-observed data sets, at least 2",
         opt.shown("cv").c_str());
  if (config.cv_count > counts.pilot_size)
    fail(ErrorCode::invalid_option,
         "Invalid value for -cv: %s; the pilot run has only %lld simulations to choose from "
         "(raise -n or lower -ar)",
         opt.shown("cv").c_str(), counts.pilot_size);
  const int stats = std::max(config.nb_class_fis, config.nb_class_fst);
  if (counts.threshold_index < stats + 1 || counts.threshold_index + 2 > counts.pilot_size)
    fail(ErrorCode::invalid_option,
         "Invalid value for -cv: %s; each cross-validation estimate uses %lld simulations "
         "(about n / 10), and its regression needs at least %d (raise -n)",
         opt.shown("cv").c_str(), counts.threshold_index, stats + 1);
}

// The goodness-of-fit test needs at least two simulated data sets for a null distribution
// and no more than the pilot run has. Each of them, left out of the table, still has the
// threshold index of nearest rows: that index is below the pilot size whenever -ar < 1.
void check_goodness_of_fit(const GivenOptions& opt, const Config& config,
                           const DerivedCounts& counts) {
  if (!opt.given("gof")) return;
  if (config.gof_count < 2)
    fail(ErrorCode::invalid_option,
         "Invalid value for -gof: %s; give a whole number of simulated data sets, at least 2",
         opt.shown("gof").c_str());
  if (config.estimation_method == EstimationMethod::joint) {
    if (config.gof_count > config.sims_count)
      fail(ErrorCode::invalid_option,
           "Invalid value for -gof: %s; the reference table has only %d simulations to choose "
           "from (raise -sims)",
           opt.shown("gof").c_str(), config.sims_count);
  } else if (config.gof_count > counts.pilot_size) {
    fail(ErrorCode::invalid_option,
         "Invalid value for -gof: %s; the pilot run has only %lld simulations to choose from "
         "(raise -n or lower -ar)",
         opt.shown("gof").c_str(), counts.pilot_size);
  }
}

}  // namespace

void check_configuration(const GivenOptions& opt, const Config& config) {
  if (opt.given("pops") && !std::ifstream(config.pops_file).is_open())
    fail(ErrorCode::invalid_option,
         "Invalid value for -pops: %s; the population file cannot be opened",
         opt.shown("pops").c_str());
  if (config.nb_procs < 1)
    fail(ErrorCode::invalid_option,
         "Invalid value for -nprocs: %s; at least 1 worker thread is needed",
         opt.shown("nprocs").c_str());
  if (!(config.ratio > 0.0 && config.ratio < 1.0))
    fail(ErrorCode::invalid_option,
         "Invalid value for -ar: %s; the acceptance ratio must lie strictly between 0 and 1",
         opt.shown("ar").c_str());
  if (config.nb_final < 2)
    fail(ErrorCode::invalid_option,
         "Invalid value for -n: %s; at least 2 accepted draws are needed", opt.shown("n").c_str());
  if (config.nb_class_fis < 1)
    fail(ErrorCode::invalid_option, "Invalid value for -nfis: %s; at least 1 statistic is needed",
         opt.shown("nfis").c_str());
  if (config.nb_class_fst < 1)
    fail(ErrorCode::invalid_option, "Invalid value for -nfst: %s; at least 1 statistic is needed",
         opt.shown("nfst").c_str());
  if (config.nb_final <= config.nb_class_fis || config.nb_final <= config.nb_class_fst)
    fail(ErrorCode::invalid_option,
         "Invalid value for -n: %s; the regression needs more accepted draws than statistics "
         "(-nfis %d, -nfst %d)",
         opt.shown("n").c_str(), config.nb_class_fis, config.nb_class_fst);
  // The counts themselves: derived_counts refuses values outside an int.
  DerivedCounts counts = derived_counts(config.nb_final, config.ratio);
  if (counts.pilot_size < 1)
    fail(ErrorCode::invalid_option,
         "Invalid values for -n %s and -ar %s: the pilot run would have no simulation",
         opt.shown("n").c_str(), opt.shown("ar").c_str());
  if (counts.threshold_index < 1)
    fail(ErrorCode::invalid_option,
         "Invalid values for -n %s and -ar %s: the acceptance threshold would be the smallest "
         "of %lld pilot distances (index %lld); raise -n",
         opt.shown("n").c_str(), opt.shown("ar").c_str(), counts.pilot_size,
         counts.threshold_index);
  check_joint_method(opt, config);
  // The joint method has no pilot run: its -cv and -gof draw from its own table.
  if (config.estimation_method != EstimationMethod::joint)
    check_cross_validation(opt, config, counts);
  check_goodness_of_fit(opt, config, counts);
}

void check_config(const Config& config) {
  // The rules that the command line applies as it reads the words, before the others.
  const ConfigFields fields(config);
  if (!(config.hpdi_pc > 0.0f && config.hpdi_pc < 1.0f))
    fail(ErrorCode::invalid_option,
         "Invalid value for -hpdi: %s; the HPDI coverage must lie strictly between 0 and 1",
         fields.shown("hpdi").c_str());
  if (config.checkpoint_seconds < 0)
    fail(ErrorCode::invalid_option,
         "Invalid value for -checkpoint: %s; give the seconds between checkpoints, 0 for none",
         fields.shown("checkpoint").c_str());
  if (config.convert_data && !config.stats_wanted)
    fail_on_stdout(
        "Statistics calculation required to convert to codominant data (use -s option)\n");
  check_configuration(fields, config);
}
