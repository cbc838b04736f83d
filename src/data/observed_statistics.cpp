// SPDX-License-Identifier: GPL-3.0-or-later
#include "data/observed_statistics.h"

#include "simulation/summary_stats.h"

void compute_observed_statistics(Job& job, std::vector<int>& T0, std::vector<int>& T1) {
  std::vector<int> loci(job.I);
  // The identity list 0..I-1 makes both statistics use every locus.
  for (int l = 0; l < job.I; ++l) loci[l] = l;
  std::vector<double> scratch(job.I);
  job.target_fis.assign(static_cast<size_t>(job.J) * job.nb_class_fis, 0.0);
  job.target_fst.assign(static_cast<size_t>(job.J) * job.nb_class_fst, 0.0);
  compute_fis_statistics(job.pop_target.data(), job.I, job.J, loci.data(), job.I, job.nb_class_fis,
                         job.target_fis.data(), scratch.data());
  compute_fst_statistics(job.pop_target.data(), job.I, job.J, loci.data(), job.I, T0.data(),
                         T1.data(), job.nb_class_fst, job.target_fst.data(), scratch.data());
}
