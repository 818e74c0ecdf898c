# Daily recoveries beside new cases or the numbers ill, read through the
# pass over (I, S): against sums over every course of the epidemic, against
# the plain forward pass, and in fits to simulated outbreaks.

rates_of <- function(trans_rate, dispersion, recov_rate, death_rate, reporting = 1) {
  list(trans_rate = trans_rate, dispersion = dispersion, recov_rate = recov_rate,
       death_rate = death_rate, reporting = reporting)
}

recovery_cases <- list(
  list(what = "recoveries beside every case", S0 = 5, I0 = 2, rates = rates_of(0.3, 1.5, 0.3, 0.2),
       obs = list(infections = c(1L, 0L, 2L), recoveries = c(1L, 0L, 1L),
                  vaccinations = c(0L, 0L, 0L))),
  list(what = "recoveries and deaths", S0 = 5, I0 = 2, rates = rates_of(0.25, 2, 0.4, 0.3),
       obs = list(infections = c(1L, 0L, 1L, 0L), deaths = c(0L, 1L, 0L, 1L),
                  recoveries = c(1L, 0L, 1L, 0L), vaccinations = c(0L, 1L, 0L, 0L))),
  list(what = "days not observed", S0 = 4, I0 = 2, rates = rates_of(0.3, Inf, 0.4, 0.1),
       obs = list(infections = c(1L, NA, 1L, 0L), deaths = c(0L, NA, 1L, 0L),
                  recoveries = c(NA, 1L, 0L, 1L), vaccinations = c(0L, 1L, 0L, 0L))),
  list(what = "cases reported in part", S0 = 5, I0 = 1, rates = rates_of(0.35, 1, 0.3, 0.1, 0.6),
       obs = list(infections = c(1L, 0L, 2L), recoveries = c(0L, 1L, 1L),
                  vaccinations = c(0L, 0L, 0L))),
  list(what = "the ill seen in part", S0 = 4, I0 = 2, rates = rates_of(0.2, 2, 0.3, 0.2, 0.8),
       obs = list(infected = c(2L, 2L, 1L), deaths = c(0L, 0L, 1L), recoveries = c(0L, 1L, NA),
                  vaccinations = c(0L, 0L, 0L))),
  list(what = "Reed-Frost exits", S0 = 4, I0 = 1, rates = rates_of(0.5, 1, Inf, 0),
       obs = list(infections = c(2L, 1L, 0L), recoveries = c(1L, 2L, 1L),
                  vaccinations = c(0L, 0L, 0L)))
)

held_fit <- function(case) {
  suppressMessages(fit_epidemic(observed_frame(case$obs), S0 = case$S0, I0 = case$I0,
                                fixed = case$rates, threads = 1))
}

# The first k steps of an `obs` list.
obs_prefix <- function(obs, k) lapply(obs, function(x) if (is.null(x)) NULL else x[seq_len(k)])

test_that("the likelihood of recoveries equals the sum over every course of the epidemic", {
  for (case in recovery_cases) {
    args <- c(list(case$obs, case$S0, case$I0), unname(case$rates))
    brute <- do.call(ref_hidden_brute, args)
    plain <- do.call(ref_hidden_forward, args)
    expect_true(is.finite(brute), label = case$what)
    expect_equal(plain$loglik, brute, tolerance = 1e-12, label = case$what)
    fit <- held_fit(case)
    expect_s3_class(fit$data, "tivra_recovery_counts")
    expect_s3_class(fit$data, "tivra_hidden_counts")
    expect_equal(as.numeric(logLik(fit)), brute, tolerance = 1e-12, label = case$what)
    joint <- attr(infected_distribution(fit), "joint")
    expect_equal(unname(joint), unname(plain$joint), tolerance = 1e-12, label = case$what)
  }
})

test_that("the one-step-ahead law of the recoveries mixes binomials over the infecteds before", {
  for (case in recovery_cases[c(2, 3, 4, 5)]) {
    r <- case$rates
    p_recover <- (1 - exp(-(r$recov_rate + r$death_rate))) * r$recov_rate /
      (r$recov_rate + r$death_rate)
    args <- unname(r)
    pred <- predict(held_fit(case), level = 0.9)
    for (j in seq_along(case$obs$vaccinations)) {
      x <- case$obs$recoveries[j]
      if (is.na(x)) {
        expect_true(is.na(pred$recoveries_mean[j]), label = case$what)
        next
      }
      before <- do.call(ref_hidden_forward,
                        c(list(obs_prefix(case$obs, j - 1), case$S0, case$I0), args))$joint
      # Only the states the day's vaccinations leave possible.
      feasible <- before[, seq_len(ncol(before)) - 1 >= case$obs$vaccinations[j], drop = FALSE]
      margin <- rowSums(feasible) / sum(feasible)
      pmf <- Reduce(`+`, lapply(seq_along(margin) - 1, function(i) {
        margin[i + 1] * dbinom(0:(length(margin) - 1), i, p_recover)
      }))
      want <- law_summary(pmf, x, 0.9)
      got <- unlist(pred[j, paste0("recoveries_", names(want))])
      expect_equal(unname(got), unname(want), tolerance = 1e-10,
                   label = sprintf("%s, step %d", case$what, j))
      expect_identical(pred$recoveries_observed[j], x)
    }
  }
})

test_that("the pass over recoveries gives the same bits on any number of threads", {
  set.seed(8)
  path <- simulate_epidemic(S0 = 60, I0 = 3, T = 12, trans_rate = 0.02, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  counts <- case_counts(path, reporting = 0.7, deaths = FALSE, recoveries = TRUE)
  rates <- rates_of(0.02, 2, 0.3, 0.05, 0.7)
  one <- infected_distribution(rates, counts, threads = 1)
  many <- infected_distribution(rates, counts, threads = 3)
  expect_identical(attr(many, "joint"), attr(one, "joint"))
  expect_identical(fit_epidemic(counts, fixed = rates, threads = 3)$loglik,
                   fit_epidemic(counts, fixed = rates, threads = 1)$loglik)
})

test_that("recoveries of a simulated outbreak give back its exit rates, deaths counted or not", {
  set.seed(5)
  truth <- c(trans_rate = 0.006, recov_rate = 0.25, death_rate = 0.06)
  path <- simulate_epidemic(S0 = 150, I0 = 5, T = 25, trans_rate = truth[["trans_rate"]],
                            dispersion = Inf, recov_rate = truth[["recov_rate"]],
                            death_rate = truth[["death_rate"]])
  counts <- case_counts(path, recoveries = TRUE)
  expect_identical(counts$recoveries, as.integer(diff(path$recoveries)))
  without_deaths <- case_counts(path, deaths = FALSE, recoveries = TRUE)
  for (data in list(counts, without_deaths)) {
    fit <- fit_epidemic(data, fixed = list(dispersion = Inf), threads = 2)
    expect_identical(fit$convergence$verdict, "converged")
    est <- coef(fit)[names(truth)]
    se <- sqrt(diag(vcov(fit)))[names(truth)]
    expect_true(all(abs(est - truth) < 3 * se), label = paste(names(data), collapse = " "))
    expect_true(all(abs(est / truth - 1) < 0.35), label = paste(names(data), collapse = " "))
  }
  # No recovery counted puts recov_rate on its edge, as no death does
  # death_rate.
  none <- fit_epidemic(transform(counts, recoveries = 0L), S0 = 150, I0 = 5,
                       fixed = list(dispersion = Inf), threads = 2)
  expect_identical(names(none$boundary), "recov_rate")
  expect_identical(none$parameters[["recov_rate"]], 0)
  expect_gt(none$parameters[["death_rate"]], 0)
  # Without recoveries or deaths the exits cannot be split at all.
  expect_error(fit_epidemic(case_counts(path, deaths = FALSE), fixed = list(dispersion = Inf)),
               "cannot tell recoveries from deaths", class = "tivra_data_error")
})

test_that("recoveries that cannot happen are refused with the step, its counts and the rate", {
  # Reporting not part of the model, so every case is counted.
  rates <- rates_of(0.3, 1, 0.3, 0.1)[1:4]
  cases <- data.frame(
    what = c("more recoveries than infecteds", "recoveries and deaths beyond the infecteds",
             "a recovery with recov_rate 0"),
    stringsAsFactors = FALSE)
  cases$data <- list(data.frame(infections = c(0, 1), recoveries = c(3, 0)),
                     data.frame(infections = c(1, 0, 1), deaths = c(0, 2, 0),
                                recoveries = c(0, 2, 0)),
                     data.frame(infections = c(1, 0), recoveries = c(0, 1)))
  cases$fixed <- list(rates, rates, replace(rates, "recov_rate", 0))
  cases$step <- c(1L, 2L, 2L)
  cases$shown <- c("3 recoveries", "2 deaths, 2 recoveries", "1 recovery")
  cases$parameter <- c(NA, NA, "recov_rate")
  for (k in seq_len(nrow(cases))) {
    err <- expect_error(fit_epidemic(cases$data[[k]], S0 = 5, I0 = 2, fixed = cases$fixed[[k]]),
                        class = "tivra_impossible_data", label = cases$what[k])
    expect_identical(err$step, cases$step[k], label = cases$what[k])
    expect_match(conditionMessage(err), cases$shown[k], fixed = TRUE, label = cases$what[k])
    expect_identical(err$parameter, cases$parameter[k], label = cases$what[k])
    expect_error(infected_distribution(cases$fixed[[k]], cases$data[[k]], S0 = 5, I0 = 2),
                 "impossible under the rates given", class = "tivra_impossible_data")
  }
})

test_that("a fit to recoveries prints, predicts, gives residuals and plots", {
  set.seed(11)
  path <- simulate_epidemic(S0 = 80, I0 = 4, T = 15, trans_rate = 0.01, dispersion = Inf,
                            recov_rate = 0.3, death_rate = 0.05)
  counts <- case_counts(path, recoveries = TRUE)
  counts$recoveries[4] <- NA
  fit <- fit_epidemic(counts, fixed = list(dispersion = Inf), threads = 2)
  expect_output(print(fit), "with deaths and recoveries")
  expect_output(print(summary(fit, intervals = "wald")), "recov_rate")
  pred <- predict(fit)
  expect_identical(pred$recoveries_observed, counts$recoveries)
  expect_identical(names(pred)[1:2], c("time", "observed"))
  expect_true(all(c("deaths_mean", "recoveries_mean", "recoveries_p_value") %in% names(pred)))
  expect_true(is.na(pred$recoveries_mean[4]))
  expect_true(all(pred$recoveries_lower[-4] <= pred$recoveries_upper[-4]))
  set.seed(1)
  res <- residuals(fit, "recoveries")
  expect_length(res, nrow(counts))
  expect_identical(is.na(res), is.na(counts$recoveries))
  # The plot's last panel shows the recoveries, beside the laws or the
  # simulations.
  for (type in c("predictive", "simulated")) {
    set.seed(2)
    panels <- tivra:::fit_panels(fit, type, 30, 0.95)$panels
    last <- panels[[length(panels)]]
    expect_identical(last$title, "New recoveries per step")
    expect_equal(last$observed, counts$recoveries)
    if (type == "predictive") expect_identical(last$centre, pred$recoveries_mean)
    expect_true(all(last$lower <= last$upper, na.rm = TRUE))
    expect_false(all(is.na(last$centre)))
  }
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_silent(plot(fit, nsim = 20))
})

test_that("the reader takes recoveries as a count of their own", {
  data <- data.frame(infections = c(1, 0, 2), deaths = c(0, 1, 0))
  rates <- rates_of(0.3, 1.5, 0.3, 0.2)
  plain <- fit_epidemic(data, S0 = 5, I0 = 2, fixed = rates)
  # A column with no count in it observes nothing.
  none <- fit_epidemic(transform(data, recoveries = NA), S0 = 5, I0 = 2, fixed = rates)
  expect_false(inherits(none$data, "tivra_recovery_counts"))
  expect_identical(none$loglik, plain$loglik)
  # Recoveries take the pass over (I, S) without a message about days not observed.
  expect_silent(seen <- fit_epidemic(transform(data, recoveries = c(1, 0, 1)), S0 = 5, I0 = 2,
                                     fixed = rates))
  expect_true(seen$data$hidden)
  expect_output(print(seen), "with deaths and recoveries")
  expect_error(fit_epidemic(transform(data, recoveries = c(1, -1, 0)), S0 = 5, I0 = 2,
                            fixed = rates),
               "row 2, column `recoveries`", class = "tivra_argument_error")
  expect_error(fit_epidemic(transform(data, recoveries = c(1, 0, 1)), S0 = 5, I0 = 2,
                            fixed = c(rates[1:4], latent_rate = 0.5)),
               "counts no recoveries", class = "tivra_argument_error")
  expect_error(case_counts(simulate_epidemic(S0 = 5, I0 = 1, T = 3, trans_rate = 0.1,
                                             dispersion = 1, recov_rate = 0.3,
                                             death_rate = 0.1), recoveries = NA),
               "`recoveries`", class = "tivra_argument_error")
})

test_that("a forecast from counted recoveries starts from the law they leave", {
  set.seed(5)
  path <- simulate_epidemic(S0 = 9, I0 = 2, T = 5, trans_rate = 0.15, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.1)
  counted <- case_counts(path, recoveries = TRUE)
  held <- list(trans_rate = 0.15, dispersion = 2, recov_rate = 0.3, death_rate = 0.1)
  fit <- fit_epidemic(counted, S0 = 9, I0 = 2, fixed = held, threads = 1)
  got <- forecast(fit, days = 3, plan = "none", threads = 1)
  want <- ref_forecast(ref_today(fit), 3, held)
  # The forecast's grid runs to S0 + I0, the plain one to today's largest state.
  kept <- seq_len(nrow(want$infected))
  for (q in c("new_cases", "deaths", "infected", "susceptible")) {
    expect_equal(unname(got$laws[kept, , q]), want[[q]], tolerance = 1e-12, label = q)
    expect_true(all(got$laws[-kept, , q] == 0), label = q)
  }
  # Without the recoveries the same rates leave another law today.
  uncounted <- counted[setdiff(names(counted), "recoveries")]
  blind <- forecast(fit_epidemic(uncounted, S0 = 9, I0 = 2, fixed = held, threads = 1),
                    days = 3, plan = "none", threads = 1)
  expect_gt(max(abs(blind$laws[, 1, "infected"] - got$laws[, 1, "infected"])), 1e-3)
})
