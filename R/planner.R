#' Plan vaccination in the browser
#'
#' Starts a local web app that goes from today's counts to today's decision,
#' in five steps: **Data** (upload a CSV of daily counts, or pick an
#' example), **Fit** ([fit_epidemic()], with intervals and its diagnostic
#' plot), **Plan** (the costs and the doses available per day, then
#' [recommend_vaccination()], the map of [chain_policy()] with today's state
#' marked, the best fixed rules of [evaluate_policies()] and how the
#' recommendation spreads over the parameter sets of [draw_parameters()]),
#' **Forecast** (what the recommendation leads to over the days ahead
#' against vaccinating nobody and against a count the user types:
#' [compare_plans()]' fan charts of the new cases and deaths and its table
#' of plans side by side) and **Report** (the results as CSV, and an HTML
#' report with the R code that reproduces it).
#'
#' The app runs on this machine and keeps the data here.  It holds no model
#' of its own: every number it shows comes from the package's exported
#' functions, called with the inputs shown, and the Report step lists those
#' calls, so the app and the R functions always agree.
#'
#' The Data step takes a CSV file as a spreadsheet or [utils::write.csv()]
#' saves it (the row names that write.csv() writes first are passed over),
#' of at most 2 MB and 20,000 rows.  It tells from the columns whether the
#' file holds daily counts or a line list, and the user confirms it.
#' Daily counts have a column `infections` (the new cases of each day) or
#' `infected` (the number ill on each day) and, optionally, `date` (one row
#' a day), `deaths` and `vaccinations`; an empty cell is a day not observed.
#' A line list has a row per case, with a column of onset dates and
#' optionally one of death dates and one of the cases each row stands for;
#' [case_counts()] turns it into daily counts.  Dates may be written
#' year-month-day, day/month/year or month/day/year; when both of the last
#' two read a file, the user chooses, and the page shows how the dates were
#' read.  The file is checked as soon as it is uploaded: each problem
#' (a count below zero, a missing day, a date that cannot be read) is listed
#' with its row, and the row is marked in the table.  The Data step also says
#' what the counts show: every new case, a share of them (held at a value or
#' estimated) or the numbers ill, and whether the model has a latent period
#' (the counts are then onsets).  Without deaths in the data, hold the death
#' rate or the recovery rate at a value in the Fit step.
#'
#' Every result carries the inputs it was computed with.  When an input
#' changes afterwards (the population, a rate held, the costs, the doses per
#' day) the result is marked out of date, and the steps after it (the
#' spread, the forecast, the report) refuse to build on it until it is
#' computed again.
#'
#' The long steps (the fit, the plan, the spread, the forecast and the HTML
#' report) run in an R process of their own, which finds the package in the
#' library this session loaded it from: the page shows how long the step has
#' run and a Cancel button, which ends that process at once.  A closed tab or
#' a reload ends the steps of its session and removes their files.  The
#' package's up-front checks stop a request that needs more memory than the
#' machine has before it starts, and the app says so.  With
#' `options(tivra.planner_background = FALSE)` the steps run in the app's
#' own R session instead, with no Cancel (an interrupt of that session still
#' stops them).
#'
#' The fixed rules beside the recommendation keep to the doses available per
#' day: a rule vaccinates a share of the susceptibles each day, which is
#' largest on the first day, so only the rules whose first day keeps to the
#' cap are compared, together with the rule that gives the cap itself.
#'
#' The Forecast step starts from the law of today's state the fit gives,
#' over as many days as the user asks (14 by default), and mixes the
#' forecasts over parameter sets the data allow (20 by default, 0 for the
#' estimate alone; the seed fixes them).  Each count today, the
#' recommendation's and the user's, is followed by the chain policy under
#' the Plan step's costs and doses available per day, so every plan it
#' compares keeps to the same cap; a count of the user's above the cap is
#' refused.  The table gives each plan's expected new cases, deaths, doses
#' and cost over the horizon, the cases and deaths it averts against
#' vaccinating nobody, with the range over the parameter sets, and the
#' chance the outbreak is over by the horizon's last day.
#'
#' The app needs the package shiny; the HTML report also needs rmarkdown and
#' pandoc.
#'
#' @param launch.browser Whether to open the app in the web browser; `FALSE`
#'   on a server, where the console tells the address.
#' @param port The port to listen on, a whole number from 1 to 65535, or
#'   `NULL` for the option `shiny.port`, else a random free port.
#' @param ... Further arguments of [shiny::runApp()], such as `host`
#'   (`"127.0.0.1"` by default: only this machine can connect).
#' @return Nothing useful: it returns when the app stops.
#' @seealso [fit_epidemic()], [recommend_vaccination()].
#' @examples
#' if (interactive()) {
#'   planner()
#' }
#' @export
planner <- function(launch.browser = interactive(), port = NULL, ...) {
  need_shiny("planner")
  launch.browser <- check_flag(launch.browser, "launch.browser")
  if (!is.null(port)) port <- check_whole(port, "port", 1L, 65535L)
  args <- list(...)
  if (is.null(args$host)) args$host <- "127.0.0.1"
  do.call(shiny::runApp, c(list(planner_app(), launch.browser = launch.browser,
                                port = port), args))
}

need_shiny <- function(fun) {
  if (!requireNamespace("shiny", quietly = TRUE)) {
    stop(sprintf(paste0("%s() needs the R package shiny: install it with ",
                        "install.packages(\"shiny\"), or on Debian and Ubuntu with ",
                        "`apt install r-cran-shiny`."), fun), call. = FALSE)
  }
}

planner_app <- function() {
  need_shiny("planner")
  shiny::shinyApp(planner_ui(), planner_server)
}

planner_ui <- function() {
  examples <- planner_examples()
  example_choices <- stats::setNames(names(examples),
                                     vapply(examples, function(e) e$label, ""))
  sources <- c("An example" = "example", "A file of daily counts (a row a day)" = "counts",
               "A file with a row per case (a line list)" = "line_list")
  rate_input <- function(name, label) shiny::numericInput(paste0("fixed_", name), label, NA, min = 0)
  shiny::fluidPage(
    lang = "en",
    shiny::tags$head(
      shiny::tags$meta(name = "viewport", content = "width=device-width, initial-scale=1"),
      shiny::tags$style(shiny::HTML(
      ".planner-error { color: #a50f15; font-weight: bold; white-space: pre-wrap; }",
      ".planner-note { color: #7f4f00; }",
      ".planner-stale { background: #f8d7da; padding: 0.5em 1em; margin-bottom: 0.5em; }",
      "#recommendation { font-size: 1.3em; margin: 0.5em 0; }",
      ".planner-busy { background: #fff3cd; padding: 0.5em 1em; margin-bottom: 0.5em; }",
      ".planner-table { overflow-x: auto; max-width: 100%; }",
      ".planner-table table { width: auto; }",
      "tr.planner-problem td { background: #f8d7da; }",
      "pre { white-space: pre-wrap; word-break: break-word; }",
      "img { max-width: 100%; height: auto; }",
      ".planner-downloads .btn { margin: 0 0.5em 0.5em 0; }",
      "@media (max-width: 600px) { .planner-table table { font-size: 0.85em; } }"))),
    shiny::titlePanel("tivra planner: from today's counts to today's decision"),
    shiny::uiOutput("busy"),
    shiny::tabsetPanel(
      id = "step",
      shiny::tabPanel(
        "1 Data", value = "data",
        shiny::sidebarLayout(
          shiny::sidebarPanel(
            shiny::radioButtons("source", "Data", sources),
            shiny::conditionalPanel(
              "input.source == 'example'",
              shiny::selectInput("example", "Example", example_choices, selectize = FALSE),
              shiny::actionButton("load_example", "Load the example")),
            shiny::conditionalPanel(
              "input.source != 'example'",
              shiny::fileInput("csv", "CSV file", accept = c(".csv", "text/csv")),
              shiny::helpText(sprintf("Files of %s.", limits_text())),
              shiny::helpText("Daily counts: a column \"infections\" (new cases of each",
                              "day) or \"infected\" (the number ill on each day),",
                              "and if you have them \"date\" (a row a day), \"deaths\" and",
                              "\"vaccinations\"; an empty cell is a day not observed.",
                              "A line list: a row per case with its date of onset.")),
            shiny::conditionalPanel(
              "input.source == 'line_list'",
              shiny::selectInput("onset", "Date each case fell ill (onset)", character(),
                                 selectize = FALSE),
              shiny::selectInput("death", "Date of death (none: deaths not recorded)",
                                 character(), selectize = FALSE),
              shiny::selectInput("count", "Cases each row stands for (none: one each)",
                                 character(), selectize = FALSE)),
            shiny::conditionalPanel(
              "output.dates_ambiguous",
              shiny::radioButtons("date_order", "The dates are written",
                                  c("day/month/year (01/04/2026 is 1 April 2026)" = "dmy",
                                    "month/day/year (01/04/2026 is 4 January 2026)" = "mdy"))),
            shiny::numericInput("population", "Population (everyone at risk, people)", 403,
                                min = 1, step = 1),
            shiny::conditionalPanel(
              "input.source != 'line_list'",
              shiny::numericInput("I0", "Infected before the first day (people)", 3, min = 0,
                                  step = 1)),
            shiny::radioButtons("observation", "What the counts show",
                                c("Every new case" = "all",
                                  "A share of the new cases" = "share",
                                  "The number ill each day (column \"infected\")" = "ill")),
            shiny::conditionalPanel(
              "input.observation != 'all'",
              shiny::numericInput("reporting",
                                  "Share seen, above 0 and at most 1 (blank: estimate it)",
                                  NA, min = 0, max = 1, step = 0.05)),
            shiny::checkboxInput("latent", paste("A latent period: the counts are onsets, and",
                                                 "the newly infected turn infectious later"),
                                 FALSE)),
          shiny::mainPanel(
            shiny::uiOutput("data_error"),
            shiny::uiOutput("data_summary"),
            shiny::uiOutput("data_problems"),
            shiny::plotOutput("counts_plot", height = "auto"),
            shiny::uiOutput("counts_table")))),
      shiny::tabPanel(
        "2 Fit", value = "fit",
        shiny::sidebarLayout(
          shiny::sidebarPanel(
            shiny::helpText("Hold a rate at a value known from elsewhere (blank: estimate",
                            "it). Rates are per day: a recovery rate of 0.25, with no",
                            "deaths, means about 4.5 days ill."),
            rate_input("trans_rate", parameter_words[["trans_rate"]]),
            rate_input("dispersion", parameter_words[["dispersion"]]),
            rate_input("recov_rate", parameter_words[["recov_rate"]]),
            rate_input("death_rate", parameter_words[["death_rate"]]),
            shiny::conditionalPanel(
              "input.latent", rate_input("latent_rate", parameter_words[["latent_rate"]])),
            shiny::radioButtons("intervals", "95% intervals",
                                c("Quick (from the curvature of the likelihood)" = "wald",
                                  "Profile likelihood (slower)" = "profile")),
            shiny::actionButton("fit", "Fit", class = "btn-primary")),
          shiny::mainPanel(
            shiny::uiOutput("fit_error"),
            shiny::uiOutput("fit_stale"),
            shiny::uiOutput("estimates"),
            shiny::uiOutput("fit_notes"),
            shiny::uiOutput("fit_plot_heading"),
            shiny::plotOutput("fit_plot", height = "auto")))),
      shiny::tabPanel(
        "3 Plan", value = "plan",
        shiny::sidebarLayout(
          shiny::sidebarPanel(
            shiny::numericInput("vac_cost", "Cost of a dose (cost units)", 1, min = 0),
            shiny::numericInput("death_cost", "Cost of a death (cost units)", 50, min = 0),
            shiny::numericInput("inf_cost", "Cost of a day of illness (cost units)", 2, min = 0),
            shiny::numericInput("max_vac", "Doses available per day (blank: no limit)", NA,
                                min = 0, step = 1),
            shiny::actionButton("recommend", "Recommend", class = "btn-primary"),
            shiny::hr(),
            shiny::numericInput("draws", "Parameter sets for the spread", 20, min = 1,
                                max = 1000, step = 1),
            shiny::numericInput("seed", "Random seed (the same seed gives the same sets)", 1,
                                step = 1),
            shiny::actionButton("spread", "Spread over parameter sets")),
          shiny::mainPanel(
            shiny::uiOutput("plan_error"),
            shiny::uiOutput("plan_stale"),
            shiny::uiOutput("recommendation"),
            shiny::uiOutput("runners_up"),
            shiny::uiOutput("plan_notes"),
            shiny::plotOutput("policy_plot", height = "auto"),
            shiny::fluidRow(
              shiny::column(6, shiny::h4("Best fixed rules from the most likely state"),
                            shiny::uiOutput("rules_note"),
                            shiny::uiOutput("rules")),
              shiny::column(6, shiny::uiOutput("spread_error"),
                            shiny::uiOutput("spread_stale"),
                            shiny::uiOutput("spread_heading"),
                            shiny::uiOutput("spread")))))),
      shiny::tabPanel(
        "4 Forecast", value = "forecast",
        # The settings sit above, so that three charts side by side get the
        # page's whole width.
        shiny::wellPanel(
          shiny::fluidRow(
            shiny::column(3, shiny::numericInput("forecast_days", "Days ahead to forecast (days)",
                                                 14, min = 1, max = 365, step = 1)),
            shiny::column(3, shiny::numericInput(
              "own_count", "Your own count to vaccinate today, to compare (people; blank: none)",
              NA, min = 0, step = 1)),
            shiny::column(3, shiny::numericInput(
              "forecast_draws", "Parameter sets mixed in (0: the estimate alone)", 20,
              min = 0, max = 1000, step = 1)),
            shiny::column(3, shiny::numericInput(
              "forecast_seed", "Random seed of the forecast (the same seed gives the same sets)",
              1, step = 1))),
          shiny::uiOutput("forecast_cap_note"),
          shiny::actionButton("forecast", "Forecast", class = "btn-primary")),
        shiny::uiOutput("forecast_error"),
        shiny::uiOutput("forecast_stale"),
        shiny::uiOutput("forecast_headline"),
        shiny::plotOutput("forecast_cases_plot", height = "auto"),
        shiny::plotOutput("forecast_deaths_plot", height = "auto"),
        shiny::uiOutput("plans")),
      shiny::tabPanel(
        "5 Report", value = "report",
        shiny::br(),
        shiny::uiOutput("report_error"),
        shiny::div(class = "planner-downloads", shiny::uiOutput("downloads", inline = TRUE)),
        shiny::h4("The R code of these results"),
        shiny::verbatimTextOutput("code"))))
}

error_ui <- function(message) {
  if (is.null(message)) return(NULL)
  shiny::div(class = "planner-error", role = "alert", message)
}

notes_ui <- function(notes) {
  if (!length(notes)) return(NULL)
  shiny::div(class = "planner-note", shiny::tags$ul(lapply(notes, shiny::tags$li)))
}

# A table as HTML, one page of it, the rows with a problem marked.
table_ui <- function(table, rows = seq_len(nrow(table)), marked = integer(), id = NULL,
                     numbered = FALSE) {
  cells <- lapply(table[rows, , drop = FALSE], function(column) {
    if (inherits(column, "Date")) format(column) else as.character(column)
  })
  body <- lapply(seq_along(rows), function(k) {
    shiny::tags$tr(class = if (rows[k] %in% marked) "planner-problem",
                   if (numbered) shiny::tags$td(rows[k]),
                   lapply(cells, function(column) shiny::tags$td(
                     if (is.na(column[k])) "" else column[k])))
  })
  shiny::div(class = "planner-table", shiny::tags$table(
    id = id, class = "table table-condensed table-striped",
    shiny::tags$thead(shiny::tags$tr(if (numbered) shiny::tags$th("Row"),
                                     lapply(names(table), shiny::tags$th))),
    shiny::tags$tbody(body)))
}

page_rows <- 20L

# What differs between the inputs a result was computed with and those
# now, in words.
input_words <- c(
  data = "the data", population = "the population", I0 = "the infected before the first day",
  fixed = "the rates held", observation = "what the counts show",
  reporting = "the share seen", latent = "the latent period", intervals = "the intervals",
  vac_cost = "the cost of a dose", death_cost = "the cost of a death",
  inf_cost = "the cost of a day of illness", max_vac = "the doses available per day",
  draws = "the parameter sets", seed = "the random seed",
  forecast_days = "the days ahead", own_count = "your own count",
  forecast_draws = "the forecast's parameter sets", forecast_seed = "the forecast's seed")

changed_inputs <- function(then, now) {
  names <- union(names(then), names(now))
  changed <- names[!vapply(names, function(n) identical(then[[n]], now[[n]]), NA)]
  shown <- function(v) {
    if (!is.numeric(v) || length(v) != 1) return(NULL)
    if (is.na(v)) "blank" else format_sig(v, 6)
  }
  vapply(changed, function(n) {
    was <- shown(then[[n]])
    is <- shown(now[[n]])
    word <- if (n %in% names(input_words)) input_words[[n]] else n
    if (is.null(was) || is.null(is)) word else sprintf("%s (%s then, %s now)", word, was, is)
  }, "", USE.NAMES = FALSE)
}

stale_ui <- function(what, changed, again) {
  if (!length(changed)) return(NULL)
  shiny::div(class = "planner-stale", role = "status", sprintf(
    "Out of date: %s used other inputs (%s changed since). Press %s again.", what,
    paste(changed, collapse = ", "), again))
}

# A plot's size from the width the browser gives it.  Below `least`
# pixels the package's plots have no room for their margins, so a phone
# gets one drawn that wide, which the page scales to the screen.
plot_width <- function(session, id, least) {
  function() {
    width <- session$clientData[[paste0("output_", id, "_width")]]
    if (is.null(width) || width <= 0) width <- 600
    max(least, width)
  }
}

plot_height <- function(session, id, ratio, most, least = 0) {
  width <- plot_width(session, id, least)
  function() max(260, min(most, round(ratio * width())))
}

# Each step keeps its code, the inputs it was computed with and the
# environment it ran in; a later step runs in a child of the one before,
# so the report can replay them all.
planner_server <- function(input, output, session) {
  state <- shiny::reactiveValues(data = NULL, fit = NULL, plan = NULL, spread = NULL,
                                 forecast = NULL, report = NULL, data_error = NULL,
                                 fit_error = NULL, plan_error = NULL, spread_error = NULL,
                                 forecast_error = NULL, report_error = NULL,
                                 task = NULL, example = NULL, page = 1L)
  examples <- planner_examples()
  background <- !isFALSE(getOption("tivra.planner_background"))
  folder <- tempfile("tivra-planner")
  dir.create(folder)

  # A closed tab or a reload ends what it started, and leaves no files.
  session$onSessionEnded(function() {
    current <- shiny::isolate(state$task)
    if (!is.null(current)) task_cancel(current$task)
    unlink(folder, recursive = TRUE)
  })

  # One long step at a time, in a process of its own unless the option
  # says otherwise; `finish` takes its run as run_code() gives it, once the
  # bindings it made are in `env`.
  run_step <- function(what, code, env, finish) {
    if (!background) {
      finish(shiny::withProgress(message = what, value = 0.3, run_code(code, env)))
    } else {
      state$task <- list(task = task_start(code, env), what = what, env = env,
                         finish = finish)
    }
  }
  # A second request while one works would build on results about to change.
  busy_message <- function() {
    if (is.null(state$task)) return(NULL)
    sprintf("Wait for the step under way (%s) to finish, or cancel it.", state$task$what)
  }

  shiny::observe({
    current <- state$task
    if (is.null(current)) return()
    shiny::invalidateLater(200)
    result <- task_poll(current$task)
    if (is.null(result)) return()
    state$task <- NULL
    list2env(result$values, envir = current$env)
    current$finish(result$run)
  })

  output$busy <- shiny::renderUI({
    if (is.null(state$task)) return(NULL)
    shiny::div(class = "planner-busy", role = "status",
               shiny::textOutput("busy_time", inline = TRUE), " ",
               shiny::actionButton("cancel", "Cancel", class = "btn-warning btn-sm"))
  })
  output$busy_time <- shiny::renderText({
    current <- state$task
    shiny::req(current)
    shiny::invalidateLater(1000)
    sprintf("%s: %.0f s so far.", current$what, task_seconds(current$task))
  })

  shiny::observeEvent(input$cancel, {
    current <- state$task
    if (is.null(current)) return()
    task_cancel(current$task)
    state$task <- NULL
    current$finish(list(error = sprintf("Cancelled: %s.", current$what), said = character()))
  })

  planner_data_server(input, output, session, state, examples)

  observation <- function() if (is.null(input$observation)) "all" else input$observation
  reporting <- function() {
    if (is.numeric(input$reporting) && length(input$reporting) == 1) {
      as.numeric(input$reporting)
    } else {
      NA_real_
    }
  }
  latent <- function() isTRUE(input$latent)
  fixed_rates <- function() {
    values <- list(trans_rate = input$fixed_trans_rate, dispersion = input$fixed_dispersion,
                   recov_rate = input$fixed_recov_rate, death_rate = input$fixed_death_rate,
                   latent_rate = if (latent()) input$fixed_latent_rate)
    lapply(Filter(function(v) is.numeric(v) && length(v) == 1 && !is.na(v), values),
           as.numeric)
  }
  # The browser sends whole numbers as integers; doubles read better in the
  # code (50, not 50L).
  costs <- function() {
    lapply(list(vac_cost = input$vac_cost, death_cost = input$death_cost,
                inf_cost = input$inf_cost), as.numeric)
  }
  doses <- function() {
    if (is.numeric(input$max_vac) && !is.na(input$max_vac)) as.numeric(input$max_vac) else Inf
  }

  # The inputs each step reads, now: a result whose inputs differ is out
  # of date, and the steps after it refuse to build on it.
  fit_inputs <- shiny::reactive({
    line_list <- isTRUE(state$data$line_list)
    list(data = state$data$code,
         population = if (!line_list) as.numeric(input$population),
         I0 = if (!line_list) as.numeric(input$I0),
         fixed = fixed_rates(), observation = observation(), reporting = reporting(),
         latent = latent(), intervals = input$intervals)
  })
  plan_inputs <- shiny::reactive(c(fit_inputs(), costs(), list(max_vac = doses())))
  spread_inputs <- shiny::reactive(c(plan_inputs(), list(draws = as.numeric(input$draws),
                                                         seed = as.numeric(input$seed))))
  changed <- function(result, now) if (!is.null(result)) changed_inputs(result$inputs, now)
  fit_changed <- shiny::reactive(changed(state$fit, fit_inputs()))
  plan_changed <- shiny::reactive(changed(state$plan, plan_inputs()))
  forecast_inputs <- shiny::reactive(c(plan_inputs(), list(
    forecast_days = as.numeric(input$forecast_days), own_count = as.numeric(input$own_count),
    forecast_draws = as.numeric(input$forecast_draws),
    forecast_seed = as.numeric(input$forecast_seed))))
  forecast_changed <- shiny::reactive(changed(state$forecast, forecast_inputs()))
  spread_changed <- shiny::reactive({
    if (!is.null(state$spread)) changed_inputs(state$spread$inputs[names(plan_inputs())],
                                               plan_inputs())
  })

  output$fit_stale <- shiny::renderUI(stale_ui("these estimates", fit_changed(), "Fit"))
  output$plan_stale <- shiny::renderUI(stale_ui("this plan", plan_changed(), "Recommend"))
  output$spread_stale <- shiny::renderUI(stale_ui("this spread", spread_changed(),
                                                  "Spread over parameter sets"))
  output$forecast_stale <- shiny::renderUI(stale_ui("this forecast", forecast_changed(),
                                                    "Forecast"))

  shiny::observeEvent(input$fit, {
    if (!is.null(state$fit_error <- busy_message())) return()
    data <- state$data
    if (is.null(data) || (is.null(data$code) && is.null(data$problems) &&
                          is.null(state$data_error))) {
      state$fit_error <- "Load an example or upload a file first (step 1)."
      return()
    }
    if (is.null(data$code)) {
      state$fit_error <- "The data have a problem to fix first: see step 1."
      return()
    }
    if (!data$line_list && !(is_count(input$population) && is_count(input$I0) &&
                               input$population > input$I0)) {
      state$fit_error <- paste("Enter the population (everyone at risk) and the infected",
                               "before the first day in step 1: whole numbers of people,",
                               "the population the larger.")
      return()
    }
    inputs <- fit_inputs()
    code <- planner_fit_code(data$line_list, input$population, input$I0,
                             fixed_rates(), observation(), reporting(), latent())
    intervals <- input$intervals
    # The intervals are part of the step (profiles take time), not of its code.
    table_code <- bquote(.fit_table <- .(planner_fit_table)(fit, .(intervals)))
    env <- new.env(parent = data$env)
    run_step(
      sprintf("Fitting the model, with %s intervals",
              if (intervals == "wald") "quick" else "profile likelihood"),
      c(code, table_code), env, function(run) {
        state$fit_error <- if (!is.null(run$error)) plain_words(run$error)
        if (is.null(run$error)) {
          state$fit <- list(code = code, env = env, fit = env$fit, table = env$.fit_table,
                            intervals = intervals, inputs = inputs,
                            notes = planner_fit_notes(env$fit, run$said, env$.fit_table))
        }
      })
  })

  output$fit_error <- shiny::renderUI(error_ui(state$fit_error))
  output$estimates <- shiny::renderUI({
    shiny::req(state$fit)
    shiny::tagList(table_ui(fit_table_words(state$fit$table), id = "estimates_table"),
                   lapply(fit_meaning(state$fit$fit$parameters), shiny::p, class = "fit-meaning"))
  })
  output$fit_notes <- shiny::renderUI(notes_ui(state$fit$notes))
  output$fit_plot_heading <- shiny::renderUI({
    shiny::req(state$fit)
    shiny::h4("The counts of each day and what the fitted model expects of them")
  })
  output$fit_plot <- shiny::renderPlot({
    shiny::req(state$fit)
    # Larger type than the default: the three panels share the width.
    graphics::par(ps = 16)
    plot(state$fit$fit, main = " ")
  }, width = plot_width(session, "fit_plot", 560),
  height = plot_height(session, "fit_plot", 0.6, 420, 560), res = 72,
  alt = shiny::reactive({
    if (is.null(state$fit)) return("No fit yet.")
    "The counts of each day beside what the fitted model expects of them, with its range."
  }))

  shiny::observeEvent(input$recommend, {
    if (!is.null(state$plan_error <- busy_message())) return()
    if (is.null(state$fit)) {
      state$plan_error <- "Fit the model first (step 2)."
      return()
    }
    if (length(fit_changed())) {
      state$plan_error <- sprintf(paste("The fit is out of date (%s changed since): press Fit",
                                        "in step 2 again first."),
                                  paste(fit_changed(), collapse = ", "))
      return()
    }
    inputs <- plan_inputs()
    code <- planner_plan_code(costs(), doses())
    env <- new.env(parent = state$fit$env)
    run_step(
      "Solving the chain policy and the fixed rules", code, env, function(run) {
        state$plan_error <- if (!is.null(run$error)) plain_words(run$error)
        if (is.null(run$error)) {
          state$plan <- list(code = code, env = env, notes = plain_words(unique(run$said)),
                             kind = env$kind, inputs = inputs)
        }
      })
  })

  output$plan_error <- shiny::renderUI(error_ui(state$plan_error))
  output$recommendation <- shiny::renderUI({
    shiny::req(state$plan)
    rec <- state$plan$env$recommendation
    today <- state$data$counts$date
    when <- if (!is.null(today)) format(today[length(today)]) else
      sprintf("day %d of the data", rec$time)
    shiny::tagList(
      shiny::div(id = "recommendation",
                 "Vaccinate ", shiny::tags$strong(id = "rec_number", rec$number, .noWS = "outside"),
                 sprintf(" today (%s): expected cost ", when),
                 shiny::tags$strong(id = "rec_cost", cost_text(rec$cost), .noWS = "outside"),
                 sprintf("; vaccinating nobody: %s.", cost_text(rec$no_vaccination))),
      shiny::p("State now: ", state_text(rec)),
      if (nrow(rec$runners_up)) shiny::h4("Next best counts"))
  })
  output$runners_up <- shiny::renderUI({
    shiny::req(state$plan)
    up <- state$plan$env$recommendation$runners_up
    if (!nrow(up)) return(NULL)
    table_ui(data.frame(check.names = FALSE, "Vaccinate today" = up$u,
                        "Expected cost" = format_sig(up$cost, 6),
                        "More than the best" = format_sig(up$difference, 3)))
  })
  output$plan_notes <- shiny::renderUI(notes_ui(state$plan$notes))
  output$policy_plot <- shiny::renderPlot({
    shiny::req(state$plan)
    env <- state$plan$env
    eval(planner_policy_plot_code(state$plan$kind), env)
  }, width = plot_width(session, "policy_plot", 480),
  height = plot_height(session, "policy_plot", 0.85, 520, 480), res = 72,
  alt = shiny::reactive({
    if (is.null(state$plan)) return("No plan yet.")
    env <- state$plan$env
    sprintf(paste("Map of how many to vaccinate in each state of susceptibles and ill under",
                  "the chain policy; today's most likely state, %d ill and %d susceptible,",
                  "is marked."), as.integer(env$likely_I), as.integer(env$S))
  }))
  output$rules_note <- shiny::renderUI({
    shiny::req(state$plan)
    cap <- state$plan$inputs$max_vac
    shiny::helpText(if (is.finite(cap)) sprintf(paste(
      "Each vaccinates a share of the susceptibles every day while more remain than its",
      "threshold; only rules that keep to the %s doses available per day are compared."),
      format(cap)) else paste("Each vaccinates a share of the susceptibles every day while",
                               "more remain than its threshold."))
  })
  output$rules <- shiny::renderUI({
    shiny::req(state$plan)
    table_ui(best_rules(state$plan$env$rules, state$plan$env$S), id = "rules_table")
  })

  # Why a step that builds on the plan cannot do so now, or NULL.
  after_plan <- function(what) {
    if (is.null(state$plan)) return("Make the recommendation first (step 3).")
    if (length(plan_changed())) {
      sprintf(paste("The plan is out of date (%s changed since): press Recommend in step 3",
                    "again first, so that the %s and the plan use the same inputs."),
              paste(plan_changed(), collapse = ", "), what)
    }
  }

  shiny::observeEvent(input$spread, {
    if (!is.null(state$spread_error <- busy_message())) return()
    if (!is.null(state$spread_error <- after_plan("spread"))) return()
    if (state$plan$kind == "latent") {
      state$spread_error <- paste("The spread over parameter sets solves the chain without a",
                                  "latent period, so it is not offered for this fit.")
      return()
    }
    if (!is_count(input$draws) || input$draws < 1 || input$draws > 1000 ||
        !is_count(input$seed)) {
      state$spread_error <- paste("The parameter sets must be a whole number from 1 to 1000,",
                                  "and the seed a whole number.")
      return()
    }
    inputs <- spread_inputs()
    code <- planner_spread_code(state$plan$inputs[c("vac_cost", "death_cost", "inf_cost")],
                                state$plan$inputs$max_vac, as.numeric(input$draws),
                                as.numeric(input$seed))
    env <- new.env(parent = state$plan$env)
    run_step(
      sprintf("Solving the chain policy under %s parameter sets", format(input$draws)), code,
      env, function(run) {
        state$spread_error <- if (!is.null(run$error)) plain_words(run$error)
        if (is.null(run$error)) state$spread <- list(code = code, env = env, inputs = inputs)
      })
  })
  output$spread_error <- shiny::renderUI(error_ui(state$spread_error))
  output$spread_heading <- shiny::renderUI({
    shiny::req(state$spread)
    plan <- state$plan$env
    shiny::h4(sprintf(paste("What the chain policy vaccinates today at the most likely state",
                            "(%d ill, %d susceptible) under %d parameter sets the data allow"),
                      as.integer(plan$likely_I), as.integer(plan$S),
                      nrow(state$spread$env$draws)))
  })
  output$spread <- shiny::renderUI({
    shiny::req(state$spread)
    table_ui(spread_table(state$spread$env$spread), id = "spread_table")
  })

  output$forecast_cap_note <- shiny::renderUI({
    cap <- if (!is.null(state$plan)) state$plan$inputs$max_vac else doses()
    shiny::helpText(paste(
      "Each count today is followed by the policy map of step 3, with its costs",
      if (is.finite(cap)) sprintf("and at most %s doses a day (the doses available per day).",
                                  format(cap)) else "and no limit on the doses a day."))
  })

  shiny::observeEvent(input$forecast, {
    if (!is.null(state$forecast_error <- busy_message())) return()
    if (!is.null(state$forecast_error <- after_plan("forecast"))) return()
    plan <- state$plan
    settings <- forecast_settings(input$forecast_days, input$own_count, input$forecast_draws,
                                  input$forecast_seed, plan$inputs$max_vac)
    if (is.character(settings)) {
      state$forecast_error <- settings
      return()
    }
    inputs <- forecast_inputs()
    code <- planner_forecast_code(plan$inputs[c("vac_cost", "death_cost", "inf_cost")],
                                  plan$inputs$max_vac, settings$days, settings$own,
                                  settings$draws, settings$seed)
    titles <- forecast_titles(plan$env$recommendation$number, settings$own)
    quantity <- forecast_quantity(plan$inputs$observation)
    env <- new.env(parent = plan$env)
    run_step(
      sprintf("Forecasting %s days ahead under %d plans", format(settings$days),
              length(titles)), code, env, function(run) {
        state$forecast_error <- if (!is.null(run$error)) {
          forecast_error_words(run$error, settings$draws)
        }
        if (is.null(run$error)) {
          state$forecast <- list(code = code, env = env, inputs = inputs, titles = titles,
                                 quantity = quantity, days = settings$days,
                                 number = plan$env$recommendation$number,
                                 notes = plain_words(unique(run$said)))
        }
      })
  })
  output$forecast_error <- shiny::renderUI(error_ui(state$forecast_error))
  output$forecast_headline <- shiny::renderUI({
    shiny::req(state$forecast)
    f <- state$forecast
    forecast_headline(f$env$plans, f$days, f$number, f$notes)
  })
  forecast_plot <- function(id, quantity) {
    shiny::renderPlot({
      shiny::req(state$forecast)
      f <- state$forecast
      columns <- if (plot_width(session, id, 320)() < 700) 1L else length(f$titles)
      eval(planner_forecast_plot_code(quantity(f), f$titles, columns), f$env)
    }, width = plot_width(session, id, 320), height = function() {
      width <- plot_width(session, id, 320)()
      n <- if (is.null(state$forecast)) 3L else length(state$forecast$titles)
      if (width < 700) n * max(240, min(360, round(0.7 * width))) else
        max(280, min(420, round(width / n)))
    }, res = 72, alt = shiny::reactive({
      if (is.null(state$forecast)) return("No forecast yet.")
      forecast_alt(state$forecast$env$plans, state$forecast$titles, quantity(state$forecast),
                   state$forecast$days)
    }))
  }
  output$forecast_cases_plot <- forecast_plot("forecast_cases_plot", function(f) f$quantity)
  output$forecast_deaths_plot <- forecast_plot("forecast_deaths_plot", function(f) "deaths")
  output$plans <- shiny::renderUI({
    shiny::req(state$forecast)
    f <- state$forecast
    plans <- f$env$plans
    shiny::tagList(
      shiny::h4(sprintf("The plans side by side over the next %s days", format(f$days))),
      table_ui(plans_table(plans, f$titles, forecast_by_text(plans, f$days)),
               id = "plans_table"),
      shiny::helpText(plans_note(plans)))
  })

  # The results that go together: the plan and, when they were made with
  # the same inputs, the spread and the forecast.
  current_steps <- shiny::reactive({
    spread <- if (!is.null(state$spread) && !length(spread_changed())) state$spread
    forecast <- if (!is.null(state$forecast) && !length(forecast_changed())) state$forecast
    list(data = state$data, fit = state$fit, plan = state$plan, spread = spread,
         forecast = forecast)
  })
  all_code <- shiny::reactive({
    code <- unlist(lapply(current_steps(), function(s) s$code), recursive = FALSE)
    if (!length(code)) return("")
    code_text(code)
  })
  output$code <- shiny::renderText(all_code())

  ready <- function() {
    !is.null(state$plan) && !length(fit_changed()) && !length(plan_changed())
  }
  report_inputs <- shiny::reactive(list(plan = plan_inputs(),
                                        spread = current_steps()$spread$inputs,
                                        forecast = current_steps()$forecast$inputs))
  report_ready <- function() {
    !is.null(state$report) && identical(state$report$inputs, report_inputs())
  }

  shiny::observeEvent(input$make_report, {
    if (!is.null(state$report_error <- busy_message())) return()
    if (!ready()) {
      state$report_error <- paste("Make an up-to-date recommendation first (steps 2 and 3):",
                                  "the report shows the fit and the plan of the same inputs.")
      return()
    }
    steps <- current_steps()
    inputs <- report_inputs()
    dir <- file.path(folder, "report")
    unlink(dir, recursive = TRUE)
    dir.create(dir)
    rmd <- report_source(lapply(steps, function(s) s$code), state$fit$intervals, dir,
                         state$plan$kind, forecast_plots(steps$forecast))
    run_step("Writing the report (it runs the code again)",
             list(bquote(rmarkdown::render(.(rmd), output_dir = .(dir), quiet = TRUE,
                                           envir = new.env(parent = globalenv())))),
             new.env(parent = globalenv()), function(run) {
               state$report_error <- if (!is.null(run$error)) {
                 paste("The report could not be written:", plain_words(run$error))
               }
               file <- file.path(dir, "report.html")
               if (is.null(run$error) && file.exists(file)) {
                 state$report <- list(file = file, inputs = inputs)
               }
             })
  })
  output$report_error <- shiny::renderUI(error_ui(state$report_error))

  # A download is offered only once there is something to download.
  output$downloads <- shiny::renderUI({
    offer <- function(id, label, ok, why) {
      if (ok) return(shiny::downloadButton(id, label))
      shiny::tags$button(class = "btn btn-default", disabled = NA, title = why,
                         id = paste0(id, "_waiting"), label)
    }
    fitted <- !is.null(state$fit) && !length(fit_changed())
    planned <- ready()
    forecast <- planned && !is.null(current_steps()$forecast)
    shiny::tagList(
      offer("download_estimates", "Estimates (CSV)", fitted, "Fit the model first."),
      offer("download_costs", "Cost of each count today (CSV)", planned,
            "Make the recommendation first."),
      offer("download_rules", "Fixed rules (CSV)", planned, "Make the recommendation first."),
      offer("download_plans", "Plans side by side (CSV)", forecast,
            "Make an up-to-date forecast first (step 4)."),
      if (!report_supported()) {
        shiny::helpText("The HTML report needs the R package rmarkdown and pandoc.")
      } else if (report_ready()) {
        shiny::downloadButton("download_report", "HTML report")
      } else {
        shiny::actionButton("make_report", "Write the HTML report",
                            class = if (planned) "btn-primary")
      },
      if (!planned) shiny::helpText("The downloads are ready once steps 2 and 3 are done."))
  })

  csv_download <- function(table, name) {
    shiny::downloadHandler(filename = function() paste0("tivra-", name, ".csv"),
                           content = function(file) utils::write.csv(table(), file,
                                                                     row.names = FALSE))
  }
  output$download_estimates <- csv_download(function() {
    shiny::req(state$fit)
    state$fit$table
  }, "estimates")
  output$download_costs <- csv_download(function() {
    shiny::req(state$plan)
    state$plan$env$recommendation$costs
  }, "costs")
  output$download_rules <- csv_download(function() {
    shiny::req(state$plan)
    as.data.frame(state$plan$env$rules)[c("vac_frac", "stop_thresh", "mean_cost")]
  }, "rules")
  output$download_plans <- csv_download(function() {
    shiny::req(current_steps()$forecast)
    as.data.frame(current_steps()$forecast$env$plans)
  }, "plans")
  output$download_report <- shiny::downloadHandler(
    filename = function() "tivra-planner-report.html",
    content = function(file) {
      shiny::req(state$report)
      file.copy(state$report$file, file, overwrite = TRUE)
    })
}

# The forecast's settings as numbers, or in words why they cannot be used.
forecast_settings <- function(days, own, draws, seed, max_vac) {
  blank <- is.null(own) || length(own) == 1 && is.na(own)
  if (!is_count(days) || days < 1 || days > 365) {
    return("The days ahead must be a whole number from 1 to 365.")
  }
  if (!blank && !is_count(own)) {
    return("Your own count must be a whole number of people, or blank.")
  }
  if (!blank && own > max_vac) {
    return(sprintf(paste("Your own count (%s) is more than the %s doses available per day:",
                         "enter at most %s, or change the doses in step 3."),
                   format(own), format(max_vac), format(max_vac)))
  }
  if (!is_count(draws) || draws > 1000) {
    return(paste("The parameter sets must be a whole number from 0 (the estimate alone)",
                 "to 1000."))
  }
  if (!is_count(seed)) return("The random seed must be a whole number.")
  list(days = as.numeric(days), own = if (blank) NA_real_ else as.numeric(own),
       draws = as.numeric(draws), seed = as.numeric(seed))
}

# Parameter sets are drawn with the estimates' standard errors, which a fit
# that does not pin them down lacks: the way out is the estimate alone.
forecast_error_words <- function(message, draws) {
  if (draws > 0 && grepl("cannot be drawn from", message, fixed = TRUE)) {
    return(paste("The data do not pin the estimates down, so the forecast can mix in no",
                 "parameter sets: set them to 0 to forecast at the estimate alone."))
  }
  plain_words(message)
}

# The last day of the forecast in the data's terms.
forecast_by_text <- function(plans, days) {
  dates <- attr(plans, "forecasts")[[1]]$dates
  if (is.null(dates)) return(sprintf("day %s from today", format(days)))
  trimws(format(dates[days], "%e %B %Y"))
}

plans_note <- function(plans) {
  draws <- attr(plans, "draws")
  if (draws < 2) {
    return(paste("At the estimate alone: with 2 or more parameter sets each number also",
                 "gets its range. Averted: against vaccinating nobody."))
  }
  sprintf(paste("In brackets: the range of %s%% of the %d parameter sets' expected numbers,",
                "the uncertainty the data leave in the rates. Averted: against vaccinating",
                "nobody, set by set."), format(100 * attr(plans, "level")), draws)
}

# What the recommendation leads to beside vaccinating nobody, in a sentence.
forecast_headline <- function(plans, days, number, notes) {
  row <- function(name) plans[plans$plan == name, ]
  rec <- row("recommended")
  none <- row("no vaccination")
  ranged <- function(r, col, id = NULL) {
    lower <- r[[paste0(col, "_lower")]]
    shiny::tagList(shiny::tags$strong(id = id, people_text(r[[col]]), .noWS = "outside"),
                   if (!is.na(lower)) sprintf(" (%s to %s)", people_text(lower),
                                              people_text(r[[paste0(col, "_upper")]])))
  }
  shiny::tagList(
    shiny::div(id = "forecast_summary", class = "forecast-summary",
               sprintf("Vaccinate %d today, then follow the policy map: about ", number),
               ranged(rec, "deaths", "forecast_deaths"), " deaths and ",
               ranged(rec, "cases", "forecast_cases"),
               sprintf(" new cases over the next %s days, against ", format(days)),
               ranged(none, "deaths", "forecast_deaths_none"), " deaths and ",
               ranged(none, "cases", "forecast_cases_none"), " new cases if nobody is vaccinated."),
    notes_ui(notes))
}

forecast_quantity_words <- c(new_cases = "new cases", reported_cases = "reported new cases",
                             infected = "number ill", deaths = "deaths")

forecast_alt <- function(plans, titles, quantity, days) {
  forecasts <- attr(plans, "forecasts")
  means <- vapply(forecasts, function(f) {
    bands <- as.data.frame(f)
    mean <- bands$mean[bands$quantity == quantity]
    if (quantity == "infected") mean[days] else sum(mean)
  }, 0)
  sprintf(paste("Fan charts of the %s of each day over the next %s days under each plan",
                "(%s), beside the counts up to today; %s %s."),
          forecast_quantity_words[[quantity]], format(days),
          paste(tolower(titles), collapse = "; "),
          if (quantity == "infected") "the expected number ill on the last day:" else
            "the expected totals:", paste(people_text(means), collapse = ", "))
}

# The forecast's charts as the report draws them.
forecast_plots <- function(step) {
  if (is.null(step)) return(list())
  list(planner_forecast_plot_code(step$quantity, step$titles),
       planner_forecast_plot_code("deaths", step$titles))
}

# A cost as the recommendation prints it.
cost_text <- function(x) fmt_num(x, 6)

is_count <- function(x) {
  is.numeric(x) && length(x) == 1 && !is.na(x) && is.finite(x) && x >= 0 && x == round(x)
}

report_supported <- function() {
  requireNamespace("rmarkdown", quietly = TRUE) && rmarkdown::pandoc_available()
}

# The report is the code of every step, run afresh by rmarkdown, so that
# every figure in it comes from the code it shows.
report_source <- function(code, intervals, dir, kind = "known", plots = list()) {
  template <- readLines(system.file("planner", "report.Rmd", package = "tivra"))
  chunk <- function(step) if (is.null(step)) "" else code_text(step)
  fill <- c(DATA = chunk(code$data), FIT = chunk(code$fit), PLAN = chunk(code$plan),
            POLICY_PLOT = chunk(list(planner_policy_plot_code(kind))),
            SPREAD = chunk(code$spread), INTERVALS = intervals,
            HAS_SPREAD = toupper(!is.null(code$spread)),
            FORECAST = chunk(code$forecast), FORECAST_PLOTS = chunk(plots),
            HAS_FORECAST = toupper(!is.null(code$forecast)))
  text <- paste(template, collapse = "\n")
  for (key in names(fill)) text <- gsub(paste0("{{", key, "}}"), fill[[key]], text,
                                        fixed = TRUE)
  rmd <- file.path(dir, "report.Rmd")
  writeLines(text, rmd)
  rmd
}

write_report <- function(code, intervals, file, kind = "known", plots = list()) {
  dir <- tempfile("tivra-report")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  rmd <- report_source(code, intervals, dir, kind, plots)
  out <- rmarkdown::render(rmd, output_dir = dir, quiet = TRUE,
                           envir = new.env(parent = globalenv()))
  file.copy(out, file, overwrite = TRUE)
}
