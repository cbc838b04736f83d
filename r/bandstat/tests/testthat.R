# SPDX-License-Identifier: GPL-3.0-or-later
library(testthat)
library(bandstat)

test_check("bandstat")
