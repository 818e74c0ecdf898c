# Small hand-made results whose outcomes can be worked out on paper.

path_fixture <- function() {
  # 2 infecteds and 10 susceptibles; 2 vaccinated and 4 infected in all, so
  # 6 ever infected, of whom 4 recovered, 1 died and 1 is still ill.
  path <- data.frame(time = 0:4,
                     S = c(10L, 8L, 5L, 4L, 4L),
                     I = c(2L, 3L, 4L, 4L, 1L),
                     recoveries = c(0L, 0L, 1L, 1L, 4L),
                     deaths = c(0L, 0L, 0L, 1L, 1L),
                     vaccinations = c(0L, 1L, 1L, 2L, 2L),
                     cost = c(0, 3, 8, 31, 36))
  attr(path, "params") <- list(S0 = 10L, I0 = 2L, T = 5L, trans_rate = 0.1, dispersion = 1,
                               recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
                               death_cost = 20, inf_cost = 1, vac_frac = 0.1,
                               stop_thresh = 5L, start_time = 1L)
  class(path) <- c("tivra_path", "data.frame")
  path
}

# N = 3; every matrix holds 100 I + 10 S + a tag, so a swapped axis shows.
policy_fixture <- function(method = "montecarlo") {
  N <- 3
  I <- row(matrix(0, N + 1, N + 1)) - 1
  S <- col(matrix(0, N + 1, N + 1)) - 1
  computed <- I >= 1 & I + S <= N
  grid <- function(v) matrix(v, N + 1, N + 1, dimnames = list(I = 0:N, S = 0:N))
  fraction <- grid(ifelse(computed & S >= 2, 0.5, 0))
  exact <- method != "montecarlo"
  structure(list(value = grid(ifelse(computed, 100 * I + 10 * S + 1, 0)),
                 fraction = fraction, number = grid(fraction * S),
                 iterations = if (exact) NA_integer_ else 4L,
                 mcits = if (exact) NA_integer_ else 1000L, method = method,
                 params = list(N = 3L, trans_rate = 0.5, dispersion = 1, death_rate = 0.05,
                               recov_rate = 0.3, vac_death_prob = 0, inf_cost = 1,
                               vac_cost = 1, death_cost = 20, thresh = 0.01, mcits = 10L,
                               max_mcits = 100L, maxiter = 100L)),
            class = c(sprintf("tivra_%s_policy", method), "tivra_policy"))
}

path_args <- list(S0 = 30, I0 = 2, T = 15, trans_rate = 0.05, dispersion = 1,
                  recov_rate = 0.3, death_rate = 0.05, vac_frac = 0.2, stop_thresh = 5,
                  start_time = 3, vac_cost = 1, death_cost = 20, inf_cost = 1)

test_that("the path summary counts size, peak, deaths, vaccinations and cost", {
  s <- summary(path_fixture())
  expect_s3_class(s, "summary.tivra_path")
  expect_equal(s[c("final_size", "new_infections", "peak_infecteds", "peak_time",
                   "infected_at_end", "recoveries", "deaths", "vaccinations", "total_cost")],
               list(final_size = 6L, new_infections = 4L, peak_infecteds = 4L, peak_time = 2L,
                    infected_at_end = 1L, recoveries = 4L, deaths = 1L, vaccinations = 2L,
                    total_cost = 36))
  expect_output(print(s), "Final size: +6 ever infected \\(4 new infections\\)")
  expect_output(print(s), "Peak: +4 infecteds at time 2")
})

test_that("on simulated paths everybody ever infected has recovered, died or is ill", {
  set.seed(11)
  for (rep in 1:5) {
    path <- do.call(simulate_epidemic, path_args)
    s <- summary(path)
    expect_equal(s$final_size, s$recoveries + s$deaths + s$infected_at_end)
    expect_equal(s$total_cost, path$cost[nrow(path)])
    expect_equal(s$peak_infecteds, max(path$I))
  }
})

test_that("the grid summary finds the cheapest rule, ties going to the smaller fraction", {
  s <- summary(grid_fixture())
  expect_equal(s[c("vac_frac", "stop_thresh", "mean_cost", "baseline", "saving",
                   "saving_share", "rules")],
               list(vac_frac = 0.5, stop_thresh = 10L, mean_cost = 40, baseline = 100,
                    saving = 60, saving_share = 0.6, rules = 6L))
  # A rule no cheaper than the baseline saves nothing, and a zero baseline
  # has no share.
  flat <- summary(grid_fixture(c(0, 0, 5, 3, 0, 1)))
  expect_equal(c(flat$vac_frac, flat$stop_thresh, flat$saving), c(0, 0, 0))
  expect_identical(flat$saving_share, NA_real_)
  expect_output(print(s), "Cheapest rule: vaccinate 50% of the susceptibles per step while S > 10")
  expect_output(print(s), "saving: +60 \\(60% of the cost without vaccination\\)")
})

test_that("a grid as a data frame has one row per rule, fraction after fraction", {
  expect_equal(as.data.frame(grid_fixture()),
               data.frame(vac_frac = c(0, 0, 0.5, 0.5, 1, 1),
                          stop_thresh = c(0L, 10L, 0L, 10L, 0L, 10L),
                          mean_cost = c(100, 100, 60, 40, 40, 70),
                          std_error = NA_real_))
  set.seed(5)
  grid <- evaluate_policies(S0 = 20, I0 = 2, T = 10, trans_rate = 0.1, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0.05,
                            vac_fracs = c(1 / 3, 0.7), stop_threshs = c(0, 5, 25),
                            vac_cost = 1, death_cost = 20, inf_cost = 1, mc_reps = 3)
  long <- as.data.frame(grid)
  expect_equal(dim(long), c(9L, 4L))
  # The exact fractions survive, not their printed names.
  expect_identical(unique(long$vac_frac), c(0, 1 / 3, 0.7))
  for (k in seq_len(nrow(long))) {
    expect_identical(long$mean_cost[k],
                     grid[match(long$vac_frac[k], c(0, 1 / 3, 0.7)),
                          as.character(long$stop_thresh[k])])
  }
})

test_that("the policy summary covers the computed states only", {
  s <- summary(policy_fixture())
  # States with I >= 1 and I + S <= 3: six of them, one with S >= 2.
  expect_equal(s[c("N", "states", "sweeps", "mcits", "last_mcits", "value_range",
                   "share_vaccinate", "mean_fraction")],
               list(N = 3L, states = 6L, sweeps = 5L, mcits = 1000L, last_mcits = 100L,
                    value_range = c(101, 301), share_vaccinate = 1 / 6, mean_fraction = 0.5))
  expect_output(print(s), "5 sweeps, the last with 100 samples per state and action")
  expect_output(print(s), "Vaccinating is optimal in 16.7% of the states")
})

test_that("a policy without sweeps or samples summarises and prints", {
  pol <- policy_fixture("exact")
  s <- summary(pol)
  expect_identical(c(s$sweeps, s$mcits, s$last_mcits), rep(NA_integer_, 3))
  expect_equal(s$value_range, c(101, 301))
  expect_output(print(s), "Method: exact\n")
  expect_output(print(pol), "Method: exact\n")
})

test_that("a policy as a data frame has one row per state of the triangle, read at [I + 1, S + 1]", {
  long <- as.data.frame(policy_fixture())
  expect_named(long, c("I", "S", "value", "fraction", "number"))
  expect_equal(nrow(long), 10L)
  expect_true(all(long$I + long$S <= 3))
  # Sweep order: S ascending, within it I ascending.
  expect_equal(long$S, c(0, 0, 0, 0, 1, 1, 1, 2, 2, 3))
  expect_equal(long$I, c(0, 1, 2, 3, 0, 1, 2, 0, 1, 0))
  computed <- long$I >= 1
  expect_equal(long$value, ifelse(computed, 100 * long$I + 10 * long$S + 1, 0))
  expect_equal(long$fraction, ifelse(computed & long$S >= 2, 0.5, 0))
  expect_equal(long$number, long$fraction * long$S)
})

test_that("summaries of a computed policy agree with its matrices", {
  set.seed(2)
  pol <- optimal_policy(N = 5, trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1,
                        recov_rate = 0.6, vac_death_prob = 0, inf_cost = 1, vac_cost = 0.1,
                        death_cost = 20, thresh = 0.01, mcits = 10, max_mcits = 100)
  long <- as.data.frame(pol)
  states <- long[long$I >= 1, ]
  s <- summary(pol)
  expect_equal(s$states, 15L)
  expect_equal(s$value_range, range(states$value))
  expect_equal(s$share_vaccinate, mean(states$fraction > 0))
  expect_equal(s$sweeps, pol$iterations + 1L)
  for (k in seq_len(nrow(long))) {
    expect_identical(long$value[k], pol$value[long$I[k] + 1, long$S[k] + 1])
  }
})

test_that("replicate_epidemics equals successive simulate_epidemic calls under one seed", {
  set.seed(21)
  paths <- do.call(replicate_epidemics, c(list(n = 3), path_args))
  set.seed(21)
  singles <- lapply(1:3, function(i) do.call(simulate_epidemic, path_args))
  expect_s3_class(paths, "tivra_paths")
  expect_equal(nrow(paths), 3 * path_args$T)
  for (i in 1:3) {
    one <- as.data.frame(paths[paths$replicate == i, names(paths) != "replicate"])
    rownames(one) <- NULL
    expected <- as.data.frame(singles[[i]])
    attr(expected, "params") <- NULL
    expect_identical(one, expected)
  }
  expect_identical(attr(paths, "params"), attr(singles[[1]], "params"))
  # The arguments reach the simulator, whose checks apply.
  expect_error(replicate_epidemics(2, S0 = -1, I0 = 1, T = 3, trans_rate = 0.1,
                                   dispersion = 1, recov_rate = 0.3, death_rate = 0),
               "`S0` must be a whole number between 0 and", fixed = TRUE)
  expect_error(replicate_epidemics(0, S0 = 5, I0 = 1, T = 3, trans_rate = 0.1,
                                   dispersion = 1, recov_rate = 0.3, death_rate = 0),
               "`n` must be a whole number between 1 and", fixed = TRUE)
})

test_that("the summary of several paths gives every path's outcomes and their spread", {
  set.seed(8)
  paths <- do.call(replicate_epidemics, c(list(n = 6), path_args))
  s <- summary(paths)
  expect_equal(nrow(s$outcomes), 6L)
  for (i in 1:6) {
    rows <- as.data.frame(paths)[paths$replicate == i, names(paths) != "replicate"]
    one <- summary(structure(rows, class = c("tivra_path", "data.frame")))
    expect_equal(s$outcomes$final_size[i], one$final_size)
    expect_equal(s$outcomes$total_cost[i], one$total_cost)
    expect_equal(s$outcomes$epidemic[i],
                 is_epidemic(paths$I[paths$replicate == i]))
  }
  expect_equal(s$quantiles["median", "deaths"], median(s$outcomes$deaths))
  expect_equal(s$quantiles["max", "total_cost"], max(s$outcomes$total_cost))
  expect_output(print(s), "Outcomes of 6 simulated epidemics")
})

test_that("print returns its argument invisibly", {
  set.seed(3)
  objects <- list(path_fixture(), do.call(replicate_epidemics, c(list(n = 2), path_args)),
                  grid_fixture(), policy_fixture(), policy_fixture("exact"))
  objects <- c(objects, lapply(objects, summary))
  for (x in objects) {
    out <- capture.output(res <- withVisible(print(x)))
    expect_false(res$visible)
    expect_identical(res$value, x)
    expect_gt(length(out), 1)
  }
})

test_that("print shows the header and the first rows", {
  path <- path_fixture()
  out <- capture.output(print(path, n = 2))
  expect_match(out[1], "<tivra_path> one simulated epidemic, 5 time points")
  expect_true(any(grepl("vaccinate 10% of the susceptibles per step from step 1 on, while S > 5",
                        out, fixed = TRUE)))
  expect_match(out[length(out)], "... 3 more time points", fixed = TRUE)
  expect_output(print(grid_fixture()),
                "Cheapest: vac_frac = 0.5, stop_thresh = 10, mean cost 40 (no vaccination 100)",
                fixed = TRUE)
  expect_output(print(policy_fixture()), "state (I, S) is element [I + 1, S + 1]", fixed = TRUE)
})

test_that("plot methods draw without error and leave the graphics settings alone", {
  set.seed(4)
  paths <- do.call(replicate_epidemics, c(list(n = 4), path_args))
  pdf(NULL)
  on.exit(dev.off())
  par(mfrow = c(1, 1), mar = c(4, 4, 1, 1))
  before <- par(c("mfrow", "mar"))
  calls <- list(
    function() plot(path_fixture()),
    function() plot(path_fixture(), which = 2),
    function() plot(paths),
    function() plot(paths, which = c("deaths", "vaccinations", "cost")),
    function() plot(grid_fixture()),
    function() plot(grid_fixture(), values = FALSE),
    function() plot(policy_fixture()),
    function() plot(policy_fixture(), "value", mark = c(S = 1, I = 2)),
    function() plot(policy_fixture("exact"), "number", mark = c(1, 1)))
  for (draw in calls) {
    res <- withVisible(draw())
    expect_false(res$visible)
    expect_identical(par(c("mfrow", "mar")), before)
  }
})

test_that("plot methods refuse selections they cannot draw", {
  pdf(NULL)
  on.exit(dev.off())
  pol <- policy_fixture()
  expect_error(plot(pol, "cost"), "`which` must be one of \"fraction\", \"value\", \"number\", not \"cost\".",
               fixed = TRUE, class = "tivra_argument_error")
  expect_error(plot(pol, mark = c(I = 2, S = 2)),
               "`mark` must be a state c(I = , S = ) with I + S <= N (3).", fixed = TRUE)
  expect_error(plot(pol, mark = c(1, 5)), "`mark` must be a vector of whole numbers",
               fixed = TRUE)
  expect_error(plot(path_fixture(), which = 4), "`which` must be a vector of whole numbers",
               fixed = TRUE)
  set.seed(1)
  paths <- do.call(replicate_epidemics, c(list(n = 2), path_args))
  expect_error(plot(paths, which = "R"), "`which` must be a selection of", fixed = TRUE)
  empty <- optimal_policy(N = 0, trans_rate = 0.5, dispersion = 1, death_rate = 0.05,
                          recov_rate = 0.3, vac_death_prob = 0, inf_cost = 1, vac_cost = 1,
                          death_cost = 20, thresh = 0.01, mcits = 200, max_mcits = 1000)
  expect_error(plot(empty), "A policy with N = 0 has no state with infecteds to plot.",
               fixed = TRUE)
  expect_output(print(summary(empty)), "nothing to decide")
})

test_that("printed counts of one take the singular and a cheapest baseline reads as such", {
  one_point <- path_fixture()[1, ]
  attr(one_point, "params") <- attr(path_fixture(), "params")
  class(one_point) <- class(path_fixture())
  expect_output(print(one_point), "one simulated epidemic, 1 time point\n")
  expect_output(print(summary(one_point)), "over 1 time point\n")
  flat <- grid_fixture(c(10, 10, 20, 30, 40, 50))
  expect_output(print(summary(flat)), "Mean cost of 6 fixed rules, 5 simulated epidemics each")
  expect_output(print(summary(flat)), "Cheapest rule: no vaccination\n")
  pol <- policy_fixture()
  pol$iterations <- 0L
  expect_output(print(summary(pol)), "value iteration: 1 sweep, the last")
})

test_that("paths that follow a policy name the policy when printed and plotted", {
  policy <- policy_fixture("exact")
  set.seed(5)
  path <- simulate_epidemic(S0 = 2, I0 = 1, T = 4, trans_rate = 0.5, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0.05, start_time = 2,
                            policy = policy)
  paths <- replicate_epidemics(2, S0 = 2, I0 = 1, T = 4, trans_rate = 0.5, dispersion = 1,
                               recov_rate = 0.3, death_rate = 0.05, policy = policy)
  rule <- "following the exact optimal policy for N = 3 from step 2 on"
  expect_output(print(path), rule, fixed = TRUE)
  expect_output(print(summary(path)), rule, fixed = TRUE)
  expect_output(print(summary(paths)), "following the exact optimal policy for N = 3 from step 1 on",
                fixed = TRUE)
  pdf(NULL)
  on.exit(dev.off())
  expect_no_error(plot(path))
  expect_no_error(plot(paths))
})

test_that("a fit's summary carries the edge and convergence lines its print shows", {
  fits <- list(
    clean = list(data = data.frame(infections = c(5, 5, 15, 14, 5, 9, 2, 1, 1, 1, 1, 0, 0, 0)),
                 S0 = 60, I0 = 2, fixed = list(death_rate = 0), bounds = NULL,
                 expected = character()),
    bounded = list(data = data.frame(infections = c(1, 2, 1, 3, 2, 4)), S0 = 100, I0 = 2,
                   fixed = list(death_rate = 0), bounds = list(recov_rate = c(0.05, 1)),
                   expected = "^Note: +recov_rate = 0.05 \\(on its lower bound 0.05"),
    degenerate = list(data = data.frame(infections = c(2, 2, 3, 2)), S0 = 100, I0 = 2,
                      fixed = list(death_rate = 0, recov_rate = 0.3), bounds = NULL,
                      expected = c("^DEGENERATE OPTIMUM: .*standard error of `trans_rate`",
                                   "^What to do: hold")))
  for (name in names(fits)) {
    case <- fits[[name]]
    fit <- fit_epidemic(case$data, S0 = case$S0, I0 = case$I0, fixed = case$fixed,
                        bounds = case$bounds)
    notes <- summary(fit, intervals = "wald")$notes
    expect_type(notes, "character")
    expect_length(notes, length(case$expected))
    for (k in seq_along(case$expected)) expect_match(notes[k], case$expected[k], label = name)
    # The same lines, word for word, as print() gives them.
    printed <- capture.output(print(fit))
    expect_identical(printed[grepl("^(Note:|DEGENERATE|NOT CONVERGED|What to do:)", printed)],
                     notes, label = name)
  }
})
