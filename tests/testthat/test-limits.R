# dispersion = Inf (Poisson contacts) and recov_rate = Inf (everyone leaves
# after one step) are models of their own, computed exactly everywhere.

limit_cases <- list(
  poisson = list(dispersion = Inf, recov_rate = 0.3),
  reed_frost = list(dispersion = 0.8, recov_rate = Inf),
  both = list(dispersion = Inf, recov_rate = Inf)
)

limit_model <- function(case) {
  modifyList(list(trans_rate = 0.3, dispersion = 0.8, recov_rate = 0.3, death_rate = 0.1,
                  vac_cost = 1.5, death_cost = 10, inf_cost = 1), case)
}

test_that("paths at the limits are the plain-R simulator's draws", {
  for (name in names(limit_cases)) {
    m <- limit_model(limit_cases[[name]])
    set.seed(21)
    path <- simulate_epidemic(S0 = 60, I0 = 3, T = 25, trans_rate = 0.02,
                              dispersion = m$dispersion, recov_rate = m$recov_rate,
                              death_rate = 0.05, vac_frac = 0.1, start_time = 4,
                              vac_cost = 1, death_cost = 20, inf_cost = 2)
    set.seed(21)
    ref <- ref_simulate(c(60L, integer(24)), c(3L, integer(24)), integer(25), integer(25),
                        integer(25), double(25), 25, 0.02, m$dispersion, m$recov_rate, 0.05,
                        0.1, 0L, 1, 20, 2, 4)
    for (col in names(ref)) expect_identical(path[[col]], ref[[col]], label = paste(name, col))
  }
})

test_that("with recov_rate = Inf every infected leaves after one step and recovers", {
  set.seed(3)
  paths <- replicate_epidemics(20, S0 = 80, I0 = 4, T = 12, trans_rate = 0.03, dispersion = 1,
                               recov_rate = Inf, death_rate = 0.4)
  for (path in split(as.data.frame(paths), paths$replicate)) {
    new_infections <- -diff(path$S)
    expect_identical(path$I[-1], as.integer(new_infections))
    expect_identical(diff(path$recoveries), path$I[-nrow(path)])
    expect_true(all(path$deaths == 0))
  }
})

test_that("the exact solvers at the limits match the plain-R recursions", {
  N <- 6L
  for (name in names(limit_cases)) {
    m <- limit_model(limit_cases[[name]])
    pol <- do.call(chain_policy, c(list(N = N, threads = 1), m))
    ref <- chain_oracle(m, N)
    expect_equal(unname(pol$value), ref$value, tolerance = 1e-12, label = name)
    expect_identical(unname(pol$number), ref$number, label = name)

    par <- policy_par(trans_rate = 0.3, dispersion = m$dispersion, recov_rate = m$recov_rate)
    exact <- do.call(optimal_policy, c(list(N = N), par, method = "exact"))
    ref <- lapply(ref_exact_policy(N, par), off_grid_as_na)
    expect_lte(max_rel_diff(unname(exact$value), ref$value), 1e-12, label = name)
    expect_identical(unname(exact$fraction), ref$fraction, label = name)

    grid <- do.call(evaluate_policies,
                    c(list(S0 = 4, I0 = 2, T = 5, vac_fracs = c(0, 0.5), stop_threshs = 0,
                           method = "exact", threads = 1), m))
    ref <- vapply(c(0, 0.5), function(f) {
      chain_forward_oracle(m, 4, 2, 5, function(j, I, S) if (S > 0) ceiling(S * f) else 0)
    }, 0)
    expect_equal(unclass(grid)[1:2, 1], ref, tolerance = 1e-12, ignore_attr = TRUE,
                 label = name)
  }
})

test_that("large finite values approach the limits", {
  exact_cost <- function(dispersion, recov_rate) {
    grid <- evaluate_policies(S0 = 30, I0 = 3, T = Inf, trans_rate = 0.04,
                              dispersion = dispersion, recov_rate = recov_rate,
                              death_rate = 0.05, vac_fracs = c(0, 0.2), stop_threshs = 0,
                              vac_cost = 1, death_cost = 30, inf_cost = 2, method = "exact",
                              threads = 1)
    unclass(grid)[1:2, 1]
  }
  expect_equal(exact_cost(1e4, 0.3), exact_cost(Inf, 0.3), tolerance = 1e-4)
  expect_false(isTRUE(all.equal(exact_cost(10, 0.3), exact_cost(Inf, 0.3), tolerance = 1e-4)))
  expect_equal(exact_cost(1, 1e6), exact_cost(1, Inf), tolerance = 1e-6)

  # The Monte Carlo solver too, with its own samples: the same draws, since
  # the probabilities agree far below the draws' resolution.
  mc <- function(dispersion) {
    set.seed(4)
    optimal_policy(N = 5, trans_rate = 0.3, dispersion = dispersion, death_rate = 0.1,
                   recov_rate = 0.6, vac_death_prob = 0, inf_cost = 1, vac_cost = 0.1,
                   death_cost = 20, thresh = 0.01, mcits = 10, max_mcits = 100,
                   progress = FALSE)$fraction
  }
  expect_identical(mc(1e4), mc(Inf))
})

test_that("the likelihood at the limits is the plain-R sum", {
  counts <- data.frame(infections = c(2, 1, 3, 0, 1))
  for (name in names(limit_cases)) {
    m <- limit_model(limit_cases[[name]])
    rates <- list(trans_rate = 0.05, dispersion = m$dispersion, recov_rate = m$recov_rate,
                  death_rate = 0.1)
    expected <- do.call(ref_cases_loglik, c(list(counts$infections, NULL, integer(5), 20, 2),
                                            rates))
    # Counts that the rates give probability 0 are refused, not fitted.
    if (expected == -Inf) {
      expect_error(fit_epidemic(counts, S0 = 20, I0 = 2, fixed = rates),
                   class = "tivra_impossible_data", label = name)
      next
    }
    fit <- fit_epidemic(counts, S0 = 20, I0 = 2, fixed = rates)
    expect_equal(as.numeric(logLik(fit)), expected, tolerance = 1e-10, label = name)
  }
})

test_that("the limits pass every validator and -Inf or an exit rate of 0 do not", {
  expect_identical(model_rates(list(trans_rate = 0.1, dispersion = Inf, recov_rate = Inf,
                                    death_rate = 0))$recov_rate, Inf)
  expect_silent(model_rates(list(trans_rate = 0.1, dispersion = Inf, recov_rate = 0.2,
                                 death_rate = 0)))
  bad <- list(
    list(list(dispersion = -Inf), "`dispersion` must be a finite number above 0 .*, not -Inf\\. It may also be Inf: Poisson contacts"),
    list(list(recov_rate = -Inf), "`recov_rate` must be a finite number at least 0, not -Inf\\. It may also be Inf: every infected"),
    list(list(recov_rate = 0, death_rate = 0), "`recov_rate` \\+ `death_rate` must be a finite number above 0, not 0"),
    list(list(death_rate = Inf), "`death_rate` must be a finite number at least 0, not Inf")
  )
  args <- list(S0 = 10, I0 = 1, T = 5, trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
               death_rate = 0.1)
  for (b in bad) {
    expect_error(do.call(simulate_epidemic, modifyList(args, b[[1]])), b[[2]])
    expect_error(do.call(chain_policy, c(list(N = 4, vac_cost = 1, death_cost = 1,
                                              inf_cost = 1, threads = 1),
                                         modifyList(args[4:7], b[[1]]))), b[[2]])
  }
  expect_error(fit_epidemic(data.frame(infections = 1:3), S0 = 20, I0 = 1,
                            fixed = list(recov_rate = 0, death_rate = 0)),
               "`fixed\\$recov_rate` \\+ `fixed\\$death_rate` must be above 0: with both 0 nobody ever leaves")
})

# Counts that cannot happen under their rates, one of every kind the
# forward passes read: the step (from 1) at which they first cannot.
impossible_cases <- function() {
  rates <- c(trans_rate = 0, dispersion = 1, recov_rate = 0.3, death_rate = 0.1)
  cases <- data.frame(infections = c(0L, 2L, 1L, 0L), deaths = 0L)
  list(
    counts = list(read = tivra:::read_cases(cases, 20, 2), p = rates, step = 2L),
    deaths = list(read = tivra:::read_cases(data.frame(infections = c(1L, 0L, 0L),
                                                       deaths = c(0L, 1L, 0L)), 20, 2),
                  p = replace(rates, c("trans_rate", "death_rate"), c(0.05, 0)), step = 2L),
    reported = list(read = tivra:::read_cases(cases, 20, 2, complete = FALSE),
                    p = c(rates, reporting = 0.5), step = 2L),
    unseen_day = list(read = tivra:::read_cases(data.frame(infections = c(0L, NA, 2L, 1L)),
                                                20, 2),
                      p = rates, step = 3L),
    ill = list(read = tivra:::read_cases(data.frame(infected = c(2L, 3L, 1L)), 20, 2),
               p = c(rates, reporting = 1), step = 2L),
    onsets = list(read = tivra:::read_onsets(data.frame(infections = c(1L, 0L, 2L, 0L)),
                                             20, 2, 1),
                  p = c(rates, latent_rate = 0.5), step = 3L)
  )
}

test_that("every law after a step that cannot happen is NA, and the pass names the step", {
  for (name in names(impossible_cases())) {
    case <- impossible_cases()[[name]]
    steps <- length(case$read$counts$vaccinations)
    whole <- tivra:::forward_pass(case$read, case$p, keep = if (isTRUE(case$read$latent)) 1L else 2L)
    expect_identical(whole$impossible_step, case$step, label = name)
    expect_identical(whole$loglik, -Inf, label = name)
    law <- if (!is.null(whole$margins)) whole$margins else whole$distribution
    expect_true(all(is.na(law)), label = paste(name, "distribution"))
    if (!is.null(whole$joint)) expect_true(all(is.na(whole$joint)), label = paste(name, "joint"))
    if (isTRUE(case$read$hidden)) {
      laws <- tivra:::hidden_pass(case$read, case$p, keep = 3L)$predictive
      after <- seq(case$step + 1L, steps)
      expect_true(all(is.na(laws[, , after])), label = paste(name, "laws after"))
      expect_false(anyNA(laws[, , seq_len(case$step)]), label = paste(name, "laws up to"))
    } else {
      laws <- tivra:::forward_predictive(case$read, case$p, c(0.025, 0.975))$infections
      expect_true(all(is.na(laws[-seq_len(case$step), ])), label = paste(name, "laws after"))
      expect_false(anyNA(laws[seq_len(case$step), ]), label = paste(name, "laws up to"))
    }
  }
})

test_that("counts that can happen name no impossible step", {
  for (name in names(impossible_cases())) {
    case <- impossible_cases()[[name]]
    p <- replace(case$p, c("trans_rate", "death_rate"), c(0.05, 0.1))
    out <- tivra:::forward_pass(case$read, p, keep = 0L)
    expect_identical(out$impossible_step, NA_integer_, label = name)
    expect_true(is.finite(out$loglik), label = name)
  }
})
