# The planner's server logic, driven as the browser would drive it.

planner_inputs <- list(source = "counts", population = 252, I0 = 2,
                       fixed_trans_rate = NA, fixed_dispersion = NA, fixed_recov_rate = NA,
                       fixed_death_rate = NA, intervals = "wald", vac_cost = 1,
                       death_cost = 50, inf_cost = 2, max_vac = 20)

upload <- function(session, path) {
  session$setInputs(csv = data.frame(name = basename(path), size = file.size(path),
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

write_counts <- function(counts) {
  path <- tempfile(fileext = ".csv")
  write.csv(counts, path, row.names = FALSE)
  path
}

test_that("the planner's recommendation is recommend_vaccination() on the same data and inputs", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  counts <- read.csv(test_path("planner-counts.csv"))
  counts$date <- as.Date(counts$date)
  fit <- fit_epidemic(counts, S0 = 250, I0 = 2)
  numbers <- integer()
  for (max_vac in list(20, NA)) {
    doses <- if (is.na(max_vac)) Inf else max_vac
    expected <- recommend_vaccination(fit, vac_cost = 1, death_cost = 50, inf_cost = 2,
                                      max_vac = doses)
    shiny::testServer(planner_server, {
      inputs <- planner_inputs
      inputs$max_vac <- max_vac
      do.call(session$setInputs, inputs)
      upload(session, test_path("planner-counts.csv"))
      session$setInputs(fit = 1)
      await_step(session, function() state$task)
      expect_null(state$fit_error)
      expect_equal(coef(state$fit$fit), coef(fit))
      session$setInputs(recommend = 1)
      await_step(session, function() state$task)
      expect_null(state$plan_error)
      rec <- state$plan$env$recommendation
      expect_identical(rec$number, expected$number)
      expect_identical(rec$cost, expected$cost)
      expect_identical(rec$costs, expected$costs)
      expect_identical(rec$runners_up, expected$runners_up)
      expect_match(output$recommendation$html,
                   sprintf("<strong id=\"rec_number\">%d</strong>", expected$number))
    })
    numbers <- c(numbers, expected$number)
  }
  # The doses per day reach the package: the cap binds here.
  expect_identical(numbers[1], 20L)
  expect_gt(numbers[2], 20L)
})

test_that("a problem in the data shows as the package's own message", {
  skip_if_not_installed("shiny")
  good <- read.csv(test_path("planner-counts.csv"))
  no_deaths <- good[c("date", "infections")]
  gap <- good[-4, ]
  negative <- good
  negative$infections[3] <- -1
  renamed <- setNames(good, c("date", "cases", "deaths"))
  cases <- list(no_deaths = no_deaths, gap = gap, negative = negative, renamed = renamed)
  for (name in names(cases)) {
    data <- cases[[name]]
    counts <- data
    counts$date <- as.Date(counts$date)
    message <- tryCatch(fit_epidemic(counts, S0 = 250, I0 = 2),
                        error = function(e) conditionMessage(e))
    expect_type(message, "character")
    shiny::testServer(planner_server, {
      do.call(session$setInputs, planner_inputs)
      upload(session, write_counts(data))
      expect_null(state$data_error)
      session$setInputs(fit = 1)
      await_step(session, function() state$task)
      expect_identical(state$fit_error, message, label = name)
      expect_match(output$fit_error$html, "planner-error", fixed = TRUE)
    })
  }
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    session$setInputs(fit = 1)
    expect_match(state$fit_error, "Load an example or upload a CSV first")
    bad <- tempfile(fileext = ".csv")
    writeBin(as.raw(c(0xff, 0xfe, 0x00, 0x01)), bad)
    upload(session, bad)
    session$setInputs(fit = 2)
    expect_false(is.null(state$data_error) && is.null(state$fit_error))
  })
})

test_that("the planner's R code run afresh gives its numbers, and its report shows them", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    session$setInputs(source = "example", example = "simulated", load_example = 1)
    expect_null(state$data_error)
    session$setInputs(population = 403, I0 = 3, max_vac = 50, fit = 1)
    await_step(session, function() state$task)
    session$setInputs(recommend = 1)
    await_step(session, function() state$task)
    session$setInputs(draws = 4, seed = 3, spread = 1)
    await_step(session, function() state$task)
    expect_null(state$spread_error)
    env <- new.env(parent = globalenv())
    suppressMessages(eval(parse(text = all_code()), env))
    rec <- state$plan$env$recommendation
    expect_identical(env$recommendation$number, rec$number)
    expect_identical(env$recommendation$cost, rec$cost)
    expect_identical(env$spread$number, state$spread$env$spread$number)
    expect_identical(as.data.frame(env$rules), as.data.frame(state$plan$env$rules))
    expect_equal(nrow(env$draws), 4)
    expect_match(output$spread_heading$html, sprintf("I = %d, S = %d\\) under 4 parameter sets",
                                                     env$likely_I, env$S))

    if (report_supported()) {
      report <- tempfile(fileext = ".html")
      write_report(list(data = state$data$code, fit = state$fit$code, plan = state$plan$code,
                        spread = state$spread$code), "wald", report)
      html <- paste(readLines(report, warn = FALSE), collapse = "\n")
      expect_match(html, sprintf("Vaccinate now: %d \\(expected cost %s", rec$number,
                                 trimws(fmt_num(rec$cost, 6))))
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
  expect_match(ui, "CSV line list", fixed = TRUE)
})

test_that("a request larger than the machine stops up front with the package's message", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  shiny::testServer(planner_server, {
    do.call(session$setInputs, planner_inputs)
    upload(session, test_path("planner-counts.csv"))
    session$setInputs(fit = 1)
    await_step(session, function() state$task)
    expect_null(state$fit_error)
    options(tivra.available_memory = 1000)
    session$setInputs(recommend = 1)
    await_step(session, function() state$task)
    options(tivra.available_memory = NULL)
    expect_match(state$plan_error, paste0("^chain_policy\\(\\) needs about .* for the chain ",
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
    session$setInputs(fit = 1)
    task <- state$task$task
    expect_s3_class(task, "planner_task")
    expect_match(output$busy$html, "id=\"cancel\"", fixed = TRUE)
    expect_match(output$busy_time, "^Fitting the model, with wald intervals: [0-9]+ s so far\\.$")
    session$setInputs(fit = 2)
    expect_match(state$fit_error, "^Wait for the step under way \\(Fitting the model")
    pid <- NA
    deadline <- Sys.time() + 60
    while (is.na(pid <- task_pid(task)) && Sys.time() < deadline) Sys.sleep(0.05)
    expect_true(task_alive(pid))
    session$setInputs(cancel = 1)
    expect_null(state$task)
    expect_identical(state$fit_error, "Cancelled: Fitting the model, with wald intervals.")
    expect_null(state$fit)
    deadline <- Sys.time() + 10
    while (task_alive(pid) && Sys.time() < deadline) Sys.sleep(0.05)
    expect_false(task_alive(pid))

    # Released, the same request runs to its end.
    writeLines("", hold)
    session$setInputs(fit = 3)
    await_step(session, function() state$task)
    expect_null(state$fit_error)
    expect_s3_class(state$fit$fit, "tivra_fit")
  })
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
    share = list(counts = reported, S0 = 100, I0 = 3, inputs = list(observation = "share"),
                 fit = list(bounds = list(reporting = c(0, 1))), kind = "hidden"),
    latent = list(counts = onsets, S0 = 60, I0 = 2, inputs = list(latent = TRUE),
                  fit = list(bounds = list(latent_rate = c(0, Inf))), kind = "latent"))
  for (name in names(cases)) {
    case <- cases[[name]]
    fit <- do.call(fit_epidemic, c(list(case$counts, S0 = case$S0, I0 = case$I0,
                                        fixed = list(dispersion = Inf, death_rate = 0.05)),
                                   case$fit))
    expected <- recommend_vaccination(fit, vac_cost = 1, death_cost = 50, inf_cost = 2,
                                      max_vac = 20)
    shiny::testServer(planner_server, {
      inputs <- planner_inputs
      inputs[c("population", "I0", "fixed_dispersion", "fixed_death_rate")] <-
        list(case$S0 + case$I0, case$I0, Inf, 0.05)
      do.call(session$setInputs, c(inputs, case$inputs))
      upload(session, write_counts(case$counts))
      session$setInputs(fit = 1)
      await_step(session, function() state$task)
      expect_null(state$fit_error)
      expect_equal(coef(state$fit$fit), coef(fit), label = name)
      session$setInputs(recommend = 1)
      await_step(session, function() state$task)
      expect_null(state$plan_error)
      expect_identical(state$plan$kind, case$kind)
      rec <- state$plan$env$recommendation
      expect_identical(rec$number, expected$number, label = name)
      expect_equal(rec$cost, expected$cost, tolerance = 1e-9, label = name)
      expect_match(output$recommendation$html, "State now: .*hidden|unknown")
      session$setInputs(draws = 4, seed = 3, spread = 1)
      await_step(session, function() state$task)
      if (case$kind == "latent") {
        expect_match(state$spread_error, "not offered for this fit")
      } else {
        expect_null(state$spread_error)
      }
    })
  }
})
