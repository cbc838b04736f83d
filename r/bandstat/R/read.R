# SPDX-License-Identifier: GPL-3.0-or-later
# The "bandstat" object of a job: the engine's results and the job's files.

# The "bandstat" object of one finished job: the estimates, diagnostics, model table,
# cross-validation summary and pairwise estimates from the engine's results (`ran`), and what
# only the files hold (the posterior samples, the accepted draws, the cross-validation's
# estimates, the codominant conversion and the run record) from the job's files.
read_outputs <- function(ran, outdir, stem, cv_wanted, keep, convert) {
  output <- function(suffix) file.path(outdir, paste0(stem, suffix))
  count <- ran$count
  population_names <- ran$populations
  if (length(population_names) != count) population_names <- as.character(seq_len(count))
  parameters <- ran$estimates$label

  diagnostics <- ran$diagnostics
  trusted <- diagnostics$trusted[match(parameters, diagnostics$parameter)]
  population <- as.integer(sub("^[A-Za-z]+", "", parameters))
  estimates <- data.frame(
    parameter = sub("[0-9]+$", "", parameters), population = population,
    name = population_names[population],
    ran$estimates[c("mean", "mode", "variance", "hpdi_low", "hpdi_high")],
    trusted = trusted, use = ifelse(trusted, "adjusted", "unadjusted"),
    row.names = parameters, stringsAsFactors = FALSE)
  models <- ran$models
  if (!is.null(models)) {
    models$name <- population_names[models$population]
    models <- models[c("population", "name", setdiff(names(models), c("population", "name")))]
    estimates$model <- models$model[estimates$population]
  }

  cv <- NULL
  if (cv_wanted) {
    cv <- list(estimates = utils::read.table(output("_cv.txt"), header = TRUE,
                                             stringsAsFactors = FALSE),
               summary = ran$cv_summary, verdict = ran$cv_verdict)
  }
  accepted <- NULL
  if (keep) {
    accepted <- lapply(stats::setNames(nm = parameters), function(parameter) {
      read_accepted(output(paste0("_", parameter, ".txt")), sub("[0-9]+$", "", parameter))
    })
  }
  # The files the job left (the folder may hold others), in the order of their names.
  files <- sort(file.path(outdir, basename(ran$files)), method = "radix")
  structure(list(
    estimates = estimates,
    samples = list(adjusted = read_samples(output("_regression.txt"), parameters),
                   unadjusted = read_samples(output("_no_regression.txt"), parameters)),
    diagnostics = diagnostics,
    models = models,
    cv = cv,
    accepted = accepted,
    codominant = if (convert) read_codominant(output("_codominant.txt")),
    pairwise = ran$pairwise,
    pairwise_matrix = ran$pairwise_matrix,
    run = read_run_record(output("_run.txt")),
    populations = population_names,
    outdir = outdir,
    files = stats::setNames(files, basename(files))),
    class = "bandstat")
}

read_samples <- function(file, parameters) {
  utils::read.table(file, header = FALSE, col.names = parameters, colClasses = "numeric")
}

# One population's accepted draws (-keep): per line the distance, the drawn value, then the
# differences simulated minus observed of each summary statistic.
read_accepted <- function(file, parameter) {
  draws <- utils::read.table(file, header = FALSE, colClasses = "numeric")
  names(draws) <- c("distance", parameter, paste0("statistic", seq_len(ncol(draws) - 2)))
  draws
}

# The codominant conversion (-convert): the Fis used per population in "#Population p: F"
# lines, then band-count blocks whose locus lines are "locus n 2 band null".
read_codominant <- function(file) {
  lines <- readLines(file, warn = FALSE)
  used <- grep("^#Population [0-9]+: ", lines, value = TRUE)
  population <- cumsum(grepl("^\\[pop\\]=", lines))
  counts <- grepl("^ *[0-9]+ +[0-9]+ +2 +[0-9]+ +[0-9]+ *$", lines)
  fields <- do.call(rbind, lapply(strsplit(trimws(lines[counts]), " +"), as.integer))
  list(fis = as.numeric(sub("^#Population [0-9]+: ", "", used)),
       counts = data.frame(population = population[counts], locus = fields[, 1],
                           n = fields[, 2], band = fields[, 4], null = fields[, 5]))
}

# The run record: "key: value" lines under a first line "bandstat X.Y.Z".
read_run_record <- function(file) {
  lines <- readLines(file, warn = FALSE, encoding = "UTF-8")
  keyed <- grepl(": ", lines, fixed = TRUE)
  record <- stats::setNames(sub("^[^:]*: ", "", lines[keyed]),
                            sub(": .*$", "", lines[keyed]))
  seed <- record[["seed"]]
  list(seed = as.numeric(sub(" .*$", "", seed)),
       seed_source = sub("^.*\\((.*)\\)$", "\\1", seed),
       version = sub("^bandstat ", "", lines[1]),
       command = record[["command line"]],
       record = record)
}
