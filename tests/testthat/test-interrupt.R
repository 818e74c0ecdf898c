# Each case runs a long call in a fresh Rscript whose core raises SIGINT
# itself right after its `at`-th question to R (a test hook), a few tenths of
# a second into the run, so the signal always lands in its middle, however
# fast the machine.  The script reads back what the process saw and when.
# The most seconds from the signal to the error that a test takes for an
# answer: time enough for a loaded machine, far below what a run that did
# not stop would take.
answer_within <- 10

interrupt_case <- function(call_text, setup = "", at = 100) {
  dir <- tempfile("tivra-interrupt")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  result_file <- file.path(dir, "result.rds")
  script <- file.path(dir, "run.R")
  writeLines(c(
    "suppressPackageStartupMessages(library(tivra))",
    "set.seed(1)",
    setup,
    "seed <- .Random.seed",
    sprintf("Sys.setenv(TIVRA_TEST_INTERRUPT_AT = %d)", at),
    "classes <- character(0)",
    "finished <- NULL",
    sprintf("outcome <- tryCatch({ %s; 'finished' },", call_text),
    "  error = function(e) { classes <<- class(e); finished <<- e$finished; conditionMessage(e) },",
    "  interrupt = function(i) 'interrupt')",
    "returned <- Sys.time()",
    "Sys.unsetenv('TIVRA_TEST_INTERRUPT_AT')",
    "raised <- as.numeric(Sys.getenv('TIVRA_TEST_INTERRUPTED_AT', NA))",
    "stored <- !identical(seed, .Random.seed)",
    "# The process must be sound afterwards: a small policy still computes.",
    "after <- optimal_policy(3, 0.8, 1.5, 0.1, 0.6, 0, 1, 0.1, 20, thresh = 1e300,",
    "                        mcits = 200, max_mcits = 200)$iterations",
    sprintf("saveRDS(list(outcome = outcome, classes = classes, finished = finished, delay = as.numeric(returned) - raised, stored = stored, after = after), %s)",
            deparse(result_file))), script)
  env <- c(paste0("R_LIBS=", paste(.libPaths(), collapse = .Platform$path.sep)), "R_TESTS=")
  # The timeout only keeps a broken hook from hanging the suite.
  system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
          stdout = FALSE, stderr = FALSE, env = env, timeout = 300)
  if (!file.exists(result_file)) stop("the Rscript did not come back from the call")
  readRDS(result_file)
}

test_that("long policy, grid, adaptive, batch and chain runs answer SIGINT with an error and store the seed", {
  cases <- data.frame(
    what = c("sweeps", "starting values", "exact pass", "grid", "adaptive", "paths",
             "chain pass", "exact grid", "latent chain pass", "latent exact grid",
             "latent paths", "exact grid with change points", "paths with change points"),
    call = c(
      paste("optimal_policy(300, 0.05, 1.5, 0.1, 0.6, 0.001, 1, 0.1, 20, thresh = 1e300,",
            "mcits = 1000, max_mcits = 1000, Vstart = matrix(0, 301, 301))"),
      paste("optimal_policy(1000, 0.05, 1.5, 0.1, 0.6, 0.001, 1, 0.1, 20, thresh = 1e300,",
            "mcits = 1000, max_mcits = 1000)"),
      paste("optimal_policy(3000, 0.05, 1.5, 0.1, 0.6, 0.001, 1, 0.1, 20, method = 'exact',",
            "threads = 2)"),
      paste("evaluate_policies(400, 5, 100, 0.004, 2, 0.25, 0.05, c(0.1, 0.2), c(0, 100),",
            "start_time = 5, mc_reps = 1e7)"),
      paste("evaluate_adaptive(pol, 110, 5, 100, 0.004, 2, 0.25, 0.05, start_time = 5,",
            "mc_reps = 1e7)"),
      paste("replicate_epidemics(3e5, S0 = 400, I0 = 5, T = 100, trans_rate = 0.004,",
            "dispersion = 2, recov_rate = 0.25, death_rate = 0.05)"),
      "chain_policy(3000, 0.006, 0.5, 0.3, 0.05, 2, 20, 1, threads = 2)",
      paste("evaluate_policies(1500, 5, Inf, 0.004, 2, 0.25, 0.05, c(0.1, 0.2), c(0, 100),",
            "method = 'exact', threads = 2)"),
      "chain_policy(200, 0.02, 1, 0.25, 0.02, 1, 50, 2, threads = 2, latent_rate = 0.1)",
      paste("evaluate_policies(100, 5, Inf, 0.02, 1, 0.25, 0.02, c(0.1, 0.2), 0,",
            "method = 'exact', threads = 2, latent_rate = 0.1, E0 = 2)"),
      paste("replicate_epidemics(3e5, S0 = 400, I0 = 5, T = 100, trans_rate = 0.004,",
            "dispersion = 2, recov_rate = 0.25, death_rate = 0.05, latent_rate = 0.2)"),
      paste("evaluate_policies(1500, 5, Inf, 0.004, 2, 0.25, 0.05, c(0.1, 0.2), c(0, 100),",
            "method = 'exact', threads = 2, contacts = list(from = 10, factor = 0.5))"),
      paste("replicate_epidemics(3e5, S0 = 400, I0 = 5, T = 100, trans_rate = 0.004,",
            "dispersion = 2, recov_rate = 0.25, death_rate = 0.05,",
            "contacts = list(from = 10, factor = 0.5))")),
    message = c("optimal_policy() was interrupted", "optimal_policy() was interrupted",
                "optimal_policy() was interrupted",
                "evaluate_policies() was interrupted", "evaluate_adaptive() was interrupted",
                "replicate_epidemics() was interrupted",
                "chain_policy() was interrupted", "evaluate_policies() was interrupted",
                "chain_policy() was interrupted", "evaluate_policies() was interrupted",
                "replicate_epidemics() was interrupted", "evaluate_policies() was interrupted",
                "replicate_epidemics() was interrupted"),
    setup = c("", "", "", "",
              "pol <- optimal_policy(120, 0.004, 2, 0.05, 0.25, 0, 1, 1, 20, method = 'exact')",
              "", "", "", "", "", "", "", ""),
    # The sweeps come after 100 questions asked while the tables are built;
    # the latent passes ask once a slab.
    at = c(400, 100, 100, 100, 100, 100, 100, 100, 5, 20, 100, 100, 100),
    # The exact passes draw nothing, so their seed must stay as it was.
    draws = c(TRUE, TRUE, FALSE, TRUE, TRUE, TRUE, FALSE, FALSE, FALSE, FALSE, TRUE, FALSE,
              TRUE),
    stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    res <- interrupt_case(cases$call[k], cases$setup[k], cases$at[k])
    label <- cases$what[k]
    expect_match(res$outcome, cases$message[k], fixed = TRUE, label = label)
    expect_identical(res$classes[1:2], c("tivra_interrupted", "tivra_error"), label = label)
    # From a signal between two questions to R to the error: one poll
    # interval and the clean-up.  A run that ignored the signal would go on
    # for minutes; the bound is loose so that a loaded machine passes.
    expect_lt(res$delay, answer_within, label = label)
    expect_identical(res$stored, cases$draws[k], label = label)
    expect_identical(res$after, 0L, label = label)
  }
})

test_that("a forward pass over long case counts answers SIGINT with an error", {
  # Counts this long are refused up front unless the bound on the work is
  # lifted, as here, so that a pass starts and can be interrupted.
  res <- interrupt_case(paste("options(tivra.max_forward_terms = Inf);",
                              "fit_epidemic(data.frame(infections = rep(1, 20000)),",
                              "S0 = 30000, I0 = 5, fixed = list(death_rate = 0.01))"))
  expect_match(res$outcome, "fit_epidemic() was interrupted", fixed = TRUE)
  expect_identical(res$classes[1:2], c("tivra_interrupted", "tivra_error"))
  expect_lt(res$delay, answer_within)
  expect_false(res$stored)
  expect_identical(res$after, 0L)
})

test_that("a forward pass over the hidden (I, S) answers SIGINT with an error", {
  res <- interrupt_case(paste("options(tivra.max_forward_terms = Inf);",
                              "fit_epidemic(data.frame(infected = rep(c(5, NA), 30)),",
                              "S0 = 3000, I0 = 5, fixed = list(death_rate = 0.01,",
                              "reporting = 0.5), threads = 2)"))
  expect_match(res$outcome, "fit_epidemic() was interrupted", fixed = TRUE)
  expect_identical(res$classes[1:2], c("tivra_interrupted", "tivra_error"))
  expect_false(res$stored)
  expect_identical(res$after, 0L)
})

test_that("a forward pass over onsets with a latent class answers SIGINT with an error", {
  res <- interrupt_case(paste("options(tivra.max_forward_terms = Inf);",
                              "fit_epidemic(data.frame(infections = rep(c(2, 1), 200)),",
                              "S0 = 1500, I0 = 5, fixed = list(death_rate = 0.01,",
                              "latent_rate = 0.2), threads = 2)"))
  expect_match(res$outcome, "fit_epidemic() was interrupted", fixed = TRUE)
  expect_identical(res$classes[1:2], c("tivra_interrupted", "tivra_error"))
  expect_false(res$stored)
  expect_identical(res$after, 0L)
})

# The questions to R a call asks, read from the hook's countdown, so that a
# test can aim the signal at one phase of a call.
count_polls <- function(expr) {
  Sys.setenv(TIVRA_TEST_INTERRUPT_AT = "1000000000")
  on.exit(Sys.unsetenv("TIVRA_TEST_INTERRUPT_AT"))
  force(expr)
  1e9 - as.numeric(Sys.getenv("TIVRA_TEST_INTERRUPT_AT"))
}

fit_setup <- c(
  "set.seed(3)",
  paste("path <- simulate_epidemic(S0 = 300, I0 = 3, T = 25, trans_rate = 0.004,",
        "dispersion = Inf, recov_rate = 0.3, death_rate = 0.05)"),
  "counts <- case_counts(path)",
  "held <- list(dispersion = Inf, death_rate = 0.05)")
fit_call <- "fit_epidemic(counts, fixed = held, threads = 1)"

test_that("a fit and what follows it answer SIGINT in every phase with tivra_interrupted", {
  env <- new.env()
  eval(parse(text = fit_setup), env)
  fit <- eval(parse(text = fit_call), env)
  # The observed information comes last but for one evaluation of the
  # likelihood, so the middle of its questions is the middle of the phase.
  whole <- count_polls(eval(parse(text = fit_call), env))
  information <- count_polls(tivra:::observed_information(fit$model, fit$parameters,
                                                          names(coef(fit))))
  expect_gt(information, 10)
  with_fit <- c(fit_setup, paste("fit <-", fit_call))
  cases <- data.frame(
    what = c("optimisation", "observed information", "profiles", "predict", "simulate"),
    call = c(fit_call, fit_call, "confint(fit, cores = 2, progress = FALSE)", "predict(fit)",
             "simulate(fit, nsim = 1e5)"),
    at = c(20, whole - information %/% 2, 100, 4, 20),
    message = c("fit_epidemic() was interrupted", "fit_epidemic() was interrupted",
                "confint() was interrupted", "predict() was interrupted",
                "simulate() was interrupted"),
    with_fit = c(FALSE, FALSE, TRUE, TRUE, TRUE),
    stringsAsFactors = FALSE)
  for (k in seq_len(nrow(cases))) {
    setup <- if (cases$with_fit[k]) with_fit else fit_setup
    res <- interrupt_case(cases$call[k], paste(setup, collapse = "; "), cases$at[k])
    label <- cases$what[k]
    expect_match(res$outcome, cases$message[k], fixed = TRUE, label = label)
    expect_identical(res$classes[1:2], c("tivra_interrupted", "tivra_error"), label = label)
    expect_identical(res$after, 0L, label = label)
  }
})

test_that("a worker of the profiles that R itself interrupts ends them with tivra_interrupted", {
  skip_on_os("windows")
  # Each forked worker signals itself as it starts and R, asleep, takes the
  # signal before the core can.
  hook <- paste("trace('profile_interval', quote({ tools::pskill(Sys.getpid(), tools::SIGINT);",
                "Sys.sleep(1) }), print = FALSE, where = asNamespace('tivra'))")
  setup <- paste(c(fit_setup, paste("fit <-", fit_call), hook), collapse = "; ")
  res <- interrupt_case("confint(fit, cores = 2, progress = FALSE)", setup, at = 1e9)
  expect_match(res$outcome, "confint() was interrupted", fixed = TRUE)
  expect_identical(res$classes[1:2], c("tivra_interrupted", "tivra_error"))
})

test_that("a sweep stops at the signal and says which rows finished", {
  sweep <- paste("sweep_scenarios(data.frame(N = c(150, 150, 150)), 'chain', trans_rate = 0.02,",
                 "dispersion = 1, recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,",
                 "death_cost = 20, inf_cost = 1, threads = 1, seed = 1)")
  row <- count_polls(chain_policy(150, 0.02, 1, 0.3, 0.05, 1, 20, 1, threads = 1))
  # The signal lands in the middle of the second row.
  res <- interrupt_case(sweep, at = row + row %/% 2)
  expect_match(res$outcome, "sweep_scenarios() was interrupted at row 2; 1 of 3 rows had finished",
               fixed = TRUE)
  expect_identical(res$classes[1:2], c("tivra_interrupted", "tivra_error"))
  expect_identical(res$finished, 1L)
  expect_identical(res$after, 0L)
})

test_that("a run that ends before the hook's question finishes untouched", {
  res <- interrupt_case("chain_policy(10, 0.3, 0.5, 0.3, 0.05, 2, 20, 1, threads = 1)",
                        at = 1e9)
  expect_identical(res$outcome, "finished")
  expect_true(is.na(res$delay))
})

test_that("a forecast answers SIGINT within a day's work with an error", {
  setup <- paste("path <- simulate_epidemic(S0 = 2000, I0 = 30, T = 4, trans_rate = 0.0008,",
                 "dispersion = 2, recov_rate = 0.3, death_rate = 0.05);",
                 "fit <- fit_epidemic(path, fixed = list(dispersion = 2))")
  res <- interrupt_case("forecast(fit, days = 100, threads = 2)", setup, at = 3000)
  expect_match(res$outcome, "forecast() was interrupted", fixed = TRUE)
  expect_identical(res$classes[1:2], c("tivra_interrupted", "tivra_error"))
  expect_lt(res$delay, answer_within)
  expect_false(res$stored)
  expect_identical(res$after, 0L)
})
