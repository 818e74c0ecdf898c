# Case counts at onset with a latent class, the susceptibles, exposed and
# infecteds hidden: the forward algorithm over (I, S) against sums over
# every path and a plain transcription, and the fit built on it.

latent_rates <- function(trans_rate, dispersion, recov_rate, death_rate, latent_rate) {
  list(trans_rate = trans_rate, dispersion = dispersion, recov_rate = recov_rate,
       death_rate = death_rate, latent_rate = latent_rate)
}

# Tiny outbreaks: with and without deaths (one step's unseen), vaccinations,
# exposed at the start, a latent period of exactly one step and Reed-Frost
# exits.
onset_cases <- list(
  list(what = "onsets alone", S0 = 4, E0 = 0, I0 = 1, p = latent_rates(0.4, 1.5, 0.3, 0.1, 0.6),
       onsets = c(0, 1, 1, 0), deaths = NULL, vaccinations = c(0, 0, 0, 0)),
  list(what = "with deaths and vaccinations", S0 = 4, E0 = 1, I0 = 1,
       p = latent_rates(0.3, 2, 0.3, 0.2, 0.8), onsets = c(1, 0, 1, 1),
       deaths = c(0, 1, NA, 0), vaccinations = c(0, 1, 0, 1)),
  list(what = "exposed and nobody infectious at the start", S0 = 3, E0 = 2, I0 = 0,
       p = latent_rates(0.5, Inf, 0.4, 0.1, 0.5), onsets = c(1, 1, 1),
       deaths = c(0, 0, 1), vaccinations = c(0, 0, 0)),
  list(what = "a latent period of one step", S0 = 4, E0 = 0, I0 = 2,
       p = latent_rates(0.3, 1, 0.5, 0.1, Inf), onsets = c(0, 2, 1),
       deaths = NULL, vaccinations = c(1, 0, 0)),
  list(what = "Reed-Frost exits", S0 = 5, E0 = 1, I0 = 1, p = latent_rates(0.3, 1, Inf, 0, 0.7),
       onsets = c(1, 1, 2), deaths = NULL, vaccinations = c(0, 0, 0))
)

case_args <- function(case) case[c("onsets", "deaths", "vaccinations", "S0", "E0", "I0", "p")]

onset_frame <- function(case) {
  counts <- data.frame(infections = case$onsets, vaccinations = case$vaccinations)
  if (!is.null(case$deaths)) counts$deaths <- case$deaths
  counts
}

# A simulated outbreak of the latent class and its counts at onset.
latent_outbreak <- function(seed, S0, T, latent_rate = 0.3, trans_rate = 0.01) {
  set.seed(seed)
  path <- simulate_epidemic(S0 = S0, I0 = 2, T = T, trans_rate = trans_rate, dispersion = 2,
                            recov_rate = 0.25, death_rate = 0.05, latent_rate = latent_rate)
  case_counts(path)
}

test_that("the likelihood of onsets equals the sum over every path, exactly and with cuts", {
  for (case in onset_cases) {
    brute <- do.call(brute_onset_loglik, case_args(case))
    expect_true(is.finite(brute), label = case$what)
    plain <- do.call(plain_onset_forward, case_args(case))
    expect_equal(plain$loglik, brute, tolerance = 1e-12, label = case$what)
    for (cut in 0:1) {
      core <- do.call(core_onset_pass, c(case_args(case), list(cut = cut)))
      expect_equal(core$loglik, brute, tolerance = 1e-12, label = paste(case$what, cut))
      expect_equal(unname(core$joint), plain$joint, tolerance = 1e-12, label = case$what)
    }
    fit <- fit_epidemic(onset_frame(case), S0 = case$S0, I0 = case$I0, E0 = case$E0,
                        fixed = case$p, threads = 1)
    expect_equal(as.numeric(logLik(fit)), brute, tolerance = 1e-12, label = case$what)
  }
})

test_that("the pass with cuts follows the plain transcription on a larger outbreak", {
  counts <- latent_outbreak(4, S0 = 14, T = 7, trans_rate = 0.08)
  args <- list(onsets = counts$infections, deaths = counts$deaths,
               vaccinations = c(0, 0, 1, 0, 0, 2), S0 = 14, E0 = 0, I0 = 2,
               p = latent_rates(0.08, 2, 0.25, 0.05, 0.3))
  expect_gt(sum(args$onsets), 2)
  plain <- do.call(plain_onset_forward, args)
  core <- do.call(core_onset_pass, c(args, list(cut = 1L)))
  expect_equal(core$loglik, plain$loglik, tolerance = 1e-12)
  expect_equal(unname(core$joint), plain$joint, tolerance = 1e-12)
  expect_equal(sum(core$joint), 1, tolerance = 1e-14)
})

test_that("onsets impossible under the rates have likelihood 0 and a law of NaN", {
  case <- onset_cases[[1]]
  # An onset in the second step, before anyone can have been exposed.
  case$E0 <- 0
  case$I0 <- 0
  case$onsets <- c(0, 1, 1, 0)
  core <- do.call(core_onset_pass, c(case_args(case), list(keep = 3L)))
  expect_identical(core$loglik, -Inf)
  expect_true(all(is.nan(core$joint)))
  expect_true(all(is.nan(core$predictive[, , 3:4])))
  expect_false(anyNA(core$predictive[, , 1:2]))
})

test_that("the pass's answers do not depend on the number of threads", {
  set.seed(2)
  path <- simulate_epidemic(S0 = 250, I0 = 2, T = 40, trans_rate = 0.005, dispersion = 2,
                            recov_rate = 0.25, death_rate = 0.05, latent_rate = 0.15)
  counts <- case_counts(path)
  p <- latent_rates(0.005, 2, 0.25, 0.05, 0.15)
  pass <- function(steps, threads) {
    core_onset_pass(counts$infections[steps], counts$deaths[steps], counts$vaccinations[steps],
                    250, 0, 2, p, cut = 1L, threads = threads, keep = 3L)
  }
  # Enough states midway that several threads share those steps.
  expect_gt(sum(pass(1:25, 1L)$joint > 0), 8000)
  one <- pass(seq_len(nrow(counts)), 1L)
  for (threads in c(2L, 5L)) expect_identical(pass(seq_len(nrow(counts)), threads), one)
})

test_that("one-step-ahead laws of onsets and deaths are ratios of likelihoods", {
  # The second step vaccinates one, which rules out the states with no
  # susceptible left: the laws condition on the vaccinations too.
  case <- onset_cases[[2]]
  case$deaths[3] <- 0
  laws <- do.call(core_onset_pass, c(case_args(case), list(keep = 3L)))$predictive
  likelihood_to <- function(j, onsets, deaths) {
    shorter <- case
    shorter$onsets <- onsets[seq_len(j)]
    shorter$deaths <- deaths[seq_len(j)]
    shorter$vaccinations <- case$vaccinations[seq_len(j)]
    exp(do.call(brute_onset_loglik, case_args(shorter)))
  }
  counts <- 0:(case$S0 + case$E0 + case$I0)
  for (j in 2:3) {
    # Every pair of step j's onsets m (rows) and deaths d (columns).
    joint <- outer(counts, counts, Vectorize(function(m, d) {
      likelihood_to(j, replace(case$onsets, j, m), replace(case$deaths, j, d))
    }))
    expect_gt(sum(joint), 0)
    expect_equal(laws[, 1, j], rowSums(joint) / sum(joint), tolerance = 1e-12,
                 label = sprintf("onsets at step %d", j))
    expect_equal(laws[, 3, j], colSums(joint) / sum(joint), tolerance = 1e-12,
                 label = sprintf("deaths at step %d", j))
    expect_true(all(laws[, 2, j] == 0))
  }
})

test_that("a fit to simulated onsets recovers the latent rate roughly", {
  counts <- latent_outbreak(7, S0 = 200, T = 60, latent_rate = 0.3)
  fit <- fit_epidemic(counts, fixed = list(dispersion = 2), start = list(latent_rate = 0.5),
                      threads = 2)
  expect_identical(fit$convergence$verdict, "converged")
  est <- coef(fit)
  expect_setequal(names(est), c("trans_rate", "recov_rate", "death_rate", "latent_rate"))
  expect_gt(est[["latent_rate"]], 0.15)
  expect_lt(est[["latent_rate"]], 0.6)
  wald <- confint(fit, "latent_rate", method = "wald")
  expect_true(wald[1] < 0.3 && 0.3 < wald[2])
  held <- fit_epidemic(counts, fixed = list(dispersion = 2, latent_rate = 0.3), threads = 2)
  expect_false("latent_rate" %in% names(coef(held)))
  expect_lte(as.numeric(logLik(held)), as.numeric(logLik(fit)) + 1e-8)
  # The fit's summary and predictions read the same pass.
  expect_output(print(summary(fit, intervals = "wald")), "latent_rate")
  pred <- predict(fit)
  expect_identical(nrow(pred), nrow(counts))
  expect_true(all(pred$observed == counts$infections))
})

test_that("the law after the last step and today's decision come from the fit", {
  case <- onset_cases[[2]]
  fit <- fit_epidemic(onset_frame(case), S0 = case$S0, I0 = case$I0, E0 = case$E0,
                      fixed = case$p, threads = 1)
  plain <- do.call(plain_onset_forward, case_args(case))
  d <- infected_distribution(fit)
  expect_equal(d$probability, rowSums(plain$joint), tolerance = 1e-12)
  states <- attr(d, "states")
  # S + E is what the vaccinations and onsets left.
  expect_true(all(states$S + states$E == case$S0 + case$E0 - sum(case$vaccinations) -
                    sum(case$onsets)))
  expect_equal(sum(states$probability), 1, tolerance = 1e-14)
  rec <- recommend_vaccination(fit, vac_cost = 1, death_cost = 20, inf_cost = 2, threads = 1)
  # Each state's exact costs, as a known state gives them, averaged.
  policy <- chain_policy(max(states$S + states$E + states$I), vac_cost = 1, death_cost = 20,
                         inf_cost = 2, model = case$p[1:4], threads = 1,
                         latent_rate = case$p$latent_rate)
  each <- vapply(seq_len(nrow(states)), function(k) {
    recommend_vaccination(latent_rate = case$p$latent_rate, S = states$S[k], E = states$E[k],
                          I = states$I[k], policy = policy, threads = 1)$costs$cost[1:2]
  }, numeric(2))
  expect_equal(rec$costs$cost[1:2], colSums(states$probability * t(each)), tolerance = 1e-12)
  # The counts so far, read from the fit's start, give the law after them.
  first <- onset_frame(case)[1:2, ]
  earlier <- fit_epidemic(first, S0 = case$S0, I0 = case$I0, E0 = case$E0, fixed = case$p,
                          threads = 1)
  from_data <- recommend_vaccination(fit, data = first, vac_cost = 1, death_cost = 20,
                                     inf_cost = 2, threads = 1)
  expect_equal(from_data$costs,
               recommend_vaccination(earlier, vac_cost = 1, death_cost = 20, inf_cost = 2,
                                     threads = 1)$costs)
  expect_identical(from_data$infected, attr(infected_distribution(earlier), "states"))
})

test_that("onset counts with a latent class refuse what they cannot fit", {
  case <- onset_cases[[1]]
  counts <- onset_frame(case)
  fit_with <- function(data, ...) {
    fit_epidemic(data, S0 = 4, I0 = 1, fixed = case$p, threads = 1, ...)
  }
  errors <- list(
    list(call = quote(fit_with(transform(counts, infections = c(0, NA, 1, 0)))),
         message = "every step's onsets must be counted: `data` row 2"),
    list(call = quote(fit_epidemic(counts, S0 = 4, I0 = 1, fixed = list(death_rate = 0.1),
                                   bounds = list(reporting = c(0, 1)),
                                   start = list(latent_rate = 0.5))),
         message = "the fit takes no `reporting`"),
    list(call = quote(fit_with(data.frame(infected = c(1, 2, 1, 0)))),
         message = "counts of the ill (a column `infected`) do not tell the exposed"),
    list(call = quote(fit_epidemic(counts, S0 = 4, I0 = 1, E0 = 1,
                                   fixed = list(death_rate = 0.1))),
         message = "`E0` goes with onset counts and `latent_rate`"),
    list(call = quote(fit_with(counts, E0 = -1)), message = "`E0`")
  )
  for (e in errors) expect_error(eval(e$call), e$message, fixed = TRUE)
})

test_that("onset grids too large for the machine are refused before any work", {
  counts <- data.frame(infections = c(1, 2, 1))
  withr::local_options(tivra.available_memory = 1e5)
  expect_error(fit_epidemic(counts, S0 = 500, I0 = 1, E0 = 3,
                            fixed = list(death_rate = 0.1, latent_rate = 0.5)),
               class = "tivra_no_memory")
})

test_that("the onset pass keeps within its stated bound of the plain sums over a table of outbreaks", {
  # Outbreaks of 30 in which the laws' tails are cut: deaths seen, unseen
  # on some days or not counted at all, exposed at the start, vaccinations,
  # a latent period of one step; rates near the counts and far off.
  cases <- data.frame(
    deaths = c("all", "some", "none", "all", "some", "none"),
    E0 = c(0, 2, 0, 3, 0, 1),
    vaccinated = c(0, 0, 1, 0, 2, 0),
    latent_rate = c(0.3, 0.5, Inf, 0.3, 0.3, 0.8),
    trans_rate = c(0.03, 0.03, 0.03, 0.08, 0.008, 0.03),
    stringsAsFactors = FALSE)
  counts <- latent_outbreak(34, S0 = 28, T = 9, trans_rate = 0.03)
  expect_gt(sum(counts$infections), 10)
  expect_gt(sum(counts$deaths), 0)
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    deaths <- switch(case$deaths, all = counts$deaths, some = replace(counts$deaths, c(2, 5), NA),
                     none = NULL)
    vaccinations <- replace(integer(8), 3, case$vaccinated)
    p <- latent_rates(case$trans_rate, 2, 0.25, 0.05, case$latent_rate)
    args <- list(onsets = counts$infections, deaths = deaths, vaccinations = vaccinations,
                 S0 = 28, E0 = case$E0, I0 = 2, p = p)
    plain <- do.call(plain_onset_forward, args)
    expect_true(is.finite(plain$loglik), label = paste("row", k))
    for (cut in 0:1) {
      core <- do.call(core_onset_pass, c(args, list(cut = cut)))
      # Each of the 8 steps exact to a relative 2^-38, and never above the
      # plain sum but by rounding.
      expect_lte(core$loglik, plain$loglik + 1e-12 * abs(plain$loglik), label = paste("row", k))
      expect_lte(abs(core$loglik - plain$loglik), 8 * 2^-38 + 1e-12 * abs(plain$loglik),
                 label = paste("row", k, cut))
      expect_equal(unname(core$joint), plain$joint, tolerance = 1e-9, label = paste("row", k))
    }
  }
})
