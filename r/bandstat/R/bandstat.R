# SPDX-License-Identifier: GPL-3.0-or-later
#' Estimate Fis and Fst of every population with the bandstat engine
#'
#' Writes the data for the engine when they are an R object, runs a job of the bandstat
#' engine that the package carries (the command-line program's, built from the same
#' sources) with the arguments translated into the program's options, and gathers its
#' results and outputs into one object.
#'
#' The populations are numbered as the program numbers them, in the order in which they
#' first appear in the rows (for a file, as the program reads it); the estimates name them
#' as well. A factor's level order plays no part.
#'
#' Every option of the program has an argument here. \code{n}, \code{ar}, \code{nprocs},
#' \code{nfis}, \code{nfst}, \code{hpdi}, \code{bh} and \code{bf} are always passed; the
#' others only when they ask for something. The output stem, folder and statistics file
#' (\code{-o}, \code{-od}, \code{-s}) are chosen by this function, which needs them to find
#' the outputs. Further options go through \code{...}: \code{sims = 100} becomes
#' \code{-sims 100}, \code{flag = TRUE} becomes \code{-flag}, and \code{FALSE} or
#' \code{NULL} leaves the option out. The job writes the files the program would write for
#' the same options, in \code{outdir}.
#'
#' While the job runs, its progress is shown when \code{getOption("bandstat.progress", TRUE)}
#' is \code{TRUE}: as a text progress bar per stage in an interactive session, otherwise as
#' a message every 10 percent (\code{suppressMessages()} hides them). \code{fit$log} keeps
#' what the program would print on its console.
#'
#' A job that the engine refuses becomes an R error whose message is the engine's own (class
#' \code{bandstat_error}, with the kind of error in \code{code}, e.g.
#' \code{"invalid_option"} or \code{"input_unreadable"}); the session goes on. Warnings the
#' engine gives (estimates not to be trusted, loci that cannot be simulated) become one R
#' warning. An interrupt (Ctrl-C or Esc) stops the job within a block of simulations and
#' waits for it to remove its incomplete files, then removes the checkpoint the job keeps
#' for the program's \code{-resume}; when this call created \code{outdir}, it removes it as
#' well, so nothing of the stopped run is left.
#'
#' @param x The data: the name of a file in any layout the program reads (band counts,
#'   GenAlEx, table, DArT); a data frame with an id column, a population column and one
#'   column of 0/1/NA scores per locus (the missing codes of the program's table files,
#'   \code{-1}, \code{-9}, \code{"-"}, \code{"?"}, \code{"."} and \code{""}, are read as
#'   \code{NA} too); a \code{genind} object of presence/absence type
#'   (\code{type = "PA"}); or a \code{genlight} object of presence/absence scores. The
#'   populations of a \code{genind} or \code{genlight} are its \code{pop()}.
#' @param pops For a data frame, the population column (a name or a number; the default is
#'   the second column, the id column is the first of the others). For a \code{genind} or
#'   \code{genlight}, optionally the population of every individual instead of its
#'   \code{pop()}. For a DArT report file, the file of populations (\code{-pops}).
#' @param seed Seed of the random numbers, a whole number from 0 to 4294967295
#'   (\code{-seed}); \code{NULL} lets the program draw one, which the run record keeps.
#' @param n Accepted draws per population and parameter (\code{-n}).
#' @param ar Acceptance ratio, strictly between 0 and 1 (\code{-ar}).
#' @param nprocs Worker threads (\code{-nprocs}); it does not change the results.
#' @param cv Number of simulated data sets for the cross-validation (\code{-cv}); 0 for none.
#' @param hpdi Coverage of the highest posterior density interval (\code{-hpdi}).
#' @param keep Keep the files of accepted draws of every population (\code{-keep}).
#' @param outdir Folder for the job's output files; created when missing.
#' @param program No longer used (the package carries the engine); a value gives a warning.
#' @param nfis,nfst Number of summary statistics for Fis and for Fst (\code{-nfis},
#'   \code{-nfst}).
#' @param convert Also write the data as codominant allele counts (\code{-convert}).
#' @param bh,bf Locus filter of the simulations: at least \code{bh} individuals show the
#'   band and at least \code{bf} lack it (\code{-bh}, \code{-bf}).
#' @param plot Also write the program's SVG figures (\code{-plot}).
#' @param format The layout of a file, one of \code{"counts"}, \code{"genalex"},
#'   \code{"table"}, \code{"dart"} (\code{-format}); \code{NULL} lets the program recognise it.
#' @param table A file that keeps the reference table of \code{method = "joint"}
#'   (\code{-table}): written when it does not exist, read back instead of simulating when
#'   it was made for the same design, statistics and seed (its seed is then the run's when
#'   \code{seed} is \code{NULL}), extended when \code{sims} asks for more rows; the results
#'   are those of a run without it. \code{NULL} for none.
#' @param model The model of reproduction (\code{-model}): \code{"constant"},
#'   \code{"selfing"}, \code{"clonal"} or \code{"choose"}; needs \code{method = "joint"}
#'   and data of individuals (not a band-count file). \code{NULL}: the program's band-count
#'   model, as without the option.
#' @param ... Further options of the program, as \code{name = value}.
#' @return An object of class \code{"bandstat"}, a list with
#'   \describe{
#'     \item{estimates}{a data frame with one row per parameter (\code{Fis1} ... \code{FisJ},
#'       \code{Fst1} ... \code{FstJ}): \code{parameter} ("Fis" or "Fst"), \code{population}
#'       (its number), \code{name}, the posterior \code{mean}, \code{mode} and
#'       \code{variance} and the HPDI bounds \code{hpdi_low}, \code{hpdi_high} of the
#'       regression-adjusted sample, \code{trusted} (from the diagnostics) and \code{use}:
#'       "adjusted" when the adjusted estimate can be trusted, otherwise "unadjusted";}
#'     \item{samples}{a list of two data frames, \code{adjusted} and \code{unadjusted}, with
#'       one column per parameter and one row per accepted draw;}
#'     \item{diagnostics}{the diagnostics table;}
#'     \item{models}{with \code{model}, the model table, one row per population:
#'       \code{population}, \code{name}, the \code{model} its estimates come from, the
#'       models' posterior probabilities \code{p_constant}, \code{p_selfing},
#'       \code{p_clonal} (\code{NA} unless \code{model = "choose"}), and the mating-system
#'       \code{parameter} ("s" or "c"; \code{NA} under constant inbreeding) with its posterior
#'       \code{mean}, \code{hpdi_low} and \code{hpdi_high}; the estimates gain a
#'       \code{model} column; otherwise \code{NULL};}
#'     \item{cv}{with \code{cv > 0}, a list of \code{estimates} (one row per data set and
#'       parameter), \code{summary} (prediction errors and coverages) and \code{verdict}
#'       (the program's sentences on pooled Fis and Fst); otherwise \code{NULL};}
#'     \item{accepted}{with \code{keep = TRUE}, the accepted draws of every population and
#'       parameter (a list of data frames named \code{Fis1} ... \code{FstJ}: the
#'       \code{distance}, the drawn value, and the differences simulated minus observed of
#'       the summary statistics); otherwise \code{NULL};}
#'     \item{codominant}{with \code{convert = TRUE}, the codominant conversion: \code{fis},
#'       the Fis used per population, and \code{counts}, a data frame of \code{population},
#'       \code{locus}, \code{n}, and the allele counts \code{band} and \code{null};
#'       otherwise \code{NULL};}
#'     \item{pairwise, pairwise_matrix}{with \code{method = "joint"} and
#'       \code{pairwise = TRUE}, the table of pairs and the matrix of theta means (see
#'       \code{\link{pairwise}}); otherwise \code{NULL};}
#'     \item{run}{the run record: \code{seed}, \code{seed_source} ("-seed", "drawn" or
#'       "from the table file"), \code{version}, \code{command}, and \code{record}, all its
#'       lines by name;}
#'     \item{populations}{the population names, in the program's order;}
#'     \item{hpdi}{the HPDI coverage;}
#'     \item{outdir, files}{the output folder and the paths of the output files;}
#'     \item{log}{what the program would print on its console, line by line.}
#'   }
#' @seealso \code{\link{print.bandstat}}, \code{\link{plot.bandstat}},
#'   \code{\link{bandstat_version}}
#' @examples
#' example <- system.file("extdata", "example.txt", package = "bandstat")
#' # A small run, to show the result quickly; use the defaults for real estimates.
#' fit <- suppressWarnings(bandstat(example, seed = 1, n = 200, ar = 0.1))
#' fit
#' coef(fit)
#'
#' # A data frame of individuals: id, population, then one 0/1/NA column per locus.
#' bands <- read.csv(system.file("extdata", "table.csv", package = "bandstat"),
#'                   check.names = FALSE)
#' fit2 <- suppressWarnings(bandstat(bands, seed = 1, n = 200, ar = 0.1,
#'                                   nfis = 5, nfst = 5))
#' fit2$estimates
#' @export
bandstat <- function(x, pops = NULL, seed = NULL, n = 5000, ar = 0.005, nprocs = 1, cv = 0,
                     hpdi = 0.95, keep = FALSE, outdir = tempfile("bandstat"), program = NULL,
                     nfis = 15, nfst = 25, convert = FALSE, bh = 1, bf = 0, plot = FALSE,
                     format = NULL, table = NULL, model = NULL, ...) {
  if (!is.null(program)) {
    warning("program is no longer used: the package runs its own bandstat engine, ",
            "version ", bandstat_version(), ".", call. = FALSE)
  }
  created <- !dir.exists(outdir)
  if (created && !dir.create(outdir, recursive = TRUE)) {
    stop("Could not create the output folder \"", outdir, "\".", call. = FALSE)
  }
  outdir <- normalizePath(outdir)
  finished <- FALSE
  on.exit(if (!finished && created) unlink(outdir, recursive = TRUE), add = TRUE)

  if (is.character(x)) {
    if (length(x) != 1) stop("x must name one file.", call. = FALSE)
    # In full, so that the run record's command line can be repeated from any folder.
    input <- normalizePath(path.expand(x), mustWork = FALSE)
    stem <- tools::file_path_sans_ext(basename(x))
    pops_file <- pops
  } else {
    data <- band_matrix(x, pops)
    stem <- "data"
    input <- file.path(outdir, "data.csv")
    write_band_table(data, input)
    pops_file <- NULL
  }
  # A job that does not end (an error, an interrupt) leaves no checkpoint or incomplete file
  # of its own, in a folder of the user's too.
  on.exit(if (!finished) remove_checkpoint(outdir, stem), add = TRUE, after = FALSE)

  statistics <- paste0(stem, "_statistics.txt")
  cv_wanted <- !identical(as.numeric(cv), 0)
  options <- c(
    value_option("n", n), value_option("ar", ar), value_option("nprocs", nprocs),
    value_option("nfis", nfis), value_option("nfst", nfst), value_option("hpdi", hpdi),
    value_option("bh", bh), value_option("bf", bf),
    if (!is.null(seed)) value_option("seed", seed),
    if (cv_wanted) value_option("cv", cv),
    if (!is.null(format)) value_option("format", format),
    if (!is.null(model)) value_option("model", model),
    if (!is.null(pops_file)) value_option("pops", path.expand(pops_file)),
    # In full, like the input: the run record names it, and it outlives outdir.
    if (!is.null(table)) value_option("table", normalizePath(path.expand(table), mustWork = FALSE)),
    flag_option("keep", keep), flag_option("convert", convert), flag_option("plot", plot),
    extra_options(list(...)),
    "-o", stem, "-od", paste0(outdir, "/"), "-s", statistics)

  ran <- run_engine(options, input)
  if (!is.null(ran$error)) refusal(ran)
  notes <- strsplit(ran$warnings, "\n", fixed = TRUE)[[1]]
  notes <- notes[nzchar(trimws(notes))]
  if (length(notes) > 0) warning(paste(notes, collapse = "\n"), call. = FALSE)

  fit <- read_outputs(ran, outdir, stem, cv_wanted, keep, convert)
  fit$hpdi <- hpdi
  fit$log <- strsplit(ran$console, "\n", fixed = TRUE)[[1]]
  finished <- TRUE
  fit
}

# One option with its value, as separate words (no shell sits between R and the engine's
# option parser, so no value needs quoting).
value_option <- function(name, value) {
  if (length(value) != 1 || is.na(value)) {
    stop("The value of ", name, " must be a single value, not ", deparse(value), ".",
         call. = FALSE)
  }
  c(paste0("-", name), option_text(value))
}

# Whole numbers are written out in full: as.character(1e5) is "1e+05", which the program
# would read as 1.
option_text <- function(value) {
  if (is.numeric(value)) {
    if (is.finite(value) && value == round(value)) return(sprintf("%.0f", value))
    return(format(value, digits = 15))
  }
  as.character(value)
}

flag_option <- function(name, value) {
  if (!is.logical(value) || length(value) != 1 || is.na(value)) {
    stop(name, " must be TRUE or FALSE.", call. = FALSE)
  }
  if (value) paste0("-", name)
}

# The options the package chooses itself: another value would send the outputs where the
# readers do not look.
managed_options <- c("o", "od", "s")

extra_options <- function(extra) {
  if (length(extra) == 0) return(character(0))
  named <- names(extra)
  if (is.null(named) || any(!nzchar(named))) {
    stop("Further options must be given as name = value.", call. = FALSE)
  }
  clash <- intersect(named, managed_options)
  if (length(clash) > 0) {
    stop("The option ", paste0("-", clash, collapse = ", "), " is set by bandstat() ",
         "itself; choose the folder with outdir.", call. = FALSE)
  }
  unlist(lapply(named, function(name) {
    value <- extra[[name]]
    if (is.null(value) || identical(value, FALSE)) return(NULL)
    if (identical(value, TRUE)) return(paste0("-", name))
    value_option(name, value)
  }))
}

# A stopped job keeps its checkpoint and the incomplete files the checkpoint needs, so that
# the program's -resume can go on from them; a call from R is not resumed, so they go, and no
# partial output stays behind.
remove_checkpoint <- function(outdir, stem) {
  checkpoint <- file.path(outdir, paste0(stem, "_checkpoint"))
  if (!file.exists(checkpoint)) return(invisible())
  files <- list.files(outdir, full.names = TRUE)
  kept <- files[startsWith(basename(files), paste0(stem, "_")) & endsWith(files, ".part")]
  unlink(c(checkpoint, paste0(checkpoint, "_rows"), kept))
  invisible()
}

# The engine's refusal as an R error of class "bandstat_error", whose message is the
# engine's own; `code` names its kind ("invalid_option", "input_unreadable", ...).
refusal <- function(ran) {
  message <- sub("\\s+$", "", ran$error$message)
  if (nzchar(ran$error$notice)) message <- paste0(ran$error$notice, "\n", message)
  stop(structure(
    class = c("bandstat_error", "error", "condition"),
    list(message = message, call = NULL, code = ran$error$code,
         log = strsplit(ran$console, "\n", fixed = TRUE)[[1]])))
}
