# SPDX-License-Identifier: GPL-3.0-or-later
# Stopping a job: R's interrupt reaches the engine, which stops within a block of
# simulations and leaves no incomplete file behind.

# A job long enough to be caught in the middle: the defaults take about a minute.
long_job <- function(outdir, ...) {
  bandstat(example_file(), seed = 1, outdir = outdir, keep = TRUE, ...)
}

test_that("a cancelled job stops soon, raises R's interrupt and leaves nothing incomplete", {
  # A folder of the user's keeps only what the job had finished (its check file); one that
  # the call created goes.
  cases <- list(list(outdir = local_temp_dir(), kept = "example_check-input.txt"),
                list(outdir = tempfile("bandstat-created"), kept = NULL))
  for (case in cases) {
    started <- Sys.time()
    caught <- tryCatch(bandstat:::with_cancel_after(3, long_job(case$outdir)),
                       interrupt = function(condition) condition)
    expect_s3_class(caught, "interrupt")
    expect_lt(as.numeric(Sys.time() - started, units = "secs"), 20)
    if (is.null(case$kept)) {
      expect_false(dir.exists(case$outdir))
    } else {
      expect_identical(list.files(case$outdir), case$kept)
    }
  }
  # A job after the stopped one runs as usual.
  expect_s3_class(quick(example_file()), "bandstat")
})

# Starts R on a long job in `outdir`, waits until the job has incomplete files there, and
# sends SIGINT to that R, as Ctrl-C in a terminal does. Returns the seconds R took to end
# after the signal, or Inf.
interrupt_r <- function(outdir) {
  script <- tempfile(fileext = ".R")
  pid_file <- tempfile()
  status_file <- tempfile()
  log <- tempfile()
  on.exit(unlink(c(script, pid_file, status_file, log)), add = TRUE)
  writeLines(c(sprintf("writeLines(as.character(Sys.getpid()), %s)", deparse(pid_file)),
               "library(bandstat)",
               "options(bandstat.progress = FALSE)",
               sprintf("bandstat(%s, seed = 1, outdir = %s, keep = TRUE)",
                       deparse(example_file()), deparse(outdir))), script)
  rscript <- file.path(R.home("bin"), "Rscript")
  # The shell records R's exit status once R has ended.
  command <- sprintf("R_LIBS=%s %s %s > %s 2>&1; echo $? > %s",
                     shQuote(paste(.libPaths(), collapse = ":")), shQuote(rscript),
                     shQuote(script), shQuote(log), shQuote(status_file))
  system2("sh", c("-c", shQuote(command)), wait = FALSE)
  pid <- NA
  waited <- 0
  while (waited < 60 && !file.exists(status_file) &&
         (is.na(pid) || length(list.files(outdir, "\\.part$")) == 0)) {
    if (is.na(pid) && file.exists(pid_file)) pid <- as.integer(readLines(pid_file))
    Sys.sleep(0.1)
    waited <- waited + 0.1
  }
  expect_gt(length(list.files(outdir, "\\.part$")), 0,
            label = paste(c("the job's files; R said:", readLines(log)), collapse = "\n"))
  if (is.na(pid)) return(Inf)
  signalled <- Sys.time()
  tools::pskill(pid, tools::SIGINT)
  while (!file.exists(status_file) && Sys.time() - signalled < 60) Sys.sleep(0.05)
  ended <- as.numeric(Sys.time() - signalled, units = "secs")
  if (!file.exists(status_file)) {
    tools::pskill(pid, tools::SIGKILL)
    return(Inf)
  }
  ended
}

test_that("Ctrl-C stops a long job within seconds and leaves no incomplete output", {
  skip_on_os("windows")
  # The R started here loads the installed package, which a development load lacks.
  skip_if_not(dir.exists(file.path(find.package("bandstat"), "Meta")),
              "the package is not installed")
  outdir <- local_temp_dir()
  seconds <- interrupt_r(outdir)
  expect_lt(seconds, 10)
  expect_identical(list.files(outdir), "example_check-input.txt")
  # A folder the call created goes with the stopped job.
  outdir <- tempfile("bandstat-created")
  expect_lt(interrupt_r(outdir), 10)
  expect_false(dir.exists(outdir))
})

test_that("an error in the progress display stops the job before R unwinds", {
  outdir <- local_temp_dir()
  options <- c("-seed", "1", "-keep", "-o", "example", "-od", paste0(outdir, "/"))
  failing_display <- function(stages, percents) stop("the display broke")
  started <- Sys.time()
  expect_error(.Call(bandstat:::C_bandstat_engine_run, options, example_file(), failing_display,
                     0L), "the display broke", fixed = TRUE)
  expect_lt(as.numeric(Sys.time() - started, units = "secs"), 20)
  # The job was cancelled and waited for: it wrote the checkpoint a stopped job keeps for the
  # program's -resume (which bandstat() removes), and nothing writes to the folder any more.
  expect_true(file.exists(file.path(outdir, "example_checkpoint")))
  files <- file.info(list.files(outdir, full.names = TRUE))[c("size", "mtime")]
  Sys.sleep(0.5)
  expect_identical(file.info(list.files(outdir, full.names = TRUE))[c("size", "mtime")], files)
  expect_s3_class(quick(example_file()), "bandstat")
})
