test_that("the pass matches the plain recursion, with and without a capacity", {
  N <- 7L
  for (k in seq_len(nrow(chain_cases))) {
    m <- chain_model(k)
    for (max_vac in list(Inf, 2L)) {
      pol <- do.call(chain_policy, c(list(N = N, max_vac = max_vac, threads = 1), m))
      ref <- chain_oracle(m, N, max_vac = max_vac)
      label <- sprintf("case %d, max_vac %s", k, max_vac)
      expect_equal(unname(pol$value), ref$value, tolerance = 1e-12, label = label)
      expect_identical(unname(pol$number), ref$number, label = label)
      expect_true(all(unname(pol$number) <= max_vac, na.rm = TRUE), label = label)
    }
  }
})

test_that("where counts tie, the pass still picks the plain recursion's count", {
  for (name in names(chain_tie_cases)) {
    m <- chain_tie_model(name)
    for (max_vac in list(Inf, 2L)) {
      pol <- do.call(chain_policy, c(list(N = 9, max_vac = max_vac, threads = 1), m))
      ref <- chain_oracle(m, 9, max_vac = max_vac)
      label <- sprintf("%s, max_vac %s", name, max_vac)
      expect_equal(unname(pol$value), ref$value, tolerance = 1e-12, label = label)
      expect_identical(unname(pol$number), ref$number, label = label)
    }
  }
})

test_that("the sliding minimum gives the bits of a scan over every count", {
  models <- c(lapply(names(chain_tie_cases), chain_tie_model),
              lapply(seq_len(nrow(chain_cases)), chain_model))
  for (k in seq_along(models)) {
    for (max_vac in list(Inf, 1L, 2L, 5L)) {
      pol <- do.call(chain_policy, c(list(N = 60, max_vac = max_vac, threads = 2), models[[k]]))
      scan <- chain_scan_policy(models[[k]], 60, max_vac, threads = 1)
      label <- sprintf("model %d, max_vac %s", k, max_vac)
      expect_identical(unclass(pol[c("value", "number", "fraction")]),
                       scan[c("value", "number", "fraction")], label = label)
    }
  }
})

test_that("the policy's matrices are NA off the grid and consistent on it", {
  pol <- do.call(chain_policy, c(list(N = 9, threads = 1), chain_model(1)))
  on_grid <- tivra:::state_cells(9, computed = FALSE)
  for (m in pol[c("value", "number", "fraction")]) {
    expect_identical(dim(m), c(10L, 10L))
    expect_identical(names(dimnames(m)), c("I", "S"))
    expect_true(all(is.na(m[!on_grid])))
    expect_false(anyNA(m[on_grid]))
  }
  S <- col(pol$number) - 1
  expect_equal(pol$fraction[on_grid & S > 0], (pol$number / S)[on_grid & S > 0])
  expect_true(all(pol$value[1, ] == 0, na.rm = TRUE))
  expect_true(all(pol$number[1, ] == 0, na.rm = TRUE))
})

test_that("the tail cut agrees with the untruncated sums to 1e-12", {
  for (k in seq_len(nrow(chain_cases))) {
    m <- tivra:::check_chain_model(chain_cases$trans_rate[k], chain_cases$dispersion[k],
                                   chain_cases$recov_rate[k], chain_cases$death_rate[k],
                                   chain_cases$vac_cost[k], chain_cases$death_cost[k],
                                   chain_cases$inf_cost[k])
    cut <- tivra:::chain_pass(120L, m, Inf, 1L, truncate = TRUE)
    full <- tivra:::chain_pass(120L, m, Inf, 1L, truncate = FALSE)
    keep <- tivra:::state_cells(120)
    expect_lt(max(abs(cut$value[keep] / full$value[keep] - 1)), 1e-12)
    expect_identical(cut$number, full$number)
  }
})

test_that("every thread count gives the same bits", {
  m <- chain_model(2)
  one <- do.call(chain_policy, c(list(N = 150, threads = 1), m))
  for (threads in c(2, 3)) {
    many <- do.call(chain_policy, c(list(N = 150, threads = threads), m))
    expect_identical(many[c("value", "number", "fraction")],
                     one[c("value", "number", "fraction")])
  }
  # Large enough for many columns in flight at once, with a capacity.
  m <- chain_model(1)
  one <- do.call(chain_policy, c(list(N = 500, max_vac = 30, threads = 1), m))
  for (threads in c(4, 7)) {
    many <- do.call(chain_policy, c(list(N = 500, max_vac = 30, threads = threads), m))
    expect_identical(many[c("value", "number", "fraction")],
                     one[c("value", "number", "fraction")], label = sprintf("%d threads", threads))
  }
})

readme_scenario <- list(S0 = 100, I0 = 2, trans_rate = 0.006, dispersion = 0.5,
                        recov_rate = 0.3, death_rate = 0.05, vac_cost = 2, death_cost = 20,
                        inf_cost = 1)

test_that("the chain policy costs no more than any fixed rule", {
  sc <- readme_scenario
  pol <- chain_policy(N = 102, trans_rate = sc$trans_rate, dispersion = sc$dispersion,
                      recov_rate = sc$recov_rate, death_rate = sc$death_rate,
                      vac_cost = sc$vac_cost, death_cost = sc$death_cost,
                      inf_cost = sc$inf_cost, threads = 2)
  grid <- do.call(evaluate_policies,
                  c(sc, list(T = Inf, vac_fracs = seq(0.05, 1, by = 0.05),
                             stop_threshs = seq(0, 95, by = 5), method = "exact",
                             threads = 2)))
  best <- pol$value["2", "100"]
  expect_lte(best, min(grid) * (1 + 1e-12))
  # Not a tie with the grid: adapting to the state is worth something here.
  expect_lt(best, min(grid) - 1)
})

test_that("following the chain policy in the simulator costs its value", {
  m <- chain_model(1)
  pol <- do.call(chain_policy, c(list(N = 40, threads = 1), m))
  set.seed(7)
  mc <- do.call(evaluate_adaptive, c(list(policy = pol, S0 = 36, I0 = 4, T = 300,
                                          mc_reps = 4000), m))
  expect_lt(abs(mc$mean - pol$value["4", "36"]), 4 * mc$std_error)
  # The simulator vaccinates exactly the policy's count in its first step.
  set.seed(1)
  path <- do.call(simulate_epidemic, c(list(S0 = 36, I0 = 4, T = 3, policy = pol), m))
  expect_identical(path$vaccinations[2], pol$number["4", "36"])
})

test_that("a chain policy whose counts cannot be followed is refused by name", {
  m <- chain_model(1)
  pol <- do.call(chain_policy, c(list(N = 6, threads = 1), m))
  run <- function(p) do.call(simulate_epidemic, c(list(S0 = 5, I0 = 1, T = 3, policy = p), m))
  set.seed(3)
  expect_s3_class(run(pol), "tivra_path")
  broken <- list(
    "more than S" = function(n) replace(n, cbind(2, 3), 3L),
    "negative" = function(n) replace(n, cbind(1, 1), -1L),
    "fractional" = function(n) replace(n, cbind(2, 4), 1.5),
    "NA in a state" = function(n) replace(n, cbind(3, 3), NA),
    "not square" = function(n) n[, -1],
    "not a matrix" = function(n) as.vector(n))
  for (what in names(broken)) {
    bad <- pol
    bad$number <- broken[[what]](pol$number)
    err <- expect_error(run(bad), class = "tivra_argument_error", info = what)
    expect_identical(conditionMessage(err), paste(
      "`policy` must hold in `number` a square matrix with rows I = 0..N of whole numbers",
      "from 0 to S in every state with I + S <= N."), info = what)
  }
})

test_that("the policy prints, summarises, plots and sweeps like any other", {
  pol <- do.call(chain_policy, c(list(N = 8, max_vac = 3, threads = 1), chain_model(1)))
  out <- capture.output(print(pol))
  expect_match(out[2], "chain, one exact pass over the simulated epidemic, at most 3")
  s <- summary(pol)
  expect_identical(s$method, "chain")
  expect_identical(s$states, 36L)
  expect_true(is.na(s$sweeps))
  expect_identical(nrow(as.data.frame(pol)), 45L)
  pdf(NULL)
  on.exit(dev.off())
  for (which in c("fraction", "value", "number")) expect_invisible(plot(pol, which))
  sw <- sweep_scenarios(data.frame(N = c(6, 8)), what = "chain",
                        trans_rate = 0.3, dispersion = 0.7, recov_rate = 0.3,
                        death_rate = 0.1, vac_cost = 1.5, death_cost = 10, inf_cost = 1,
                        max_vac = 3, threads = 1)
  expect_equal(sw$value[2], pol$value["1", "7"])
})

test_that("chain_policy() refuses bad arguments and requests it cannot hold", {
  args <- c(list(N = 5, threads = 1), chain_model(1))
  cases <- list(
    list(change = list(max_vac = -1), message = "`max_vac` must be a whole number"),
    list(change = list(max_vac = 1.5), message = "`max_vac` must be a whole number"),
    list(change = list(threads = 0), message = "`threads` must be a whole number between 1"),
    list(change = list(N = -1), message = "`N` must be a whole number between 0"),
    list(change = list(recov_rate = 1e-20, death_rate = 0),
         message = "must make exp(-(recov_rate + death_rate)) less than 1"),
    list(change = list(dispersion = 0), message = "`dispersion` must be a finite number above 0"),
    list(change = list(N = 40000), message = "chain_policy() needs about 51.2 GB"))
  for (case in cases) {
    expect_error(do.call(chain_policy, modifyList(args, case$change)), case$message,
                 fixed = TRUE)
  }
})
