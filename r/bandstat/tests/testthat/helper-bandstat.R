# SPDX-License-Identifier: GPL-3.0-or-later
# Progress is tested on its own; elsewhere it would only fill the test log.
options(bandstat.progress = FALSE)

# The command-line program built from the same sources, for the tests that compare the
# package with it: BANDSTAT_PROGRAM (CI sets it to the program it built), or bandstat on the
# PATH. The package itself never needs it; those tests skip when there is none, but a
# BANDSTAT_PROGRAM that names no program fails them, so that a broken setting in CI cannot
# pass as a skip.
command_line_program <- function() {
  named <- Sys.getenv("BANDSTAT_PROGRAM")
  if (nzchar(named)) {
    if (!file.exists(named)) stop("BANDSTAT_PROGRAM names no file: ", named)
    return(normalizePath(named))
  }
  found <- unname(Sys.which("bandstat"))
  if (!nzchar(found)) skip("no bandstat program to compare with")
  found
}

example_file <- function(name = "example.txt") {
  system.file("extdata", name, package = "bandstat", mustWork = TRUE)
}

# A small, quick run: few accepted draws out of few simulations. The engine's warnings
# about untrustworthy estimates are expected at this size.
quick <- function(x, ..., n = 300, ar = 0.1, seed = 1) {
  suppressWarnings(bandstat(x, ..., n = n, ar = ar, seed = seed))
}

# The bundled band counts as individuals: in population p, at locus l, the first k of the
# n individuals show the band. Tallied back, these rows give exactly the counts of the
# file, so every input kind built from them must give the file's estimates.
example_individuals <- function() {
  lines <- readLines(example_file())
  block <- cumsum(grepl("^\\[pop\\]=", lines))
  counts <- grepl("^[0-9]+ [0-9]+ [0-9]+$", lines)
  tally <- do.call(rbind, lapply(strsplit(lines[counts], " "), as.integer))
  tally <- data.frame(pop = block[counts], locus = tally[, 1], n = tally[, 2], k = tally[, 3])
  rows <- lapply(split(tally, tally$pop), function(t) {
    size <- t$n[1]
    scores <- vapply(t$k, function(k) as.integer(seq_len(size) <= k), integer(size))
    colnames(scores) <- paste0("L", t$locus)
    data.frame(id = paste0("P", t$pop[1], "_", seq_len(size)),
               pop = paste("population", t$pop[1]), scores, check.names = FALSE)
  })
  do.call(rbind, unname(rows))
}

local_temp_dir <- function(envir = parent.frame()) {
  dir <- tempfile("bandstat-test")
  dir.create(dir)
  withr::defer(unlink(dir, recursive = TRUE), envir = envir)
  dir
}

# What a stopped job may have left in `dir`: incomplete files and checkpoints.
leftovers <- function(dir) {
  list.files(dir, "(\\.part|_checkpoint|_checkpoint_rows)$")
}
