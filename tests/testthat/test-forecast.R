costs <- list(vac_cost = 1, death_cost = 30, inf_cost = 2)

small_fits <- local({
  set.seed(5)
  path <- simulate_epidemic(S0 = 9, I0 = 2, T = 5, trans_rate = 0.15, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.1)
  cases <- case_counts(path)
  list(
    records = fit_epidemic(path, fixed = list(dispersion = 2, death_rate = 0.1)),
    cases = fit_epidemic(cases, fixed = list(dispersion = 2, death_rate = 0.1)),
    reported = fit_epidemic(cases, fixed = list(dispersion = 2, death_rate = 0.1,
                                                reporting = 0.7), threads = 1))
})

forecast_of <- function(fit, days, plan, ...) {
  do.call(forecast, c(list(fit, days = days, plan = plan, threads = 1, ...), costs))
}

test_that("the forecast's laws are the plain transcription's, for every start and plan", {
  plans <- list(
    none = list(plan = "none", rule = function(I, S, day) 0),
    rule = list(plan = list(vac_frac = 0.3, stop_thresh = 2, start = 2),
                rule = function(I, S, day) if (day >= 2 && S > 2) ceiling(0.3 * S) else 0),
    doses = list(plan = list(doses = c(1, 0, 2)),
                 rule = function(I, S, day) c(1, 0, 2, 0)[day]),
    halved = list(plan = list(plan = list(doses = c(1, 0, 2)),
                              contacts = list(from = 2, factor = 0.5)),
                  rule = function(I, S, day) c(1, 0, 2, 0)[day],
                  contacts = function(day) if (day >= 2) 0.5 else 1))
  days <- 4
  for (fit_name in names(small_fits)) {
    fit <- small_fits[[fit_name]]
    today <- ref_today(fit)
    M <- max(today$I + today$S)
    pol <- do.call(chain_policy, c(list(M, model = fit, threads = 1), costs))
    plans$policy <- list(plan = 2, rule = function(I, S, day) {
      if (day == 1) 2 else pol$number[I + 1, S + 1]
    })
    reporting <- if ("reporting" %in% names(fit$parameters)) fit$parameters[["reporting"]] else 1
    for (plan_name in names(plans)) {
      pl <- plans[[plan_name]]
      got <- forecast_of(fit, days, pl$plan)
      want <- ref_forecast(today, days, as.list(fit$parameters), reporting,
                           unlist(costs), pl$rule,
                           contacts = if (is.null(pl$contacts)) function(day) 1 else pl$contacts)
      label <- paste(fit_name, plan_name)
      for (q in c("new_cases", "reported_cases", "deaths", "doses", "infected", "susceptible")) {
        expect_equal(unname(got$laws[, , q]), want[[q]], tolerance = 1e-12,
                     label = paste(label, q))
      }
      expect_equal(got$over, want$over, tolerance = 1e-12, label = paste(label, "over"))
      expect_equal(got$cost, want$cost, tolerance = 1e-12, label = paste(label, "cost"))
    }
  }
})

latent_fits <- local({
  set.seed(8)
  path <- simulate_epidemic(S0 = 9, I0 = 2, T = 4, trans_rate = 0.08, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.1, latent_rate = 0.7, E0 = 1)
  list(records = fit_epidemic(path, fixed = list(dispersion = 2, death_rate = 0.1)),
       onsets = fit_epidemic(case_counts(path), E0 = 1,
                             fixed = list(dispersion = 2, death_rate = 0.1, latent_rate = 0.7)),
       last = path[nrow(path), ])
})

test_that("with a latent class the laws are the plain transcription's, the onsets the cases", {
  days <- 3
  last <- latent_fits$last
  for (fit_name in c("records", "onsets")) {
    fit <- latent_fits[[fit_name]]
    today <- if (fit_name == "records") {
      data.frame(I = last$I, S = last$S, E = last$E, probability = 1)
    } else {
      ref_today(fit)
    }
    M <- max(today$I + today$S + today$E)
    pol <- do.call(chain_policy, c(list(M, model = fit, threads = 1,
                                        latent_rate = fit$parameters[["latent_rate"]]), costs))
    plans <- list(
      none = list(plan = "none", rule = function(I, S, E, day) 0),
      rule = list(plan = list(vac_frac = 0.3, stop_thresh = 1),
                  rule = function(I, S, E, day) if (S > 1) ceiling(0.3 * S) else 0),
      doses = list(plan = list(doses = c(0, 2)), rule = function(I, S, E, day) c(0, 2, 0)[day]),
      closed = list(plan = list(plan = "none", contacts = list(from = 2, factor = 0.2)),
                    rule = function(I, S, E, day) 0,
                    contacts = function(day) if (day >= 2) 0.2 else 1))
    for (plan_name in names(plans)) {
      pl <- plans[[plan_name]]
      got <- forecast_of(fit, days, pl$plan)
      want <- ref_forecast(today, days, as.list(fit$parameters), 1, unlist(costs),
                           function(I, S, day) pl$rule(I, S, 0, day),
                           latent_rate = fit$parameters[["latent_rate"]],
                           contacts = if (is.null(pl$contacts)) function(day) 1 else pl$contacts)
      label <- paste(fit_name, plan_name)
      for (q in c("new_cases", "deaths", "doses", "infected", "susceptible", "exposed")) {
        expect_equal(unname(got$laws[1:(M + 1), , q]), want[[q]], tolerance = 1e-12,
                     label = paste(label, q))
      }
      expect_equal(got$over, want$over, tolerance = 1e-12, label = paste(label, "over"))
      expect_equal(got$cost, want$cost, tolerance = 1e-12, label = paste(label, "cost"))
    }
    expect_true("exposed" %in% as.data.frame(got)$quantity)
  }
})

test_that("a count today then the chain policy costs what the recommendation charges it", {
  for (fit_name in c("cases", "reported")) {
    fit <- small_fits[[fit_name]]
    rec <- do.call(recommend_vaccination, c(list(fit, threads = 1), costs))
    # The recommendation leaves out the least likely states, up to 1e-9 of
    # the law.
    for (u in rec$costs$u) {
      fc <- forecast_of(fit, 200, u)
      expect_equal(sum(fc$cost), rec$costs$cost[rec$costs$u == u], tolerance = 1e-8,
                   label = sprintf("%s, %d today", fit_name, u))
    }
  }
  fit <- latent_fits$onsets
  rec <- do.call(recommend_vaccination, c(list(fit, threads = 1), costs))
  for (u in rec$costs$u) {
    fc <- forecast_of(fit, 300, u)
    expect_equal(sum(fc$cost), rec$costs$cost[rec$costs$u == u], tolerance = 1e-8,
                 label = sprintf("latent, %d today", u))
  }
  # A capacity binds today's count and the policy after it alike.
  fit <- small_fits$cases
  capped <- do.call(recommend_vaccination, c(list(fit, threads = 1, max_vac = 2), costs))
  fc <- forecast_of(fit, 200, 2, max_vac = 2)
  expect_equal(sum(fc$cost), capped$costs$cost[capped$costs$u == 2], tolerance = 1e-8)
})

test_that("the forecast's means are those of simulations from the same state under the same plan", {
  set.seed(11)
  path <- simulate_epidemic(S0 = 150, I0 = 4, T = 6, trans_rate = 0.004, dispersion = 1.5,
                            recov_rate = 0.3, death_rate = 0.06)
  fit <- fit_epidemic(path, fixed = list(dispersion = 1.5))
  last <- path[nrow(path), ]
  days <- 10
  pol <- do.call(chain_policy, c(list(last$S + last$I, model = fit, threads = 1), costs))
  plans <- list(
    none = list(plan = "none", sim = list()),
    rule = list(plan = list(vac_frac = 0.2, stop_thresh = 60, start = 3),
                sim = list(vac_frac = 0.2, stop_thresh = 60, start_time = 3)),
    policy = list(plan = "policy", sim = list(policy = pol)))
  n <- 3000
  reporting <- 0.4
  for (plan_name in names(plans)) {
    pl <- plans[[plan_name]]
    fc <- forecast_of(fit, days, pl$plan)
    sims <- do.call(replicate_epidemics, c(list(n, S0 = last$S, I0 = last$I, T = days + 1,
                                                model = fit), pl$sim))
    sims <- sims[order(sims$replicate, sims$time), ]
    per <- function(x) matrix(x, days + 1)
    doses <- diff(per(sims$vaccinations))
    cases <- -diff(per(sims$S)) - doses
    seen <- list(new_cases = cases,
                 reported_cases = matrix(rbinom(length(cases), cases, reporting), days),
                 deaths = diff(per(sims$deaths)), doses = doses,
                 infected = per(sims$I)[-1, ])
    df <- as.data.frame(fc)
    for (q in names(seen)) {
      want <- df$mean[df$quantity == q]
      if (q == "reported_cases") want <- reporting * df$mean[df$quantity == "new_cases"]
      se <- apply(seen[[q]], 1, stats::sd) / sqrt(n)
      expect_true(all(abs(rowMeans(seen[[q]]) - want) <= 4.5 * se + 1e-9),
                  label = paste(plan_name, q))
    }
    over <- colSums(per(sims$I)[-1, ] == 0) > 0
    expect_true(abs(mean(per(sims$I)[days + 1, ] == 0) - fc$over[days]) <=
                  4.5 * sqrt(fc$over[days] * (1 - fc$over[days]) / n) + 1e-9,
                label = paste(plan_name, "over"))
  }
})

test_that("with a latent class the forecast's means are those of simulations from the same state", {
  set.seed(12)
  path <- simulate_epidemic(S0 = 60, I0 = 3, T = 5, trans_rate = 0.01, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.06, latent_rate = 0.5, E0 = 2)
  fit <- fit_epidemic(path, fixed = list(dispersion = 2))
  last <- path[nrow(path), ]
  days <- 8
  latent_rate <- fit$parameters[["latent_rate"]]
  pol <- do.call(chain_policy, c(list(last$S + last$E + last$I, model = fit, threads = 1,
                                      latent_rate = latent_rate), costs))
  plans <- list(none = list(plan = "none", sim = list()),
                rule = list(plan = list(vac_frac = 0.25, stop_thresh = 20),
                            sim = list(vac_frac = 0.25, stop_thresh = 20)),
                policy = list(plan = "policy", sim = list(policy = pol)))
  n <- 3000
  for (plan_name in names(plans)) {
    pl <- plans[[plan_name]]
    fc <- forecast_of(fit, days, pl$plan)
    sims <- do.call(replicate_epidemics, c(list(n, S0 = last$S, I0 = last$I, E0 = last$E,
                                                T = days + 1, model = fit,
                                                latent_rate = latent_rate), pl$sim))
    sims <- sims[order(sims$replicate, sims$time), ]
    per <- function(x) matrix(x, days + 1)
    seen <- list(new_cases = diff(per(sims$progressions)), deaths = diff(per(sims$deaths)),
                 doses = diff(per(sims$vaccinations)), infected = per(sims$I)[-1, ],
                 exposed = per(sims$E)[-1, ])
    df <- as.data.frame(fc)
    for (q in names(seen)) {
      se <- apply(seen[[q]], 1, stats::sd) / sqrt(n)
      expect_true(all(abs(rowMeans(seen[[q]]) - df$mean[df$quantity == q]) <= 4.5 * se + 1e-9),
                  label = paste("latent", plan_name, q))
    }
  }
})

test_that("the mixture over parameter sets is the mean of each set's forecast, reproducibly", {
  set.seed(3)
  path <- simulate_epidemic(S0 = 40, I0 = 3, T = 8, trans_rate = 0.02, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  fit <- fit_epidemic(case_counts(path), fixed = list(dispersion = 2, death_rate = 0.05))
  set.seed(9)
  mixed <- forecast(fit, days = 5, draws = 3, threads = 1)
  set.seed(9)
  again <- forecast(fit, days = 5, draws = 3, threads = 3)
  expect_identical(mixed$laws, again$laws)
  set.seed(9)
  sets <- draw_parameters(fit, 3)
  each <- lapply(seq_len(3), function(k) {
    one <- fit
    one$parameters[names(sets)] <- unlist(sets[k, ])
    forecast(one, days = 5)
  })
  expect_equal(mixed$laws, Reduce(`+`, lapply(each, `[[`, "laws")) / 3, tolerance = 1e-14)
  expect_equal(mixed$over, Reduce(`+`, lapply(each, `[[`, "over")) / 3, tolerance = 1e-14)
  expect_false(isTRUE(all.equal(mixed$laws, forecast(fit, days = 5)$laws)))
})

test_that("the summary's ranges over the parameter sets are at the forecast's level", {
  set.seed(8)
  fc <- forecast(small_fits$cases, days = 4, draws = 6, level = 0.5, threads = 1)
  totals <- summary(fc)$totals
  deaths <- totals[totals$quantity == "deaths", ]
  expect_equal(c(deaths$lower, deaths$upper),
               stats::quantile(fc$by_draw[, "deaths"], c(0.25, 0.75), names = FALSE))
  expect_output(print(summary(fc)), "range: 50% of the 6 parameter sets")
})

test_that("the table keeps the data's dates and its counts add up day by day", {
  cases <- dated_cases(as.Date("2024-03-01"), 2)
  fit <- fit_epidemic(cases, fixed = list(dispersion = 2, death_rate = 0.05))
  fc <- forecast(fit, days = 6, plan = list(doses = c(5, 5)))
  df <- as.data.frame(fc)
  expect_named(df, c("day", "date", "quantity", "mean", "lower", "upper"))
  expect_equal(nrow(df), 6 * 7)
  expect_setequal(unique(df$quantity), c("new_cases", "reported_cases", "deaths", "doses",
                                         "infected", "susceptible", "over"))
  expect_equal(unique(df$date[df$day == 1]), max(cases$date) + 2)
  m <- function(q) df$mean[df$quantity == q]
  S_before <- c(fit$data$S0 - sum(cases$infections), m("susceptible")[-6])
  expect_equal(S_before - m("susceptible") - m("doses"), m("new_cases"), tolerance = 1e-12)
  expect_true(all(diff(m("over")) >= -1e-15))
  expect_true(all(df$lower <= df$mean + 1e-12 & df$mean <= df$upper + 1e-12))
  narrow <- as.data.frame(fc, level = 0.5)
  expect_true(all(narrow$upper - narrow$lower <= df$upper - df$lower))
  expect_output(print(fc), "Forecast of 6 steps of 2 days from 2024-03-1")
  expect_output(print(summary(fc)), "Expected totals")
  expect_output(print(forecast(fit, days = 40)), "15 of the 40 days")
  cmp <- compare_plans(fit, plans = list(five = list(doses = c(5, 5))), days = 6,
                       by = max(cases$date) + 2 * 3, recommended = FALSE)
  expect_equal(cmp$over_by_3, c(forecast(fit, days = 6)$over[3], fc$over[3]))
  expect_output(print(cmp), sprintf("P(over) by %s", format(max(cases$date) + 6)), fixed = TRUE)
  expect_error(compare_plans(fit, days = 6, by = max(cases$date) + 3, recommended = FALSE),
               "`by` must be dates of the forecast's days")
})

test_that("bad arguments and requests too large fail with what they need", {
  fit <- small_fits$cases
  cases <- data.frame(
    args = I(list(list(days = 0), list(days = 1.5), list(draws = -1), list(level = 1),
                  list(plan = "sometimes"), list(plan = -1), list(plan = c(1, 2)),
                  list(plan = list(doses = c(1, -1))), list(plan = list(doses = 1:20)),
                  list(plan = list(vac_frac = 2, stop_thresh = 0)),
                  list(plan = list(vac_frac = 0.2)), list(plan = 5, max_vac = 2),
                  list(plan = "policy"), list(vac_cost = 1), list(extra = 1),
                  list(plan = list(plan = "none", contacts = list(from = 9, factor = 0.5))),
                  list(plan = list(plan = "none", contacts = list(from = 2, factor = -1))),
                  list(plan = list(plan = "none", contacts = 0.5)),
                  list(plan = list(plan = list(plan = "none",
                                               contacts = list(from = 1, factor = 1)),
                                   contacts = list(from = 2, factor = 0.5))))),
    message = c("`days` must be", "`days` must be", "`draws` must be", "`level` must be",
                "`plan` must be", "`plan` must be", "`plan` must be", "`plan\\$doses` must be",
                "`plan\\$doses` must be", "`plan\\$vac_frac` must be", "`plan` must be",
                "within `max_vac`", "needs `vac_cost`", "given all three", "does not take `extra`",
                "`plan\\$contacts\\$from` must be", "`plan\\$contacts\\$factor` must be",
                "`plan\\$contacts` must be", "`plan\\$plan` must be a plan without a change"))
  for (k in seq_len(nrow(cases))) {
    expect_error(do.call(forecast, c(list(fit, threads = 1),
                                     utils::modifyList(list(days = 3), cases$args[[k]]))),
                 cases$message[k], label = cases$message[k])
  }
  expect_error(forecast(1), "`object` must be a `tivra_fit`")
  old <- options(tivra.available_memory = 1e4)
  on.exit(options(old))
  expect_error(forecast(fit, days = 3), class = "tivra_too_large")
  expect_error(forecast(latent_fits$onsets, days = 3), "with a latent class",
               class = "tivra_too_large")
  options(old)
})

test_that("plans side by side share their start, count what each averts and keep to the cap", {
  fit <- small_fits$cases
  cmp <- do.call(compare_plans, c(list(fit, plans = list(one = 1, rule = list(
    vac_frac = 0.5, stop_thresh = 0)), days = 150, max_vac = 1, by = c(2, 150),
    threads = 1), costs))
  expect_equal(cmp$plan, c("none", "one", "rule", "recommended"))
  fcs <- attr(cmp, "forecasts")
  for (k in seq_len(nrow(cmp))) {
    totals <- forecast_totals(fcs[[k]])
    expect_equal(cmp$deaths[k], totals$mean[totals$quantity == "deaths"])
    expect_equal(cmp$deaths_averted[k], cmp$deaths[1] - cmp$deaths[k])
    expect_equal(cmp$over_by_2[k], fcs[[k]]$over[2])
  }
  rec <- do.call(recommend_vaccination, c(list(fit, max_vac = 1, threads = 1), costs))
  expect_equal(cmp$cost[cmp$plan == "recommended"], rec$cost, tolerance = 1e-8)
  # The chain policy's plans vaccinate no more than the cap on any day.
  for (k in which(cmp$plan %in% c("one", "recommended"))) {
    expect_equal(sum(fcs[[k]]$laws[-(1:2), , "doses"]), 0)
    expect_gt(sum(fcs[[k]]$laws[2, , "doses"]), 0)
  }
  expect_error(compare_plans(fit, plans = list(two = 2), threads = 1), "needs `vac_cost`")
  expect_error(compare_plans(fit, plans = list(a = 1, a = 2), recommended = FALSE),
               "`plans` must be")
  expect_error(compare_plans(fit, days = 5, by = 6, recommended = FALSE), "`by` must be")
  expect_error(compare_plans(fit, days = 5, by = Sys.Date(), recommended = FALSE),
               "`by` must be")
  expect_error(do.call(compare_plans, c(list(fit, plans = list(two = 2), max_vac = 1,
                                             threads = 1), costs)), "within `max_vac`")
})

test_that("plans without names are named after what they do, never over another", {
  fit <- small_fits$cases
  cmp <- do.call(compare_plans, c(list(fit, plans = list(2, cap = list(max_vac = 1),
                                                         list(max_vac = 1), 2,
                                                         recommended = 0),
                                       days = 4, threads = 1), costs))
  expect_equal(cmp$plan, c("none", "2 today", "cap", "chain policy, at most 1 a day",
                           "2 today 1", "recommended", "recommended 1"))
  fcs <- attr(cmp, "forecasts")
  expect_equal(fcs[["recommended"]]$plan$first, 0L)
  rec <- do.call(recommend_vaccination, c(list(fit, threads = 1), costs))
  expect_equal(fcs[["recommended 1"]]$plan$first, as.integer(rec$number))
  expect_equal(fcs[["2 today"]]$laws, fcs[["2 today 1"]]$laws)
  expect_error(do.call(compare_plans, c(list(fit, plans = list(1, 2.5), days = 4), costs)),
               "`plans\\[\\[2\\]\\]` must be")
  expect_error(compare_plans(fit, plans = data.frame(a = 1), recommended = FALSE),
               "`plans` must be a list of plans")
  counts <- do.call(compare_plans, c(list(fit, plans = c(1, 2), days = 4, recommended = FALSE,
                                          threads = 1), costs))
  expect_equal(counts$plan, c("none", "1 today", "2 today"))
  expect_equal(counts$cases[2:3], cmp$cases[c(7, 2)])
  expect_error(forecast(fit, days = 3, plan = 2), "list\\(doses = u\\) vaccinates u today")
})

test_that("plans too large are refused before the recommendation is worked out", {
  fit <- small_fits$cases
  calls <- new.env()
  calls$n <- 0
  count <- bquote(assign("n", .(calls)$n + 1, envir = .(calls)))
  suppressMessages(trace("recommend_vaccination", count, where = asNamespace("tivra"),
                         print = FALSE))
  on.exit(suppressMessages(untrace("recommend_vaccination", where = asNamespace("tivra"))))
  local({
    old <- options(tivra.available_memory = 1e4)
    on.exit(options(old))
    expect_error(do.call(compare_plans, c(list(fit, days = 4, draws = 3, threads = 1), costs)),
                 "2 plans under 3 parameter sets on 1 thread \\(fewer draws, plans or threads",
                 class = "tivra_too_large")
  })
  expect_equal(calls$n, 0)
  do.call(compare_plans, c(list(fit, days = 4, threads = 1), costs))
  expect_equal(calls$n, 1)
})

test_that("the table of plans prints ranges that may be negative without a dash or -0.0", {
  fit <- small_fits$cases
  cmp <- compare_plans(fit, plans = list(two = list(doses = 2)), days = 3, draws = 3,
                       recommended = FALSE, threads = 1)
  cmp$deaths_averted_lower[2] <- -1.54
  cmp$deaths_averted[2] <- -0.01
  cmp$deaths_averted_upper[2] <- 2
  shown <- capture.output(print(cmp))
  expect_true(any(grepl("0.0 (-1.5 to 2.0)", shown, fixed = TRUE)))
  expect_false(any(grepl("-0.0", shown, fixed = TRUE)))
})

test_that("a forecast of weekly counts is drawn on the data's weeks", {
  cases <- dated_cases(as.Date("2024-03-03"), 7)
  fit <- fit_epidemic(cases, fixed = list(dispersion = 2, death_rate = 0.05))
  fc <- forecast(fit, days = 4, threads = 1)
  expect_equal(fc$dates, max(cases$date) + 7 * 1:4)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(fc)
  usr <- graphics::par("usr")
  span <- as.numeric(range(cases$date, fc$dates))
  # The axis runs from the first week of data to the last week forecast.
  expect_equal(usr[1:2], span + c(-1, 1) * 0.04 * diff(span))
  plot(fc, ylim = c(0, 50))
  expect_equal(graphics::par("usr")[3:4], c(-2, 52))
  expect_output(print(fc), "Forecast of 4 steps of 7 days from 2024-04-21")
  expect_output(print(summary(fc)), "Forecast of 4 steps of 7 days")
  cmp <- compare_plans(fit, days = 4, recommended = FALSE, threads = 1)
  expect_output(print(cmp), "over 4 steps of 7 days")
})

test_that("a forecast of counts by day number speaks and draws in the data's days", {
  onsets <- data.frame(d = c(3, 5, 6, 6, 8, 9, 9, 10, 12, 12, 13))
  cases <- case_counts(onsets, onset = "d", population = 40)
  fit <- fit_epidemic(cases, fixed = list(death_rate = 0, dispersion = Inf, recov_rate = 0.4))
  fc <- forecast(fit, days = 5, threads = 1)
  expect_output(print(fc), "Forecast of 5 days from day 13 \\(time 10\\)")
  expect_output(print(fc), "\n 14  ")
  expect_equal(as.data.frame(fc)$day[1:5], 1:5)
  grDevices::pdf(NULL)
  on.exit(grDevices::dev.off())
  plot(fc)
  # From the index day's next, day 4, to day 13 + 5.
  expect_equal(graphics::par("usr")[1:2], c(4, 18) + c(-1, 1) * 0.04 * 14)
})

test_that("a forecast from a fit its own verdict calls degenerate says so, once", {
  fit <- fit_epidemic(data.frame(infections = c(2, 2, 3, 2)), S0 = 100, I0 = 2,
                      fixed = list(death_rate = 0, recov_rate = 0.3))
  expect_identical(fit$convergence$verdict, "degenerate")
  expect_warning(forecast(fit, days = 3, threads = 1), "the forecast rests on them",
                 class = "tivra_unsound_fit")
  seen <- character()
  cmp <- withCallingHandlers(
    do.call(compare_plans, c(list(fit, days = 3, threads = 1), costs)),
    tivra_unsound_fit = function(w) {
      seen <<- c(seen, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  expect_length(seen, 1)
  expect_match(seen, "the comparison rests on them")
  expect_true("recommended" %in% cmp$plan)
})

test_that("a forecast from counts up to an earlier day starts from that day", {
  set.seed(4)
  path <- simulate_epidemic(S0 = 60, I0 = 2, T = 12, trans_rate = 0.02, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  cases <- case_counts(path)
  fit <- fit_epidemic(cases, fixed = list(dispersion = 2, death_rate = 0.05))
  early <- forecast(fit, days = 3, data = cases[1:6, ])
  expect_equal(early$today$time, 6)
  refit <- fit
  refit$data <- fit_epidemic(cases[1:6, ], fixed = as.list(fit$parameters[-1]),
                             start = list(trans_rate = fit$parameters[["trans_rate"]]))$data
  expect_equal(early$laws, forecast(refit, days = 3)$laws)
  expect_error(forecast(fit, days = 3, data = data.frame(infected = 1:3)),
               "`data` must be counts of the kind")
  # Counts without their start take the fit's, and so does the recommendation.
  bare <- data.frame(infections = cases$infections[1:6], deaths = cases$deaths[1:6])
  cmp <- do.call(compare_plans, c(list(fit, days = 3, data = bare, threads = 1), costs))
  rec <- do.call(recommend_vaccination, c(list(fit, data = cases[1:6, ], threads = 1), costs))
  expect_equal(cmp$label[cmp$plan == "recommended"],
               sprintf("%d today, then the chain policy", rec$number))
})

test_that("a forecast given the fit's own data reads them as the fit did, whatever they observe", {
  set.seed(6)
  path <- simulate_epidemic(S0 = 9, I0 = 2, T = 5, trans_rate = 0.15, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.1)
  latent_path <- simulate_epidemic(S0 = 9, I0 = 2, T = 5, trans_rate = 0.15, dispersion = 2,
                                   recov_rate = 0.3, death_rate = 0.1, latent_rate = 0.6)
  held <- list(dispersion = 2, death_rate = 0.1)
  kinds <- list(
    records = list(data = path, fixed = held),
    cases = list(data = case_counts(path), fixed = held),
    reported = list(data = case_counts(path), fixed = c(held, reporting = 0.7)),
    ill = list(data = prevalence_counts(path), fixed = c(held, reporting = 0.8)),
    latent_records = list(data = latent_path, fixed = held),
    onsets = list(data = case_counts(latent_path), fixed = c(held, latent_rate = 0.6)))
  for (kind in names(kinds)) {
    fit <- fit_epidemic(kinds[[kind]]$data, fixed = kinds[[kind]]$fixed, threads = 1)
    own <- forecast_of(fit, days = 2, plan = "none")
    given <- forecast_of(fit, days = 2, plan = "none", data = kinds[[kind]]$data)
    expect_identical(given$laws, own$laws, label = kind)
    expect_identical(given$history, own$history, label = kind)
  }
  ill <- fit_epidemic(kinds$ill$data, fixed = kinds$ill$fixed, threads = 1)
  expect_error(forecast(ill, days = 2, data = kinds$cases$data),
               "`data` must be counts of the kind the fit was made to (a column `infected`)",
               fixed = TRUE)
})

test_that("the epidemic numbers follow their formulas, with and without a latent class", {
  fit <- small_fits$reported
  p <- fit$parameters
  p_exit <- 1 - exp(-(p[["recov_rate"]] + p[["death_rate"]]))
  p1 <- ref_p_inf(1, p[["trans_rate"]], p[["dispersion"]])
  joint <- attr(infected_distribution(fit, threads = 1), "joint")
  S_today <- sum(colSums(joint) * (seq_len(ncol(joint)) - 1))
  s <- suppressMessages(summary(fit, intervals = "wald"))
  want <- c(R0 = 9 * p1 / p_exit, generation_time = 1 / p_exit,
            doubling_time = log(2) / log(1 - p_exit + 9 * p1),
            R_today = S_today * p1 / p_exit,
            fatality = p[["death_rate"]] / (p[["recov_rate"]] + p[["death_rate"]]))
  for (nm in names(want)) {
    expect_equal(s[[nm]][["estimate"]], want[[nm]], tolerance = 1e-12, label = nm)
  }
  # With a latent class the growth factor is that of the linearised (E, I)
  # map, which many steps of the map itself show.
  set.seed(1)
  latent_path <- simulate_epidemic(S0 = 40, I0 = 2, T = 12, trans_rate = 0.03, dispersion = 2,
                                   recov_rate = 0.3, death_rate = 0.05, latent_rate = 0.5)
  lf <- fit_epidemic(latent_path, fixed = list(dispersion = 2))
  lp <- lf$parameters
  nums <- tivra:::epi_numbers(lf)
  p_on <- 1 - exp(-lp[["latent_rate"]])
  p_exit <- 1 - exp(-(lp[["recov_rate"]] + lp[["death_rate"]]))
  beta <- 40 * ref_p_inf(1, lp[["trans_rate"]], lp[["dispersion"]])
  x <- c(E = 1, I = 0)
  for (k in 1:400) {
    x <- c(E = x[["E"]] * (1 - p_on) + beta * x[["I"]],
           I = p_on * x[["E"]] + (1 - p_exit) * x[["I"]])
    x <- x / sum(x)
  }
  growth <- sum(c(x[["E"]] * (1 - p_on) + beta * x[["I"]], p_on * x[["E"]] +
                    (1 - p_exit) * x[["I"]]))
  expect_equal(nums$doubling_time[["estimate"]], log(2) / log(growth), tolerance = 1e-9)
  expect_equal(nums$generation_time[["estimate"]], 1 / p_on + 1 / p_exit, tolerance = 1e-12)
  expect_output(print(s), "Epidemic numbers")
})

test_that("an interval that holds a parameter on the edge says it is too narrow", {
  set.seed(3)
  path <- simulate_epidemic(S0 = 80, I0 = 3, T = 12, trans_rate = 0.01, dispersion = Inf,
                            recov_rate = 0.1, death_rate = 0.05)
  fit <- fit_epidemic(case_counts(path), fixed = list(dispersion = Inf, death_rate = 0.05),
                      bounds = list(recov_rate = c(0.8, 2)))
  expect_named(fit$boundary, "recov_rate")
  s <- summary(fit, intervals = "wald")
  expect_identical(s$edge_held$R0, "recov_rate")
  expect_identical(s$edge_held$fatality, "recov_rate")
  expect_false(is.na(s$R0[["lower"]]))
  expect_true(is.na(s$generation_time[["lower"]]))
  shown <- capture.output(print(s))
  expect_match(shown[grepl("^  R0 ", shown)], " \\*$")
  expect_false(any(grepl("^  (generation|case fatality).*\\*$", shown)))
  expect_true(any(grepl("* holds `recov_rate` (on the edge) at its estimate: too narrow",
                        shown, fixed = TRUE)))
  unmarked <- capture.output(print(suppressMessages(summary(small_fits$cases,
                                                            intervals = "wald"))))
  expect_false(any(grepl("(on the edge) at its estimate", unmarked, fixed = TRUE)))
})

test_that("the numbers' intervals are the delta method's on the estimates' own intervals", {
  # With trans_rate alone free, R0 moves with p_inf(1) = 1 - exp(-trans_rate),
  # so its ends are R0 at the Wald ends of trans_rate, to the curvature of
  # the logarithm of 1 - exp(-b) in log b.
  set.seed(7)
  path <- simulate_epidemic(S0 = 200, I0 = 3, T = 15, trans_rate = 0.004, dispersion = Inf,
                            recov_rate = 0.3, death_rate = 0.05)
  fit <- fit_epidemic(path, fixed = list(dispersion = Inf, recov_rate = 0.3,
                                         death_rate = 0.05))
  ci <- confint(fit, method = "wald")
  p_exit <- 1 - exp(-0.35)
  nums <- tivra:::epi_numbers(fit)
  expect_equal(unname(nums$R0[c("lower", "upper")]),
               200 * (1 - exp(-unname(ci[1, ]))) / p_exit, tolerance = 1e-3)
  expect_true(is.na(nums$fatality[["lower"]]))
  tidy <- tivra:::tidy_tivra_fit(fit)
  expect_equal(tidy$conf.low, unname(ci[, 1]))
  expect_equal(tivra:::glance_tivra_fit(fit)$R0, nums$R0[["estimate"]])
  skip_if_not_installed("generics")
  expect_identical(generics::glance(fit), tivra:::glance_tivra_fit(fit))
})
