grid_cases <- list(
  list(seed = 1, S0 = 30, I0 = 2, T = 8, trans_rate = 0.05, dispersion = 1,
       recov_rate = 0.3, death_rate = 0.1, vac_cost = 1, death_cost = 20, inf_cost = 1,
       mc_reps = 3, vac_fracs = c(0, 0.2, 0.5), stop_threshs = c(0, 10, 30, 31, 40),
       conditional = FALSE, start_time = 2),
  list(seed = 2, S0 = 20, I0 = 1, T = 6, trans_rate = 0.1, dispersion = 0.5,
       recov_rate = 0.2, death_rate = 0.05, vac_cost = 0.5, death_cost = 7.3,
       inf_cost = 0.1, mc_reps = 2, vac_fracs = c(0, 0.3), stop_threshs = c(0, 5),
       conditional = TRUE, start_time = 3),
  # Take-off by step 2 is rare here, so some replicates run out of tries.
  list(seed = 3, S0 = 15, I0 = 1, T = 5, trans_rate = 0.002, dispersion = 1,
       recov_rate = 1, death_rate = 0.1, vac_cost = 1, death_cost = 3, inf_cost = 1,
       mc_reps = 4, vac_fracs = c(0, 0.4, 0.1), stop_threshs = c(2, 15),
       conditional = TRUE, start_time = 3),
  # start_time = 1 compares I[0] with itself: every replicate warns.
  list(seed = 4, S0 = 10, I0 = 1, T = 4, trans_rate = 0.3, dispersion = 2,
       recov_rate = 0.5, death_rate = 0.5, vac_cost = 1, death_cost = 2, inf_cost = 1,
       mc_reps = 2, vac_fracs = c(0, 1), stop_threshs = c(0, 3),
       conditional = TRUE, start_time = 1),
  list(seed = 5, S0 = 40, I0 = 3, T = 1, trans_rate = 0.3, dispersion = 2,
       recov_rate = 0.5, death_rate = 0.5, vac_cost = 1, death_cost = 2, inf_cost = 1,
       mc_reps = 3, vac_fracs = c(0, 0.5), stop_threshs = c(0, 100),
       conditional = FALSE, start_time = 1),
  list(seed = 6, S0 = 60, I0 = 4, T = 12, trans_rate = 0.02, dispersion = 0.3,
       recov_rate = 0, death_rate = 0.2, vac_cost = 2, death_cost = 11, inf_cost = 0.25,
       mc_reps = 5, vac_fracs = c(0, 0.07, 1), stop_threshs = c(60, 59, 0),
       conditional = FALSE, start_time = -3)
)

model_args <- c("S0", "I0", "T", "trans_rate", "dispersion", "recov_rate", "death_rate",
                "vac_cost", "death_cost", "inf_cost", "mc_reps", "vac_fracs",
                "stop_threshs")

# The transcription and .C take the core's `unconditional` flag.
core_args <- function(case) {
  c(case[model_args], list(unconditional = as.integer(!case$conditional),
                           start_time = case$start_time))
}

r_args <- function(case) {
  case[c(model_args, "start_time", "conditional")]
}

strip <- function(grid) matrix(as.vector(grid), nrow = nrow(grid))

test_that("evaluate_policies matches the R transcription to the bit", {
  for (k in seq_along(grid_cases)) {
    case <- grid_cases[[k]]
    set.seed(case$seed)
    console <- capture.output(got <- do.call(evaluate_policies, r_args(case)))
    got_seed <- .Random.seed
    set.seed(case$seed)
    want <- do.call(ref_evaluate, core_args(case))
    expect_identical(strip(got), want$grid, info = paste("case", k))
    expect_identical(got_seed, .Random.seed, info = paste("case", k))
    expect_identical(console, rep("Warning: <1% chance of an epidemic", want$warnings),
                     info = paste("case", k))
  }
})

test_that("RVarStopTimePolicy matches the R transcription to the bit", {
  for (k in seq_along(grid_cases)) {
    case <- grid_cases[[k]]
    set.seed(case$seed)
    got <- do.call(c_evaluate, core_args(case))
    got_seed <- .Random.seed
    set.seed(case$seed)
    want <- do.call(ref_evaluate, core_args(case))
    expect_identical(got$grid, want$grid, info = paste("case", k))
    expect_identical(got_seed, .Random.seed, info = paste("case", k))
    expect_identical(got$warnings, want$warnings, info = paste("case", k))
    expect_identical(length(got$console), got$warnings, info = paste("case", k))
  }
  # Case 3 must see both outcomes of the take-off test in its 5 x 4 replicates.
  set.seed(grid_cases[[3]]$seed)
  warned <- do.call(ref_evaluate, core_args(grid_cases[[3]]))$warnings
  expect_gt(warned, 0)
  expect_lt(warned, 5 * 4)
})

test_that("with start_time = 1 every replicate of every simulated cell warns once", {
  set.seed(8)
  console <- capture.output(
    grid <- evaluate_policies(S0 = 20, I0 = 2, T = 3, trans_rate = 0.2, dispersion = 1,
                              recov_rate = 0.3, death_rate = 0.1, vac_fracs = c(0.5, 0.2),
                              stop_threshs = c(0, 5, 25), mc_reps = 3, conditional = TRUE))
  # Simulated cells: [0][0] and the four with a threshold not above S0.
  expect_identical(console, rep("Warning: <1% chance of an epidemic", 5 * 3))
  expect_identical(capture.output(
    evaluate_policies(S0 = 20, I0 = 2, T = 3, trans_rate = 0.2, dispersion = 1,
                      recov_rate = 0.3, death_rate = 0.1, vac_fracs = 0.5,
                      stop_threshs = 0, mc_reps = 3) |> invisible()), character(0))
})

test_that("row 0 and thresholds above S0 copy cell [0][0] and draw nothing", {
  args <- list(S0 = 25, I0 = 3, T = 10, trans_rate = 0.05, dispersion = 1,
               recov_rate = 0.3, death_rate = 0.1, vac_cost = 1, death_cost = 10,
               inf_cost = 1, mc_reps = 4, vac_fracs = c(0, 0.5))
  run <- function(threshs) {
    grid <- do.call(evaluate_policies, c(args, list(stop_threshs = threshs)))
    list(grid = grid, seed = .Random.seed)
  }
  set.seed(9)
  narrow <- run(0)
  set.seed(9)
  wide <- run(c(0, 26, 1000))
  expect_identical(strip(wide$grid)[, 1], strip(narrow$grid)[, 1])
  expect_identical(wide$seed, narrow$seed)
  expect_identical(strip(wide$grid)[1, ], rep(wide$grid[1, 1], 3))
  expect_identical(strip(wide$grid)[2, 2:3], rep(wide$grid[1, 1], 2))

  # A threshold equal to S0 never vaccinates but is simulated all the same.
  set.seed(9)
  equal <- run(c(0, 25))
  expect_false(identical(equal$seed, narrow$seed))
})

test_that("each cell averages the final cost, with a strict threshold", {
  # Without infecteds the cost is the vaccinations: 8 then ceiling(92 * 0.07) = 7.
  grid <- evaluate_policies(S0 = 100, I0 = 0, T = 3, trans_rate = 0.5, dispersion = 1,
                            recov_rate = 0.2, death_rate = 0.1, vac_fracs = 0.07,
                            stop_threshs = c(0, 92, 100, 101), vac_cost = 1,
                            death_cost = 5, inf_cost = 1, mc_reps = 2)
  expect_identical(strip(grid), rbind(c(0, 0, 0, 0), c(15, 8, 0, 0)))

  console <- capture.output(
    grid <- evaluate_policies(S0 = 40, I0 = 3, T = 1, trans_rate = 0.5, dispersion = 1,
                              recov_rate = 0.2, death_rate = 0.1, vac_fracs = c(0, 0.5),
                              stop_threshs = c(0, 10), vac_cost = 1, death_cost = 5,
                              inf_cost = 1, mc_reps = 2, conditional = TRUE,
                              start_time = 1))
  expect_identical(strip(grid), matrix(0, 2, 2))
  expect_length(console, 3 * 2)
})

test_that("RVarStopTimePolicy with nothing to simulate draws nothing", {
  base <- list(S0 = 20, I0 = 2, T = 5, trans_rate = 0.1, dispersion = 1,
               recov_rate = 0.3, death_rate = 0.1, vac_cost = 1, death_cost = 2,
               inf_cost = 1, mc_reps = 0, vac_fracs = c(0, 0.5),
               stop_threshs = c(0, 10, 30), unconditional = 1, start_time = 1)
  set.seed(10)
  before <- .Random.seed
  got <- do.call(c_evaluate, base)
  expect_identical(.Random.seed, before)
  expect_true(all(is.nan(got$grid)))
  expect_identical(dim(got$grid), c(2L, 3L))

  got <- do.call(c_evaluate, modifyList(base, list(mc_reps = 3L, stop_threshs = integer(0))))
  expect_identical(.Random.seed, before)
  expect_identical(length(got$grid), 0L)
})

test_that("evaluate_policies returns a tivra_policy_grid with a baseline row", {
  set.seed(1)
  grid <- evaluate_policies(S0 = 20, I0 = 2, T = 5, trans_rate = 0.1, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0.1, vac_fracs = c(0.25, 0.1),
                            stop_threshs = c(0, 12), start_time = 2, vac_cost = 1,
                            mc_reps = 2)
  expect_s3_class(grid, c("tivra_policy_grid", "matrix", "array"), exact = TRUE)
  expect_true(is.matrix(grid))
  expect_identical(dimnames(grid),
                   list(vac_frac = c("0", "0.25", "0.1"), stop_thresh = c("0", "12")))
  expect_identical(attr(grid, "params"),
                   list(S0 = 20L, I0 = 2L, T = 5L, trans_rate = 0.1, dispersion = 1,
                        recov_rate = 0.3, death_rate = 0.1, vac_cost = 1, death_cost = 0,
                        inf_cost = 0, vac_fracs = c(0, 0.25, 0.1), stop_threshs = c(0L, 12L),
                        start_time = 2L, mc_reps = 2L, conditional = FALSE,
                        method = "montecarlo"))

  grid <- evaluate_policies(S0 = 20, I0 = 2, T = 5, trans_rate = 0.1, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0.1, vac_fracs = c(0, 0.5),
                            stop_threshs = 3, mc_reps = 1)
  expect_identical(rownames(grid), c("0", "0.5"))
})

test_that("evaluate_policies rejects bad arguments with a message naming them", {
  good <- list(S0 = 20, I0 = 2, T = 5, trans_rate = 0.1, dispersion = 1,
               recov_rate = 0.3, death_rate = 0.1, vac_fracs = c(0, 0.5),
               stop_threshs = c(0, 10), mc_reps = 2)
  bad <- list(
    list(list(S0 = -3), "`S0` must be a whole number between 0"),
    list(list(dispersion = 0), "`dispersion` must be a finite number above 0 and at most 10000 .*, not 0\\."),
    list(list(dispersion = 1e5), "`dispersion` must be .* at most 10000 \\(beyond it the contact probability loses accuracy.*, not 1e\\+05\\."),
    list(list(recov_rate = 0, death_rate = 0), "`recov_rate` \\+ `death_rate` must be"),
    list(list(vac_fracs = c(0, 1.5)),
         "`vac_fracs` must be a numeric vector between 0 and 1 .*; element 2 is 1\\.5\\."),
    list(list(vac_fracs = c(0.2, NaN)), "`vac_fracs` .*; element 2 is NaN\\."),
    list(list(vac_fracs = numeric(0)),
         "`vac_fracs` must be .* with at least 1 element, not a double vector of length 0\\."),
    list(list(vac_fracs = "0.5"), "`vac_fracs` must be a numeric vector"),
    list(list(stop_threshs = integer(0)), "`stop_threshs` must be .* with at least 1 element"),
    list(list(stop_threshs = c(5, -1)), "`stop_threshs` .*; element 2 is -1\\."),
    list(list(stop_threshs = c(5, 2.5)), "`stop_threshs` must be a vector of whole numbers"),
    list(list(stop_threshs = c(5, 2^31)), "`stop_threshs` .*; element 2 is 2147483648\\."),
    list(list(mc_reps = 0), "`mc_reps` must be a whole number between 1 and 2147483647, not 0\\."),
    list(list(mc_reps = 1.5), "`mc_reps` must be a whole number"),
    list(list(conditional = NA), "`conditional` must be TRUE or FALSE, not NA\\."),
    list(list(conditional = "yes"), "`conditional` must be TRUE or FALSE"),
    list(list(start_time = 2^31), "`start_time` must be a whole number"),
    list(list(conditional = TRUE, start_time = 0),
         "`start_time` must be a whole number between 1 and `T` \\(5\\) when `conditional` is TRUE, not 0\\."),
    list(list(conditional = TRUE, start_time = 6),
         "`start_time` must be .* when `conditional` is TRUE, not 6\\."),
    list(list(vac_fracs = rep(0.5, 50000), stop_threshs = rep(1, 50000)),
         "`vac_fracs` by `stop_threshs` must make a grid of at most 2147483647 cells, not 2500050000 \\(50001 fractions by 50000 thresholds\\)\\.")
  )
  for (b in bad) {
    expect_error(do.call(evaluate_policies, modifyList(good, b[[1]])), b[[2]],
                 info = names(b[[1]])[1])
  }
  # Out-of-range start times are fine when nothing is conditioned.
  expect_silent(do.call(evaluate_policies, modifyList(good, list(start_time = 0))))
})
