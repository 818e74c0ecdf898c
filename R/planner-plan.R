# The planner's Plan and Forecast steps: today's decision from the fit
# (recommend_vaccination() on the chain policy, the fixed rules beside it
# and its spread over parameter sets), then what it leads to over the days
# ahead against other plans (compare_plans()).

planner_plan_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::sidebarLayout(
    shiny::sidebarPanel(
      shiny::numericInput(ns("vac_cost"), "Cost of a dose (cost units)", 1, min = 0),
      shiny::numericInput(ns("death_cost"), "Cost of a death (cost units)", 50, min = 0),
      shiny::numericInput(ns("inf_cost"), "Cost of a day of illness (cost units)", 2, min = 0),
      shiny::numericInput(ns("max_vac"), "Doses available per day (blank: no limit)", NA,
                          min = 0, step = 1),
      shiny::actionButton(ns("recommend"), "Recommend", class = "btn-primary"),
      shiny::hr(),
      shiny::numericInput(ns("draws"), "Parameter sets for the spread", 20, min = 1,
                          max = 1000, step = 1),
      shiny::numericInput(ns("seed"), "Random seed (the same seed gives the same sets)", 1,
                          step = 1),
      shiny::actionButton(ns("spread"), "Spread over parameter sets")),
    shiny::mainPanel(
      shiny::uiOutput(ns("plan_error")),
      shiny::uiOutput(ns("plan_stale")),
      shiny::uiOutput(ns("recommendation")),
      shiny::uiOutput(ns("runners_up")),
      shiny::uiOutput(ns("plan_notes")),
      shiny::plotOutput(ns("policy_plot"), height = "auto"),
      shiny::fluidRow(
        shiny::column(6, shiny::h4("Best fixed rules from the most likely state"),
                      shiny::uiOutput(ns("rules_note")),
                      shiny::uiOutput(ns("rules"))),
        shiny::column(6, shiny::uiOutput(ns("spread_error")),
                      shiny::uiOutput(ns("spread_stale")),
                      shiny::uiOutput(ns("spread_heading")),
                      shiny::uiOutput(ns("spread"))))))
}

# The Forecast step's tab, served by planner_plan_server() of the same id.
planner_forecast_ui <- function(id) {
  ns <- shiny::NS(id)
  shiny::tagList(
    # The settings sit above, so that three charts side by side get the
    # page's whole width.
    shiny::wellPanel(
      shiny::fluidRow(
        shiny::column(3, shiny::numericInput(ns("forecast_days"), "Days ahead to forecast (days)",
                                             14, min = 1, max = 365, step = 1)),
        shiny::column(3, shiny::numericInput(
          ns("own_count"),
          "Your own count to vaccinate today, to compare (people; blank: none)",
          NA, min = 0, step = 1)),
        shiny::column(3, shiny::numericInput(
          ns("forecast_draws"), "Parameter sets mixed in (0: the estimate alone)", 20,
          min = 0, max = 1000, step = 1)),
        shiny::column(3, shiny::numericInput(
          ns("forecast_seed"),
          "Random seed of the forecast (the same seed gives the same sets)", 1, step = 1))),
      shiny::uiOutput(ns("forecast_cap_note")),
      shiny::actionButton(ns("forecast"), "Forecast", class = "btn-primary")),
    shiny::uiOutput(ns("forecast_error")),
    shiny::uiOutput(ns("forecast_stale")),
    shiny::uiOutput(ns("forecast_headline")),
    shiny::plotOutput(ns("forecast_cases_plot"), height = "auto"),
    shiny::plotOutput(ns("forecast_deaths_plot"), height = "auto"),
    shiny::uiOutput(ns("plans")))
}

# Keeps `state$plan`, `state$spread` and `state$forecast` with their
# errors.  `fit` is what planner_fit_server() returns; `tasks` runs the
# steps.  Returns the inputs the plan reads now, what changed since the
# plan was made, and the spread and the forecast while they are of the
# same inputs (else NULL), as reactives.
planner_plan_server <- function(id, state, fit, tasks) {
  shiny::moduleServer(id, function(input, output, session) {
    # The browser sends whole numbers as integers; doubles read better in
    # the code (50, not 50L).
    costs <- function() {
      lapply(list(vac_cost = input$vac_cost, death_cost = input$death_cost,
                  inf_cost = input$inf_cost), as.numeric)
    }
    doses <- function() {
      if (is.numeric(input$max_vac) && !is.na(input$max_vac)) as.numeric(input$max_vac) else Inf
    }

    plan_inputs <- shiny::reactive(c(fit$inputs(), costs(), list(max_vac = doses())))
    spread_inputs <- shiny::reactive(c(plan_inputs(), list(draws = as.numeric(input$draws),
                                                           seed = as.numeric(input$seed))))
    forecast_inputs <- shiny::reactive(c(plan_inputs(), list(
      forecast_days = as.numeric(input$forecast_days), own_count = as.numeric(input$own_count),
      forecast_draws = as.numeric(input$forecast_draws),
      forecast_seed = as.numeric(input$forecast_seed))))
    changed <- function(result, now) if (!is.null(result)) changed_inputs(result$inputs, now)
    plan_changed <- shiny::reactive(changed(state$plan, plan_inputs()))
    forecast_changed <- shiny::reactive(changed(state$forecast, forecast_inputs()))
    # The spread's own settings are asked for again with each press.
    spread_changed <- shiny::reactive({
      if (!is.null(state$spread)) changed_inputs(state$spread$inputs[names(plan_inputs())],
                                                 plan_inputs())
    })

    output$plan_stale <- shiny::renderUI(stale_ui("this plan", plan_changed(), "Recommend"))
    output$spread_stale <- shiny::renderUI(stale_ui("this spread", spread_changed(),
                                                    "Spread over parameter sets"))
    output$forecast_stale <- shiny::renderUI(stale_ui("this forecast", forecast_changed(),
                                                      "Forecast"))

    shiny::observeEvent(input$recommend, {
      if (!is.null(state$plan_error <- tasks$busy())) return()
      if (is.null(state$fit)) {
        state$plan_error <- "Fit the model first (step 2)."
        return()
      }
      if (length(fit$changed())) {
        state$plan_error <- sprintf(paste("The fit is out of date (%s changed since): press",
                                          "Fit in step 2 again first."),
                                    paste(fit$changed(), collapse = ", "))
        return()
      }
      inputs <- plan_inputs()
      code <- planner_plan_code(costs(), doses())
      env <- new.env(parent = state$fit$env)
      tasks$run(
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
        shiny::div(id = session$ns("recommendation"), class = "planner-recommendation",
                   "Vaccinate ", shiny::tags$strong(id = session$ns("rec_number"), rec$number,
                                                    .noWS = "outside"),
                   sprintf(" today (%s): expected cost ", when),
                   shiny::tags$strong(id = session$ns("rec_cost"), cost_text(rec$cost),
                                      .noWS = "outside"),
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
      eval(planner_policy_plot_code(state$plan$kind), state$plan$env)
    }, width = plot_width(session, "policy_plot", 480),
    height = plot_height(session, "policy_plot", 0.85, 520, 480), res = 72,
    alt = shiny::reactive({
      if (is.null(state$plan)) return("No plan yet.")
      env <- state$plan$env
      sprintf(paste("Map of how many to vaccinate in each state of susceptibles and ill",
                    "under the chain policy; today's most likely state, %d ill and %d",
                    "susceptible, is marked."), as.integer(env$likely_I), as.integer(env$S))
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
      table_ui(best_rules(state$plan$env$rules, state$plan$env$S),
               id = session$ns("rules_table"))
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
      if (!is.null(state$spread_error <- tasks$busy())) return()
      if (!is.null(state$spread_error <- after_plan("spread"))) return()
      if (state$plan$kind == "latent") {
        state$spread_error <- paste("The spread over parameter sets solves the chain without",
                                    "a latent period, so it is not offered for this fit.")
        return()
      }
      if (!is_count(input$draws) || input$draws < 1 || input$draws > 1000 ||
          !is_count(input$seed)) {
        state$spread_error <- paste("The parameter sets must be a whole number from 1 to",
                                    "1000, and the seed a whole number.")
        return()
      }
      inputs <- spread_inputs()
      code <- planner_spread_code(state$plan$inputs[c("vac_cost", "death_cost", "inf_cost")],
                                  state$plan$inputs$max_vac, as.numeric(input$draws),
                                  as.numeric(input$seed))
      env <- new.env(parent = state$plan$env)
      tasks$run(
        sprintf("Solving the chain policy under %s parameter sets", format(input$draws)),
        code, env, function(run) {
          state$spread_error <- if (!is.null(run$error)) plain_words(run$error)
          if (is.null(run$error)) state$spread <- list(code = code, env = env, inputs = inputs)
        })
    })
    output$spread_error <- shiny::renderUI(error_ui(state$spread_error))
    output$spread_heading <- shiny::renderUI({
      shiny::req(state$spread)
      plan <- state$plan$env
      shiny::h4(sprintf(paste("What the chain policy vaccinates today at the most likely",
                              "state (%d ill, %d susceptible) under %d parameter sets the",
                              "data allow"),
                        as.integer(plan$likely_I), as.integer(plan$S),
                        nrow(state$spread$env$draws)))
    })
    output$spread <- shiny::renderUI({
      shiny::req(state$spread)
      table_ui(spread_table(state$spread$env$spread), id = session$ns("spread_table"))
    })

    output$forecast_cap_note <- shiny::renderUI({
      cap <- if (!is.null(state$plan)) state$plan$inputs$max_vac else doses()
      shiny::helpText(paste(
        "Each count today is followed by the policy map of step 3, with its costs",
        if (is.finite(cap)) sprintf("and at most %s doses a day (the doses available per day).",
                                    format(cap)) else "and no limit on the doses a day."))
    })

    shiny::observeEvent(input$forecast, {
      if (!is.null(state$forecast_error <- tasks$busy())) return()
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
      tasks$run(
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
      forecast_headline(f$env$plans, f$days, f$number, f$notes, session$ns)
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
        forecast_alt(state$forecast$env$plans, state$forecast$titles,
                     quantity(state$forecast), state$forecast$days)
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
                 id = session$ns("plans_table")),
        shiny::helpText(plans_note(plans)))
    })

    list(inputs = plan_inputs, changed = plan_changed,
         spread = shiny::reactive(if (!length(spread_changed())) state$spread),
         forecast = shiny::reactive(if (!length(forecast_changed())) state$forecast))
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

# What the recommendation leads to beside vaccinating nobody, in a sentence;
# `ns` gives the ids of its numbers.
forecast_headline <- function(plans, days, number, notes, ns = shiny::NS(NULL)) {
  row <- function(name) plans[plans$plan == name, ]
  rec <- row("recommended")
  none <- row("no vaccination")
  ranged <- function(r, col, id) {
    lower <- r[[paste0(col, "_lower")]]
    shiny::tagList(shiny::tags$strong(id = ns(id), people_text(r[[col]]), .noWS = "outside"),
                   if (!is.na(lower)) sprintf(" (%s to %s)", people_text(lower),
                                              people_text(r[[paste0(col, "_upper")]])))
  }
  shiny::tagList(
    shiny::div(id = ns("forecast_summary"), class = "forecast-summary",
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


# A cost as the recommendation prints it, to six figures.
cost_text <- function(x) format(x, digits = 6, big.mark = ",", scientific = FALSE, trim = TRUE)
