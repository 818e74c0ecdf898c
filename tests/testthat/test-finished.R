# Paths whose epidemic is over are filled without stepping; the oracle steps
# every time point, so any draw skipped or any value filled wrongly shows.
finished_cases <- data.frame(
  seed        = 11:18,
  S0          = c(30, 30, 50, 40, 0, 20, 60, 25),
  I0          = c(1, 1, 2, 3, 0, 4, 1, 2),
  T           = c(60, 60, 80, 50, 20, 40, 70, 50),
  trans_rate  = c(0.01, 0.01, 0.02, 0.05, 0.1, 0, 0.03, 0.04),
  recov_rate  = c(0.9, 0.9, 0.5, 0.4, 0.3, 0.5, 0.6, 0.3),
  death_rate  = c(0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.1, 0.05),
  # extinct long before the rule starts, which must still vaccinate later
  vac_frac    = c(0.2, 0.2, 0, 0.5, 0.3, 0.25, 0.01, 1),
  stop_thresh = c(5, 40, 0, 10, 0, 3, 0, 24),
  start_time  = c(30, 30, 1, 5, 1, 15, 2, 40),
  vac_cost    = c(1, 1, 1, 2, 1, 0.5, 1, 1),
  death_cost  = c(10, 10, 20, 5, 1, 3, 50, 8),
  inf_cost    = c(1, 1, 2, 1, 1, 1, 0.5, 1)
)

test_that("a finished path is filled exactly as stepping would fill it", {
  for (k in seq_len(nrow(finished_cases))) {
    case <- finished_cases[k, ]
    args <- as.list(case[setdiff(names(case), "seed")])
    set.seed(case$seed)
    got <- do.call(simulate_epidemic, c(args, dispersion = 1))
    got_seed <- .Random.seed
    set.seed(case$seed)
    T <- case$T
    want <- ref_simulate(c(as.integer(case$S0), integer(T - 1)),
                         c(as.integer(case$I0), integer(T - 1)), integer(T), integer(T),
                         integer(T), double(T), T, case$trans_rate, 1, case$recov_rate,
                         case$death_rate, case$vac_frac, case$stop_thresh, case$vac_cost,
                         case$death_cost, case$inf_cost, case$start_time)
    for (column in names(want)) {
      expect_identical(got[[column]], want[[column]], info = paste("case", k, column))
    }
    expect_identical(got_seed, .Random.seed, info = paste("case", k))
  }
  # Case 1 dies out before step 30 and then vaccinates down to 5 susceptibles.
  set.seed(11)
  path <- do.call(simulate_epidemic, c(as.list(finished_cases[1, -1]), dispersion = 1))
  expect_identical(path$I[30], 0L)
  expect_gt(tail(path$vaccinations, 1), 0L)
})

test_that("a huge T gives the numbers of a T just long enough", {
  args <- list(S0 = 40, I0 = 2, trans_rate = 0.03, dispersion = 1, recov_rate = 0.4,
               death_rate = 0.1, vac_cost = 1, death_cost = 10, inf_cost = 1)
  run <- function(fun, T, ...) {
    set.seed(9)
    value <- do.call(fun, c(args, T = T, list(...)))
    list(value = value, seed = .Random.seed)
  }
  strip <- function(x) {
    x$params <- NULL
    x$call <- NULL
    x
  }
  for (conditional in c(FALSE, TRUE)) {
    short <- run(evaluate_policies, 300, vac_fracs = c(0.1, 0.4), stop_threshs = c(0, 20),
                 start_time = 3, mc_reps = 40, conditional = conditional)
    huge <- run(evaluate_policies, 2e9, vac_fracs = c(0.1, 0.4), stop_threshs = c(0, 20),
                start_time = 3, mc_reps = 40, conditional = conditional)
    expect_identical(unclass(huge$value)[, ], unclass(short$value)[, ])
    expect_identical(attr(huge$value, "std_error"), attr(short$value, "std_error"))
    expect_identical(huge$seed, short$seed)
  }
  pol <- fixed_fraction_policy(45, c(0, 0.2, 0.5))
  short <- run(evaluate_adaptive, 300, policy = pol, start_time = 2, mc_reps = 40)
  huge <- run(evaluate_adaptive, 2e9, policy = pol, start_time = 2, mc_reps = 40)
  expect_identical(strip(huge$value), strip(short$value))
  expect_identical(huge$seed, short$seed)
})
