# Runs the testthat suite against the installed package (used by make valgrind).
library(testthat)
library(tivra)
res <- testthat::test_dir("tests/testthat", package = "tivra", load_package = "installed",
                          reporter = "summary", stop_on_failure = TRUE)
