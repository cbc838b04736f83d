// SPDX-License-Identifier: GPL-3.0-or-later
// STEM_gof.txt, STEM_gof_null.txt and STEM_ppc.txt.
#include "posterior/gof_files.h"

#include <algorithm>

#include "core/errors.h"
#include "core/output_file.h"
#include "core/output_names.h"
#include "posterior/written_values.h"
#include "simulation/predictive_check.h"

// Writes one row per result, in the order given, with a five-column header. Values go through
// written(), so the file shows the same digits that the results hold. A failure to open or to
// commit the file stops the run through fail().
void write_gof_file(const Job& job, const std::vector<GofResult>& results) {
  OutputFile out(gof_file_name(job));
  if (!out.is_open()) fail("Cannot create output file %s", gof_file_name(job).c_str());
  std::ostream& s = out.stream();
  s << "parameter D_observed null_median null_q95 p_value\n";
  for (const GofResult& r : results)
    s << r.label << " " << written(r.observed) << " " << written(r.null_median) << " "
      << written(r.null_q95) << " " << written(r.p_value) << "\n";
  if (!out.commit()) fail("Cannot write output file %s", gof_file_name(job).c_str());
}

void write_null_file(const Job& job, const std::vector<GofResult>& results) {
  OutputFile out(gof_null_file_name(job));
  if (!out.is_open()) fail("Cannot create output file %s", gof_null_file_name(job).c_str());
  std::ostream& s = out.stream();
  // The row columns: one for every set, or under -model choose one per population, its
  // first set's rows (its other set tested on the same ones).
  bool chosen = false;
  // Any result tested under a chosen model switches the row columns to one per population.
  for (const GofResult& r : results) chosen = chosen || r.model >= 0;
  std::vector<const GofResult*> row_sources;
  // Without choose, only the first result's rows are written, since every set reads the same null
  // rows.
  if (!results.empty()) row_sources.push_back(&results[0]);
  // Keeps the first result seen for each population, then sorts them by population so the columns
  // run row1 to rowJ whatever the order of the results.
  if (chosen) {
    row_sources.clear();
    for (const GofResult& r : results) {
      bool seen = false;
      for (const GofResult* o : row_sources) seen = seen || o->population == r.population;
      if (!seen) row_sources.push_back(&r);
    }
    std::sort(row_sources.begin(), row_sources.end(),
              [](const GofResult* a, const GofResult* b) { return a->population < b->population; });
    // Each set must use the same rows as the first set of its population, because only that set's
    // rows are written in the single row column for the population.
    for (const GofResult& r : results)
      for (const GofResult* o : row_sources)
        if (o->population == r.population && o->null_rows != r.null_rows)
          fail("Bug detected: the sets of population %d on different null rows", r.population + 1);
  }
  s << "pod";
  if (chosen)
    for (const GofResult* o : row_sources) s << " row" << o->population + 1;
  else
    s << " row";
  for (const GofResult& r : results) s << " " << r.label;
  s << "\n";
  // The row count comes from the first result: -gof 100 gives pods 1 to 100, and every row is read
  // at that index from each source and set.
  const size_t n = results.empty() ? 0 : results[0].null.size();
  for (size_t i = 0; i < n; ++i) {
    s << i + 1;
    // Table rows are stored from 0 and written from 1.
    for (const GofResult* o : row_sources) s << " " << o->null_rows[i] + 1;
    for (const GofResult& r : results) s << " " << written(r.null[i]);
    s << "\n";
  }
  if (!out.commit()) fail("Cannot write output file %s", gof_null_file_name(job).c_str());
}

// Populations are written from 1, and the statistic is written by its name in PPC_STATISTIC_NAMES,
// indexed by the row's statistic.
void write_ppc_file(const Job& job, const std::vector<PpcRow>& rows) {
  OutputFile out(ppc_file_name(job));
  if (!out.is_open()) fail("Cannot create output file %s", ppc_file_name(job).c_str());
  std::ostream& s = out.stream();
  s << "population statistic observed predictive_mean predictive_low predictive_high "
       "p_value\n";
  for (const PpcRow& r : rows)
    s << r.population + 1 << " " << PPC_STATISTIC_NAMES[r.statistic] << " " << written(r.observed)
      << " " << written(r.predictive_mean) << " " << written(r.predictive_low) << " "
      << written(r.predictive_high) << " " << written(r.p_value) << "\n";
  if (!out.commit()) fail("Cannot write output file %s", ppc_file_name(job).c_str());
}
