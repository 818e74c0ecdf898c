#' Forecast an outbreak from today under a vaccination plan
#'
#' Carries the exact law of the epidemic forward from today, the last time
#' point of the data a fit was made to, day by day for `days` days under a
#' vaccination plan, and gives for every day the law of its new cases (all
#' and reported), deaths and doses, of the infecteds and susceptibles after
#' it, and the chance that the outbreak is over (no one infected).  Nothing
#' is simulated: each day the law of the state (I, S) moves by the
#' simulated chain's own step (the step of [chain_policy()] and
#' [evaluate_adaptive()] with `method = "exact"`), whose binomial tails are
#' cut below 2^-60; after each day the states left with less than 2^-80 of
#' the law are dropped, at most (M+1)^2 2^-80 of it (below 2^-48).
#'
#' Today's state is what the data tell of it: with complete records the
#' state at the last time point of the (single) path; with case counts the
#' law of the infecteds given all the counts, the susceptibles known; where
#' the counts leave the susceptibles hidden (reported cases, counts of the
#' ill, steps not observed) the joint law of (I, S) the fit's forward
#' algorithm ends with (see [infected_distribution()]).
#'
#' A day's new cases are the new infections, Bin(S - u, p_inf(I)) from a
#' state (I, S) that vaccinates u; the reported cases are each of them kept
#' with the fit's `reporting` (1 when the fit has none), Bin(S - u,
#' p_inf(I) reporting); the deaths Bin(I, p_exit death_rate / (recov_rate +
#' death_rate)).  The doses are the count the plan gives in each state.
#'
#' With a latent class (a fit to onset counts with `latent_rate`, or to
#' records with a column `E`) the state is (S, E, I), today's law that of
#' the fit's forward algorithm over the hidden (S, E, I) (or the state the
#' records end in), the step the latent chain's (as [chain_policy()] with
#' `latent_rate` solves it), and the cases are the onsets, Bin(E,
#' 1 - exp(-latent_rate)), as the fit counts them; the forecast also gives
#' the law of the exposed, and the outbreak is over once I = E = 0.  The
#' grid of (S, E, I) holds (M+1)^3 cells, so a latent forecast needs about
#' M + 1 times the memory and more than that in time; a day's step answers
#' an interrupt when it ends.
#'
#' The plan is one of:
#' * `"none"`: no one is vaccinated;
#' * `"policy"`: the chain policy ([chain_policy()] with the fit's rates,
#'   the costs and `max_vac`) from today;
#' * a whole number u: u vaccinated today (all that are left where fewer),
#'   then the chain policy; with u = 0 nobody is vaccinated while the state
#'   stays as it is, as the chain policy charges not vaccinating, so that
#'   the expected cost over an outbreak run to its end is
#'   [recommend_vaccination()]'s cost of u;
#' * `list(max_vac = k)`: the chain policy vaccinating at most k a day;
#' * `list(vac_frac = f, stop_thresh = m, start = 1)`: the fixed rule of
#'   [simulate_epidemic()], the ceiling of f S every day from day `start`
#'   on while S exceeds m;
#' * `list(doses = x)`: `x[d]` doses on day d (all that are left where
#'   fewer), none after `length(x)`;
#' * any of these with a change of contacts, `list(plan = <one of the
#'   above>, contacts = list(from = d, factor = f))`: from day d on,
#'   `trans_rate` is f times the fit's (such as 0.5 for contacts halved
#'   from a school's closing); a chain policy stays the one solved at the
#'   rate in force today, and the label says so.  A fit with change points
#'   of its own (`fit_epidemic(contacts = )`) forecasts at the rate in force
#'   at its last step, and f multiplies that.
#'
#' With `draws` above 0 the parameters' uncertainty is folded in: the
#' forecast is the equal mixture of the forecasts under `draws` parameter
#' sets from [draw_parameters()] (normal), each from today's law under its
#' own rates; the share reported stays at the fit's.  `set.seed()` fixes
#' them.  A plan that follows the chain policy follows the policy solved at
#' the estimate under every parameter set: the plan is what one would do
#' knowing the estimate, its outcome what the rates the data allow make of
#' it.  The parameter sets and plans run side by side on `threads` threads,
#' one run to a thread, so the result does not depend on their number.
#' Work and memory grow with the grid of states (I, S) up to M = S + the
#' most infecteds possible: 16 (M+1)^2 bytes per parameter set and 40
#' (M+1)^2 per thread, and about days times the states with mass times the
#' spread of a step's law in time; a request beyond the memory available
#' stops before it starts.  A long run answers an interrupt (Ctrl-C)
#' within a column's work of a day's step and stops with an error that says
#' it was interrupted.  Measured on the boarding-school influenza (M = 763,
#' bench/forecast.R): 14 days of 3 plans under 20 parameter sets in 4.4 to
#' 8.4 s on 4 threads and 15 s on one, the load average 12 to 48, with a
#' peak of 256 MB.
#'
#' @param object A `tivra_fit` from [fit_epidemic()].
#' @param data Counts or complete records of the same outbreak up to today,
#'   in the form the fit was made to, from the same start; by default the
#'   fit's own data.  With them a fit to the whole outbreak forecasts from
#'   an earlier day.
#' @param days Days to forecast, a whole number from 1 to 10000.
#' @param plan The vaccination plan, as above.
#' @param draws Number of parameter sets to mix, 0 for the estimate alone.
#' @param vac_cost,death_cost,inf_cost The costs, as in [chain_policy()]:
#'   needed by plans that follow the chain policy; with them the forecast
#'   also gives each day's expected cost.
#' @param max_vac The chain policy's capacity, the most vaccinated in a day
#'   (`Inf` for no limit).
#' @param level Level of the bands, strictly between 0 and 1.
#' @param threads Threads of the runs and of the chain policy's pass.
#' @param ... Unused.
#' @return A `tivra_forecast`: a list with `laws` (an array over count, day and
#'   quantity of the mixture's laws, counts 0..M, quantities `new_cases`,
#'   `reported_cases`, `deaths`, `doses`, `infected`, `susceptible`,
#'   `exposed`),
#'   `over` (the chance the outbreak is over after each day), `cost` (the
#'   expected cost of each day, `NULL` without costs), `by_draw` (each
#'   parameter set's expected totals over the horizon), `plan`, `days`,
#'   `draws`, `level`, `today` (its `time` and `date`), `dates` (of the
#'   days, `NULL` without dates), `history` (the data before today) and
#'   `call`.  It prints the days' means and bands, and answers
#'   `summary()`, `plot()` (a fan chart beside the data) and
#'   `as.data.frame()` (one row per day and quantity: `day`, `date` when
#'   the data have dates, `quantity`, `mean`, `lower`, `upper`; the
#'   quantity `exposed` with a latent class only).
#' @seealso [compare_plans()] for several plans side by side,
#'   [recommend_vaccination()] for today's count.
#' @examples
#' set.seed(2)
#' path <- simulate_epidemic(S0 = 120, I0 = 3, T = 8, trans_rate = 0.01,
#'                           dispersion = 2, recov_rate = 0.3, death_rate = 0.05)
#' fit <- fit_epidemic(case_counts(path), fixed = list(dispersion = 2))
#' fc <- forecast(fit, days = 10)
#' fc
#' head(as.data.frame(fc))
#' plot(fc)
#' # Ten today, then the chain policy
#' forecast(fit, days = 10, plan = 10, vac_cost = 1, death_cost = 50,
#'          inf_cost = 2, threads = 1)
#' @export
forecast <- function(object, ...) UseMethod("forecast")

#' @rdname forecast
#' @export
forecast.default <- function(object, ...) {
  fail("object", "a `tivra_fit` from fit_epidemic()", object)
}

#' @rdname forecast
#' @export
forecast.tivra_fit <- function(object, days = 14, plan = "none", draws = 0, data = NULL,
                               vac_cost = NULL,
                               death_cost = NULL, inf_cost = NULL, max_vac = Inf,
                               level = 0.95,
                               threads = getOption("tivra.threads", default_threads()),
                               ...) {
  no_more_arguments(list(...), "forecast")
  days <- check_whole(days, "days", 1, 10000)
  draws <- check_whole(draws, "draws", 0, 1000)
  level <- check_level(level)
  threads <- check_threads(threads)
  if (!identical(max_vac, Inf)) max_vac <- check_whole(max_vac, "max_vac", 0L)
  plan <- check_plan(plan, days, max_vac, "plan")
  costs <- check_costs(vac_cost, death_cost, inf_cost, plan$policy, "forecast")
  object <- with_data(object, data, threads, "forecast")
  warn_unsound_fit(object, "the forecast")
  run <- forecast_runs(object, list(plan), days, draws, costs, threads, "forecast")
  new_forecast(object, run$results[[1]], plan, days, draws, level, costs, match.call())
}

fit_is_latent <- function(fit) !is.null(fit_latent_rate(fit))

# The fit with `data` (counts or records up to today) in place of its own,
# read as the fit read its own, from the same start.
with_data <- function(fit, data, threads, fun) {
  if (!is.null(data)) fit$data <- read_like(fit$data, data, fit$parameters, fun)
  fit$data$threads <- threads
  fit
}

# Stops on arguments a method does not take, which `...` would swallow.
no_more_arguments <- function(dots, fun) {
  if (!length(dots)) return(invisible())
  given <- names(dots)
  if (is.null(given)) given <- rep("", length(dots))
  given[given == ""] <- "an unnamed argument"
  stop(sprintf("%s() does not take %s.", fun, paste0("`", unique(given), "`", collapse = ", ")),
       call. = FALSE)
}

forecast_quantities <- c("new_cases", "reported_cases", "deaths", "doses", "infected",
                         "susceptible", "exposed")
forecast_labels <- c(new_cases = "New cases", reported_cases = "Reported new cases",
                     deaths = "Deaths", doses = "Doses", infected = "Infected",
                     susceptible = "Susceptible", exposed = "Exposed")

# A plan as the engine takes it: `first` the count today held while the
# state stays (-1 for none), `policy` whether the chain policy acts, with
# capacity `max_vac`, `doses` per day or NULL, and the fixed rule.
check_plan <- function(plan, days, max_vac, name) {
  if (is.list(plan) && setequal(names(plan), c("plan", "contacts"))) {
    out <- check_plan(plan$plan, days, max_vac, paste0(name, "$plan"))
    contacts <- plan$contacts
    where <- paste0(name, "$contacts")
    if (out$change_day <= days) {
      fail(paste0(name, "$plan"), "a plan without a change of contacts of its own",
           plan$plan)
    }
    contacts <- check_contacts(contacts, where)
    if (length(contacts$from) != 1) {
      fail(where, "one change of contacts, list(from = d, factor = f)", plan$contacts)
    }
    out$change_day <- check_whole(contacts$from, paste0(where, "$from"), 1, days)
    out$factor <- contacts$factor
    out$label <- sprintf("%s; contacts x %g from day %d%s", out$label, out$factor,
                         out$change_day, if (out$policy) " (the policy of today's rate)" else "")
    return(out)
  }
  out <- list(first = -1L, policy = FALSE, max_vac = max_vac, doses = NULL, vac_frac = 0,
              stop_thresh = 0L, start_day = days + 1L, change_day = days + 1L, factor = 1)
  rule <- paste("\"none\", \"policy\", a whole number (that count today, then the chain",
                "policy), list(max_vac = ), list(vac_frac = , stop_thresh = , start = ) or",
                "list(doses = )")
  if (is.character(plan)) {
    if (length(plan) != 1 || is.na(plan) || !(plan %in% c("none", "policy"))) {
      fail(name, rule, plan)
    }
    if (plan == "none") return(c(out, label = "no vaccination"))
    out$policy <- TRUE
    return(c(out, label = policy_label(max_vac)))
  }
  if (is.numeric(plan) && length(plan) == 1 && !is.list(plan)) {
    u <- check_whole(plan, name, 0)
    if (u > max_vac) {
      fail(name, sprintf("a count today within `max_vac` (%d)", max_vac), plan)
    }
    out$first <- u
    out$policy <- TRUE
    return(c(out, label = sprintf("%d today, then the %s", u, policy_label(max_vac))))
  }
  if (!is.list(plan) || is.null(names(plan)) || any(!nzchar(names(plan)))) fail(name, rule, plan)
  given <- names(plan)
  if (identical(given, "max_vac")) {
    cap <- if (identical(plan$max_vac, Inf)) Inf else
      check_whole(plan$max_vac, paste0(name, "$max_vac"), 0)
    out$policy <- TRUE
    out$max_vac <- cap
    return(c(out, label = policy_label(cap)))
  }
  if (identical(given, "doses")) {
    doses <- check_numbers(plan$doses, paste0(name, "$doses"), 0, int_max, whole = TRUE)
    if (length(doses) > days) {
      fail(paste0(name, "$doses"), sprintf("at most `days` (%d) daily counts", days), doses)
    }
    out$doses <- c(doses, integer(days - length(doses)))
    return(c(out, label = sprintf("doses %s%s a day", paste(utils::head(doses, 4), collapse = ", "),
                                  if (length(doses) > 4) ", ..." else "")))
  }
  if (all(c("vac_frac", "stop_thresh") %in% given) &&
      all(given %in% c("vac_frac", "stop_thresh", "start"))) {
    out$vac_frac <- check_number(plan$vac_frac, paste0(name, "$vac_frac"), 0, 1)
    out$stop_thresh <- check_whole(plan$stop_thresh, paste0(name, "$stop_thresh"), 0)
    out$start_day <- if (is.null(plan$start)) 1L else
      check_whole(plan$start, paste0(name, "$start"), 1, days + 1)
    return(c(out, label = sprintf("%g%% a day while S > %d%s", 100 * out$vac_frac,
                                  out$stop_thresh, if (out$start_day > 1)
                                    sprintf(", from day %d", out$start_day) else "")))
  }
  fail(name, rule, plan)
}

policy_label <- function(max_vac) {
  if (identical(max_vac, Inf)) "chain policy" else
    sprintf("chain policy, at most %d a day", max_vac)
}

# The three costs, each a number at least 0 or all NULL; NULL is allowed
# only when no plan follows the chain policy.
check_costs <- function(vac_cost, death_cost, inf_cost, needed, fun) {
  given <- list(vac_cost = vac_cost, death_cost = death_cost, inf_cost = inf_cost)
  missing <- vapply(given, is.null, TRUE)
  if (all(missing)) {
    if (needed) {
      stop(sprintf(paste("%s() needs `vac_cost`, `death_cost` and `inf_cost` for a plan",
                         "that follows the chain policy (a count u is u today, then the",
                         "policy); list(doses = u) vaccinates u today and no more, without",
                         "costs."), fun), call. = FALSE)
    }
    return(NULL)
  }
  if (any(missing)) {
    stop(sprintf("The costs must be given all three: %s missing.",
                 paste0("`", names(given)[missing], "`", collapse = ", ")), call. = FALSE)
  }
  Map(check_number, given, names(given), 0)
}

# Bytes of the forecasts on the grid of M: the start laws of the parameter
# sets (twice, as R builds them), a policy's counts per plan, per thread
# four grids of mass and two of counts, and the laws over the days of every
# run three times (the core's, a plan's slice and its mixture).
forecast_bytes <- function(M, days, sets, plans, threads, latent) {
  cells <- (M + 1)^if (latent) 3 else 2
  runs <- sets * plans
  16 * sets * cells + 4 * plans * cells + min(threads, runs) * (32 + 8) * cells +
    3 * 8 * forecast_laws_count * (M + 1) * days * runs
}

forecast_laws_count <- length(forecast_quantities)

# The parameter sets of a forecast: the estimate, or `draws` sets from
# draw_parameters() with the fit's share reported.
forecast_parameters <- function(fit, draws) {
  p <- fit$parameters
  if (draws == 0) return(list(p))
  d <- draw_parameters(fit, draws)
  lapply(seq_len(draws), function(k) {
    q <- p
    q[names(d)] <- unlist(d[k, ])
    q
  })
}

# Today's law of (S, E, I), a data frame of states and their probabilities,
# as the array [I, S, E] over 0..M each.
latent_grid_law <- function(states, M) {
  law <- array(0, c(M + 1, M + 1, M + 1))
  law[cbind(states$I, states$S, states$E) + 1] <- states$probability
  law
}

# The forward pass over the counts of `read` under p that keeps the law
# after their last step, which they must leave possible.
last_step_pass <- function(read, p, fun) {
  out <- forward_pass(read, p, keep = 1L, fun = fun)
  check_possible_counts(out$loglik, read, as.list(p))
  out
}

# One outbreak is forecast, from the end of one path of records.
check_one_path <- function(read, fun) {
  if (nrow(read$starts) > 1) {
    stop(sprintf("%s() forecasts one outbreak: the fit's records hold %d paths.", fun,
                 nrow(read$starts)), call. = FALSE)
  }
}

# Refuses forecasts of `plans` plans under `sets` parameter sets that need
# more memory than there is; the grid's bound M otherwise.
check_forecast_memory <- function(fit, days, sets, plans, threads, fun) {
  latent <- fit_is_latent(fit)
  M <- forecast_bound(fit)
  check_memory(forecast_bytes(M, days, sets, plans, threads, latent),
               sprintf(paste("a forecast of %d days over the states of M = %d%s, %s under %s",
                             "on %s (fewer draws, plans or threads need less)"), days, M,
                       if (latent) " with a latent class" else "", count_of(plans, "plan"),
                       count_of(sets, "parameter set"),
                       count_of(min(threads, sets * plans), "thread")), fun)
  M
}

# Every plan's forecast from the same parameter sets and start laws: per
# plan the mixture's laws, the chance over, the daily cost and each set's
# expected totals.  The chain policy is solved once per capacity, at the
# estimate: the plan followed is the one the estimate gives, whatever the
# rates turn out to be.  The runs share the threads, one run to a thread.
forecast_runs <- function(fit, plans, days, draws, costs, threads, fun) {
  n <- if (draws == 0) 1L else draws
  M <- check_forecast_memory(fit, days, n, length(plans), threads, fun)
  sets <- forecast_parameters(fit, draws)
  latent <- fit_is_latent(fit)
  starts <- lapply(sets, function(p) as.double(forecast_start(fit, p, fun)))
  if (any(lengths(starts) != (M + 1)^if (latent) 3 else 2)) {
    stop("The law of today's state does not fill the forecast's grid.", call. = FALSE)
  }
  policies <- list()
  for (plan in plans) {
    key <- format(plan$max_vac)
    if (plan$policy && is.null(policies[[key]])) {
      number <- suppressMessages(chain_policy(
        M, vac_cost = costs$vac_cost, death_cost = costs$death_cost, inf_cost = costs$inf_cost,
        max_vac = plan$max_vac, threads = threads,
        model = today_rates(fit$data, fit$parameters), latent_rate = fit_latent_rate(fit)))$number
      storage.mode(number) <- "integer"
      policies[[key]] <- number
    }
  }
  # One model a parameter set, with the fit's share reported.
  models <- lapply(sets, function(p) {
    r <- today_rates(fit$data, p)
    model <- check_chain_model(r$trans_rate, r$dispersion, r$recov_rate, r$death_rate, 0, 0, 0)
    if (!is.null(costs)) model[names(costs)] <- costs
    read <- list(reporting = if ("reporting" %in% names(p)) p[["reporting"]] else 1)
    if (latent) read$latent_rate <- p[["latent_rate"]]
    do.call(core_model, c(list(new_tivra_model(model)), read))
  })
  core_plans <- lapply(plans, function(pl) {
    list(first = as.integer(pl$first), stop_thresh = as.integer(pl$stop_thresh),
         start_day = as.integer(pl$start_day), change_day = as.integer(pl$change_day),
         vac_frac = as.double(pl$vac_frac), factor = as.double(pl$factor),
         number = if (pl$policy) policies[[format(pl$max_vac)]],
         doses = if (!is.null(pl$doses)) as.integer(pl$doses))
  })
  out <- .Call(forecast_call, as.integer(c(M, days, threads, latent)), models, core_plans,
               starts)
  stop_outcome(out$outcome, interrupted = interrupted_message(fun, "forecast"),
               no_memory = sprintf("%s() could not allocate the forecast's grids for M = %d.",
                                   fun, M))
  counts <- seq_len(M + 1) - 1
  results <- lapply(seq_along(plans), function(j) {
    mine <- (seq_len(n) - 1) * length(plans) + j
    laws <- out$laws[, , , mine, drop = FALSE]
    by_draw <- t(vapply(seq_len(n), function(k) {
      l <- array(laws[, , 1:4, k], c(M + 1, days, 4))
      c(colSums(counts * l, dims = 2),
        sum(out$cost[, mine[k]]), out$over[days, mine[k]])
    }, numeric(6)))
    colnames(by_draw) <- c(forecast_quantities[1:4], "cost", "over")
    mixed <- array(rowMeans(laws, dims = 3), dim(laws)[1:3])
    dimnames(mixed) <- list(count = counts, day = seq_len(days), quantity = forecast_quantities)
    list(laws = mixed, over = rowMeans(out$over[, mine, drop = FALSE]),
         cost = rowMeans(out$cost[, mine, drop = FALSE]), by_draw = by_draw)
  })
  list(results = results, M = M)
}

new_forecast <- function(fit, result, plan, days, draws, level, costs, call) {
  history <- forecast_history(fit)
  today <- nrow(history)
  dates <- NULL
  # The data's own time: dates, or day numbers, a step apart.
  own <- if (!is.null(fit$data$date)) fit$data$date else fit$data$day
  spacing <- if (length(own) > 1) as.numeric(own[2] - own[1]) else 1
  if (!is.null(fit$data$date)) {
    dates <- own[length(own)] + spacing * seq_len(days)
  }
  structure(list(laws = result$laws, over = result$over,
                 cost = if (!is.null(costs)) result$cost, by_draw = result$by_draw,
                 plan = plan, days = days, draws = draws, level = level, costs = costs,
                 today = list(time = today, date = if (!is.null(fit$data$date))
                   fit$data$date[length(fit$data$date)],
                   day = if (!is.null(fit$data$day)) fit$data$day[length(fit$data$day)]),
                 spacing = spacing,
                 dates = dates, history = history,
                 reporting = "reporting" %in% names(fit$parameters), kind = fit$data$kind,
                 latent = fit_is_latent(fit),
                 call = call),
            class = "tivra_forecast")
}

# The mean and the central band of a law over 0..n-1 at `level`: the
# smallest counts whose distribution function reaches each tail's share.
law_band <- function(law, level) {
  law <- unname(law)
  total <- sum(law)
  cdf <- cumsum(law) / total
  tail <- (1 - level) / 2
  c(mean = sum((seq_along(law) - 1) * law), lower = which(cdf >= tail)[1] - 1,
    upper = which(cdf >= 1 - tail - 1e-12)[1] - 1)
}

#' @rdname forecast
#' @param x A `tivra_forecast`.
#' @param row.names,optional As in [as.data.frame()].
#' @export
as.data.frame.tivra_forecast <- function(x, row.names = NULL, optional = FALSE,
                                         level = x$level, ...) {
  level <- check_level(level)
  quantities <- if (isTRUE(x$latent)) forecast_quantities else
    setdiff(forecast_quantities, "exposed")
  rows <- lapply(quantities, function(q) {
    bands <- t(vapply(seq_len(x$days), function(d) law_band(x$laws[, d, q], level),
                      numeric(3)))
    data.frame(day = seq_len(x$days), quantity = q, mean = bands[, "mean"],
               lower = bands[, "lower"], upper = bands[, "upper"])
  })
  over <- x$over
  rows[[length(rows) + 1]] <- data.frame(
    day = seq_len(x$days), quantity = "over", mean = over,
    lower = as.numeric(over >= 1 - (1 - level) / 2), upper = as.numeric(over > (1 - level) / 2))
  out <- do.call(rbind, rows)
  if (!is.null(x$dates)) out <- cbind(out[1], date = x$dates[out$day], out[-1])
  rownames(out) <- row.names
  out
}

#' @rdname forecast
#' @export
print.tivra_forecast <- function(x, ...) {
  cat(sprintf("\tForecast of %s from %s under %s\n", forecast_span(x), forecast_today(x),
              x$plan$label))
  cat(sprintf("%s; %d%% bands\n\n", if (x$draws > 0) sprintf(
    "mixture over %d parameter sets", x$draws) else "at the estimate", round(100 * x$level)))
  df <- as.data.frame(x)
  shown <- c(if (x$reporting) "reported_cases" else "new_cases", "deaths", "doses", "infected")
  cell <- function(q) {
    r <- df[df$quantity == q, ]
    sprintf("%.1f (%g-%g)", r$mean, r$lower, r$upper)
  }
  # The data's own dates or day numbers, as the header's "from".
  shown_day <- if (!is.null(x$dates)) format(x$dates) else if (!is.null(x$today$day))
    x$today$day + x$spacing * seq_len(x$days) else seq_len(x$days)
  table <- data.frame(day = shown_day,
                      lapply(stats::setNames(shown, shown), cell),
                      over = sprintf("%.3f", x$over), check.names = FALSE)
  # A long horizon shows 15 days spread over it.
  rows <- if (x$days <= 21) seq_len(x$days) else unique(round(seq(1, x$days, length.out = 15)))
  print(table[rows, ], row.names = FALSE, right = FALSE)
  if (length(rows) < x$days) cat("(15 of the", x$days, "days; as.data.frame() has them all)\n")
  invisible(x)
}

forecast_today <- function(x) {
  if (!is.null(x$today$day)) return(sprintf("day %s (time %d)", format(x$today$day),
                                            x$today$time))
  if (is.null(x$today$date)) sprintf("time %d", x$today$time) else
    sprintf("%s (time %d)", format(x$today$date), x$today$time)
}

# "14 days", or "6 steps of 7 days" for data a week apart.
forecast_span <- function(x, days = x$days) {
  spacing <- if (is.null(x$spacing)) 1 else x$spacing
  if (spacing == 1) sprintf("%d days", days) else
    sprintf("%d steps of %s days", days, format(spacing))
}

#' @rdname forecast
#' @export
summary.tivra_forecast <- function(object, ...) {
  totals <- forecast_totals(object)
  structure(list(totals = totals, plan = object$plan, days = object$days,
                 draws = object$draws, level = object$level, today = forecast_today(object),
                 span = forecast_span(object)),
            class = "summary.tivra_forecast")
}

# The expected totals over the horizon (exact sums of the days' means) and,
# with parameter draws, the central `level` range of each set's expected
# total.
forecast_totals <- function(x) {
  means <- vapply(forecast_quantities[1:4], function(q) {
    sum(apply(x$laws[, , q, drop = FALSE], 2, function(l) sum((seq_along(l) - 1) * l)))
  }, 1)
  what <- c(forecast_quantities[1:4], if (!is.null(x$cost)) "cost", "over")
  mean <- c(means, if (!is.null(x$cost)) sum(x$cost), x$over[x$days])
  range <- if (x$draws > 1) {
    tail <- (1 - x$level) / 2
    apply(x$by_draw[, what, drop = FALSE], 2, stats::quantile, c(tail, 1 - tail), names = FALSE)
  } else {
    matrix(NA_real_, 2, length(what))
  }
  data.frame(quantity = what, mean = unname(mean), lower = range[1, ], upper = range[2, ])
}

#' @export
print.summary.tivra_forecast <- function(x, ...) {
  cat(sprintf("\tForecast of %s from %s under %s\n\n", x$span, x$today, x$plan$label))
  cat("Expected totals over the horizon", if (x$draws > 1)
    sprintf("(range: %s%% of the %d parameter sets' expectations)",
            format(100 * x$level), x$draws), ":\n")
  t <- x$totals
  t$quantity[t$quantity == "over"] <- "P(over at the end)"
  print(t, row.names = FALSE, digits = 4)
  invisible(x)
}

#' @rdname forecast
#' @param quantity The quantity to plot, one of those of `as.data.frame()`
#'   but `over`; by default the one the data count.
#' @param main Title.
#' @param ylim Range of the vertical axis; by default the bands' and the
#'   data's.
#' @export
plot.tivra_forecast <- function(x, quantity = NULL, main = NULL, ylim = NULL, ...) {
  if (is.null(quantity)) {
    quantity <- if (identical(x$kind, "ill")) "infected" else if (x$reporting)
      "reported_cases" else "new_cases"
  }
  quantity <- check_choice(quantity, "quantity", forecast_quantities)
  days <- seq_len(x$days)
  band <- function(level) {
    t(vapply(days, function(d) law_band(x$laws[, d, quantity], level), numeric(3)))
  }
  wide <- band(0.95)
  narrow <- band(0.5)
  h <- x$history
  seen <- switch(quantity, new_cases = , reported_cases = h$new_cases, deaths = h$deaths,
                 infected = h$infected, rep(NA_real_, nrow(h)))
  dated <- !is.null(x$dates) && inherits(h$date, "Date")
  numbered <- !dated && !is.null(x$today$day)
  spacing <- if (is.null(x$spacing)) 1 else x$spacing
  # The data's own dates or day numbers, whatever their spacing (weekly
  # counts step a week).
  now <- if (dated) x$today$date else if (numbered) x$today$day else 0
  past <- if (dated) h$date else now + spacing * (h$time - x$today$time)
  ahead <- if (dated) x$dates else now + spacing * days
  if (is.null(ylim)) ylim <- range(0, wide, seen, na.rm = TRUE)
  plot(range(past, ahead), ylim, type = "n",
       xlab = if (dated) "" else if (numbered) "day" else "days from today",
       ylab = forecast_labels[[quantity]],
       main = if (is.null(main)) x$plan$label else main, ...)
  polygon(c(ahead, rev(ahead)), c(wide[, "lower"], rev(wide[, "upper"])),
          col = adjustcolor("steelblue", 0.25), border = NA)
  polygon(c(ahead, rev(ahead)), c(narrow[, "lower"], rev(narrow[, "upper"])),
          col = adjustcolor("steelblue", 0.45), border = NA)
  lines(ahead, wide[, "mean"], col = "steelblue4", lwd = 2)
  points(past, seen, pch = 16)
  abline(v = now, lty = 3)
  # The key goes in the upper corner the curves leave empty.
  corner <- if (wide[x$days, "upper"] < mean(ylim)) "topright" else "topleft"
  legend(corner, bty = "n", cex = 0.85,
         legend = c("data to today", "forecast mean", "50% band", "95% band"),
         pch = c(16, NA, 15, 15), lty = c(NA, 1, NA, NA), lwd = c(NA, 2, NA, NA),
         col = c("black", "steelblue4", adjustcolor("steelblue", 0.55),
                 adjustcolor("steelblue", 0.3)), pt.cex = c(1, 1, 2, 2))
  invisible(x)
}
