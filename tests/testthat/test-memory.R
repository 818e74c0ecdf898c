# Requests beyond the machine stop before they allocate; allocations that
# fail anyway end in an R error, never in an abort.

test_that("the available memory is read from /proc/meminfo on Linux", {
  skip_if_not(file.exists("/proc/meminfo"))
  available <- tivra:::available_memory()
  expect_true(is.finite(available) && available > 0)
})

test_that("a request beyond the available memory stops up front and says what it needs", {
  withr_options <- options(tivra.available_memory = 5e6)
  on.exit(options(withr_options))
  path <- list(S0 = 10, I0 = 1, trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
               death_rate = 0.1)
  pol <- fixed_fraction_policy(11, 0.1)
  cases <- list(
    list(quote(optimal_policy(N = 1000, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, thresh = 1)),
         "optimal_policy() needs about 32.2 MB for the value iteration on 1,002,001 grid cells with `max_mcits` = 10000"),
    list(quote(optimal_policy(N = 1000, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, method = "exact")),
         "optimal_policy() needs about 32.1 MB for the exact pass on N = 1000 (about 1.7e+08 binomial terms of work)"),
    list(quote(chain_policy(N = 1000, 0.006, 0.5, 0.3, 0.05, 2, 20, 1, threads = 1)),
         "chain_policy() needs about 32.1 MB for the chain pass on N = 1000"),
    # A capacity shortens the lists of candidate counts.
    list(quote(chain_policy(N = 1000, 0.006, 0.5, 0.3, 0.05, 2, 20, 1, max_vac = 5, threads = 1)),
         "chain_policy() needs about 28.2 MB for the chain pass on N = 1000"),
    list(quote(do.call(simulate_epidemic, c(path, T = 1e6))),
         "simulate_epidemic() needs about 84.0 MB for a path of 1000000 time points"),
    list(quote(do.call(replicate_epidemics, c(list(n = 1000), path, T = 1000))),
         "replicate_epidemics() needs about 56.0 MB for 1000 paths of 1000 time points"),
    list(quote(do.call(evaluate_adaptive, c(list(pol), path, T = 10, mc_reps = 1e6))),
         "evaluate_adaptive() needs about 24.0 MB for the final costs of 1000000 paths"),
    list(quote(do.call(evaluate_policies, c(path, T = 10, list(vac_fracs = seq(0, 1, length.out = 1000),
                                                                stop_threshs = 1:1000)))),
         "evaluate_policies() needs about 32.0 MB for a grid of 1,000,000 rules")
  )
  for (case in cases) {
    expect_error(eval(case[[1]]), paste0(case[[2]], ", but only 5.0 MB is available."),
                 fixed = TRUE)
    # Callers catch a refusal by its class.
    refused <- tryCatch(eval(case[[1]]), tivra_too_large = function(e) class(e))
    expect_identical(refused, c("tivra_too_large", "tivra_no_memory", "tivra_error", "error",
                                "condition"))
  }
})

test_that("the largest requests the checkers accept stop before allocating on a small machine", {
  old <- options(tivra.available_memory = 1e9)
  on.exit(options(old))
  path <- list(S0 = 10, I0 = 1, trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
               death_rate = 0.1)
  pol <- fixed_fraction_policy(11, 0.1)
  calls <- list(
    quote(optimal_policy(N = 46339, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, thresh = 1)),
    quote(optimal_policy(N = 46339, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, method = "exact")),
    quote(chain_policy(N = 46339, 0.006, 0.5, 0.3, 0.05, 2, 20, 1, threads = 1)),
    quote(do.call(simulate_epidemic, c(path, T = .Machine$integer.max))),
    quote(do.call(replicate_epidemics, c(list(n = 1e8), path, T = 20))),
    quote(do.call(evaluate_adaptive, c(list(pol), path, T = 10,
                                       mc_reps = .Machine$integer.max)))
  )
  for (call in calls) {
    expect_error(eval(call), "needs about .* but only 1.0 GB is available",
                 info = paste(deparse(call), collapse = " "))
  }
})

capped <- function(ulimit_kb) {
  skip_on_os("windows")
  skip_if(system2("sh", c("-c", shQuote(sprintf("ulimit -v %d", ulimit_kb))), stdout = FALSE,
                  stderr = FALSE) != 0, "the shell cannot limit virtual memory")
}

test_that("under a memory cap the up-front check sees the cap and stops first", {
  capped(2000000L)
  attempt <- function() {
    c(available = tivra:::available_memory(),
      message = tryCatch(optimal_policy(N = 14000, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, thresh = 1,
                                        progress = FALSE),
                         error = conditionMessage))
  }
  run <- run_with_stdout(attempt, ulimit_kb = 2000000L)
  expect_lt(as.numeric(run$value[["available"]]), 2000000 * 1024)
  expect_match(run$value[["message"]],
               "^optimal_policy\\(\\) needs about 6.3 GB for the value iteration on 196,028,001 grid cells with `max_mcits` = 10000, but only [0-9.]+ (MB|GB) is available\\.$")
})

test_that("under a memory cap the large grids fail with an R error", {
  capped(2000000L)
  attempt <- function() {
    # The up-front check is switched off, as where /proc/meminfo cannot be
    # read: only the allocations themselves can fail.
    options(tivra.available_memory = Inf)
    grids <- function(method) {
      tryCatch({
        optimal_policy(N = 14000, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, thresh = 1, maxiter = 0,
                       method = method, progress = FALSE)
        "no error"
      }, error = conditionMessage)
    }
    c(montecarlo = grids("montecarlo"), exact = grids("exact"),
      path = tryCatch({
        simulate_epidemic(10, 1, 1.5e8, 0.1, 1, 0.3, 0.1)
        "no error"
      }, error = conditionMessage),
      alive = "yes")
  }
  run <- run_with_stdout(attempt, ulimit_kb = 2000000L)
  expect_identical(run$value[["alive"]], "yes")
  for (what in c("montecarlo", "exact", "path")) {
    expect_match(run$value[[what]], "(could not|cannot) allocate", info = what)
  }
})

test_that("the value iteration's own grids that cannot be allocated give an error", {
  capped(1500000L)
  attempt <- function() {
    # N = 8000: R's three result grids (1.5 GB) fit under the cap, the
    # core's working grid does not.
    options(tivra.available_memory = Inf)
    tryCatch(optimal_policy(N = 8000, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, thresh = 1,
                            maxiter = 0, max_mcits = 100, progress = FALSE),
             error = function(e) list(message = conditionMessage(e), class = class(e)[1]))
  }
  run <- run_with_stdout(attempt, ulimit_kb = 1800000L)
  expect_match(run$value$message, "optimal_policy() could not allocate its working storage: four grids of 64,016,001 values",
               fixed = TRUE)
  expect_identical(run$value$class, "tivra_no_memory")
})

test_that("the exact pass's own grids that cannot be allocated give an error", {
  capped(1800000L)
  attempt <- function() {
    # N = 7800: the three result matrices (1.46 GB) fit under the cap, the
    # pass's working triangles (0.49 GB) do not.
    options(tivra.available_memory = Inf)
    tryCatch(optimal_policy(N = 7800, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, method = "exact",
                            threads = 2),
             error = conditionMessage)
  }
  run <- run_with_stdout(attempt, ulimit_kb = 1800000L)
  expect_match(run$value, paste("optimal_policy() could not allocate the 486.8 MB of working",
                                "storage the exact pass needs at `N` = 7800."),
               fixed = TRUE)
})

test_that("an outcome of the compiled code is read by its word, never by its place", {
  expect_error(stop_outcome(1L, "interrupted", "no memory"), "not a word", fixed = TRUE)
  expect_error(stop_outcome("no memory", "interrupted", "no memory here"), "no memory here",
               class = "tivra_no_memory")
  # The pass over (I, S) hands back its outcome as a word.
  counts <- data.frame(infections = c(1, NA, 2), deaths = 0)
  out <- tivra:::hidden_pass(tivra:::read_cases(counts, 20, 1),
                             list(trans_rate = 0.02, dispersion = Inf, recov_rate = 0.3,
                                  death_rate = 0.01), 0L)
  expect_identical(out$status, "done")
})
