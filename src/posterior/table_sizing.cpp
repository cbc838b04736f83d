// SPDX-License-Identifier: GPL-3.0-or-later
// The reference table's size in bytes, the memory it may take, and its allocation.
#include "posterior/table_sizing.h"

#include <unistd.h>

#include <new>

#include "core/errors.h"
#include "simulation/individual_stats.h"

// Each replicate holds, per population, two parameters plus nc_fis and nc_fst statistics as
// floats, so bytes = size * npop * (2 + nc_fis + nc_fst) * 4; for 100000 replicates, 3 populations
// and 5 + 5 classes that is 100000 * 3 * 12 * 4 = 14.4e6. The product is taken in double so that
// large runs cannot overflow an integer.
double reference_table_bytes(long long size, int npop, int nc_fis, int nc_fst) {
  return static_cast<double>(size) * npop * (2.0 + nc_fis + nc_fst) * sizeof(float);
}

double reference_table_memory_limit() {
  // sysconf returns -1 when it cannot tell, which the check below catches for either value.
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // The limit is then so large that the comparison in prepare_reference_table never refuses, and
  // only the allocation can fail.
  if (pages <= 0 || page_size <= 0) return 1e300;  // unknown: let the allocation decide
  return 0.75 * static_cast<double>(pages) * page_size;
}

void prepare_reference_table(const Job& job, ReferenceTable& t, long long size, double memory_limit,
                             double extra_bytes) {
  // With -model a row also holds the individual statistics, the mating-system parameter and
  // the model of every population.
  const int nc_ind = job.reproduction_model != ReproductionModel::none ? NB_INDIVIDUAL_STATS : 0;
  // With -model, the individual statistics, the mating-system parameter and the model take nc_ind
  // + 2 more floats per population and replicate, added to the nc_fst count so that the same
  // formula prices them; with 10 individual statistics that is 12 more columns.
  const double bytes = reference_table_bytes(size, job.J, job.nb_class_fis,
                                             job.nb_class_fst + (nc_ind > 0 ? nc_ind + 2 : 0)) +
                       extra_bytes;
  const double gib = 1024.0 * 1024.0 * 1024.0;
  const bool joint = job.estimation_method == EstimationMethod::joint;
  // The analyses that asked for the table, for the messages.
  const char* what =
      joint ? "-method joint: its reference table"
      : job.cv_count > 0 && job.gof_count > 0
          ? "the cross-validation and the goodness-of-fit test: their reference table"
      : job.cv_count > 0 ? "the cross-validation: its reference table"
                         : "the goodness-of-fit test: its reference table";
  const char* advice = joint ? "lower -sims"
                       : job.cv_count > 0 && job.gof_count > 0
                           ? "reduce -n or raise -ar, or leave out -cv and -gof"
                       : job.cv_count > 0 ? "reduce -n or raise -ar, or leave out -cv"
                                          : "reduce -n or raise -ar, or leave out -gof";
  // Refusing before any allocation lets the message give the needed and allowed figures.
  if (bytes > memory_limit)
    fail(
        "Not enough memory for %s of %lld simulations in %d populations needs %.2f GiB, more "
        "than the %.2f GiB it may take (%s)",
        what, size, job.J, bytes / gib, memory_limit / gib, advice);
  t.size = size;
  t.npop = job.J;
  t.nc_fis = job.nb_class_fis;
  t.nc_fst = job.nb_class_fst;
  try {
    // Each product starts from size_t, so it is computed in that type and not in int.
    t.parameters.assign(static_cast<size_t>(2) * job.J * size, 0.0f);
    t.stats_fis.assign(static_cast<size_t>(job.J) * size * job.nb_class_fis, 0.0f);
    t.stats_fst.assign(static_cast<size_t>(job.J) * size * job.nb_class_fst, 0.0f);
    if (job.reproduction_model != ReproductionModel::none) {
      t.nc_ind = NB_INDIVIDUAL_STATS;
      t.stats_ind.assign(static_cast<size_t>(job.J) * size * t.nc_ind, 0.0f);
      t.mating.assign(static_cast<size_t>(job.J) * size, 0.0f);
      t.model.assign(static_cast<size_t>(job.J) * size, 0.0f);
    }
  } catch (const std::bad_alloc&) {
    // Resetting releases the vectors already assigned and clears the sizes set above, so the table
    // is not left with sizes that its vectors do not match.
    t = ReferenceTable();
    fail("Not enough memory for %s of %lld simulations in %d populations needs %.2f GiB (%s)", what,
         size, job.J, bytes / gib, advice);
  }
}
