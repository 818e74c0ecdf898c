replicate_args <- list(S0 = 60, I0 = 2, T = 30, trans_rate = 0.03, dispersion = 0.8,
                       recov_rate = 0.3, death_rate = 0.05, vac_frac = 0.15,
                       stop_thresh = 10, start_time = 4, vac_cost = 1, death_cost = 20,
                       inf_cost = 1)

# The paths of n successive simulate_epidemic() calls, stacked, and the
# generator state after them.
successive_paths <- function(n, args) {
  paths <- lapply(seq_len(n), function(i) do.call(simulate_epidemic, args))
  stacked <- do.call(rbind, lapply(seq_len(n), function(i) {
    cbind(replicate = i, as.data.frame(paths[[i]]))
  }))
  rownames(stacked) <- NULL
  list(paths = stacked, params = attr(paths[[1]], "params"), seed = .Random.seed)
}

test_that("replicate_epidemics gives the paths of successive simulate_epidemic calls", {
  pol <- fixed_fraction_policy(70, c(0, 0.3, 0.1, 1))
  cases <- list(
    fixed = replicate_args,
    policy = c(replicate_args[setdiff(names(replicate_args), c("vac_frac", "stop_thresh"))],
               list(policy = pol)),
    one_time_point = modifyList(replicate_args, list(T = 1)),
    no_infected = modifyList(replicate_args, list(I0 = 0))
  )
  for (label in names(cases)) {
    for (n in c(1, 7)) {
      set.seed(21)
      got <- do.call(replicate_epidemics, c(list(n = n), cases[[label]]))
      got_seed <- .Random.seed
      set.seed(21)
      want <- successive_paths(n, cases[[label]])
      expect_s3_class(got, "tivra_paths")
      expect_identical(as.data.frame(unclass(got))[names(want$paths)], want$paths,
                       info = label)
      expect_identical(attr(got, "params"), want$params, info = label)
      expect_identical(got_seed, want$seed, info = label)
    }
  }
})

test_that("replicate_epidemics checks its arguments once, by name", {
  run <- function(...) do.call(replicate_epidemics, c(list(n = 2), list(...)))
  expect_error(do.call(replicate_epidemics, c(list(n = 2), unname(replicate_args))),
               "must be given by name")
  expect_error(run(S0 = 1, I0 = 1, T = 2, trans_rate = 1, dispersion = 1, recov_rate = 1,
                   death_rate = 1, start = 2), "`start` is not an argument of simulate_epidemic()",
               fixed = TRUE)
  expect_error(run(S0 = 1, I0 = 1, T = 2), "`trans_rate` must be given")
  expect_error(do.call(replicate_epidemics,
                       c(list(n = 1e6), modifyList(replicate_args, list(T = 1e4)))),
               "`n` * `T` must be at most 2147483647 time points in all, not 1e+10.",
               fixed = TRUE)
})

test_that("the outcomes of stacked paths are those of each path's own summary", {
  for (T in c(1, 2, 30)) {
    set.seed(22)
    paths <- do.call(replicate_epidemics, c(list(n = 25), modifyList(replicate_args,
                                                                      list(T = T))))
    by_matrix <- summary(paths)$outcomes
    one_by_one <- do.call(rbind, lapply(split(as.data.frame(paths), paths$replicate),
                                        function(path) {
      s <- summary(structure(path[-1], class = c("tivra_path", "data.frame")))
      data.frame(replicate = path$replicate[1], s[c("final_size", "peak_infecteds",
                                                    "peak_time", "deaths", "vaccinations",
                                                    "total_cost")],
                 epidemic = is_epidemic(path$I))
    }))
    rownames(one_by_one) <- NULL
    expect_identical(by_matrix, one_by_one, info = paste("T =", T))
  }
  # Paths in another order are read one by one, with the same answers.
  shuffled <- paths[c(which(paths$replicate == 9), which(paths$replicate == 2)), ]
  expect_identical(summary(shuffled)$outcomes, by_matrix[c(2, 9), ], ignore_attr = TRUE)
})
