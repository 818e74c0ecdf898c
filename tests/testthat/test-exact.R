exact_case <- function(N, ...) list(N = N, par = policy_par(...))

test_that("the exact pass matches its dbinom transcription to a relative 1e-12", {
  cases <- list(
    exact_case(0),
    exact_case(1),
    exact_case(6),
    exact_case(12, trans_rate = 0.3, dispersion = 0.4, vac_cost = 0.45, death_cost = 110),
    exact_case(10, trans_rate = 2.5, dispersion = 8, death_rate = 0.3, recov_rate = 0.05),
    # no infection at all: dispersion 0 makes the probability 0
    exact_case(7, dispersion = 0),
    # certain infection: the power underflows to 0
    exact_case(7, trans_rate = 1e300),
    # tails far below the double range
    exact_case(14, trans_rate = 40, dispersion = 30, death_rate = 2, recov_rate = 3),
    # free vaccination: many actions share a cost, the lowest must win
    exact_case(9, vac_cost = 0, vac_death_prob = 0),
    # a slow exit, so that staying infecteds truncate to I - 1
    exact_case(8, death_rate = 1e-9, recov_rate = 1e-9, death_cost = 3),
    # the slowest exit there is: E I truncates to I - 1 but E I + x rounds
    # up to I + x, one diagonal further on
    exact_case(12, death_rate = 1.2e-16, recov_rate = 0, trans_rate = 0.2, vac_cost = 50),
    # wide binomials whose tails are cut, and values spread over decades
    exact_case(40, trans_rate = 0.05, dispersion = 0.5, death_rate = 0.05, recov_rate = 0.3,
               vac_death_prob = 0, vac_cost = 2, death_cost = 2e4)
  )
  for (k in cases) {
    label <- sprintf("N = %d, trans_rate = %g, dispersion = %g", k$N, k$par$trans_rate,
                     k$par$dispersion)
    core <- do.call(optimal_policy, c(list(N = k$N), k$par, method = "exact"))
    ref <- lapply(ref_exact_policy(k$N, k$par), off_grid_as_na)
    expect_lte(max_rel_diff(unname(core$value), ref$value), 1e-12, label = label)
    expect_identical(unname(core$fraction), ref$fraction, label = label)
    expect_identical(unname(core$number), ref$number, label = label)
  }
})

# Large enough for several threads: the pass gives each at least 50 columns.
threaded_cases <- list(
  exact_case(400, trans_rate = 0.006, dispersion = 0.5, death_rate = 0.05, recov_rate = 0.3,
             vac_death_prob = 0, vac_cost = 2),
  exact_case(300, trans_rate = 0.3, dispersion = 3, vac_cost = 0, vac_death_prob = 0),
  exact_case(250, trans_rate = 1e300, death_rate = 1.2e-16, recov_rate = 0)
)

run_exact <- function(k, ...) do.call(optimal_policy, c(list(N = k$N), k$par, method = "exact",
                                                       list(...)))

test_that("the exact pass gives the same bits on one thread and on several", {
  for (k in threaded_cases) {
    one <- run_exact(k, threads = 1)
    for (threads in c(2, 4, 7)) {
      several <- run_exact(k, threads = threads)
      label <- sprintf("N = %d on %d threads", k$N, threads)
      expect_identical(several[c("value", "fraction", "number")],
                       one[c("value", "fraction", "number")], label = label)
    }
  }
})

test_that("cutting the binomial tails leaves every sum as the full tails give it", {
  # A tail is cut once its probability times the largest value so far is
  # below 2^-54 of the running total: every further term then lies under
  # half a unit in the last place of the total and cannot change it.
  for (k in c(threaded_cases, list(exact_case(120, trans_rate = 0.02, dispersion = 5,
                                              death_cost = 1e6)))) {
    cut <- run_exact(k, threads = 2)
    full <- .Call("policy_exact_full_tails", as.integer(k$N), tivra:::core_model(k$par), 2L,
                  PACKAGE = "tivra")
    expect_identical(full$outcome, "done")
    expect_identical(full[c("value", "fraction", "number")],
                     cut[c("value", "fraction", "number")], label = sprintf("N = %d", k$N))
  }
})

test_that("the .C entry point gives the threaded pass's grids by row", {
  k <- threaded_cases[[1]]
  pol <- run_exact(k, threads = 3)
  cells <- (k$N + 1)^2
  out <- with(k$par, .C("exactvacpolicy", as.integer(k$N), trans_rate, dispersion, death_rate, recov_rate,
                        vac_death_prob, inf_cost, vac_cost, death_cost, Vout = double(cells),
                        fracout = double(cells), numout = double(cells), status = 0L,
                        PACKAGE = "tivra"))
  expect_identical(out$status, 0L)
  # The .C face leaves 0 in the cells off the grid, where R shows NA.
  by_row <- function(m) {
    m[is.na(m)] <- 0
    as.vector(t(m))
  }
  expect_identical(out$Vout, by_row(pol$value))
  expect_identical(out$fracout, by_row(pol$fraction))
  expect_identical(out$numout, by_row(pol$number))
  # Outside the model's ranges it refuses and writes nothing.
  bad <- .C("exactvacpolicy", 4L, 0.8, 1.5, -0.2, 0.1, 0, 1, 1, 20, Vout = rep(7, 25),
            fracout = rep(7, 25), numout = rep(7, 25), status = 0L, PACKAGE = "tivra")
  expect_identical(bad$status, -1L)
  expect_identical(bad$Vout, rep(7, 25))
})

test_that("threads come from the tivra.threads option unless given", {
  old <- options(tivra.threads = 0)
  on.exit(options(old))
  expect_error(optimal_policy(4, 0.8, 1.5, 0.1, 0.6, 0, 1, 1, 20, method = "exact"),
               "`threads` must be a whole number between 1 and 1024, not 0.", fixed = TRUE)
  options(tivra.threads = 2)
  expect_s3_class(optimal_policy(4, 0.8, 1.5, 0.1, 0.6, 0, 1, 1, 20, method = "exact"),
                  "tivra_policy")
})

test_that("without infection the exact value is the plain cost of the infecteds", {
  par <- policy_par(dispersion = 0)
  pol <- do.call(optimal_policy, c(list(N = 9), par, method = "exact"))
  E <- exp(-par$recov_rate - par$death_rate)
  for (I in 1:9) {
    # Nobody can be infected, so vaccinating only costs and the value
    # follows the infecteds down trunc(E I) until none are left.
    chain <- 0
    i <- I
    while (i > 0) {
      chain <- chain + ref_step(0, 0, i, par)[["cost_inf"]]
      i <- trunc(E * i)
    }
    expect_equal(unname(pol$value[I + 1, 1:(10 - I)]), rep(chain, 10 - I),
                 tolerance = 1e-14)
  }
  expect_true(all(pol$fraction == 0, na.rm = TRUE))
})

test_that("with certain infection and free vaccination nobody is left unvaccinated", {
  par <- policy_par(trans_rate = 1e300, vac_cost = 0, vac_death_prob = 0)
  N <- 6
  pol <- do.call(optimal_policy, c(list(N = N), par, method = "exact"))
  # Every susceptible left over becomes an infected, so the cheapest action
  # is the lowest percentage that leaves floor(S (1 - f)) = 0, and the value
  # is that of no susceptibles at all.
  for (I in 1:(N - 1)) {
    for (S in 1:(N - I)) {
      a <- round(pol$fraction[I + 1, S + 1] * 100)
      expect_identical(floor(S * (1 - a / 100)), 0)
      expect_gt(floor(S * (1 - (a - 1) / 100)), 0)
      expect_identical(pol$value[I + 1, S + 1], pol$value[I + 1, 1])
    }
  }
})

test_that("the exact pass draws no random number and returns a tivra_policy", {
  set.seed(3)
  seed <- .Random.seed
  pol <- optimal_policy(5, 0.8, 1.5, 0.1, 0.6, 0.001, 1, 0.1, 20, method = "exact")
  expect_identical(.Random.seed, seed)
  expect_s3_class(pol, "tivra_policy")
  expect_identical(pol[c("iterations", "mcits", "method")],
                   list(iterations = NA_integer_, mcits = NA_integer_, method = "exact"))
  expect_identical(dimnames(pol$value), list(I = as.character(0:5), S = as.character(0:5)))
  no_infected <- row(pol$value) == 1
  off <- row(pol$value) + col(pol$value) - 2 > 5
  for (m in pol[c("value", "fraction", "number")]) {
    expect_true(all(m[no_infected] == 0))
    expect_true(all(is.na(m[off])))
  }
  expect_true(all(pol$value[!off & !no_infected] > 0))
})

test_that("the exact pass lies within Monte Carlo noise of the iteration", {
  args <- list(N = 6, trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1,
               recov_rate = 0.6, vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1,
               death_cost = 20)
  exact <- do.call(optimal_policy, c(args, method = "exact"))
  set.seed(1)
  mc <- do.call(optimal_policy, c(args, thresh = 1e-3, mcits = 1000, max_mcits = 1000,
                                  maxiter = 30))
  computed <- !is.na(exact$value) & exact$value > 0
  expect_lt(max(abs(mc$value - exact$value)[computed] / exact$value[computed]), 0.05)
})

test_that("the default method and its arguments are unchanged by the exact one", {
  args <- list(N = 3, trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1,
               recov_rate = 0.6, vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1,
               death_cost = 20, thresh = 1e6, mcits = 200, max_mcits = 1000)
  set.seed(4)
  default <- do.call(optimal_policy, args)
  set.seed(4)
  explicit <- do.call(optimal_policy, c(args, method = "montecarlo"))
  expect_identical(default[names(default) != "call"], explicit[names(explicit) != "call"])
  expect_identical(default$method, "montecarlo")
})

test_that("the exact method checks its arguments", {
  base <- list(N = 4, trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1,
               recov_rate = 0.6, vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1,
               death_cost = 20)
  call <- function(...) do.call(optimal_policy, utils::modifyList(base, list(...)))
  expect_s3_class(call(method = "exact"), "tivra_policy")
  expect_error(call(method = "exakt"),
               "`method` must be one of \"montecarlo\", \"exact\", not \"exakt\".", fixed = TRUE)
  expect_error(call(method = c("exact", "montecarlo")), "`method` must be one of", fixed = TRUE)
  expect_error(call(method = "exact", mcits = 0), "`mcits` must be a whole number", fixed = TRUE)
  expect_error(call(method = "exact", thresh = -1), "`thresh` must be a finite number",
               fixed = TRUE)
  expect_error(call(method = "exact", trans_rate = -1), "`trans_rate` must be", fixed = TRUE)
  expect_error(call(method = "exact", death_rate = 1e-17, recov_rate = 0),
               "must make exp(-(death_rate + recov_rate)) less than 1", fixed = TRUE)
})
