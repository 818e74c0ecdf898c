# Each step of the planner on its own, given the reactives the steps
# before it would hand over.

# Runs a step at once, in this process, as the app does with the option
# tivra.planner_background = FALSE.
tasks_here <- list(run = function(what, code, env, finish) finish(run_code(code, env)),
                   busy = function() NULL, folder = tempdir())

# The Data step's result for counts as they are.
counts_step <- function(counts) {
  env <- new.env(parent = globalenv())
  code <- list(bquote(counts <- .(data_frame_call(counts))))
  run <- run_code(code, env)
  stopifnot(is.null(run$error))
  list(code = code, env = env, counts = env$counts, line_list = FALSE, kind = "counts")
}

planner_counts <- function() {
  counts <- read.csv(test_path("planner-counts.csv"))
  counts$date <- as.Date(counts$date)
  counts
}

test_that("the data module hands the fit its answers, and an example's rates at each load", {
  skip_if_not_installed("shiny")
  state <- shiny::reactiveValues(data = NULL, data_error = NULL, example = NULL)
  shiny::testServer(planner_data_server, args = list(state = state), {
    session$setInputs(source = "example", example = "simulated", population = 403, I0 = 3,
                      observation = "all", reporting = NA, latent = FALSE, load_example = 1)
    expect_null(state$data_error)
    env <- new.env(parent = globalenv())
    for (step in planner_examples()$simulated$code) eval(step, env)
    expect_identical(state$data$counts, env$counts)
    answers <- data.frame(observation = c("all", "share", "share", "ill"),
                          reporting = c(NA, NA, 0.6, 1), latent = c(FALSE, TRUE, FALSE, TRUE))
    for (k in seq_len(nrow(answers))) {
      answer <- answers[k, ]
      session$setInputs(observation = answer$observation, reporting = answer$reporting,
                        latent = answer$latent, population = 500 + k, I0 = k)
      expect_identical(session$returned$observation(), answer$observation)
      expect_identical(session$returned$reporting(), as.numeric(answer$reporting))
      expect_identical(session$returned$latent(), answer$latent)
      expect_identical(c(session$returned$population(), session$returned$I0()),
                       c(500 + k, k))
    }
    # Loaded again, an example hands its rates on again, for the Fit step
    # to set them afresh over what the user typed since.
    examples <- planner_examples()
    if (!is.null(examples$boarding_school)) {
      session$setInputs(example = "boarding_school", load_example = 2)
      first <- state$example
      expect_identical(first$fixed, list(death_rate = 0))
      session$setInputs(load_example = 3)
      expect_identical(state$example$fixed, list(death_rate = 0))
      expect_false(identical(state$example, first))
    }
  })
})

test_that("the fit module marks its fit out of date when the data or an input of the fit changes, and says which", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  counts <- planner_counts()
  # Not `data`: the module's argument of that name hides it inside.
  uploaded <- counts_step(counts)
  state <- shiny::reactiveValues(data = uploaded, data_error = NULL, fit = NULL,
                                 fit_error = NULL, example = NULL)
  population <- shiny::reactiveVal(252)
  answers <- list(population = population, I0 = shiny::reactive(2),
                  observation = shiny::reactive("all"), reporting = shiny::reactive(NA_real_),
                  latent = shiny::reactive(FALSE))
  shiny::testServer(planner_fit_server, args = list(state = state, data = answers,
                                                    tasks = tasks_here), {
    session$setInputs(fixed_trans_rate = NA, fixed_dispersion = NA, fixed_recov_rate = NA,
                      fixed_death_rate = NA, intervals = "wald", fit = 1)
    expect_null(state$fit_error)
    expect_equal(coef(state$fit$fit), coef(fit_epidemic(counts, S0 = 250, I0 = 2)))
    expect_length(session$returned$changed(), 0)
    changes <- list(
      data = list(change = function() state$data <- counts_step(counts[-10, ]),
                  undo = function() state$data <- uploaded, word = "^the data$"),
      population = list(change = function() population(300), undo = function() population(252),
                        word = "^the population \\(252 then, 300 now\\)$"),
      rate = list(change = function() session$setInputs(fixed_dispersion = 2),
                  undo = function() session$setInputs(fixed_dispersion = NA),
                  word = "^the rates held$"),
      intervals = list(change = function() session$setInputs(intervals = "profile"),
                       undo = function() session$setInputs(intervals = "wald"),
                       word = "^the intervals$"))
    for (name in names(changes)) {
      changes[[name]]$change()
      session$flushReact()
      expect_match(session$returned$changed(), changes[[name]]$word, label = name)
      expect_match(output$fit_stale$html, "Out of date: these estimates used other inputs",
                   label = name)
      changes[[name]]$undo()
      session$flushReact()
      expect_length(session$returned$changed(), 0)
      expect_null(output$fit_stale$html, label = name)
    }
  })
})

test_that("the fit module words the summary's notes on estimates at an edge and on convergence", {
  skip_if_not_installed("shiny")
  counts <- planner_counts()
  counts$deaths <- 0L
  cases <- list(
    no_deaths = list(counts = counts, population = 252, I0 = 2,
                     fixed = list(fixed_recov_rate = 0.3),
                     notes = paste("^Death rate \\(per ill person per day\\) is at 0:",
                                   "no death was counted\\.$")),
    degenerate = list(counts = data.frame(infections = c(2, 2, 3, 2)), population = 102, I0 = 2,
                      fixed = list(fixed_death_rate = 0, fixed_recov_rate = 0.3),
                      notes = c("^The fit did not settle on a clear answer: the standard error of",
                                "^What to do: hold the transmission rate or the dispersion")))
  for (name in names(cases)) {
    case <- cases[[name]]
    state <- shiny::reactiveValues(data = counts_step(case$counts), data_error = NULL,
                                   fit = NULL, fit_error = NULL, example = NULL)
    answers <- list(population = shiny::reactive(case$population),
                    I0 = shiny::reactive(case$I0), observation = shiny::reactive("all"),
                    reporting = shiny::reactive(NA_real_), latent = shiny::reactive(FALSE))
    shiny::testServer(planner_fit_server, args = list(state = state, data = answers,
                                                      tasks = tasks_here), {
      do.call(session$setInputs, c(list(intervals = "wald"), case$fixed, list(fit = 1)))
      expect_null(state$fit_error, label = name)
      notes <- state$fit$notes
      for (pattern in case$notes) expect_true(any(grepl(pattern, notes)), label = pattern)
      # No argument names or R code on the page.
      expect_false(any(grepl("`|[a-z]+_[a-z]+|\\(\\)", notes)), label = name)
      for (note in notes) expect_match(output$fit_notes$html, note, fixed = TRUE)
    })
  }
})

test_that("the plan module refuses a fit out of date, and its results go out of date with the fit's inputs", {
  skip_if_not_installed("shiny")
  old <- options(tivra.threads = 2)
  on.exit(options(old))
  counts <- planner_counts()
  data <- counts_step(counts)
  env <- new.env(parent = data$env)
  env$fit <- fit_epidemic(counts, S0 = 250, I0 = 2)
  state <- shiny::reactiveValues(data = data, fit = list(env = env, fit = env$fit), plan = NULL,
                                 plan_error = NULL, spread = NULL, spread_error = NULL,
                                 forecast = NULL, forecast_error = NULL)
  fit_inputs <- shiny::reactiveVal(list(data = data$code, observation = "all"))
  fit_changed <- shiny::reactiveVal("the data")
  fit_step <- list(inputs = fit_inputs, changed = fit_changed)
  shiny::testServer(planner_plan_server, args = list(state = state, fit = fit_step,
                                                     tasks = tasks_here), {
    session$setInputs(vac_cost = 1, death_cost = 50, inf_cost = 2, max_vac = 20, draws = 3,
                      seed = 1, forecast_days = 5, own_count = NA, forecast_draws = 0,
                      forecast_seed = 1, recommend = 1)
    expect_match(state$plan_error, "^The fit is out of date \\(the data changed since\\)")
    expect_null(state$plan)
    fit_changed(NULL)
    session$setInputs(recommend = 2)
    expect_null(state$plan_error)
    expected <- recommend_vaccination(env$fit, vac_cost = 1, death_cost = 50, inf_cost = 2,
                                      max_vac = 20)
    expect_identical(state$plan$env$recommendation$number, expected$number)
    session$setInputs(spread = 1)
    session$setInputs(forecast = 1)
    expect_null(state$spread_error)
    expect_null(state$forecast_error)
    expect_false(is.null(session$returned$spread()))
    expect_false(is.null(session$returned$forecast()))
    expect_length(session$returned$changed(), 0)

    # New data for the fit: the plan and what builds on it are of other inputs.
    fit_inputs(list(data = counts_step(counts[-10, ])$code, observation = "all"))
    session$flushReact()
    expect_identical(session$returned$changed(), "the data")
    expect_null(session$returned$spread())
    expect_null(session$returned$forecast())
    expect_match(output$plan_stale$html, "this plan used other inputs \\(the data changed")
    session$setInputs(forecast = 2)
    expect_match(state$forecast_error, "^The plan is out of date \\(the data changed since\\)")
    session$setInputs(spread = 2)
    expect_match(state$spread_error, "^The plan is out of date \\(the data changed since\\)")
  })
})

test_that("the report module's code and downloads hold only the steps of the inputs now", {
  skip_if_not_installed("shiny")
  step <- function(line) list(code = list(str2lang(line)), inputs = list(line = line))
  state <- shiny::reactiveValues(
    data = step("counts <- 1"), fit = c(step("fit <- 2"), list(table = data.frame(a = 1),
                                                                intervals = "wald")),
    plan = c(step("recommendation <- 3"), list(kind = "known")), report = NULL,
    report_error = NULL)
  fit_changed <- shiny::reactiveVal(NULL)
  plan_changed <- shiny::reactiveVal(NULL)
  spread <- shiny::reactiveVal(step("spread <- 4"))
  forecast <- shiny::reactiveVal(NULL)
  plan_step <- list(inputs = shiny::reactive(list(max_vac = 20)), changed = plan_changed,
                    spread = spread, forecast = forecast)
  shiny::testServer(planner_report_server, args = list(
    state = state, fit = list(changed = fit_changed), plan = plan_step, tasks = tasks_here), {
      expect_identical(session$returned$all_code(),
                       "counts <- 1\nfit <- 2\nrecommendation <- 3\nspread <- 4")
      waiting <- function(id) grepl(sprintf("id=\"%s_waiting\"", session$ns(id)),
                                    output$downloads$html, fixed = TRUE)
      expect_false(waiting("download_costs"))
      expect_true(waiting("download_plans"))
      forecast(step("plans <- 5"))
      spread(NULL)
      session$flushReact()
      expect_identical(session$returned$all_code(),
                       "counts <- 1\nfit <- 2\nrecommendation <- 3\nplans <- 5")
      expect_false(waiting("download_plans"))
      # A plan of other inputs: nothing after the fit is offered, and no report.
      plan_changed("the cost of a dose")
      session$flushReact()
      expect_false(waiting("download_estimates"))
      expect_true(all(vapply(c("download_costs", "download_rules", "download_plans"),
                             waiting, NA)))
      session$setInputs(make_report = 1)
      expect_match(state$report_error, "^Make an up-to-date recommendation first")
      fit_changed("the data")
      session$flushReact()
      expect_true(waiting("download_estimates"))
    })
})
