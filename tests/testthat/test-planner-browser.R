test_that("in a real browser the planner goes from an uploaded CSV to the R function's recommendation", {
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
  dir <- tempfile("planner-browser")
  dir.create(dir)
  screenshot <- file.path(dir, "planner.png")
  # The first fit waits at the start of its process until the test has
  # cancelled it.
  hold <- file.path(dir, "release")
  report <- file.path(dir, "tivra-planner-report.html")
  shown <- with_planner_page(chromium, dir, env = paste0("TIVRA_TEST_TASK_HOLD=", hold),
                             function(page) {
    # An example first, as a new user would look around.
    page$click("#load_example")
    page$wait_for("document.querySelector('#counts_table table') !== null",
                  what = "the example's table")

    page$click("input[name='source'][value='counts']")
    page$upload("#csv", test_path("planner-counts.csv"))
    page$wait_for("(document.querySelector('#counts_table') || {}).innerText.indexOf('2026-04-10') >= 0",
                  what = "the uploaded counts")
    page$set_value("#population", 252)
    page$set_value("#I0", 2)
    page$click("a[data-value='fit']")
    page$click("#fit")
    page$wait_for("document.querySelector('#cancel') !== null", what = "the Cancel button")
    page$click("#cancel")
    page$wait_for("(document.querySelector('#fit_error') || {}).innerText.indexOf('Cancelled') >= 0",
                  what = "the fit cancelled")
    writeLines("", hold)
    page$click("#fit")
    page$wait_for("document.querySelector('#estimates table') !== null", what = "the estimates")
    page$click("a[data-value='plan']")
    page$set_value("#max_vac", 20)
    page$click("#recommend")
    page$wait_for("document.querySelector('#rec_number') !== null", what = "the recommendation")
    page$wait_for("document.querySelector('#policy_plot img') !== null", what = "the policy map")
    page$click("#spread")
    page$wait_for("document.querySelector('#spread table') !== null", what = "the spread")
    page$screenshot(screenshot)
    shown <- list(number = as.integer(page$text("#rec_number")), cost = page$text("#rec_cost"))
    if (report_supported()) {
      page$click("a[data-value='report']")
      page$wait_for("document.querySelector('#download_report') !== null",
                    what = "the report button")
      page$click("#download_report")
      wait_until(function() file.exists(report), 300, "the downloaded report")
    }
    shown
  })

  counts <- read.csv(test_path("planner-counts.csv"))
  counts$date <- as.Date(counts$date)
  fit <- fit_epidemic(counts, S0 = 250, I0 = 2)
  rec <- recommend_vaccination(fit, vac_cost = 1, death_cost = 50, inf_cost = 2, max_vac = 20,
                               threads = 2)
  expect_identical(shown$number, rec$number)
  expect_identical(shown$cost, trimws(tivra:::fmt_num(rec$cost, 6)))
  expect_gt(file.size(screenshot), 10000)
  if (report_supported()) {
    html <- paste(readLines(report, warn = FALSE), collapse = "\n")
    expect_match(html, sprintf("Vaccinate now: %d \\(expected cost %s", rec$number, shown$cost))
  }
  copy_to <- Sys.getenv("TIVRA_PLANNER_SCREENSHOT")
  if (nzchar(copy_to)) file.copy(screenshot, copy_to, overwrite = TRUE)
})
