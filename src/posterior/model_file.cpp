// SPDX-License-Identifier: GPL-3.0-or-later
#include "posterior/model_file.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <string>

#include "core/errors.h"
#include "core/output_file.h"
#include "core/output_names.h"
#include "posterior/posterior_stats.h"
#include "simulation/worker.h"

// One line per population: its 1-based number, the model with its probabilities, and the mating
// parameter's mean and HPDI, left NaN when the population has no sample of it.
std::vector<ModelEstimate> summarise_models(const Job& job, const PosteriorSamples& posterior) {
  std::vector<ModelEstimate> lines;
  for (int k = 0; k < job.J; ++k) {
    ModelEstimate e;
    e.population = k + 1;
    const int model = posterior.model[k];
    e.model = model_name(model);
    for (int m = 0; m < NB_MODELS; ++m) e.probability[m] = posterior.model_probability[k][m];
    e.mean = e.hpdi_low = e.hpdi_high = NAN;
    if (!posterior.reg_mating[k].empty()) {
      // The parameter is named s under selfing and c under any other model that has a sample.
      e.parameter = model == MODEL_SELFING ? "s" : "c";
      // calculate_stats takes a non-const pointer, so it works on a copy and the posterior's
      // sample is left as it is.
      std::vector<float> copy = posterior.reg_mating[k];
      double variance = 0, mode = 0;
      calculate_stats(copy.data(), job.hpdi_pc, static_cast<int>(copy.size()), &e.mean, &variance,
                      &e.hpdi_low, &e.hpdi_high, &mode);
    }
    lines.push_back(e);
  }
  return lines;
}

void write_model_outputs(const Job& job, const PosteriorSamples& posterior,
                         const std::vector<ModelEstimate>& models) {
  const std::string name = model_file_name(job);
  OutputFile file(name);
  if (!file.is_open()) fail("Cannot create model file %s", name.c_str());
  std::ofstream& out = file.stream();
  // For hpdi_pc 0.95 this is 95, giving a header column 95%_HPDI.
  const long coverage = std::lround(100 * static_cast<double>(job.hpdi_pc));
  out << "population model p_constant p_selfing p_clonal parameter mean " << coverage << "%_HPDI\n";
  // Three significant digits for every number written after this.
  out.precision(3);
  // "-": a probability the run did not estimate (the model was given) or a parameter the
  // model has not.
  auto number = [&out](double v) {
    if (std::isnan(v))
      out << " -";
    else
      out << " " << v;
  };
  for (const ModelEstimate& e : models) {
    out << e.population << " " << e.model;
    for (double p : e.probability) number(p);
    out << " " << (e.parameter.empty() ? "-" : e.parameter);
    number(e.mean);
    if (e.parameter.empty())
      out << " -";
    else
      out << " [" << e.hpdi_low << ";" << e.hpdi_high << "]";
    out << "\n";
  }
  // Each file is committed only after all its lines are written; a failed commit stops the run.
  if (!file.commit()) fail("Cannot write model file %s", name.c_str());

  const std::string samples_name = mating_file_name(job);
  OutputFile samples(samples_name);
  if (!samples.is_open()) fail("Cannot create output file %s", samples_name.c_str());
  std::ofstream& s = samples.stream();
  size_t draws = 0;
  // The mating file has as many lines as the longest sample.
  for (const std::vector<float>& v : posterior.reg_mating) draws = std::max(draws, v.size());
  for (size_t i = 0; i < draws; ++i) {
    for (int k = 0; k < job.J; ++k) {
      const std::vector<float>& v = posterior.reg_mating[k];
      // A population without a sample gets NA in every line, keeping the columns aligned with
      // populations.
      if (v.empty())
        s << " NA";
      else
        s << " " << v[i];
    }
    s << "\n";
  }
  if (!samples.commit()) fail("Cannot write output file %s", samples_name.c_str());
}
