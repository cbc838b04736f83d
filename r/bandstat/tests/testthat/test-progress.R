# SPDX-License-Identifier: GPL-3.0-or-later
# How the engine's progress events are shown, fed by hand (jobs show them the same way).

test_that("progress shows as a bar per stage, or a message every 10 percent", {
  # A stage's percentages may skip values when the work moves fast; each is told once.
  stages <- c(rep("pilot", 4), rep("production", 3))
  percents <- c(5L, 10L, 37L, 100L, 1L, 50L, 100L)

  said <- character(0)
  withCallingHandlers({
    display <- bandstat:::progress_display(enabled = TRUE, bar = FALSE)
    display$show(stages[1:2], percents[1:2])
    display$show(stages[-(1:2)], percents[-(1:2)])
    display$close()
  }, message = function(m) {
    said <<- c(said, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  expect_identical(said, paste0("bandstat: ", c("Pilot run 10%", "Pilot run 30%",
                                                "Pilot run 100%", "Production run 50%",
                                                "Production run 100%"), "\n"))

  output <- capture.output(type = "output", suppressMessages({
    display <- bandstat:::progress_display(enabled = TRUE, bar = TRUE)
    display$show(stages, percents)
    display$close()
  }))
  # Two bars, each closed full.
  expect_length(grep("100%", output), 2)
  expect_null(bandstat:::progress_display(enabled = FALSE)$show)
})
