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
  expect_identical(out$outcome, "done")
})

# The memory a pass or a solver takes over what the process held before
# it, with its estimate: the peak resident set is reset just before
# (Linux), so the peak is the run's own.  The data are made first.
engine_peak <- function(engine, size, share, threads, days) {
  rates <- c(trans_rate = 1.5 / size, dispersion = 2, recov_rate = 0.25, death_rate = 0.05)
  costs <- list(vac_cost = 1, death_cost = 20, inf_cost = 2)
  if (engine %in% c("reported", "unseen days", "onsets")) {
    set.seed(1)
    latent <- engine == "onsets"
    path <- do.call(simulate_epidemic, c(list(S0 = size, I0 = 2, T = days), as.list(rates),
                                         if (latent) list(latent_rate = 0.5, E0 = 3)))
    new <- if (latent) path$progressions[-1] - path$progressions[-days] else -diff(path$S)
    counts <- data.frame(infections = as.integer(stats::rbinom(length(new), new, share)))
    if (engine == "unseen days") counts$infections[seq(2, days - 1, by = 3)] <- NA
    if (latent) {
      read <- tivra:::read_onsets(counts, size, 2, 3)
      p <- c(rates, latent_rate = 0.5)
      estimate <- 8 * tivra:::onset_cells(size, 3, 2)
    } else {
      read <- suppressMessages(tivra:::read_cases(counts, size, 2, complete = share == 1))
      p <- c(rates, reporting = share)
      estimate <- 8 * tivra:::hidden_cells(2, size) + tivra:::hidden_law_bytes(2, size, threads)
    }
    read$threads <- threads
    run <- function() is.finite(tivra:::forward_pass(read, p, keep = 1L)$loglik)
  } else {
    chain <- c(list(N = size, threads = threads), as.list(rates), costs)
    estimate <- switch(engine, chain = tivra:::chain_pass_bytes(size, size),
                       latent = tivra:::latent_pass_bytes(size, threads),
                       exact = 24 * (size + 1)^2 + tivra:::exact_working_bytes(size))
    run <- switch(engine,
      chain = function() is.list(do.call(chain_policy, chain)),
      latent = function() is.list(do.call(chain_policy, c(chain, list(latent_rate = 0.5)))),
      exact = function() {
        is.list(optimal_policy(size, rates[["trans_rate"]], 2, 0.05, 0.25, 0, 2, 1, 20,
                               thresh = 1, method = "exact", threads = threads))
      })
  }
  kb <- function(field) {
    line <- grep(paste0("^", field, ":"), readLines("/proc/self/status"), value = TRUE)
    1024 * as.numeric(sub("^[^:]*:\\s*([0-9]+)\\s*kB.*$", "\\1", line))
  }
  invisible(gc())
  reset <- tryCatch({
    cat("5", file = "/proc/self/clear_refs")
    TRUE
  }, error = function(e) FALSE, warning = function(w) FALSE)
  before <- if (reset) kb("VmRSS") else kb("VmHWM")
  ran <- run()
  c(peak = kb("VmHWM") - before, estimate = estimate, ran = ran)
}

test_that("the size estimate of a pass or a solver bounds the memory it takes", {
  skip_on_cran()
  skip_if_not(file.exists("/proc/self/status"), "no /proc to read the peak memory from")
  # size: S0 for a pass, N for a solver; share: of the cases reported.
  runs <- data.frame(
    engine = c("reported", "reported", "reported", "reported", "unseen days", "onsets",
               "onsets", "chain", "chain", "latent", "latent", "exact", "exact"),
    size = c(150, 300, 300, 300, 250, 150, 300, 600, 600, 60, 60, 600, 600),
    share = c(0.016, 0.016, 0.016, 0.5, 1, 1, 1, NA, NA, NA, NA, NA, NA),
    threads = c(1, 1, 4, 4, 2, 1, 4, 1, 4, 1, 4, 1, 4),
    days = c(30, 30, 30, 30, 30, 25, 25, NA, NA, NA, NA, NA, NA))
  for (k in seq_len(nrow(runs))) {
    row <- runs[k, ]
    got <- run_with_stdout(engine_peak, row$engine, row$size, row$share, row$threads,
                           row$days)$value
    what <- sprintf("%s, size %d, share %s, %d threads: peak %.1f MB, estimate %.1f MB",
                    row$engine, row$size, format(row$share), row$threads, got[["peak"]] / 1e6,
                    got[["estimate"]] / 1e6)
    message(what)
    expect_true(got[["ran"]] == 1, label = what)
    expect_lte(got[["peak"]], got[["estimate"]], label = what)
  }
})

# Reported cases over S0 = 400 susceptibles, each case reported with
# probability 0.016: the laws of a step's new infections are flat over
# most counts and take tens of MB.
sparse_reports <- function() {
  set.seed(1)
  path <- simulate_epidemic(S0 = 400, I0 = 2, T = 30, trans_rate = 1.5 / 400, dispersion = 2,
                            recov_rate = 0.25, death_rate = 0.05)
  new <- -diff(path$S)
  data.frame(infections = as.integer(stats::rbinom(length(new), new, 0.016)))
}
sparse_rates <- list(trans_rate = 1.5 / 400, dispersion = 2, recov_rate = 0.25,
                     death_rate = 0.05, reporting = 0.016)

test_that("the laws of a step stop at the memory left beside the grids", {
  counts <- sparse_reports()
  read <- tivra:::read_cases(counts, 400, 2, complete = FALSE)
  old <- options(tivra.available_memory = 8 * tivra:::hidden_cells(2, 400) +
                   tivra:::pass_output_bytes(read, 1L) + 1e6)
  on.exit(options(old))
  expect_error(infected_distribution(sparse_rates, counts, S0 = 400, I0 = 2, threads = 2),
               paste("^infected_distribution\\(\\) could not get the memory of the forward",
                     "algorithm over \\(I, S\\) on S0 = 400 susceptibles: .* and only 1.0 MB",
                     "was left for them\\.$"),
               class = "tivra_no_memory")
})

test_that("memory that runs out on any thread of a pass is a clean error", {
  capped(2000000L)
  # The team's threads are set up under no limit by a first pass, then the
  # limit leaves room for half the grids, so that the pass's memory runs
  # out wherever it is asked for, in a thread of the team or not (a failure
  # inside a team's thread alone is driven in the core's own tests).  One
  # malloc arena,
  # since the address space each thread's arena holds in reserve would
  # take the laws without asking for more.
  Sys.setenv(MALLOC_ARENA_MAX = "1")
  on.exit(Sys.unsetenv("MALLOC_ARENA_MAX"))
  attempt <- function(threads, counts, rates, limited) {
    options(tivra.available_memory = Inf)
    small <- counts
    small$infections <- pmin(small$infections, 1L)
    infected_distribution(rates, small[1:3, , drop = FALSE], S0 = 60, I0 = 2,
                          threads = threads)
    size <- as.numeric(sub("^[^:]*:\\s*([0-9]+)\\s*kB.*$", "\\1",
                           grep("^VmSize:", readLines("/proc/self/status"), value = TRUE)))
    if (!limited) return(size)
    tryCatch({
      infected_distribution(rates, counts, S0 = 400, I0 = 2, threads = threads)
      "no error"
    }, tivra_no_memory = function(e) paste("tivra_no_memory:", conditionMessage(e)))
  }
  for (threads in 1:4) {
    size <- run_with_stdout(attempt, threads, sparse_reports(), sparse_rates, FALSE)$value
    cap <- ceiling(size + 4 * tivra:::hidden_cells(2, 400) / 1024)
    got <- run_with_stdout(attempt, threads, sparse_reports(), sparse_rates, TRUE,
                           ulimit_kb = cap)$value
    expect_match(got, "^tivra_no_memory: infected_distribution\\(\\) could not get the memory",
                 label = sprintf("%d threads under %d kB", threads, cap))
  }
})

test_that("what a pass gives back at every time point counts in its estimate", {
  set.seed(5)
  path <- simulate_epidemic(S0 = 1000, I0 = 10, T = 100, trans_rate = 2e-3, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  counts <- case_counts(path)
  rates <- list(trans_rate = 2e-3, dispersion = 2, recov_rate = 0.3, death_rate = 0.05)
  # Room for the pass's tables, not for its 101 laws of 1,000 or so infecteds.
  old <- options(tivra.available_memory =
                   tivra:::forward_bytes(1000, 10 + sum(counts$infections)) + 10000)
  on.exit(options(old))
  law <- function(at) infected_distribution(rates, counts, S0 = 1000, I0 = 10, at = at)
  expect_error(law("all"), paste(
    "^infected_distribution\\(\\) needs about .* for the forward algorithm's tables and",
    "the laws it gives at each of 100 time points, but only"), class = "tivra_no_memory")
  expect_s3_class(law("last"), "data.frame")
})
