adaptive_model <- list(trans_rate = 0.08, dispersion = 1.2, recov_rate = 0.3,
                       death_rate = 0.05, vac_cost = 1, death_cost = 30, inf_cost = 2)

# The model's arguments after `first`, with those in ... put in their place.
with_args <- function(first, ...) {
  args <- c(first, adaptive_model)
  changes <- list(...)
  args[names(changes)] <- changes
  args
}

test_that("a path under a policy follows its percentages draw for draw", {
  exact <- optimal_policy(20, 0.08, 1.2, 0.05, 0.3, 0, 2, 1, 30, method = "exact")
  # Fractions whose products with S sit near whole numbers in double.
  odd <- fixed_fraction_policy(15, c(0.07, 0.33, 0.5, 0.29, 0.01, 0.57, 0, 1, 0.58))
  cases <- data.frame(seed = 1:7, which = c("exact", "exact", "exact", "odd", "odd", "odd", "odd"),
                      S0 = c(17, 12, 19, 14, 10, 3, 0), I0 = c(3, 1, 1, 1, 5, 2, 0),
                      T = c(25, 12, 1, 20, 15, 6, 4), start_time = c(1, 4, 1, -2, 3, 9, 1))
  for (r in seq_len(nrow(cases))) {
    k <- cases[r, ]
    pol <- if (k$which == "exact") exact else odd
    label <- sprintf("case %d", r)
    set.seed(k$seed)
    path <- do.call(simulate_epidemic, c(list(S0 = k$S0, I0 = k$I0, T = k$T,
                                              start_time = k$start_time, policy = pol),
                                         adaptive_model))
    core_seed <- .Random.seed
    set.seed(k$seed)
    ref <- with(adaptive_model,
                ref_simulate_policy(k$S0, k$I0, k$T, trans_rate, dispersion, recov_rate,
                                    death_rate, pol$fraction, vac_cost, death_cost, inf_cost,
                                    k$start_time))
    expect_identical(as.data.frame(unclass(path))[names(ref)], ref, label = label)
    expect_identical(core_seed, .Random.seed, label = label)
  }
})

test_that("every step vaccinates what the policy gives for its starting state", {
  pol <- fixed_fraction_policy(30, c(0.07, 0.33, 0.5, 0.91))
  set.seed(11)
  path <- do.call(simulate_epidemic, c(list(S0 = 26, I0 = 4, T = 15, start_time = 3,
                                            policy = pol), adaptive_model))
  vaccinated <- diff(path$vaccinations)
  S <- path$S[-nrow(path)]
  I <- path$I[-nrow(path)]
  f <- pol$fraction[cbind(I + 1, S + 1)]
  expect_identical(vaccinated, as.integer(ifelse(seq_along(S) >= 3, S - floor(S * (1 - f)), 0)))
  expect_gt(sum(vaccinated), 0)
  expect_identical(attr(path, "params")[c("policy_N", "policy_method")],
                   list(policy_N = 30L, policy_method = "exact"))
})

test_that("a policy is refused off its grid or beside a fixed rule", {
  pol <- fixed_fraction_policy(10, 0.5)
  sim <- function(...) do.call(simulate_epidemic, with_args(list(S0 = 8, I0 = 2, T = 5,
                                                                  policy = pol), ...))
  expect_s3_class(sim(), "tivra_path")
  expect_error(sim(S0 = 9), "`S0` + `I0` must be at most the `N` of `policy` (10), not 11.",
               fixed = TRUE)
  expect_error(sim(vac_frac = 0.2),
               "`vac_frac` and `stop_thresh` cannot be given together with `policy`.",
               fixed = TRUE)
  expect_error(sim(stop_thresh = 0), "cannot be given together with `policy`", fixed = TRUE)
  expect_error(sim(policy = list(fraction = pol$fraction)),
               "`policy` must be a <tivra_policy> from optimal_policy()", fixed = TRUE)
  bent <- pol
  bent$fraction[3, 3] <- 1.5
  expect_error(sim(policy = bent), "`policy` must hold in `fraction` a square matrix of fractions between 0 and 1",
               fixed = TRUE)
  bent$fraction <- pol$fraction[, -1]
  expect_error(sim(policy = bent), "`policy` must hold in `fraction` a square matrix", fixed = TRUE)
  expect_error(do.call(evaluate_adaptive, c(list(pol, S0 = 10, I0 = 1, T = 5), adaptive_model)),
               "`S0` + `I0` must be at most the `N` of `policy` (10), not 11.", fixed = TRUE)
})

test_that("evaluate_adaptive averages replayed paths under one seed", {
  pol <- optimal_policy(15, 0.08, 1.2, 0.05, 0.3, 0, 2, 1, 30, method = "exact")
  cases <- data.frame(seed = c(1, 2, 3), S0 = c(12, 10, 13), I0 = c(2, 1, 1),
                      T = c(15, 10, 8), start_time = c(1, 3, 1), mc_reps = c(25, 12, 3),
                      conditional = c(FALSE, TRUE, TRUE))
  for (r in seq_len(nrow(cases))) {
    k <- cases[r, ]
    label <- sprintf("case %d", r)
    set.seed(k$seed)
    res <- NULL
    console <- capture.output(
      res <- do.call(evaluate_adaptive,
                     c(list(pol, S0 = k$S0, I0 = k$I0, T = k$T, start_time = k$start_time,
                            mc_reps = k$mc_reps, conditional = k$conditional),
                       adaptive_model)))
    set.seed(k$seed)
    ref <- with(adaptive_model,
                ref_adaptive_costs(k$S0, k$I0, k$T, trans_rate, dispersion, recov_rate,
                                   death_rate, pol$fraction, vac_cost, death_cost, inf_cost,
                                   k$start_time, k$mc_reps, k$conditional))
    expect_identical(res$costs, ref$costs, label = label)
    expect_identical(res$mean, mean(ref$costs), label = label)
    expect_equal(res$std_error, sd(ref$costs) / sqrt(k$mc_reps), tolerance = 1e-12,
                 label = label)
    expect_identical(sum(console == "Warning: <1% chance of an epidemic"), ref$warnings,
                     label = label)
  }
  # start_time = 1 tests I0 against itself, so every replicate warns
  expect_identical(sum(console == "Warning: <1% chance of an epidemic"), 3L)
})

test_that("evaluate_adaptive returns a printable estimate and checks its arguments", {
  pol <- fixed_fraction_policy(10, 0.3)
  run <- function(...) do.call(evaluate_adaptive, with_args(list(policy = pol, S0 = 8,
                                                                  I0 = 2, T = 6), ...))
  set.seed(5)
  one <- run(mc_reps = 1)
  expect_s3_class(one, "tivra_adaptive_cost")
  expect_identical(one$std_error, NA_real_)
  expect_output(print(run(mc_reps = 4)),
                "Adaptive policy \\(exact optimal, N = 10\\) from S0 = 8, I0 = 2 over T = 6 time points\nmean final cost [-0-9.e+]+ \\(s.e. [0-9.e+-]+\\) over 4 paths")
  expect_error(run(mc_reps = 0), "`mc_reps` must be a whole number between 1 and 2147483647, not 0.",
               fixed = TRUE)
  expect_error(run(conditional = TRUE, start_time = 7),
               "`start_time` must be a whole number between 1 and `T` (6) when `conditional` is TRUE, not 7.",
               fixed = TRUE)
  expect_error(run(conditional = NA), "`conditional` must be TRUE or FALSE", fixed = TRUE)
  expect_error(run(dispersion = 0), "`dispersion` must be a finite number above 0", fixed = TRUE)
  expect_error(run(policy = "exact"), "`policy` must be a <tivra_policy>", fixed = TRUE)
})
