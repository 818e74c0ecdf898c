# The latent class: an exposed state between infection and infectiousness.

test_that("without latent_rate every path, evaluation and policy keeps its recorded bits", {
  expect_identical(plain_model_results(), readRDS(test_path("fixtures", "plain-model.rds")))
})

latent_columns <- c("S", "E", "I", "recoveries", "deaths", "vaccinations", "progressions",
                    "cost")

# Seeds, starts, rates and rules that reach the walk's corners: the exposed
# only at the start, a latent period of one step, Poisson contacts, every
# infected dying, a rule that vaccinates from the first step.
latent_cases <- data.frame(
  seed = c(1, 2, 3, 4, 5),
  S0 = c(40, 30, 60, 0, 25), E0 = c(3, 0, 5, 4, 0), I0 = c(1, 2, 0, 1, 3),
  T = c(40, 25, 50, 12, 30),
  trans_rate = c(0.05, 0.08, 0.03, 0.1, 0.06),
  dispersion = c(1, Inf, 0.5, 2, 1.5),
  recov_rate = c(0.3, 0.5, Inf, 0, 0.2),
  death_rate = c(0.05, 0, 0, 0.4, 0.1),
  latent_rate = c(0.4, Inf, 0.15, 1, 0.25),
  vac_frac = c(0, 0.2, 0.1, 0, 0.5),
  stop_thresh = c(0, 5, 20, 0, 10),
  start_time = c(1, 3, 1, 1, 6)
)

latent_call <- function(case) {
  list(S0 = case$S0, I0 = case$I0, T = case$T, trans_rate = case$trans_rate,
       dispersion = case$dispersion, recov_rate = case$recov_rate,
       death_rate = case$death_rate, vac_frac = case$vac_frac,
       stop_thresh = case$stop_thresh, start_time = case$start_time, vac_cost = 1,
       death_cost = 30, inf_cost = 2, latent_rate = case$latent_rate, E0 = case$E0)
}

ref_case_path <- function(case, vaccinated = ref_fixed_rule(case$vac_frac, case$stop_thresh,
                                                            case$start_time)) {
  ref_latent_path(case$S0, case$E0, case$I0, case$T, case$trans_rate, case$dispersion,
                  case$recov_rate, case$death_rate, case$latent_rate, 1, 30, 2, vaccinated)
}

test_that("latent paths match the R transcription of the step to the bit", {
  for (k in seq_len(nrow(latent_cases))) {
    case <- latent_cases[k, ]
    set.seed(case$seed)
    got <- do.call(simulate_epidemic, latent_call(case))
    got_seed <- .Random.seed
    set.seed(case$seed)
    want <- ref_case_path(case)
    expect_identical(as.list(got)[latent_columns], want, info = paste("case", k))
    expect_identical(got_seed, .Random.seed, info = paste("case", k))
    expect_identical(names(got), c("time", latent_columns))
  }
})

test_that("replicate_epidemics with a latent class equals successive single paths", {
  case <- latent_cases[1, ]
  set.seed(8)
  paths <- do.call(replicate_epidemics, c(list(n = 3), latent_call(case)))
  got_seed <- .Random.seed
  set.seed(8)
  want <- lapply(1:3, function(k) ref_case_path(case))
  for (col in latent_columns) {
    expect_identical(paths[[col]], unlist(lapply(want, `[[`, col)), info = col)
  }
  expect_identical(got_seed, .Random.seed)
  expect_equal(attr(paths, "params")$latent_rate, case$latent_rate)
  outcomes <- summary(paths)$outcomes
  ever <- vapply(want, function(p) p$I[1] + p$E[1] + p$S[1] - p$S[case$T] -
                   p$vaccinations[case$T], numeric(1))
  expect_equal(outcomes$final_size, ever)
})

test_that("a plain policy read in the latent walk looks at (I, S) alone", {
  pol <- chain_policy(N = 20, trans_rate = 0.08, dispersion = 1, recov_rate = 0.3,
                      death_rate = 0.05, vac_cost = 1, death_cost = 30, inf_cost = 2,
                      threads = 1)
  set.seed(6)
  got <- simulate_epidemic(S0 = 14, I0 = 2, T = 30, trans_rate = 0.08, dispersion = 1,
                           recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
                           death_cost = 30, inf_cost = 2, policy = pol, start_time = 2,
                           latent_rate = 0.5, E0 = 4)
  set.seed(6)
  want <- ref_latent_path(14, 4, 2, 30, 0.08, 1, 0.3, 0.05, 0.5, 1, 30, 2,
                          function(j, s, x, i) if (j >= 2) pol$number[i + 1, s + 1] else 0L)
  expect_identical(as.list(got)[latent_columns], want)
  expect_gt(max(got$vaccinations), 0)
  expect_error(simulate_epidemic(S0 = 14, I0 = 2, T = 5, trans_rate = 0.08, dispersion = 1,
                                 recov_rate = 0.3, death_rate = 0.05, policy = pol,
                                 latent_rate = 0.5, E0 = 5),
               "`S0` + `E0` + `I0` must be at most the `N` of `policy` (20), not 21.",
               fixed = TRUE)
})

test_that("a latent path prints, summarises and plots its exposed", {
  set.seed(2)
  path <- do.call(simulate_epidemic, latent_call(latent_cases[1, ]))
  printed <- capture.output(print(path))
  expect_match(printed[2], "E0 = 3 exposed", fixed = TRUE)
  expect_match(printed[3], "latent_rate = 0.4", fixed = TRUE)
  s <- summary(path)
  expect_identical(s$onsets, path$progressions[40])
  expect_identical(s$final_size, 1L + 3L + 40L - path$S[40])
  expect_match(capture.output(print(s)), "Still exposed:", fixed = TRUE, all = FALSE)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(path))
  paths <- do.call(replicate_epidemics, c(list(n = 2), latent_call(latent_cases[1, ])))
  expect_invisible(plot(paths, which = c("E", "I")))
  plain <- replicate_epidemics(2, S0 = 10, I0 = 1, T = 5, trans_rate = 0.1, dispersion = 1,
                               recov_rate = 0.3, death_rate = 0)
  expect_error(plot(plain, which = "E"), "`which` must be a selection of \"S\", \"I\",",
               fixed = TRUE)
})

test_that("the latent class's arguments are checked with messages naming them", {
  base <- latent_call(latent_cases[1, ])
  bad <- list(
    list(list(latent_rate = 0),
         paste("`latent_rate` must be NULL (no latent class) or a finite number above 0,",
               "not 0. It may also be Inf: a latent period of exactly one step.")),
    list(list(latent_rate = -1),
         "`latent_rate` must be NULL (no latent class) or a finite number above 0, not -1."),
    list(list(latent_rate = NA_real_), "not NA."),
    list(list(latent_rate = "1"), "not \"1\"."),
    list(list(latent_rate = c(1, 2)), "not a double vector of length 2."),
    list(list(E0 = -1), "`E0` must be a whole number between 0 and 2147483647, not -1."),
    list(list(E0 = 1.5), "`E0` must be a whole number"),
    list(list(latent_rate = NULL, E0 = 2),
         "`E0` can only be given with `latent_rate`; without a latent class it is 0, not 2."),
    list(list(S0 = 2^31 - 3, E0 = 3), "`S0` + `E0` + `I0` must be at most 2147483647")
  )
  for (case in bad) {
    args <- base
    args[names(case[[1]])] <- case[[1]]
    if ("latent_rate" %in% names(case[[1]]) && is.null(case[[1]]$latent_rate)) {
      args["latent_rate"] <- list(NULL)
    }
    expect_error(do.call(simulate_epidemic, args), case[[2]], fixed = TRUE,
                 info = case[[2]])
    expect_error(do.call(replicate_epidemics, c(list(n = 2), args)), case[[2]], fixed = TRUE,
                 info = case[[2]])
  }
})

# Small chains whose every state a plain value iteration can solve: the
# latent period of one step, Poisson contacts, the one-step infection and a
# vaccination capacity among them.
latent_chain_cases <- data.frame(
  N = c(6, 7, 5, 6, 8),
  trans_rate = c(0.3, 0.2, 0.5, 0.25, 0.15),
  dispersion = c(1, Inf, 0.7, 2, 1),
  recov_rate = c(0.3, 0.4, Inf, 0.2, 0.5),
  death_rate = c(0.1, 0.05, 0, 0.2, 0.05),
  latent_rate = c(0.5, Inf, 0.3, 1, 0.4),
  vac_cost = c(1, 0.5, 2, 1, 1),
  death_cost = c(20, 30, 10, 25, 40),
  inf_cost = c(2, 1, 3, 2, 2),
  max_vac = c(Inf, 2, Inf, 1, Inf)
)

test_that("the latent chain policy's values and counts are those of value iteration", {
  rates <- c("trans_rate", "dispersion", "recov_rate", "death_rate", "latent_rate",
             "vac_cost", "death_cost", "inf_cost")
  for (k in seq_len(nrow(latent_chain_cases))) {
    case <- latent_chain_cases[k, ]
    pol <- do.call(chain_policy, c(as.list(case[c("N", rates, "max_vac")]), threads = 1))
    chain <- do.call(ref_latent_chain, as.list(case[c("N", rates)]))
    ref <- ref_latent_values(chain, case$max_vac)
    at <- cbind(chain$states$I, chain$states$S, chain$states$E) + 1
    expect_equal(pol$value[at], ref$value, tolerance = 1e-12, info = paste("case", k))
    # The counts must agree wherever the best count beats the next by more
    # than rounding; exact ties may fall either way.
    sorted <- t(apply(ref$Q, 1, sort))
    clear <- sorted[, 2] - sorted[, 1] > 1e-9
    expect_identical(pol$number[at][clear], as.integer(apply(ref$Q, 1, which.min) - 1)[clear],
                     info = paste("case", k))
    expect_true(all(is.na(pol$value[!latent_cells(case$N)])))
    expect_identical(dimnames(pol$value), list(I = as.character(0:case$N),
                                               S = as.character(0:case$N),
                                               E = as.character(0:case$N)))
  }
})

test_that("the latent chain pass gives the same bits on any number of threads", {
  solve <- function(threads) {
    chain_policy(N = 30, trans_rate = 0.06, dispersion = 1, recov_rate = 0.3,
                 death_rate = 0.05, vac_cost = 1, death_cost = 40, inf_cost = 2,
                 latent_rate = 0.3, threads = threads)
  }
  one <- solve(1)
  for (threads in c(2, 5)) {
    many <- solve(threads)
    expect_identical(many$value, one$value)
    expect_identical(many$number, one$number)
  }
})

test_that("the latent chain pass refuses up front what would not fit in memory", {
  old <- options(tivra.available_memory = 1e6)
  on.exit(options(old))
  err <- expect_error(chain_policy(N = 200, trans_rate = 0.02, dispersion = 1,
                                   recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
                                   death_cost = 50, inf_cost = 2, latent_rate = 0.1,
                                   threads = 1),
                      class = "tivra_too_large")
  expect_match(conditionMessage(err), paste0(
    "chain_policy() needs about 177.4 MB for the chain pass with a latent class on N = 200 ",
    "(1,373,701 states), but only 1.0 MB is available."), fixed = TRUE)
  expect_error(chain_policy(N = 5, trans_rate = 0.02, dispersion = 1, recov_rate = 0.3,
                            death_rate = 0.05, vac_cost = 1, death_cost = 50, inf_cost = 2,
                            latent_rate = -1),
               "`latent_rate` must be NULL (no latent class) or a finite number above 0, not -1.",
               fixed = TRUE)
})

test_that("a latent chain policy prints, lists its states and maps its slices", {
  pol <- chain_policy(N = 8, trans_rate = 0.2, dispersion = 1, recov_rate = 0.3,
                      death_rate = 0.05, vac_cost = 1, death_cost = 40, inf_cost = 2,
                      latent_rate = 0.5, max_vac = 3, threads = 1)
  expect_s3_class(pol, "tivra_latent_chain_policy")
  printed <- capture.output(print(pol))
  expect_match(printed[2], "at most 3 vaccinated a step", fixed = TRUE)
  expect_match(printed[3], "latent_rate = 0.5", fixed = TRUE)
  expect_match(printed[5], "of 165 states", fixed = TRUE)
  s <- summary(pol)
  expect_identical(s$by_exposed$states[1:3], c(36L, 36L, 28L))
  expect_equal(s$by_exposed$share_vaccinate[2], mean(pol$number[, , "1"] > 0, na.rm = TRUE))
  expect_match(capture.output(print(s))[1], "for at most N = 8 people (165 states",
               fixed = TRUE)
  df <- as.data.frame(pol)
  expect_identical(nrow(df), 165L)
  expect_identical(df$value, pol$value[cbind(df$I, df$S, df$E) + 1L])
  expect_true(all(diff(df$S * 100 + df$E * 10 + df$I) > 0))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(pol, E = c(0, 2)))
  expect_invisible(plot(pol, "value", E = 1, mark = c(I = 1, S = 4)))
  expect_error(plot(pol, E = 8), "`E` must be a vector of whole numbers between 0 and 7",
               fixed = TRUE)
  expect_error(simulate_epidemic(S0 = 5, I0 = 1, T = 5, trans_rate = 0.2, dispersion = 1,
                                 recov_rate = 0.3, death_rate = 0.05, policy = pol),
               "`policy` is a policy of the chain with a latent class; give `latent_rate`",
               fixed = TRUE)
  bad <- pol
  bad$number["1", "2", "0"] <- 3L
  expect_error(simulate_epidemic(S0 = 5, I0 = 1, T = 5, trans_rate = 0.2, dispersion = 1,
                                 recov_rate = 0.3, death_rate = 0.05, policy = bad,
                                 latent_rate = 0.5),
               "`policy` must hold in `number` an [I, S, E] array of whole numbers from 0 to S",
               fixed = TRUE)
})

test_that("a latent path follows the latent chain policy's counts in (S, E, I)", {
  pol <- chain_policy(N = 20, trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
                      death_rate = 0.05, vac_cost = 1, death_cost = 40, inf_cost = 2,
                      latent_rate = 0.4, threads = 1)
  set.seed(9)
  got <- replicate_epidemics(2, S0 = 15, I0 = 1, T = 25, trans_rate = 0.1, dispersion = 1,
                             recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
                             death_cost = 40, inf_cost = 2, policy = pol, start_time = 2,
                             latent_rate = 0.4, E0 = 2)
  set.seed(9)
  count <- function(j, s, x, i) if (j >= 2) pol$number[i + 1, s + 1, x + 1] else 0L
  want <- lapply(1:2, function(k) ref_latent_path(15, 2, 1, 25, 0.1, 1, 0.3, 0.05, 0.4,
                                                   1, 40, 2, count))
  for (col in latent_columns) {
    expect_identical(got[[col]], unlist(lapply(want, `[[`, col)), info = col)
  }
})

latent_rates <- list(trans_rate = 0.25, dispersion = 1, recov_rate = 0.3, death_rate = 0.1,
                     vac_cost = 1, death_cost = 20, inf_cost = 2)

test_that("exact evaluations with a latent class equal the plain chain's law moved by hand", {
  chain <- do.call(ref_latent_chain, c(list(N = 6, latent_rate = 0.5), latent_rates))
  latent_pol <- do.call(chain_policy, c(list(N = 6, latent_rate = 0.5, threads = 1),
                                        latent_rates))
  plain_pol <- do.call(chain_policy, c(list(N = 6, threads = 1), latent_rates))
  counts <- list(
    latent = function(S, E, I) latent_pol$number[I + 1, S + 1, E + 1],
    plain = function(S, E, I) plain_pol$number[I + 1, S + 1])
  cases <- data.frame(policy = c("latent", "latent", "plain", "plain"),
                      T = c(Inf, 7, Inf, 5), start_time = c(1, 3, 2, 1))
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    pol <- if (case$policy == "latent") latent_pol else plain_pol
    got <- do.call(evaluate_adaptive, c(list(pol, S0 = 4, I0 = 1, T = case$T,
                                             start_time = case$start_time, method = "exact",
                                             latent_rate = 0.5, E0 = 1, threads = 2),
                                        latent_rates))
    want <- ref_latent_rule_cost(chain, 4, 1, 1, case$T, counts[[case$policy]],
                                 case$start_time)
    expect_equal(got$mean, want, tolerance = 1e-12, info = paste("case", k))
  }
  expect_equal(do.call(evaluate_adaptive, c(list(latent_pol, S0 = 4, I0 = 1, T = Inf,
                                                 method = "exact", latent_rate = 0.5, E0 = 1,
                                                 threads = 1), latent_rates))$mean,
               latent_pol$value["1", "4", "1"], tolerance = 1e-13)
  rule <- function(f, th) function(S, E, I) if (S > th) as.integer(ceiling(S * f)) else 0L
  for (T in c(8, Inf)) {
    grid <- do.call(evaluate_policies, c(list(S0 = 4, I0 = 1, T = T, vac_fracs = c(0.3, 0.6),
                                              stop_threshs = c(0, 2, 5), start_time = 2,
                                              method = "exact", latent_rate = 0.5, E0 = 1,
                                              threads = 2), latent_rates))
    want <- sapply(c(0, 2, 5), function(th) {
      sapply(c(0, 0.3, 0.6), function(f) ref_latent_rule_cost(chain, 4, 1, 1, T, rule(f, th), 2))
    })
    expect_equal(unclass(grid)[, ], want, tolerance = 1e-12, ignore_attr = TRUE,
                 info = paste("T =", T))
    expect_identical(attr(grid, "params")$E0, 1L)
  }
})

test_that("the Monte Carlo evaluations with a latent class average the transcribed paths", {
  set.seed(21)
  grid <- do.call(evaluate_policies, c(list(S0 = 10, I0 = 1, T = 15, vac_fracs = 0.4,
                                            stop_threshs = c(3, 20), start_time = 2,
                                            mc_reps = 5, latent_rate = 0.6, E0 = 2),
                                       latent_rates))
  set.seed(21)
  mean_of <- function(vac_frac, stop_thresh) {
    costs <- vapply(1:5, function(r) {
      ref_latent_path(10, 2, 1, 15, 0.25, 1, 0.3, 0.1, 0.6, 1, 20, 2,
                      ref_fixed_rule(vac_frac, stop_thresh, 2))$cost[15]
    }, numeric(1))
    Reduce(`+`, costs, 0) / 5
  }
  # Row by row; the first row and the threshold above S0 copy cell [1, 1].
  none <- mean_of(0, 3)
  want <- matrix(c(none, none, mean_of(0.4, 3), none), 2, byrow = TRUE)
  expect_identical(unclass(grid)[, ], want, ignore_attr = TRUE)

  pol <- do.call(chain_policy, c(list(N = 13, latent_rate = 0.6, threads = 1), latent_rates))
  set.seed(22)
  cost <- do.call(evaluate_adaptive, c(list(pol, S0 = 10, I0 = 1, T = 15, mc_reps = 4,
                                            start_time = 3, latent_rate = 0.6, E0 = 2),
                                       latent_rates))
  set.seed(22)
  count <- function(j, s, x, i) if (j >= 3) pol$number[i + 1, s + 1, x + 1] else 0L
  want <- vapply(1:4, function(r) {
    ref_latent_path(10, 2, 1, 15, 0.25, 1, 0.3, 0.1, 0.6, 1, 20, 2, count)$cost[15]
  }, numeric(1))
  expect_identical(cost$costs, want)
  expect_match(capture.output(print(cost))[1], "from S0 = 10, E0 = 2, I0 = 1", fixed = TRUE)
})

test_that("the latent chain's own policy costs, by Monte Carlo, its exact value", {
  pol <- do.call(chain_policy, c(list(N = 25, latent_rate = 0.4, threads = 2), latent_rates))
  set.seed(23)
  mc <- do.call(evaluate_adaptive, c(list(pol, S0 = 20, I0 = 2, T = 400, mc_reps = 2000,
                                          latent_rate = 0.4, E0 = 3), latent_rates))
  exact <- pol$value["2", "20", "3"]
  expect_lt(abs(mc$mean - exact), 2 * mc$std_error)
  expect_equal(do.call(evaluate_adaptive, c(list(pol, S0 = 20, I0 = 2, T = Inf,
                                                 method = "exact", latent_rate = 0.4, E0 = 3,
                                                 threads = 2), latent_rates))$mean,
               exact, tolerance = 1e-12)
})

test_that("the evaluations check the latent class and refuse what cannot be", {
  pol <- do.call(chain_policy, c(list(N = 8, latent_rate = 0.4, threads = 1), latent_rates))
  expect_error(do.call(evaluate_adaptive, c(list(pol, S0 = 5, I0 = 1, T = 10), latent_rates)),
               "`policy` is a policy of the chain with a latent class", fixed = TRUE)
  expect_error(do.call(evaluate_adaptive, c(list(pol, S0 = 5, I0 = 1, T = 10,
                                                 latent_rate = 0.4, E0 = 3), latent_rates)),
               "`S0` + `E0` + `I0` must be at most the `N` of `policy` (8), not 9.",
               fixed = TRUE)
  expect_error(do.call(evaluate_policies, c(list(S0 = 5, I0 = 1, T = 10, vac_fracs = 0.5,
                                                 stop_threshs = 0, E0 = 2), latent_rates)),
               "`E0` can only be given with `latent_rate`", fixed = TRUE)
  expect_error(do.call(evaluate_policies, c(list(S0 = 5, I0 = 1, T = 10, vac_fracs = 0.5,
                                                 stop_threshs = 0, conditional = TRUE,
                                                 method = "exact", latent_rate = 0.4,
                                                 threads = 1), latent_rates)),
               class = "tivra_no_takeoff")
  old <- options(tivra.available_memory = 1e5)
  on.exit(options(old))
  expect_error(do.call(evaluate_policies, c(list(S0 = 40, I0 = 1, T = 10, vac_fracs = 0.5,
                                                 stop_threshs = 0, method = "exact",
                                                 latent_rate = 0.4, threads = 1),
                                            latent_rates)),
               paste("evaluate_policies() needs about 3.6 MB for the exact evaluation with",
                     "a latent class on S0 + E0 + I0 = 41"),
               fixed = TRUE, class = "tivra_too_large")
})

test_that("the recommendation with a latent class averages exact action costs over the law", {
  chain <- do.call(ref_latent_chain, c(list(N = 7, latent_rate = 0.5), latent_rates))
  ref <- ref_latent_values(chain)
  pol <- do.call(chain_policy, c(list(N = 7, latent_rate = 0.5, threads = 1), latent_rates))
  rates <- latent_rates[c("trans_rate", "dispersion", "recov_rate", "death_rate")]
  known <- recommend_vaccination(model = rates, vac_cost = 1, death_cost = 20, inf_cost = 2,
                                 latent_rate = 0.5, S = 4, E = 2, I = 1, threads = 1)
  expect_identical(known$cost, pol$value["1", "4", "2"])
  expect_identical(known$number, pol$number["1", "4", "2"])
  law <- data.frame(E = c(0, 1, 2, 2), I = c(1, 1, 0, 2), probability = c(0.1, 0.4, 0.3, 0.2))
  hidden <- recommend_vaccination(model = rates, policy = pol, latent_rate = 0.5, S = 3,
                                  infected = law)
  # A count u >= 1 costs the step and the optimum from the next state on;
  # value iteration's Q gives that for every state of the law.
  rows <- vapply(seq_len(nrow(law)), function(k) {
    chain$index[[paste(3, law$E[k], law$I[k])]]
  }, integer(1))
  want <- colSums(law$probability * ref$Q[rows, 2:4, drop = FALSE])
  expect_equal(hidden$costs$cost[2:4], want, tolerance = 1e-12)
  expect_identical(hidden$number, which.min(hidden$costs$cost) - 1L)
  printed <- capture.output(print(hidden))
  expect_match(printed[4], "hidden, over 4 states: mean S 3, E 1.4, I 0.9", fixed = TRUE)
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(hidden))
  # S hidden too: counts up to the most susceptibles the law allows, all
  # of them vaccinated in a state with fewer.
  law$S <- c(3, 3, 5, 2)
  both <- recommend_vaccination(model = rates, policy = pol, latent_rate = 0.5,
                                infected = law)
  expect_identical(both$costs$u, 0:5)
  alone <- vapply(seq_len(nrow(law)), function(k) {
    own <- recommend_vaccination(model = rates, policy = pol, latent_rate = 0.5, S = law$S[k],
                                 E = law$E[k], I = law$I[k])$costs$cost
    own[pmin(1:6, length(own))]
  }, numeric(6))
  expect_equal(both$costs$cost, drop(alone %*% law$probability), tolerance = 1e-12)
  expect_error(recommend_vaccination(model = rates, vac_cost = 1, death_cost = 20,
                                     inf_cost = 2, I = 1, S = 3, E = 1),
               "`E` (the exposed now) can only be given with `latent_rate`.", fixed = TRUE)
  expect_error(recommend_vaccination(model = rates, policy = pol, latent_rate = 0.5, S = 3,
                                     I = 1),
               "the state now is `S`, `E` and `I`, all three", fixed = TRUE)
  expect_error(recommend_vaccination(model = rates, policy = pol, latent_rate = 0.5,
                                     data = data.frame(infections = c(1, 2))),
               "case counts cannot tell the exposed", fixed = TRUE)
  expect_error(recommend_vaccination(model = rates, policy = pol, latent_rate = 0.5, S = 6,
                                     E = 1, I = 1),
               "`policy` must cover N = 8 (the largest S + E + I now possible), not N = 7.",
               fixed = TRUE)
})

test_that("complete records with the exposed fit latent_rate in closed form", {
  set.seed(5)
  paths <- replicate_epidemics(3, S0 = 150, I0 = 3, T = 50, trans_rate = 0.005, dispersion = 2,
                               recov_rate = 0.25, death_rate = 0.05, latent_rate = 0.3, E0 = 2)
  fit <- fit_epidemic(paths)
  # The steps by hand from the paths: exposed before, onsets, and the rest.
  by_path <- split(as.data.frame(paths), paths$replicate)
  steps <- do.call(rbind, lapply(by_path, function(p) {
    b <- seq_len(nrow(p) - 1)
    a <- b + 1
    data.frame(S = p$S[b], E = p$E[b], I = p$I[b], onsets = diff(p$progressions),
               infected = p$S[b] - p$S[a], left = diff(p$recoveries) + diff(p$deaths),
               died = diff(p$deaths))
  }))
  expect_equal(fit$parameters[["latent_rate"]],
               -log1p(-sum(steps$onsets) / sum(steps$E)), tolerance = 1e-12)
  p <- fit$parameters
  exit_rate <- p[["recov_rate"]] + p[["death_rate"]]
  p_inf <- -expm1(-p[["dispersion"]] * log1p(p[["trans_rate"]] * steps$I / p[["dispersion"]]))
  by_hand <- sum(dbinom(steps$left, steps$I, -expm1(-exit_rate), log = TRUE)) +
    sum(dbinom(steps$died, steps$left, p[["death_rate"]] / exit_rate, log = TRUE)) +
    sum(dbinom(steps$infected, steps$S, p_inf, log = TRUE)) +
    sum(dbinom(steps$onsets, steps$E, -expm1(-p[["latent_rate"]]), log = TRUE))
  expect_equal(as.numeric(logLik(fit)), by_hand, tolerance = 1e-10)
  expect_named(coef(fit), c("trans_rate", "dispersion", "recov_rate", "death_rate",
                            "latent_rate"))
  expect_identical(fit$convergence$verdict, "converged")
  expect_true(all(is.finite(sqrt(diag(vcov(fit))))))
  ci <- confint(fit, "latent_rate")
  expect_true(ci[1] < 0.3 && 0.3 < ci[2])

  # The records end in a known (S, E, I); the fit brings its latent rate.
  rec <- recommend_vaccination(fit, vac_cost = 1, death_cost = 20, inf_cost = 2, threads = 1)
  first <- by_path[[1]][50, ]
  expect_identical(unlist(rec$infected[c("S", "E", "I")]),
                   c(S = first$S, E = first$E, I = first$I))
  pol <- chain_policy(N = first$S + first$E + first$I, vac_cost = 1, death_cost = 20,
                      inf_cost = 2, model = as.list(p[1:4]), latent_rate = p[["latent_rate"]],
                      threads = 1)
  expect_identical(rec$cost, pol$value[cbind(first$I, first$S, first$E) + 1])
  expect_match(capture.output(print(rec))[2], "after time point 49 of the data", fixed = TRUE)

  held <- fit_epidemic(paths, fixed = list(latent_rate = 0.5))
  expect_identical(held$parameters[["latent_rate"]], 0.5)
  expect_false("latent_rate" %in% names(coef(held)))
  expect_equal(coef(held)[1:4], coef(fit)[1:4], tolerance = 1e-6)

  again <- simulate(fit, nsim = 2, seed = 1)
  expect_identical(attr(again, "params")$latent_rate, p[["latent_rate"]])
  expect_identical(attr(again, "params")$E0, 2L)
  expect_named(draw_parameters(fit, 2), names(p))
  pdf(NULL)
  on.exit(dev.off())
  expect_invisible(plot(fit, type = "simulated", nsim = 10))
})

test_that("records with the exposed are checked, and latent_rate asks for them", {
  set.seed(6)
  path <- simulate_epidemic(S0 = 40, I0 = 2, T = 20, trans_rate = 0.03, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0.05, latent_rate = 0.4, E0 = 1)
  broken <- as.data.frame(path)
  broken$E[5] <- broken$E[5] + 50L
  expect_error(fit_epidemic(broken), "cannot leave", fixed = TRUE)
  plain <- simulate_epidemic(S0 = 40, I0 = 2, T = 20, trans_rate = 0.03, dispersion = 1,
                             recov_rate = 0.3, death_rate = 0.05)
  expect_error(fit_epidemic(list(as.data.frame(path), as.data.frame(plain))),
               "Either every path of the records has a column `E` (the exposed) or none has.",
               fixed = TRUE)
  expect_error(fit_epidemic(plain, fixed = list(latent_rate = 0.5)),
               "`latent_rate` is fitted only to complete records with a column `E`",
               fixed = TRUE)
  expect_error(fit_epidemic(path, fixed = list(latent_rate = 0)),
               "`fixed$latent_rate` must be a finite number above 0, not 0.", fixed = TRUE)
})
