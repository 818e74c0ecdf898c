# The places where the planner meets the package's interface.  Each builds
# the R code of one step as calls, which the app evaluates and the report
# prints, so that what the app shows and what the code gives are one thing.

# The examples: code that makes `counts`, with the population and the
# infecteds at the start it comes with (NA: the user must say).
planner_examples <- function() {
  examples <- list(simulated = list(
    label = "A simulated outbreak of 400 people",
    code = list(
      quote(set.seed(1)),
      quote(path <- tivra::simulate_epidemic(S0 = 400, I0 = 3, T = 9, trans_rate = 0.0025,
                                             dispersion = 2, recov_rate = 0.3,
                                             death_rate = 0.03)),
      quote(counts <- tivra::case_counts(path)),
      quote(counts$date <- as.Date("2026-03-02") + counts$time - 1)),
    population = 403, I0 = 3, line_list = FALSE))
  if (requireNamespace("outbreaks", quietly = TRUE)) {
    # A city's population at risk is the user's to judge, not the example's.
    examples$kikwit <- list(
      label = "Ebola, Kikwit 1995: daily onsets and deaths",
      code = list(quote(counts <- data.frame(
        date = outbreaks::ebola_kikwit_1995$date,
        infections = outbreaks::ebola_kikwit_1995$onset,
        deaths = outbreaks::ebola_kikwit_1995$death))),
      population = NA, I0 = 1, line_list = FALSE)
    examples$hagelloch <- list(
      label = "Measles, Hagelloch 1861: a row per case",
      code = list(quote(counts <- tivra::case_counts(
        outbreaks::measles_hagelloch_1861, onset = "date_of_prodrome",
        death = "date_of_death", population = population))),
      population = 200, I0 = NULL, line_list = TRUE)
    # The boys in bed are counts of the ill, each of them seen.
    examples$boarding_school <- list(
      label = "Influenza, boarding school 1978: boys in bed each day",
      code = list(quote(counts <- data.frame(
        date = outbreaks::influenza_england_1978_school$date,
        infected = outbreaks::influenza_england_1978_school$in_bed))),
      population = 763, I0 = 1, line_list = FALSE, observation = "ill", reporting = 1,
      fixed = list(death_rate = 0))
  }
  examples
}

# A data frame as the call that builds it, so that the report carries the
# data it was made from; dates as the text the user can check.
data_frame_call <- function(x) {
  columns <- lapply(x, function(column) {
    if (inherits(column, "Date")) return(call("as.Date", format(column)))
    if (is.factor(column)) as.character(column) else column
  })
  as.call(c(list(quote(data.frame)), columns, list(stringsAsFactors = FALSE)))
}

# A share of the cases seen is held at the value given, or estimated over
# (0, 1] when none is.  A latent rate not held is estimated over (0, Inf).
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

parameter_words <- c(
  trans_rate = "Transmission rate (per infectious-susceptible pair per day)",
  dispersion = "Dispersion of transmission (small: a few spread to many)",
  recov_rate = "Recovery rate (per ill person per day)",
  death_rate = "Death rate (per ill person per day)",
  latent_rate = "Rate of turning infectious (per infected person per day)",
  reporting = "Share of the cases seen")

# What the rates mean for a case: an infected leaves each day with
# probability 1 - exp(-(recov_rate + death_rate)), so stays that many days
# on average, and a leaver dies with probability death_rate / (recov_rate +
# death_rate); a latent one turns infectious with 1 - exp(-latent_rate).
fit_meaning <- function(parameters) {
  parameters <- as.list(parameters)
  exit <- parameters$recov_rate + parameters$death_rate
  if (is.null(exit) || !is.finite(exit) || exit <= 0) return(NULL)
  c(sprintf("A case stays infectious about %s days on average, and %s%% of cases die.",
            format_sig(1 / (1 - exp(-exit))), format_sig(100 * parameters$death_rate / exit)),
    if (!is.null(parameters$latent_rate) && parameters$latent_rate > 0)
      sprintf("A newly infected person turns infectious after about %s days on average.",
              format_sig(1 / (1 - exp(-parameters$latent_rate)))))
}

# Significant figures, never a column of zeros: 0.0000123, not 0.0000.
format_sig <- function(x, digits = 3) {
  out <- formatC(signif(x, digits), digits = digits, format = "fg", big.mark = ",")
  out[is.na(x)] <- ""
  trimws(out)
}

# The estimates of a fit's summary, to the figures the page shows.
planner_fit_table <- function(summary) {
  tab <- summary$coefficients
  data.frame(parameter = rownames(tab), estimate = signif(tab$estimate, 4),
             std_error = signif(tab$std_error, 3), lower = signif(tab$lower, 4),
             upper = signif(tab$upper, 4), note = tab$note)
}

# The estimates as the page shows them: words for the names, the mean days
# a rate stands for, and significant figures.
fit_table_words <- function(tab) {
  data.frame(check.names = FALSE,
             "What" = ifelse(tab$parameter %in% names(parameter_words),
                             parameter_words[tab$parameter], tab$parameter),
             "Estimate" = format_sig(tab$estimate),
             "Standard error" = format_sig(tab$std_error),
             "95% interval" = ifelse(is.na(tab$lower) | is.na(tab$upper), "",
                                     paste(format_sig(tab$lower), "to", format_sig(tab$upper))),
             "Note" = plain_words(ifelse(is.na(tab$note), "", tab$note)))
}

# What the fit said while it ran, and the warnings of its summary (the
# estimates on the edge of their range, an optimum that is not a proper
# one), in the page's words.
planner_fit_notes <- function(summary, said, table) {
  tab <- summary$coefficients
  edge <- nzchar(tab$note)
  notes <- c(said, if (any(edge)) {
    sprintf("%s is at %s: %s.", parameter_words[rownames(tab)[edge]],
            format_sig(tab$estimate[edge]), tab$note[edge])
  })
  conv <- summary$convergence
  if (!is.null(conv$verdict) && conv$verdict != "converged") {
    notes <- c(notes, paste0("The fit did not settle on a clear answer: ", conv$reason, "."),
               if (nzchar(conv$advice)) paste0("What to do: ", conv$advice, "."))
  }
  if (anyNA(table$std_error)) {
    notes <- c(notes, paste("The data do not pin the estimates down, so they have no",
                            "standard errors or intervals and the spread over parameter",
                            "sets cannot be drawn."))
  }
  plain_words(notes)
}

# Today's decision from a fit: the chain policy over every state now
# possible (the N that recommend_vaccination() takes by default), the
# recommendation from it, and the fixed rules from the most likely state.
# What the fit leaves of the state now (known susceptibles, a joint law of
# (I, S), or of (S, E, I) with a latent class) shows in the distribution's
# attributes.
planner_plan_code <- function(costs, max_vac) {
  cost_args <- list(vac_cost = costs$vac_cost, death_cost = costs$death_cost,
                    inf_cost = costs$inf_cost)
  call_of <- function(fun, ...) as.call(c(list(fun), ...))
  c(list(
    quote(infected <- tivra::infected_distribution(fit)),
    quote(if (!is.null(attr(infected, "states"))) {
      kind <- "latent"
      states <- attr(infected, "states")
      likely <- states[which.max(states$probability), ]
      likely_I <- likely$I
      likely_E <- likely$E
      S <- likely$S
      N <- max(states$S + states$E + states$I)
      latent_rate <- fit$parameters[["latent_rate"]]
    } else if (!is.null(attr(infected, "joint"))) {
      kind <- "hidden"
      joint <- attr(infected, "joint")
      likely <- arrayInd(which.max(joint), dim(joint)) - 1L
      likely_I <- likely[1]
      likely_E <- 0
      S <- likely[2]
      N <- max(rowSums(which(joint > 0, arr.ind = TRUE) - 1L))
      latent_rate <- NULL
    } else {
      kind <- "known"
      S <- attr(infected, "S")
      likely_I <- infected$I[which.max(infected$probability)]
      likely_E <- 0
      N <- S + max(infected$I[infected$probability > 0])
      latent_rate <- NULL
    })),
    list(
      bquote(policy <- .(call_of(quote(tivra::chain_policy), list(quote(N)), cost_args,
                                 list(max_vac = max_vac, model = quote(fit),
                                      latent_rate = quote(latent_rate))))),
      bquote(recommendation <- .(call_of(quote(tivra::recommend_vaccination), list(quote(fit)),
                                         cost_args, list(max_vac = max_vac,
                                                         policy = quote(policy))))),
      # A fixed rule gives ceiling(fraction * S) doses a day and S only
      # falls, so a rule keeps to the doses available when its first day does.
      bquote(vac_fracs <- .(fixed_rule_fractions(max_vac))),
      bquote(rules <- .(call_of(quote(tivra::evaluate_policies),
                                list(S0 = quote(S), I0 = quote(likely_I), T = Inf,
                                     vac_fracs = quote(vac_fracs),
                                     stop_threshs = quote(unique(round(S * c(0, 0.25, 0.5, 0.75))))),
                                cost_args, list(model = quote(fit), method = "exact",
                                                latent_rate = quote(latent_rate),
                                                E0 = quote(likely_E)))))))
}

# The fractions of the fixed rules, as code: with a cap, those whose first
# day keeps to it and the one that gives the cap itself.
fixed_rule_fractions <- function(max_vac) {
  fractions <- c(0.05, 0.1, 0.2, 0.5, 1)
  if (!is.finite(max_vac)) return(fractions)
  bquote(local({
    fractions <- .(fractions)[ceiling(.(fractions) * S) <= .(max_vac)]
    cap <- if (S > 0) .(max_vac) / S else 1
    if (ceiling(cap * S) > .(max_vac)) cap <- (.(max_vac) - 0.5) / S
    sort(unique(c(fractions, if (cap < 1) cap)))
  }))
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

# Plans side by side from today under the plan's costs and doses per day:
# vaccinating nobody, the recommended count and the user's own, each count
# then followed by the chain policy, which keeps to the same cap.
planner_forecast_code <- function(costs, max_vac, days, own, draws, seed) {
  plans <- c(list("no vaccination" = "none", recommended = quote(recommendation$number)),
             if (!is.na(own)) list("your count" = own))
  list(
    bquote(set.seed(.(seed))),
    bquote(plans <- tivra::compare_plans(
      fit, plans = .(as.call(c(list(quote(list)), plans))), days = .(days), draws = .(draws),
      vac_cost = .(costs$vac_cost), death_cost = .(costs$death_cost),
      inf_cost = .(costs$inf_cost), max_vac = .(max_vac), recommended = FALSE)))
}

# The quantity the data count, which the forecast's first chart shows
# beside them.
forecast_quantity <- function(observation) {
  switch(observation, share = "reported_cases", ill = "infected", "new_cases")
}

# The fan charts of one quantity under each plan, on one scale so that the
# plans compare at a glance; one column stacks them for a narrow screen.
planner_forecast_plot_code <- function(quantity, titles, columns = length(titles)) {
  seen <- c(new_cases = "infections", reported_cases = "infections", infected = "infected",
            deaths = "deaths")[[quantity]]
  bquote(local({
    forecasts <- attr(plans, "forecasts")
    upper <- unlist(lapply(forecasts, function(f) {
      bands <- as.data.frame(f)
      bands$upper[bands$quantity == .(quantity)]
    }))
    ylim <- range(0, upper, counts[[.(seen)]], na.rm = TRUE)
    # Set after the layout, which would shrink the type of three panels.
    par(mfrow = .(c(ceiling(length(titles) / columns), columns)), cex = 1)
    for (k in seq_along(forecasts)) {
      plot(forecasts[[k]], .(quantity), main = .(unname(titles))[k], ylim = ylim)
    }
  }))
}

# Each plan's name on the page: short, for a chart's title.
forecast_titles <- function(number, own) {
  c("no vaccination" = "Vaccinate nobody",
    recommended = sprintf("Recommended: %d today", number),
    "your count" = if (!is.na(own)) sprintf("Your count: %d today", as.integer(own)))
}

# Expected numbers of people, to three figures and at most one decimal:
# 46.5 and 3,040, never 0.00629.
people_text <- function(x) {
  out <- formatC(round(signif(x, 3), 1) + 0, format = "fg", digits = 3, big.mark = ",")
  out[is.na(x)] <- ""
  trimws(out)
}

chance_text <- function(p) {
  ifelse(p > 0 & p < 0.005, "under 1%", ifelse(p < 1 & p > 0.995, "over 99%",
                                               sprintf("%.0f%%", 100 * p)))
}

# A value with the range of the parameter sets' expectations, when there is one.
with_range <- function(value, lower, upper, text = people_text) {
  ifelse(is.na(lower), text(value), sprintf("%s (%s to %s)", text(value), text(lower),
                                           text(upper)))
}

# The plans side by side in words, a column each, so that three plans fit
# a phone's width; `over` says by when the chance is.
plans_table <- function(plans, titles, over) {
  cell <- function(col, text = people_text) {
    with_range(plans[[col]], plans[[paste0(col, "_lower")]], plans[[paste0(col, "_upper")]],
               text)
  }
  chance <- plans[[grep("^over_by_", names(plans))[1]]]
  rows <- list("Expected new cases" = cell("cases"), "Expected deaths" = cell("deaths"),
               "Expected doses" = cell("doses"),
               "Expected cost (cost units)" = cell("cost", function(x) format_sig(x, 3)),
               "New cases averted" = cell("cases_averted"),
               "Deaths averted" = cell("deaths_averted"), chance_text(chance))
  names(rows)[7] <- sprintf("Chance it is over by %s", over)
  values <- do.call(rbind, rows)
  colnames(values) <- titles[plans$plan]
  data.frame(check.names = FALSE, " " = names(rows), values, row.names = NULL)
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
# stops it and is returned as its message, but an interrupt goes on to
# stop the session that asked.  A step's own process runs it too, with no
# package loaded, so it uses base R alone.
run_code <- function(code, env) {
  said <- character()
  error <- NULL
  interrupted <- withCallingHandlers(
    tryCatch({
      for (step in code) eval(step, env)
      NULL
    }, tivra_interrupted = function(e) e, error = function(e) {
      error <<- conditionMessage(e)
      NULL
    }),
    message = function(m) {
      said <<- c(said, trimws(conditionMessage(m)))
      invokeRestart("muffleMessage")
    },
    warning = function(w) {
      said <<- c(said, conditionMessage(w))
      invokeRestart("muffleWarning")
    })
  if (!is.null(interrupted)) stop(interrupted)
  list(error = error, said = said)
}

code_text <- function(code) {
  paste(vapply(code, function(step) paste(deparse(step, width.cutoff = 80L), collapse = "\n"),
               ""), collapse = "\n")
}

# The cheapest fixed rules in words, with one row for vaccinating nobody:
# a rule whose threshold is at or above S never vaccinates either.
best_rules <- function(rules, S, n = 5) {
  tab <- as.data.frame(rules)[c("vac_frac", "stop_thresh", "mean_cost")]
  nobody <- tab$vac_frac == 0 | tab$stop_thresh >= S
  tab <- rbind(tab[!nobody, ], tab[tab$vac_frac == 0, ][1, ])
  tab$nobody <- tab$vac_frac == 0
  tab <- tab[order(tab$mean_cost, tab$vac_frac, tab$stop_thresh), ]
  best <- tab[seq_len(min(n, nrow(tab))), ]
  if (!any(best$nobody)) best <- rbind(best, tab[tab$nobody, ])
  data.frame(check.names = FALSE,
             "Rule" = ifelse(best$nobody, "Vaccinate nobody", sprintf(
               "Vaccinate %s%% of the susceptibles each day while %s remain",
               format_sig(100 * best$vac_frac),
               ifelse(best$stop_thresh == 0, "any", paste("more than", best$stop_thresh)))),
             "Doses on the first day" = ifelse(best$nobody, 0, ceiling(best$vac_frac * S)),
             "Expected cost" = format_sig(best$mean_cost, 4))
}

spread_table <- function(spread) {
  counts <- table(spread$number, useNA = "ifany")
  data.frame(check.names = FALSE, "Vaccinate today" = names(counts),
             "Parameter sets" = as.vector(counts),
             "Share" = sprintf("%.0f%%", 100 * as.vector(counts) / nrow(spread)))
}

# The state now in the user's words, from the recommendation's parts.
state_text <- function(rec) {
  d <- rec$infected
  mean_of <- function(v, p) format_sig(sum(v * p) / sum(p))
  range_of <- function(v, p, what) {
    low <- min(v[p > 0])
    high <- max(v[p > 0])
    if (low == high) return(sprintf("%s %d", what, low))
    sprintf("%s %d to %d (about %s)", what, low, high, mean_of(v, p))
  }
  if (isTRUE(rec$known)) {
    if (!is.null(d$E)) {
      return(sprintf("%d ill, %d infected but not yet infectious, %d susceptible",
                     d$I, d$E, d$S))
    }
    return(sprintf("%d ill, %d susceptible", d$I, rec$S))
  }
  states <- if (!is.null(d$S) && !is.null(d$E)) d else rec$states
  if (!is.null(states)) {
    return(paste0("not known exactly: ", paste(c(
      range_of(states$I, states$probability, "ill"),
      if (!is.null(states$E)) range_of(states$E, states$probability, "not yet infectious"),
      range_of(states$S, states$probability, "susceptible")), collapse = "; ")))
  }
  sprintf("%d susceptible; the ill not known exactly: %s", rec$S,
          sub("^ill ", "", range_of(d$I, d$probability, "ill")))
}

argument_words <- c(
  death_rate = "the death rate", recov_rate = "the recovery rate",
  trans_rate = "the transmission rate", dispersion = "the dispersion",
  latent_rate = "the rate of turning infectious", reporting = "the share of cases seen",
  S0 = "the susceptibles at the start", I0 = "the infected before the first day",
  E0 = "the infected not yet infectious at the start", population = "the population",
  max_vac = "the doses available per day", vac_cost = "the cost of a dose",
  death_cost = "the cost of a death", inf_cost = "the cost of a day of illness",
  days = "the days ahead", draws = "the parameter sets",
  x = "the data", data = "the data")

# A message of the package in the words of the page: its advice on
# arguments (the names in backticks, examples of R code, function names)
# becomes advice on the page's inputs.  The R code stays in its own panel.
plain_words <- function(message) {
  if (!length(message)) return(message)
  out <- gsub("\\s*\\((e\\.g\\.|as in)[^()]*(\\([^()]*(\\([^()]*\\)[^()]*)*\\)[^()]*)*\\)", "",
              message, perl = TRUE)
  out <- gsub("[,;]?\\s*(e\\.g\\.|as in|convert it with|for example)\\s.*?\\)(?=\\.(\\s|$)|;|$)",
              "", out, perl = TRUE)
  out <- gsub("`(x|data)` row ", "row ", out)
  out <- gsub("in `fixed` at a value", "in the Fit step at a value", out, fixed = TRUE)
  out <- gsub("in `fixed`", "at a value in the Fit step", out, fixed = TRUE)
  out <- gsub(" with `bounds`", "", out, fixed = TRUE)
  out <- gsub("or bound it", "", out, fixed = TRUE)
  for (name in names(argument_words)) {
    out <- gsub(paste0("`", name, "`"), argument_words[[name]], out, fixed = TRUE)
  }
  out <- gsub("`([^`]*)`", "\\1", out)
  out <- gsub("\\b[A-Za-z_.][A-Za-z0-9_.:]*\\(\\)", "the computation", out, perl = TRUE)
  out <- gsub("  +", " ", out)
  out <- gsub(" +([.,;:])", "\\1", out)
  paste0(toupper(substr(out, 1, 1)), substring(out, 2))
}
