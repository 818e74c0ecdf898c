recommend_costs <- list(vac_cost = 1, death_cost = 30, inf_cost = 2)

test_that("the cheapest action of every state is the pass's value and count, to the bit", {
  for (k in seq_len(nrow(chain_cases))) {
    m <- chain_model(k)
    for (max_vac in list(Inf, 2L)) {
      pol <- do.call(chain_policy, c(list(N = 40, max_vac = max_vac, threads = 1), m))
      for (S in c(0L, 1L, 17L, 39L)) {
        I <- 0:(40L - S)
        costs <- tivra:::chain_action_costs(pol, S, I, 2L)
        label <- sprintf("case %d, max_vac %s, S = %d", k, max_vac, S)
        expect_identical(ncol(costs), as.integer(min(S, max_vac)) + 1L, label = label)
        expect_identical(unname(apply(costs, 1, min)), unname(pol$value[I + 1, S + 1]),
                         label = label)
        expect_identical(unname(apply(costs, 1, which.min)) - 1L,
                         unname(pol$number[I + 1, S + 1]), label = label)
      }
    }
  }
})

test_that("each action's cost matches the plain recursion", {
  m <- chain_model(1)
  pol <- do.call(chain_policy, c(list(N = 7, threads = 1), m))
  V <- unname(pol$value)
  costs <- tivra:::chain_action_costs(pol, 5L, 0:2, 1L)
  ref <- outer(0:2, 0:5, Vectorize(function(I, u) chain_action_cost(m, V, I, 5, u)))
  expect_equal(unname(costs), ref, tolerance = 1e-12)
})

test_that("with complete records the recommendation is the chain policy's count", {
  set.seed(11)
  path <- simulate_epidemic(S0 = 40, I0 = 3, T = 6, trans_rate = 0.03, dispersion = 1.5,
                            recov_rate = 0.3, death_rate = 0.05)
  fit <- fit_epidemic(path)
  I <- path$I[6]
  S <- path$S[6]
  for (max_vac in list(Inf, 3L)) {
    rec <- do.call(recommend_vaccination, c(list(fit, max_vac = max_vac, threads = 1),
                                            recommend_costs))
    pol <- suppressMessages(do.call(chain_policy, c(list(N = 43, model = fit,
                                                         max_vac = max_vac, threads = 1),
                                                    recommend_costs)))
    expect_true(rec$known)
    expect_identical(rec$S, S)
    expect_identical(rec$number, pol$number[I + 1, S + 1])
    expect_identical(rec$cost, pol$value[I + 1, S + 1])
    expect_identical(rec$no_vaccination, rec$costs$cost[1])
    expect_true(all(rec$runners_up$difference >= 0))
  }
})

test_that("with case counts each action's cost is averaged over the infecteds now", {
  set.seed(5)
  path <- simulate_epidemic(S0 = 9, I0 = 2, T = 4, trans_rate = 0.15, dispersion = 1,
                            recov_rate = 0.4, death_rate = 0.1)
  cases <- case_counts(path)
  fit <- fit_epidemic(cases, fixed = list(dispersion = 1))
  rec <- do.call(recommend_vaccination, c(list(fit, threads = 1), recommend_costs))
  d <- infected_distribution(fit)
  d <- d[d$probability > 0, ]
  S <- attr(d, "S")
  expect_false(rec$known)
  expect_gt(nrow(d), 1)
  m <- c(as.list(fit$parameters), recommend_costs)
  N <- S + max(d$I)
  V <- suppressMessages(do.call(chain_oracle, list(m = m, N = N)))$value
  ref <- vapply(0:S, function(u) {
    sum(d$probability * vapply(d$I, function(I) chain_action_cost(m, V, I, S, u), 1))
  }, 1)
  expect_equal(rec$costs$cost, ref, tolerance = 1e-10)
  expect_identical(rec$number, which.min(rec$costs$cost) - 1L)
  expect_equal(rec$infected$probability, d$probability)
})

test_that("a given policy is used as it is, and must cover the states now possible", {
  set.seed(11)
  path <- simulate_epidemic(S0 = 40, I0 = 3, T = 6, trans_rate = 0.03, dispersion = 1.5,
                            recov_rate = 0.3, death_rate = 0.05)
  fit <- fit_epidemic(path)
  pol <- suppressMessages(do.call(chain_policy, c(list(N = 60, model = fit, threads = 1),
                                                  recommend_costs)))
  rec <- recommend_vaccination(fit, policy = pol, threads = 1)
  own <- do.call(recommend_vaccination, c(list(fit, threads = 1), recommend_costs))
  expect_identical(rec$costs, own$costs)
  small <- suppressMessages(do.call(chain_policy, c(list(N = 10, model = fit, threads = 1),
                                                    recommend_costs)))
  expect_error(recommend_vaccination(fit, policy = small), "`policy` must cover N = ")
})

test_that("bad arguments are refused with their name", {
  set.seed(11)
  path <- simulate_epidemic(S0 = 40, I0 = 3, T = 6, trans_rate = 0.03, dispersion = 1.5,
                            recov_rate = 0.3, death_rate = 0.05)
  fit <- fit_epidemic(path)
  go <- function(...) do.call(recommend_vaccination, c(list(...), recommend_costs))
  expect_error(go(list(trans_rate = 1)), "`fit` must be a `tivra_fit`")
  expect_error(go(fit, N = 2), "`N` must be")
  expect_error(go(fit, threads = 0), "`threads` must be")
  expect_error(go(fit, max_vac = -1), "`max_vac` must be")
  expect_error(recommend_vaccination(fit, policy = "x"), "`policy` must be a `tivra_policy`")
  expect_error(recommend_vaccination(fit, vac_cost = NA, death_cost = 1, inf_cost = 1),
               "`vac_cost`")
})

test_that("print and plot show the decision", {
  set.seed(5)
  path <- simulate_epidemic(S0 = 9, I0 = 2, T = 4, trans_rate = 0.15, dispersion = 1,
                            recov_rate = 0.4, death_rate = 0.1)
  fit <- fit_epidemic(case_counts(path), fixed = list(dispersion = 1))
  rec <- do.call(recommend_vaccination, c(list(fit, threads = 1), recommend_costs))
  expect_output(print(rec), sprintf("Vaccinate now: %d \\(expected cost", rec$number))
  expect_output(print(rec), "infecteds unknown")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(rec), rec)
})
