# Transmission that changes at given steps: the simulator, the exact
# evaluations and their checks.

ref_changing_path <- function(case, contacts, seed) {
  T <- case$T
  factors <- rep(1, T - 1)
  for (k in seq_along(contacts$from)) {
    on <- seq_len(T - 1) >= contacts$from[k]
    factors[on] <- contacts$factor[k]
  }
  set.seed(seed)
  path <- ref_simulate(c(case$S0, integer(T - 1)), c(case$I0, integer(T - 1)), integer(T),
                       integer(T), integer(T), double(T), T, case$trans_rate, case$dispersion,
                       case$recov_rate, case$death_rate, case$vac_frac, case$stop_thresh,
                       case$vac_cost, case$death_cost, case$inf_cost, case$start_time,
                       trans_rates = case$trans_rate * factors)
  c(path, list(seed = .Random.seed))
}

changing_cases <- data.frame(
  S0 = c(200, 150, 80, 300), I0 = c(3, 1, 5, 2), T = c(40, 30, 25, 60),
  trans_rate = c(0.01, 0.03, 0.02, 0.008), dispersion = c(1, 5, 0.5, 100),
  recov_rate = c(0.3, 0.2, 0.5, 0.25), death_rate = c(0.05, 0.1, 0, 0.02),
  vac_frac = c(0, 0.1, 0.05, 0.2), stop_thresh = c(0, 20, 10, 100),
  start_time = c(1, 5, 3, 10), vac_cost = c(1, 2, 0.5, 1), death_cost = c(50, 10, 0, 30),
  inf_cost = c(2, 1, 3, 0.5), seed = c(1, 7, 11, 42))
changing_contacts <- list(list(from = 10, factor = 0.5),
                          list(from = c(3, 8, 20), factor = c(2, 0, 0.7)),
                          list(from = 1, factor = 1.5),
                          list(from = c(5, 100), factor = c(0.3, 4)))

test_that("a path with change points follows the plain transcription to the bit", {
  for (k in seq_len(nrow(changing_cases))) {
    case <- as.list(changing_cases[k, ])
    ref <- ref_changing_path(case, changing_contacts[[k]], case$seed)
    set.seed(case$seed)
    path <- simulate_epidemic(case$S0, case$I0, case$T, case$trans_rate, case$dispersion,
                              case$recov_rate, case$death_rate, vac_frac = case$vac_frac,
                              stop_thresh = case$stop_thresh, start_time = case$start_time,
                              vac_cost = case$vac_cost, death_cost = case$death_cost,
                              inf_cost = case$inf_cost, contacts = changing_contacts[[k]])
    for (col in c("S", "I", "recoveries", "deaths", "vaccinations", "cost")) {
      expect_identical(path[[col]], as.vector(ref[[col]], typeof(path[[col]])),
                       info = paste("case", k, col))
    }
    expect_identical(.Random.seed, ref$seed, info = paste("case", k))
  }
})

test_that("change points that multiply by 1 leave every path and the generator as they are", {
  plain <- list(S0 = 120, I0 = 3, T = 30, trans_rate = 0.02, dispersion = 2,
                recov_rate = 0.3, death_rate = 0.05, vac_cost = 1, death_cost = 20,
                inf_cost = 2)
  ones <- list(from = c(4, 12), factor = c(1, 1))
  pol <- chain_policy(N = 123, trans_rate = 0.02, dispersion = 2, recov_rate = 0.3,
                      death_rate = 0.05, vac_cost = 1, death_cost = 20, inf_cost = 2,
                      threads = 1)
  variants <- list(fixed = list(vac_frac = 0.1, stop_thresh = 30, start_time = 5),
                   policy = list(policy = pol),
                   latent = list(latent_rate = 0.4, E0 = 2))
  for (name in names(variants)) {
    args <- c(plain, variants[[name]])
    before <- seed_after(3, function() NULL)
    set.seed(3)
    one <- do.call(simulate_epidemic, args)
    seed_one <- .Random.seed
    set.seed(3)
    changed <- do.call(simulate_epidemic, c(args, list(contacts = ones)))
    expect_identical(.Random.seed, seed_one, info = name)
    attr(changed, "params")$contacts <- NULL
    expect_identical(changed, one, info = name)

    set.seed(4)
    many <- do.call(replicate_epidemics, c(list(n = 5), args))
    seed_many <- .Random.seed
    set.seed(4)
    many_changed <- do.call(replicate_epidemics, c(list(n = 5, contacts = ones), args))
    expect_identical(.Random.seed, seed_many, info = name)
    attr(many_changed, "params")$contacts <- NULL
    expect_identical(many_changed, many, info = name)
  }
})

test_that("contacts cut to nothing stop every infection from their step on", {
  set.seed(5)
  paths <- replicate_epidemics(20, S0 = 300, I0 = 10, T = 40, trans_rate = 0.02,
                               dispersion = 3, recov_rate = 0.1, death_rate = 0.01,
                               latent_rate = 0.5, E0 = 5,
                               contacts = list(from = 6, factor = 0))
  later <- paths[paths$time >= 5, ]
  expect_true(all(tapply(later$S, later$replicate, function(s) all(s == s[1]))))
  # They did infect before.
  expect_true(any(paths$S[paths$time == 5] < 300))
  expect_identical(attr(paths, "params")$contacts, list(from = 6L, factor = 0))
})

test_that("malformed change points are refused, naming the argument", {
  bad <- list(
    list(contacts = list(from = 3), msg = "`contacts` must be a list with `from`"),
    list(contacts = 0.5, msg = "`contacts` must be a list"),
    list(contacts = list(from = 0, factor = 1), msg = "`contacts\\$from` must be"),
    list(contacts = list(from = 2.5, factor = 1), msg = "`contacts\\$from` must be"),
    list(contacts = list(from = c(5, 3), factor = c(1, 2)), msg = "in increasing order"),
    list(contacts = list(from = c(3, 3), factor = c(1, 2)), msg = "in increasing order"),
    list(contacts = list(from = 3, factor = -1), msg = "`contacts\\$factor` must be"),
    list(contacts = list(from = 3, factor = Inf), msg = "`contacts\\$factor` must be"),
    list(contacts = list(from = 3, factor = NA), msg = "`contacts\\$factor` must be"),
    list(contacts = list(from = c(2, 3), factor = 1), msg = "one number for each change point"),
    list(contacts = list(from = 2, factor = 1e308), msg = "must be finite in every period"))
  for (case in bad) {
    err <- expect_error(simulate_epidemic(S0 = 50, I0 = 2, T = 10, trans_rate = 10,
                                          dispersion = 1, recov_rate = 0.3, death_rate = 0,
                                          contacts = case$contacts),
                        case$msg, class = "tivra_argument_error", info = case$msg)
    expect_identical(err$argument, "contacts", info = case$msg)
    expect_error(replicate_epidemics(3, S0 = 50, I0 = 2, T = 10, trans_rate = 10,
                                     dispersion = 1, recov_rate = 0.3, death_rate = 0,
                                     contacts = case$contacts),
                 case$msg, info = case$msg)
  }
})

tiny <- list(S0 = 5, I0 = 2, trans_rate = 0.4, dispersion = 0.8, recov_rate = 0.3,
             death_rate = 0.1, vac_cost = 1.5, death_cost = 10, inf_cost = 1)

step_rates <- function(trans_rate, contacts, steps) {
  rates <- rep(trans_rate, steps)
  for (k in seq_along(contacts$from)) {
    rates[seq_len(steps) >= contacts$from[k]] <- trans_rate * contacts$factor[k]
  }
  rates
}

test_that("the exact grid with change points matches the law moved forward in plain R", {
  cases <- data.frame(T = c(5, 6, 6, 7), start_time = c(1, 2, 3, 3),
                      conditional = c(FALSE, FALSE, TRUE, FALSE))
  contacts <- list(list(from = 3, factor = 0.25), list(from = c(2, 4), factor = c(2, 0)),
                   list(from = c(1, 5), factor = c(0.5, 3)), list(from = 4, factor = 1.7))
  fracs <- c(0, 0.3, 0.7)
  threshs <- c(0, 2, 6)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    grid <- do.call(evaluate_policies,
                    c(tiny, list(T = cs$T, vac_fracs = fracs, stop_threshs = threshs,
                                 start_time = cs$start_time, conditional = cs$conditional,
                                 method = "exact", threads = 2, contacts = contacts[[k]])))
    rates <- step_rates(tiny$trans_rate, contacts[[k]], cs$T - 1)
    ref <- outer(fracs, threshs, Vectorize(function(f, th) {
      chain_forward_oracle(tiny, tiny$S0, tiny$I0, cs$T, fixed_rule(f, th, cs$start_time),
                           cs$start_time, cs$conditional, trans_rates = rates)
    }))
    expect_equal(unclass(grid), ref, tolerance = 1e-12, ignore_attr = TRUE,
                 label = sprintf("case %d", k))
    expect_identical(attr(grid, "params")$contacts, check_contacts(contacts[[k]]))
  }
})

test_that("the exact cost of a policy with change points matches the plain-R law", {
  chain <- do.call(chain_policy, c(list(N = 7, threads = 1), tiny[-(1:2)]))
  contacts <- list(from = c(2, 4), factor = c(0.3, 2.5))
  exact <- do.call(evaluate_adaptive, c(list(policy = chain, T = 6, start_time = 3,
                                             method = "exact", threads = 1,
                                             contacts = contacts), tiny))
  ref <- chain_forward_oracle(tiny, tiny$S0, tiny$I0, 6,
                              function(j, I, S) if (j >= 3) chain$number[I + 1, S + 1] else 0,
                              start_time = 3, trans_rates = step_rates(tiny$trans_rate,
                                                                       contacts, 5))
  expect_equal(exact$mean, ref, tolerance = 1e-12)
  # The change matters here, so the match is no accident of a rate unused.
  plain <- do.call(evaluate_adaptive, c(list(policy = chain, T = 6, start_time = 3,
                                             method = "exact", threads = 1), tiny))
  expect_gt(abs(plain$mean - exact$mean), 1)
})

test_that("an endless epidemic keeps the rate of its last period", {
  fracs <- c(0, 0.4)
  threshs <- c(0, 3)
  chain <- do.call(chain_policy, c(list(N = 7, threads = 1), tiny[-(1:2)]))
  for (start_time in c(1, 3, 8)) {
    contacts <- list(from = c(2, 5), factor = c(2, 0.5))
    endless <- do.call(evaluate_policies,
                       c(tiny, list(T = Inf, vac_fracs = fracs, stop_threshs = threshs,
                                    start_time = start_time, method = "exact", threads = 2,
                                    contacts = contacts)))
    long <- do.call(evaluate_policies,
                    c(tiny, list(T = 400, vac_fracs = fracs, stop_threshs = threshs,
                                 start_time = start_time, method = "exact", threads = 2,
                                 contacts = contacts)))
    expect_equal(unclass(endless), unclass(long), tolerance = 1e-10, ignore_attr = TRUE,
                 label = sprintf("start_time %d", start_time))
    policy_args <- c(list(policy = chain, T = Inf, start_time = start_time,
                          method = "exact", threads = 1, contacts = contacts), tiny)
    endless_policy <- do.call(evaluate_adaptive, policy_args)
    policy_args$T <- 400
    expect_equal(endless_policy$mean, do.call(evaluate_adaptive, policy_args)$mean,
                 tolerance = 1e-10)
  }
  # A change at the first step is the model at the changed rate.
  changed <- do.call(evaluate_policies,
                     c(tiny, list(T = Inf, vac_fracs = fracs, stop_threshs = threshs,
                                  method = "exact", threads = 1,
                                  contacts = list(from = 1, factor = 0.5))))
  at_rate <- do.call(evaluate_policies,
                     c(modifyList(tiny, list(trans_rate = 0.2)),
                       list(T = Inf, vac_fracs = fracs, stop_threshs = threshs,
                            method = "exact", threads = 1)))
  expect_equal(unclass(changed), unclass(at_rate), tolerance = 1e-12, ignore_attr = TRUE)
})

test_that("the exact mean with change points is the mean of the simulated paths", {
  model <- list(S0 = 60, I0 = 3, trans_rate = 0.03, dispersion = 2, recov_rate = 0.3,
                death_rate = 0.05, vac_cost = 1, death_cost = 20, inf_cost = 2)
  contacts <- list(from = c(4, 12), factor = c(0.2, 1.5))
  exact <- do.call(evaluate_policies,
                   c(model, list(T = 25, vac_fracs = 0.2, stop_threshs = 20, start_time = 3,
                                 method = "exact", threads = 2, contacts = contacts)))
  set.seed(9)
  paths <- do.call(replicate_epidemics,
                   c(list(n = 4000, T = 25, vac_frac = 0.2, stop_thresh = 20, start_time = 3,
                          contacts = contacts), model))
  final <- paths$cost[paths$time == 24]
  expect_lt(abs(exact[2, 1] - mean(final)), 4 * sd(final) / sqrt(length(final)))
  # Without the change the mean is far off, so the test can tell them apart.
  plain <- do.call(evaluate_policies,
                   c(model, list(T = 25, vac_fracs = 0.2, stop_threshs = 20, start_time = 3,
                                 method = "exact", threads = 2)))
  expect_gt(abs(plain[2, 1] - mean(final)), 8 * sd(final) / sqrt(length(final)))
})

test_that("Monte Carlo evaluations with change points average the simulated paths", {
  model <- list(S0 = 80, I0 = 3, T = 30, trans_rate = 0.025, dispersion = 2,
                recov_rate = 0.3, death_rate = 0.05, vac_cost = 1, death_cost = 20,
                inf_cost = 2)
  contacts <- list(from = c(5, 15), factor = c(0.3, 2))
  for (latent in list(NULL, list(latent_rate = 0.5, E0 = 2))) {
    label <- if (is.null(latent)) "plain" else "latent"
    set.seed(21)
    grid <- do.call(evaluate_policies, c(model, latent, list(vac_fracs = 0, stop_threshs = 0,
                                                             mc_reps = 300,
                                                             contacts = contacts)))
    set.seed(21)
    paths <- do.call(replicate_epidemics, c(list(n = 300, contacts = contacts), model, latent))
    final <- paths$cost[paths$time == model$T - 1]
    expect_equal(grid[1, 1], mean(final), tolerance = 1e-12, label = label)
    expect_equal(attr(grid, "std_error")[1, 1], sd(final) / sqrt(300), tolerance = 1e-10,
                 label = label)

    # A factor of 1 is the evaluation without change points, draw for draw.
    grid_args <- c(model, latent, list(vac_fracs = c(0, 0.2), stop_threshs = c(0, 30),
                                       mc_reps = 50))
    set.seed(22)
    plain <- do.call(evaluate_policies, grid_args)
    seed <- .Random.seed
    set.seed(22)
    ones <- do.call(evaluate_policies, c(grid_args, list(contacts = list(from = 3, factor = 1))))
    expect_identical(.Random.seed, seed, info = label)
    expect_identical(unclass(ones), unclass(plain), ignore_attr = "params", info = label)
    expect_identical(attr(ones, "std_error"), attr(plain, "std_error"), info = label)
  }
  pol <- do.call(chain_policy, c(list(N = 83, threads = 1), model[-(1:3)]))
  set.seed(23)
  adaptive <- do.call(evaluate_adaptive, c(list(policy = pol, mc_reps = 200, start_time = 4,
                                                contacts = contacts), model))
  set.seed(23)
  paths <- do.call(replicate_epidemics, c(list(n = 200, policy = pol, start_time = 4,
                                               contacts = contacts), model))
  expect_identical(adaptive$costs, paths$cost[paths$time == model$T - 1])
  expect_identical(adaptive$params$contacts, check_contacts(contacts))
})

test_that("evaluations refuse change points where they cannot honour them", {
  args <- c(tiny, list(T = 5, vac_fracs = 0.2, stop_threshs = 0,
                       contacts = list(from = 2, factor = 0.5)))
  expect_error(do.call(evaluate_policies, c(args, list(method = "exact", latent_rate = 0.5))),
               "cannot be given with both")
  args$contacts <- list(from = 2)
  expect_error(do.call(evaluate_policies, c(args, list(method = "exact"))),
               "`contacts` must be a list")
})

# Records of a school closing at step 15, which cuts contacts to 0.3.
closing_path <- function() {
  set.seed(3)
  simulate_epidemic(S0 = 2000, I0 = 10, T = 40, trans_rate = 0.0004, dispersion = 5,
                    recov_rate = 0.2, death_rate = 0.02,
                    contacts = list(from = 15, factor = 0.3))
}

test_that("a fit to records estimates the factor of each period", {
  path <- closing_path()
  fit <- fit_epidemic(path, contacts = list(from = 15))
  expect_true("contacts_15" %in% names(coef(fit)))
  ci <- confint(fit, method = "wald")
  expect_lt(ci["contacts_15", 1], 0.3)
  expect_gt(ci["contacts_15", 2], 0.3)
  # The log-likelihood is the records' binomial terms, step by step at the
  # rate of the step's period.
  p <- fit$parameters
  steps <- seq_len(nrow(path) - 1)
  rate <- p[["trans_rate"]] * ifelse(steps >= 15, p[["contacts_15"]], 1)
  S <- path$S[steps]
  I <- path$I[steps]
  left <- I - path$I[steps + 1] + (S - path$S[steps + 1])
  died <- diff(path$deaths)
  p_exit <- -expm1(-(p[["recov_rate"]] + p[["death_rate"]]))
  p_inf <- infection_prob(I, rate, p[["dispersion"]])
  ref <- sum(dbinom(left, I, p_exit, log = TRUE)) +
    sum(dbinom(died, left, p[["death_rate"]] / (p[["recov_rate"]] + p[["death_rate"]]),
               log = TRUE)) +
    sum(dbinom(S - path$S[steps + 1], S, p_inf, log = TRUE))
  expect_equal(as.numeric(logLik(fit)), ref, tolerance = 1e-10)
  # Ignoring the closing fits far worse.
  expect_gt(as.numeric(logLik(fit)) - as.numeric(logLik(fit_epidemic(path))), 10)
})

test_that("a factor held at 1 gives the fit without change points", {
  path <- closing_path()
  plain <- fit_epidemic(path)
  for (held in list(list(contacts = list(from = 15), fixed = list(contacts_15 = 1)),
                    list(contacts = list(from = 15, factor = 1), fixed = list()))) {
    fit <- fit_epidemic(path, contacts = held$contacts, fixed = held$fixed)
    expect_identical(coef(fit), coef(plain))
    expect_identical(fit$parameters[names(plain$parameters)], plain$parameters)
    expect_identical(logLik(fit), logLik(plain))
  }
})

test_that("a policy or a recommendation from a fit with change points acts at today's rate", {
  fit <- fit_epidemic(closing_path(), contacts = list(from = 15))
  today <- fit$parameters[["trans_rate"]] * fit$parameters[["contacts_15"]]
  costs <- list(vac_cost = 1, death_cost = 20, inf_cost = 1)
  pol <- do.call(chain_policy, c(list(N = 40, model = fit, threads = 1), costs))
  expect_identical(pol$params$trans_rate, today)
  expect_identical(pol$rate_today$from, 15L)
  at_today <- do.call(chain_policy, c(list(N = 40, threads = 1), costs,
                                      replace(fit$parameters[fit_parameters], "trans_rate",
                                              today)))
  expect_identical(pol$value, at_today$value)
  expect_output(print(pol), "rate in force today: trans_rate 0.000128")

  rec <- do.call(recommend_vaccination, c(list(fit = fit, threads = 1), costs))
  expect_identical(rec$rate_today$trans_rate, today)
  expect_output(print(rec), "rate in force today")
  plain <- do.call(recommend_vaccination, c(list(fit = fit_epidemic(closing_path()),
                                                 threads = 1), costs))
  expect_null(plain$rate_today)
  expect_null(do.call(chain_policy, c(list(N = 5, model = fit_epidemic(closing_path()),
                                           threads = 1), costs))$rate_today)
})

test_that("change points of a fit are refused where they cannot be fitted", {
  path <- closing_path()
  cases <- list(
    list(args = list(contacts = list(from = 50)), msg = "within the 39 steps"),
    list(args = list(contacts = list(from = c(20, 10))), msg = "increasing order"),
    list(args = list(contacts = list(from = 15, factor = c(1, 2))), msg = "one number or NA"),
    list(args = list(contacts = list(factor = 1)), msg = "a list with `from`"),
    list(args = list(contacts = list(from = 15), fixed = list(contacts_16 = 1)),
         msg = "`contacts_16`, which is no parameter"),
    list(args = list(contacts = list(from = 15, factor = 0.5),
                     fixed = list(contacts_15 = 0.5)), msg = "held in both"))
  for (case in cases) {
    expect_error(do.call(fit_epidemic, c(list(path), case$args)), case$msg,
                 class = "tivra_argument_error", info = case$msg)
  }
  expect_error(fit_epidemic(data.frame(infections = c(3, 5, 8, 6, 4)), S0 = 100, I0 = 2,
                            fixed = list(death_rate = 0.01), contacts = list(from = 6)),
               "within the 5 steps", class = "tivra_argument_error")
})

test_that("a fit's simulations and one-step laws change contacts where it found them", {
  fit <- fit_epidemic(closing_path(), contacts = list(from = 15))
  p <- fit$parameters
  set.seed(8)
  sims <- simulate(fit, nsim = 3)
  set.seed(8)
  direct <- replicate_epidemics(3, S0 = 2000, I0 = 10, T = 40, model = as.list(p[fit_parameters]),
                                contacts = list(from = 15, factor = p[["contacts_15"]]))
  expect_identical(sims$S, direct$S)
  laws <- predict(fit)
  st <- fit$data$steps
  rate <- p[["trans_rate"]] * ifelse(seq_len(nrow(st)) >= 15, p[["contacts_15"]], 1)
  expect_equal(laws$mean,
               (st$S - st$vaccinated) * infection_prob(st$I, rate, p[["dispersion"]]),
               ignore_attr = TRUE)
})

test_that("bootstrap draws of a fit with change points refit its periods", {
  fit <- fit_epidemic(closing_path(), contacts = list(from = 15))
  set.seed(4)
  draws <- draw_parameters(fit, 3, method = "bootstrap")
  expect_true("contacts_15" %in% names(draws))
  # Refits of paths closed at 0.3 find a factor near it, not 1.
  expect_true(all(abs(draws$contacts_15 - 0.3) < 0.15))
})

test_that("a forecast's plan reads its change of contacts with the same checker", {
  fit <- fit_epidemic(closing_path(), contacts = list(from = 15))
  plan <- list(plan = "none", contacts = list(from = c(2, 3), factor = c(0.5, 0.2)))
  expect_error(forecast(fit, days = 4, plan = plan, threads = 1), "one change of contacts",
               class = "tivra_argument_error")
  plan$contacts <- list(from = c(3, 2), factor = c(0.5, 0.2))
  expect_error(forecast(fit, days = 4, plan = plan, threads = 1), "in increasing order")
  # From a fit with change points the plan's factor multiplies today's rate:
  # halving it is the forecast at half today's rate.
  half <- forecast(fit, days = 4, threads = 1,
                   plan = list(plan = "none", contacts = list(from = 1, factor = 0.5)))
  refit <- fit
  refit$parameters[["contacts_15"]] <- fit$parameters[["contacts_15"]] / 2
  at_half <- forecast(refit, days = 4, threads = 1)
  expect_equal(half$laws[, , "new_cases"], at_half$laws[, , "new_cases"], tolerance = 1e-12)
})

test_that("a horizon too long for the rates of its steps stops before it starts", {
  old <- options(tivra.available_memory = 1e6)
  on.exit(options(old))
  args <- list(S0 = 50, I0 = 2, T = 1e6, trans_rate = 0.01, dispersion = 1, recov_rate = 0.3,
               death_rate = 0, vac_fracs = 0, stop_threshs = 0, mc_reps = 2,
               contacts = list(from = 5, factor = 0.5))
  expect_error(do.call(evaluate_policies, args), "rates of 1,000,000 time points",
               class = "tivra_too_large")
  # Without change points the evaluation needs no memory that grows with T.
  args$contacts <- NULL
  expect_s3_class(do.call(evaluate_policies, args), "tivra_policy_grid")
})

test_that("prints of paths and evaluations tell their change points", {
  contacts <- list(from = c(5, 10), factor = c(0.5, 1.2))
  told <- "contacts x 0.5 from step 5, x 1.2 from step 10"
  set.seed(1)
  expect_output(print(summary(replicate_epidemics(3, S0 = 50, I0 = 2, T = 12, trans_rate = 0.02,
                                                  dispersion = 1, recov_rate = 0.3,
                                                  death_rate = 0, contacts = contacts))),
                told, fixed = TRUE)
  expect_output(print(evaluate_policies(S0 = 10, I0 = 2, T = 12, trans_rate = 0.05,
                                        dispersion = 1, recov_rate = 0.3, death_rate = 0,
                                        vac_fracs = 0.2, stop_threshs = 0, method = "exact",
                                        threads = 1, contacts = contacts)),
                told, fixed = TRUE)
  pol <- chain_policy(N = 12, trans_rate = 0.05, dispersion = 1, recov_rate = 0.3,
                      death_rate = 0, vac_cost = 1, death_cost = 5, inf_cost = 1, threads = 1)
  expect_output(print(evaluate_adaptive(pol, S0 = 10, I0 = 2, T = 12, trans_rate = 0.05,
                                        dispersion = 1, recov_rate = 0.3, death_rate = 0,
                                        method = "exact", threads = 1, contacts = contacts)),
                told, fixed = TRUE)
})

# Tiny case counts and the rates they are held at, with change points.
changing_counts <- list(
  list(infections = c(1, 2, 0, 1, 2), deaths = c(0, 1, 0, 1, 0), vaccinations = c(0, 0, 1, 0, 0),
       S0 = 9, I0 = 2, trans_rate = 0.2, dispersion = 1.5, recov_rate = 0.3, death_rate = 0.2,
       contacts = list(from = 3, factor = 0.4)),
  list(infections = c(2, 1, 1, 0, 1), deaths = NULL, vaccinations = c(0, 0, 0, 0, 0),
       S0 = 8, I0 = 1, trans_rate = 0.3, dispersion = Inf, recov_rate = 0.4, death_rate = 0.1,
       contacts = list(from = c(2, 4), factor = c(2, 0.5))),
  # A step not observed hides the susceptibles: the pass over (I, S).
  list(infections = c(1, NA, 2, 0, 1), deaths = c(0, 0, 1, 0, 0), vaccinations = c(0, 0, 0, 0, 0),
       S0 = 7, I0 = 2, trans_rate = 0.25, dispersion = 2, recov_rate = 0.3, death_rate = 0.2,
       contacts = list(from = c(3, 5), factor = c(0.3, 1.8))))

held_changing_fit <- function(o) {
  data <- data.frame(infections = o$infections, vaccinations = o$vaccinations)
  if (!is.null(o$deaths)) data$deaths <- o$deaths
  held <- c(o[c("trans_rate", "dispersion", "recov_rate", "death_rate")],
            stats::setNames(as.list(o$contacts$factor), paste0("contacts_", o$contacts$from)))
  fit_epidemic(data, S0 = o$S0, I0 = o$I0, fixed = held, contacts = list(from = o$contacts$from))
}

test_that("the likelihood of case counts with change points is the sum over every hidden path", {
  for (k in seq_along(changing_counts)) {
    o <- changing_counts[[k]]
    rates <- step_rates(o$trans_rate, o$contacts, length(o$infections))
    ref <- ref_cases_loglik(o$infections, o$deaths, o$vaccinations, o$S0, o$I0, rates,
                            o$dispersion, o$recov_rate, o$death_rate)
    fit <- held_changing_fit(o)
    expect_equal(as.numeric(logLik(fit)), ref, tolerance = 1e-12, label = sprintf("case %d", k))
    plain <- ref_cases_loglik(o$infections, o$deaths, o$vaccinations, o$S0, o$I0,
                              o$trans_rate, o$dispersion, o$recov_rate, o$death_rate)
    expect_gt(abs(ref - plain), 0.05)
    # The one-step-ahead laws come from the same pass.
    if (anyNA(o$infections)) next
    laws <- ref_one_step(o$infections, o$deaths, o$vaccinations, o$S0, o$I0, rates,
                         o$dispersion, o$recov_rate, o$death_rate)
    means <- drop(laws$infections %*% (seq_len(o$S0 + 1) - 1))
    expect_equal(predict(fit)$mean, means, tolerance = 1e-10, label = sprintf("case %d", k))
  }
})

test_that("a fit to case counts finds the factor of a closing, and a factor of 1 changes nothing", {
  counts <- case_counts(closing_path())
  fit <- fit_epidemic(counts, contacts = list(from = 15), fixed = list(dispersion = Inf))
  ci <- confint(fit, method = "wald")
  expect_lt(ci["contacts_15", 1], 0.3)
  expect_gt(ci["contacts_15", 2], 0.3)
  plain <- fit_epidemic(counts, fixed = list(dispersion = Inf))
  ones <- fit_epidemic(counts, fixed = list(dispersion = Inf, contacts_15 = 1),
                       contacts = list(from = 15))
  expect_identical(coef(ones), coef(plain))
  expect_identical(logLik(ones), logLik(plain))
  # Today's law of the infecteds comes from the pass at the changing rate.
  law <- infected_distribution(fit)
  expect_identical(law, infected_distribution(fit, data = counts))
  expect_false(isTRUE(all.equal(law, infected_distribution(plain))))
})

test_that("counts that hide the susceptibles take change points, a factor of 1 changing nothing", {
  set.seed(6)
  path <- simulate_epidemic(S0 = 60, I0 = 3, T = 15, trans_rate = 0.02, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05,
                            contacts = list(from = 6, factor = 0.4))
  counts <- case_counts(path)
  counts$infections[4] <- NA
  held <- list(dispersion = 2, death_rate = 0.05, reporting = 0.7)
  plain <- fit_epidemic(counts, fixed = held, threads = 1)
  ones <- fit_epidemic(counts, fixed = c(held, contacts_6 = 1), contacts = list(from = 6),
                       threads = 1)
  expect_identical(coef(ones), coef(plain))
  expect_identical(logLik(ones), logLik(plain))
  fit <- fit_epidemic(counts, fixed = held, contacts = list(from = 6), threads = 1)
  expect_true("contacts_6" %in% names(coef(fit)))
  expect_gte(as.numeric(logLik(fit)), as.numeric(logLik(plain)) - 1e-8)
})

test_that("onset counts with change points have the likelihood of every path of the chain", {
  o <- list(onsets = c(1, 0, 2, 1, 0, 1), deaths = c(0, 0, 1, 0, 0, 0),
            vaccinations = c(0, 0, 0, 1, 0, 0), S0 = 6, E0 = 2, I0 = 1)
  p <- list(trans_rate = 0.3, dispersion = 1.5, recov_rate = 0.3, death_rate = 0.1,
            latent_rate = 0.6)
  contacts <- list(from = c(3, 5), factor = c(0.3, 2))
  by_step <- replace(p, "trans_rate", list(step_rates(p$trans_rate, contacts, 6)))
  ref <- brute_onset_loglik(o$onsets, o$deaths, o$vaccinations, o$S0, o$E0, o$I0, by_step)
  data <- data.frame(infections = o$onsets, deaths = o$deaths, vaccinations = o$vaccinations)
  fit <- fit_epidemic(data, S0 = o$S0, I0 = o$I0, E0 = o$E0, contacts = list(from = contacts$from),
                      fixed = c(p, contacts_3 = 0.3, contacts_5 = 2))
  expect_equal(as.numeric(logLik(fit)), ref, tolerance = 1e-10)
  plain <- brute_onset_loglik(o$onsets, o$deaths, o$vaccinations, o$S0, o$E0, o$I0, p)
  expect_gt(abs(ref - plain), 0.05)
  ones <- fit_epidemic(data, S0 = o$S0, I0 = o$I0, E0 = o$E0, contacts = list(from = 3),
                       fixed = c(p, contacts_3 = 1))
  held <- fit_epidemic(data, S0 = o$S0, I0 = o$I0, E0 = o$E0, fixed = p)
  expect_identical(logLik(ones), logLik(held))
})

test_that("counts with dates take change points as dates of their rows", {
  counts <- case_counts(closing_path())
  counts$date <- as.Date("2024-03-01") + seq_len(nrow(counts)) - 1
  on_steps <- fit_epidemic(counts[c("infections", "deaths", "vaccinations")], S0 = 2000,
                           I0 = 10, contacts = list(from = 15), fixed = list(dispersion = Inf))
  on_dates <- fit_epidemic(counts, S0 = 2000, I0 = 10, contacts = list(from = counts$date[15]),
                           fixed = list(dispersion = Inf))
  expect_identical(unname(coef(on_dates)), unname(coef(on_steps)))
  expect_true("contacts_2024-03-15" %in% names(coef(on_dates)))
  costs <- list(vac_cost = 1, death_cost = 20, inf_cost = 1)
  rec <- do.call(recommend_vaccination, c(list(fit = on_dates, threads = 1), costs))
  expect_identical(rec$rate_today$date, as.Date("2024-03-15"))
  expect_output(print(rec), "from 2024-03-15 on", fixed = TRUE)
  for (case in list(list(from = as.Date("2025-01-01"), msg = "dates of the counts' rows"),
                    list(from = counts$date[c(20, 15)], msg = "increasing order"))) {
    expect_error(fit_epidemic(counts, S0 = 2000, I0 = 10, contacts = list(from = case$from)),
                 case$msg, class = "tivra_argument_error")
  }
  expect_error(fit_epidemic(counts[c("infections", "deaths", "vaccinations")], S0 = 2000,
                            I0 = 10, contacts = list(from = counts$date[15])),
               "have no column `date`", class = "tivra_argument_error")
  expect_error(fit_epidemic(closing_path(), contacts = list(from = counts$date[15])),
               "Complete records have no dates", class = "tivra_argument_error")
})
