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
  # The best count here is every susceptible left, and says so.
  expect_equal(rec$number, rec$S)
  expect_output(print(rec), sprintf("Vaccinate now: all remaining susceptibles, %d doses \\(expected cost",
                                    rec$number))
  expect_output(print(rec), "infecteds unknown")
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  expect_identical(plot(rec), rec)
})

test_that("counts of the ill seen in full give I as known and S as unknown", {
  set.seed(2)
  path <- simulate_epidemic(S0 = 40, I0 = 2, T = 6, trans_rate = 0.05, dispersion = 2,
                            recov_rate = 0.4, death_rate = 0)
  ill <- prevalence_counts(path, deaths = FALSE)
  fit <- fit_epidemic(ill, fixed = list(dispersion = 2, death_rate = 0))
  rec <- do.call(recommend_vaccination, c(list(fit, threads = 1), recommend_costs))
  expect_output(print(rec), sprintf("State: I = %d infecteds; susceptibles unknown, %d to %d",
                                    ill$infected[nrow(ill)], min(rec$states$S),
                                    max(rec$states$S)))
})

test_that("a fit whose verdict is not converged warns that the decision rests on it", {
  fit <- fit_epidemic(data.frame(infections = c(2, 2, 3, 2)), S0 = 100, I0 = 2,
                      fixed = list(death_rate = 0, recov_rate = 0.3))
  expect_identical(fit$convergence$verdict, "degenerate")
  go <- function(f, ...) do.call(recommend_vaccination, c(list(f, threads = 1, ...),
                                                          recommend_costs))
  expect_warning(rec <- go(fit), "The fit's own verdict is \"degenerate\" \\(the standard error",
                 class = "tivra_unsound_fit")
  expect_warning(go(NULL, model = fit, I = 2, S = 20), class = "tivra_unsound_fit")
  stalled <- fit
  stalled$convergence$verdict <- "not converged"
  expect_warning(go(stalled), "verdict is \"not converged\"", class = "tivra_unsound_fit")
  # The decision itself is the one the rates give.
  plain <- go(NULL, model = as.list(fit$parameters), data = data.frame(infections = c(2, 2, 3, 2)),
              S0 = 100, I0 = 2)
  expect_identical(rec$costs, plain$costs)
})

test_that("the counts within the tolerance of the best show a flat cost curve", {
  rates <- list(trans_rate = 0.02, dispersion = 2, recov_rate = 0.3, death_rate = 0.05)
  go <- function(...) recommend_vaccination(model = rates, I = 4, S = 50, vac_cost = 1,
                                           death_cost = 50, inf_cost = 2, threads = 1, ...)
  rec <- go()
  expect_identical(rec$tolerance, 0.01)
  flat <- rec$costs$u[rec$costs$cost <= rec$cost * 1.01]
  expect_identical(rec$near_best, flat)
  expect_true(rec$number %in% rec$near_best)
  wide <- go(tolerance = 0.5)
  expect_true(all(rec$near_best %in% wide$near_best))
  expect_gt(length(wide$near_best), length(rec$near_best))
  expect_output(print(wide), sprintf("Counts within 50%% of the best cost: .*%d to %d",
                                     min(wide$near_best), max(wide$near_best)))
  expect_output(print(go(tolerance = 0)), "No other count costs within 0% of the best")
  for (bad in list(-0.1, 2, NA, "1%")) {
    expect_error(go(tolerance = bad), "`tolerance` must be", label = format(bad))
  }
})

test_that("a count that reaches the susceptibles is printed as all of them, in doses", {
  rates <- list(trans_rate = 0.3, dispersion = 1, recov_rate = 0.3, death_rate = 0.1)
  costs <- list(vac_cost = 1, death_cost = 40, inf_cost = 5)
  known <- do.call(recommend_vaccination, c(list(model = rates, I = 3, S = 6, threads = 1),
                                            costs))
  expect_identical(known$number, 6L)
  expect_identical(known$doses, 6)
  expect_output(print(known), "Vaccinate now: all remaining susceptibles, 6 doses")
  # With the susceptibles hidden, the best count is above the fewest of
  # them: it stands for all, and about their mean in doses.
  pol <- do.call(chain_policy, c(list(N = 12, latent_rate = 0.5, threads = 1), costs, rates))
  law <- data.frame(S = c(3, 3, 5, 2), E = c(0, 1, 2, 2), I = c(1, 1, 0, 2),
                    probability = c(0.1, 0.4, 0.3, 0.2))
  hidden <- recommend_vaccination(model = rates, policy = pol, latent_rate = 0.5,
                                  infected = law)
  expect_identical(hidden$number, 5L)
  expect_equal(hidden$doses, sum(law$probability * law$S))
  expect_identical(hidden$all_susceptibles, 1)
  printed <- capture.output(print(hidden))
  expect_match(printed, "Vaccinate now: all remaining susceptibles, about 3 doses", all = FALSE)
  expect_match(printed, "The best count, 5, is at least the susceptibles now in every state",
               all = FALSE)
  # A count below most of them stays a count.
  few <- do.call(recommend_vaccination, c(list(model = rates, I = 1, S = 40, threads = 1),
                                          list(vac_cost = 1, death_cost = 2, inf_cost = 0.5)))
  expect_lt(few$number, 40L)
  expect_output(print(few), sprintf("Vaccinate now: %d \\(expected cost", few$number))
})

test_that("a policy solved for another latent rate is refused, naming both", {
  rates <- list(trans_rate = 0.3, dispersion = 1, recov_rate = 0.3, death_rate = 0.1)
  pol <- do.call(chain_policy, c(list(N = 8, latent_rate = 0.5, threads = 1, vac_cost = 1,
                                      death_cost = 40, inf_cost = 5), rates))
  expect_error(recommend_vaccination(model = rates, policy = pol, latent_rate = 0.3, S = 3,
                                     E = 1, I = 1),
               "`latent_rate` (0.3) and the latent rate of `policy` (0.5) differ", fixed = TRUE)
  expect_identical(recommend_vaccination(model = rates, policy = pol, latent_rate = 0.5,
                                         S = 3, E = 1, I = 1)$cost, pol$value["1", "3", "1"])
})

test_that("a recommendation from onsets with dates keeps the date", {
  onsets <- data.frame(date = as.Date("2020-01-01") + 0:3, infections = c(1, 0, 1, 1),
                       vaccinations = c(0, 1, 0, 1))
  fit <- fit_epidemic(onsets, S0 = 4, I0 = 1, E0 = 1, threads = 1,
                      fixed = list(trans_rate = 0.3, dispersion = 2, recov_rate = 0.3,
                                   death_rate = 0.2, latent_rate = 0.8))
  rec <- recommend_vaccination(fit, vac_cost = 1, death_cost = 20, inf_cost = 2, threads = 1)
  expect_identical(rec$date, as.Date("2020-01-04"))
  expect_output(print(rec), "after 2020-01-04 \\(time point 4 of the data\\)")
  early <- recommend_vaccination(fit, data = onsets[1:2, ], vac_cost = 1, death_cost = 20,
                                 inf_cost = 2, threads = 1)
  expect_identical(early$date, as.Date("2020-01-02"))
})
