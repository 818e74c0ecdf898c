sim_cases <- data.frame(
  seed       = 1:10,
  S0         = c(50, 80, 40, 60, 30, 100, 25, 200, 1e6, 40),
  I0         = c(3, 5, 2, 4, 0, 10, 25, 1, 100, 6),
  T          = c(15, 20, 10, 1, 8, 12, 30, 25, 6, 10),
  trans_rate = c(0.05, 0.02, 0.1, 0.05, 0.05, 0.03, 1, 0.01, 1e-5, 0.2),
  dispersion = c(1, 0.5, 3, 1, 1, 0.2, 10, 0.05, 2, 1),
  # the last case: every infected leaves in one step (the exit probability is 1)
  recov_rate = c(0.3, 0.2, 0.5, 0.3, 0.3, 0, 0.1, 0.25, 0.3, 40),
  death_rate = c(0.1, 0.05, 0.5, 0.1, 0.1, 0.4, 0, 0.02, 0.1, 5),
  vac_frac   = c(0, 0.1, 1, 0.2, 0.3, 0.07, 0.33, 0.2, 0.05, 0.1),
  stop_thresh = c(0, 20, 0, 0, 5, 95, 5, 150, 0, 10),
  start_time = c(1, 4, 1, 1, 2, 0, 3, 10, 2, 3),
  vac_cost   = c(0, 1, 2, 1, 1, 0.1, 3, 1.5, 1, 1),
  death_cost = c(0, 30, 5, 1, 1, 7.25, 0, 100, 10, 20),
  inf_cost   = c(0, 0.7, 1, 1, 1, 0.3, 2, 0.3, 1, 1)
)

sim_args <- function(case) {
  as.list(case[c("S0", "I0", "T", "trans_rate", "dispersion", "recov_rate", "death_rate",
                 "vac_frac", "stop_thresh", "start_time", "vac_cost", "death_cost",
                 "inf_cost")])
}

path_columns <- c("S", "I", "recoveries", "deaths", "vaccinations", "cost")

# A path of T time points whose element 0 is `x`.
pad <- function(x, T) c(x, rep(x * 0L, T - 1))

# Runs the reference on a path whose element 0 is `start`.
ref_path <- function(case, start) {
  T <- case$T
  ref_simulate(pad(start$S, T), pad(start$I, T), pad(start$recoveries, T),
               pad(start$deaths, T), pad(start$vaccinations, T), pad(start$cost, T), T,
               case$trans_rate,
               case$dispersion, case$recov_rate, case$death_rate, case$vac_frac,
               case$stop_thresh, case$vac_cost, case$death_cost, case$inf_cost,
               case$start_time)
}

c_path <- function(case, start) {
  T <- as.integer(case$T)
  out <- .C("RSimulateEpidemic", S = pad(start$S, T), I = pad(start$I, T),
            recoveries = pad(start$recoveries, T), deaths = pad(start$deaths, T),
            vaccinations = pad(start$vaccinations, T), cost = pad(start$cost, T), T,
            as.double(case$trans_rate), as.double(case$dispersion),
            as.double(case$recov_rate), as.double(case$death_rate),
            as.double(case$vac_frac), as.integer(case$stop_thresh),
            as.double(case$vac_cost), as.double(case$death_cost),
            as.double(case$inf_cost), as.integer(case$start_time), PACKAGE = "tivra")
  out[path_columns]
}

# Runs `simulate` and the transcription from the same seed; both the paths and
# the generator states they leave must agree.  Returns the path.
expect_matches_ref <- function(case, start, simulate, label) {
  set.seed(case$seed)
  got <- simulate()
  got_seed <- .Random.seed
  set.seed(case$seed)
  want <- ref_path(case, start)
  expect_identical(got, want, info = label)
  expect_identical(got_seed, .Random.seed, info = label)
  got
}

test_that("simulate_epidemic matches the R transcription to the bit", {
  for (k in seq_len(nrow(sim_cases))) {
    case <- sim_cases[k, ]
    start <- list(S = as.integer(case$S0), I = as.integer(case$I0), recoveries = 0L,
                  deaths = 0L, vaccinations = 0L, cost = 0)
    expect_matches_ref(case, start, function() {
      as.list(do.call(simulate_epidemic, sim_args(case)))[path_columns]
    }, paste("case", k))
  }
})

test_that("RSimulateEpidemic matches the transcription and carries element 0 forward", {
  for (k in seq_len(nrow(sim_cases))) {
    case <- sim_cases[k, ]
    start <- list(S = as.integer(case$S0), I = as.integer(case$I0), recoveries = 3L,
                  deaths = 2L, vaccinations = 7L, cost = 11.5)
    got <- expect_matches_ref(case, start, function() c_path(case, start), paste("case", k))
    expect_identical(lapply(got, `[`, 1), start, info = paste("case", k))
  }
})

test_that("vaccination uses a strict threshold and the ceiling of the double product", {
  # Without infecteds nothing is random: only vaccination moves the path.
  cases <- data.frame(
    S0          = c(100, 10, 100, 100, 100, 100, 100, 100, 7),
    vac_frac    = c(0.07, 0.25, 0.07, 0.07, 0.07, 0.07, 0.07, 0, 1),
    stop_thresh = c(0, 0, 100, 99, 90, 0, 0, 0, 0),
    start_time  = c(1, 1, 1, 1, 1, 3, -5, 1, 2),
    T           = c(2, 2, 2, 2, 4, 4, 2, 3, 4)
  )
  expected <- list(c(0, 8), c(0, 3), c(0, 0), c(0, 8), c(0, 8, 15, 15), c(0, 0, 0, 8),
                   c(0, 8), c(0, 0, 0), c(0, 0, 7, 7))
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    path <- simulate_epidemic(S0 = case$S0, I0 = 0, T = case$T, trans_rate = 0.5,
                              dispersion = 1, recov_rate = 0.2, death_rate = 0.1,
                              vac_frac = case$vac_frac, stop_thresh = case$stop_thresh,
                              start_time = case$start_time, vac_cost = 2.5,
                              death_cost = 9, inf_cost = 4)
    expect_identical(path$vaccinations, as.integer(expected[[k]]), info = paste("case", k))
    expect_identical(path$S, as.integer(case$S0 - expected[[k]]), info = paste("case", k))
    expect_identical(path$I, integer(case$T), info = paste("case", k))
    expect_identical(path$cost, 2.5 * expected[[k]], info = paste("case", k))
  }
})

test_that("vac_frac = 1 vaccinates every susceptible and leaves none to infect", {
  set.seed(11)
  path <- simulate_epidemic(S0 = 50, I0 = 5, T = 6, trans_rate = 0.5, dispersion = 1,
                            recov_rate = 0.2, death_rate = 0.1, vac_frac = 1)
  expect_identical(path$S, c(50L, 0L, 0L, 0L, 0L, 0L))
  expect_identical(path$vaccinations, c(0L, rep(50L, 5)))
  expect_true(all(diff(path$I) <= 0))
  expect_identical(path$I + path$recoveries + path$deaths, rep(5L, 6))
})

test_that("T = 1 makes no draw but still fetches and stores the generator state", {
  args <- list(S0 = 10, I0 = 2, T = 1, trans_rate = 0.5, dispersion = 1,
               recov_rate = 0.2, death_rate = 0.1)
  set.seed(3)
  before <- .Random.seed
  path <- do.call(simulate_epidemic, args)
  expect_identical(.Random.seed, before)
  expect_identical(nrow(path), 1L)
  expect_identical(unlist(path[1, -1], use.names = FALSE), c(10, 2, 0, 0, 0, 0))

  # With no saved state, the fetch seeds the generator and the store saves it.
  rm(".Random.seed", envir = globalenv())
  on.exit(assign(".Random.seed", before, envir = globalenv()))
  do.call(simulate_epidemic, args)
  expect_true(exists(".Random.seed", envir = globalenv(), inherits = FALSE))
})

test_that("the same seed gives the same path and successive calls continue R's stream", {
  case <- sim_cases[2, ]
  start <- list(S = as.integer(case$S0), I = as.integer(case$I0), recoveries = 0L,
                deaths = 0L, vaccinations = 0L, cost = 0)
  set.seed(42)
  first <- do.call(simulate_epidemic, sim_args(case))
  second <- do.call(simulate_epidemic, sim_args(case))
  set.seed(42)
  expect_identical(do.call(simulate_epidemic, sim_args(case)), first)
  set.seed(42)
  ref_path(case, start)
  want_second <- ref_path(case, start)
  expect_identical(as.list(second)[names(want_second)], want_second)
  expect_false(identical(first$I, second$I))
})

test_that("simulate_epidemic returns a tivra_path data frame with the call's parameters", {
  set.seed(1)
  path <- simulate_epidemic(S0 = 20, I0 = 2, T = 7, trans_rate = 0.1, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0.1, vac_frac = 0.2,
                            stop_thresh = 3, start_time = 2, vac_cost = 1,
                            death_cost = 4, inf_cost = 0.5)
  expect_s3_class(path, c("tivra_path", "data.frame"), exact = TRUE)
  expect_named(path, c("time", "S", "I", "recoveries", "deaths", "vaccinations", "cost"))
  expect_identical(path$time, 0:6)
  expect_identical(vapply(path, typeof, ""),
                   c(time = "integer", S = "integer", I = "integer", recoveries = "integer",
                     deaths = "integer", vaccinations = "integer", cost = "double"))
  expect_identical(unlist(path[1, c("recoveries", "deaths", "vaccinations", "cost")],
                          use.names = FALSE), c(0, 0, 0, 0))
  expect_identical(attr(path, "params"),
                   list(S0 = 20L, I0 = 2L, T = 7L, trans_rate = 0.1, dispersion = 1,
                        recov_rate = 0.3, death_rate = 0.1, vac_cost = 1, death_cost = 4,
                        inf_cost = 0.5, vac_frac = 0.2, stop_thresh = 3L, start_time = 2L))
})

test_that("simulate_epidemic rejects bad arguments with a message naming them", {
  good <- list(S0 = 20, I0 = 2, T = 5, trans_rate = 0.1, dispersion = 1,
               recov_rate = 0.3, death_rate = 0.1)
  bad <- list(
    list("S0", "20", "`S0` must be a whole number between 0 and 2147483647, not \"20\""),
    list("S0", -1, "`S0` must be a whole number between 0 .*, not -1\\."),
    list("S0", 2.5, "`S0` must be a whole number .*, not 2\\.5\\."),
    list("S0", NA, "`S0` must be a whole number .*, not NA\\."),
    list("S0", 2^31, "`S0` must be a whole number .*, not 2147483648\\."),
    list("I0", c(1, 2), "`I0` must be a whole number .*, not a double vector of length 2\\."),
    list("I0", NULL, "`I0` must be a whole number .*, not NULL\\."),
    list("T", 0, "`T` must be a whole number between 1 and 2147483647, not 0\\."),
    list("T", TRUE, "`T` must be a whole number"),
    list("trans_rate", -0.1, "`trans_rate` must be a finite number at least 0, not -0\\.1\\."),
    list("trans_rate", NaN, "`trans_rate` must be a finite number .*, not NaN\\."),
    list("dispersion", 0, "`dispersion` must be a finite number above 0 and at most 10000 .*, not 0\\."),
    list("dispersion", -2, "`dispersion` must be a finite number above 0 .*, not -2\\."),
    list("dispersion", -Inf, "`dispersion` must be a finite number above 0 .*, not -Inf\\."),
    list("dispersion", 1e17, "`dispersion` must be .* at most 10000 .*, not 1e\\+17\\."),
    list("recov_rate", -1, "`recov_rate` must be a finite number at least 0, not -1\\."),
    list("death_rate", "0.1", "`death_rate` must be a finite number"),
    list("vac_frac", 1.5, "`vac_frac` must be a finite number between 0 and 1, not 1\\.5\\."),
    list("vac_frac", -0.1, "`vac_frac` must be a finite number between 0 and 1"),
    list("stop_thresh", -1, "`stop_thresh` must be a whole number between 0 .*, not -1\\."),
    list("stop_thresh", 0.5, "`stop_thresh` must be a whole number"),
    list("start_time", 2^31, "`start_time` must be a whole number .*, not 2147483648\\."),
    list("start_time", NA_integer_, "`start_time` must be a whole number .*, not NA\\."),
    list("vac_cost", Inf, "`vac_cost` must be a finite number, not Inf\\."),
    list("death_cost", NA_real_, "`death_cost` must be a finite number, not NA\\."),
    list("inf_cost", list(1), "`inf_cost` must be a finite number, not an object of class <list>\\.")
  )
  for (b in bad) {
    args <- good
    args[b[[1]]] <- list(b[[2]])
    expect_error(do.call(simulate_epidemic, args), b[[3]], info = b[[1]])
  }

  combined <- list(
    list(list(S0 = 2^31 - 1, I0 = 1),
         "`S0` \\+ `I0` must be at most 2147483647, not 2147483648\\."),
    list(list(recov_rate = 0, death_rate = 0),
         "`recov_rate` \\+ `death_rate` must be a finite number above 0, not 0\\."),
    list(list(recov_rate = 1e308, death_rate = 1e308),
         "`recov_rate` \\+ `death_rate` must be a finite number above 0, not Inf\\.")
  )
  for (b in combined) {
    expect_error(do.call(simulate_epidemic, modifyList(good, b[[1]])), b[[2]])
  }
})

test_that("is_epidemic needs two later values above the first", {
  cases <- list(
    list(c(5, 6, 4, 7), TRUE),
    list(c(5, 6, 5, 5), FALSE),
    list(c(5, 9, 1, 1, 1, 6), TRUE),
    list(c(5, 6), FALSE),
    list(c(-1, 0, 1), TRUE),
    list(c(0, -1, -2, 0), FALSE),
    list(3L, FALSE),
    list(integer(0), FALSE)
  )
  for (case in cases) {
    expect_identical(is_epidemic(case[[1]]), case[[2]], info = deparse(case[[1]]))
  }
  expect_error(is_epidemic("5"), "`x` must be a vector of whole numbers")
  expect_error(is_epidemic(c(5, NA, 7)), "`x` must be a vector of whole numbers .*; element 2 is NA\\.")
  expect_error(is_epidemic(c(5, 6.5, 7)), "element 2 is 6\\.5\\.")
})
