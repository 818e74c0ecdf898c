# The planner's server logic, driven as the browser would drive it.

# Each step's inputs under the id of its module.
planner_inputs <- list(`data-source` = "counts", `data-population` = 252, `data-I0` = 2,
                       `fit-fixed_trans_rate` = NA, `fit-fixed_dispersion` = NA,
                       `fit-fixed_recov_rate` = NA, `fit-fixed_death_rate` = NA,
                       `fit-intervals` = "wald", `plan-vac_cost` = 1, `plan-death_cost` = 50,
                       `plan-inf_cost` = 2, `plan-max_vac` = 20)

upload <- function(session, path) {
  session$setInputs(`data-csv` = data.frame(name = basename(path), size = file.size(path),
                                     type = "text/csv", datapath = path))
}

# The long steps run in a process of their own: the mock session's clock
# moves on until the step is done.
await_step <- function(session, task, timeout = 300) {
  deadline <- Sys.time() + timeout
  while (!is.null(task())) {
    if (Sys.time() > deadline) stop(sprintf("the planner's step took over %g s", timeout))
    Sys.sleep(0.05)
    session$elapse(250)
  }
}

# The fixture's counts uploaded and fitted, as most tests begin.
fit_fixture <- function(session, task) {
  do.call(session$setInputs, planner_inputs)
  upload(session, test_path("planner-counts.csv"))
  session$setInputs(`fit-fit` = 1)
  await_step(session, task)
}

# The fixture fitted directly, as the planner fits it with its inputs.
fixture_fit <- function() {
  counts <- read.csv(test_path("planner-counts.csv"))
  counts$date <- as.Date(counts$date)
  fit_epidemic(counts, S0 = 250, I0 = 2)
}

write_counts <- function(counts) {
  path <- tempfile(fileext = ".csv")
  write.csv(counts, path, row.names = FALSE)
  path
}

test_that("the planner's recommendation is recommend_vaccination() on the same data and inputs", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  fit <- fixture_fit()
  numbers <- integer()
  for (max_vac in list(20, NA)) {
    doses <- if (is.na(max_vac)) Inf else max_vac
    expected <- recommend_vaccination(fit, vac_cost = 1, death_cost = 50, inf_cost = 2,
                                      max_vac = doses)
    shiny::testServer(planner_server, {
      inputs <- planner_inputs
      inputs$`plan-max_vac` <- max_vac
      do.call(session$setInputs, inputs)
      upload(session, test_path("planner-counts.csv"))
      session$setInputs(`fit-fit` = 1)
      await_step(session, function() state$task)
      expect_null(state$fit_error)
      expect_equal(coef(state$fit$fit), coef(fit))
      p <- as.list(fit$parameters)
      expect_match(output$`fit-estimates`$html, sprintf(
        "stays infectious about %s days on average, and %s%% of cases die",
        format_sig(1 / (1 - exp(-(p$recov_rate + p$death_rate)))),
        format_sig(100 * p$death_rate / (p$recov_rate + p$death_rate))))
      session$setInputs(`plan-recommend` = 1)
      await_step(session, function() state$task)
      expect_null(state$plan_error)
      rec <- state$plan$env$recommendation
      expect_identical(rec$number, expected$number)
      expect_identical(rec$cost, expected$cost)
      expect_identical(rec$costs, expected$costs)
      expect_identical(rec$runners_up, expected$runners_up)
      expect_match(output$`plan-recommendation`$html,
                   sprintf("<strong id=\"plan-rec_number\">%d</strong>", expected$number))
    })
    numbers <- c(numbers, expected$number)
  }
  # The doses per day reach the package: the cap binds here.
  expect_identical(numbers[1], 20L)
  expect_gt(numbers[2], 20L)
})

# No argument names, backticks or R code on the page.
expect_plain <- function(text, label = "message") {
  expect_false(grepl("`|[a-z_]+\\(\\)|list\\(|[a-z]+_[a-z]+", text), label = label)
}

test_that("a problem in a file shows at upload, by row and in words, and stops the fit", {
  skip_if_not_installed("shiny")
  good <- read.csv(test_path("planner-counts.csv"))
  gap <- good[-4, ]
  negative <- good
  negative$infections[3] <- -1
  repeated <- good[c(1, 2, 2, 3), ]
  cases <- data.frame(
    name = c("gap", "negative", "repeated"), row = c(4L, 3L, 3L),
    column = c("date", "infections", "date"),
    problem = c("comes 2 days after the row above", "is below zero", "repeats the day before"))
  files <- list(gap = gap, negative = negative, repeated = repeated)
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    shiny::testServer(planner_server, {
      do.call(session$setInputs, planner_inputs)
      upload(session, write_counts(files[[case$name]]))
      problems <- state$data$problems
      expect_identical(problems$row, case$row, label = case$name)
      expect_identical(problems$column, case$column, label = case$name)
      expect_match(problems$problem, case$problem, label = case$name)
      html <- output$`data-data_problems`$html
      expect_match(html, sprintf("Row %d, column \"%s\"", case$row, case$column))
      expect_match(output$`data-counts_table`$html, "<tr class=\"planner-problem\">", fixed = TRUE)
      expect_match(output$`data-counts_plot`$alt,
                   sprintf("the rows with a problem are marked in red: %d\\.$", case$row))
      session$setInputs(`fit-fit` = 1)
      expect_null(state$task)
      expect_match(state$fit_error, "problem to fix first")
    })
  }
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    upload(session, write_counts(setNames(good, c("date", "cases", "deaths"))))
    expect_match(state$data_error, "a column named \"infections\"")
    expect_match(state$data_error, "\"cases\"")
    session$setInputs(`fit-fit` = 1)
    expect_match(state$fit_error, "problem to fix first")
    bad <- tempfile(fileext = ".csv")
    writeBin(as.raw(c(0xff, 0xfe, 0x00, 0x01)), bad)
    upload(session, bad)
    expect_match(state$data_error, "could not be read|no column|need a column")
    writeLines("date,infections", bad)
    upload(session, bad)
    expect_identical(state$data_error, "The file has its headings but no rows of data.")
    expect_null(state$data$counts)
  })
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    session$setInputs(`fit-fit` = 1)
    expect_match(state$fit_error, "Load an example or upload a file first")
  })
})

test_that("the package's errors reach the page in its words, without R code", {
  skip_if_not_installed("shiny")
  no_deaths <- read.csv(test_path("planner-counts.csv"))[c("date", "infections")]
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    upload(session, write_counts(no_deaths))
    expect_null(state$data_error)
    session$setInputs(`fit-fit` = 1)
    await_step(session, function() state$task)
    expect_match(state$fit_error, "cannot tell recoveries from deaths")
    expect_match(state$fit_error, "the death rate or the recovery rate at a value in the Fit step")
    expect_plain(state$fit_error)
  })
  messages <- c(
    paste("Without death counts the data cannot tell recoveries from deaths: hold",
          "`death_rate` or `recov_rate` in `fixed`, e.g. fixed = list(death_rate = 0.01)."),
    paste("The data push `recov_rate` to 0. Hold `recov_rate` in `fixed` (e.g. fixed =",
          "list(recov_rate = 0.2)) or bound it (e.g. bounds = list(recov_rate = c(0.05, 1))),",
          "from what is known of the disease."),
    paste("hold `trans_rate` in `fixed` at a value known from elsewhere, or keep it to a",
          "plausible range with `bounds`, e.g. bounds = list(trans_rate = c(1e-4, 0.1))"),
    "chain_policy() needs about 2 GB for the chain pass on N = 238, but only 1 kB is available.")
  for (message in messages) expect_plain(plain_words(message), label = message)
  expect_identical(plain_words("`data` row 3, column `infections`: -1 is not a whole number."),
                   "Row 3, column infections: -1 is not a whole number.")
  expect_identical(format_sig(c(0.0000123, 0.25, 1234.5, NA)),
                   c("0.0000123", "0.25", "1,230", ""))
  expect_match(plain_words(messages[4]), "^The computation needs about 2 GB")
})

test_that("an example without a population asks for one before it fits", {
  skip_if_not_installed("shiny")
  skip_if_not_installed("outbreaks")
  expect_true(is.na(planner_examples()$kikwit$population))
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    session$setInputs(`data-source` = "example", `data-example` = "kikwit", `data-load_example` = 1,
                      `data-population` = NA)
    expect_null(state$data_error)
    session$setInputs(`fit-fit` = 1)
    expect_null(state$task)
    expect_match(state$fit_error, "^Enter the population \\(everyone at risk\\)")
  })
})

test_that("the Hagelloch line list is counted with the population shown, as it changes", {
  skip_if_not_installed("shiny")
  skip_if_not_installed("outbreaks")
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    for (population in c(403, 200)) {
      session$setInputs(`data-source` = "example", `data-example` = "hagelloch",
                        `data-load_example` = 1, `data-population` = population)
      expected <- case_counts(outbreaks::measles_hagelloch_1861, onset = "date_of_prodrome",
                              death = "date_of_death", population = population)
      expect_identical(state$data$counts, expected)
    }
  })
})

test_that("a file saved by write.csv(), with dates as text in any common order, is read as it means", {
  dates <- as.Date("2026-04-01") + 0:14
  cases <- data.frame(onset = rep(dates, c(1, 2, 3, 3, 4, 5, 4, 3, 2, 2, 1, 1, 0, 1, 1)))
  cases$death <- as.Date(NA)
  cases$death[c(5, 20)] <- cases$onset[c(5, 20)] + 3
  forms <- data.frame(
    name = c("iso", "day_first", "month_first", "day_first_short"),
    format = c("%Y-%m-%d", "%d/%m/%Y", "%m/%d/%Y", "%d.%m.%Y"),
    order = c("ymd", "dmy", "mdy", "dmy"), ambiguous = c(FALSE, FALSE, FALSE, FALSE))
  expected <- case_counts(cases, onset = "onset", death = "death", population = 120)
  for (k in seq_len(nrow(forms))) {
    form <- forms[k, ]
    written <- data.frame(onset = format(cases$onset, form$format),
                          died = ifelse(is.na(cases$death), "", format(cases$death, form$format)))
    path <- tempfile(fileext = ".csv")
    write.csv(written, path)
    raw <- planner_read_file(path)
    expect_identical(names(raw), c("onset", "died"), label = form$name)
    read <- planner_read_data(raw, list(population = 120, date_order = "dmy"))
    expect_identical(read$kind, "line_list", label = form$name)
    expect_identical(read$order, form$order, label = form$name)
    expect_identical(read$ambiguous, form$ambiguous, label = form$name)
    expect_identical(c(read$onset, read$death), c("onset", "died"), label = form$name)
    expect_match(read$dates, "is 1 April 2026; the last, .* is 15 April 2026\\.$", label = form$name)
    env <- new.env()
    for (step in read$code) eval(step, env)
    expect_identical(env$counts, expected, label = form$name)
  }

  # Before the 13th a day-first date reads as month-first too: the user's
  # choice decides, and the page says how it read them.
  early <- data.frame(onset = format(as.Date("2026-04-01") + c(0, 1, 1, 3, 5), "%d/%m/%Y"))
  path <- tempfile(fileext = ".csv")
  write.csv(early, path, row.names = FALSE)
  raw <- planner_read_file(path)
  day_first <- planner_read_data(raw, list(population = 50, date_order = "dmy"))
  month_first <- planner_read_data(raw, list(population = 50, date_order = "mdy"))
  expect_true(day_first$ambiguous)
  expect_match(day_first$dates, "\"01/04/2026\" is 1 April 2026")
  expect_match(month_first$dates, "\"01/04/2026\" is 4 January 2026")
  expect_identical(month_first$table$onset[1], as.Date("2026-01-04"))

  # A column of counts stands for that many cases; a row of none, or with
  # no onset, is no case, and the page says which rows it left out.
  grouped <- data.frame(onset = c("2026-04-01", "2026-04-02", "", "2026-04-04", "2026-04-04"),
                        cases = c(2, 3, 4, 0, 1))
  path <- tempfile(fileext = ".csv")
  write.csv(grouped, path)
  read <- planner_read_data(planner_read_file(path), list(population = 30, count = "cases"))
  expect_identical(read$notes, "Rows 3, 4 left out: no onset date or no cases, so not counted as cases.")
  env <- new.env()
  for (step in read$code) eval(step, env)
  single <- data.frame(onset = as.Date(c(rep("2026-04-01", 2), rep("2026-04-02", 3),
                                         "2026-04-04")))
  expect_identical(env$counts, case_counts(single, onset = "onset", population = 30))
  bad <- grouped
  bad$cases[2] <- -3
  write.csv(bad, path)
  read <- planner_read_data(planner_read_file(path), list(population = 30, count = "cases"))
  expect_identical(read$problems$row, 2L)
  expect_null(read$code)

  counts <- read.csv(test_path("planner-counts.csv"))
  counts$date <- format(as.Date(counts$date), "%d/%m/%Y")
  write.csv(counts, path)
  read <- planner_read_data(planner_read_file(path), list())
  expect_identical(read$kind, "counts")
  expect_identical(read$table$date, as.Date("2026-04-01") + 0:9)
})

test_that("a file beyond the size limits is refused before it is read, with the limit in words", {
  limits <- list(bytes = 2000, rows = 50, cases = 100)
  path <- tempfile(fileext = ".csv")
  writeLines(c("onset", rep("2026-04-01", 60)), path)
  refused <- planner_read_file(path, limits = limits)
  expect_s3_class(refused, "planner_error")
  expect_match(refused$message, "more than 50 rows; the planner takes files of at most 0.002 MB and 50 rows")
  expect_false(inherits(planner_read_file(path, limits = list(bytes = 2000, rows = 60)),
                        "planner_error"))
  writeLines(c("onset", rep("2026-04-01", 200)), path)
  refused <- planner_read_file(path, limits = limits)
  expect_match(refused$message, "^This file is 0.0022 MB; the planner takes files of at most")
  writeLines(c("onset,cases", "2026-04-01,1e7"), path)
  read <- read_line_list(planner_read_file(path), describe_columns(planner_read_file(path)),
                         list(count = "cases", population = 1e8), limits)
  expect_match(read$message, "stand for 10,000,000 cases; the planner takes at most 100")
  expect_null(read$code)
})

test_that("the population edited after the columns are chosen is the one the fit uses", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  cases <- data.frame(onset = as.Date("2026-04-01") + c(0, 1, 1, 2, 3, 3, 3, 4, 5, 5, 6, 8))
  path <- tempfile(fileext = ".csv")
  write.csv(cases, path)
  fixed <- list(dispersion = Inf, death_rate = 0)
  expected <- fit_epidemic(case_counts(cases, onset = "onset", population = 200), fixed = fixed)
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    session$setInputs(`data-source` = "line_list", `data-population` = 403,
                      `fit-fixed_dispersion` = Inf, `fit-fixed_death_rate` = 0)
    upload(session, path)
    session$setInputs(`data-onset` = "onset", `data-death` = "", `data-count` = "")
    expect_identical(attr(state$data$counts, "S0"), 402L)
    session$setInputs(`fit-fit` = 1)
    await_step(session, function() state$task)
    session$setInputs(`data-population` = 200)
    expect_match(output$`fit-fit_stale`$html, "Out of date: these estimates used other inputs \\(the data changed since\\)")
    session$setInputs(`plan-recommend` = 1)
    expect_match(state$plan_error, "^The fit is out of date \\(the data changed since\\): press Fit")
    expect_null(state$task)
    session$setInputs(`fit-fit` = 2)
    await_step(session, function() state$task)
    expect_identical(output$`fit-fit_stale`$html, NULL)
    expect_equal(coef(state$fit$fit), coef(expected))
    session$setInputs(`data-population` = 5)
    expect_match(state$data_error, "The population \\(5\\) is smaller than the 12 cases")
    session$setInputs(`data-population` = 200)
    expect_null(state$data_error)
  })
})

test_that("the planner's R code run afresh gives its numbers, and its report shows them", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    session$setInputs(`data-source` = "example", `data-example` = "simulated",
                      `data-load_example` = 1)
    expect_null(state$data_error)
    session$setInputs(`data-population` = 403, `data-I0` = 3, `plan-max_vac` = 50, `fit-fit` = 1)
    await_step(session, function() state$task)
    session$setInputs(`plan-recommend` = 1)
    await_step(session, function() state$task)
    session$setInputs(`plan-draws` = 4, `plan-seed` = 3, `plan-spread` = 1)
    await_step(session, function() state$task)
    expect_null(state$spread_error)
    session$setInputs(`plan-forecast_days` = 7, `plan-own_count` = 10, `plan-forecast_draws` = 3,
                      `plan-forecast_seed` = 2, `plan-forecast` = 1)
    await_step(session, function() state$task)
    expect_null(state$forecast_error)
    env <- new.env(parent = globalenv())
    suppressMessages(eval(parse(text = report_step$all_code()), env))
    rec <- state$plan$env$recommendation
    expect_identical(env$recommendation$number, rec$number)
    expect_identical(env$recommendation$cost, rec$cost)
    expect_identical(env$spread$number, state$spread$env$spread$number)
    expect_identical(as.data.frame(env$rules), as.data.frame(state$plan$env$rules))
    expect_equal(nrow(env$draws), 4)
    expect_identical(as.data.frame(env$plans), as.data.frame(state$forecast$env$plans))
    expect_match(output$`plan-spread_heading`$html,
                 sprintf("\\(%d ill, %d susceptible\\) under 4 parameter sets",
                         as.integer(env$likely_I), as.integer(env$S)))

    if (report_supported()) {
      report <- tempfile(fileext = ".html")
      write_report(list(data = state$data$code, fit = state$fit$code, plan = state$plan$code,
                        spread = state$spread$code, forecast = state$forecast$code), "wald",
                   report, plots = forecast_plots(state$forecast))
      html <- paste(readLines(report, warn = FALSE), collapse = "\n")
      expect_match(html, "Plans side by side from [0-9-]+ \\(time [0-9]+\\) over 7 days")
      expect_match(html, sprintf("recommended +%s", sprintf("%.1f", round(env$plans$cases[2], 1))))
      expect_match(html, "plot\\(forecasts\\[\\[k\\]\\], (&quot;|\")deaths")
      expect_gte(lengths(regmatches(html, gregexpr("<img", html))), 5)
      expect_match(html, sprintf("Vaccinate now: %d \\(expected cost %s", rec$number,
                                 cost_text(rec$cost)))
      expect_match(html, "recommend_vaccination", fixed = TRUE)
    }
  })
})

test_that("planner() checks its arguments before it starts, and offers line lists", {
  skip_if_not_installed("shiny")
  expect_error(planner(launch.browser = "yes"), "`launch.browser` must be")
  expect_error(planner(launch.browser = FALSE, port = 0),
               "`port` must be a whole number between 1 and 65535")
  ui <- as.character(planner_ui())
  expect_match(ui, "a row per case (a line list)", fixed = TRUE)
  expect_identical(attr(planner_ui(), "lang"), "en")
  expect_plain(gsub("<[^>]*>", " ", ui), "the page's text")
  # The inputs are labelled in words with their units, not by argument names.
  labels <- regmatches(ui, gregexpr("<label class=\"control-label\"[^>]*>[^<]*</label>", ui))[[1]]
  labels <- sub("^<label[^>]*>([^<]*)</label>$", "\\1", labels)
  expect_gt(length(labels), 10)
  expect_false(any(grepl("_rate|dispersion<|max_vac|vac_cost", labels)))
  expect_true(all(c("per day", "cost units", "people") %in%
                    unlist(regmatches(labels, gregexpr("per day|cost units|people", labels)))))
})

test_that("a request larger than the machine stops up front with the package's message", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  shiny::testServer(planner_server, {
    fit_fixture(session, function() state$task)
    expect_null(state$fit_error)
    options(tivra.available_memory = 1000)
    session$setInputs(`plan-recommend` = 1)
    await_step(session, function() state$task)
    options(tivra.available_memory = NULL)
    expect_match(state$plan_error, paste0("^The computation needs about .* for the chain ",
                                          "pass on N = 238, but only 1.0 kB is available\\.$"))
    expect_null(state$plan)
  })
})

test_that("a step under way can be cancelled, and holds off a second one until it ends", {
  skip_if_not_installed("shiny")
  hold <- tempfile("hold")
  old <- options(tivra.threads = 2)
  Sys.setenv(TIVRA_TEST_TASK_HOLD = hold)
  on.exit({
    options(old)
    Sys.unsetenv("TIVRA_TEST_TASK_HOLD")
  })
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    upload(session, test_path("planner-counts.csv"))
    session$setInputs(`fit-fit` = 1)
    task <- state$task$task
    expect_s3_class(task, "planner_task")
    expect_match(output$`task-busy`$html, "id=\"task-cancel\"", fixed = TRUE)
    expect_match(output$`task-busy_time`,
                 "^Fitting the model, with quick intervals: [0-9]+ s so far\\.$")
    session$setInputs(`fit-fit` = 2)
    expect_match(state$fit_error, "^Wait for the step under way \\(Fitting the model")
    pid <- NA
    deadline <- Sys.time() + 60
    while (is.na(pid <- task_pid(task)) && Sys.time() < deadline) Sys.sleep(0.05)
    expect_true(task_alive(pid))
    session$setInputs(`task-cancel` = 1)
    expect_null(state$task)
    expect_identical(state$fit_error, "Cancelled: Fitting the model, with quick intervals.")
    expect_null(state$fit)
    deadline <- Sys.time() + 10
    while (task_alive(pid) && Sys.time() < deadline) Sys.sleep(0.05)
    expect_false(task_alive(pid))
    expect_false(dir.exists(task$dir))
    expect_null(output$`task-busy`$html)

    # Released, the same request runs to its end, and the banner goes with it.
    writeLines("", hold)
    session$setInputs(`fit-fit` = 3)
    expect_match(output$`task-busy`$html, "id=\"task-cancel\"", fixed = TRUE)
    await_step(session, function() state$task)
    expect_null(state$fit_error)
    expect_s3_class(state$fit$fit, "tivra_fit")
    expect_null(output$`task-busy`$html)
  })
})

test_that("a step's error is its message, but an interrupt stops the session that asked", {
  env <- new.env()
  run <- run_code(list(quote(x <- 1), quote(message("working")), quote(stop("no good")),
                       quote(x <- 2)), env)
  expect_identical(run$error, "no good")
  expect_identical(run$said, "working")
  expect_identical(env$x, 1)
  interrupt <- quote(stop(structure(class = c("tivra_interrupted", "tivra_error", "error",
                                             "condition"),
                                   list(message = "interrupted", call = NULL))))
  expect_error(run_code(list(interrupt), env), class = "tivra_interrupted")
})

test_that("a step whose process dies says so", {
  task <- task_start(list(quote(quit(save = "no", status = 3))), new.env())
  deadline <- Sys.time() + 60
  while (is.null(result <- task_poll(task)) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_match(result$run$error, "^The computation stopped without an answer\\.")
  expect_false(dir.exists(task$dir))
})

test_that("with a share of the cases seen, or a latent period, the planner's recommendation is still the R function's", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  set.seed(12)
  reported <- case_counts(simulate_epidemic(S0 = 100, I0 = 3, T = 12, trans_rate = 0.012,
                                            dispersion = Inf, recov_rate = 0.3,
                                            death_rate = 0.05), reporting = 0.6)
  set.seed(5)
  onsets <- case_counts(simulate_epidemic(S0 = 60, I0 = 2, T = 10, trans_rate = 0.02,
                                          dispersion = Inf, recov_rate = 0.3,
                                          death_rate = 0.05, latent_rate = 0.5))
  cases <- list(
    share = list(counts = reported, S0 = 100, I0 = 3, inputs = list(`data-observation` = "share"),
                 fit = list(bounds = list(reporting = c(0, 1))), kind = "hidden",
                 charted = "reported new cases"),
    latent = list(counts = onsets, S0 = 60, I0 = 2, inputs = list(`data-latent` = TRUE),
                  fit = list(bounds = list(latent_rate = c(0, Inf))), kind = "latent",
                  charted = "new cases"))
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- do.call(fit_epidemic, c(list(case$counts, S0 = case$S0, I0 = case$I0,
                                        fixed = list(dispersion = Inf, death_rate = 0.05)),
                                   case$fit))
    expected <- recommend_vaccination(fit, vac_cost = 1, death_cost = 50, inf_cost = 2,
                                      max_vac = 20)
    shiny::testServer(planner_server, {
      inputs <- planner_inputs
      inputs[c("data-population", "data-I0", "fit-fixed_dispersion", "fit-fixed_death_rate")] <-
        list(case$S0 + case$I0, case$I0, Inf, 0.05)
      do.call(session$setInputs, c(inputs, case$inputs))
      upload(session, write_counts(case$counts))
      session$setInputs(`fit-fit` = 1)
      await_step(session, function() state$task)
      expect_null(state$fit_error)
      expect_equal(coef(state$fit$fit), coef(fit), label = name)
      session$setInputs(`plan-recommend` = 1)
      await_step(session, function() state$task)
      expect_null(state$plan_error)
      expect_identical(state$plan$kind, case$kind)
      rec <- state$plan$env$recommendation
      expect_identical(rec$number, expected$number, label = name)
      expect_equal(rec$cost, expected$cost, tolerance = 1e-9, label = name)
      expect_match(output$`plan-recommendation`$html, "State now: .*not known exactly")
      session$setInputs(`plan-draws` = 4, `plan-seed` = 3, `plan-spread` = 1)
      await_step(session, function() state$task)
      if (case$kind == "latent") {
        expect_match(state$spread_error, "not offered for this fit")
      } else {
        expect_null(state$spread_error)
      }
      # The forecast starts from the hidden state's law, and charts what the counts show.
      session$setInputs(`plan-forecast_days` = 7, `plan-own_count` = 3,
                        `plan-forecast_draws` = 0, `plan-forecast_seed` = 1, `plan-forecast` = 1)
      await_step(session, function() state$task)
      expect_null(state$forecast_error, label = name)
      expected <- compare_plans(state$fit$fit, plans = list("no vaccination" = "none",
                                                            recommended = rec$number,
                                                            "your count" = 3),
                                days = 7, vac_cost = 1, death_cost = 50, inf_cost = 2,
                                max_vac = 20, recommended = FALSE)
      expect_identical(as.data.frame(state$forecast$env$plans), as.data.frame(expected),
                       label = name)
      expect_match(output$`plan-forecast_cases_plot`$alt,
                   sprintf("^Fan charts of the %s of each day", case$charted), label = name)
    })
  }
})

test_that("the report is written in a process of its own, and only for results of the same inputs", {
  skip_if_not_installed("shiny")
  skip_if_not(report_supported(), "no rmarkdown and pandoc")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    upload(session, test_path("planner-counts.csv"))
    expect_match(output$`report-downloads`$html, "id=\"report-download_estimates_waiting\"",
                 fixed = TRUE)
    session$setInputs(`report-make_report` = 1)
    expect_match(state$report_error, "Make an up-to-date recommendation first")
    session$setInputs(`fit-fit` = 1)
    await_step(session, function() state$task)
    expect_match(output$`report-downloads`$html, "id=\"report-download_estimates\"", fixed = TRUE)
    session$setInputs(`plan-recommend` = 1)
    await_step(session, function() state$task)
    session$setInputs(`plan-max_vac` = 2)
    session$setInputs(`plan-spread` = 1)
    expect_match(state$spread_error, paste("^The plan is out of date \\(the doses available",
                                           "per day \\(20 then, 2 now\\) changed since\\)"))
    session$setInputs(`report-make_report` = 2)
    expect_match(state$report_error, "Make an up-to-date recommendation first")
    session$setInputs(`plan-max_vac` = 20, `report-make_report` = 3)
    expect_s3_class(state$task$task, "planner_task")
    await_step(session, function() state$task)
    expect_null(state$report_error)
    expect_match(output$`report-downloads`$html, "id=\"report-download_report\"", fixed = TRUE)
    html <- paste(readLines(state$report$file, warn = FALSE), collapse = "\n")
    rec <- state$plan$env$recommendation
    expect_match(html, sprintf("Vaccinate now: %d \\(expected cost %s", rec$number,
                               cost_text(rec$cost)))
    # Inputs changed since: the report is written again before it is offered.
    session$setInputs(`plan-vac_cost` = 2)
    expect_false(grepl("id=\"report-download_report\"", output$`report-downloads`$html,
                       fixed = TRUE))
  })
})

test_that("the fixed rules keep to the doses available, and vaccinating nobody is one row", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  shiny::testServer(planner_server, {
    fit_fixture(session, function() state$task)
    session$setInputs(`plan-max_vac` = 7, `plan-recommend` = 1)
    await_step(session, function() state$task)
    env <- state$plan$env
    fractions <- attr(env$rules, "params")$vac_fracs
    expect_true(all(ceiling(fractions * env$S) <= 7))
    expect_true(any(ceiling(fractions * env$S) == 7))
    shown <- best_rules(env$rules, env$S)
    expect_identical(sum(shown$Rule == "Vaccinate nobody"), 1L)
    expect_true(all(shown[["Doses on the first day"]] <= 7))
    expect_match(output$`plan-rules_note`$html, "keep to the 7 doses available per day")
    grid <- as.data.frame(env$rules)
    best <- grid[!(grid$vac_frac == 0 | grid$stop_thresh >= env$S), ]
    best <- best[which.min(best$mean_cost), ]
    expect_identical(shown[["Expected cost"]][shown$Rule != "Vaccinate nobody"][1],
                     format_sig(best$mean_cost, 4))
  })
})

test_that("the fixed rules' fractions keep to any cap, with none, no doses or no susceptibles", {
  cases <- data.frame(S = c(94, 0, 50, 10, 3, 7), max_vac = c(20, 5, 0, Inf, 7, 1),
                      cap_rule = c(TRUE, FALSE, TRUE, FALSE, FALSE, TRUE))
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    fractions <- eval(fixed_rule_fractions(case$max_vac), list(S = case$S))
    label <- sprintf("S = %g, max_vac = %g", case$S, case$max_vac)
    expect_true(all(fractions >= 0 & fractions <= 1), label = label)
    expect_true(all(ceiling(fractions * case$S) <= case$max_vac), label = label)
    # The rule that gives exactly the cap is among them when the cap binds.
    expect_identical(any(ceiling(fractions * case$S) == case$max_vac & fractions < 1),
                     case$cap_rule, label = label)
  }
})

test_that("a closed session ends its step and leaves no folder", {
  skip_if_not_installed("shiny")
  hold <- tempfile("hold")
  Sys.setenv(TIVRA_TEST_TASK_HOLD = hold)
  on.exit(Sys.unsetenv("TIVRA_TEST_TASK_HOLD"))
  seen <- new.env()
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    upload(session, test_path("planner-counts.csv"))
    session$setInputs(`fit-fit` = 1)
    seen$task <- state$task$task
    seen$folder <- tasks$folder
    deadline <- Sys.time() + 60
    while (is.na(seen$pid <- task_pid(seen$task)) && Sys.time() < deadline) Sys.sleep(0.05)
    expect_true(task_alive(seen$pid))
  })
  deadline <- Sys.time() + 10
  while (task_alive(seen$pid) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_false(task_alive(seen$pid))
  expect_false(dir.exists(seen$task$dir))
  expect_false(dir.exists(seen$folder))
})

test_that("a step finds the package in the library it was loaded from", {
  home <- dirname(system.file(package = "tivra"))
  skip_if(home %in% normalizePath(.Library), "the package is in R's own library")
  old <- .libPaths()
  on.exit(.libPaths(old))
  .libPaths(character())
  task <- task_start(list(quote(where <- dirname(system.file(package = "tivra"))),
                          quote(is_epidemic <- is.function(tivra::is_epidemic))), new.env())
  .libPaths(old)
  deadline <- Sys.time() + 60
  while (is.null(result <- task_poll(task)) && Sys.time() < deadline) Sys.sleep(0.05)
  expect_null(result$run$error)
  expect_identical(normalizePath(result$values$where), normalizePath(home))
  expect_true(result$values$is_epidemic)
})

test_that("a long file is shown a page at a time, its problem rows marked on their page", {
  skip_if_not_installed("shiny")
  days <- data.frame(date = as.Date("2026-01-01") + 0:44, infections = rep(1:5, 9))
  days$infections[25] <- -2
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    upload(session, write_counts(days))
    first <- output$`data-counts_table`$html
    expect_match(first, "Rows 1 to 20 of 45", fixed = TRUE)
    expect_match(first, "2026-01-20", fixed = TRUE)
    expect_false(grepl("2026-01-21", first, fixed = TRUE))
    expect_false(grepl("planner-problem", first, fixed = TRUE))
    session$setInputs(`data-page_next` = 1)
    second <- output$`data-counts_table`$html
    expect_match(second, "Rows 21 to 40 of 45", fixed = TRUE)
    expect_match(second, "<tr class=\"planner-problem\">\\s*<td>25</td>\\s*<td>2026-01-25</td>")
    session$setInputs(`data-page_next` = 2)
    session$setInputs(`data-page_next` = 3)
    expect_match(output$`data-counts_table`$html, "Rows 41 to 45 of 45", fixed = TRUE)
    session$setInputs(`data-page_back` = 1)
    expect_match(output$`data-counts_table`$html, "Rows 21 to 40 of 45", fixed = TRUE)
  })
})

test_that("the planner's forecast is compare_plans() and forecast() on the same fit, with the dose cap in every plan", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  fit <- fixture_fit()
  # Not `costs`: the server has a function of that name.
  cost_args <- list(vac_cost = 1, death_cost = 50, inf_cost = 2)
  highest <- c()
  for (max_vac in list(20, NA)) {
    cap <- if (is.na(max_vac)) Inf else max_vac
    shiny::testServer(planner_server, {
      inputs <- planner_inputs
      inputs$`plan-max_vac` <- max_vac
      do.call(session$setInputs, inputs)
      upload(session, test_path("planner-counts.csv"))
      session$setInputs(`fit-fit` = 1)
      await_step(session, function() state$task)
      session$setInputs(`plan-recommend` = 1)
      await_step(session, function() state$task)
      number <- state$plan$env$recommendation$number
      session$setInputs(`plan-forecast_days` = 10, `plan-own_count` = 7, `plan-forecast_draws` = 5,
                        `plan-forecast_seed` = 4, `plan-forecast` = 1)
      await_step(session, function() state$task)
      expect_null(state$forecast_error)
      shown <- state$forecast$env$plans

      set.seed(4)
      expected <- do.call(compare_plans, c(list(
        fit, plans = list("no vaccination" = "none", recommended = number, "your count" = 7),
        days = 10, draws = 5, max_vac = cap, recommended = FALSE), cost_args))
      expect_identical(as.data.frame(shown), as.data.frame(expected))
      set.seed(4)
      alone <- do.call(forecast, c(list(fit, days = 10, plan = number, draws = 5,
                                        max_vac = cap), cost_args))
      expect_identical(attr(shown, "forecasts")$recommended$laws, alone$laws)

      # Every plan that follows the policy keeps to the cap, to the dose.
      forecasts <- attr(shown, "forecasts")
      policy <- vapply(forecasts, function(f) f$plan$policy, NA)
      expect_identical(unname(policy), c(FALSE, TRUE, TRUE))
      for (f in forecasts[policy]) expect_identical(as.numeric(f$plan$max_vac), cap)
      dose_laws <- forecasts$recommended$laws[, , "doses"]
      given <- as.numeric(rownames(dose_laws))[rowSums(dose_laws) > 0]
      highest <<- c(highest, max(given))

      # The page's numbers are the function's, in words and rounded.
      expect_match(output$`plan-forecast_headline`$html, sprintf(
        "Vaccinate %d today.*<strong id=\"plan-forecast_deaths\">%s</strong> \\(%s to %s\\)",
        number,
        people_text(expected$deaths[2]), people_text(expected$deaths_lower[2]),
        people_text(expected$deaths_upper[2])))
      expect_match(output$`plan-forecast_headline`$html, sprintf(
        "<strong id=\"plan-forecast_cases_none\">%s</strong>", people_text(expected$cases[1])))
      table <- output$`plan-plans`$html
      expect_match(table, sprintf("<th>Recommended: %d today</th>\\s*<th>Your count: 7 today</th>",
                                  number))
      expect_match(table, sprintf("<td>%s</td>", with_range(
        expected$cases[3], expected$cases_lower[3], expected$cases_upper[3])), fixed = TRUE)
      expect_match(table, "<td>Chance it is over by 20 April 2026</td>", fixed = TRUE)
      expect_match(table, sprintf("<td>%s</td>\\s*</tr>\\s*</tbody>",
                                  chance_text(expected$over_by_10[3])))
      expect_plain(gsub("<[^>]*>", " ", paste(output$`plan-forecast_headline`$html, table)),
                   "the forecast's text")
      expect_match(output$`plan-forecast_deaths_plot`$alt, sprintf(
        "deaths of each day over the next 10 days .*recommended: %d today; your count: 7 today.*%s, %s, %s\\.$",
        number, people_text(expected$deaths[1]), people_text(expected$deaths[2]),
        people_text(expected$deaths[3])))
      if (is.finite(cap)) {
        expect_match(output$`plan-forecast_cap_note`$html, "at most 20 doses a day")
        session$setInputs(`plan-own_count` = 21, `plan-forecast` = 2)
        expect_null(state$task)
        expect_match(state$forecast_error, "^Your own count \\(21\\) is more than the 20 doses")
      }
    })
  }
  # The cap binds on the fixture: without it the policy gives more.
  expect_identical(highest[1], 20)
  expect_gt(highest[2], 20)
})

test_that("a forecast waits for an up-to-date plan, goes out of date with its inputs, and joins the report only while current", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  settings <- list(`plan-forecast_days` = 14, `plan-own_count` = NA, `plan-forecast_draws` = 0,
                   `plan-forecast_seed` = 1)
  shiny::testServer(planner_server, {
    fit_fixture(session, function() state$task)
    do.call(session$setInputs, c(settings, `plan-forecast` = 1))
    expect_identical(state$forecast_error, "Make the recommendation first (step 3).")
    session$setInputs(`plan-recommend` = 1)
    await_step(session, function() state$task)
    session$setInputs(`plan-max_vac` = 10, `plan-forecast` = 2)
    expect_null(state$task)
    expect_match(state$forecast_error, paste("^The plan is out of date \\(the doses available",
                                             "per day \\(20 then, 10 now\\) changed since\\)"))
    session$setInputs(`plan-max_vac` = 20, `plan-forecast` = 3)
    await_step(session, function() state$task)
    expect_null(state$forecast_error)
    # With the estimate alone there are no ranges to give.
    expect_false(grepl(" to ", output$`plan-forecast_headline`$html, fixed = TRUE))
    expect_match(output$`plan-plans`$html, "At the estimate alone")
    expect_identical(names(report_step$current_steps()$forecast$titles),
                     c("no vaccination", "recommended"))
    expect_match(report_step$all_code(), "plans <- tivra::compare_plans(fit", fixed = TRUE)
    expect_match(output$`report-downloads`$html, "id=\"report-download_plans\"", fixed = TRUE)

    session$setInputs(`plan-own_count` = 3)
    expect_match(output$`plan-forecast_stale`$html,
                 "this forecast used other inputs \\(your own count \\(blank then, 3 now\\)")
    expect_null(report_step$current_steps()$forecast)
    expect_false(grepl("compare_plans", report_step$all_code(), fixed = TRUE))
    expect_match(output$`report-downloads`$html, "id=\"report-download_plans_waiting\"",
                 fixed = TRUE)
    session$setInputs(`plan-own_count` = NA)
    expect_null(output$`plan-forecast_stale`$html)
    session$setInputs(`plan-death_cost` = 60)
    expect_match(output$`plan-forecast_stale`$html, "the cost of a death \\(50 then, 60 now\\)")
    expect_null(report_step$current_steps()$forecast)
  })
})

test_that("the forecast's settings are refused in words, and its numbers are rounded for reading", {
  cases <- data.frame(
    days = c(0, 366, 14.5, NA, 14, 14, 14, 14, 14, 14),
    own = c(NA, NA, NA, NA, -1, 2.5, 21, NA, NA, NA),
    draws = c(20, 20, 20, 20, 20, 20, 20, 1001, -1, 20),
    seed = c(1, 1, 1, 1, 1, 1, 1, 1, 1, NA),
    message = c(rep("^The days ahead must be a whole number from 1 to 365\\.$", 4),
                rep("^Your own count must be a whole number of people, or blank\\.$", 2),
                "^Your own count \\(21\\) is more than the 20 doses available per day",
                rep("^The parameter sets must be a whole number from 0", 2),
                "^The random seed must be a whole number\\.$"))
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    refused <- forecast_settings(case$days, case$own, case$draws, case$seed, 20)
    expect_true(is.character(refused), label = paste("case", k))
    expect_match(refused, case$message, label = paste("case", k))
  }
  expect_identical(forecast_settings(7L, 20L, 0L, 3L, 20),
                   list(days = 7, own = 20, draws = 0, seed = 3))
  expect_identical(forecast_settings(7, NA, 5, 3, Inf)$own, NA_real_)

  # A fit without standard errors gives no parameter sets: the page says
  # what to do instead.
  broken <- fixture_fit()
  broken$vcov_log[] <- NA
  drawn <- expect_error(draw_parameters(broken, 2), "cannot be drawn from")
  expect_match(forecast_error_words(conditionMessage(drawn), 5),
               "^The data do not pin the estimates down.*set them to 0")
  expect_identical(forecast_error_words("`days` must be a whole number.", 5),
                   "The days ahead must be a whole number.")
  expect_identical(people_text(c(0.00629, 46.54, 3043.3, -0.001, 0.35, NA)),
                   c("0", "46.5", "3,040", "0", "0.3", ""))
  expect_identical(chance_text(c(0, 0.001, 0.392, 0.999, 1)),
                   c("0%", "under 1%", "39%", "over 99%", "100%"))
})
