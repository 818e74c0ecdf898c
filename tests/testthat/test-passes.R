# The one-dimensional forward pass on a team of threads, the progress a
# long fit reports, and the word a fit gives when unseen steps change its
# pass.

big_outbreak <- function(S0, deaths = TRUE, vaccinations = FALSE) {
  set.seed(5)
  path <- simulate_epidemic(S0 = S0, I0 = 10, T = 40, trans_rate = 2 / S0, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  counts <- case_counts(path)
  if (!deaths) counts$deaths <- NULL
  if (vaccinations) counts$vaccinations <- rep(c(0L, 0L, 0L, 1L), length.out = nrow(counts))
  counts
}
big_rates <- function(S0) c(trans_rate = 2 / S0, dispersion = 2, recov_rate = 0.3,
                            death_rate = 0.05)

test_that("the forward pass of case counts gives the same bits on any number of threads", {
  cases <- data.frame(S0 = c(4000, 4000, 1500), deaths = c(TRUE, FALSE, TRUE),
                      vaccinations = c(FALSE, TRUE, FALSE))
  for (k in seq_len(nrow(cases))) {
    row <- cases[k, ]
    read <- tivra:::read_cases(big_outbreak(row$S0, row$deaths, row$vaccinations), row$S0, 10)
    passes <- lapply(1:4, function(threads) {
      read$threads <- threads
      tivra:::forward_pass(read, big_rates(row$S0), keep = 2L)
    })
    what <- sprintf("S0 = %d, deaths %s, vaccinations %s", row$S0, row$deaths,
                    row$vaccinations)
    expect_true(is.finite(passes[[1]]$loglik), label = what)
    for (threads in 2:4) expect_identical(passes[[threads]], passes[[1]], label = what)
  }
})

test_that("the forward pass of case counts takes the threads it is given", {
  skip_if_not(file.exists("/proc/self/status"), "no /proc to count the threads in")
  threads_after <- function(threads) {
    counts <- function() {
      as.integer(sub("^Threads:\\s*", "",
                     grep("^Threads:", readLines("/proc/self/status"), value = TRUE)))
    }
    set.seed(5)
    path <- simulate_epidemic(S0 = 20000, I0 = 10, T = 40, trans_rate = 1e-4, dispersion = 2,
                              recov_rate = 0.3, death_rate = 0.05)
    read <- tivra:::read_cases(case_counts(path), 20000, 10)
    read$threads <- threads
    before <- counts()
    tivra:::forward_pass(read, c(trans_rate = 1e-4, dispersion = 2, recov_rate = 0.3,
                                 death_rate = 0.05), keep = 0L)
    c(before = before, after = counts())
  }
  one <- run_with_stdout(threads_after, 1L)$value
  four <- run_with_stdout(threads_after, 4L)$value
  expect_identical(one[["after"]], one[["before"]])
  expect_gt(four[["after"]], four[["before"]])
})

test_that("progress is quiet at first, then reports evaluations and the best so far", {
  old <- options(tivra.progress = TRUE, tivra.progress_every = 0)
  on.exit(options(old))
  progress <- tivra:::fit_progress(planned = 2)
  progress$search()
  expect_message(progress$evaluated(-4), paste0(
    "^fit_epidemic\\(\\): [0-9]+ s, 1 evaluations of the likelihood \\(.* s each\\), ",
    "the best -4, search 1 of 2"))
  expect_message(progress$evaluated(-1), "2 evaluations of the likelihood .*the best -1, ")
  expect_message(progress$evaluated(NA), "3 evaluations of the likelihood .*the best -1, ")
  progress$search()
  expect_message(progress$evaluated(-9), "the best -1, search 2 of 2")
  expect_message(progress$finish(), "^fit_epidemic\\(\\): done \\(")

  waiting <- tivra:::progress_channel("fit_epidemic()", on = TRUE, after = 3600)
  silenced <- tivra:::progress_channel("fit_epidemic()", on = FALSE, after = 0, every = 0)
  for (channel in list(waiting, silenced)) {
    expect_false(channel$due())
    expect_silent(channel$report("text"))
    expect_silent(channel$finish("done"))
  }
  options(tivra.progress = FALSE)
  expect_silent(tivra:::progress_channel("x", after = 0, every = 0)$report("text"))
  expect_silent(tivra:::fit_progress(1)$evaluated(0))
})

test_that("a fit reports its progress and still gives the same fit", {
  counts <- data.frame(infections = c(1, 2, 2, 3, 1, 0), deaths = c(0, 0, 1, 0, 0, 1))
  quiet <- fit_epidemic(counts, S0 = 30, I0 = 1)
  old <- options(tivra.progress = TRUE)
  on.exit(options(old))
  # A fit this small is over before the first report is due.
  expect_silent(loud <- fit_epidemic(counts, S0 = 30, I0 = 1))
  expect_identical(loud$parameters, quiet$parameters)
  expect_identical(loud$vcov, quiet$vcov)
  expect_identical(body(loud$model$loglik), body(quiet$model$loglik))
})

test_that("steps not observed say that the pass over (I, S) takes over, and its size", {
  cases <- data.frame(
    infections = I(list(c(1, NA, 2), c(1, 2, 2), c(NA, 1, NA, 2, NA, NA, NA, 1),
                        c(NA, NA, NA, NA, NA, NA, 1))),
    deaths = I(list(c(0, 0, 0), c(0, NA, 1), rep(0, 8), rep(0, 7))),
    said = c("1 step of `data` is not observed \\(NA: row 2\\)",
             "1 step of `data` is not observed \\(NA: row 2\\)",
             "5 steps of `data` are not observed \\(NA: rows 1, 3, 5, 6, 7\\)",
             "6 steps of `data` are not observed \\(NA: rows 1, 2, 3, 4, 5, \\.\\.\\.\\)"))
  for (k in seq_len(nrow(cases))) {
    counts <- data.frame(infections = cases$infections[[k]], deaths = cases$deaths[[k]])
    expect_message(tivra:::read_cases(counts, 20, 1),
                   paste0("^", cases$said[k], ", so fit_epidemic\\(\\) carries the hidden ",
                          "susceptibles as well as the infecteds: the forward algorithm over ",
                          "\\(I, S\\), 252 states \\(S0 = 20, I0 = 1\\), about [0-9.e+]+ terms ",
                          "and 13.1 kB of grids a pass\\."))
  }
  expect_silent(tivra:::read_cases(data.frame(infections = c(1, 2, 2)), 20, 1))
  expect_silent(tivra:::read_cases(data.frame(infections = c(1, NA, 2)), 20, 1,
                                   complete = FALSE))
})
