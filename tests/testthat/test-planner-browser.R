skip_without_browser <- function() {
  skip_on_cran()
  skip_if_not_installed("shiny")
  skip_if_not_installed("httpuv")
  skip_if_not_installed("jsonlite")
  chromium <- find_chromium()
  if (!nzchar(chromium)) skip("no Chromium found (Debian: apt install chromium)")
  if (!nzchar(Sys.which("mkfifo")) || !nzchar(Sys.which("setsid")) ||
      !nzchar(Sys.which("kill"))) {
    skip("no mkfifo, setsid and kill programs to run the browser")
  }
  chromium
}

has_text <- function(selector, text) {
  sprintf("((document.querySelector(%s) || {}).innerText || '').indexOf(%s) >= 0",
          encode_js(selector), encode_js(text))
}

test_that("in a real browser the planner goes from an uploaded CSV to the R function's recommendation", {
  chromium <- skip_without_browser()
  dir <- tempfile("planner-browser")
  dir.create(dir)
  screenshot <- file.path(dir, "planner.png")
  # The first fit waits at the start of its process until the test has
  # cancelled it.
  hold <- file.path(dir, "release")
  report <- file.path(dir, "tivra-planner-report.html")

  # A line list as R writes it: row names first, dates as text.
  set.seed(2)
  onsets <- as.Date("2026-04-01") + sort(sample(0:9, 40, replace = TRUE))
  line_list <- data.frame(id = seq_along(onsets), onset = onsets, died = as.Date(NA))
  line_list$died[c(3, 17, 30)] <- line_list$onset[c(3, 17, 30)] + 4
  line_list_file <- file.path(dir, "line-list.csv")
  write.csv(line_list, line_list_file)
  counts <- read.csv(test_path("planner-counts.csv"))
  day_first <- counts
  day_first$date <- format(as.Date(counts$date) + 5, "%d/%m/%Y")
  day_first_file <- file.path(dir, "day-first.csv")
  write.csv(day_first, day_first_file, row.names = FALSE)
  keep <- Sys.getenv("TIVRA_PLANNER_SCREENSHOTS")
  if (nzchar(keep)) {
    on.exit(file.copy(list.files(dir, "[.]png$", full.names = TRUE), keep, overwrite = TRUE),
            add = TRUE)
  }
  large_file <- file.path(dir, "large.csv")
  writeLines(c("date,infections", rep("2026-04-01,1", 25000)), large_file)

  shown <- with_planner_page(chromium, dir, env = paste0("TIVRA_TEST_TASK_HOLD=", hold),
                             function(page, open) {
    check_widths(page, dir, "start")
    # An example first, as a new user would look around.
    page$click("#data-load_example")
    page$wait_for("document.querySelector('#data-data_table') !== null",
                  what = "the example's table")
    # An example that holds a rate sets it in the Fit step.
    if (requireNamespace("outbreaks", quietly = TRUE)) {
      page$set_value("#data-example", "boarding_school")
      page$click("#data-load_example")
      page$wait_for("document.querySelector('#fit-fixed_death_rate').value === '0'",
                    what = "the example's death rate held in the Fit step")
      page$set_value("#fit-fixed_death_rate", "")
      page$set_value("#data-example", "simulated")
      page$click("#data-load_example")
      page$wait_for(paste0("document.querySelector('input[name=\"data-observation\"]",
                           "[value=\"all\"]').checked"), what = "the example's counts of cases")
    }

    page$click("input[name='data-source'][value='counts']")
    page$upload("#data-csv", large_file)
    page$wait_for(has_text("#data-data_error", "more than 20,000 rows"),
                  what = "the large file refused")

    page$upload("#data-csv", day_first_file)
    page$wait_for(has_text("#data-data_read", "\"06/04/2026\" is 6 April 2026"),
                  what = "the day-first dates read back")

    # The line list: recognised by its columns, its onsets found, and the
    # population typed after the columns were chosen is the one used.
    page$upload("#data-csv", line_list_file)
    page$wait_for("document.querySelector('input[name=\"data-source\"][value=\"line_list\"]').checked",
                  what = "the file recognised as a line list")
    page$wait_for(has_text("#data-data_read", "Read as a line list"), what = "the line list read")
    onset <- page$evaluate("document.querySelector('#data-onset').value")
    death <- page$evaluate("document.querySelector('#data-death').value")
    page$set_value("#data-population", 150)
    page$wait_for(has_text("#data-data_read", "days of counts"), what = "the line list's counts")
    page$click("a[data-value='fit']")
    page$set_value("#fit-fixed_dispersion", 2)
    page$click("#fit-fit")
    page$wait_for("document.querySelector('#task-cancel') !== null", what = "the Cancel button")
    page$click("#task-cancel")
    page$wait_for(has_text("#fit-fit_error", "Cancelled"), what = "the fit cancelled")
    writeLines("", hold)
    page$click("#fit-fit")
    page$wait_for("document.querySelector('#fit-estimates_table') !== null",
                  what = "the line list's estimates")
    line_list_estimate <- page$evaluate(paste0(
      "Array.prototype.filter.call(document.querySelectorAll('#fit-estimates_table tbody tr'),",
      " function(tr) { return tr.cells[0].innerText.indexOf('Transmission') === 0; })",
      "[0].cells[1].innerText"))
    page$set_value("#fit-fixed_dispersion", "")

    page$click("a[data-value='data']")
    page$click("input[name='data-source'][value='counts']")
    page$upload("#data-csv", test_path("planner-counts.csv"))
    page$wait_for(has_text("#data-data_table", "2026-04-10"), what = "the uploaded counts")
    page$set_value("#data-population", 252)
    page$set_value("#data-I0", 2)
    check_widths(page, dir, "data", "document.querySelector('#data-counts_plot img') !== null")
    page$click("a[data-value='fit']")
    page$click("#fit-fit")
    page$wait_for("document.querySelector('#fit-fit_plot img') !== null && !document.querySelector('#fit-fit_stale .planner-stale')",
                  what = "the estimates")
    check_widths(page, dir, "fit", "document.querySelector('#fit-fit_plot img') !== null")
    page$click("a[data-value='plan']")
    page$set_value("#plan-max_vac", 20)
    page$click("#plan-recommend")
    page$wait_for("document.querySelector('#plan-rec_number') !== null",
                  what = "the recommendation")
    page$wait_for("document.querySelector('#plan-policy_plot img') !== null",
                  what = "the policy map")
    page$click("#plan-spread")
    page$wait_for("document.querySelector('#plan-spread_table') !== null", what = "the spread")
    check_widths(page, dir, "plan", "document.querySelector('#plan-policy_plot img') !== null")
    page$screenshot(screenshot)
    shown <- list(number = as.integer(page$text("#plan-rec_number")),
                  cost = page$text("#plan-rec_cost"),
                  onset = onset, death = death, line_list_estimate = line_list_estimate)
    # What the recommendation leads to, beside nobody vaccinated and a count of our own.
    page$click("a[data-value='forecast']")
    page$set_value("#plan-own_count", 5)
    page$click("#plan-forecast")
    page$wait_for("document.querySelector('#plan-plans_table') !== null", what = "the forecast")
    ready <- paste("document.querySelector('#plan-forecast_cases_plot img') !== null &&",
                   "document.querySelector('#plan-forecast_deaths_plot img') !== null")
    check_widths(page, dir, "forecast", ready)
    shown$forecast_deaths <- page$text("#plan-forecast_deaths")
    shown$forecast_cases_none <- page$text("#plan-forecast_cases_none")
    # The plans are the table's columns, the user's count the last.
    shown$own_plan <- page$evaluate(paste0(
      "Array.prototype.map.call(document.querySelectorAll('#plan-plans_table tr'),",
      " function(tr) { return tr.cells[3].innerText; })"))
    if (report_supported()) {
      # A second user plans while the first writes the report: neither waits.
      other <- open()
      other$click("#data-load_example")
      other$wait_for("document.querySelector('#data-data_table') !== null", what = "the example")
      other$click("a[data-value='fit']")
      other$click("#fit-fit")
      other$wait_for("document.querySelector('#fit-estimates_table') !== null",
                     what = "the other session's estimates")
      other$click("a[data-value='plan']")
      other$click("#plan-recommend")
      page$click("a[data-value='report']")
      page$wait_for("document.querySelector('#report-make_report') !== null",
                    what = "the report button")
      page$click("#report-make_report")
      other$wait_for("document.querySelector('#plan-rec_number') !== null",
                     what = "the other session's recommendation")
      page$wait_for("document.querySelector('#report-download_report') !== null",
                    what = "the report written")
      check_widths(page, dir, "report")
      page$click("#report-download_report")
      wait_until(function() file.exists(report), 120, "the downloaded report")
    }
    shown
  })

  expect_identical(c(shown$onset, shown$death), c("onset", "died"))
  cases <- line_list[c("onset", "died")]
  names(cases) <- c("onset", "death")
  line_fit <- fit_epidemic(case_counts(cases, onset = "onset", death = "death",
                                       population = 150), fixed = list(dispersion = 2))
  expect_identical(shown$line_list_estimate, format_sig(coef(line_fit)[["trans_rate"]]))
  counts$date <- as.Date(counts$date)
  fit <- fit_epidemic(counts, S0 = 250, I0 = 2)
  rec <- recommend_vaccination(fit, vac_cost = 1, death_cost = 50, inf_cost = 2, max_vac = 20,
                               threads = 2)
  expect_identical(shown$number, rec$number)
  expect_identical(shown$cost, cost_text(rec$cost))
  set.seed(1)
  plans <- compare_plans(fit, plans = list("no vaccination" = "none", recommended = rec$number,
                                           "your count" = 5),
                         days = 14, draws = 20, vac_cost = 1, death_cost = 50, inf_cost = 2,
                         max_vac = 20, recommended = FALSE, threads = 2)
  expect_identical(shown$forecast_deaths, people_text(plans$deaths[2]))
  expect_identical(shown$forecast_cases_none, people_text(plans$cases[1]))
  expect_identical(trimws(unlist(shown$own_plan)[1:3]), c(
    "Your count: 5 today", with_range(plans$cases[3], plans$cases_lower[3], plans$cases_upper[3]),
    with_range(plans$deaths[3], plans$deaths_lower[3], plans$deaths_upper[3])))
  expect_gt(file.size(screenshot), 10000)
  if (report_supported()) {
    html <- paste(readLines(report, warn = FALSE), collapse = "\n")
    expect_match(html, sprintf("Vaccinate now: %d \\(expected cost %s", rec$number, shown$cost))
    expect_match(html, "Plans side by side from 2026-04-10 (time 10) over 14 days", fixed = TRUE)
  }
  copy_to <- Sys.getenv("TIVRA_PLANNER_SCREENSHOT")
  if (nzchar(copy_to)) file.copy(screenshot, copy_to, overwrite = TRUE)
})

test_that("ten sessions go through data, fit, plan and report while a page load takes under 2 s", {
  chromium <- skip_without_browser()
  skip_if_not(report_supported(), "no rmarkdown and pandoc")
  dir <- tempfile("planner-load")
  dir.create(dir)
  slowest <- 0
  # A page load from a new visitor, timed, while the sessions compute.
  probe <- function(url) {
    took <- system.time({
      con <- url(url)
      got <- tryCatch(readLines(con, warn = FALSE), error = function(e) character(),
                      finally = close(con))
    })[["elapsed"]]
    expect_gt(length(got), 0)
    slowest <<- max(slowest, took)
  }
  done <- with_planner_page(chromium, dir, threads = 1, function(page, open) {
    pages <- c(list(page), lapply(1:9, function(k) open()))
    every <- function(js, what) {
      wait_until(function() {
        probe(page$url)
        all(vapply(pages, function(p) isTRUE(p$evaluate(js)), NA))
      }, 300, what)
    }
    for (p in pages) p$click("#data-load_example")
    every("document.querySelector('#data-data_table') !== null", "the examples in every session")
    for (p in pages) {
      p$click("a[data-value='fit']")
      p$click("#fit-fit")
    }
    every("document.querySelector('#fit-estimates_table') !== null", "every fit")
    for (p in pages) {
      p$click("a[data-value='plan']")
      p$click("#plan-recommend")
    }
    every("document.querySelector('#plan-rec_number') !== null", "every plan")
    for (p in pages) {
      p$click("a[data-value='report']")
      p$wait_for("document.querySelector('#report-make_report') !== null", what = "a report button")
      p$click("#report-make_report")
    }
    every("document.querySelector('#report-download_report') !== null", "every report")
    vapply(pages, function(p) as.integer(p$text("#plan-rec_number")), 0L)
  })
  expect_length(unique(done), 1)
  expect_lt(slowest, 2)
  record <- Sys.getenv("TIVRA_PLANNER_TIMINGS")
  if (nzchar(record)) writeLines(sprintf("slowest page load %.3f s", slowest), record)
})
