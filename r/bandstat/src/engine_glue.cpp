// SPDX-License-Identifier: GPL-3.0-or-later
// The engine inside R: a job of the library runs on a thread of its own while R's main thread
// shows its progress and watches for an interrupt; its results come back as R lists and data
// frames. R's API is called from R's main thread only: the job's thread talks to it through a
// queue under a mutex and a cancel flag.

// The engine's headers first: R's headers define macros that must not reach them.
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "bandstat/bandstat.h"
#include "driver/run_record.h"
#include "posterior/cross_validation.h"
#include "posterior/diagnostics_warning.h"
#include "posterior/pairwise.h"

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

// Rcpp runs R code (the progress display) under R_UnwindProtect: an R error or interrupt there
// comes back as a C++ exception, so that the job's thread is always joined before R unwinds.
#include <R_ext/Rdynload.h>
#include <R_ext/Utils.h>
#include <R_ext/Visibility.h>
#include <Rcpp.h>

namespace {

struct ProgressEvent {
  std::string stage;
  int percent;
};

// What the job tells while it runs, kept until R's main thread collects it. Its calls come
// from the job's worker threads.
class QueuedObserver : public bandstat::ProgressObserver {
 public:
  // `cancel_after` > 0: the job is cancelled once that many progress events were told, as an
  // interrupt would (the tests' stand-in for Ctrl-C).
  explicit QueuedObserver(int cancel_after) : cancel_after_(cancel_after) {}

  void on_progress(const char* stage, int percent) override {
    std::lock_guard<std::mutex> lock(mutex_);
    progress_.push_back({stage, percent});
    if (cancel_after_ > 0 && ++progress_told_ >= cancel_after_) cancel_ = true;
  }
  void console(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    console_ += text;
  }
  void warning(const std::string& text) override {
    std::lock_guard<std::mutex> lock(mutex_);
    warnings_ += text;
  }
  bool cancelled() override { return cancel_.load(); }

  void cancel() { cancel_ = true; }
  bool cancel_asked() const { return cancel_.load(); }
  std::vector<ProgressEvent> take_progress() {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<ProgressEvent> taken;
    taken.swap(progress_);
    return taken;
  }
  std::string console_text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return console_;
  }
  std::string warning_text() {
    std::lock_guard<std::mutex> lock(mutex_);
    return warnings_;
  }

 private:
  std::mutex mutex_;
  std::vector<ProgressEvent> progress_;
  std::string console_;
  std::string warnings_;
  std::atomic<bool> cancel_{false};
  const int cancel_after_;
  int progress_told_ = 0;
};

// The job's thread: everything from the options to the results, any failure kept for R's
// thread to rethrow.
struct JobOutcome {
  bandstat::Job job;
  bandstat::JobResults results;
  std::exception_ptr failure;
};

void run_job(const std::vector<std::string>& options, const std::string& input,
             QueuedObserver& observer, JobOutcome& outcome) {
  try {
    const bandstat::Config config = bandstat::configure(options);
    outcome.job = bandstat::load_job(config, input, &observer);
    outcome.results = bandstat::run(outcome.job, &observer);
  } catch (...) {
    outcome.failure = std::current_exception();
  }
}

// Starts `body` on a new thread that does not take SIGINT: R's handler of Ctrl-C must run on
// R's thread (it only sets a flag there, which the waiting loop reads).
template <typename Body>
std::thread start_thread(Body body) {
#ifndef _WIN32
  sigset_t blocked, previous;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGINT);
  pthread_sigmask(SIG_BLOCK, &blocked, &previous);
  std::thread thread(std::move(body));
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  return thread;
#else
  return std::thread(std::move(body));
#endif
}

void check_interrupt(void*) { R_CheckUserInterrupt(); }

// True when the user has interrupted R (Ctrl-C, Esc). R_CheckUserInterrupt would jump out of
// this C++ frame; run at top level, it returns here instead and says so.
bool user_interrupted() { return R_ToplevelExec(check_interrupt, nullptr) == FALSE; }

// Hands the progress told so far to R's display, `show(stages, percents)` (NULL: none).
void show_progress(QueuedObserver& observer, SEXP show) {
  const std::vector<ProgressEvent> events = observer.take_progress();
  if (events.empty() || Rf_isNull(show)) return;
  Rcpp::CharacterVector stages(events.size());
  Rcpp::IntegerVector percents(events.size());
  for (size_t i = 0; i < events.size(); ++i) {
    stages[i] = events[i].stage;
    percents[i] = events[i].percent;
  }
  Rcpp::Function display(show);
  display(stages, percents);
}

// Text of the engine as R strings: the engine reads and writes UTF-8.
Rcpp::String utf8(const std::string& text) { return Rcpp::String(text, CE_UTF8); }

Rcpp::CharacterVector utf8_vector(const std::vector<std::string>& texts) {
  Rcpp::CharacterVector v(texts.size());
  for (size_t i = 0; i < texts.size(); ++i) v[i] = utf8(texts[i]);
  return v;
}

double or_na(double x) { return std::isnan(x) ? NA_REAL : x; }

// A data frame of the given columns, without factors, with plain row numbers.
Rcpp::DataFrame data_frame(const Rcpp::List& columns) {
  Rcpp::List frame = Rcpp::clone(columns);
  const R_xlen_t rows = frame.size() > 0 ? Rf_xlength(frame[0]) : 0;
  frame.attr("row.names") = Rcpp::IntegerVector::create(NA_INTEGER, -static_cast<int>(rows));
  frame.attr("class") = "data.frame";
  return Rcpp::DataFrame(frame);
}

Rcpp::DataFrame estimates_frame(const std::vector<bandstat::ParameterEstimate>& estimates) {
  const size_t n = estimates.size();
  Rcpp::CharacterVector label(n), model(n);
  Rcpp::NumericVector mean(n), mode(n), variance(n), low(n), high(n);
  for (size_t i = 0; i < n; ++i) {
    const bandstat::ParameterEstimate& e = estimates[i];
    label[i] = e.label;
    mean[i] = e.mean;
    mode[i] = e.mode;
    variance[i] = e.variance;
    low[i] = e.hpdi_low;
    high[i] = e.hpdi_high;
    model[i] = e.model.empty() ? Rcpp::String(NA_STRING) : Rcpp::String(e.model);
  }
  return data_frame(Rcpp::List::create(
      Rcpp::Named("label") = label, Rcpp::Named("mean") = mean, Rcpp::Named("mode") = mode,
      Rcpp::Named("variance") = variance, Rcpp::Named("hpdi_low") = low,
      Rcpp::Named("hpdi_high") = high, Rcpp::Named("model") = model));
}

// The columns of STEM_diagnostics.txt, the model of each estimate last with -model.
Rcpp::DataFrame diagnostics_frame(const bandstat::JobResults& results) {
  const std::vector<bandstat::DiagnosticsRow>& rows = results.diagnostics;
  const size_t n = rows.size();
  Rcpp::CharacterVector parameter(n);
  Rcpp::NumericVector mean_adjusted(n), mean_unadjusted(n), sd_adjusted(n), mc_adjusted(n),
      mc_unadjusted(n), ess(n), at_bounds(n);
  Rcpp::IntegerVector extrapolated(n);
  Rcpp::LogicalVector trusted(n);
  for (size_t i = 0; i < n; ++i) {
    const bandstat::DiagnosticsRow& r = rows[i];
    parameter[i] = r.label;
    mean_adjusted[i] = or_na(r.mean_adjusted);
    mean_unadjusted[i] = or_na(r.mean_unadjusted);
    sd_adjusted[i] = or_na(r.sd_adjusted);
    mc_adjusted[i] = or_na(r.mc_error_adjusted);
    mc_unadjusted[i] = or_na(r.mc_error_unadjusted);
    ess[i] = or_na(r.ess);
    extrapolated[i] = r.extrapolated;
    at_bounds[i] = or_na(r.share_at_bounds);
    trusted[i] = row_trusted(r);
  }
  Rcpp::List columns = Rcpp::List::create(
      Rcpp::Named("parameter") = parameter, Rcpp::Named("mean_adjusted") = mean_adjusted,
      Rcpp::Named("mean_unadjusted") = mean_unadjusted, Rcpp::Named("sd_adjusted") = sd_adjusted,
      Rcpp::Named("mc_error_adjusted") = mc_adjusted,
      Rcpp::Named("mc_error_unadjusted") = mc_unadjusted, Rcpp::Named("ess") = ess,
      Rcpp::Named("extrapolated") = extrapolated, Rcpp::Named("share_at_bounds") = at_bounds,
      Rcpp::Named("trusted") = trusted);
  if (!results.models.empty() && results.estimates.size() == n) {
    Rcpp::CharacterVector model(n);
    for (size_t i = 0; i < n; ++i) model[i] = results.estimates[i].model;
    columns.push_back(model, "model");
  }
  return data_frame(columns);
}

Rcpp::DataFrame cv_summary_frame(const std::vector<bandstat::CvSummaryRow>& rows) {
  const size_t n = rows.size();
  Rcpp::CharacterVector parameter(n);
  Rcpp::NumericVector pe_adjusted(n), pe_unadjusted(n), cover_adjusted(n), cover_unadjusted(n);
  for (size_t i = 0; i < n; ++i) {
    parameter[i] = rows[i].label;
    pe_adjusted[i] = or_na(rows[i].prediction_error_adjusted);
    pe_unadjusted[i] = or_na(rows[i].prediction_error_unadjusted);
    cover_adjusted[i] = or_na(rows[i].coverage_adjusted);
    cover_unadjusted[i] = or_na(rows[i].coverage_unadjusted);
  }
  return data_frame(Rcpp::List::create(Rcpp::Named("parameter") = parameter,
                                       Rcpp::Named("prediction_error_adjusted") = pe_adjusted,
                                       Rcpp::Named("prediction_error_unadjusted") = pe_unadjusted,
                                       Rcpp::Named("coverage_adjusted") = cover_adjusted,
                                       Rcpp::Named("coverage_unadjusted") = cover_unadjusted));
}

// The sentences the job prints on pooled Fis and Fst.
Rcpp::CharacterVector cv_verdicts(const bandstat::Job& job,
                                  const std::vector<bandstat::CvSummaryRow>& rows) {
  std::vector<std::string> verdicts;
  for (const bandstat::CvSummaryRow& row : rows)
    if (row.label == "Fis" || row.label == "Fst") verdicts.push_back(cv_verdict(row, job.hpdi_pc));
  return utf8_vector(verdicts);
}

// The columns of STEM_pairwise.txt: populations numbered from 1, named as in that file.
Rcpp::DataFrame pairwise_frame(const bandstat::Job& job,
                               const std::vector<bandstat::PairwiseEstimate>& pairs) {
  const size_t n = pairs.size();
  Rcpp::IntegerVector pop1(n), pop2(n), loci(n), table(n);
  Rcpp::CharacterVector name1(n), name2(n);
  Rcpp::NumericVector mean(n), mode(n), variance(n), low(n), high(n), mean_un(n), low_un(n),
      high_un(n), fis1(n), fis2(n), fst1(n), fst2(n);
  Rcpp::LogicalVector trusted(n);
  for (size_t i = 0; i < n; ++i) {
    const bandstat::PairwiseEstimate& e = pairs[i];
    pop1[i] = e.first + 1;
    pop2[i] = e.second + 1;
    name1[i] = utf8(population_label(job, e.first));
    name2[i] = utf8(population_label(job, e.second));
    loci[i] = e.loci;
    table[i] = e.table + 1;
    mean[i] = or_na(e.mean);
    mode[i] = or_na(e.mode);
    variance[i] = or_na(e.variance);
    low[i] = or_na(e.hpdi_low);
    high[i] = or_na(e.hpdi_high);
    mean_un[i] = or_na(e.mean_unadjusted);
    low_un[i] = or_na(e.hpdi_low_unadjusted);
    high_un[i] = or_na(e.hpdi_high_unadjusted);
    trusted[i] = e.trusted;
    fis1[i] = or_na(e.fis_first);
    fis2[i] = or_na(e.fis_second);
    fst1[i] = or_na(e.fst_first);
    fst2[i] = or_na(e.fst_second);
  }
  Rcpp::List columns;
  columns.push_back(pop1, "pop1");
  columns.push_back(pop2, "pop2");
  columns.push_back(name1, "name1");
  columns.push_back(name2, "name2");
  columns.push_back(loci, "loci");
  columns.push_back(table, "table");
  columns.push_back(mean, "theta_mean");
  columns.push_back(mode, "theta_mode");
  columns.push_back(variance, "theta_variance");
  columns.push_back(low, "theta_hpdi_low");
  columns.push_back(high, "theta_hpdi_high");
  columns.push_back(mean_un, "theta_mean_unadjusted");
  columns.push_back(low_un, "theta_hpdi_low_unadjusted");
  columns.push_back(high_un, "theta_hpdi_high_unadjusted");
  columns.push_back(trusted, "trusted");
  columns.push_back(fis1, "fis1");
  columns.push_back(fis2, "fis2");
  columns.push_back(fst1, "fst1");
  columns.push_back(fst2, "fst2");
  return data_frame(columns);
}

// The J x J matrix of theta means, named as STEM_pairwise_matrix.txt names its rows.
Rcpp::NumericMatrix pairwise_matrix_of(const bandstat::Job& job,
                                       const std::vector<bandstat::PairwiseEstimate>& pairs) {
  const std::vector<double> m = pairwise_matrix(job.J, pairs);
  Rcpp::NumericMatrix matrix(job.J, job.J);
  std::vector<std::string> names;
  for (int i = 0; i < job.J; ++i) {
    names.push_back(population_label(job, i));
    for (int j = 0; j < job.J; ++j) matrix(i, j) = or_na(m[static_cast<size_t>(i) * job.J + j]);
  }
  const Rcpp::CharacterVector labels = utf8_vector(names);
  Rcpp::rownames(matrix) = labels;
  Rcpp::colnames(matrix) = labels;
  return matrix;
}

// The model file's columns; a probability or parameter that does not apply is NA.
Rcpp::DataFrame models_frame(const std::vector<bandstat::ModelEstimate>& models) {
  const size_t n = models.size();
  Rcpp::IntegerVector population(n);
  Rcpp::CharacterVector model(n), parameter(n);
  Rcpp::NumericVector p_constant(n), p_selfing(n), p_clonal(n), mean(n), low(n), high(n);
  for (size_t i = 0; i < n; ++i) {
    const bandstat::ModelEstimate& m = models[i];
    population[i] = m.population;
    model[i] = m.model;
    p_constant[i] = or_na(m.probability[0]);
    p_selfing[i] = or_na(m.probability[1]);
    p_clonal[i] = or_na(m.probability[2]);
    parameter[i] = m.parameter.empty() ? Rcpp::String(NA_STRING) : Rcpp::String(m.parameter);
    mean[i] = or_na(m.mean);
    low[i] = or_na(m.hpdi_low);
    high[i] = or_na(m.hpdi_high);
  }
  return data_frame(Rcpp::List::create(
      Rcpp::Named("population") = population, Rcpp::Named("model") = model,
      Rcpp::Named("p_constant") = p_constant, Rcpp::Named("p_selfing") = p_selfing,
      Rcpp::Named("p_clonal") = p_clonal, Rcpp::Named("parameter") = parameter,
      Rcpp::Named("mean") = mean, Rcpp::Named("hpdi_low") = low, Rcpp::Named("hpdi_high") = high));
}

Rcpp::List results_list(const bandstat::Job& job, const bandstat::JobResults& r) {
  Rcpp::List out;
  out.push_back(estimates_frame(r.estimates), "estimates");
  out.push_back(diagnostics_frame(r), "diagnostics");
  out.push_back(
      r.cross_validation.empty() ? R_NilValue : SEXP(cv_summary_frame(r.cross_validation)),
      "cv_summary");
  out.push_back(cv_verdicts(job, r.cross_validation), "cv_verdict");
  out.push_back(job.pairwise ? SEXP(pairwise_frame(job, r.pairwise)) : R_NilValue, "pairwise");
  out.push_back(job.pairwise ? SEXP(pairwise_matrix_of(job, r.pairwise)) : R_NilValue,
                "pairwise_matrix");
  out.push_back(r.models.empty() ? R_NilValue : SEXP(models_frame(r.models)), "models");
  out.push_back(utf8_vector(r.files), "files");
  out.push_back(utf8_vector(job.population_names), "populations");
  out.push_back(job.J, "count");
  return out;
}

const char* error_code_name(bandstat::ErrorCode code) {
  switch (code) {
    case bandstat::ErrorCode::failed:
      return "failed";
    case bandstat::ErrorCode::invalid_option:
      return "invalid_option";
    case bandstat::ErrorCode::invalid_configuration:
      return "invalid_configuration";
    case bandstat::ErrorCode::input_unreadable:
      return "input_unreadable";
    case bandstat::ErrorCode::input_malformed:
      return "input_malformed";
    case bandstat::ErrorCode::output_failed:
      return "output_failed";
    case bandstat::ErrorCode::insufficient_memory:
      return "insufficient_memory";
    case bandstat::ErrorCode::resume_failed:
      return "resume_failed";
    case bandstat::ErrorCode::estimation_failed:
      return "estimation_failed";
    case bandstat::ErrorCode::cluster_failed:
      return "cluster_failed";
    case bandstat::ErrorCode::interrupted:
      return "interrupted";
    case bandstat::ErrorCode::internal:
      return "internal";
  }
  return "failed";
}

Rcpp::List failure_list(const std::string& message, const std::string& code,
                        const std::string& notice) {
  return Rcpp::List::create(Rcpp::Named("message") = utf8(message), Rcpp::Named("code") = code,
                            Rcpp::Named("notice") = utf8(notice));
}

}  // namespace

// Runs one job: `options` are the command line's options without the input file `input`.
// `show`: NULL, or an R function(stages, percents) that displays the progress. Returns a list
// of the results (see results_list), or of `error` (message, code, notice) when the job
// failed, with the job's console and warning texts (`console`, `warnings`) either way. An
// interrupt of the user, or the cancellation that `cancel_after` asks for, stops the job and
// is raised as R's interrupt once the job has ended.
extern "C" SEXP bandstat_engine_run(SEXP options, SEXP input, SEXP show, SEXP cancel_after) {
  BEGIN_RCPP
  const std::vector<std::string> words = Rcpp::as<std::vector<std::string>>(options);
  const std::string file = Rcpp::as<std::string>(input);
  QueuedObserver observer(Rcpp::as<int>(cancel_after));
  JobOutcome outcome;
  std::mutex mutex;
  std::condition_variable ended_signal;
  bool ended = false;
  std::thread worker = start_thread([&] {
    run_job(words, file, observer, outcome);
    std::lock_guard<std::mutex> lock(mutex);
    ended = true;
    ended_signal.notify_all();
  });

  bool interrupted = false;
  try {
    for (;;) {
      bool done;
      {
        std::unique_lock<std::mutex> lock(mutex);
        done = ended_signal.wait_for(lock, std::chrono::milliseconds(50), [&] { return ended; });
      }
      show_progress(observer, show);
      if (done) break;
      // The job stops at its next check, within one block of simulations: it is waited for,
      // so that it removes its incomplete files before R goes on.
      if (!interrupted && user_interrupted()) {
        interrupted = true;
        observer.cancel();
      }
    }
  } catch (...) {
    // An error or interrupt in the display: the job stops and ends before R unwinds.
    observer.cancel();
    worker.join();
    throw;
  }
  worker.join();

  Rcpp::List out;
  if (outcome.failure) {
    try {
      std::rethrow_exception(outcome.failure);
    } catch (const bandstat::Error& e) {
      if (e.code() == bandstat::ErrorCode::interrupted && observer.cancel_asked())
        throw Rcpp::internal::InterruptedException();
      out = Rcpp::List::create(Rcpp::Named("error") =
                                   failure_list(e.what(), error_code_name(e.code()), e.notice()));
    } catch (const std::exception& e) {
      out = Rcpp::List::create(Rcpp::Named("error") = failure_list(e.what(), "failed", ""));
    }
  } else if (observer.cancel_asked() && interrupted) {
    // The job ended before it saw the interrupt: the user still asked R to stop.
    throw Rcpp::internal::InterruptedException();
  } else {
    out = results_list(outcome.job, outcome.results);
  }
  out.push_back(utf8(observer.console_text()), "console");
  out.push_back(utf8(observer.warning_text()), "warnings");
  return out;
  END_RCPP
}

// The version of the engine, as the run records give it.
extern "C" SEXP bandstat_engine_version() {
  BEGIN_RCPP
  return Rcpp::wrap(std::string(PROGRAM_VERSION));
  END_RCPP
}

namespace {

// R's table holds every entry point as DL_FUNC; the cast goes through void (*)(), the type
// that C++ compilers accept as the go-between of function pointer types.
template <typename Function>
DL_FUNC entry_point(Function* function) {
  return reinterpret_cast<DL_FUNC>(reinterpret_cast<void (*)()>(function));
}

const R_CallMethodDef call_methods[] = {
    {"bandstat_engine_run", entry_point(&bandstat_engine_run), 4},
    {"bandstat_engine_version", entry_point(&bandstat_engine_version), 0},
    {nullptr, nullptr, 0}};

}  // namespace

extern "C" attribute_visible void R_init_bandstat(DllInfo* dll) {
  R_registerRoutines(dll, nullptr, call_methods, nullptr, nullptr);
  R_useDynamicSymbols(dll, FALSE);
  R_forceSymbols(dll, TRUE);
}
