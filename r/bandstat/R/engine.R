# SPDX-License-Identifier: GPL-3.0-or-later
# The engine compiled into the package: running one job, its progress, and its version.

#' @useDynLib bandstat, .registration = TRUE, .fixes = "C_"
#' @importFrom Rcpp evalCpp
NULL

#' The version of the bandstat engine
#'
#' The package carries the bandstat engine, built from the same sources as the command-line
#' program; this is its version, which every run record names.
#'
#' @return The version, as a \code{\link[base]{package_version}}.
#' @examples
#' bandstat_version()
#' @export
bandstat_version <- function() {
  package_version(.Call(C_bandstat_engine_version))
}

# Progress events after which the next job is cancelled, as an interrupt would cancel it: the
# tests' stand-in for Ctrl-C, which a test cannot press. 0: never.
cancel_hook <- new.env(parent = emptyenv())
cancel_hook$after <- 0L

# Runs `expr` with the jobs it starts cancelled after `events` progress events.
with_cancel_after <- function(events, expr) {
  old <- cancel_hook$after
  cancel_hook$after <- as.integer(events)
  on.exit(cancel_hook$after <- old)
  expr
}

# Runs one job of the engine: `options` are the command line's options without the input
# file. Returns the engine's results (or its error) with the console and warning texts; an
# interrupt stops the job, waits for it to remove its incomplete files, and is then raised.
run_engine <- function(options, input) {
  display <- progress_display()
  on.exit(display$close(), add = TRUE)
  .Call(C_bandstat_engine_run, as.character(options), input, display$show,
        cancel_hook$after)
}

# Stage names of the engine, as a person reads them.
stage_titles <- c(pilot = "Pilot run", production = "Production run",
                  "reference table" = "Reference table", pairwise = "Pairwise differentiation")

stage_title <- function(stage) {
  if (stage %in% names(stage_titles)) stage_titles[[stage]] else stage
}

# How progress is shown: with getOption("bandstat.progress", TRUE), a text progress bar per
# stage in an interactive session and a message every 10 percent otherwise (which
# suppressMessages() silences). `show` is NULL when nothing is shown.
progress_display <- function(enabled = isTRUE(getOption("bandstat.progress", TRUE)),
                             bar = interactive()) {
  if (!enabled) return(list(show = NULL, close = function() invisible()))
  stage <- NULL
  told <- 0L
  gauge <- NULL
  close_gauge <- function() {
    if (!is.null(gauge)) close(gauge)
    gauge <<- NULL
  }
  show <- function(stages, percents) {
    for (i in seq_along(stages)) {
      if (!identical(stages[i], stage)) {
        close_gauge()
        stage <<- stages[i]
        told <<- 0L
        if (bar) {
          message(stage_title(stage))
          gauge <<- utils::txtProgressBar(min = 0, max = 100, style = 3)
        }
      }
      if (bar) {
        utils::setTxtProgressBar(gauge, percents[i])
      } else if (percents[i] %/% 10L > told %/% 10L) {
        told <<- percents[i]
        message(sprintf("bandstat: %s %d%%", stage_title(stage), 10L * (percents[i] %/% 10L)))
      }
    }
  }
  list(show = show, close = close_gauge)
}
