rate_cases <- data.frame(
  trans_rate = c(0.01, 0.004, 0.08),
  dispersion = c(1.5, 0.3, Inf),
  recov_rate = c(0.3, 0.25, 0.1),
  death_rate = c(0.05, 0, 0.4)
)

# Two short vaccinated paths, so that every term of a step is exercised.
fixture_paths <- function() {
  set.seed(11)
  replicate_epidemics(2, S0 = 120, I0 = 4, T = 15, trans_rate = 0.01, dispersion = 1.5,
                      recov_rate = 0.3, death_rate = 0.05, vac_frac = 0.1,
                      start_time = 5)
}

at_rates <- function(case) as.list(case[c("trans_rate", "dispersion", "recov_rate",
                                           "death_rate")])

test_that("the log-likelihood of complete records is the sum of its binomial terms", {
  paths <- fixture_paths()
  pieces <- split(as.data.frame(paths), paths$replicate)
  for (k in seq_len(nrow(rate_cases))) {
    rates <- at_rates(rate_cases[k, ])
    expected <- sum(vapply(pieces, function(path) {
      do.call(ref_records_loglik, c(list(path), rates))
    }, 0))
    # Records that the rates give probability 0 are refused, not fitted.
    if (expected == -Inf) {
      expect_error(fit_epidemic(paths, fixed = rates), class = "tivra_impossible_data")
      next
    }
    fit <- fit_epidemic(paths, fixed = rates)
    expect_equal(as.numeric(logLik(fit)), expected, tolerance = 1e-12, info = k)
    expect_equal(attr(logLik(fit), "df"), 0)
  }
})

test_that("the forward algorithm equals a brute-force sum over the hidden infecteds", {
  counts <- data.frame(infections = c(2, 1, 3, 0, 1, 2), deaths = c(0, 1, 0, 1, 0, 0),
                       vaccinations = c(0, 2, 0, 1, 0, 3))
  for (k in seq_len(nrow(rate_cases))) {
    rates <- at_rates(rate_cases[k, ])
    if (rates$death_rate == 0) next
    for (with_deaths in c(TRUE, FALSE)) {
      data <- if (with_deaths) counts else counts[c("infections", "vaccinations")]
      expected <- do.call(ref_cases_loglik,
                          c(list(counts$infections, if (with_deaths) counts$deaths,
                                 counts$vaccinations, 20, 2), rates))
      fit <- fit_epidemic(data, S0 = 20, I0 = 2, fixed = rates)
      expect_equal(as.numeric(logLik(fit)), expected, tolerance = 1e-10,
                   info = paste(k, with_deaths))
    }
  }
})

test_that("impossible data are refused with the step, its counts and the rate that forbids them", {
  # One death from the first step's infecteds, and none can die.
  records <- data.frame(time = 0:2, S = c(10, 9, 9), I = c(2, 3, 2), recoveries = 0,
                        deaths = c(0, 0, 1), vaccinations = 0)
  dated <- data.frame(infections = c(1, 2, 0), date = as.Date("2024-03-01") + 0:2)
  held <- function(...) list(dispersion = 1, recov_rate = 0.3, ...)
  cases <- list(
    `cases, no transmission` = list(
      quote(fit_epidemic(dated, S0 = 50, I0 = 2, fixed = held(trans_rate = 0, death_rate = 0))),
      1, "trans_rate", "step 1 \\(2024-03-01\\), with 1 new infection, cannot happen: with `trans_rate` = 0 \\(held in `fixed`\\) nobody is infected"),
    `cases, a death none can die` = list(
      quote(fit_epidemic(data.frame(infections = c(0, 1), deaths = c(1, 0)), S0 = 5, I0 = 1,
                         fixed = held(trans_rate = 0.1, death_rate = 0))),
      1, "death_rate", "step 1, with 0 new infections, 1 death, cannot happen: with `death_rate` = 0"),
    `cases, a death where every leaver recovers` = list(
      quote(fit_epidemic(data.frame(infections = c(1, 0), deaths = c(0, 1)), S0 = 10, I0 = 1,
                         fixed = list(trans_rate = 0.1, dispersion = 1, recov_rate = Inf,
                                      death_rate = 0))),
      2, c("death_rate", "recov_rate"),
      "step 2, with 0 new infections, 1 death, cannot happen: with `death_rate` = 0 .* nobody dies, and with `recov_rate` = Inf .* every infected leaves within one step and recovers"),
    `reported cases, a late count` = list(
      quote(fit_epidemic(data.frame(infections = c(0, NA, 2)), S0 = 20, I0 = 2,
                         fixed = held(trans_rate = 0, death_rate = 0.1, reporting = 0.5))),
      3, "trans_rate", "step 3, with 2 new infections, cannot happen"),
    `counts of the ill, all counted` = list(
      quote(fit_epidemic(data.frame(infected = c(0, 2)), S0 = 2, I0 = 1,
                         fixed = held(trans_rate = 0.3, death_rate = 0.1, reporting = 1))),
      2, "reporting", "step 2, with 2 ill, cannot happen: with `reporting` = 1"),
    `onsets, no transmission` = list(
      quote(fit_epidemic(data.frame(infections = c(1, 1, 0)), S0 = 20, I0 = 1, E0 = 1,
                         fixed = list(trans_rate = 0, death_rate = 0.1, latent_rate = 0.3))),
      2, "trans_rate", "step 2, with 1 onset, cannot happen: with `trans_rate` = 0"),
    `onsets beyond the start` = list(
      quote(fit_epidemic(data.frame(infections = c(3, 1, 0)), S0 = 20, I0 = 1, E0 = 1,
                         fixed = list(death_rate = 0.1, latent_rate = 0.3))),
      1, NA_character_, "step 1, with 3 onsets, cannot happen: no course of the epidemic from the start \\(S0 = 20, I0 = 1, E0 = 1\\)"),
    `a start far beyond the data` = list(
      quote(fit_epidemic(dated, S0 = 50, I0 = 2, fixed = list(dispersion = Inf, death_rate = 0),
                         start = list(trans_rate = 1e7))),
      1, "trans_rate", "at `trans_rate` = 10,000,000 they have probability 0.* give `trans_rate` a start nearer the data"),
    `records, a death none can die` = list(
      quote(fit_epidemic(records, fixed = list(death_rate = 0))),
      2, "death_rate", "step 2, with 0 new infections, 1 leaver, 1 death, cannot happen: with `death_rate` = 0"),
    `a distribution under rates that forbid the counts` = list(
      quote(infected_distribution(list(trans_rate = 0, dispersion = 1, recov_rate = 0.3,
                                       death_rate = 0.05), data = dated, S0 = 50, I0 = 2)),
      1, "trans_rate", "impossible under the rates given .*step 1 \\(2024-03-01\\), with 1 new infection, cannot happen: with `trans_rate` = 0 nobody")
  )
  for (label in names(cases)) {
    case <- cases[[label]]
    err <- expect_error(eval(case[[1]]), case[[4]], class = "tivra_impossible_data",
                        label = label)
    expect_s3_class(err, "tivra_data_error")
    expect_identical(err$step, as.integer(case[[2]]), label = label)
    expect_identical(err$parameter, case[[3]], label = label)
  }
})

test_that("estimates from long simulated records land near the truth", {
  truth <- c(trans_rate = 0.003, dispersion = 2, recov_rate = 0.25, death_rate = 0.05)
  set.seed(5)
  paths <- replicate_epidemics(8, S0 = 400, I0 = 5, T = 60, model = as.list(truth))
  fit <- fit_epidemic(paths)
  z <- (log(coef(fit)) - log(truth)) / sqrt(diag(fit$vcov_log))
  expect_true(all(abs(z) < 3.5), info = paste(format(z), collapse = " "))
  # The exit rates are the closed forms of the pooled counts.
  steps <- fit$data$steps
  exit_rate <- -log(1 - sum(steps$left) / sum(steps$I))
  expect_equal(coef(fit)[["death_rate"]], exit_rate * sum(steps$died) / sum(steps$left))
  expect_equal(coef(fit)[["recov_rate"]] + coef(fit)[["death_rate"]], exit_rate)

  path <- paths[paths$replicate == 1, ]
  cases <- fit_epidemic(case_counts(path))
  z <- (log(coef(cases)) - log(truth)) / sqrt(diag(cases$vcov_log))
  expect_true(all(abs(z) < 3.5), info = paste(format(z), collapse = " "))
})

test_that("profile intervals end where the log-likelihood has dropped by the quantile", {
  paths <- fixture_paths()
  fit <- fit_epidemic(paths)
  ci <- confint(fit)
  half <- qchisq(0.95, 1) / 2
  for (nm in c("trans_rate", "recov_rate")) {
    for (end in ci[nm, ]) {
      refit <- fit_epidemic(paths, fixed = setNames(list(end), nm))
      expect_equal(fit$loglik - refit$loglik, half, tolerance = 1e-3, info = nm)
    }
  }
  expect_true(all(ci[, 1] < coef(fit) & coef(fit) < ci[, 2]))
  # An outbreak whose likelihood has a long ridge between the transmission
  # rate and a small dispersion, where a profile from its last point alone
  # stalls.
  set.seed(1007)
  ridge <- simulate_epidemic(S0 = 195, I0 = 5, T = 101, trans_rate = 0.003, dispersion = 2,
                             recov_rate = 0.25, death_rate = 0.05)
  ridge_fit <- fit_epidemic(ridge)
  for (end in confint(ridge_fit, "trans_rate")) {
    refit <- fit_epidemic(ridge, fixed = list(trans_rate = end))
    expect_equal(ridge_fit$loglik - refit$loglik, half, tolerance = 1e-3)
  }
  wald <- confint(fit, method = "wald")
  expect_equal(wald[, 1] < coef(fit), rep(TRUE, 4), ignore_attr = TRUE)
})

test_that("fixed parameters stay fixed and leave the estimates", {
  paths <- fixture_paths()
  fit <- fit_epidemic(paths, fixed = list(dispersion = 2, death_rate = 0.07))
  expect_identical(fit$parameters[["dispersion"]], 2)
  expect_identical(fit$parameters[["death_rate"]], 0.07)
  expect_named(coef(fit), c("trans_rate", "recov_rate"))
  expect_identical(dim(vcov(fit)), c(2L, 2L))
  expect_identical(attr(logLik(fit), "df"), 2L)

  cases <- case_counts(paths[paths$replicate == 1, ], deaths = FALSE)
  expect_error(fit_epidemic(cases), "cannot tell recoveries from deaths.*`death_rate`")
  fit <- fit_epidemic(cases, fixed = list(death_rate = 0.05))
  expect_identical(fit$parameters[["death_rate"]], 0.05)
  expect_named(coef(fit), c("trans_rate", "dispersion", "recov_rate"))
})

test_that("bad data get errors naming the row and the column", {
  path <- as.data.frame(fixture_paths())
  path <- path[path$replicate == 1, -1]
  broken <- list(
    list(col = "I", row = 3, value = -1, message = "row 3, column `I`: -1 is not a whole number"),
    list(col = "S", row = 4, value = NA, message = "row 4, column `S`: the value is missing"),
    list(col = "S", row = 6, value = path$S[5] + 1,
         message = "row 6, column `S`: susceptibles rose from"),
    list(col = "I", row = 5, value = path$I[5] + 1,
         message = "row 5, column `I`: the counts do not add up"),
    list(col = "deaths", row = 7, value = path$deaths[6] - 1,
         message = "row 7, column `deaths`: deaths fell from"),
    list(col = "time", row = 8, value = path$time[8] + 1,
         message = "row 8, column `time`: time jumps from 6 to 8"),
    list(col = "recoveries", row = 2:15, value = path$recoveries[2:15] + 1000,
         message = "row 2, column `recoveries`: 10.. recovered or died but only 4")
  )
  for (b in broken) {
    bad <- path
    bad[[b$col]][b$row] <- b$value
    expect_error(fit_epidemic(bad), b$message, info = b$col)
  }
  # Rows of a stack of paths count in the stack.
  paths <- fixture_paths()
  paths$S[15 + 3] <- -2
  expect_error(fit_epidemic(paths), "row 18, column `S`")
  expect_error(fit_epidemic(list(path, path[-3, ])), "`data\\[\\[2\\]\\]` row 3, column `time`")

  cases <- data.frame(infections = c(2, 3, 1), deaths = c(0, 1, 0))
  expect_error(fit_epidemic(cases), "give `S0` and `I0`")
  # A count may be missing (a step not observed); a vaccination may not.
  expect_error(fit_epidemic(transform(cases, vaccinations = c(0, NA, 0)), S0 = 50, I0 = 2),
               "row 2, column `vaccinations`: the value is missing")
  expect_error(fit_epidemic(transform(cases, deaths = c(3, 0, 0)), S0 = 50, I0 = 2),
               "row 1, column `deaths`: 3 died but at most 2 were infected")
  expect_error(fit_epidemic(cases, S0 = 5, I0 = 2),
               "row 3, column `infections`: infections and vaccinations so far \\(6\\)")
  expect_error(fit_epidemic(cases, S0 = 50, I0 = 2, fixed = list(beta = 1)), "`fixed`")
})

test_that("no overdispersion in the data is reported as the near-Poisson limit", {
  set.seed(3)
  paths <- replicate_epidemics(6, S0 = 300, I0 = 5, T = 40, trans_rate = 0.002,
                               dispersion = 1e4, recov_rate = 0.3, death_rate = 0.05)
  fit <- fit_epidemic(paths)
  expect_identical(fit$parameters[["dispersion"]], Inf)
  expect_match(fit$boundary[["dispersion"]], "near-Poisson")
  expect_output(print(fit), "dispersion = Inf \\(near-Poisson limit")
  poisson <- fit_epidemic(paths, fixed = list(dispersion = Inf))
  expect_equal(fit$loglik, poisson$loglik)
  expect_identical(unname(confint(fit, "dispersion")[, 2]), Inf)
  # Away from the estimate the profile may leave the Poisson limit, as a
  # refit with the end held fixed does.
  for (end in confint(fit, "trans_rate")) {
    refit <- fit_epidemic(paths, fixed = list(trans_rate = end))
    expect_equal(fit$loglik - refit$loglik, qchisq(0.95, 1) / 2, tolerance = 1e-3)
  }
  # Poisson contacts go to the other functions as they are.
  expect_silent(rates <- model_rates(fit))
  expect_identical(rates$dispersion, Inf)
})

test_that("a record without deaths puts death_rate on its boundary", {
  set.seed(4)
  path <- simulate_epidemic(S0 = 100, I0 = 3, T = 20, trans_rate = 0.01, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0)
  fit <- fit_epidemic(path)
  expect_identical(coef(fit)[["death_rate"]], 0)
  expect_true(is.na(vcov(fit)["death_rate", "death_rate"]))
  ci <- confint(fit, "death_rate")
  expect_identical(ci[1, 1], 0)
  refit <- fit_epidemic(path, fixed = list(death_rate = ci[1, 2]))
  expect_equal(fit$loglik - refit$loglik, qchisq(0.95, 1) / 2, tolerance = 1e-3)
})

test_that("model = supplies the four rates and refuses a second copy", {
  model <- list(trans_rate = 0.01, dispersion = 1.5, recov_rate = 0.3, death_rate = 0.05)
  set.seed(9)
  direct <- simulate_epidemic(S0 = 80, I0 = 3, T = 12, trans_rate = 0.01, dispersion = 1.5,
                              recov_rate = 0.3, death_rate = 0.05)
  set.seed(9)
  expect_identical(simulate_epidemic(S0 = 80, I0 = 3, T = 12, model = model), direct)
  expect_error(simulate_epidemic(S0 = 80, I0 = 3, T = 12, model = model, trans_rate = 0.1),
               "`model` and `trans_rate`")
  expect_error(simulate_epidemic(S0 = 80, I0 = 3, T = 12, model = list(trans_rate = 1)),
               "`model` must be")

  fit <- fit_epidemic(fixture_paths())
  pol <- optimal_policy(N = 10, vac_death_prob = 0, inf_cost = 1, vac_cost = 1,
                        death_cost = 10, method = "exact", model = fit)
  expect_identical(pol$params$trans_rate, fit$parameters[["trans_rate"]])
  set.seed(1)
  a <- evaluate_adaptive(pol, S0 = 8, I0 = 2, T = 10, mc_reps = 5, model = fit)
  expect_identical(a$params$dispersion, fit$parameters[["dispersion"]])
  set.seed(1)
  g <- evaluate_policies(S0 = 8, I0 = 2, T = 10, vac_fracs = 0.5, stop_threshs = 0,
                         mc_reps = 5, model = fit)
  expect_identical(attr(g, "params")$recov_rate, fit$parameters[["recov_rate"]])
})

test_that("the infecteds' distribution is the forward algorithm's filter", {
  counts <- data.frame(infections = c(2, 1, 3), deaths = c(0, 1, 0))
  rates <- list(trans_rate = 0.05, dispersion = 2, recov_rate = 0.3, death_rate = 0.2)
  fit <- fit_epidemic(counts, S0 = 20, I0 = 2, fixed = rates)
  all <- infected_distribution(fit, at = "all")
  expect_equal(unname(rowSums(all)), rep(1, 4))
  expect_identical(unname(all[1, ]), as.numeric(seq_len(ncol(all)) == 3))
  # The filter at the last step is the brute-force joint over the last
  # count of infecteds, normalised.
  last <- infected_distribution(fit)
  expect_equal(last$probability, unname(all[4, ]))
  expect_identical(attr(last, "S"), 14)
  ref_joint <- vapply(last$I, function(i) {
    # Paths of the leavers that end at i infecteds, with their probability.
    total <- 0
    p_exit <- 1 - exp(-0.5)
    for (e1 in 0:2) for (e2 in 0:(4 - e1)) for (e3 in 0:(5 - e1 - e2)) {
      I <- c(2, 2 - e1 + 2, 4 - e1 - e2 + 1)
      if (I[3] - e3 + 3 != i) next
      p <- 1
      for (j in 1:3) {
        e <- c(e1, e2, e3)[j]
        s <- c(20, 18, 17)[j]
        p <- p * dbinom(e, I[j], p_exit) * dbinom(counts$deaths[j], e, 0.4) *
          dbinom(counts$infections[j], s, ref_p_inf(I[j], 0.05, 2))
      }
      total <- total + p
    }
    total
  }, 0)
  expect_equal(last$probability, ref_joint / sum(ref_joint), tolerance = 1e-12)
})

test_that("drawn parameter sets keep the fixed ones and follow the estimates", {
  fit <- fit_epidemic(fixture_paths(), fixed = list(dispersion = 2))
  set.seed(1)
  draws <- draw_parameters(fit, 4000)
  expect_named(draws, c("trans_rate", "dispersion", "recov_rate", "death_rate"))
  expect_true(all(draws$dispersion == 2))
  free <- names(coef(fit))
  expect_equal(colMeans(log(draws[free])), log(coef(fit)), tolerance = 0.02)
  expect_equal(cov(log(draws[free])), fit$vcov_log, tolerance = 0.1, ignore_attr = TRUE)
  expect_error(draw_parameters(fit, 0), "`n`")

  # The bootstrap refits to records simulated from the fit, without the
  # vaccinations that the records had.
  expect_error(draw_parameters(fit, 2, "bootstrap"), "without vaccinations")
  set.seed(2)
  plain <- replicate_epidemics(2, S0 = 150, I0 = 4, T = 25, trans_rate = 0.008,
                               dispersion = 2, recov_rate = 0.3, death_rate = 0.05)
  boot_fit <- fit_epidemic(plain, fixed = list(death_rate = 0.05))
  set.seed(3)
  boot <- draw_parameters(boot_fit, 30, "bootstrap")
  expect_identical(dim(boot), c(30L, 4L))
  expect_true(all(boot$death_rate == 0.05))
  expect_equal(median(boot$recov_rate), coef(boot_fit)[["recov_rate"]], tolerance = 0.1)
})

test_that("the generics answer as for a glm", {
  fit <- fit_epidemic(fixture_paths())
  expect_identical(nobs(fit), 28L)
  expect_equal(AIC(fit), -2 * fit$loglik + 8)
  expect_equal(BIC(fit), -2 * fit$loglik + 4 * log(28))
  s <- summary(fit, intervals = "wald")
  expect_equal(s$coefficients$std_error, unname(sqrt(diag(vcov(fit)))))
  expect_output(print(s), "Wald")
  sims <- simulate(fit, nsim = 3, seed = 1)
  expect_s3_class(sims, "tivra_paths")
  expect_identical(attr(sims, "params")$trans_rate, fit$parameters[["trans_rate"]])
  pdf(NULL)
  on.exit(dev.off())
  expect_identical(plot(fit, nsim = 5), fit)
})

test_that("degenerate optima get a verdict, the reason and what to do", {
  no_exit <- list(death_rate = 0, recov_rate = 0.3)
  cases <- list(
    list(counts = c(0, 0, 20, 0, 0, 0), S0 = 100, I0 = 1, fixed = no_exit,
         reason = "`trans_rate` runs away to 1,000,000", advice = "`trans_rate` or `dispersion`"),
    list(counts = c(0, 15, 0, 0, 10, 0), S0 = 100, I0 = 1, fixed = no_exit,
         reason = "reports as singular convergence \\(7\\)", advice = "bounds"),
    list(counts = c(2, 2, 3, 2), S0 = 100, I0 = 2, fixed = no_exit,
         reason = "standard error of `trans_rate` \\(.*\\) is far above its estimate",
         advice = "`trans_rate` or `dispersion`"),
    # One step with a death: recoveries and deaths trade off along a ridge.
    list(counts = 3, deaths = 1, S0 = 100, I0 = 2, fixed = list(),
         reason = "flat along `recov_rate`", advice = "bounds = list\\(recov_rate = c\\(0.05, 1\\)")
  )
  for (k in seq_along(cases)) {
    cs <- cases[[k]]
    data <- data.frame(infections = cs$counts)
    if (!is.null(cs$deaths)) data$deaths <- cs$deaths
    fit <- fit_epidemic(data, S0 = cs$S0, I0 = cs$I0, fixed = cs$fixed)
    expect_identical(fit$convergence$verdict, "degenerate", info = k)
    expect_match(fit$convergence$reason, cs$reason, info = k)
    expect_match(fit$convergence$advice, cs$advice, info = k)
    expect_output(print(fit), "DEGENERATE OPTIMUM: .*\nWhat to do: hold", info = k)
  }
  # A proper optimum with the optimiser's own singular-convergence code is
  # converged, and says why.
  counts <- data.frame(infections = c(5, 5, 15, 14, 5, 9, 2, 1, 1, 1, 1, 0, 0, 0))
  fit <- fit_epidemic(counts, S0 = 60, I0 = 2, fixed = list(death_rate = 0))
  expect_identical(fit$convergence$message, "singular convergence (7)")
  expect_identical(fit$convergence$verdict, "converged")
  expect_match(fit$convergence$reason, "singular convergence \\(7\\), but the curvature")
  expect_output(print(fit), "; converged$")
  far <- fit_epidemic(counts, S0 = 60, I0 = 2, fixed = list(death_rate = 0),
                      start = list(trans_rate = 0.001, dispersion = 50, recov_rate = 1))
  expect_lte(far$loglik, fit$loglik + 1e-8)
})

test_that("an exit rate pushed to 0 stops the fit with what to do, and bounds hold it", {
  slow <- data.frame(infections = c(1, 2, 1, 3, 2, 4))
  expect_error(fit_epidemic(slow, S0 = 100, I0 = 2, fixed = list(death_rate = 0)),
               paste("The data push `recov_rate` to 0, and with `death_rate` = 0 nobody ever",
                     "leaves.*Hold `recov_rate` in `fixed`.*bounds = list\\(recov_rate"))
  fit <- fit_epidemic(slow, S0 = 100, I0 = 2, fixed = list(death_rate = 0),
                      bounds = list(recov_rate = c(0.05, 1)))
  expect_identical(coef(fit)[["recov_rate"]], 0.05)
  expect_match(fit$boundary[["recov_rate"]], "on its lower bound 0.05")
  expect_output(print(fit), "Bounds: recov_rate in \\[0.05, 1\\]")
  simulate(fit, 1)
  ci <- confint(fit, "recov_rate")
  expect_identical(ci[1, 1], 0.05)
  expect_lte(ci[1, 2], 1)
  # Parameters the data say nothing about are no estimates.
  expect_error(fit_epidemic(data.frame(infections = 3), S0 = 100, I0 = 2,
                            fixed = list(death_rate = 0)),
               "The data say nothing about `recov_rate`.*exits show only in later steps.*`fixed`")
})

test_that("bounds and start are honoured and checked", {
  paths <- fixture_paths()
  free <- fit_epidemic(paths)
  fit <- fit_epidemic(paths, bounds = list(dispersion = c(0.1, 1), trans_rate = c(0, Inf)))
  expect_identical(coef(fit)[["dispersion"]], 1)
  expect_gt(free$parameters[["dispersion"]], 1)
  expect_lt(fit$loglik, free$loglik)
  # Far starts lead to the same optimum.
  started <- fit_epidemic(paths, start = list(trans_rate = 1e-4, dispersion = 50))
  expect_identical(started$model$start[["trans_rate"]], 1e-4)
  expect_equal(coef(started), coef(free), tolerance = 1e-4)
  bad <- list(
    list(list(bounds = list(recov_rate = c(1, 0.5))), "`bounds` must give each range as c\\(lower, upper\\); `bounds\\$recov_rate` is c\\(1, 0.5\\), its lower end above its upper end\\."),
    list(list(bounds = list(recov_rate = c(0, 0))), "`bounds` must give each parameter a range c\\(lower, upper\\) with 0 <= lower < upper .*; `bounds\\$recov_rate` is c\\(0, 0\\)\\."),
    list(list(bounds = list(beta = c(0, 1))), "`bounds` names `beta`, which is no parameter of the fit; the parameters are `trans_rate`, "),
    list(list(start = list(0.1)), "`start` must be a named list; element 1 has no name"),
    list(list(fixed = list(dispersion = 1, dispersion = 2)), "`fixed` names `dispersion` more than once"),
    list(list(bounds = list(dispersion = c(0, 1)), fixed = list(dispersion = 2)), "`dispersion` is held in `fixed`"),
    list(list(start = list(trans_rate = -1)), "`start` must hold finite numbers above 0 .*; `start\\$trans_rate` must be above 0, not -1\\."),
    list(list(start = list(dispersion = 5), bounds = list(dispersion = c(0.1, 1))), "`start\\$dispersion` must be between 0.1 and 1, not 5\\."),
    list(list(fixed = list(dispersion = 1e5)), "`fixed\\$dispersion` must be .* at most 10000 .* It may also be Inf")
  )
  for (b in bad) expect_error(do.call(fit_epidemic, c(list(paths), b[[1]])), b[[2]])
})

test_that("counts that run the exit rate to Inf give the Reed-Frost model, which every function takes", {
  fit <- fit_epidemic(data.frame(infections = c(3, 5, 8, 6)), S0 = 100, I0 = 2,
                      fixed = list(death_rate = 0))
  expect_identical(coef(fit)[["recov_rate"]], Inf)
  expect_match(fit$boundary[["recov_rate"]], "Reed-Frost")
  reed_frost <- fit_epidemic(data.frame(infections = c(3, 5, 8, 6)), S0 = 100, I0 = 2,
                             fixed = list(death_rate = 0, recov_rate = Inf))
  expect_equal(fit$loglik, reed_frost$loglik, tolerance = 1e-10)
  expect_identical(unname(confint(fit, "recov_rate")[, 2]), Inf)
  expect_true(all(simulate(fit, 5, seed = 1)$recoveries >= 0))
  rec <- recommend_vaccination(fit, vac_cost = 1, death_cost = 50, inf_cost = 2, threads = 1)
  expect_s3_class(rec, "tivra_recommendation")

  # Records in which every infected left within one step, and none died.
  set.seed(5)
  path <- simulate_epidemic(S0 = 300, I0 = 5, T = 15, trans_rate = 0.005, dispersion = 2,
                            recov_rate = Inf, death_rate = 0)
  fit <- fit_epidemic(path)
  expect_identical(fit$parameters[c("recov_rate", "death_rate")],
                   c(recov_rate = Inf, death_rate = 0))
  expect_identical(fit$convergence$verdict, "converged")
  expect_equal(coef(fit)[["trans_rate"]], 0.005, tolerance = 0.2)
  draws <- draw_parameters(fit, 3)
  expect_true(all(draws$recov_rate == Inf))
  expect_s3_class(sweep_scenarios(draws, "path", S0 = 50, I0 = 2, T = 10, vac_cost = 1,
                                  death_cost = 5, inf_cost = 1, seed = 1), "tivra_sweep")
  # With some of them dead both exit rates would be Inf.
  path$deaths[3:15] <- path$deaths[3:15] + 1L
  path$recoveries[3:15] <- path$recoveries[3:15] - 1L
  expect_error(fit_epidemic(path), "Every infected left within one step .* and some died")
})

test_that("no parameter sets are drawn from a degenerate optimum", {
  fit <- fit_epidemic(data.frame(infections = c(0, 0, 20, 0, 0, 0)), S0 = 100, I0 = 1,
                      fixed = list(death_rate = 0, recov_rate = 0.3))
  expect_error(draw_parameters(fit, 5), "optimum is degenerate .*runs away.*hold `trans_rate`")
})

test_that("a large population fits, and data impossible under every rate stop the fit", {
  set.seed(1)
  path <- simulate_epidemic(S0 = 1e6, I0 = 5, T = 15, trans_rate = 2e-7, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  fit <- fit_epidemic(case_counts(path))
  expect_gt(coef(fit)[["trans_rate"]], 0)
  expect_true(is.finite(fit$loglik))
  # The one infected leaves in the first step, so nobody can cause the
  # second step's cases, whatever `trans_rate` is.
  err <- expect_error(fit_epidemic(data.frame(infections = c(0, 3)), S0 = 50, I0 = 1,
                                   fixed = list(recov_rate = Inf, death_rate = 0)),
                      paste("step 2, with 3 new infections, cannot happen: with `recov_rate` =",
                            "Inf \\(held in `fixed`\\) every infected leaves within one step"),
                      class = "tivra_impossible_data")
  expect_identical(err$parameter, "recov_rate")
})

test_that("profiles run side by side give the serial intervals, and say so", {
  fit <- fit_epidemic(fixture_paths(), fixed = list(death_rate = 0.05))
  serial <- confint(fit, cores = 1)
  skip_on_os("windows")
  expect_identical(confint(fit, cores = 3), serial)
  said <- capture_messages(confint(fit, c("trans_rate", "recov_rate"), cores = 2,
                                   progress = TRUE))
  expect_match(said[1], "Profiling the log-likelihood of 2 parameters on 2 cores.*method = \"wald\"")
  expect_match(said[2:3], "`(trans_rate|recov_rate)` done \\([12] of 2")
  expect_message(summary(fit, cores = 1), "summary\\(fit, intervals = \"wald\"\\)")
  expect_silent(summary(fit, intervals = "wald"))
})

test_that("a fit with nothing estimated prints, summarises and gives an empty confint()", {
  counts <- data.frame(infections = c(1, 2, 0, 3, 2, 1))
  fit <- fit_epidemic(counts, S0 = 50, I0 = 2,
                      fixed = list(trans_rate = 0.01, dispersion = Inf, recov_rate = 0.3,
                                   death_rate = 0))
  for (method in c("profile", "wald")) {
    ci <- confint(fit, method = method)
    expect_identical(dim(ci), c(0L, 2L))
    expect_identical(colnames(ci), c("2.5 %", "97.5 %"))
  }
  expect_identical(nrow(summary(fit)$coefficients), 0L)
  expect_output(print(summary(fit)), "Fixed:  trans_rate = 0.01")
  expect_output(print(fit), "on 0 parameters")
  expect_error(confint(fit, "trans_rate"), "`parm` must be empty: the fit estimated nothing",
               class = "tivra_argument_error")
})

test_that("a list of rates with latent_rate and E0 reads the counts as onsets", {
  counts <- data.frame(infections = c(1, 2, 0, 3, 2, 1))
  rates <- list(trans_rate = 0.05, dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                latent_rate = 0.3)
  fit <- fit_epidemic(counts, S0 = 50, I0 = 2, E0 = 2, fixed = rates)
  from_list <- infected_distribution(c(rates, E0 = 2), data = counts, S0 = 50, I0 = 2)
  expect_identical(from_list, infected_distribution(fit))
  expect_identical(nrow(from_list), 55L)
})

test_that("bounds and a start beyond the usual search range widen it", {
  counts <- data.frame(infections = c(1, 2, 0, 3, 2, 1))
  # Contacts this overdispersed make a transmission rate of millions plausible.
  held <- list(dispersion = 0.01, death_rate = 0, recov_rate = 0.3)
  bounded <- fit_epidemic(counts, S0 = 50, I0 = 2, fixed = held,
                          bounds = list(trans_rate = c(2e6, 3e6)))
  expect_identical(coef(bounded)[["trans_rate"]], 2e6)
  expect_match(bounded$boundary[["trans_rate"]], "on its lower bound")
  free <- fit_epidemic(counts, S0 = 50, I0 = 2, fixed = held)
  started <- fit_epidemic(counts, S0 = 50, I0 = 2, fixed = held,
                          start = list(trans_rate = 5e6))
  expect_identical(started$model$start[["trans_rate"]], 5e6)
  expect_equal(coef(started), coef(free), tolerance = 1e-6)
})
