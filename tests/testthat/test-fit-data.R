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

# Line lists shaped like real ones: a school's register, where 0 marks a
# child never absent; a table of counts per onset date with days of none;
# a ward's list with cases of unknown onset, some of whom died.
register_fixture <- function() {
  data.frame(class = c(1, 1, 1, 1, 2, 2, 2, 2), day_absent = c(0, 0, 0, 2, 3, 3, 0, 5))
}

test_that("onsets that give no day are no cases unless zero = \"day\" says they are", {
  expect_message(counts <- case_counts(register_fixture(), onset = "day_absent",
                                       population = 10),
                 "4 rows with 0 or a day below it give no day of onset.*4 rows with an onset remain",
                 class = "tivra_no_onset")
  expect_identical(attributes(counts)[c("S0", "I0")], list(S0 = 9L, I0 = 1L))
  expect_identical(counts$day, c(3, 4, 5))
  expect_identical(counts$infections, c(2L, 0L, 1L))
  expect_message(day0 <- case_counts(register_fixture(), onset = "day_absent",
                                     population = 10, zero = "day"), NA)
  expect_identical(attributes(day0)[c("S0", "I0")], list(S0 = 6L, I0 = 4L))
  expect_identical(day0$infections, c(0L, 1L, 2L, 0L, 1L))
  # Text dates read as dates, an empty one as no onset; NA is no onset too.
  text <- data.frame(onset = c("2024-03-01", "", "2024-03-03", NA, "2024-03-03"))
  expect_message(read <- case_counts(text, onset = "onset", population = 10),
                 "1 row with empty text and 1 with no value \\(NA\\) give no day of onset")
  expect_identical(read$date, as.Date(c("2024-03-02", "2024-03-03")))
  expect_identical(read$infections, c(0L, 2L))
  # As read.csv(stringsAsFactors = TRUE) leaves them.
  factors <- suppressMessages(case_counts(transform(text, onset = factor(onset)),
                                          onset = "onset", population = 10))
  expect_identical(factors, read)
  expect_error(case_counts(data.frame(onset = c("2024-03-01", "3 March")), onset = "onset",
                           population = 10),
               "`x` row 2, column `onset` \\(`onset`\\): \"3 March\" is not a date written YYYY-MM-DD")
  expect_error(suppressMessages(case_counts(data.frame(d = c(0, -1)), onset = "d",
                                            population = 10)),
               "`x` column `d` gives no onset: 2 rows with 0 or a day below it.*zero = \"day\"")
  expect_error(case_counts(register_fixture(), onset = "day_absent", population = 10,
                           zero = "case"), "`zero` must be one of \"none\", \"day\"")
})

test_that("a count column makes a row stand for its number of cases", {
  table <- data.frame(onset_date = as.Date("2011-09-15") + c(0, 7, 14, 15, 16),
                      value = c(0, 1, 2, 0, 3))
  counts <- case_counts(table, onset = "onset_date", population = 20, count = "value")
  expect_identical(attributes(counts)[c("S0", "I0")], list(S0 = 19L, I0 = 1L))
  expect_identical(counts$date[1], as.Date("2011-09-23"))
  expect_identical(counts$infections, c(rep(0L, 6), 2L, 0L, 3L))
  three <- case_counts(table, onset = "onset_date", population = 20, count = "value",
                       index = 3)
  expect_identical(attr(three, "I0"), 3L)
  expect_identical(three$infections, c(0L, 3L))
  expect_error(case_counts(table, onset = "onset_date", population = 20, count = "value",
                           index = 2), "`index` \\(2\\) must take whole days of onsets: 3 cases")
  expect_error(case_counts(table, onset = "onset_date", population = 5, count = "value"),
               "`population` must be at least the 6 cases of `x`")
  bad <- transform(table, value = replace(value, 3, -2))
  expect_error(case_counts(bad, onset = "onset_date", population = 20, count = "value"),
               "`x` row 3, column `value`: -2 is not a whole number")
  expect_error(case_counts(table, onset = "onset_date", population = 20, count = "n"),
               "`count` must be the name of a column of `x`")
  expect_error(case_counts(transform(table, died = onset_date), onset = "onset_date",
                           death = "died", population = 20, count = "value"),
               "`death` cannot go with `count`")
})

test_that("a table of counts a week apart gives steps of a week", {
  table <- data.frame(onset_date = as.Date("2007-02-18") + 7 * (0:5),
                      value = c(0, 1, 2, 0, 3, 0))
  expect_message(counts <- case_counts(table, onset = "onset_date", population = 20,
                                       count = "value"),
                 "stand 7 days apart", class = "tivra_spacing")
  expect_identical(counts$date, as.Date("2007-02-18") + 7 * (2:4))
  expect_identical(counts$infections, c(2L, 0L, 3L))
  expect_identical(attributes(counts)[c("S0", "I0")], list(S0 = 19L, I0 = 1L))
  days <- transform(table, onset_date = 7 * (1:6))
  expect_identical(suppressMessages(case_counts(days, onset = "onset_date", population = 20,
                                                count = "value"))$day, 7 * (3:5))
  expect_error(suppressMessages(case_counts(table, onset = "onset_date", population = 20,
                                            count = "value", end = as.Date("2007-03-20"))),
               "`end` must be a day a whole number of the rows' spacing \\(7 days\\)")
})

test_that("deaths of cases without an onset are left out with a warning that counts them", {
  ward <- data.frame(onset = as.Date("2015-05-11") + c(0, 7, NA, 9, NA, 12),
                     died = as.Date("2015-05-11") + c(NA, 15, 14, NA, 16, NA))
  expect_warning(
    expect_message(counts <- case_counts(ward, onset = "onset", death = "died",
                                         population = 50), class = "tivra_no_onset"),
    "2 deaths in `x` column `died` are those of cases without an onset \\(the first in row 3\\).*1 death remain",
    class = "tivra_death_without_onset")
  expect_identical(sum(counts$deaths), 1L)
  expect_identical(counts$deaths[counts$date == as.Date("2015-05-26")], 1L)
  expect_identical(sum(counts$infections) + attr(counts, "I0"), 4L)
})

test_that("a column with nothing in it is not observed, exactly as a missing one", {
  ll <- transform(line_list_fixture(), died = as.Date(NA))
  expect_message(none <- case_counts(ll, onset = "onset", death = "died", population = 40),
                 "holds no date of death, so deaths are read as not observed",
                 class = "tivra_no_deaths")
  expect_identical(none, case_counts(ll, onset = "onset", population = 40))
  counts <- data.frame(infections = c(1, 2, 3, 2, 1, 0, 1))
  fixed <- list(dispersion = 1, death_rate = 0.05)
  for (empty in list(NA, NA_real_, NA_integer_)) {
    with_na <- transform(counts, deaths = empty)
    expect_identical(coef(fit_epidemic(with_na, S0 = 50, I0 = 1, fixed = fixed)),
                     coef(fit_epidemic(counts, S0 = 50, I0 = 1, fixed = fixed)))
    expect_error(fit_epidemic(with_na, S0 = 50, I0 = 1, fixed = list(dispersion = 1)),
                 "Without death counts the data cannot tell recoveries from deaths")
  }
})

test_that("day numbers carry through a fit as dates do", {
  counts <- suppressMessages(case_counts(register_fixture(), onset = "day_absent",
                                         population = 10))
  fit <- fit_epidemic(counts, fixed = list(dispersion = 1, death_rate = 0, recov_rate = 0.3))
  expect_identical(fit$data$day, c(3, 4, 5))
  expect_output(print(fit), "case counts of 3 steps \\(days 3 to 5\\)")
  pred <- predict(fit)
  expect_identical(names(pred)[1:3], c("time", "day", "observed"))
  expect_identical(pred$day, counts$day)
  panels <- tivra:::fit_panels(fit, "predictive", 10, 0.95)
  expect_identical(panels$xlab, "day")
  expect_identical(panels$panels[[1]]$x, counts$day)
  expect_error(fit_epidemic(counts[-2, ], fixed = list(dispersion = 1, death_rate = 0)),
               "`data` row 2, column `day`: the day goes from 3 to 5")
})

test_that("the real line lists read as their owners meant them", {
  skip_if_not_installed("outbreaks")
  noro <- outbreaks::norovirus_derbyshire_2001_school
  counts <- suppressMessages(case_counts(noro, onset = "day_absent", population = 492))
  expect_identical(attr(counts, "I0") + sum(counts$infections), sum(noro$day_absent > 0))
  dengue <- outbreaks::dengue_fais_2011
  counts <- case_counts(dengue, onset = "onset_date", population = 294, count = "value")
  expect_identical(attr(counts, "I0") + sum(counts$infections), as.integer(sum(dengue$value)))
  zika <- outbreaks::zika_yap_2007
  counts <- suppressMessages(case_counts(zika, onset = "onset_date", population = 7400,
                                         count = "value"))
  expect_identical(attr(counts, "I0") + sum(counts$infections), as.integer(sum(zika$value)))
  seen <- zika$onset_date[zika$onset_date > zika$onset_date[zika$value > 0][1] &
                            zika$onset_date <= max(zika$onset_date[zika$value > 0])]
  expect_identical(counts$date, seen)
  mers <- outbreaks::mers_korea_2015$linelist
  expect_warning(suppressMessages(case_counts(mers, onset = "dt_onset", death = "dt_death",
                                              population = 10000)),
                 class = "tivra_death_without_onset")
})

test_that("counts of the ill of a path with a latent class keep the exposed at the start", {
  set.seed(3)
  path <- simulate_epidemic(S0 = 30, I0 = 2, E0 = 3, T = 6, trans_rate = 0.05,
                            dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                            latent_rate = 0.5)
  counts <- prevalence_counts(path)
  expect_identical(attributes(counts)[c("S0", "I0", "E0")],
                   list(S0 = path$S[1], I0 = path$I[1], E0 = path$E[1]))
  expect_identical(attr(case_counts(path), "E0"), attr(counts, "E0"))
  expect_null(attr(prevalence_counts(simulate_epidemic(S0 = 30, I0 = 2, T = 4,
                                                       trans_rate = 0.05, dispersion = 1,
                                                       recov_rate = 0.3, death_rate = 0.05)),
                   "E0"))
})

test_that("a recommendation from counts with day numbers says the day", {
  counts <- suppressMessages(case_counts(register_fixture(), onset = "day_absent",
                                         population = 10))
  fit <- fit_epidemic(counts, fixed = list(dispersion = 1, death_rate = 0, recov_rate = 0.3))
  rec <- recommend_vaccination(fit, vac_cost = 1, death_cost = 20, inf_cost = 1, threads = 1)
  expect_identical(rec$day, 5)
  expect_output(print(rec), "Vaccination now, after day 5 \\(time point 3 of the data\\)")
  early <- recommend_vaccination(fit, data = counts[1:2, ], vac_cost = 1, death_cost = 20,
                                 inf_cost = 1, threads = 1)
  expect_identical(early$day, 4)
  expect_null(recommend_vaccination(fit, I = 1, S = 5, vac_cost = 1, death_cost = 20,
                                    inf_cost = 1, threads = 1)$day)
})

test_that("data in the wrong form are argument errors that name their argument", {
  onsets <- data.frame(onset = as.Date("2024-03-01") + c(0, 1, 1, 3))
  cases <- list(
    list(call = quote(case_counts(onsets[0, , drop = FALSE], onset = "onset", population = 9)),
         argument = "x"),
    list(call = quote(case_counts(onsets, onset = "onset", population = 2)),
         argument = "population"),
    list(call = quote(case_counts(onsets, onset = "onset", population = 9, index = 2)),
         argument = "index"),
    list(call = quote(fit_epidemic(data.frame(infections = c(1.5, 2)), S0 = 9, I0 = 1)),
         argument = "data"),
    list(call = quote(fit_epidemic(data.frame(cases = 1:3), S0 = 9, I0 = 1)),
         argument = "data"),
    list(call = quote(fit_epidemic(data.frame(infections = 1:3), S0 = 9, I0 = 0)),
         argument = "I0"))
  for (case in cases) {
    err <- tryCatch(eval(case$call), tivra_argument_error = function(e) e)
    expect_s3_class(err, "tivra_argument_error")
    expect_identical(err$argument, case$argument, label = deparse(case$call))
  }
})

test_that("each reader's object says by its class what was observed, as its fields do", {
  path <- data.frame(time = 0:3, S = c(20, 18, 17, 17), I = c(2, 3, 3, 2),
                     recoveries = c(0, 1, 2, 3), deaths = c(0, 0, 0, 0),
                     vaccinations = c(0, 0, 0, 0))
  latent_path <- cbind(path[c("time", "S")], E = c(1, 2, 1, 0), I = c(2, 2, 3, 3),
                       path[c("recoveries", "deaths", "vaccinations")])
  cases <- data.frame(infections = c(2, 1, 0), deaths = c(0, 1, 0))
  hidden <- c("tivra_hidden_counts", "tivra_counts")
  kinds <- list(
    list(what = "records", read = function() tivra:::read_records(path),
         class = "tivra_records"),
    list(what = "records with the exposed", read = function() tivra:::read_records(latent_path),
         class = "tivra_records"),
    list(what = "every case counted", read = function() tivra:::read_cases(cases, 20, 2),
         class = "tivra_counts", kind = "cases", hidden = FALSE),
    list(what = "a step's cases not observed",
         read = function() tivra:::read_cases(replace(cases, "infections", list(c(2, NA, 0))),
                                              20, 2),
         class = hidden, kind = "cases", hidden = TRUE),
    list(what = "a step's deaths not observed",
         read = function() tivra:::read_cases(replace(cases, "deaths", list(c(0, NA, 0))),
                                              20, 2),
         class = hidden, kind = "cases", hidden = TRUE),
    list(what = "cases reported in part",
         read = function() tivra:::read_cases(cases, 20, 2, complete = FALSE),
         class = hidden, kind = "cases", hidden = TRUE),
    list(what = "counts of the ill",
         read = function() tivra:::read_cases(data.frame(infected = c(3, 3, 2)), 20, 2),
         class = c("tivra_ill_counts", hidden), kind = "ill", hidden = TRUE),
    list(what = "onsets", read = function() tivra:::read_onsets(cases, 20, 2, 1),
         class = c("tivra_onsets", hidden), kind = "cases", hidden = TRUE, latent = TRUE))
  for (case in kinds) {
    read <- suppressMessages(case$read())
    expect_identical(class(read), case$class, label = case$what)
    expect_identical(read$kind, case$kind, label = case$what)
    expect_identical(read$hidden, case$hidden, label = case$what)
    expect_identical(read$latent, case$latent, label = case$what)
  }
})
