small <- list(S0 = 5, I0 = 2, trans_rate = 0.4, dispersion = 0.8, recov_rate = 0.3,
              death_rate = 0.1, vac_cost = 1.5, death_cost = 10, inf_cost = 1)

test_that("the exact grid matches the state law moved forward in plain R", {
  cases <- data.frame(T = c(4, 5, 4, 6), start_time = c(1, 2, 3, 3),
                      conditional = c(FALSE, FALSE, TRUE, TRUE))
  fracs <- c(0, 0.3, 0.7)
  threshs <- c(0, 2, 6)
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    grid <- do.call(evaluate_policies,
                    c(small, list(T = cs$T, vac_fracs = fracs, stop_threshs = threshs,
                                  start_time = cs$start_time, conditional = cs$conditional,
                                  method = "exact", threads = 1)))
    ref <- outer(fracs, threshs, Vectorize(function(f, th) {
      chain_forward_oracle(small, small$S0, small$I0, cs$T, fixed_rule(f, th, cs$start_time),
                           cs$start_time, cs$conditional)
    }))
    expect_equal(unclass(grid)[seq_along(fracs), ], ref, tolerance = 1e-12,
                 ignore_attr = TRUE, label = sprintf("case %d", k))
  }
})

test_that("the rules of a fraction share one run whatever the order of the thresholds", {
  mid <- modifyList(small, list(S0 = 12, I0 = 2, trans_rate = 0.15))
  threshs <- c(7, 0, 3, 7, 10)
  fracs <- c(0.25, 0.6)
  grid <- do.call(evaluate_policies,
                  c(mid, list(T = 7, vac_fracs = fracs, stop_threshs = threshs,
                              start_time = 2, method = "exact", threads = 1)))
  ref <- outer(fracs, threshs, Vectorize(function(f, th) {
    chain_forward_oracle(mid, mid$S0, mid$I0, 7, fixed_rule(f, th, 2), 2, FALSE)
  }))
  expect_equal(unclass(grid)[-1, ], ref, tolerance = 1e-12, ignore_attr = TRUE)
  expect_gt(length(unique(round(ref[1, ], 8))), 3)
})

test_that("the exact cost of a policy matches the forward law in plain R", {
  chain <- do.call(chain_policy, c(list(N = 7, threads = 1), small[-(1:2)]))
  model <- optimal_policy(N = 7, trans_rate = small$trans_rate, dispersion = small$dispersion,
                          death_rate = small$death_rate, recov_rate = small$recov_rate,
                          vac_death_prob = 0, inf_cost = small$inf_cost,
                          vac_cost = small$vac_cost, death_cost = small$death_cost,
                          method = "exact")
  counts <- list(
    chain = function(j, I, S) if (j >= 2) chain$number[I + 1, S + 1] else 0,
    model = function(j, I, S) if (j >= 2) S - floor(S * (1 - model$fraction[I + 1, S + 1])) else 0)
  for (pol in list(chain = chain, model = model)) {
    exact <- do.call(evaluate_adaptive, c(list(policy = pol, T = 5, start_time = 2,
                                               method = "exact", threads = 1), small))
    ref <- chain_forward_oracle(small, small$S0, small$I0, 5, counts[[if (pol$method == "chain") "chain" else "model"]],
                                start_time = 2)
    expect_equal(exact$mean, ref, tolerance = 1e-12, label = pol$method)
  }
})

test_that("an endless epidemic's exact cost is the chain's value and the long horizon's limit", {
  m <- small[-(1:2)]
  pol <- do.call(chain_policy, c(list(N = 30, threads = 1), m))
  start <- modifyList(small, list(S0 = 26, I0 = 3))
  endless <- do.call(evaluate_adaptive, c(list(policy = pol, T = Inf, method = "exact",
                                               threads = 1), start))
  expect_equal(endless$mean, pol$value["3", "26"], tolerance = 1e-12)
  long <- do.call(evaluate_adaptive, c(list(policy = pol, T = 400, method = "exact",
                                            threads = 1), start))
  expect_equal(long$mean, endless$mean, tolerance = 1e-10)
  rules <- list(T = Inf, vac_fracs = c(0.2, 0.5), stop_threshs = c(0, 10), start_time = 4,
                method = "exact", threads = 1)
  grid_endless <- do.call(evaluate_policies, c(start, rules))
  rules$T <- 400
  grid_long <- do.call(evaluate_policies, c(start, rules))
  expect_equal(unclass(grid_endless), unclass(grid_long), tolerance = 1e-10,
               ignore_attr = TRUE)
})

test_that("the exact mean lies within a few standard errors of the Monte Carlo one", {
  sc <- list(S0 = 60, I0 = 3, T = 30, trans_rate = 0.01, dispersion = 1, recov_rate = 0.3,
             death_rate = 0.05, vac_cost = 1, death_cost = 30, inf_cost = 1, start_time = 3)
  rule <- c(sc, list(vac_frac = 0.2, stop_thresh = 20))
  set.seed(11)
  costs <- replicate(3000, {
    path <- do.call(simulate_epidemic, rule)
    path$cost[sc$T]
  })
  exact <- do.call(evaluate_policies, c(sc, list(vac_fracs = 0.2, stop_threshs = 20,
                                                 method = "exact", threads = 1)))
  expect_lt(abs(mean(costs) - exact["0.2", "20"]), 4 * sd(costs) / sqrt(length(costs)))

  conditioned <- c(sc, list(conditional = TRUE))
  pol <- do.call(chain_policy, c(list(N = 63, threads = 1), sc[4:10]))
  set.seed(12)
  mc <- do.call(evaluate_adaptive, c(list(policy = pol, mc_reps = 3000), conditioned))
  ex <- do.call(evaluate_adaptive, c(list(policy = pol, method = "exact", threads = 1),
                                     conditioned))
  expect_lt(abs(mc$mean - ex$mean), 4 * mc$std_error)
})

test_that("the exact grid keeps the grid's shape and is the same for every thread count", {
  args <- c(modifyList(small, list(S0 = 40)), list(T = 25, vac_fracs = c(0.1, 0.4), stop_threshs = c(0, 5, 50),
                        start_time = 2, method = "exact"))
  one <- do.call(evaluate_policies, c(args, list(threads = 1)))
  three <- do.call(evaluate_policies, c(args, list(threads = 3)))
  expect_identical(unclass(three), unclass(one))
  expect_s3_class(one, "tivra_policy_grid")
  expect_identical(dim(one), c(3L, 3L))
  # Fraction 0 and a threshold above S0 are no vaccination.
  expect_identical(one[, "50"], rep(one["0", "0"], 3), ignore_attr = TRUE)
  expect_identical(attr(one, "params")$method, "exact")
  expect_output(print(one), "stop_thresh")
  endless <- modifyList(args, list(T = Inf))
  expect_identical(unclass(do.call(evaluate_policies, c(endless, list(threads = 3)))),
                   unclass(do.call(evaluate_policies, c(endless, list(threads = 1)))))
})

test_that("the exact evaluations refuse what they cannot compute", {
  sc <- c(small, list(T = 10))
  expect_error(do.call(evaluate_policies, c(modifyList(sc, list(T = Inf)),
                                            list(vac_fracs = 0.1, stop_threshs = 0))),
               "`T` can be Inf only with `method = \"exact\"`")
  expect_error(do.call(evaluate_policies, c(sc, list(vac_fracs = 0.1, stop_threshs = 0,
                                                     conditional = TRUE, start_time = 1,
                                                     method = "exact"))),
               "probability 0")
  expect_error(do.call(evaluate_policies, c(modifyList(sc, list(S0 = 50000)),
                                            list(vac_fracs = 0.1, stop_threshs = 0,
                                                 method = "exact"))),
               "must be at most 46339 with")
  pol <- do.call(chain_policy, c(list(N = 5, threads = 1), small[-(1:2)]))
  expect_error(do.call(evaluate_adaptive, c(list(policy = pol, method = "exact"),
                                            modifyList(sc, list(S0 = 6)))),
               "at most the `N` of `policy` (5)", fixed = TRUE)
  withr_limit <- options(tivra.available_memory = 1000)
  on.exit(options(withr_limit))
  expect_error(do.call(evaluate_policies, c(sc, list(vac_fracs = 0.1, stop_threshs = 0,
                                                     method = "exact"))),
               "evaluate_policies() needs about", fixed = TRUE)
})

test_that("a start after the epidemic has ended costs no vaccination, and then what the rule still buys", {
  m <- small[-(1:2)]
  pol <- do.call(chain_policy, c(list(N = 20, threads = 1), m))
  start <- modifyList(small, list(S0 = 17, I0 = 3))
  late <- do.call(evaluate_adaptive, c(list(policy = pol, T = Inf, start_time = 1e6,
                                            method = "exact", threads = 1), start))
  grid <- do.call(evaluate_policies, c(start, list(T = Inf, start_time = 1e6,
                                                   vac_fracs = 0.5, stop_threshs = 3,
                                                   method = "exact", threads = 1)))
  expect_equal(late$mean, grid["0", "3"], tolerance = 1e-12)
  # The rule goes on vaccinating the susceptibles left, down to its threshold.
  expect_gt(grid["0.5", "3"], grid["0", "3"])
  no_vaccination <- chain_forward_oracle(start, start$S0, start$I0, 120, function(j, I, S) 0)
  expect_equal(grid["0", "3"], no_vaccination, tolerance = 1e-9)
})

test_that("the exact grid's tail cut agrees with the untruncated sums to 1e-12", {
  model <- tivra:::core_model(small)
  for (T in c(30L, -1L)) {
    start <- as.integer(c(40, 3, T, 3, 0))
    cut <- .Call(tivra:::exact_grid_call, start, model, c(0, 0.2, 0.6), c(0L, 10L), 1L, 1L)
    full <- .Call(tivra:::exact_grid_call, start, model, c(0, 0.2, 0.6), c(0L, 10L), 1L, 0L)
    expect_identical(cut$outcome, "done")
    expect_lt(max(abs(cut$mean_cost / full$mean_cost - 1)), 1e-12, label = sprintf("T = %d", T))
  }
})

test_that("every exact evaluation refuses exits too slow to leave a state, and Monte Carlo runs them", {
  # exp(-1e-20) is 1 in double precision: a state with no new infection
  # would be its own next state for good.
  stuck <- modifyList(small, list(S0 = 10, I0 = 2, recov_rate = 1e-20, death_rate = 0))
  rule <- list(vac_fracs = 0.2, stop_threshs = 0)
  pol <- chain_policy(12, 0.05, 1, 0.3, 0.05, 1, 10, 1, threads = 1)
  calls <- list(
    grid = quote(do.call(evaluate_policies, c(stuck, rule, list(T = 5, method = method)))),
    endless = quote(do.call(evaluate_policies, c(stuck, rule, list(T = Inf,
                                                                   method = method)))),
    latent = quote(do.call(evaluate_policies, c(stuck, rule, list(
      T = 5, latent_rate = 0.5, E0 = 1, method = method)))),
    changing = quote(do.call(evaluate_policies, c(stuck, rule, list(
      T = 5, contacts = list(from = 2, factor = 0.5), method = method)))),
    policy = quote(do.call(evaluate_adaptive, c(list(pol), stuck, list(T = 5,
                                                                       method = method))))
  )
  for (label in names(calls)) {
    method <- "exact"
    err <- expect_error(eval(calls[[label]]), "less than 1", fixed = TRUE,
                        class = "tivra_argument_error", label = label)
    expect_identical(err$argument, "recov_rate", label = label)
    # A Monte Carlo path needs a finite horizon.
    if (label == "endless") next
    method <- "montecarlo"
    set.seed(1)
    expect_no_error(capture.output(eval(calls[[label]])))
  }
})
