state_costs <- list(vac_cost = 1, death_cost = 30, inf_cost = 2)

records_fixture <- function() {
  set.seed(11)
  simulate_epidemic(S0 = 40, I0 = 3, T = 6, trans_rate = 0.03, dispersion = 1.5,
                    recov_rate = 0.3, death_rate = 0.05)
}

counts_fixture <- function() {
  set.seed(5)
  path <- simulate_epidemic(S0 = 9, I0 = 2, T = 4, trans_rate = 0.15, dispersion = 1,
                            recov_rate = 0.4, death_rate = 0.1)
  case_counts(path)
}

decision <- function(rec) rec[c("number", "cost", "no_vaccination", "costs", "S")]

test_that("rates and a known state give the decision the fit gives at that state", {
  path <- records_fixture()
  # The rate arguments take a finite dispersion only, as chain_policy() does.
  fit <- fit_epidemic(path, fixed = list(dispersion = 1.5))
  rates <- as.list(fit$parameters)
  from_fit <- do.call(recommend_vaccination, c(list(fit, threads = 1), state_costs))
  I <- path$I[6]
  S <- path$S[6]
  given <- list(
    model = c(list(model = rates), state_costs),
    `model = fit` = c(list(model = fit), state_costs),
    rates = c(rates, state_costs),
    `fit as the rates only` = c(list(fit = fit), state_costs)
  )
  for (label in names(given)) {
    rec <- do.call(recommend_vaccination, c(given[[label]], list(I = I, S = S, threads = 1)))
    expect_identical(decision(rec), decision(from_fit), label = label)
    expect_true(rec$known, label = label)
    expect_identical(rec$time, NA_integer_, label = label)
    expect_null(rec$date, label = label)
  }
  expect_output(print(rec), "Vaccination now, from the state given")
  # Today's positional order still holds: fit, data, then the costs.
  positional <- recommend_vaccination(fit, NULL, 1, 30, 2, threads = 1)
  expect_identical(decision(positional), decision(from_fit))
})

test_that("a distribution of the infecteds now gives the decision of the data it came from", {
  cases <- counts_fixture()
  fit <- fit_epidemic(cases, fixed = list(dispersion = 1))
  from_fit <- do.call(recommend_vaccination, c(list(fit, threads = 1), state_costs))
  d <- infected_distribution(fit)
  rates <- as.list(fit$parameters)
  as_frame <- do.call(recommend_vaccination,
                      c(list(model = rates, infected = d, threads = 1), state_costs))
  expect_equal(decision(as_frame), decision(from_fit), tolerance = 1e-14)
  expect_false(as_frame$known)
  # As a vector of probabilities of I = 0, 1, ..., not summing to 1.
  as_vector <- do.call(recommend_vaccination,
                       c(list(model = rates, infected = 3 * d$probability,
                              S = attr(d, "S"), threads = 1), state_costs))
  expect_equal(as_vector$costs, as_frame$costs, tolerance = 1e-14)
  # The rates with the data, without a fit.
  from_data <- do.call(recommend_vaccination,
                       c(list(model = rates, data = cases, threads = 1), state_costs))
  expect_identical(decision(from_data), decision(from_fit))
  expect_identical(from_data$time, from_fit$time)
})

test_that("a solved policy needs no rates for a state given", {
  fit <- fit_epidemic(records_fixture())
  pol <- suppressMessages(do.call(chain_policy, c(list(N = 50, model = fit, threads = 1),
                                                  state_costs)))
  rec <- recommend_vaccination(policy = pol, I = 4, S = 30, threads = 1)
  expect_identical(rec$number, pol$number["4", "30"])
  expect_identical(rec$cost, pol$value["4", "30"])
})

test_that("the rates and the state are each given once, and whole", {
  fit <- fit_epidemic(records_fixture())
  rates <- as.list(fit$parameters)
  go <- function(...) do.call(recommend_vaccination, c(list(..., threads = 1), state_costs))
  mistakes <- list(
    list(quote(go(fit, model = rates, I = 2, S = 10)), "not both `fit` and `model`"),
    list(quote(go(model = rates, trans_rate = 0.1, I = 2, S = 10)),
         "not both `model` and `trans_rate`"),
    list(quote(go(trans_rate = 0.1, recov_rate = 0.3, I = 2, S = 10)),
         "all four: `dispersion`, `death_rate` are missing"),
    list(quote(go(I = 2, S = 10)), "needs the rates to solve the chain policy"),
    list(quote(go(model = rates)), "needs the state now: `I` and `S`"),
    list(quote(go(model = rates, I = 2)), "`S` must be given with `I`"),
    list(quote(go(model = rates, S = 10)), "`S` must come with `I`"),
    list(quote(go(model = rates, I = 2, infected = c(0.5, 0.5), S = 10)),
         "either as `I` \\(known\\) or as `infected`"),
    list(quote(go(fit, data = records_fixture(), I = 2, S = 10)),
         "either from `data` or from `I`; drop `data`"),
    list(quote(go(model = rates, infected = data.frame(I = c(1, 1), probability = 0.5),
                  S = 10)), "with each I once"),
    list(quote(go(model = rates, infected = data.frame(I = c(0.5, 1), probability = 0.5),
                  S = 10)), "`infected\\$I` must be a vector of whole numbers"),
    list(quote(go(model = rates, I = 46339, S = 1)), "`I` must be a whole number between 0 and 46338"),
    list(quote(recommend_vaccination(model = rates, I = 2, S = 10, vac_cost = 1,
                                     death_cost = 1)), "`inf_cost` must be given"),
    # Records carry their own start, which a second one would contradict.
    list(quote(go(fit, data = records_fixture(), S0 = 5)),
         "`S0` cannot be given with complete records, which carry their own start"),
    list(quote(go(fit, S0 = 5, I0 = 2)), "`S0` and `I0` cannot be given with complete records")
  )
  for (m in mistakes) expect_error(eval(m[[1]]), m[[2]], label = deparse(m[[1]])[1])
})
