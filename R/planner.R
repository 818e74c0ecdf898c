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

# The page: the steps' tabs side by side, each filled by its module, with
# the banner of the step under way above them.
planner_ui <- function() {
  shiny::fluidPage(
    lang = "en",
    shiny::tags$head(
      shiny::tags$meta(name = "viewport", content = "width=device-width, initial-scale=1"),
      shiny::tags$style(shiny::HTML(
      ".planner-error { color: #a50f15; font-weight: bold; white-space: pre-wrap; }",
      ".planner-note { color: #7f4f00; }",
      ".planner-stale { background: #f8d7da; padding: 0.5em 1em; margin-bottom: 0.5em; }",
      ".planner-recommendation { font-size: 1.3em; margin: 0.5em 0; }",
      ".planner-busy { background: #fff3cd; padding: 0.5em 1em; margin-bottom: 0.5em; }",
      ".planner-table { overflow-x: auto; max-width: 100%; }",
      ".planner-table table { width: auto; }",
      "tr.planner-problem td { background: #f8d7da; }",
      "pre { white-space: pre-wrap; word-break: break-word; }",
      "img { max-width: 100%; height: auto; }",
      ".planner-downloads .btn { margin: 0 0.5em 0.5em 0; }",
      "@media (max-width: 600px) { .planner-table table { font-size: 0.85em; } }"))),
    shiny::titlePanel("tivra planner: from today's counts to today's decision"),
    planner_task_ui("task"),
    shiny::tabsetPanel(
      id = "step",
      shiny::tabPanel("1 Data", value = "data", planner_data_ui("data")),
      shiny::tabPanel("2 Fit", value = "fit",
                      planner_fit_ui("fit", latent = shiny::NS("data", "latent"))),
      shiny::tabPanel("3 Plan", value = "plan", planner_plan_ui("plan")),
      shiny::tabPanel("4 Forecast", value = "forecast", planner_forecast_ui("plan")),
      shiny::tabPanel("5 Report", value = "report", planner_report_ui("report"))))
}

# The steps meet in `state`: each module keeps its own results there (the
# code, the inputs it was computed with and the environment it ran in),
# and a later step runs in a child of the environment before, so the
# report can replay them all.  What a module reads of another's inputs it
# is given as reactives.
planner_server <- function(input, output, session) {
  state <- shiny::reactiveValues(data = NULL, fit = NULL, plan = NULL, spread = NULL,
                                 forecast = NULL, report = NULL, data_error = NULL,
                                 fit_error = NULL, plan_error = NULL, spread_error = NULL,
                                 forecast_error = NULL, report_error = NULL,
                                 task = NULL, example = NULL)
  tasks <- planner_task_server("task", state)
  data_step <- planner_data_server("data", state)
  fit_step <- planner_fit_server("fit", state, data_step, tasks)
  plan_step <- planner_plan_server("plan", state, fit_step, tasks)
  # Nothing reads the report's results here; they stay in reach of a test
  # of the whole app.
  report_step <- planner_report_server("report", state, fit_step, plan_step, tasks)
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
# gets one drawn that wide, which the page scales to the screen.  The
# browser reports the width under the output's full id, a module's
# namespace and all.
plot_width <- function(session, id, least) {
  function() {
    width <- session$clientData[[paste0("output_", session$ns(id), "_width")]]
    if (is.null(width) || width <= 0) width <- 600
    max(least, width)
  }
}

plot_height <- function(session, id, ratio, most, least = 0) {
  width <- plot_width(session, id, least)
  function() max(260, min(most, round(ratio * width())))
}


is_count <- function(x) {
  is.numeric(x) && length(x) == 1 && !is.na(x) && is.finite(x) && x >= 0 && x == round(x)
}
