# Monte Carlo estimates carry their standard errors, computed in the pass
# that computes the means.

test_that("every cell's standard error is that of its replicates' final costs", {
  args <- list(S0 = 40, I0 = 2, T = 25, trans_rate = 0.04, dispersion = 1, recov_rate = 0.3,
               death_rate = 0.05, vac_cost = 1, death_cost = 20, inf_cost = 1)
  fracs <- c(0, 0.2, 0.6)
  threshs <- c(0, 15, 50)
  reps <- 9
  set.seed(41)
  grid <- do.call(evaluate_policies, c(args, list(vac_fracs = fracs, stop_threshs = threshs,
                                                  start_time = 2, mc_reps = reps)))
  # The same draws by hand: cells row by row, the copied ones skipped.
  set.seed(41)
  want_mean <- want_se <- matrix(NA_real_, 3, 3)
  for (i in 1:3) for (j in 1:3) {
    if ((i == 1 && j > 1) || (i > 1 && args$S0 < threshs[j])) next
    costs <- vapply(seq_len(reps), function(r) {
      path <- do.call(simulate_epidemic, c(args, list(vac_frac = fracs[i],
                                                     stop_thresh = threshs[j],
                                                     start_time = 2)))
      path$cost[args$T]
    }, numeric(1))
    want_mean[i, j] <- sum(costs) / reps
    want_se[i, j] <- sd(costs) / sqrt(reps)
  }
  copied <- is.na(want_mean)
  want_mean[copied] <- want_mean[1, 1]
  want_se[copied] <- want_se[1, 1]
  se <- attr(grid, "std_error")
  expect_identical(dimnames(se), dimnames(grid))
  expect_identical(unname(unclass(grid)[, ]), want_mean)
  expect_equal(unname(se), want_se, tolerance = 1e-12)

  set.seed(41)
  single <- do.call(evaluate_policies, c(args, list(vac_fracs = 0.2, stop_threshs = 0,
                                                    mc_reps = 1)))
  expect_true(all(is.na(attr(single, "std_error"))))
})

# A 3 x 2 grid with chosen means and standard errors.
noisy_grid <- function(means, se) {
  grid <- grid_fixture(means)
  attr(grid, "std_error") <- matrix(se, nrow(grid), ncol(grid), byrow = TRUE,
                                    dimnames = dimnames(grid))
  grid
}

test_that("the summary names the rules within two standard errors of the cheapest", {
  cases <- list(
    # 40 +- 1 is cheapest; 42 +- 1 lies within 2 sqrt(2), 45 +- 1 does not
    list(means = c(100, 100, 42, 40, 45, 70), se = c(5, 5, 1, 1, 1, 1),
         near = c("0.5/0", "0.5/10")),
    # a wide interval takes in a far rule
    list(means = c(100, 100, 60, 40, 45, 70), se = c(5, 5, 1, 1, 1, 20),
         near = c("0.5/10", "1/10")),
    # without standard errors only the cheapest and its ties
    list(means = c(100, 100, 40, 40, 45, 70), se = NA, near = c("0.5/0", "0.5/10"))
  )
  for (case in cases) {
    s <- summary(noisy_grid(case$means, case$se))
    got <- paste(s$near_best$vac_frac, s$near_best$stop_thresh, sep = "/")
    expect_setequal(got, case$near)
    expect_identical(got[1], paste(s$vac_frac, s$stop_thresh, sep = "/"))
  }
  s <- summary(noisy_grid(c(100, 100, 42, 40, 45, 70), c(5, 5, 1, 1, 1, 1)))
  expect_output(print(s), "1 other rule within two standard errors of the cheapest")
  expect_output(print(s), "vac_frac = 0.5, stop_thresh = 0: 42 (s.e. 1)", fixed = TRUE)
  expect_output(print(noisy_grid(c(100, 100, 42, 40, 45, 70), c(5, 5, 1, 1, 1, 1))),
                "40 (1)", fixed = TRUE)
  expect_identical(as.data.frame(noisy_grid(1:6, c(6, 5, 4, 3, 2, 1)))$std_error, c(6, 5, 4, 3, 2, 1))
})

test_that("the heat map draws grids with and without standard errors", {
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  for (grid in list(grid_fixture(), noisy_grid(c(1000, 1000, 42, 40, 45, 70), 1))) {
    expect_identical(plot(grid), grid)
  }
})

adaptive_fixture <- function() {
  pol <- fixed_fraction_policy(30, c(0.1, 0.4))
  set.seed(8)
  evaluate_adaptive(pol, S0 = 25, I0 = 2, T = 30, trans_rate = 0.05, dispersion = 1,
                    recov_rate = 0.3, death_rate = 0.05, vac_cost = 1, death_cost = 50,
                    inf_cost = 2, mc_reps = 40)
}

test_that("an adaptive cost summarises, converts and plots its paths", {
  cost <- adaptive_fixture()
  s <- summary(cost)
  expect_s3_class(s, "summary.tivra_adaptive_cost")
  expect_identical(s$interval, cost$mean + c(-1.96, 1.96) * cost$std_error)
  expect_identical(unname(s$quantiles), quantile(cost$costs, c(0, 0.1, 0.5, 0.9, 1),
                                                 names = FALSE))
  expect_output(print(s), "95% interval")
  long <- as.data.frame(cost)
  expect_identical(long, data.frame(replicate = 1:40, final_cost = cost$costs))
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(cost), cost)
})
