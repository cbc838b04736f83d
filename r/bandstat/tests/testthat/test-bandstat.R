# SPDX-License-Identifier: GPL-3.0-or-later
# Jobs of the engine, kept small (few accepted draws out of few simulations).

# The means of the statistics file as the command line writes them, parsed here
# independently of the package: name -> mean, as text.
statistics_means <- function(file) {
  fields <- strsplit(readLines(file)[-1], " ", fixed = TRUE)
  stats::setNames(vapply(fields, `[`, "", 2), vapply(fields, `[`, "", 1))
}

test_that("every input kind gives the estimates of the same band counts", {
  skip_if_not_installed("adegenet")
  individuals <- example_individuals()
  table_file <- tempfile(fileext = ".csv")
  on.exit(unlink(table_file))
  utils::write.csv(individuals, table_file, row.names = FALSE)
  scores <- as.matrix(individuals[-(1:2)])
  rownames(scores) <- individuals$id
  genind <- adegenet::genind(scores, pop = individuals$pop, type = "PA")
  genlight <- methods::new("genlight", scores, pop = individuals$pop, ploidy = 1)

  reference <- quick(example_file())
  fits <- list(table_file = quick(table_file), data_frame = quick(individuals),
               genind = quick(genind), genlight = quick(genlight))
  for (kind in names(fits)) {
    expect_identical(fits[[kind]]$samples, reference$samples, label = kind)
    expect_identical(coef(fits[[kind]]), coef(reference), label = kind)
    expect_identical(fits[[kind]]$populations, paste("population", 1:4), label = kind)
  }
  expect_identical(reference$populations, as.character(1:4))
})

test_that("a table file and its data frame agree, and names come back unchanged", {
  fit <- quick(example_file("table.csv"), nfis = 5, nfst = 5)
  expect_identical(fit$populations, c("Mont Lozere", "Aigoual", "Causse Mejean"))
  expect_identical(fit$estimates["Fst2", "name"], "Aigoual")
  # The file holds missing codes (-9, ?) that read.csv leaves as numbers and text.
  read_back <- utils::read.csv(example_file("table.csv"), check.names = FALSE)
  expect_identical(quick(read_back, nfis = 5, nfst = 5)$samples, fit$samples)

  odd <- data.frame(id = paste0("i", 1:6), pop = rep(c("North, \"upper\"", "Sud-Est"), 3),
                    L1 = c(1, 0, 1, 1, 0, 1), L2 = c(0, 0, 1, 1, NA, 1), L3 = c(1, 1, 0, 1, 0, 0))
  fit <- quick(odd, n = 100, nfis = 2, nfst = 2)
  expect_identical(fit$populations, c("North, \"upper\"", "Sud-Est"))
})

test_that("the result holds every output of a run with all its flags", {
  fit <- quick(example_file(), cv = 20, keep = TRUE, convert = TRUE, plot = TRUE,
               hpdi = 0.9)
  parameters <- c(paste0("Fis", 1:4), paste0("Fst", 1:4))
  expect_s3_class(fit, "bandstat")
  expect_identical(rownames(fit$estimates), parameters)
  expect_identical(names(fit$estimates), c("parameter", "population", "name", "mean", "mode",
                                           "variance", "hpdi_low", "hpdi_high", "trusted",
                                           "use"))
  expect_true(all(fit$estimates$hpdi_low <= fit$estimates$mean &
                  fit$estimates$mean <= fit$estimates$hpdi_high))
  expect_identical(fit$estimates$trusted, fit$diagnostics$trusted)
  expect_identical(fit$estimates$use == "adjusted", fit$estimates$trusted)
  for (s in fit$samples) expect_identical(dim(s), c(300L, 8L))
  expect_identical(names(fit$samples$adjusted), parameters)
  expect_identical(fit$diagnostics$parameter, parameters)
  # The tables that come from the engine's results hold what the job's files hold.
  read_file <- function(name) {
    utils::read.table(fit$files[[name]], header = TRUE, stringsAsFactors = FALSE)
  }
  expect_equal(fit$diagnostics, read_file("example_diagnostics.txt"), tolerance = 1e-5)
  expect_equal(fit$cv$summary, read_file("example_cv_summary.txt"), tolerance = 1e-5)

  expect_identical(dim(fit$cv$estimates), c(20L * 8L, 7L))
  expect_identical(fit$cv$summary$parameter, c(parameters, "Fis", "Fst"))
  expect_identical(substr(fit$cv$verdict, 1, 22),
                   c("Fis: prediction error ", "Fst: prediction error "))

  expect_identical(names(fit$accepted), parameters)
  expect_identical(dim(fit$accepted$Fis1), c(300L, 2L + 15L))
  expect_identical(names(fit$accepted$Fst4)[1:3], c("distance", "Fst", "statistic1"))
  expect_identical(ncol(fit$accepted$Fst4), 2L + 25L)
  # The accepted draws are the unadjusted sample, line for line.
  expect_equal(fit$accepted$Fst2$Fst, fit$samples$unadjusted$Fst2)
  # The conversion uses the posterior means of Fis.
  expect_equal(fit$codominant$fis, unname(coef(fit)[1:4]), tolerance = 1e-5)
  counts <- fit$codominant$counts
  expect_identical(dim(counts), c(4L * 40L, 5L))
  expect_identical(counts$band + counts$null, counts$n)

  expect_identical(fit$run$seed, 1)
  expect_identical(fit$run$seed_source, "-seed")
  expect_identical(package_version(fit$run$version), bandstat_version())
  expect_identical(bandstat_version(), utils::packageVersion("bandstat"))
  expect_match(fit$run$command, "-hpdi 0.9 ", fixed = TRUE)
  expect_true(all(c("example_Fis1.txt", "example_codominant.txt", "example_posterior.svg",
                    "example_cv.svg", "example_statistics.txt") %in% names(fit$files)))
  expect_identical(dirname(fit$files[[1]]), fit$outdir)
  expect_identical(as.data.frame(fit), fit$estimates)
})

test_that("a seeded job gives the command line's statistics and samples", {
  program <- command_line_program()
  dir <- local_temp_dir()
  status <- system2(program, c("-seed", "1", "-n", "300", "-ar", "0.1", "-s", "stats.txt",
                               "-od", paste0(dir, "/"), example_file()),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  fit <- quick(example_file())
  # The statistics file holds 3 significant digits of the engine's means.
  written <- statistics_means(file.path(dir, "stats.txt"))
  expect_identical(names(coef(fit)), names(written))
  expect_identical(sprintf("%.3g", coef(fit)), unname(written))
  # The same job writes the same files, where the options say. (GSL's linear algebra calls
  # the BLAS that R is linked with, which may round otherwise than GSL's own: a regression
  # near singular could then differ. These files do not, on these data.)
  expect_identical(readLines(fit$files[["example_statistics.txt"]]),
                   readLines(file.path(dir, "stats.txt")))
  # The run record less what differs from run to run (paths, times, checkpoint sizes).
  varying <- "^(command line|input file|start|end|wall seconds|CPU seconds|checkpoints written):"
  for (file in c("example_regression.txt", "example_no_regression.txt",
                 "example_diagnostics.txt", "example_run.txt")) {
    expect_identical(grep(varying, readLines(fit$files[[file]]), value = TRUE, invert = TRUE),
                     grep(varying, readLines(file.path(dir, file)), value = TRUE, invert = TRUE),
                     label = file)
  }
})

test_that("a seed repeats a run whatever nprocs is, and a drawn seed is recorded", {
  one <- quick(example_file(), seed = 7)
  two <- quick(example_file(), seed = 7, nprocs = 2)
  expect_identical(two$samples, one$samples)
  expect_identical(two$estimates, one$estimates)
  expect_false(identical(quick(example_file(), seed = 8)$samples, one$samples))

  drawn <- quick(example_file(), seed = NULL)
  expect_identical(drawn$run$seed_source, "drawn")
  # Drawn seeds run up to 4294967295, so this also checks that large seeds are passed
  # in full.
  again <- quick(example_file(), seed = drawn$run$seed)
  expect_identical(again$samples, drawn$samples)
})

test_that("table = keeps the joint reference table, and a second run reads it back", {
  table <- tempfile(fileext = ".bin")
  on.exit(unlink(table))
  args <- list(example_file(), method = "joint", sims = 2000, nfis = 5, nfst = 5, ar = 0.05,
               table = table)
  made <- do.call(quick, c(args, list(seed = 3)))
  expect_true(file.exists(table))
  read <- do.call(quick, c(args, list(seed = NULL)))
  expect_identical(read$samples, made$samples)
  expect_identical(read$estimates, made$estimates)
  expect_identical(read$run$seed, made$run$seed)
  expect_identical(read$run$seed_source, "from the table file")
  expect_match(read$run$command, paste0(" -table ", normalizePath(table)), fixed = TRUE)
})

test_that("a refused job is an R error with the engine's message, and R goes on", {
  garbage <- tempfile(fileext = ".txt")
  on.exit(unlink(garbage))
  writeLines(c("this is not", "a band file"), garbage)
  cases <- list(
    list(args = list(ar = 2), message = "Invalid value for -ar: \"2\"",
         code = "invalid_option"),
    list(args = list(cv = 1), message = "-cv", code = "invalid_option"),
    list(args = list(x = "no-such-file.txt"), message = "Could not open file",
         code = "input_unreadable"),
    list(args = list(x = garbage), message = basename(garbage), code = "input_malformed"),
    list(args = list(bogus = 1), message = "Unknown option -bogus", code = "invalid_option"))
  for (case in cases) {
    outdir <- tempfile()
    args <- utils::modifyList(list(x = example_file(), outdir = outdir), case$args)
    error <- expect_error(do.call(quick, args), class = "bandstat_error")
    expect_match(conditionMessage(error), case$message, fixed = TRUE)
    expect_identical(error$code, case$code, label = case$message)
    # The folder this call created goes with the failed job.
    expect_false(dir.exists(outdir))
  }
  # The session is whole: the next job runs.
  expect_s3_class(quick(example_file()), "bandstat")
})

test_that("further options pass through and the package's own options are kept", {
  expect_identical(bandstat:::extra_options(list(sims = 1e5, gof = TRUE, method = "rf",
                                                 off = FALSE, none = NULL)),
                   c("-sims", "100000", "-gof", "-method", "rf"))
  expect_error(bandstat:::extra_options(list(od = "elsewhere/")), "-od is set by bandstat()",
               fixed = TRUE)
  expect_error(bandstat:::extra_options(list(1)), "name = value", fixed = TRUE)
  # -help is the one option of the program without an argument here.
  fit <- quick(example_file(), help = TRUE)
  expect_match(fit$run$command, " -help -o ", fixed = TRUE)
  expect_error(quick(example_file(), n = c(100, 200)), "single value", fixed = TRUE)
})

test_that("the progress, the log, print, summary and the plots show the result", {
  said <- withr::with_options(list(bandstat.progress = TRUE),
                              capture_messages(fit <- quick(example_file(), cv = 20)))
  expect_identical(said[1:2], c("bandstat: Pilot run 10%\n", "bandstat: Pilot run 20%\n"))
  expect_true("bandstat: Production run 100%\n" %in% said)
  expect_true(any(grepl("done!", fit$log, fixed = TRUE)))
  # The engine's warnings come as one R warning.
  expect_warning(bandstat(example_file(), seed = 1, n = 300, ar = 0.1),
                 "Fst of population 1 is not to be trusted", fixed = TRUE)
  expect_output(print(fit), "Fis and Fst of 4 populations, 300 accepted draws each, seed 1")
  expect_output(print(fit), "Cross-validation. Fis: prediction error")
  expect_output(print(summary(fit)), "Diagnostics:")
  for (which in c("posterior", "cv")) {
    file <- tempfile(fileext = ".png")
    grDevices::png(file)
    plot(fit, which = which)
    grDevices::dev.off()
    expect_gt(file.size(file), 1000)
    unlink(file)
  }
  expect_error(plot(quick(example_file()), which = "cv"), "no cross-validation",
               fixed = TRUE)
})

test_that("pairwise differentiation comes back as a table, a dist and a heat map", {
  fit <- quick(example_file(), method = "joint", sims = 2000, pairwise = TRUE,
               pairsims = 2000)
  pairs <- pairwise(fit)
  expect_equal(nrow(pairs), choose(4, 2))
  expect_true(all(pairs$theta_hpdi_low <= pairs$theta_mean &
                  pairs$theta_mean <= pairs$theta_hpdi_high))
  # The matrix file reads back into the table's values.
  m <- fit$pairwise_matrix
  expect_equal(unname(diag(m)), rep(0, 4))
  expect_equal(m[cbind(pairs$pop1, pairs$pop2)], pairs$theta_mean)
  expect_equal(m, t(m))
  d <- as.dist(fit)
  expect_s3_class(d, "dist")
  expect_equal(as.vector(d), as.vector(stats::as.dist(m)))
  file <- tempfile(fileext = ".png")
  grDevices::png(file)
  plot(fit, which = "pairwise")
  grDevices::dev.off()
  expect_gt(file.size(file), 1000)
  unlink(file)
  expect_error(pairwise(quick(example_file())), "no pairwise differentiation", fixed = TRUE)
})

test_that("a model of reproduction comes back as the model table, printed", {
  bands <- read.csv(example_file("table.csv"), check.names = FALSE)
  fit <- suppressWarnings(bandstat(bands, seed = 1, ar = 0.05, nfis = 3, nfst = 3,
                                   method = "joint", sims = 3000, model = "choose"))
  m <- fit$models
  expect_equal(m$population, seq_along(fit$populations))
  expect_equal(m$name, fit$populations)
  expect_true(all(m$model %in% c("constant", "selfing", "clonal")))
  expect_equal(m$p_constant + m$p_selfing + m$p_clonal, rep(1, nrow(m)), tolerance = 0.01)
  expect_equal(is.na(m$parameter), m$model == "constant")
  expect_equal(fit$estimates$model, m$model[fit$estimates$population])
  expect_output(print(fit), "Models of reproduction")
  # Without -model there is no table.
  expect_null(quick(bands, nfis = 3, nfst = 3)$models)
})
