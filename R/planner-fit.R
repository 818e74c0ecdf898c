# The planner's Fit step: fit_epidemic() on the data of the Data step, with
# the rates the user holds, and its estimates in words.

# `latent` is the full id of the Data step's box that says whether the
# model has a latent period: its rate is offered only then.
planner_fit_ui <- function(id, latent) {
  ns <- shiny::NS(id)
  rate_input <- function(name, label) {
    shiny::numericInput(ns(paste0("fixed_", name)), label, NA, min = 0)
  }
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
        sprintf("input['%s']", latent),
        rate_input("latent_rate", parameter_words[["latent_rate"]])),
      shiny::radioButtons(ns("intervals"), "95% intervals",
                          c("Quick (from the curvature of the likelihood)" = "wald",
                            "Profile likelihood (slower)" = "profile")),
      shiny::actionButton(ns("fit"), "Fit", class = "btn-primary")),
    shiny::mainPanel(
      shiny::uiOutput(ns("fit_error")),
      shiny::uiOutput(ns("fit_stale")),
      shiny::uiOutput(ns("estimates")),
      shiny::uiOutput(ns("fit_notes")),
      shiny::uiOutput(ns("fit_plot_heading")),
      shiny::plotOutput(ns("fit_plot"), height = "auto")))
}

# Keeps `state$fit` and `state$fit_error`.  `data` holds the Data step's
# answers as reactives; `tasks` runs the fit (planner_task_server()).
# Returns the inputs the fit reads now and, for a fit made, what changed
# since, as reactives.
planner_fit_server <- function(id, state, data, tasks) {
  shiny::moduleServer(id, function(input, output, session) {
    # An example comes with the rates it holds, set each time it is loaded.
    shiny::observeEvent(state$example, {
      fixed <- state$example$fixed
      for (name in names(fixed)) {
        shiny::updateNumericInput(session, paste0("fixed_", name), value = fixed[[name]])
      }
    })

    fixed_rates <- function() {
      values <- list(trans_rate = input$fixed_trans_rate, dispersion = input$fixed_dispersion,
                     recov_rate = input$fixed_recov_rate, death_rate = input$fixed_death_rate,
                     latent_rate = if (data$latent()) input$fixed_latent_rate)
      lapply(Filter(function(v) is.numeric(v) && length(v) == 1 && !is.na(v), values),
             as.numeric)
    }

    # The inputs the fit reads, now: a fit whose inputs differ is out of
    # date, and the steps after it refuse to build on it.
    fit_inputs <- shiny::reactive({
      line_list <- isTRUE(state$data$line_list)
      list(data = state$data$code,
           population = if (!line_list) as.numeric(data$population()),
           I0 = if (!line_list) as.numeric(data$I0()),
           fixed = fixed_rates(), observation = data$observation(),
           reporting = data$reporting(), latent = data$latent(), intervals = input$intervals)
    })
    fit_changed <- shiny::reactive({
      if (!is.null(state$fit)) changed_inputs(state$fit$inputs, fit_inputs())
    })
    output$fit_stale <- shiny::renderUI(stale_ui("these estimates", fit_changed(), "Fit"))

    shiny::observeEvent(input$fit, {
      if (!is.null(state$fit_error <- tasks$busy())) return()
      step <- state$data
      if (is.null(step) || (is.null(step$code) && is.null(step$problems) &&
                            is.null(state$data_error))) {
        state$fit_error <- "Load an example or upload a file first (step 1)."
        return()
      }
      if (is.null(step$code)) {
        state$fit_error <- "The data have a problem to fix first: see step 1."
        return()
      }
      population <- data$population()
      I0 <- data$I0()
      if (!step$line_list && !(is_count(population) && is_count(I0) && population > I0)) {
        state$fit_error <- paste("Enter the population (everyone at risk) and the infected",
                                 "before the first day in step 1: whole numbers of people,",
                                 "the population the larger.")
        return()
      }
      inputs <- fit_inputs()
      code <- planner_fit_code(step$line_list, population, I0, fixed_rates(),
                               data$observation(), data$reporting(), data$latent())
      intervals <- input$intervals
      # The intervals are part of the step (profiles take time), not of its code.
      summary_code <- bquote(.fit_summary <- summary(fit, intervals = .(intervals)))
      env <- new.env(parent = step$env)
      tasks$run(
        sprintf("Fitting the model, with %s intervals",
                if (intervals == "wald") "quick" else "profile likelihood"),
        c(code, summary_code), env, function(run) {
          state$fit_error <- if (!is.null(run$error)) plain_words(run$error)
          if (is.null(run$error)) {
            table <- planner_fit_table(env$.fit_summary)
            state$fit <- list(code = code, env = env, fit = env$fit, table = table,
                              intervals = intervals, inputs = inputs,
                              notes = planner_fit_notes(env$.fit_summary, run$said, table))
          }
        })
    })

    output$fit_error <- shiny::renderUI(error_ui(state$fit_error))
    output$estimates <- shiny::renderUI({
      shiny::req(state$fit)
      shiny::tagList(table_ui(fit_table_words(state$fit$table),
                              id = session$ns("estimates_table")),
                     lapply(fit_meaning(coef(state$fit$fit, complete = TRUE)), shiny::p,
                            class = "fit-meaning"))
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

    list(inputs = fit_inputs, changed = fit_changed)
  })
}
