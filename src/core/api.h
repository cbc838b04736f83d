// SPDX-License-Identifier: GPL-3.0-or-later
// The public types under the names the library's own code has always used for them: the
// library is written against its public API, without the namespace at every use.
#pragma once

#include "bandstat/config.h"
#include "bandstat/error.h"
#include "bandstat/job.h"
#include "bandstat/job_results.h"
#include "bandstat/observed_data.h"
#include "bandstat/progress.h"

using bandstat::Config;
using bandstat::CvSummaryRow;
using bandstat::DiagnosticsRow;
using bandstat::Error;
using bandstat::ErrorCode;
using bandstat::EstimationMethod;
using bandstat::InputFormat;
using bandstat::Job;
using bandstat::JobResults;
using bandstat::LocusRecord;
using bandstat::ModelEstimate;
using bandstat::ObservedData;
using bandstat::PairwiseEstimate;
using bandstat::ParameterEstimate;
using bandstat::ProgressObserver;
using bandstat::ReproductionModel;

using bandstat::DEFAULT_BIAS_FIXED;
using bandstat::DEFAULT_BIAS_HIDDEN;
using bandstat::DEFAULT_CHECKPOINT_SECONDS;
using bandstat::DEFAULT_HPDI_PC;
using bandstat::DEFAULT_NB_CLASS_FIS;
using bandstat::DEFAULT_NB_CLASS_FST;
using bandstat::DEFAULT_NB_FINAL;
using bandstat::DEFAULT_NB_PROCS;
using bandstat::DEFAULT_PAIR_SIMS;
using bandstat::DEFAULT_RATIO;
using bandstat::DEFAULT_SIMS_COUNT;
