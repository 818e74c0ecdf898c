# Counts that leave the susceptibles hidden: reported cases, counts of the
# ill and steps not observed, against the plain forward algorithm over
# (I, S) and against sums over every course of the epidemic.

five <- function(trans_rate, dispersion, recov_rate, death_rate, reporting) {
  list(trans_rate = trans_rate, dispersion = dispersion, recov_rate = recov_rate,
       death_rate = death_rate, reporting = reporting)
}

# Tiny outbreaks, each observation model with and without deaths,
# vaccinations and steps not observed.
hidden_cases <- list(
  list(what = "reported cases", S0 = 5, I0 = 1, rates = five(0.3, 1.5, 0.3, 0.2, 0.6),
       obs = list(infections = c(1L, 0L, 2L), deaths = NULL, vaccinations = c(0L, 0L, 0L))),
  list(what = "reported cases with deaths and vaccinations", S0 = 5, I0 = 1,
       rates = five(0.3, 1.5, 0.3, 0.2, 0.7),
       obs = list(infections = c(1L, 0L, 1L, 1L), deaths = c(0L, 1L, 0L, 0L),
                  vaccinations = c(0L, 1L, 0L, 1L))),
  list(what = "reported cases with days not observed", S0 = 4, I0 = 2,
       rates = five(0.25, Inf, 0.4, 0.1, 0.5),
       obs = list(infections = c(1L, NA, 1L, NA), deaths = c(0L, NA, 1L, 0L),
                  vaccinations = c(0L, 0L, 1L, 0L))),
  list(what = "every case reported, days not observed", S0 = 5, I0 = 1,
       rates = five(0.3, 0.8, 0.3, 0.1, 1),
       obs = list(infections = c(2L, NA, 1L), deaths = NULL, vaccinations = c(0L, 0L, 0L))),
  list(what = "the ill counted exactly", S0 = 5, I0 = 1, rates = five(0.3, 1.5, 0.3, 0.2, 1),
       obs = list(infected = c(2L, 3L, 2L, 1L), deaths = NULL, vaccinations = c(0L, 0L, 0L, 0L))),
  list(what = "the ill seen in part, with deaths", S0 = 4, I0 = 2,
       rates = five(0.2, 2, 0.2, 0.3, 0.6),
       obs = list(infected = c(1L, 2L, 1L), deaths = c(0L, 1L, 1L), vaccinations = c(0L, 0L, 0L))),
  list(what = "the ill with vaccinations and days not observed", S0 = 5, I0 = 1,
       rates = five(0.4, 1, 0.3, 0.1, 0.8),
       obs = list(infected = c(1L, NA, 2L, NA), deaths = c(0L, 0L, NA, 1L),
                  vaccinations = c(1L, 0L, 1L, 0L))),
  list(what = "Reed-Frost exits", S0 = 4, I0 = 1, rates = five(0.5, 1, Inf, 0, 0.9),
       obs = list(infected = c(2L, NA, 1L), deaths = NULL, vaccinations = c(0L, 0L, 0L)))
)

# An outbreak with Poisson contacts, drawn from seed `seed`.
poisson_outbreak <- function(seed, S0, I0, T, trans_rate, recov_rate, death_rate = 0.05) {
  set.seed(seed)
  simulate_epidemic(S0 = S0, I0 = I0, T = T, trans_rate = trans_rate, dispersion = Inf,
                    recov_rate = recov_rate, death_rate = death_rate)
}

held_hidden_fit <- function(case, threads = 1) {
  fit_epidemic(observed_frame(case$obs), S0 = case$S0, I0 = case$I0, fixed = case$rates,
               threads = threads)
}

test_that("the likelihood over hidden susceptibles equals the plain forward pass and brute force", {
  for (case in hidden_cases) {
    args <- c(list(case$obs, case$S0, case$I0), unname(case$rates))
    brute <- do.call(ref_hidden_brute, args)
    plain <- do.call(ref_hidden_forward, args)
    expect_equal(plain$loglik, brute, tolerance = 1e-12, label = case$what)
    fit <- held_hidden_fit(case)
    expect_true(fit$data$hidden, label = case$what)
    expect_equal(as.numeric(logLik(fit)), brute, tolerance = 1e-12, label = case$what)
    # The joint law after the last step, and its margin of the infecteds.
    d <- infected_distribution(fit)
    joint <- attr(d, "joint")
    expect_equal(unname(joint), unname(plain$joint), tolerance = 1e-12, label = case$what)
    expect_equal(d$probability, unname(rowSums(plain$joint)), tolerance = 1e-12,
                 label = case$what)
    expect_identical(dimnames(joint), list(I = as.character(0:(case$S0 + case$I0)),
                                           S = as.character(0:case$S0)))
  }
})

test_that("the pass with its cuts equals the plain forward pass on larger outbreaks", {
  path <- poisson_outbreak(31, S0 = 20, I0 = 3, T = 7, trans_rate = 0.06, recov_rate = 0.4)
  set.seed(31)
  for (data in list(case_counts(path, reporting = 0.7), prevalence_counts(path, 0.9))) {
    columns <- c("infections", "infected", "deaths", "vaccinations")
    obs <- lapply(stats::setNames(columns, columns), function(nm) data[[nm]])
    rates <- five(0.06, Inf, 0.4, 0.05, if (is.null(data$infected)) 0.7 else 0.9)
    plain <- do.call(ref_hidden_forward, c(list(obs, 20, 3), unname(rates)))
    d <- infected_distribution(rates, data)
    expect_equal(unname(attr(d, "joint")), unname(plain$joint), tolerance = 1e-12)
    expect_equal(as.numeric(logLik(fit_epidemic(data, fixed = rates))), plain$loglik,
                 tolerance = 1e-12)
  }
})

test_that("counts impossible under the rates have likelihood 0 and no law of the infecteds", {
  # Nobody ill after the first step, so nobody can fall ill after it.
  data <- data.frame(infected = c(0, 2))
  rates <- five(0.3, 1, 0.3, 0.1, 1)
  expect_error(fit_epidemic(data, S0 = 2, I0 = 1, fixed = rates),
               "impossible under the fit's rates", class = "tivra_impossible_data")
  expect_error(infected_distribution(rates, data, S0 = 2, I0 = 1),
               "impossible under the rates given", class = "tivra_impossible_data")
})

test_that("every case reported and every step observed keep today's likelihood and its pass", {
  set.seed(21)
  path <- simulate_epidemic(S0 = 80, I0 = 3, T = 14, trans_rate = 0.012, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  counts <- case_counts(path)
  rates <- list(trans_rate = 0.012, dispersion = 2, recov_rate = 0.3, death_rate = 0.05)
  today <- fit_epidemic(counts, fixed = rates)
  held <- fit_epidemic(counts, fixed = c(rates, reporting = 1))
  expect_false(today$data$hidden)
  expect_false(held$data$hidden)
  expect_identical(held$loglik, today$loglik)
  free <- fit_epidemic(counts, fixed = list(death_rate = 0.05))
  expect_identical(fit_epidemic(counts, fixed = list(death_rate = 0.05, reporting = 1))$loglik,
                   free$loglik)
  # The grid over (I, S) gives the same number to rounding.
  grid <- tivra:::hidden_pass(today$data, c(unlist(rates), reporting = 1), keep = 1L)
  expect_equal(grid$loglik, today$loglik, tolerance = 1e-12)
  expect_equal(as.numeric(grid$distribution)[seq_len(nrow(infected_distribution(today)))],
               infected_distribution(today)$probability, tolerance = 1e-10)
})

test_that("the grid's answers do not depend on the number of threads", {
  set.seed(4)
  path <- simulate_epidemic(S0 = 120, I0 = 4, T = 16, trans_rate = 0.008, dispersion = 1.5,
                            recov_rate = 0.3, death_rate = 0.05)
  cases <- case_counts(path, reporting = 0.7)
  cases$infections[c(5, 9)] <- NA
  ill <- prevalence_counts(path, reporting = 0.8)
  rates <- five(0.008, 1.5, 0.3, 0.05, 0.75)
  for (data in list(cases, ill)) {
    one <- infected_distribution(rates, data, threads = 1)
    for (threads in c(2, 5)) {
      many <- infected_distribution(rates, data, threads = threads)
      expect_identical(attr(many, "joint"), attr(one, "joint"))
      expect_identical(many$probability, one$probability)
    }
    expect_identical(
      fit_epidemic(data, fixed = rates, threads = 4)$loglik,
      fit_epidemic(data, fixed = rates, threads = 1)$loglik)
  }
})

test_that("simulated counts are thinned by R's generator, and not at all when every case is seen", {
  set.seed(7)
  path <- simulate_epidemic(S0 = 150, I0 = 3, T = 20, trans_rate = 0.01, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  full <- case_counts(path)
  set.seed(99)
  before <- .Random.seed
  expect_identical(case_counts(path, reporting = 1), full)
  expect_identical(prevalence_counts(path)$infected, path$I[-1])
  expect_identical(.Random.seed, before)

  set.seed(99)
  thinned <- case_counts(path, reporting = 0.6)
  set.seed(99)
  expect_identical(thinned$infections, as.integer(rbinom(19, full$infections, 0.6)))
  expect_identical(thinned[c("time", "deaths", "vaccinations")],
                   full[c("time", "deaths", "vaccinations")])
  expect_identical(attributes(thinned)[c("S0", "I0")], list(S0 = 150L, I0 = 3L))
  set.seed(99)
  seen <- prevalence_counts(path, reporting = 0.5, deaths = FALSE)
  set.seed(99)
  expect_identical(seen$infected, as.integer(rbinom(19, path$I[-1], 0.5)))
  expect_named(seen, c("time", "infected", "vaccinations"))

  expect_error(case_counts(path, reporting = 0), "`reporting` must be a finite number above 0")
  expect_error(prevalence_counts(path, reporting = 1.5), "`reporting` must be a finite number")
  expect_error(prevalence_counts(full), "`path` must be a simulated path")
})

test_that("reporting is estimated when bounded or started, and lands near the truth", {
  path <- poisson_outbreak(12, S0 = 100, I0 = 3, T = 16, trans_rate = 0.012, recov_rate = 0.3)
  counts <- case_counts(path, reporting = 0.6)
  held <- list(dispersion = Inf, death_rate = 0.05)
  fit <- fit_epidemic(counts, bounds = list(reporting = c(0, 1)), fixed = held)
  expect_named(coef(fit), c("trans_rate", "recov_rate", "reporting"))
  expect_identical(fit$convergence$verdict, "converged")
  se <- sqrt(diag(vcov(fit)))
  expect_lt(abs(coef(fit)[["reporting"]] - 0.6), 3 * se[["reporting"]])
  expect_lt(abs(coef(fit)[["trans_rate"]] - 0.012), 3 * se[["trans_rate"]])
  # Each profile end is where a refit with reporting held there has lost
  # half the quantile.
  ci <- confint(fit, "reporting", cores = 1)
  for (end in ci) {
    refit <- fit_epidemic(counts, fixed = c(held, reporting = end))
    expect_equal(fit$loglik - refit$loglik, qchisq(0.95, 1) / 2, tolerance = 1e-3)
  }
  started <- fit_epidemic(counts, start = list(reporting = 0.9), fixed = held)
  expect_equal(coef(started), coef(fit), tolerance = 1e-4)
  # Parameter sets for scenarios hold the rates alone, drawn from their
  # margin of the estimates' law.
  set.seed(1)
  draws <- draw_parameters(fit, 3000)
  expect_named(draws, c("trans_rate", "dispersion", "recov_rate", "death_rate"))
  expect_equal(cov(log(draws[c("trans_rate", "recov_rate")])),
               fit$vcov_log[c("trans_rate", "recov_rate"), c("trans_rate", "recov_rate")],
               tolerance = 0.1, ignore_attr = TRUE)
})

test_that("counts with no sign of under-reporting put reporting on its edge at 1", {
  path <- poisson_outbreak(5, S0 = 100, I0 = 3, T = 16, trans_rate = 0.012, recov_rate = 0.3,
                           death_rate = 0)
  counts <- prevalence_counts(path, deaths = FALSE)
  fit <- fit_epidemic(counts, fixed = list(dispersion = Inf, death_rate = 0),
                      bounds = list(reporting = c(0.2, 1)))
  if (!is.na(fit$boundary["reporting"])) {
    expect_identical(coef(fit)[["reporting"]], 1)
    expect_match(fit$boundary[["reporting"]], "no under-reporting")
    expect_identical(unname(confint(fit, "reporting", cores = 1)[, 2]), 1)
  } else {
    expect_gt(coef(fit)[["reporting"]], 0.8)
  }
})

test_that("counts of the ill fit as they are and recover the rates", {
  path <- poisson_outbreak(8, S0 = 300, I0 = 2, T = 25, trans_rate = 0.004, recov_rate = 0.4,
                           death_rate = 0)
  ill <- prevalence_counts(path, deaths = FALSE)
  fit <- fit_epidemic(ill, fixed = list(dispersion = Inf, death_rate = 0))
  z <- (log(coef(fit)) - log(c(trans_rate = 0.004, recov_rate = 0.4))) /
    sqrt(diag(fit$vcov_log))
  expect_true(all(abs(z) < 3.5), info = paste(format(z), collapse = " "))
  expect_output(print(fit), "counts of the ill")
})

test_that("bad counts and reporting get errors that say what is wrong", {
  counts <- data.frame(infections = c(2, 3, 1))
  bad <- list(
    list(quote(fit_epidemic(data.frame(infections = 1:3, infected = 1:3), S0 = 50, I0 = 2,
                            fixed = list(death_rate = 0))),
         "both a column `infections` .* and a column `infected`"),
    list(quote(fit_epidemic(transform(counts, vaccinations = c(0, NA, 0)), S0 = 50, I0 = 2,
                            fixed = list(death_rate = 0))),
         "row 2, column `vaccinations`: the value is missing"),
    list(quote(fit_epidemic(counts, S0 = 50, I0 = 2, fixed = list(death_rate = 0),
                            bounds = list(reporting = c(0, 2)))),
         "`bounds\\$reporting` must be a range c\\(lower, upper\\) with 0 <= lower < upper <= 1"),
    list(quote(fit_epidemic(counts, S0 = 50, I0 = 2, fixed = list(reporting = 0))),
         "`fixed\\$reporting` must be a finite number above 0 and at most 1, not 0"),
    list(quote(fit_epidemic(counts, S0 = 50, I0 = 2, start = list(reporting = 1.2))),
         "`start\\$reporting` must be between 0 and 1, not 1.2"),
    list(quote(fit_epidemic(simulate_epidemic(S0 = 20, I0 = 2, T = 5, trans_rate = 0.1,
                                              dispersion = 1, recov_rate = 0.3,
                                              death_rate = 0),
                            fixed = list(reporting = 0.5))),
         "Complete records show every infected, so they take no `reporting`"),
    list(quote(fit_epidemic(data.frame(infected = c(3, 60)), S0 = 50, I0 = 2,
                            fixed = list(death_rate = 0))),
         "row 2, column `infected`: 60 are ill but at most 52 could be"),
    list(quote(infected_distribution(five(0.1, 1, 0.3, 0, 2), counts, S0 = 50, I0 = 2)),
         "`fit\\$reporting` must be a finite number")
  )
  for (b in bad) expect_error(eval(b[[1]]), b[[2]])
  # Deaths beyond the reported cases are possible when cases go unreported.
  few <- data.frame(infections = c(1, 0, 0), deaths = c(0, 3, 0))
  expect_error(fit_epidemic(few, S0 = 30, I0 = 1, fixed = five(0.1, 1, 0.3, 0.1, 1)),
               "row 2, column `deaths`: 3 died but at most 2 were infected")
  expect_true(is.finite(logLik(fit_epidemic(few, S0 = 30, I0 = 1,
                                            fixed = five(0.1, 1, 0.3, 0.1, 0.3)))))
})

test_that("a grid too large for the machine is refused before any work", {
  big <- data.frame(infected = rep(10, 400))
  expect_error(fit_epidemic(big, S0 = 20000, I0 = 5, fixed = list(death_rate = 0)),
               class = "tivra_too_large")
  expect_error(fit_epidemic(big, S0 = 20000, I0 = 5, fixed = list(death_rate = 0)),
               "over the hidden infecteds and susceptibles.*option `tivra.max_forward_terms`")
})

test_that("one-step-ahead laws of hidden counts equal ratios of summed likelihoods", {
  for (case in hidden_cases[c(2, 3, 6, 7)]) {
    fit <- held_hidden_fit(case)
    pred <- predict(fit)
    main <- if (is.null(case$obs$infected)) "infections" else "infected"
    rates <- unname(case$rates)
    # P(count of step j = k | counts before j): the other counts of step j
    # and those after it left unobserved.
    law_of <- function(j, what) {
      upto <- lapply(case$obs, function(x) if (!is.null(x)) x[seq_len(j)])
      upto[setdiff(c(main, "deaths"), what)] <- lapply(upto[setdiff(c(main, "deaths"), what)],
                                                      function(x) replace(x, j, NA))
      past <- upto
      past[[what]] <- replace(past[[what]], j, NA)
      before <- do.call(ref_hidden_forward, c(list(past, case$S0, case$I0), rates))$loglik
      top <- case$S0 + case$I0
      vapply(0:top, function(k) {
        now <- upto
        now[[what]][j] <- k
        exp(do.call(ref_hidden_forward, c(list(now, case$S0, case$I0), rates))$loglik - before)
      }, 0)
    }
    for (what in c(main, if (!is.null(case$obs$deaths)) "deaths")) {
      prefix <- if (what == "deaths") "deaths_" else ""
      for (j in seq_along(case$obs$vaccinations)) {
        x <- case$obs[[what]][j]
        got <- unlist(pred[j, paste0(prefix, c("mean", "lower", "upper", "probability",
                                                "p_value"))])
        if (is.na(x)) {
          expect_true(all(is.na(got)), label = sprintf("%s, %s of step %d", case$what, what, j))
          next
        }
        pmf <- law_of(j, what)
        expect_equal(sum(pmf), 1, tolerance = 1e-12)
        expect_equal(unname(got), unname(law_summary(pmf, x, 0.95)), tolerance = 1e-10,
                     label = sprintf("%s, %s of step %d", case$what, what, j))
      }
    }
  }
  # Without deaths or steps unobserved the masses multiply to the likelihood.
  fit <- held_hidden_fit(hidden_cases[[5]])
  expect_equal(sum(log(predict(fit)$probability)), fit$loglik, tolerance = 1e-12)
  set.seed(3)
  expect_length(residuals(fit), 4)
  expect_error(residuals(fit, "deaths"), "had no death counts; use \"infected\"")
})

test_that("today's decision averages each state's costs over the joint law of (I, S)", {
  case <- hidden_cases[[6]]
  fit <- held_hidden_fit(case)
  costs <- list(vac_cost = 1, death_cost = 20, inf_cost = 2)
  rec <- do.call(recommend_vaccination, c(list(fit, threads = 1), costs))
  joint <- attr(infected_distribution(fit), "joint")
  N <- max(rec$states$I + rec$states$S)
  expect_equal(sum(rec$states$probability), 1, tolerance = 1e-9)
  # Each state's own decision with the same policy bound, vaccinating all
  # that are left when fewer than u are.
  expected <- numeric(nrow(rec$costs))
  for (k in seq_len(nrow(rec$states))) {
    st <- rec$states[k, ]
    own <- do.call(recommend_vaccination, c(list(model = fit, I = st$I, S = st$S, N = N,
                                                 threads = 1), costs))$costs$cost
    expected <- expected + joint[st$I + 1, st$S + 1] *
      own[pmin(seq_along(expected), length(own))]
  }
  expect_equal(rec$costs$cost, expected / sum(rec$states$probability), tolerance = 1e-12)
  expect_identical(rec$number, which.min(expected) - 1L)
  expect_output(print(rec), "infecteds and susceptibles unknown: I")
})

test_that("the fit's plot draws every observation model", {
  path <- poisson_outbreak(2, S0 = 40, I0 = 2, T = 10, trans_rate = 0.03, recov_rate = 0.4)
  cases <- case_counts(path, reporting = 0.7)
  cases$infections[4] <- NA
  rates <- five(0.03, Inf, 0.4, 0.05, 0.7)
  pdf(NULL)
  on.exit(dev.off())
  for (data in list(cases, prevalence_counts(path, reporting = 0.8))) {
    fit <- fit_epidemic(data, fixed = rates)
    expect_identical(plot(fit), fit)
    set.seed(1)
    expect_identical(suppressWarnings(plot(fit, type = "simulated", nsim = 10)), fit)
  }
})

test_that("the cut laws and dropped states leave the likelihood at most a rounding below the exact sums", {
  path <- poisson_outbreak(12, S0 = 120, I0 = 3, T = 21, trans_rate = 0.01, recov_rate = 0.3)
  pass <- function(data, p, cut) {
    read <- tivra:::read_cases(data, NULL, NULL, complete = FALSE)
    .Call(tivra:::hidden_forward_call, tivra:::hidden_counts(read), c(read$S0, read$I0),
          do.call(five, as.list(p)),
          list(cut = cut != 0, threads = 2L, joint = FALSE, margins = FALSE,
               predictive = FALSE))$loglik
  }
  set.seed(3)
  data <- list(case_counts(path, reporting = 0.6), prevalence_counts(path, reporting = 0.8),
               prevalence_counts(path))
  # Rates near the counts and far from them, where tails of the laws carry
  # the counts.
  rates <- rbind(c(0.01, Inf, 0.3, 0.05, 0.6), c(0.003, 2, 0.6, 0.05, 0.9),
                 c(0.03, 0.5, 0.1, 0.01, 0.3), c(0.001, Inf, 1, 0.2, 1))
  for (d in data) {
    for (k in seq_len(nrow(rates))) {
      exact <- pass(d, rates[k, ], 0L)
      cut <- pass(d, rates[k, ], 1L)
      expect_lte(cut, exact + 1e-12 * abs(exact))
      expect_equal(cut, exact, tolerance = 1e-9, label = paste(names(d)[2], k))
    }
  }
})

test_that("profiles of a fit over (I, S) run side by side as one after another", {
  skip_on_os("windows")
  # Large enough that the fit's own passes run on a team of threads, which
  # a forked worker cannot inherit.
  path <- poisson_outbreak(9, S0 = 80, I0 = 3, T = 11, trans_rate = 0.015, recov_rate = 0.3)
  set.seed(9)
  fit <- fit_epidemic(case_counts(path, reporting = 0.6, deaths = FALSE),
                      fixed = list(dispersion = Inf, death_rate = 0.05, reporting = 0.6),
                      threads = 2)
  expect_identical(confint(fit, cores = 2), confint(fit, cores = 1))
})

test_that("a fit with every rate held runs one pass over (I, S)", {
  path <- poisson_outbreak(6, S0 = 40, I0 = 2, T = 8, trans_rate = 0.03, recov_rate = 0.4)
  set.seed(6)
  cases <- case_counts(path, reporting = 0.6)
  passes <- 0
  count <- function() passes <<- passes + 1
  suppressMessages(trace("hidden_pass", bquote(.(count)()), print = FALSE,
                         where = asNamespace("tivra")))
  on.exit(suppressMessages(untrace("hidden_pass", where = asNamespace("tivra"))))
  fit <- fit_epidemic(cases, fixed = five(0.03, Inf, 0.4, 0.05, 0.6))
  expect_identical(passes, 1)
  expect_true(is.finite(fit$loglik))
})

test_that("the pass keeps within its stated bound of the exact sums, reporting 0.05 to 1", {
  # Outbreaks of 40 in which the laws' tails are cut, every kind of count,
  # with deaths and days not observed; rates near the counts and far off.
  cases <- data.frame(
    kind = c("cases", "cases", "cases", "cases", "cases", "ill", "ill", "ill", "cases"),
    reporting = c(0.05, 0.3, 0.7, 1, 0.5, 1, 0.6, 0.9, 0.4),
    deaths = c(FALSE, TRUE, FALSE, TRUE, TRUE, FALSE, TRUE, FALSE, FALSE),
    unseen = c("", "3", "2,5", "4", "", "", "3,6", "2", "1,2,3"),
    trans_rate = c(0.03, 0.03, 0.03, 0.03, 0.08, 0.03, 0.03, 0.01, 0.03),
    stringsAsFactors = FALSE)
  path <- poisson_outbreak(40, S0 = 37, I0 = 3, T = 9, trans_rate = 0.03, recov_rate = 0.35,
                           death_rate = 0.08)
  expect_gt(sum(-diff(path$S)), 8)
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    set.seed(k)
    data <- if (case$kind == "cases") case_counts(path, reporting = case$reporting) else
      prevalence_counts(path, reporting = case$reporting)
    if (!case$deaths) data$deaths <- NULL
    unseen <- as.integer(strsplit(case$unseen, ",")[[1]])
    main <- if (case$kind == "cases") "infections" else "infected"
    data[[main]][unseen] <- NA
    columns <- c("infections", "infected", "deaths", "vaccinations")
    obs <- lapply(stats::setNames(columns, columns), function(nm) data[[nm]])
    rates <- five(case$trans_rate, Inf, 0.35, 0.08, case$reporting)
    exact <- do.call(ref_hidden_forward, c(list(obs, 37, 3), unname(rates)))
    read <- tivra:::read_cases(data, NULL, NULL, complete = FALSE)
    label <- sprintf("%s, reporting %s, row %d", case$kind, case$reporting, k)
    for (cut in 0:1) {
      core <- .Call(tivra:::hidden_forward_call, tivra:::hidden_counts(read),
                    c(read$S0, read$I0), rates,
                    list(cut = cut != 0, threads = 1L, joint = TRUE, margins = FALSE,
                         predictive = FALSE))
      # Each of the 9 steps exact to a relative 2^-49, and never above the
      # exact sum but by rounding.
      expect_lte(core$loglik, exact$loglik + 1e-12 * abs(exact$loglik), label = label)
      expect_equal(core$loglik, exact$loglik, tolerance = 1e-12, label = label)
      expect_equal(unname(core$joint), exact$joint, tolerance = 1e-10, label = label)
    }
  }
})

test_that("a fit says how it goes when asked, and keeps quiet otherwise", {
  path <- poisson_outbreak(6, S0 = 40, I0 = 2, T = 8, trans_rate = 0.03, recov_rate = 0.4)
  set.seed(6)
  cases <- case_counts(path, reporting = 0.6, deaths = FALSE)
  held <- list(dispersion = Inf, death_rate = 0.05, reporting = 0.6)
  before <- options(tivra.progress = TRUE, tivra.progress_every = 0)
  on.exit(options(before))
  said <- character()
  withCallingHandlers(fit_epidemic(cases, fixed = held), message = function(m) {
    said <<- c(said, conditionMessage(m))
    invokeRestart("muffleMessage")
  })
  expect_gt(length(said), 10)
  expect_match(said[-length(said)], paste0("^fit_epidemic\\(\\): [0-9]+ s, [0-9]+ evaluations of the ",
                                           "likelihood .*, search 1 of 1"))
  expect_match(said[length(said)], "^fit_epidemic\\(\\): done \\(")
  options(tivra.progress = FALSE)
  expect_message(fit <- fit_epidemic(cases, fixed = held), NA)
  # A profile searches on a clock of its own, not the fit's.
  expect_null(fit$model$progress)
})
