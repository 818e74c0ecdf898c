# The planner's Report step: the results as CSV, the R code of every step,
# and an HTML report that runs that code again.

planner_report_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    shiny::br(),
    shiny::uiOutput(ns("report_error")),
    shiny::div(class = "planner-downloads", shiny::uiOutput(ns("downloads"), inline = TRUE)),
    shiny::h4("The R code of these results"),
    shiny::verbatimTextOutput(ns("code")))
}

# Keeps `state$report` and `state$report_error`.  `fit` and `plan` are what
# planner_fit_server() and planner_plan_server() return; `tasks` writes the
# report and gives the session's folder.  Returns the results that go
# together and their code, as reactives.
planner_report_server <- function(id, state, fit, plan, tasks) {
  shiny::moduleServer(id, function(input, output, session) {
    # The results that go together: the plan and, when they were made with
    # the same inputs, the spread and the forecast.
    current_steps <- shiny::reactive({
      list(data = state$data, fit = state$fit, plan = state$plan, spread = plan$spread(),
           forecast = plan$forecast())
    })
    all_code <- shiny::reactive({
      code <- unlist(lapply(current_steps(), function(s) s$code), recursive = FALSE)
      if (!length(code)) return("")
      code_text(code)
    })
    output$code <- shiny::renderText(all_code())

    ready <- function() {
      !is.null(state$plan) && !length(fit$changed()) && !length(plan$changed())
    }
    report_inputs <- shiny::reactive(list(plan = plan$inputs(),
                                          spread = current_steps()$spread$inputs,
                                          forecast = current_steps()$forecast$inputs))
    report_ready <- function() {
      !is.null(state$report) && identical(state$report$inputs, report_inputs())
    }

    shiny::observeEvent(input$make_report, {
      if (!is.null(state$report_error <- tasks$busy())) return()
      if (!ready()) {
        state$report_error <- paste("Make an up-to-date recommendation first (steps 2 and 3):",
                                    "the report shows the fit and the plan of the same inputs.")
        return()
      }
      steps <- current_steps()
      inputs <- report_inputs()
      dir <- file.path(tasks$folder, "report")
      unlink(dir, recursive = TRUE)
      dir.create(dir)
      rmd <- report_source(lapply(steps, function(s) s$code), state$fit$intervals, dir,
                           state$plan$kind, forecast_plots(steps$forecast))
      tasks$run("Writing the report (it runs the code again)",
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
        if (ok) return(shiny::downloadButton(session$ns(id), label))
        shiny::tags$button(class = "btn btn-default", disabled = NA, title = why,
                           id = session$ns(paste0(id, "_waiting")), label)
      }
      fitted <- !is.null(state$fit) && !length(fit$changed())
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
          shiny::downloadButton(session$ns("download_report"), "HTML report")
        } else {
          shiny::actionButton(session$ns("make_report"), "Write the HTML report",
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

    list(current_steps = current_steps, all_code = all_code)
  })
}

# The forecast's charts as the report draws them.
forecast_plots <- function(step) {
  if (is.null(step)) return(list())
  list(planner_forecast_plot_code(step$quantity, step$titles),
       planner_forecast_plot_code("deaths", step$titles))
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
