# Runs newvacpolicy once per case, keeping the outputs and the generator
# state: through .C when the case has starting values, through the .Call
# bridge (which passes NULL on) when it has none.  Used inside
# run_with_stdout(), so it depends on nothing but base R and tivra.
run_core_cases <- function(cases) {
  lapply(cases, function(k) {
    cat("## case\n")
    set.seed(k$seed)
    cells <- (k$N + 1)^2
    p <- k$par
    args <- list(N = as.integer(k$N), trans_rate = p$trans_rate, dispersion = p$dispersion,
                 death_rate = p$death_rate, recov_rate = p$recov_rate,
                 vac_death_prob = p$vac_death_prob, inf_cost = p$inf_cost,
                 vac_cost = p$vac_cost, death_cost = p$death_cost,
                 thresh = as.double(k$thresh), mcits = as.integer(k$mcits),
                 maxiter = as.integer(k$maxiter),
                 Vstart = if (is.null(k$Vstart)) NULL else as.double(k$Vstart),
                 Vout = double(cells), fracout = double(cells), numout = double(cells),
                 iterout = 0L)
    out <- if (is.null(k$Vstart)) {
      do.call(.Call, c(list("newvacpolicy_call"), args, PACKAGE = "tivra"))
    } else {
      do.call(.C, c(list("newvacpolicy"), args, PACKAGE = "tivra"))
    }
    list(out = out, seed = .Random.seed)
  })
}

# Lines printed per case, split at the markers run_core_cases() writes.
lines_by_case <- function(stdout) {
  case <- cumsum(stdout == "## case")
  unname(split(stdout[stdout != "## case"], case[stdout != "## case"]))
}

policy_case <- function(seed, N, par, thresh, mcits, maxiter, Vstart = NULL) {
  list(seed = seed, N = N, par = par, thresh = thresh, mcits = as.integer(mcits),
       maxiter = maxiter, Vstart = Vstart)
}

ref_for_case <- function(k) {
  set.seed(k$seed)
  ref <- ref_newvacpolicy(k$N, k$par, k$thresh, k$mcits, k$maxiter, k$Vstart)
  ref$seed <- .Random.seed
  ref
}

test_that("the one-step quantities match their formulas bit for bit", {
  records <- data.frame(
    vac = c(0, 100, 33, 50, 0, 10, 20, 40, 67),
    S = c(5, 5, 9, 7, 4, 4, 6, 3, 11),
    I = c(2, 2, 3, 1, 0, 3, 4, 2, 5),
    N = c(10, 10, 12, 8, 10, 10, 10, 5, 20),
    trans_rate = c(0.8, 0.8, 0.35, 1.2, 0.8, 0.8, 2.5, 0.8, 0.07),
    dispersion = c(1.5, 1.5, 0.4, 3, 1.5, 0, 2, 1.5, 12),
    death_rate = c(0.1, 0.1, 0.05, 0.3, 0.1, 0.1, 0.3, 0, 0.01),
    recov_rate = c(0.6, 0.6, 0.9, 0.2, 0.6, 0.6, 0.2, 0, 0.4),
    vac_death_prob = c(0.001, 0.001, 0.02, 0, 0.001, 0.001, 0.05, 0.01, 0.3),
    inf_cost = c(1, 1, 3.7, 0.5, 1, 1, 2, 1, 0.1),
    vac_cost = c(0.1, 0.1, 0.45, 2, 0.1, 0.1, 1, 0.1, 7),
    death_cost = c(20, 20, 110, 3, 20, 20, 50, 20, 1e4)
  )
  for (r in seq_len(nrow(records))) {
    rec <- records[r, ]
    core <- .Call("policy_step_quantities", as.double(unlist(rec)), PACKAGE = "tivra")
    ref <- ref_step(rec$vac, rec$S, rec$I, as.list(rec[5:12]))
    expect_identical(core, unname(ref), label = sprintf("record %d", r))
  }
})

test_that("the one-step quantities take their edge values", {
  par <- policy_par(vac_cost = 0.4, death_cost = 25, vac_death_prob = 0.02)
  step <- function(vac, S, I, N = 10, p = par) {
    q <- .Call("policy_step_quantities", policy_record(vac, S, I, N, p), PACKAGE = "tivra")
    setNames(q, c("inf_prob", "postvac_suscept", "remaining_inf", "cost_vac", "cost_inf"))
  }
  none <- step(0, 6, 2)
  expect_identical(none[["postvac_suscept"]], 6)
  expect_identical(none[["cost_vac"]], 0)
  all <- step(100, 6, 2)
  expect_identical(all[["postvac_suscept"]], 0)
  expect_equal(all[["cost_vac"]], 6 * (0.4 + 25 * 0.02))
  expect_identical(step(50, 7, 2)[["postvac_suscept"]], 3.5)
  expect_identical(step(33, 100, 2)[["postvac_suscept"]], 100 * (1 - 0.33))

  nobody <- step(20, 5, 0)
  expect_identical(nobody[c("inf_prob", "remaining_inf", "cost_inf")],
                   c(inf_prob = 0, remaining_inf = 0, cost_inf = 0))
  for (I in 0:3) {
    expect_identical(step(0, 5, I, p = policy_par(dispersion = 0))[["inf_prob"]], 0)
  }
  expect_true(is.nan(step(0, 5, 2, p = policy_par(death_rate = 0, recov_rate = 0))[["cost_inf"]]))
  expect_identical(step(30, 5, 3, N = 3), step(30, 5, 3, N = 1000))
})

test_that("the starting values match the never-vaccinate transcription and its draws", {
  cases <- list(
    list(seed = 1, N = 1, par = policy_par(), m = 5),
    list(seed = 2, N = 4, par = policy_par(), m = 7),
    list(seed = 3, N = 5, par = policy_par(trans_rate = 2, dispersion = 0.6, death_rate = 0.4,
                                           recov_rate = 0.05, death_cost = 3), m = 50),
    list(seed = 4, N = 6, par = policy_par(dispersion = 2, trans_rate = 0.3), m = 1),
    # No exit from the infected state: a sample without new infections
    # reads the cell being computed, which still holds 0.
    list(seed = 5, N = 3, par = policy_par(death_rate = 0, recov_rate = 0, death_cost = 0), m = 4)
  )
  for (k in cases) {
    set.seed(k$seed)
    core <- .Call("policy_initial_values", policy_record(0, 0, 0, k$N, k$par),
                  as.integer(k$m), PACKAGE = "tivra")
    core_seed <- .Random.seed
    set.seed(k$seed)
    ref <- ref_initialize_vold(k$N, k$par, k$m)
    label <- sprintf("case with seed %d", k$seed)
    expect_identical(core, as.vector(t(ref)), label = label)
    expect_identical(core_seed, .Random.seed, label = label)
  }
})

test_that("the starting values are zero off the computed cells and plain in column 0", {
  par <- policy_par()
  initial <- function(N, m = 20) {
    v <- .Call("policy_initial_values", policy_record(0, 0, 0, N, par), as.integer(m),
               PACKAGE = "tivra")
    matrix(v, N + 1, N + 1, byrow = TRUE)
  }
  cost_inf <- function(I) ref_step(0, 0, I, par)[["cost_inf"]]
  set.seed(10)
  expect_identical(initial(0), matrix(0, 1, 1))
  expect_identical(initial(1), matrix(c(0, cost_inf(1), 0, 0), 2, 2))

  # One sample, so that the mean of a column-0 successor is that value exactly.
  V <- initial(5, m = 1)
  E <- exp(-par$recov_rate - par$death_rate)
  expect_true(all(V[1, ] == 0))
  expect_true(all(V[row(V) + col(V) - 2 > 5] == 0))
  for (I in 1:5) {
    expect_identical(V[I + 1, 1], cost_inf(I) + V[trunc(E * I) + 1, 1])
  }
})

test_that("the starting values without a grid or without samples draw nothing", {
  set.seed(20)
  seed <- .Random.seed
  expect_null(.Call("policy_initial_values", policy_record(0, 0, 0, -1, policy_par()), 10L,
                    PACKAGE = "tivra"))
  for (m in c(0L, -3L)) {
    v <- .Call("policy_initial_values", policy_record(0, 0, 0, 3, policy_par()), m,
               PACKAGE = "tivra")
    V <- matrix(v, 4, 4, byrow = TRUE)
    computed <- row(V) >= 2 & row(V) + col(V) - 2 <= 3
    expect_true(all(is.nan(V[computed])))
    expect_true(all(V[!computed] == 0))
  }
  expect_identical(.Random.seed, seed)
})

test_that("newvacpolicy matches the transcription bit for bit, printed lines included", {
  skip_on_os("windows")
  Vstart4 <- round(seq(0.5, 12, length.out = 25)^1.3, 3)
  Vstart2 <- c(0.7, 0, 2, 3.1, 4, 0, 5, 6, 9)
  cases <- list(
    # two oscillations, then premature convergence beyond the maximum
    policy_case(1, 5, policy_par(trans_rate = 1.2, dispersion = 0.7, vac_cost = 0.3),
                1e-4, c(1, 100), 50),
    # oscillation beyond the maximum
    policy_case(1, 5, policy_par(trans_rate = 1.2, dispersion = 0.7, vac_cost = 0.3),
                1e-4, c(1, 5), 50),
    # two premature convergences, then convergence with 1000 samples
    policy_case(11, 3, policy_par(), 1e-3, c(10, 1000), 100),
    # starting values, non-zero in row 0 and above the diagonal too
    policy_case(5, 4, policy_par(death_rate = 0.3, recov_rate = 0.2, dispersion = 2,
                                 vac_death_prob = 0.05, inf_cost = 2, vac_cost = 0.7),
                0.01, c(20, 2000), 3, Vstart4),
    policy_case(6, 2, policy_par(trans_rate = 3, death_cost = 100), 0, c(2, 20000), 4, Vstart2),
    policy_case(9, 6, policy_par(dispersion = 0), 0, c(3, 300), 2),
    # the infection probability is exactly 1 for every I >= 1
    policy_case(12, 4, policy_par(trans_rate = 100, dispersion = 50), 1e-3, c(5, 50), 3),
    policy_case(2, 0, policy_par(), 0, c(1, 10000), 100)
  )
  run <- run_with_stdout(run_core_cases, cases)
  printed <- lines_by_case(run$stdout)
  expect_length(printed, length(cases))
  for (i in seq_along(cases)) {
    out <- run$value[[i]]$out
    ref <- ref_for_case(cases[[i]])
    label <- sprintf("case %d", i)
    expect_identical(out$Vout, ref$Vout, label = label)
    expect_identical(out$fracout, ref$fracout, label = label)
    expect_identical(out$numout, ref$numout, label = label)
    expect_identical(out$iterout, as.integer(ref$iterout), label = label)
    expect_identical(out$mcits, as.integer(c(ref$mcits, cases[[i]]$mcits[2])), label = label)
    expect_identical(printed[[i]], ref$lines, label = label)
    expect_identical(run$value[[i]]$seed, ref$seed, label = label)
  }
})

test_that("each stopping case leaves its sample count, sweep index and messages", {
  skip_on_os("windows")
  par <- policy_par()
  cases <- list(
    policy_case(3, 3, par, 1e6, c(200, 1000), 100),
    policy_case(3, 3, par, 1e6, c(10, 50), 100),
    policy_case(3, 3, par, 0, c(1, 10000), 0),
    policy_case(1, 5, policy_par(trans_rate = 1.2, dispersion = 0.7, vac_cost = 0.3),
                1e-4, c(1, 5), 50)
  )
  run <- run_with_stdout(run_core_cases, cases)
  printed <- lines_by_case(run$stdout)
  out <- lapply(run$value, `[[`, "out")
  progress <- "^iter=[0-9]+, diff = [^,]+, thresh = [^,]+, mcits = [0-9]+ $"

  # converged with more than 100 samples: stop at once
  expect_identical(out[[1]]$iterout, 0L)
  expect_identical(out[[1]]$mcits, c(200L, 1000L))
  expect_match(printed[[1]], "^iter=0, .*, thresh = 1e\\+06, mcits = 200 $")
  expect_length(printed[[1]], 1)

  # premature convergence that the maximum does not allow to repeat
  expect_identical(out[[2]]$iterout, 0L)
  expect_identical(out[[2]]$mcits, c(100L, 50L))
  expect_length(printed[[2]], 1)

  # the iteration limit: every sweep converges, 1 to 1000 samples
  expect_identical(out[[3]]$iterout, 3L)
  expect_identical(out[[3]]$mcits, c(1000L, 10000L))
  lines <- printed[[3]]
  expect_length(lines, 7)
  expect_match(lines[c(1, 3, 5, 7)], progress)
  expect_identical(sub(".*mcits = ", "", lines[c(1, 3, 5, 7)]),
                   c("1 ", "10 ", "100 ", "1000 "))
  expect_identical(lines[c(2, 4, 6)],
                   sprintf("premature convergance, incremented mcits, %d ", c(10, 100, 1000)))

  # oscillation that the maximum does not allow to follow up: the last
  # difference grew, the count is above the maximum, no message
  lines <- printed[[4]]
  expect_match(lines, progress)
  diffs <- as.numeric(sub(".*diff = ([^,]+),.*", "\\1", lines))
  expect_gt(diffs[length(diffs)], diffs[length(diffs) - 1])
  expect_identical(out[[4]]$mcits, c(10L, 5L))
  expect_identical(out[[4]]$iterout, length(lines) - 1L)
})

test_that("N = 0 goes through premature convergence to single zero cells", {
  set.seed(30)
  out <- bridge_newvacpolicy(0, policy_par(), 0, c(1L, 10000L), 100)
  expect_identical(out$iterout, 3L)
  expect_identical(out$mcits, c(1000L, 10000L))
  expect_identical(c(out$Vout, out$fracout, out$numout), c(0, 0, 0))
})

test_that("equal action costs choose the lowest percentage", {
  # Nobody is infected and vaccination is free: all 101 actions cost the same.
  free <- policy_par(trans_rate = 0, vac_cost = 0, vac_death_prob = 0)
  set.seed(31)
  pol <- optimal_policy(4, free$trans_rate, free$dispersion, free$death_rate,
                        free$recov_rate, free$vac_death_prob, free$inf_cost, free$vac_cost,
                        free$death_cost, thresh = 1e6, mcits = 200)
  expect_true(all(pol$fraction == 0, na.rm = TRUE))

  # In column S = 0 nobody can be vaccinated or infected.
  set.seed(32)
  pol <- optimal_policy(5, 1.2, 0.7, 0.1, 0.6, 0.001, 1, 0.3, 20, thresh = 1e6, mcits = 200)
  expect_true(any(pol$fraction > 0))
  expect_true(all(pol$fraction[, "0"] == 0))
})

test_that("states without infecteds are zero, cells off the grid NA, number unrounded", {
  set.seed(33)
  pol <- optimal_policy(5, 0.8, 1.5, 0.1, 0.6, 0.001, 1, 0.1, 20, thresh = 1e6, mcits = 200)
  no_infected <- row(pol$fraction) == 1
  off <- row(pol$fraction) + col(pol$fraction) - 2 > 5
  for (m in pol[c("value", "fraction", "number")]) {
    expect_true(all(m[no_infected] == 0))
    expect_true(all(is.na(m[off])))
    expect_false(anyNA(m[!off]))
  }
  S <- col(pol$fraction) - 1
  expect_identical(pol$number, pol$fraction * S)
  expect_true(any(pol$number != round(pol$number)))
})

test_that("null result vectors skip their copy and leave the others written", {
  par <- policy_par(trans_rate = 1.2, dispersion = 0.7, vac_cost = 0.3)
  set.seed(40)
  full <- core_newvacpolicy(4, par, 1e-3, c(5L, 500L), 10, rep(0.5, 25))
  patterns <- expand.grid(Vout = c(TRUE, FALSE), fracout = c(TRUE, FALSE),
                          numout = c(TRUE, FALSE))
  for (r in seq_len(nrow(patterns))) {
    given <- unlist(patterns[r, ])
    vec <- function(name) if (given[[name]]) double(25) else NULL
    set.seed(40)
    out <- bridge_newvacpolicy(4, par, 1e-3, c(5L, 500L), 10, rep(0.5, 25),
                               Vout = vec("Vout"), fracout = vec("fracout"),
                               numout = vec("numout"))
    label <- paste(names(given)[given], collapse = "+")
    for (name in names(given)) {
      expected <- if (given[[name]]) full[[name]] else NULL
      expect_identical(out[[name]], expected, label = paste(label, name))
    }
    expect_identical(out$iterout, full$iterout, label = label)
    expect_identical(out$mcits, full$mcits, label = label)
  }
})

test_that("the .Call bridge refuses vectors of the wrong type or too short", {
  par <- policy_par()
  expect_error(bridge_newvacpolicy(3, par, 1, c(5L, 50L), 10, Vout = double(15)),
               "`Vout` must hold (N+1)^2 = 16 values", fixed = TRUE)
  expect_error(bridge_newvacpolicy(3, par, 1, c(5L, 50L), 10, Vstart = double(4)),
               "`Vstart` must hold (N+1)^2 = 16 values", fixed = TRUE)
  expect_error(bridge_newvacpolicy(3, par, 1, 5L, 10), "`mcits` must have at least 2 elements",
               fixed = TRUE)
  expect_error(.Call("newvacpolicy_call", 3L, 0.8, 1.5, 0.1, 0.6, 0, 1, 0.1, 20, 1, c(5, 50),
                     10L, NULL, NULL, NULL, NULL, 0L, PACKAGE = "tivra"),
               "`mcits` must be an integer vector", fixed = TRUE)
  expect_error(bridge_newvacpolicy(3, par, 1, c(5L, 50L), 10, numout = integer(16)),
               "`numout` must be a double vector", fixed = TRUE)
})

test_that("two runs from one seed give identical results", {
  run <- function() {
    set.seed(41)
    optimal_policy(4, 1.2, 0.7, 0.1, 0.6, 0.001, 1, 0.3, 20, thresh = 1e-3, mcits = 5,
                   max_mcits = 500)
  }
  first <- run()
  expect_identical(run(), first)
})

test_that("arguments the core cannot run with are refused without side effects", {
  cases <- data.frame(N = c(-1L, 65535L, 3L, 3L, 3L),
                      m = c(10L, 10L, 0L, -5L, 20L),
                      max_m = c(100L, 100L, 10L, 10L, 10L))
  for (r in seq_len(nrow(cases))) {
    k <- cases[r, ]
    cells <- if (k$N == 3L) 16 else 1
    set.seed(50)
    seed <- .Random.seed
    out <- .C("newvacpolicy", k$N, 0.8, 1.5, 0.1, 0.6, 0.001, 1, 0.1, 20, 1e-3,
              c(k$m, k$max_m), 10L, rep(1, cells), rep(7, cells), rep(7, cells),
              rep(7, cells), 99L, PACKAGE = "tivra")
    label <- sprintf("N = %d, mcits = {%d, %d}", k$N, k$m, k$max_m)
    expect_identical(out[[17]], -1L, label = label)
    expect_identical(out[[11]], c(k$m, k$max_m), label = label)
    expect_identical(c(out[[14]], out[[15]], out[[16]]), rep(7, 3 * cells), label = label)
    expect_identical(.Random.seed, seed, label = label)
  }
})

test_that("a not-a-number threshold counts as converged", {
  set.seed(55)
  out <- bridge_newvacpolicy(3, policy_par(), NaN, c(200L, 1000L), 50)
  expect_identical(out$iterout, 0L)
  expect_identical(out$mcits, c(200L, 1000L))
})

test_that("next states off the grid read as not a number", {
  bad <- list(death_rate = policy_par(death_rate = -2),
              trans_rate = policy_par(trans_rate = -1),
              dispersion = policy_par(dispersion = -0.5),
              infinite = policy_par(dispersion = Inf))
  for (name in names(bad)) {
    set.seed(60)
    out <- bridge_newvacpolicy(3, bad[[name]], 1e-3, c(10L, 1000L), 5)
    V <- matrix(out$Vout, 4, 4, byrow = TRUE)
    computed <- row(V) >= 2 & row(V) + col(V) - 2 <= 3
    expect_true(all(is.nan(V[computed])), label = name)
    # Not-a-number differences count as converged: 10, 100, 1000 samples.
    expect_identical(out$iterout, 2L, label = name)
    expect_identical(out$mcits, c(1000L, 1000L), label = name)
  }
})

test_that("sample buffers that cannot be allocated give an error", {
  skip_on_os("windows")
  skip_if(system2("sh", c("-c", shQuote("ulimit -v 1500000")), stdout = FALSE,
                  stderr = FALSE) != 0, "the shell cannot limit virtual memory")
  attempt <- function() {
    # The up-front check would see the cap first; this tests the core's answer.
    options(tivra.available_memory = Inf)
    c(message = tryCatch(optimal_policy(2, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, thresh = 1,
                                        mcits = 1, max_mcits = 2e8),
                         error = conditionMessage),
      iterout = .C("newvacpolicy", 2L, 0.5, 1, 0.1, 0.5, 0, 1, 1, 1, 1, c(1L, 200000000L),
                   10L, double(9), double(9), double(9), double(9), 0L,
                   PACKAGE = "tivra")[[17]])
  }
  run <- run_with_stdout(attempt, ulimit_kb = 1500000L)
  expect_identical(run$value[["message"]],
                   paste("optimal_policy() could not allocate its working storage: four grids",
                         "of 9 values (288 bytes) and the sample buffers for `max_mcits` =",
                         "200000000."))
  expect_identical(run$value[["iterout"]], "-1")
  expect_length(run$stdout, 0)
})

test_that("optimal_policy returns the grids of the core in I x S orientation", {
  par <- policy_par(trans_rate = 1.2, dispersion = 0.7, vac_cost = 0.3, death_cost = 40)
  start <- matrix(seq(0, 24) / 3, 5, 5)
  call_policy <- function(Vstart) {
    set.seed(70)
    optimal_policy(4, par$trans_rate, par$dispersion, par$death_rate, par$recov_rate,
                   par$vac_death_prob, par$inf_cost, par$vac_cost, par$death_cost,
                   thresh = 1e-3, mcits = 4, max_mcits = 400, maxiter = 6, Vstart = Vstart)
  }
  pol <- call_policy(start)
  set.seed(70)
  ref <- ref_newvacpolicy(4, par, 1e-3, c(4, 400), 6, as.vector(t(start)))

  expect_s3_class(pol, "tivra_policy")
  expect_named(pol, c("value", "fraction", "number", "iterations", "mcits", "method",
                      "start", "params", "call"))
  grid <- function(v) {
    off_grid_as_na(matrix(v, 5, 5, byrow = TRUE, dimnames = list(I = 0:4, S = 0:4)))
  }
  expect_identical(pol$value, grid(ref$Vout))
  expect_identical(pol$fraction, grid(ref$fracout))
  expect_identical(pol$number, grid(ref$numout))
  expect_identical(pol$iterations, as.integer(ref$iterout))
  expect_identical(pol$mcits, as.integer(ref$mcits))
  expect_identical(pol$method, "montecarlo")
  expect_identical(pol$start, "Vstart")
  expect_identical(pol$params[c("N", "mcits", "max_mcits", "maxiter", "thresh")],
                   list(N = 4L, mcits = 4L, max_mcits = 400L, maxiter = 6L, thresh = 1e-3))

  vector_start <- call_policy(as.vector(t(start)))
  expect_identical(vector_start[c("value", "fraction", "number", "iterations", "mcits")],
                   pol[c("value", "fraction", "number", "iterations", "mcits")])
  expect_identical(call_policy(NULL)$start, "no vaccination")
})

test_that("optimal_policy rejects bad arguments with a message naming them", {
  good <- list(N = 3, trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.6,
               vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1, death_cost = 20,
               thresh = 0.01)
  bad <- list(
    list(N = -1, "`N` must be a whole number between 0 and 46339, not -1."),
    list(N = 2.5, "`N` must be a whole number between 0 and 46339, not 2.5."),
    list(N = 46340, "`N` must be a whole number between 0 and 46339, not 46340."),
    list(N = "3", "`N` must be a whole number between 0 and 46339, not \"3\"."),
    list(trans_rate = -0.1, "`trans_rate` must be a finite number at least 0, not -0.1."),
    list(trans_rate = Inf, "`trans_rate` must be a finite number at least 0, not Inf."),
    list(dispersion = -1, "`dispersion` must be a finite number at least 0 and at most 10000 (beyond it the contact probability loses accuracy; 10000 is already close to the Poisson limit), not -1."),
    list(death_rate = NA, "`death_rate` must be a finite number at least 0, not NA."),
    list(recov_rate = c(1, 2),
         "`recov_rate` must be a finite number at least 0, not a double vector of length 2."),
    list(death_rate = 0, recov_rate = 0, "`death_rate` + `recov_rate` must be positive, not 0."),
    list(vac_death_prob = 1.5, "`vac_death_prob` must be a finite number between 0 and 1, not 1.5."),
    list(inf_cost = -1, "`inf_cost` must be a finite number at least 0, not -1."),
    list(vac_cost = NaN, "`vac_cost` must be a finite number at least 0, not NaN."),
    list(death_cost = -Inf, "`death_cost` must be a finite number at least 0, not -Inf."),
    list(thresh = NaN, "`thresh` must be a finite number at least 0, not NaN."),
    list(thresh = -1, "`thresh` must be a finite number at least 0, not -1."),
    list(mcits = 0, "`mcits` must be a whole number between 1 and 10000, not 0."),
    list(mcits = 20000, "`mcits` must be a whole number between 1 and 10000, not 20000."),
    list(mcits = 200, max_mcits = 100,
         "`mcits` must be a whole number between 1 and 100, not 200."),
    list(max_mcits = 3e8,
         "`max_mcits` must be a whole number between 1 and 214748364, not 3e+08."),
    list(maxiter = -1, "`maxiter` must be a whole number between 0 and 2147483647, not -1."),
    list(Vstart = 1:5, paste("`Vstart` must be NULL, a 4 x 4 matrix or a vector of 16 finite",
                             "values, not a integer vector of length 5.")),
    list(Vstart = matrix(0, 4, 3), paste("`Vstart` must be NULL, a 4 x 4 matrix or a vector",
                                         "of 16 finite values, not a 4 x 3 matrix.")),
    list(Vstart = c(0, NA, rep(0, 14)), paste("`Vstart` must be a numeric vector with at least 1",
                                              "element; element 2 is NA.")),
    list(Vstart = rep("0", 16), paste("`Vstart` must be NULL, a 4 x 4 matrix or a vector of",
                                      "16 finite values, not a character vector of length 16."))
  )
  for (case in bad) {
    message <- case[[length(case)]]
    args <- utils::modifyList(good, case[-length(case)])
    expect_error(do.call(optimal_policy, args), message, fixed = TRUE)
  }
})

test_that("progress reaches R's console, and progress = FALSE silences it", {
  run <- function(progress) {
    set.seed(4)
    optimal_policy(3, 0.8, 1.5, 0.1, 0.6, 0.001, 1, 0.1, 20, thresh = 0.01, mcits = 10,
                   max_mcits = 1000, progress = progress)
  }
  printed <- capture.output(loud <- run(TRUE))
  # The lines the .C routine writes to standard output, for the same seed.
  set.seed(4)
  ref <- ref_newvacpolicy(3, policy_par(), 0.01, c(10, 1000), 100)
  expect_identical(printed, ref$lines)
  expect_silent(quiet <- run(FALSE))
  expect_identical(quiet$value, loud$value)
  expect_error(run(NA), "`progress` must be TRUE or FALSE, not NA.", fixed = TRUE)
})
