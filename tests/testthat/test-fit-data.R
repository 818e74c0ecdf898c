# Seven cases in a population of 40: onsets on days 0, 2, 3, 3, 5, 6 and 9
# after 1 March 2024, and one death on day 7.
line_list_fixture <- function() {
  data.frame(onset = as.Date("2024-03-01") + c(0, 2, 3, 3, 5, 6, 9),
             died = as.Date(c(NA, NA, "2024-03-08", NA, NA, NA, NA)))
}

test_that("a line list becomes one row a day after the index cases, zero-filled", {
  counts <- case_counts(line_list_fixture(), onset = "onset", death = "died", population = 40)
  expect_identical(names(counts), c("time", "date", "infections", "deaths"))
  expect_identical(counts$time, 1:9)
  expect_identical(counts$date, as.Date("2024-03-01") + 1:9)
  expect_identical(counts$infections, c(0L, 1L, 2L, 0L, 1L, 1L, 0L, 0L, 1L))
  expect_identical(counts$deaths, c(0L, 0L, 0L, 0L, 0L, 0L, 1L, 0L, 0L))
  expect_identical(attr(counts, "I0"), 1L)
  expect_identical(attr(counts, "S0"), 39L)
  # Without a death column there is no deaths column.
  expect_null(case_counts(line_list_fixture(), onset = "onset", population = 40)$deaths)
})

test_that("index and end choose the start and the last day of the counts", {
  ll <- line_list_fixture()
  cases <- list(
    list(index = 2, end = NULL, I0 = 2L, first = "2024-03-04", infections = c(2, 0, 1, 1, 0, 0, 1)),
    list(index = 4, end = NULL, I0 = 4L, first = "2024-03-05", infections = c(0, 1, 1, 0, 0, 1)),
    list(index = as.Date("2024-03-02"), end = NULL, I0 = 1L, first = "2024-03-03",
         infections = c(1, 2, 0, 1, 1, 0, 0, 1)),
    # The data as they stood on 5 March, and zeros after the last onset.
    list(index = NULL, end = as.Date("2024-03-05"), I0 = 1L, first = "2024-03-02",
         infections = c(0, 1, 2, 0)),
    list(index = NULL, end = as.Date("2024-03-12"), I0 = 1L, first = "2024-03-02",
         infections = c(0, 1, 2, 0, 1, 1, 0, 0, 1, 0, 0))
  )
  for (k in seq_along(cases)) {
    case <- cases[[k]]
    counts <- case_counts(ll, onset = "onset", death = "died", population = 40,
                          index = case$index, end = case$end)
    expect_identical(attr(counts, "I0"), case$I0, label = k)
    expect_identical(attr(counts, "S0"), 40L - case$I0, label = k)
    expect_identical(counts$date[1], as.Date(case$first), label = k)
    expect_identical(counts$infections, as.integer(case$infections), label = k)
    expect_identical(counts$date, counts$date[1] + seq_along(counts$time) - 1, label = k)
  }
  expect_error(case_counts(ll, onset = "onset", population = 40, index = 3),
               "`index` \\(3\\) must take whole days of onsets")
  expect_error(case_counts(ll, onset = "onset", death = "died", population = 40,
                           index = as.Date("2024-03-09")),
               "the death \\(2024-03-08\\) falls on or before the index cases' day")
  expect_error(case_counts(ll, onset = "onset", population = 40, index = 7),
               "Every onset and death of `x` falls on or before the index cases' day")
})

test_that("numeric day columns give the same counts with a day column", {
  ll <- line_list_fixture()
  days <- data.frame(onset = as.numeric(ll$onset - as.Date("2024-02-20")),
                     died = as.numeric(ll$died - as.Date("2024-02-20")))
  by_date <- case_counts(ll, onset = "onset", death = "died", population = 40)
  by_day <- case_counts(days, onset = "onset", death = "died", population = 40)
  expect_identical(by_day$day, 10 + 1:9)
  expect_null(by_day$date)
  expect_identical(by_day[c("time", "infections", "deaths")],
                   by_date[c("time", "infections", "deaths")])
  expect_identical(attributes(by_day)[c("S0", "I0")], attributes(by_date)[c("S0", "I0")])
  expect_error(case_counts(days, onset = "onset", death = "died", population = 40,
                           end = as.Date("2024-03-10")), "`end` must be a whole number")
  mixed <- transform(days, died = ll$died)
  expect_error(case_counts(mixed, onset = "onset", death = "died", population = 40),
               "`death` \\(`died`\\) must hold day numbers as `onset` \\(`onset`\\) does")
})

test_that("a line list of a simulated outbreak gives back its case counts", {
  set.seed(4)
  path <- simulate_epidemic(S0 = 150, I0 = 2, T = 25, trans_rate = 0.006, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  counts <- case_counts(path, deaths = FALSE)
  onset_day <- c(rep(0, path$I[1]), rep(counts$time, counts$infections))
  ll <- data.frame(onset = as.Date("2030-06-01") + sample(onset_day))
  last <- as.Date("2030-06-01") + max(counts$time)
  again <- case_counts(ll, onset = "onset", population = path$S[1] + path$I[1], end = last)
  expect_identical(again$infections, counts$infections)
  expect_identical(attr(again, "S0"), attr(counts, "S0"))
  expect_identical(attr(again, "I0"), attr(counts, "I0"))
})

test_that("a path still goes through case_counts() as it did, and refuses line-list arguments", {
  set.seed(1)
  path <- simulate_epidemic(S0 = 30, I0 = 2, T = 6, trans_rate = 0.05, dispersion = 1,
                            recov_rate = 0.3, death_rate = 0.05)
  from_path <- case_counts(path)
  from_frame <- case_counts(as.data.frame(path))
  expect_identical(from_frame, from_path)
  expect_identical(from_path$infections, -diff(path$S + path$vaccinations))
  expect_error(case_counts(path, onset = "time"), "does not take `onset`")
  expect_error(case_counts(as.data.frame(path), population = 40),
               "case_counts\\(\\) of complete records does not take `population`")
})

test_that("a fit to counts with dates keeps them and speaks of them", {
  counts <- case_counts(line_list_fixture(), onset = "onset", death = "died", population = 40)
  fit <- fit_epidemic(counts, fixed = list(dispersion = 1))
  plain <- fit_epidemic(counts[c("time", "infections", "deaths")], S0 = 39, I0 = 1,
                        fixed = list(dispersion = 1))
  expect_identical(fit$data$date, counts$date)
  expect_identical(fit$data$time, counts$time)
  expect_null(plain$data$date)
  expect_identical(coef(fit), coef(plain))
  expect_output(print(fit), "case counts of 9 steps \\(2024-03-02 to 2024-03-10\\) from S0 = 39")
  expect_output(print(summary(fit, intervals = "wald")), "2024-03-02 to 2024-03-10")

  last <- infected_distribution(fit)
  expect_identical(attr(last, "date"), as.Date("2024-03-10"))
  expect_null(attr(infected_distribution(plain), "date"))
  all <- infected_distribution(fit, at = "all")
  expect_identical(attr(all, "date"), as.Date("2024-03-01") + 0:9)
  early <- infected_distribution(fit, data = counts[1:4, ])
  expect_identical(attr(early, "date"), as.Date("2024-03-05"))
  expect_identical(attr(early, "time"), 4L)

  rec <- recommend_vaccination(fit, data = counts[1:4, ], vac_cost = 1, death_cost = 20,
                               inf_cost = 1, threads = 1)
  expect_identical(rec$date, as.Date("2024-03-05"))
  expect_output(print(rec), "Vaccination now, after 2024-03-05 \\(time point 4 of the data\\)")
})

test_that("evenly spaced dates other than days are kept, with time 0 one spacing before", {
  weekly <- data.frame(date = as.Date("2024-01-07") + 7 * (0:3), infections = c(2, 3, 1, 0))
  fit <- fit_epidemic(weekly, S0 = 50, I0 = 1, fixed = list(dispersion = 1, death_rate = 0))
  expect_identical(fit$data$date, weekly$date)
  expect_identical(attr(infected_distribution(fit, at = "all"), "date"),
                   as.Date("2023-12-31") + 7 * (0:4))
})

test_that("the work of the forward algorithm is sized before it starts", {
  counts <- data.frame(infections = c(rep(2, 50), rep(0, 50)))
  # 100 steps: the first 50 from 1, 3, ..., 99 infecteds, the rest from 101;
  # and the log factorials up to S0.
  top <- c(seq(1, 99, by = 2), rep(101, 50))
  terms <- sum((top + 1) * (top + 2) / 2) + 500
  expect_identical(tivra:::forward_terms(counts$infections, 1L, 500L), terms)
  old <- options(tivra.max_forward_terms = terms - 1)
  on.exit(options(old))
  expect_error(fit_epidemic(counts, S0 = 500, I0 = 1, fixed = list(death_rate = 0)),
               "the hidden infecteds run up to 101, from I0 = 1 and S0 = 500")
  options(tivra.max_forward_terms = terms)
  expect_no_error(infected_distribution(list(trans_rate = 0.001, dispersion = 1,
                                             recov_rate = 0.3, death_rate = 0),
                                        data = counts, S0 = 500, I0 = 1))
})

test_that("the package help lists every exported function and every vignette", {
  db <- tools::Rd_db("tivra")
  help_text <- paste(as.character(db[["tivra-package.Rd"]]), collapse = "")
  for (fun in getNamespaceExports("tivra")) {
    expect_true(grepl(sprintf("%s()", fun), help_text, fixed = TRUE), label = fun)
  }
  # Vignettes are installed only with a built package.
  for (v in vignette(package = "tivra")$results[, "Item"]) {
    expect_true(grepl(sprintf("vignette(\"%s\"", v), help_text, fixed = TRUE), label = v)
  }
})
