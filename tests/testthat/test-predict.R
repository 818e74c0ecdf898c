# One-step-ahead laws, residuals and the fit's plot, against a plain forward
# filter and against sums over every hidden path.

all_fixed <- function(rates) rates[c("trans_rate", "dispersion", "recov_rate", "death_rate")]

held_fit <- function(o) {
  data <- data.frame(infections = o$infections, vaccinations = o$vaccinations)
  if (!is.null(o$deaths)) data$deaths <- o$deaths
  fit_epidemic(data, S0 = o$S0, I0 = o$I0, fixed = all_fixed(o))
}

predictive_cases <- list(
  list(what = "deaths seen", infections = c(1, 2, 0, 1), deaths = c(0, 1, 0, 1),
       vaccinations = c(0, 0, 0, 0), S0 = 8, I0 = 2, trans_rate = 0.2, dispersion = 1.5,
       recov_rate = 0.3, death_rate = 0.2),
  list(what = "deaths unseen", infections = c(1, 2, 0, 1), deaths = NULL,
       vaccinations = c(0, 0, 0, 0), S0 = 8, I0 = 2, trans_rate = 0.2, dispersion = 1.5,
       recov_rate = 0.3, death_rate = 0.2),
  list(what = "Poisson contacts", infections = c(2, 1, 1), deaths = c(0, 0, 1),
       vaccinations = c(0, 0, 0), S0 = 7, I0 = 1, trans_rate = 0.3, dispersion = Inf,
       recov_rate = 0.4, death_rate = 0.1),
  list(what = "vaccinations", infections = c(1, 1, 0), deaths = c(0, 0, 1),
       vaccinations = c(1, 2, 0), S0 = 9, I0 = 3, trans_rate = 0.1, dispersion = 0.8,
       recov_rate = 0.2, death_rate = 0.3)
)

test_that("the one-step-ahead laws of case counts match a plain forward filter", {
  set.seed(5)
  path <- simulate_epidemic(S0 = 60, I0 = 3, T = 16, trans_rate = 0.02, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.1)
  counts <- case_counts(path)
  simulated <- list(what = "a simulated outbreak", infections = counts$infections,
                    deaths = counts$deaths, vaccinations = counts$vaccinations, S0 = 60,
                    I0 = 3, trans_rate = 0.02, dispersion = 2, recov_rate = 0.3,
                    death_rate = 0.1)
  for (o in c(predictive_cases, list(simulated))) {
    ref <- do.call(ref_one_step, o[names(formals(ref_one_step))])
    for (level in c(0.95, 0.5)) {
      pred <- predict(held_fit(o), level = level)
      for (what in names(Filter(Negate(is.null), ref))) {
        prefix <- if (what == "deaths") "deaths_" else ""
        x <- o[[what]]
        want <- t(vapply(seq_along(x), function(j) law_summary(ref[[what]][j, ], x[j], level),
                         numeric(5)))
        got <- as.matrix(pred[paste0(prefix, colnames(want))])
        expect_equal(unname(got), unname(want), tolerance = 1e-10,
                     label = sprintf("%s, %s at level %g", o$what, what, level))
        expect_identical(pred[[paste0(prefix, "observed")]], as.integer(x))
      }
    }
  }
})

test_that("the one-step-ahead laws equal sums over every hidden path", {
  for (o in predictive_cases) {
    pred <- predict(held_fit(o))
    args <- o[names(formals(ref_cases_loglik))]
    # P(count of step j = k | counts before j) as a ratio of two brute-force
    # likelihoods, the other count of step j left unobserved.
    law_of <- function(j, what) {
      before <- args
      before[c("infections", "deaths", "vaccinations")] <- list(
        o$infections[seq_len(j - 1)], o$deaths[seq_len(j - 1)], o$vaccinations[seq_len(j - 1)])
      past <- do.call(ref_cases_loglik, before)
      top <- if (what == "infections") o$S0 else o$I0 + sum(o$infections)
      vapply(0:top, function(k) {
        now <- args
        now$infections <- c(o$infections[seq_len(j - 1)], if (what == "infections") k else NA)
        if (!is.null(o$deaths)) {
          now$deaths <- c(o$deaths[seq_len(j - 1)], if (what == "deaths") k else NA)
        }
        now$vaccinations <- o$vaccinations[seq_len(j)]
        exp(do.call(ref_cases_loglik, now) - past)
      }, 0)
    }
    for (what in c("infections", if (!is.null(o$deaths)) "deaths")) {
      prefix <- if (what == "deaths") "deaths_" else ""
      for (j in seq_along(o$infections)) {
        pmf <- law_of(j, what)
        expect_equal(sum(pmf), 1, tolerance = 1e-12)
        want <- law_summary(pmf, o[[what]][j], 0.95)
        got <- unlist(pred[j, paste0(prefix, names(want))])
        expect_equal(unname(got), unname(want), tolerance = 1e-10,
                     label = sprintf("%s, %s of step %d", o$what, what, j))
      }
    }
  }
})

test_that("without death counts the masses of the observed counts multiply to the likelihood", {
  set.seed(8)
  path <- simulate_epidemic(S0 = 150, I0 = 2, T = 25, trans_rate = 0.008, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0.05)
  fit <- fit_epidemic(case_counts(path, deaths = FALSE), fixed = list(death_rate = 0.05))
  expect_equal(sum(log(predict(fit)$probability)), as.numeric(logLik(fit)),
               tolerance = 1e-10)
})

test_that("complete records get the binomial laws of each step given its state", {
  rates <- list(trans_rate = 0.05, dispersion = 2, recov_rate = 0.3, death_rate = 0.1)
  set.seed(3)
  paths <- do.call(replicate_epidemics, c(list(2, S0 = 30, I0 = 2, T = 8), rates))
  fit <- fit_epidemic(paths, fixed = rates)
  pred <- predict(fit)
  expect_identical(pred$path, rep(1:2, each = 7))
  expect_identical(pred$time, rep(1:7, 2))
  rows <- do.call(rbind, lapply(split(as.data.frame(paths), paths$replicate), function(p) {
    j <- seq_len(nrow(p) - 1)
    u <- diff(p$vaccinations)
    data.frame(n = p$S[j] - p$S[j + 1] - u, trials = p$S[j] - u,
               p = ref_p_inf(p$I[j], rates$trans_rate, rates$dispersion),
               d = diff(p$deaths), I = p$I[j])
  }))
  p_death <- (1 - exp(-0.4)) * 0.1 / 0.4
  expect_equal(pred$probability, dbinom(rows$n, rows$trials, rows$p), tolerance = 1e-12)
  expect_equal(pred$upper, qbinom(0.975, rows$trials, rows$p))
  expect_equal(pred$deaths_mean, rows$I * p_death, tolerance = 1e-12)
  expect_equal(pred$deaths_probability, dbinom(rows$d, rows$I, p_death), tolerance = 1e-12)
})

test_that("randomised quantile residuals are reproducible and uniform under the model", {
  rates <- list(trans_rate = 0.03, dispersion = 1.5, recov_rate = 0.3, death_rate = 0.1)
  set.seed(12)
  u <- unlist(lapply(1:150, function(k) {
    path <- do.call(simulate_epidemic, c(list(S0 = 40, I0 = 2, T = 9), rates))
    fit <- fit_epidemic(case_counts(path), fixed = rates)
    pnorm(c(residuals(fit), residuals(fit, "deaths")))
  }))
  # The draws are iid uniform exactly when the laws are those of the data.
  expect_gt(suppressWarnings(stats::ks.test(u, "punif"))$p.value, 0.01)

  path <- do.call(simulate_epidemic, c(list(S0 = 40, I0 = 2, T = 9), rates))
  fit <- fit_epidemic(case_counts(path), fixed = rates)
  set.seed(4)
  first <- residuals(fit)
  set.seed(4)
  expect_identical(residuals(fit), first)
  expect_false(identical(residuals(fit), first))
  laws <- tivra:::one_step_laws(fit, numeric(0))$infections
  u <- pnorm(first)
  expect_true(all(u >= laws[, "below"] - 1e-12 & u <= laws[, "below"] + laws[, "at"] + 1e-12))
})

test_that("far-out counts keep their tails, and impossible ones end the laws", {
  rates <- list(trans_rate = 0.001, dispersion = Inf, recov_rate = 0.5, death_rate = 0)
  fit <- fit_epidemic(data.frame(infections = c(0, 30, 1)), S0 = 100, I0 = 1, fixed = rates)
  pred <- predict(fit)
  # 30 cases where about 0.1 are expected: a tail near 1e-50, not 1 - 1.
  expect_lt(pred$p_value[2], 1e-40)
  expect_gt(pred$p_value[2], 0)
  set.seed(1)
  r <- residuals(fit)
  expect_true(is.finite(r[2]) && r[2] > 10)

  # A death where the death rate is 0: the step's law gives it no chance,
  # and the steps after it have no law given the data.
  # The fit refuses such counts, so the rate is set after a fit.
  dead <- fit_epidemic(data.frame(infections = c(1, 1, 0), deaths = c(0, 1, 0)), S0 = 20,
                       I0 = 2, fixed = list(trans_rate = 0.05, dispersion = 1,
                                            recov_rate = 0.3, death_rate = 0.01))
  dead$parameters[["death_rate"]] <- 0
  pred <- predict(dead)
  expect_identical(pred$deaths_probability[2], 0)
  expect_identical(pred$deaths_p_value[2], 0)
  laws <- setdiff(names(pred), c("time", "observed", "deaths_observed"))
  expect_true(all(is.na(pred[3, laws])))
  expect_false(anyNA(pred[1:2, laws]))
  expect_identical(residuals(dead, "deaths")[2:3], c(Inf, NA))
})

test_that("predictions carry the data's dates", {
  fit <- held_fit(predictive_cases[[1]])
  fit$data$date <- as.Date("2001-03-01") + 0:3
  pred <- predict(fit)
  expect_identical(names(pred)[1:3], c("time", "date", "observed"))
  expect_identical(pred$date, fit$data$date)
  panels <- tivra:::fit_panels(fit, "predictive", 10, 0.95)
  expect_identical(panels$xlab, "date")
  expect_identical(panels$panels[[1]]$x, fit$data$date)
})

test_that("predict and residuals refuse what they cannot give", {
  fit <- held_fit(predictive_cases[[2]])
  expect_error(predict(fit, level = 1), "`level` must be a number strictly between 0 and 1",
               fixed = TRUE)
  expect_error(predict(fit, level = "a"), "`level` must be a finite number", fixed = TRUE)
  expect_error(residuals(fit, "deaths"), "`count` is \"deaths\" but the fit had no death",
               fixed = TRUE)
  expect_error(residuals(fit, "recoveries"),
               "`count` is \"recoveries\" but the fit had no recovery", fixed = TRUE)
  expect_error(residuals(fit, "onsets"), "`count` must be one of", fixed = TRUE)
})

test_that("the plot's panels hold every count and the band the laws give", {
  # Counts far above the fit's expectation: the panels grow to show them.
  rates <- list(trans_rate = 0.002, dispersion = 1, recov_rate = 0.5, death_rate = 0.1)
  data <- data.frame(infections = c(0, 40, 2, 60, 1), deaths = c(0, 0, 5, 0, 9))
  fit <- fit_epidemic(data, S0 = 200, I0 = 3, fixed = rates)
  pred <- predict(fit)
  for (type in c("predictive", "simulated")) {
    drawn <- tivra:::fit_panels(fit, type, 20, 0.95)
    expect_identical(vapply(drawn$panels, `[[`, "", "title"),
                     c("New cases per step", if (type == "predictive")
                       "Cumulative cases, simulated from the start" else "Cumulative cases",
                       "New deaths per step"))
    for (panel in drawn$panels) {
      expect_true(all(panel$observed >= panel$ylim[1] & panel$observed <= panel$ylim[2]))
      expect_true(all(panel$upper <= panel$ylim[2], na.rm = TRUE))
    }
  }
  drawn <- tivra:::fit_panels(fit, "predictive", 20, 0.95)
  cases <- drawn$panels[[1]]
  expect_identical(cases$lower, pred$lower)
  expect_equal(cases$centre, pred$mean)
  expect_identical(cases$outside, pred$observed < pred$lower | pred$observed > pred$upper)
  cumulative <- drawn$panels[[2]]
  expect_identical(cumulative$observed, 3 + cumsum(pred$observed))
  expect_length(tivra:::fit_panels(held_fit(predictive_cases[[2]]), "predictive", 5,
                                   0.95)$panels, 2)
})

test_that("the simulated view keeps epidemics that last to the last case, and says when few do", {
  rates <- list(trans_rate = 0.001, dispersion = 1, recov_rate = 3, death_rate = 0)
  late <- fit_epidemic(data.frame(infections = c(rep(0, 14), 1)), S0 = 50, I0 = 1,
                       fixed = rates)
  set.seed(2)
  expect_warning(drawn <- tivra:::fit_panels(late, "simulated", 5, 0.95), NA)
  expect_match(drawn$note, paste("Only 0 of 100 epidemics simulated from the fit had not",
                                 "died out before step 15"), fixed = TRUE)
  expect_true(all(is.na(drawn$panels[[1]]$lower)))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  expect_warning(plot(late, nsim = 5, type = "simulated"), "the band shows none")

  # Everyone leaves after one step, so an epidemic that lasts to step 4
  # has new cases in each of the steps before.
  rates <- list(trans_rate = 0.05, dispersion = 2, recov_rate = 50, death_rate = 0)
  chain <- fit_epidemic(data.frame(infections = c(1, 1, 1, 1, 0)), S0 = 30, I0 = 2,
                        fixed = rates)
  set.seed(3)
  sims <- tivra:::surviving_simulations(chain, 30, chain$data$counts$infections)
  expect_null(sims$note)
  expect_identical(sims$kept, 30L)
  expect_identical(dim(sims$counts$cases), c(5L, 30L))
  expect_true(all(sims$counts$cases[1:3, ] > 0))
  expect_false(all(sims$counts$cases[4, ] > 0))
})

test_that("plot draws both views of both kinds of fit and checks its arguments", {
  fit <- held_fit(predictive_cases[[1]])
  set.seed(1)
  records <- fit_epidemic(simulate_epidemic(S0 = 40, I0 = 3, T = 12, trans_rate = 0.04,
                                            dispersion = 1, recov_rate = 0.3,
                                            death_rate = 0.1))
  pdf(NULL)
  on.exit(dev.off(), add = TRUE)
  op <- par(no.readonly = TRUE)
  for (f in list(fit, records)) {
    expect_identical(plot(f), f)
    expect_identical(suppressWarnings(plot(f, nsim = 5, main = "here", type = "simulated")), f)
  }
  expect_identical(par(no.readonly = TRUE), op)
  expect_error(plot(fit, type = "fitted"), "`type` must be one of", fixed = TRUE)
  expect_error(plot(fit, level = 0), "`level` must be a number strictly between", fixed = TRUE)
  expect_error(plot(fit, nsim = 0), "`nsim` must be a whole number", fixed = TRUE)
  expect_error(plot(fit, main = 3), "`main` must be a single string or NULL", fixed = TRUE)
})

test_that("the cumulative band is the count's law from the start, not re-based on the data", {
  rates <- list(trans_rate = 0.002, dispersion = 1, recov_rate = 0.5, death_rate = 0.1)
  far <- fit_epidemic(data.frame(infections = c(0, 40, 2, 60, 1)), S0 = 200, I0 = 3,
                      fixed = rates)
  near <- fit_epidemic(data.frame(infections = c(1, 0, 1, 0, 0)), S0 = 200, I0 = 3,
                       fixed = rates)
  band <- function(fit) {
    set.seed(9)
    panel <- tivra:::fit_panels(fit, "predictive", 200, 0.95)$panels[[2]]
    expect_match(panel$title, "simulated from the start")
    panel
  }
  # The same model from the same start: the same band, whatever was seen.
  expect_identical(band(far)[c("lower", "centre", "upper")],
                   band(near)[c("lower", "centre", "upper")])
  # Counts far above the model leave its band, and stay out.
  expect_identical(band(far)$outside, c(FALSE, TRUE, TRUE, TRUE, TRUE))
  expect_false(any(band(near)$outside))
  expect_true(all(diff(band(far)$upper) >= 0))
})

test_that("with a latent class the simulated view draws onsets, as the counts are", {
  # The exposed hardly ever turn infectious: many infections, next to no
  # onsets, and the counts are onsets.
  rates <- list(trans_rate = 0.3, dispersion = 1, recov_rate = 0.05, death_rate = 0,
                latent_rate = 1e-4)
  fit <- fit_epidemic(data.frame(infections = c(0, 0, 0, 0, 0)), S0 = 60, I0 = 3, E0 = 2,
                      fixed = rates, threads = 1)
  set.seed(4)
  sims <- tivra:::surviving_simulations(fit, 50, fit$data$counts$infections)
  expect_true(all(sims$counts$cases == 0) || mean(sims$counts$cases) < 0.01)
  expect_true(all(sims$counts$cumulative == 3 + apply(sims$counts$cases, 2, cumsum)))
  set.seed(4)
  paths <- simulate(fit, 50)
  infections <- diff(matrix(60 - paths$S, nrow = 6))
  expect_gt(mean(infections), 1)
  for (type in c("predictive", "simulated")) {
    set.seed(5)
    drawn <- tivra:::fit_panels(fit, type, 50, 0.95)
    expect_false(any(drawn$panels[[1]]$outside), label = type)
    expect_equal(drawn$panels[[2]]$upper, rep(3, 5), label = type)
  }
})
