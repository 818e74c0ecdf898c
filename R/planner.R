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
#' A CSV of daily counts has a column `infections` (the new cases of each
#' day) or `infected` (the number ill on each day) and, optionally, `date`
#' (one row a day; a gap is an error), `deaths` and `vaccinations`; an
#' empty cell is a day not observed; the population and the number
#' infected before the first day complete it.  The Data step also says what
#' the counts show: every new case, a share of them (`reporting`, held at
#' a value or estimated) or the numbers ill, and whether the model has a
#' latent period (the counts are then onsets, and `latent_rate` is
#' estimated unless held in the Fit step).  Without a `deaths` column the data
#' cannot tell recoveries from deaths, so hold `death_rate` or `recov_rate`
#' at a value in the Fit step.  Errors in the data are shown as the
#' package's own messages.
#'
#' The long steps (the fit, the plan and the spread) run in an R process of
#' their own: the page shows how long the step has run and a Cancel button,
#' which ends that process at once.  The package's up-front checks stop a
#' request that needs more memory than the machine has before it starts,
#' and the app shows their message.  With
#' `options(tivra.planner_background = FALSE)` the steps run in the app's
#' own R session instead, with no Cancel (an interrupt of that session still
#' stops them).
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

# The places where the app meets the package's interface.  Each builds the
# R code of one step as calls, which the app evaluates and the report
# prints, so that what the app shows and what the code gives are one thing.

# Line lists become daily counts through case_counts(), once it reads them.

# The examples: code that makes `counts`, with the population and the
# infecteds at the start it comes with (NULL: the user's).
planner_examples <- function() {
  examples <- list(simulated = list(
    label = "Simulated outbreak (simulate_epidemic)",
    code = list(
      quote(set.seed(1)),
      quote(path <- tivra::simulate_epidemic(S0 = 400, I0 = 3, T = 9, trans_rate = 0.0025,
                                             dispersion = 2, recov_rate = 0.3,
                                             death_rate = 0.03)),
      quote(counts <- tivra::case_counts(path)),
      quote(counts$date <- as.Date("2026-03-02") + counts$time - 1)),
    population = 403, I0 = 3, line_list = FALSE))
  if (requireNamespace("outbreaks", quietly = TRUE)) {
    examples$kikwit <- list(
      label = "Ebola, Kikwit 1995 (outbreaks): daily onsets and deaths",
      code = list(quote(counts <- data.frame(
        date = outbreaks::ebola_kikwit_1995$date,
        infections = outbreaks::ebola_kikwit_1995$onset,
        deaths = outbreaks::ebola_kikwit_1995$death))),
      population = NULL, I0 = 1, line_list = FALSE)
    examples$hagelloch <- list(
      label = "Measles, Hagelloch 1861 (outbreaks): line list",
      code = list(quote(counts <- tivra::case_counts(
        outbreaks::measles_hagelloch_1861, onset = "date_of_prodrome",
        death = "date_of_death", population = population))),
      population = 200, I0 = NULL, line_list = TRUE)
    # The boys in bed are counts of the ill, each of them seen.
    examples$boarding_school <- list(
      label = "Influenza, boarding school 1978 (outbreaks): boys in bed each day",
      code = list(quote(counts <- data.frame(
        date = outbreaks::influenza_england_1978_school$date,
        infected = outbreaks::influenza_england_1978_school$in_bed))),
      population = 763, I0 = 1, line_list = FALSE, observation = "ill", reporting = 1,
      fixed = list(death_rate = 0))
  }
  examples
}

# A data frame as the call that builds it, so that the report carries the
# data it was made from.
data_frame_call <- function(x) {
  columns <- lapply(x, function(column) {
    if (is.factor(column)) as.character(column) else column
  })
  as.call(c(list(quote(data.frame)), columns, list(stringsAsFactors = FALSE)))
}

# Reads an uploaded file as it is; the package judges the counts.  A last
# line without its newline, common in files saved by hand, is no problem.
planner_read_csv <- function(path) {
  suppressWarnings(utils::read.csv(path, stringsAsFactors = FALSE, check.names = FALSE,
                                   strip.white = TRUE))
}

# Daily counts as read, their dates as dates: the fit carries them, and a
# missing day is the package's own error.
csv_counts_code <- function(raw) {
  code <- list(bquote(counts <- .(data_frame_call(raw))))
  if ("date" %in% names(raw)) {
    code <- c(code, list(quote(counts$date <- as.Date(counts$date))))
  }
  code
}

line_list_code <- function(raw, onset, death) {
  list(bquote(cases <- .(data_frame_call(raw))),
       bquote(counts <- tivra::case_counts(cases, onset = .(onset),
                                           death = .(if (nzchar(death)) death),
                                           population = population)))
}

# A share of the cases seen is held at the value given, or estimated over
# (0, 1] when none is.
# A latent rate not held is estimated over (0, Inf).
planner_fit_code <- function(line_list, population, I0, fixed, observation = "all",
                             reporting = NA, latent = FALSE) {
  bounds <- list()
  if (observation != "all") {
    if (is.na(reporting)) bounds$reporting <- c(0, 1) else fixed$reporting <- reporting
  }
  if (latent && is.null(fixed$latent_rate)) bounds$latent_rate <- c(0, Inf)
  as_list_call <- function(x) as.call(c(list(quote(list)), lapply(x, as.numeric)))
  args <- list(quote(counts))
  if (!line_list) {
    args <- c(args, list(S0 = as.numeric(population - I0), I0 = as.numeric(I0)))
  }
  args$fixed <- as_list_call(fixed)
  if (length(bounds)) args$bounds <- as_list_call(bounds)
  list(bquote(fit <- .(as.call(c(list(quote(tivra::fit_epidemic)), args)))))
}

planner_fit_table <- function(fit, intervals) {
  tab <- summary(fit, intervals = intervals)$coefficients
  data.frame(parameter = rownames(tab), estimate = signif(tab$estimate, 4),
             std_error = signif(tab$std_error, 3), lower = signif(tab$lower, 4),
             upper = signif(tab$upper, 4), note = tab$note)
}

# The fit's warnings, in the words its print method uses, and what the fit
# said while it ran.
planner_fit_notes <- function(fit, said) {
  notes <- c(said, sub("^Note: +", "", boundary_lines(fit$boundary, fit$parameters)))
  verdict <- convergence_lines(fit$convergence)
  if (verdict[1] != "converged") notes <- c(notes, verdict)
  if (length(fit$vcov_log) && anyNA(fit$vcov_log)) {
    notes <- c(notes, paste("The fit has no finite standard errors: its observed",
                            "information is singular, so the Wald intervals are missing",
                            "and the parameter sets cannot be drawn."))
  }
  notes
}

planner_fit_plot <- function(fit) plot(fit)

# What a fit leaves of the state now: known susceptibles ("known"), a
# joint law of (I, S) ("hidden") or of (S, E, I) with a latent class
# ("latent").
fit_state_kind <- function(fit) {
  if ("latent_rate" %in% names(fit$parameters)) return("latent")
  if (isTRUE(fit$data$hidden)) "hidden" else "known"
}

# Today's decision from a fit: the chain policy over every state now
# possible (the N that recommend_vaccination() takes by default), the
# recommendation from it, and the fixed rules from the most likely state.
planner_plan_code <- function(costs, max_vac, kind = "known") {
  state <- switch(kind,
    known = list(
      quote(S <- attr(infected, "S")),
      quote(likely_I <- infected$I[which.max(infected$probability)]),
      quote(N <- S + max(infected$I[infected$probability > 0]))),
    hidden = list(
      quote(joint <- attr(infected, "joint")),
      quote(likely <- arrayInd(which.max(joint), dim(joint)) - 1L),
      quote(likely_I <- likely[1]),
      quote(S <- likely[2]),
      quote(N <- max(rowSums(which(joint > 0, arr.ind = TRUE) - 1L)))),
    latent = list(
      quote(states <- attr(infected, "states")),
      quote(likely <- states[which.max(states$probability), ]),
      quote(likely_I <- likely$I),
      quote(likely_E <- likely$E),
      quote(S <- likely$S),
      quote(N <- max(states$S + states$E + states$I)),
      quote(latent_rate <- fit$parameters[["latent_rate"]])))
  latent <- if (kind == "latent") list(latent_rate = quote(latent_rate))
  start <- c(list(S0 = quote(S), I0 = quote(likely_I)),
             if (kind == "latent") list(E0 = quote(likely_E)))
  cost_args <- list(vac_cost = costs$vac_cost, death_cost = costs$death_cost,
                    inf_cost = costs$inf_cost)
  call_of <- function(fun, ...) as.call(c(list(fun), ...))
  c(list(quote(infected <- tivra::infected_distribution(fit))), state, list(
    bquote(policy <- .(call_of(quote(tivra::chain_policy), list(quote(N)), cost_args,
                               list(max_vac = max_vac, model = quote(fit)), latent))),
    bquote(recommendation <- .(call_of(quote(tivra::recommend_vaccination), list(quote(fit)),
                                       cost_args, list(max_vac = max_vac,
                                                       policy = quote(policy))))),
    bquote(rules <- .(call_of(quote(tivra::evaluate_policies), start, list(
      T = Inf, vac_fracs = c(0.05, 0.1, 0.2, 0.5, 1),
      stop_threshs = quote(unique(round(S * c(0, 0.25, 0.5, 0.75))))), cost_args,
      list(model = quote(fit), method = "exact"), latent)))))
}

# The chain policy's count at the most likely state under parameter sets
# that the data allow.
planner_spread_code <- function(costs, max_vac, n, seed) {
  list(
    bquote(set.seed(.(seed))),
    bquote(draws <- tivra::draw_parameters(fit, .(n))),
    bquote(spread <- tivra::sweep_scenarios(
      draws, "chain", N = N, I0 = likely_I, S0 = S, vac_cost = .(costs$vac_cost),
      death_cost = .(costs$death_cost), inf_cost = .(costs$inf_cost), max_vac = .(max_vac))))
}

# The map of the policy with the most likely state marked, as code, so that
# the report draws what the app draws.
planner_policy_plot_code <- function(kind) {
  if (kind == "latent") {
    quote(plot(policy, "number", E = likely_E, mark = c(I = likely_I, S = S)))
  } else {
    quote(plot(policy, "number", mark = c(I = likely_I, S = S)))
  }
}

# Runs code in `env`, keeping the messages and warnings it gives; an error
# stops it and is returned as its message.
run_code <- function(code, env) {
  said <- character()
  error <- NULL
  withCallingHandlers(
    catch_failures(for (step in code) eval(step, env), function(e) {
      error <<- conditionMessage(e)
    }),
    message = function(m) {
      said <<- c(said, trimws(conditionMessage(m)))
      invokeRestart("muffleMessage")
    },
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  list(error = error, said = said)
}

code_text <- function(code) {
  paste(vapply(code, function(step) paste(deparse(step, width.cutoff = 80L), collapse = "\n"),
               ""), collapse = "\n")
}

# The cheapest fixed rules, with the one that vaccinates nobody.
best_rules <- function(rules, n = 5) {
  tab <- as.data.frame(rules)[c("vac_frac", "stop_thresh", "mean_cost")]
  tab <- tab[order(tab$mean_cost, tab$vac_frac, tab$stop_thresh), ]
  tab <- rbind(tab[seq_len(min(n, nrow(tab))), ],
               tab[tab$vac_frac == 0, ][1, ])
  tab <- tab[!duplicated(tab), ]
  rownames(tab) <- NULL
  tab
}

spread_table <- function(spread) {
  counts <- table(spread$number, useNA = "ifany")
  data.frame(vaccinate = names(counts), parameter_sets = as.vector(counts),
             share = sprintf("%.0f%%", 100 * as.vector(counts) / nrow(spread)))
}

# The state now in the recommendation's own words.
state_text <- function(rec) {
  printed <- utils::capture.output(print(rec))
  sub("^State: *", "", grep("^State:", printed, value = TRUE)[1])
}

planner_ui <- function() {
  examples <- planner_examples()
  example_choices <- stats::setNames(names(examples),
                                     vapply(examples, function(e) e$label, ""))
  sources <- c("Example" = "example", "CSV of daily counts" = "counts",
               "CSV line list" = "line_list")
  shiny::fluidPage(
    shiny::tags$head(shiny::tags$style(shiny::HTML(
      ".planner-error { color: #a50f15; font-weight: bold; white-space: pre-wrap; }",
      ".planner-note { color: #7f4f00; }",
      "#recommendation { font-size: 1.3em; margin: 0.5em 0; }",
      ".planner-busy { background: #fff3cd; padding: 0.5em 1em; margin-bottom: 0.5em; }"))),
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
              shiny::helpText("Daily counts: a column `infections` (new cases of each",
                              "day) or `infected` (the number ill on each day),",
                              "optionally `date` (one row a day), `deaths` and",
                              "`vaccinations`; an empty cell is a day not observed.")),
            shiny::conditionalPanel(
              "input.source == 'line_list'",
              shiny::selectInput("onset", "Onset column", character(), selectize = FALSE),
              shiny::selectInput("death", "Death column (none: deaths not seen)",
                                 character(), selectize = FALSE)),
            shiny::numericInput("population", "Population (everyone at risk)", 403, min = 1,
                                step = 1),
            shiny::conditionalPanel(
              "input.source != 'line_list'",
              shiny::numericInput("I0", "Infected before the first day", 3, min = 0,
                                  step = 1)),
            shiny::radioButtons("observation", "What the counts show",
                                c("Every new case" = "all",
                                  "A share of the new cases" = "share",
                                  "The number ill each day (column `infected`)" = "ill")),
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
            shiny::plotOutput("counts_plot", height = "300px"),
            shiny::tableOutput("counts_table")))),
      shiny::tabPanel(
        "2 Fit", value = "fit",
        shiny::sidebarLayout(
          shiny::sidebarPanel(
            shiny::helpText("Hold a rate at a value (blank: estimate it)."),
            shiny::numericInput("fixed_trans_rate", "trans_rate", NA, min = 0),
            shiny::numericInput("fixed_dispersion", "dispersion", NA, min = 0),
            shiny::numericInput("fixed_recov_rate", "recov_rate", NA, min = 0),
            shiny::numericInput("fixed_death_rate", "death_rate", NA, min = 0),
            shiny::conditionalPanel(
              "input.latent",
              shiny::numericInput("fixed_latent_rate", "latent_rate", NA, min = 0)),
            shiny::radioButtons("intervals", "95% intervals",
                                c("Wald, on the log scale (fast)" = "wald",
                                  "Profile likelihood (slower)" = "profile")),
            shiny::actionButton("fit", "Fit", class = "btn-primary")),
          shiny::mainPanel(
            shiny::uiOutput("fit_error"),
            shiny::tableOutput("estimates"),
            shiny::uiOutput("fit_notes"),
            shiny::plotOutput("fit_plot", height = "350px")))),
      shiny::tabPanel(
        "3 Plan", value = "plan",
        shiny::sidebarLayout(
          shiny::sidebarPanel(
            shiny::numericInput("vac_cost", "Cost of a dose", 1, min = 0),
            shiny::numericInput("death_cost", "Cost of a death", 50, min = 0),
            shiny::numericInput("inf_cost", "Cost of a day of illness", 2, min = 0),
            shiny::numericInput("max_vac", "Doses available per day (blank: no limit)", NA,
                                min = 0, step = 1),
            shiny::actionButton("recommend", "Recommend", class = "btn-primary"),
            shiny::hr(),
            shiny::numericInput("draws", "Parameter sets for the spread", 20, min = 1,
                                max = 1000, step = 1),
            shiny::numericInput("seed", "Seed", 1, step = 1),
            shiny::actionButton("spread", "Spread over parameter sets")),
          shiny::mainPanel(
            shiny::uiOutput("plan_error"),
            shiny::uiOutput("recommendation"),
            shiny::tableOutput("runners_up"),
            shiny::uiOutput("plan_notes"),
            shiny::plotOutput("policy_plot", height = "480px"),
            shiny::fluidRow(
              shiny::column(6, shiny::h4("Best fixed rules from the most likely state"),
                            shiny::helpText("Each vaccinates a share of S every day while S",
                                            "is above its threshold, whatever the doses",
                                            "available per day."),
                            shiny::tableOutput("rules")),
              shiny::column(6, shiny::uiOutput("spread_error"),
                            shiny::uiOutput("spread_heading"),
                            shiny::tableOutput("spread")))))),
      shiny::tabPanel(
        "4 Report", value = "report",
        shiny::br(),
        shiny::downloadButton("download_estimates", "Estimates (CSV)"),
        shiny::downloadButton("download_costs", "Cost of each count today (CSV)"),
        shiny::downloadButton("download_rules", "Fixed rules (CSV)"),
        shiny::uiOutput("report_button"),
        shiny::h4("The R code of these results"),
        shiny::verbatimTextOutput("code"))))
}

error_ui <- function(message) {
  if (is.null(message)) return(NULL)
  shiny::div(class = "planner-error", message)
}

notes_ui <- function(notes) {
  if (!length(notes)) return(NULL)
  shiny::div(class = "planner-note", shiny::tags$ul(lapply(notes, shiny::tags$li)))
}

# Each step keeps its code and the environment it ran in; a later step
# runs in a child of the one before, so the report can replay them all.
planner_server <- function(input, output, session) {
  state <- shiny::reactiveValues(data = NULL, fit = NULL, plan = NULL, spread = NULL,
                                 data_error = NULL, fit_error = NULL, plan_error = NULL,
                                 spread_error = NULL, task = NULL)
  examples <- planner_examples()
  background <- !isFALSE(getOption("tivra.planner_background"))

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
    shiny::div(class = "planner-busy", shiny::textOutput("busy_time", inline = TRUE), " ",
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

  # A line list's population enters its code as a variable of its own.
  set_data <- function(code, line_list) {
    # New data make the step under way moot.
    if (!is.null(state$task)) {
      task_cancel(state$task$task)
      state$task <- NULL
    }
    state$fit <- state$plan <- state$spread <- NULL
    state$fit_error <- state$plan_error <- state$spread_error <- NULL
    if (line_list) code <- c(list(bquote(population <- .(input$population))), code)
    env <- new.env(parent = globalenv())
    run <- run_code(code, env)
    state$data_error <- run$error
    state$data <- if (is.null(run$error)) {
      list(code = code, env = env, counts = env$counts, line_list = line_list)
    }
  }

  shiny::observeEvent(input$load_example, {
    example <- examples[[input$example]]
    if (!is.null(example$population)) {
      shiny::updateNumericInput(session, "population", value = example$population)
    }
    if (!is.null(example$I0)) shiny::updateNumericInput(session, "I0", value = example$I0)
    shiny::updateRadioButtons(session, "observation",
                              selected = if (is.null(example$observation)) "all" else
                                example$observation)
    if (!is.null(example$reporting)) {
      shiny::updateNumericInput(session, "reporting", value = example$reporting)
    }
    for (name in names(example$fixed)) {
      shiny::updateNumericInput(session, paste0("fixed_", name), value = example$fixed[[name]])
    }
    set_data(example$code, example$line_list)
  })

  uploaded <- shiny::reactive({
    shiny::req(input$csv)
    catch_failures(planner_read_csv(input$csv$datapath), function(e) {
      structure(list(message = paste("The file could not be read as CSV:",
                                     conditionMessage(e))), class = "planner_error")
    })
  })

  shiny::observe({
    raw <- uploaded()
    if (inherits(raw, "planner_error") || !identical(input$source, "line_list")) return()
    columns <- names(raw)
    shiny::updateSelectInput(session, "onset", choices = columns)
    shiny::updateSelectInput(session, "death", choices = c("(none)" = "", columns))
  })

  shiny::observeEvent(list(uploaded(), input$source, input$onset, input$death), {
    raw <- uploaded()
    if (identical(input$source, "example")) return()
    if (inherits(raw, "planner_error")) {
      state$data <- NULL
      state$data_error <- raw$message
      return()
    }
    line_list <- identical(input$source, "line_list")
    onset <- if (is.null(input$onset)) "" else input$onset
    death <- if (is.null(input$death)) "" else input$death
    if (line_list && !nzchar(onset)) return()
    code <- if (line_list) line_list_code(raw, onset, death) else csv_counts_code(raw)
    set_data(code, line_list)
  })

  output$data_error <- shiny::renderUI(error_ui(state$data_error))
  output$counts_table <- shiny::renderTable({
    shiny::req(state$data)
    counts <- as.data.frame(state$data$counts)
    if (!is.null(counts$date)) counts$date <- format(counts$date)
    counts
  }, digits = 0)
  output$counts_plot <- shiny::renderPlot({
    shiny::req(state$data)
    counts <- state$data$counts
    when <- if (!is.null(counts$date)) counts$date else seq_len(nrow(counts))
    ill <- is.numeric(counts$infected)
    seen <- if (ill) counts$infected else counts$infections
    shiny::validate(shiny::need(is.numeric(seen),
                                "No numeric column `infections` or `infected` to plot."))
    plot(when, seen, type = "h", lwd = 4, col = "firebrick", las = 1,
         xlab = if (!is.null(counts$date)) "date" else "day", ylab = "people",
         main = if (ill) "Seen ill (bars) and new deaths (points) on each day" else
           "New infections (bars) and deaths (points) per day")
    if (is.numeric(counts$deaths)) points(when, counts$deaths, pch = 19)
  })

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
    Filter(function(v) is.numeric(v) && length(v) == 1 && !is.na(v), values)
  }

  shiny::observeEvent(input$fit, {
    if (!is.null(state$fit_error <- busy_message())) return()
    state$fit <- state$plan <- state$spread <- NULL
    state$plan_error <- state$spread_error <- NULL
    if (is.null(state$data)) {
      state$fit_error <- "Load an example or upload a CSV first (step 1)."
      return()
    }
    code <- planner_fit_code(state$data$line_list, input$population, input$I0,
                             fixed_rates(), observation(), reporting(), latent())
    intervals <- input$intervals
    # The intervals are part of the step (profiles take time), not of its code.
    table_code <- bquote(.fit_table <- .(planner_fit_table)(fit, .(intervals)))
    env <- new.env(parent = state$data$env)
    run_step(
      sprintf("Fitting the model, with %s intervals", intervals), c(code, table_code), env,
      function(run) {
        state$fit_error <- run$error
        if (is.null(run$error)) {
          state$fit <- list(code = code, env = env, fit = env$fit, table = env$.fit_table,
                            intervals = intervals, notes = planner_fit_notes(env$fit, run$said))
        }
      })
  })

  output$fit_error <- shiny::renderUI(error_ui(state$fit_error))
  output$estimates <- shiny::renderTable({
    shiny::req(state$fit)
    state$fit$table
  }, digits = 4)
  output$fit_notes <- shiny::renderUI(notes_ui(state$fit$notes))
  output$fit_plot <- shiny::renderPlot({
    shiny::req(state$fit)
    planner_fit_plot(state$fit$fit)
  })

  # The browser sends whole numbers as integers; doubles read better in the
  # code (50, not 50L).
  costs <- function() {
    lapply(list(vac_cost = input$vac_cost, death_cost = input$death_cost,
                inf_cost = input$inf_cost), as.numeric)
  }
  doses <- function() {
    if (is.numeric(input$max_vac) && !is.na(input$max_vac)) as.numeric(input$max_vac) else Inf
  }

  shiny::observeEvent(input$recommend, {
    if (!is.null(state$plan_error <- busy_message())) return()
    state$plan <- state$spread <- NULL
    state$spread_error <- NULL
    if (is.null(state$fit)) {
      state$plan_error <- "Fit the model first (step 2)."
      return()
    }
    kind <- fit_state_kind(state$fit$fit)
    code <- planner_plan_code(costs(), doses(), kind)
    env <- new.env(parent = state$fit$env)
    run_step(
      "Solving the chain policy and the fixed rules", code, env, function(run) {
        state$plan_error <- run$error
        if (is.null(run$error)) {
          state$plan <- list(code = code, env = env, notes = run$said, kind = kind)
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
                 shiny::tags$strong(id = "rec_cost", trimws(fmt_num(rec$cost, 6)),
                                   .noWS = "outside"),
                 sprintf("; vaccinating nobody: %s.", trimws(fmt_num(rec$no_vaccination, 6)))),
      shiny::p("State now: ", state_text(rec)),
      if (nrow(rec$runners_up)) shiny::h4("Next best counts"))
  })
  output$runners_up <- shiny::renderTable({
    shiny::req(state$plan)
    state$plan$env$recommendation$runners_up
  }, digits = 3)
  output$plan_notes <- shiny::renderUI(notes_ui(unique(state$plan$notes)))
  output$policy_plot <- shiny::renderPlot({
    shiny::req(state$plan)
    env <- state$plan$env
    eval(planner_policy_plot_code(state$plan$kind), env)
  })
  output$rules <- shiny::renderTable({
    shiny::req(state$plan)
    best_rules(state$plan$env$rules)
  }, digits = 3)

  shiny::observeEvent(input$spread, {
    if (!is.null(state$spread_error <- busy_message())) return()
    state$spread <- NULL
    if (is.null(state$plan)) {
      state$spread_error <- "Make the recommendation first."
      return()
    }
    if (state$plan$kind == "latent") {
      state$spread_error <- paste("The spread over parameter sets solves the chain without a",
                                  "latent period, so it is not offered for this fit.")
      return()
    }
    code <- planner_spread_code(costs(), doses(), as.numeric(input$draws),
                                as.numeric(input$seed))
    env <- new.env(parent = state$plan$env)
    run_step(
      sprintf("Solving the chain policy under %s parameter sets", format(input$draws)), code,
      env, function(run) {
        state$spread_error <- run$error
        if (is.null(run$error)) state$spread <- list(code = code, env = env)
      })
  })
  output$spread_error <- shiny::renderUI(error_ui(state$spread_error))
  output$spread_heading <- shiny::renderUI({
    shiny::req(state$spread)
    plan <- state$plan$env
    shiny::h4(sprintf(paste("What the chain policy vaccinates at the most likely state",
                            "(I = %d, S = %d) under %d parameter sets the data allow"),
                      plan$likely_I, plan$S, nrow(state$spread$env$draws)))
  })
  output$spread <- shiny::renderTable({
    shiny::req(state$spread)
    spread_table(state$spread$env$spread)
  })

  all_code <- shiny::reactive({
    steps <- list(state$data, state$fit, state$plan, state$spread)
    code <- unlist(lapply(steps, function(s) s$code), recursive = FALSE)
    if (!length(code)) return("")
    code_text(code)
  })
  output$code <- shiny::renderText(all_code())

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

  output$report_button <- shiny::renderUI({
    if (!report_supported()) {
      return(shiny::helpText("The HTML report needs the R package rmarkdown and pandoc."))
    }
    shiny::downloadButton("download_report", "HTML report")
  })
  output$download_report <- shiny::downloadHandler(
    filename = function() "tivra-planner-report.html",
    content = function(file) {
      shiny::req(state$plan)
      shiny::withProgress(message = "Writing the report (it runs the code again)", {
        write_report(list(data = state$data$code, fit = state$fit$code,
                          plan = state$plan$code, spread = state$spread$code),
                     state$fit$intervals, file, state$plan$kind)
      })
    })
}

report_supported <- function() {
  requireNamespace("rmarkdown", quietly = TRUE) && rmarkdown::pandoc_available()
}

# The report is the code of every step, run afresh by rmarkdown, so that
# every figure in it comes from the code it shows.
write_report <- function(code, intervals, file, kind = "known") {
  template <- readLines(system.file("planner", "report.Rmd", package = "tivra"))
  chunk <- function(step) if (is.null(step)) "" else code_text(step)
  fill <- c(DATA = chunk(code$data), FIT = chunk(code$fit), PLAN = chunk(code$plan),
            POLICY_PLOT = chunk(list(planner_policy_plot_code(kind))),
            SPREAD = chunk(code$spread), INTERVALS = intervals,
            HAS_SPREAD = toupper(!is.null(code$spread)))
  text <- paste(template, collapse = "\n")
  for (key in names(fill)) text <- gsub(paste0("{{", key, "}}"), fill[[key]], text,
                                        fixed = TRUE)
  dir <- tempfile("tivra-report")
  dir.create(dir)
  on.exit(unlink(dir, recursive = TRUE))
  rmd <- file.path(dir, "report.Rmd")
  writeLines(text, rmd)
  out <- rmarkdown::render(rmd, output_dir = dir, quiet = TRUE, envir = new.env(parent = globalenv()))
  file.copy(out, file, overwrite = TRUE)
}
