# Sweeps run on future's sequential backend when future is installed and in
# this process without it; either way the results must be the same.
local_sequential <- function(env = parent.frame()) {
  if (!requireNamespace("future", quietly = TRUE)) return(invisible())
  oplan <- future::plan(future::sequential)
  do.call(on.exit, list(bquote(future::plan(.(oplan))), add = TRUE), envir = env)
}

path_common <- list(S0 = 60, I0 = 2, T = 15, dispersion = 1, recov_rate = 0.3,
                    death_rate = 0.05, vac_cost = 1, death_cost = 50, inf_cost = 2)

sweep_paths <- function(scenarios, ...) {
  do.call(sweep_scenarios, c(list(scenarios, "path"), path_common, list(...)))
}

path_scenarios <- expand.grid(trans_rate = c(0.01, 0.03), vac_frac = c(0, 0.2, 0.5))

policy_common <- list(trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.6,
                      vac_death_prob = 0.001, inf_cost = 1, vac_cost = 1,
                      death_cost = 20, thresh = 0.01, mcits = 10, max_mcits = 100,
                      maxiter = 5)

test_that("a sweep gives identical results sequentially and on two workers", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  local_sequential()
  grid_scenarios <- data.frame(trans_rate = c(0.01, 0.02, 0.04), start_time = c(1, 3, 5))
  grid_args <- list(S0 = 40, I0 = 2, T = 12, dispersion = 1, recov_rate = 0.3,
                    death_rate = 0.05, vac_fracs = c(0.2, 0.6), stop_threshs = c(0, 20),
                    vac_cost = 1, death_cost = 50, inf_cost = 2, mc_reps = 5)
  run_all <- function(...) {
    list(paths = sweep_paths(path_scenarios, seed = 11, ...),
         grids = do.call(sweep_scenarios, c(list(grid_scenarios, "grid"), grid_args,
                                            list(seed = 12, ...))))
  }
  sequential <- run_all()

  future::plan(future::multisession, workers = 2)
  # Whole chunks per worker and one row per future must not change a stream.
  parallel <- list(run_all(), run_all(chunk_size = 1))

  for (run in parallel) {
    for (kind in names(sequential)) {
      expect_identical(run[[kind]]$result, sequential[[kind]]$result)
      expect_identical(run[[kind]]$seed, sequential[[kind]]$seed)
      expect_identical(as.data.frame(run[[kind]]), as.data.frame(sequential[[kind]]))
    }
  }
  # Distinct rows draw from distinct streams.
  expect_false(any(duplicated(sequential$paths$seed)))
})

test_that("a row rerun alone with its stored stream reproduces its result", {
  local_sequential()
  okind <- RNGkind()
  on.exit(RNGkind(okind[1], okind[2], okind[3]), add = TRUE)

  paths <- sweep_paths(path_scenarios, seed = 3)
  row <- 4
  RNGkind("L'Ecuyer-CMRG")
  assign(".Random.seed", paths$seed[[row]], envir = globalenv())
  alone <- do.call(simulate_epidemic, c(as.list(path_scenarios[row, ]), path_common))
  expect_identical(alone, paths$result[[row]])

  scenarios <- data.frame(N = c(3, 4), dispersion = c(1.5, 0.5))
  policies <- do.call(sweep_scenarios,
                      c(list(scenarios, "policy", seed = 9),
                        policy_common[names(policy_common) != "dispersion"]))
  assign(".Random.seed", policies$seed[[2]], envir = globalenv())
  pol <- do.call(optimal_policy, c(list(N = 4, dispersion = 0.5),
                                   policy_common[names(policy_common) != "dispersion"]))
  keep <- setdiff(names(pol), "call")
  expect_identical(pol[keep], policies$result[[2]][keep])
  expect_identical(policies$value, c(policies$result[[1]]$value["1", "2"], pol$value["1", "3"]))
  # The values depend on the draws, so the match above is no accident.
  other <- do.call(sweep_scenarios,
                   c(list(scenarios, "policy", seed = 10),
                     policy_common[names(policy_common) != "dispersion"]))
  expect_false(identical(other$value, policies$value))

  # The stored streams rerun a subset of rows through the sweep itself.
  again <- sweep_paths(path_scenarios[c(5, 2), ], seed = paths$seed[c(5, 2)])
  expect_identical(again$result, paths$result[c(5, 2)])
})

test_that("the seed fixes every stream and TRUE draws it from the caller's generator", {
  local_sequential()
  expect_identical(sweep_paths(path_scenarios, seed = 5)$result,
                   sweep_paths(path_scenarios, seed = 5)$result)
  expect_false(identical(sweep_paths(path_scenarios, seed = 5)$seed,
                         sweep_paths(path_scenarios, seed = 6)$seed))
  set.seed(21)
  first <- sweep_paths(path_scenarios)
  set.seed(21)
  expect_identical(sweep_paths(path_scenarios)$result, first$result)
})

test_that("a failing row is reported by row while the others keep their results", {
  local_sequential()
  scenarios <- data.frame(trans_rate = c(0.01, -1, 0.02, 0.03), T = c(15, 15, 0, 15))
  expect_warning(sw <- sweep_paths(scenarios[, "trans_rate", drop = FALSE], seed = 2),
                 "1 of 4 scenarios failed, in row 2;.*row 2: `trans_rate` must be")
  expect_warning(sw <- do.call(sweep_scenarios,
                               c(list(scenarios, "path", seed = 2),
                                 path_common[names(path_common) != "T"])),
                 "2 of 4 scenarios failed, in rows 2, 3;")
  expect_identical(which(!is.na(sw$error)), c(2L, 3L))
  expect_match(sw$error[3], "`T` must be a whole number between 1 and 2147483647, not 0.", fixed = TRUE)
  expect_null(sw$result[[2]])
  expect_true(all(is.na(sw$final_size[2:3])))

  # The survivors equal a sweep of the good rows alone with their streams.
  good <- do.call(sweep_scenarios, c(list(scenarios[c(1, 4), ], "path", seed = sw$seed[c(1, 4)]),
                                     path_common[names(path_common) != "T"]))
  expect_identical(sw$result[c(1, 4)], good$result)
  expect_identical(sw$cost[c(1, 4)], good$cost)

  # A policy row whose reported state lies outside the grid fails before it runs.
  expect_warning(pol <- do.call(sweep_scenarios,
                                c(list(data.frame(N = c(3, 3), S0 = c(2, 3)), "policy"),
                                  policy_common)),
                 "row 2: `I0` + `S0` must be at most `N` (3), not 4.", fixed = TRUE)
  expect_true(is.na(pol$error[1]))
})

test_that("each finished row ticks the progress once, failed rows included", {
  skip_if_not_installed("progressr")
  local_sequential()
  oopt <- options(progressr.enable = TRUE)
  on.exit(options(oopt), add = TRUE)
  ticks <- 0
  withCallingHandlers(
    suppressWarnings(sweep_paths(data.frame(trans_rate = c(0.01, -1, 0.02)))),
    progression = function(p) if (p$type == "update") ticks <<- ticks + p$amount)
  expect_equal(ticks, 3)
})

test_that("arguments that the chosen function does not take are errors naming them", {
  cases <- list(
    list(scenarios = data.frame(trans_rate = 0.1, foo = 1, vac_fracs = 0.1),
         what = "path", error = "columns that simulate_epidemic() does not take: `foo`, `vac_fracs`."),
    list(scenarios = data.frame(trans_rate = 0.1, I0 = 1), what = "grid",
         error = "Arguments given twice (as columns of `scenarios` or in `...`): `I0`."),
    list(scenarios = data.frame(trans_rate = 0.1, mcits = 10), what = "grid",
         error = "columns that evaluate_policies() does not take: `mcits`."),
    list(scenarios = data.frame(N = 3, S0 = 1, I0 = 1, bogus = 2), what = "policy",
         error = "columns that optimal_policy() does not take: `bogus`."),
    list(scenarios = data.frame(trans_rate = 0.1), what = "grid",
         error = "evaluate_policies() needs `vac_fracs`, `stop_threshs`, given neither")
  )
  for (case in cases) {
    expect_error(do.call(sweep_scenarios, c(list(case$scenarios, case$what), path_common)),
                 case$error, fixed = TRUE)
  }
  expect_error(sweep_paths(path_scenarios, start = 2),
               "`...` has arguments that simulate_epidemic() does not take: `start`.",
               fixed = TRUE)
  expect_error(sweep_scenarios(path_scenarios, "path", 3), "must be named", fixed = TRUE)
  expect_error(sweep_paths(path_scenarios[0, ]), "`scenarios` must be a data frame with at least one row")
  expect_error(sweep_paths(path_scenarios, seed = NA), "`seed` must be TRUE, a whole number")
  expect_error(sweep_paths(path_scenarios, seed = list(1L)),
               "one seed per row (6), not 1.", fixed = TRUE)
  expect_error(sweep_scenarios(path_scenarios, c("path", "grid")), "`what` must be one of")
})

test_that("the summary columns describe each kind of result", {
  local_sequential()
  paths <- sweep_paths(path_scenarios, seed = 1)
  for (i in seq_len(nrow(paths))) {
    p <- paths$result[[i]]
    last <- p[nrow(p), ]
    expect_equal(paths$final_size[i], path_common$S0 - last$S - last$vaccinations)
    expect_identical(c(paths$deaths[i], paths$vaccinations[i]), c(last$deaths, last$vaccinations))
    expect_identical(paths$cost[i], last$cost)
  }

  # Ties go to the first cheapest rule in row order: here no vaccination,
  # whose every cell repeats one estimate.
  grid <- sweep_scenarios(data.frame(vac_cost = c(1e6, 0)), "grid", S0 = 40, I0 = 2, T = 12,
                          trans_rate = 0.03, dispersion = 1, recov_rate = 0.3,
                          death_rate = 0.05, vac_fracs = c(0.5, 1), stop_threshs = c(5, 0),
                          death_cost = 50, inf_cost = 2, mc_reps = 5, seed = 4)
  g <- unclass(grid$result[[1]])
  expect_identical(c(grid$vac_frac[1], grid$stop_thresh[1], grid$cost[1]), c(0, 5, g[1, 1]))
  g <- unclass(grid$result[[2]])
  best <- which(t(g) == min(g))[1]
  expect_identical(grid$cost[2], min(g))
  expect_identical(grid$vac_frac[2], c(0, 0.5, 1)[(best - 1) %/% 2 + 1])
})

test_that("print, summary and plot show the sweep", {
  local_sequential()
  sw <- suppressWarnings(sweep_paths(rbind(path_scenarios, data.frame(trans_rate = -1,
                                                                       vac_frac = 0)), seed = 1))
  expect_output(print(sw), "Sweep of 7 scenarios through simulate_epidemic\\(\\), 1 failed")
  s <- summary(sw)
  expect_identical(s$varying, c("trans_rate", "vac_frac"))
  expect_identical(rownames(s$failed), "7")
  expect_identical(s$range, range(sw$cost[1:6]))
  expect_identical(s$best$cost, min(sw$cost[1:6]))
  expect_output(print(s), "6 succeeded, 1 failed")

  pdf(NULL)
  on.exit(grDevices::dev.off(), add = TRUE)
  expect_invisible(plot(sw))
  expect_invisible(plot(sw, y = "final_size", along = "vac_frac", by = "trans_rate"))
  expect_error(plot(sw, y = "trans_rate"), "`y` must be one of the summary columns")
  expect_error(plot(sw, along = "nope"), "`along` must be one of the scenario columns")
})

test_that("a chain sweep over a fit's draws reports each draw's value and count at the state", {
  set.seed(4)
  paths <- replicate_epidemics(2, S0 = 30, I0 = 3, T = 10, trans_rate = 0.03,
                               dispersion = 2, recov_rate = 0.3, death_rate = 0.05)
  draws <- draw_parameters(fit_epidemic(paths), 3)
  costs <- list(vac_cost = 1, death_cost = 30, inf_cost = 2)
  sw <- do.call(sweep_scenarios, c(list(draws, "chain", N = 25, I0 = 4, S0 = 18,
                                        threads = 1, seed = 1), costs))
  expect_false(anyNA(sw$value))
  for (k in seq_len(nrow(draws))) {
    pol <- do.call(chain_policy, c(list(N = 25, threads = 1), as.list(draws[k, ]), costs))
    expect_identical(sw$value[k], pol$value["4", "18"])
    expect_identical(sw$number[k], pol$number["4", "18"])
  }
})

test_that("the rows' streams are consecutive L'Ecuyer-CMRG substreams of the seed", {
  local_sequential()
  okind <- RNGkind()
  on.exit(RNGkind(okind[1], okind[2], okind[3]), add = TRUE)
  sw <- sweep_paths(path_scenarios, seed = 7)
  RNGkind("L'Ecuyer-CMRG")
  set.seed(7)
  stream <- .Random.seed
  expected <- vector("list", nrow(path_scenarios))
  for (i in seq_along(expected)) {
    expected[[i]] <- parallel::nextRNGSubStream(stream)
    stream <- parallel::nextRNGStream(stream)
  }
  expect_identical(sw$seed, expected)
  expect_error(sweep_paths(path_scenarios, seed = rep(list(1:7), 6)),
               "`seed` as a list must hold L'Ecuyer-CMRG seeds", fixed = TRUE)
})

test_that("without future a sweep runs here with the results and generator of a future run", {
  skip_if_not_installed("future")
  skip_if_not_installed("future.apply")
  dir <- tempfile("tivra-bare")
  dir.create(file.path(dir, "empty"), recursive = TRUE)
  on.exit(unlink(dir, recursive = TRUE), add = TRUE)
  script <- file.path(dir, "sweep.R")
  result <- file.path(dir, "sweep.rds")
  # The same calls in a session whose library holds tivra and base R alone.
  run <- function() {
    sc <- expand.grid(trans_rate = c(0.01, 0.03), vac_frac = c(0, 0.5))
    sweep <- function(seed) {
      tivra::sweep_scenarios(sc, "path", S0 = 60, I0 = 2, T = 15, dispersion = 1,
                             recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
                             death_cost = 50, inf_cost = 2, seed = seed)
    }
    set.seed(4, kind = "Mersenne-Twister", normal.kind = "Inversion", sample.kind = "Rejection")
    drawn <- sweep(TRUE)
    after_drawn <- .Random.seed
    fixed <- sweep(9)
    after_fixed <- .Random.seed
    rerun <- sweep(rev(fixed$seed))
    # A caller on L'Ecuyer-CMRG already gives the first stream itself.
    set.seed(4, kind = "L'Ecuyer-CMRG")
    lecuyer <- sweep(TRUE)
    after <- list(after_drawn, after_fixed, .Random.seed)
    RNGkind("Mersenne-Twister")
    list(drawn = drawn, fixed = fixed, rerun = rerun, lecuyer = lecuyer, after = after,
         future = requireNamespace("future.apply", quietly = TRUE))
  }
  writeLines(c(paste("run <-", paste(deparse(run), collapse = "\n")),
               sprintf("saveRDS(run(), %s)", deparse(result))), script)
  lib <- dirname(find.package("tivra"))
  empty <- file.path(dir, "empty")
  status <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", shQuote(script)),
                    env = c(paste0("R_LIBS=", lib), paste0("R_LIBS_SITE=", empty),
                            paste0("R_LIBS_USER=", empty), "R_TESTS="),
                    stdout = FALSE, stderr = FALSE)
  expect_identical(status, 0L)
  bare <- readRDS(result)
  expect_false(bare$future)

  local_sequential()
  okind <- RNGkind()
  on.exit(RNGkind(okind[1], okind[2], okind[3]), add = TRUE)
  here <- run()
  expect_true(here$future)
  for (part in c("drawn", "fixed", "rerun", "lecuyer")) {
    expect_identical(bare[[part]]$result, here[[part]]$result, label = part)
    expect_identical(bare[[part]]$seed, here[[part]]$seed, label = part)
    expect_identical(as.data.frame(bare[[part]]), as.data.frame(here[[part]]), label = part)
  }
  expect_identical(bare$after, here$after)
})

test_that("a chain sweep with a latent class reports each row at its state, E0 included", {
  costs <- list(trans_rate = 0.05, dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                vac_cost = 1, death_cost = 20, inf_cost = 1, latent_rate = 0.3, threads = 1)
  scenarios <- data.frame(N = c(10, 12), E0 = c(0, 2), S0 = c(9, 6))
  sw <- do.call(sweep_scenarios, c(list(scenarios, "chain", seed = 1), costs))
  expect_true(all(is.na(sw$error)))
  for (k in seq_len(nrow(scenarios))) {
    pol <- do.call(chain_policy, c(list(N = scenarios$N[k]), costs))
    at <- cbind(2, scenarios$S0[k] + 1, scenarios$E0[k] + 1)
    expect_identical(sw$value[k], pol$value[at])
    expect_identical(sw$number[k], pol$number[at])
    expect_identical(sw$fraction[k], pol$number[at] / scenarios$S0[k])
  }
  costs$latent_rate <- NULL
  expect_warning(plain <- do.call(sweep_scenarios, c(list(scenarios[2, ], "chain", seed = 1),
                                                      costs)), "1 of 1 scenarios failed")
  expect_match(plain$error, "`E0` goes with `latent_rate`", fixed = TRUE)
})
