#' Plan vaccination in the browser
#'
#' Starts a local web app that goes from today's counts to today's decision,
#' in four steps: **Data** (upload a CSV of daily counts, or pick an
#' example), **Fit** ([fit_epidemic()], with intervals and its diagnostic
#' plot), **Plan** (the costs and the doses available per day, then
#' [recommend_vaccination()], the map of [chain_policy()] with today's state
#' marked, the best fixed rules of [evaluate_policies()] and how the
#' recommendation spreads over the parameter sets of [draw_parameters()])
#' and **Report** (the results as CSV, and an HTML report with the R code
#' that reproduces it).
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
#' spread, the report) refuse to build on it until it is computed again.
#'
#' The long steps (the fit, the plan, the spread and the HTML report) run in
#' an R process of their own, which finds the package in the library this
#' session loaded it from: the page shows how long the step has run and a
#' Cancel button, which ends that process at once.  A closed tab or a reload
#' ends the steps of its session and removes their files.  The package's
#' up-front checks stop a request that needs more memory than the machine
#' has before it starts, and the app says so.  With
#' `options(tivra.planner_background = FALSE)` the steps run in the app's
#' own R session instead, with no Cancel (an interrupt of that session still
#' stops them).
#'
#' The fixed rules beside the recommendation keep to the doses available per
#' day: a rule vaccinates a share of the susceptibles each day, which is
#' largest on the first day, so only the rules whose first day keeps to the
#' cap are compared, together with the rule that gives the cap itself.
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
        "4 Report", value = "report",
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
  draws = "the parameter sets", seed = "the random seed")

changed_inputs <- function(then, now) {
  names <- union(names(then), names(now))
  changed <- names[!vapply(names, function(n) identical(then[[n]], now[[n]]), NA)]
  shown <- function(v) if (is.numeric(v) && length(v) == 1) format_sig(v, 6) else NULL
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
                                 report = NULL, data_error = NULL, fit_error = NULL,
                                 plan_error = NULL, spread_error = NULL, report_error = NULL,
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
  spread_changed <- shiny::reactive({
    if (!is.null(state$spread)) changed_inputs(state$spread$inputs[names(plan_inputs())],
                                               plan_inputs())
  })

  output$fit_stale <- shiny::renderUI(stale_ui("these estimates", fit_changed(), "Fit"))
  output$plan_stale <- shiny::renderUI(stale_ui("this plan", plan_changed(), "Recommend"))
  output$spread_stale <- shiny::renderUI(stale_ui("this spread", spread_changed(),
                                                  "Spread over parameter sets"))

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

  shiny::observeEvent(input$spread, {
    if (!is.null(state$spread_error <- busy_message())) return()
    if (is.null(state$plan)) {
      state$spread_error <- "Make the recommendation first."
      return()
    }
    if (length(plan_changed())) {
      state$spread_error <- sprintf(paste("The plan is out of date (%s changed since): press",
                                          "Recommend again first, so that the spread and the",
                                          "plan use the same inputs."),
                                    paste(plan_changed(), collapse = ", "))
      return()
    }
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

  # The results that go together: the plan and, when it was made with the
  # same inputs, the spread.
  current_steps <- shiny::reactive({
    spread <- if (!is.null(state$spread) && !length(spread_changed())) state$spread
    list(data = state$data, fit = state$fit, plan = state$plan, spread = spread)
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
                                        spread = current_steps()$spread$inputs))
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
                         state$plan$kind)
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
    shiny::tagList(
      offer("download_estimates", "Estimates (CSV)", fitted, "Fit the model first."),
      offer("download_costs", "Cost of each count today (CSV)", planned,
            "Make the recommendation first."),
      offer("download_rules", "Fixed rules (CSV)", planned, "Make the recommendation first."),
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
  output$download_report <- shiny::downloadHandler(
    filename = function() "tivra-planner-report.html",
    content = function(file) {
      shiny::req(state$report)
      file.copy(state$report$file, file, overwrite = TRUE)
    })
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
report_source <- function(code, intervals, dir, kind = "known") {
  template <- readLines(system.file("planner", "report.Rmd", package = "tivra"))
  chunk <- function(step) if (is.null(step)) "" else code_text(step)
  fill <- c(DATA = chunk(code$data), FIT = chunk(code$fit), PLAN = chunk(code$plan),
            POLICY_PLOT = chunk(list(planner_policy_plot_code(kind))),
            SPREAD = chunk(code$spread), INTERVALS = intervals,
            HAS_SPREAD = toupper(!is.null(code$spread)))
  text <- paste(template, collapse = "\n")
  for (key in names(fill)) text <- gsub(paste0("{{", key, "}}"), fill[[key]], text,
                                        fixed = TRUE)
  rmd <- file.path(dir, "report.Rmd")
  writeLines(text, rmd)
  rmd
}

write_report <- function(code, intervals, file, kind = "known") {
  dir <- tempfile("tivra-report")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  rmd <- report_source(code, intervals, dir, kind)
  out <- rmarkdown::render(rmd, output_dir = dir, quiet = TRUE,
                           envir = new.env(parent = globalenv()))
  file.copy(out, file, overwrite = TRUE)
}
