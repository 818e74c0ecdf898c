#' Vaccination plans side by side
#'
#' Forecasts several plans from the same state today and the same parameter
#' sets, as [forecast()] does one, and sets their expected new cases, deaths,
#' doses and costs over the horizon beside each other, with the cases and
#' deaths averted against vaccinating nobody and the chance that the
#' outbreak is over by given days.  Each plan's expectations are exact sums
#' of its days' means; with `draws` of 2 or more each also gets the range of
#' the expectations under the parameter sets (the central `level` share of
#' them), the uncertainty the data leave in the rates.  Cases and deaths
#' averted are paired: each set's no-vaccination total less its total under
#' the plan.
#'
#' A plan may also change contacts from a day on (see [forecast()]), so that
#' a measure such as closing a school stands beside vaccination.  The plan
#' that vaccinates nobody and keeps contacts as they are is always among
#' them, as the baseline;
#' with `recommended = TRUE` so is today's recommendation,
#' [recommend_vaccination()]'s count today under the same costs and
#' `max_vac`, followed by the chain policy.  Every plan that follows the
#' chain policy keeps to `max_vac` (or to its own `max_vac`).
#'
#' @inheritParams forecast
#' @param fit A `tivra_fit` from [fit_epidemic()].
#' @param plans A list of plans, each as [forecast()] takes it (or a vector
#'   of counts today, one plan each); the names label them, and a plan
#'   without a name is named after what it does (such as "10 today" or
#'   "chain policy, at most 5 a day").  Repeated names are told apart by a
#'   number.
#' @param recommended Whether to add today's recommendation to the plans.
#' @param by Days (1 to `days`) or, for data with dates, dates by which the
#'   chance that the outbreak is over is given; by default the last day.
#' @return A `tivra_plans`: a data frame with one row per plan and columns
#'   `plan`, `label`, `cases`, `deaths`, `doses`, `cost` (`NA` without
#'   costs), each with `_lower` and `_upper` (`NA` with fewer than two
#'   parameter sets), `cases_averted` and `deaths_averted` (with their
#'   ranges), and `over_by_<day>` for every day of `by`; attributes
#'   `forecasts` (each plan's `tivra_forecast`), `days`, `draws`, `level`,
#'   `today` and `call`.  It prints as a table.
#' @seealso [forecast()].
#' @examples
#' set.seed(2)
#' path <- simulate_epidemic(S0 = 120, I0 = 3, T = 8, trans_rate = 0.01,
#'                           dispersion = 2, recov_rate = 0.3, death_rate = 0.05)
#' fit <- fit_epidemic(case_counts(path), fixed = list(dispersion = 2))
#' compare_plans(fit, plans = list("ten today" = 10,
#'                                 "a fifth a day" = list(vac_frac = 0.2, stop_thresh = 5)),
#'               days = 20, vac_cost = 1, death_cost = 50, inf_cost = 2, by = c(10, 20),
#'               threads = 1)
#' @export
compare_plans <- function(fit, plans = list(), days = 14, draws = 0, data = NULL,
                          vac_cost = NULL,
                          death_cost = NULL, inf_cost = NULL, max_vac = Inf,
                          recommended = !is.null(vac_cost), by = days, level = 0.95,
                          threads = getOption("tivra.threads", default_threads())) {
  if (!inherits(fit, "tivra_fit")) fail("fit", "a `tivra_fit` from fit_epidemic()", fit)
  days <- check_whole(days, "days", 1, 10000)
  draws <- check_whole(draws, "draws", 0, 1000)
  level <- check_level(level)
  threads <- check_threads(threads)
  recommended <- check_flag(recommended, "recommended")
  if (!identical(max_vac, Inf)) max_vac <- check_whole(max_vac, "max_vac", 0L)
  # c(10, 50, 100): several counts today, one plan each.
  if ((is.numeric(plans) || is.character(plans)) && is.null(dim(plans))) plans <- as.list(plans)
  if (!is.list(plans) || is.data.frame(plans)) {
    fail("plans", "a list of plans, as forecast() takes each", plans)
  }
  given <- names(plans)
  if (is.null(given)) given <- rep("", length(plans))
  given[is.na(given)] <- ""
  if (anyDuplicated(given[nzchar(given)])) {
    fail("plans", "a list of plans whose names are distinct", plans)
  }
  fit <- with_data(fit, data, threads, "compare_plans")
  warn_unsound_fit(fit, "the comparison")
  by <- check_by(by, days, fit)
  checked <- Map(function(plan, nm, k) {
    check_plan(plan, days, max_vac, if (nzchar(nm)) sprintf("plans$`%s`", nm) else
      sprintf("plans[[%d]]", k))
  }, plans, given, seq_along(plans))
  # Unnamed plans are named after what they do.
  given[!nzchar(given)] <- vapply(checked[!nzchar(given)], plan_name, "")
  needs_policy <- recommended || any(vapply(checked, function(p) p$policy, TRUE))
  costs <- check_costs(vac_cost, death_cost, inf_cost, needs_policy, "compare_plans")
  if (!any(vapply(checked, is_baseline, TRUE))) {
    checked <- c(list(check_plan("none", days, max_vac, "none")), checked)
    given <- c("none", given)
  }
  sets <- if (draws == 0) 1L else draws
  # Refused before the recommendation, which alone may take a long time.
  check_forecast_memory(fit, days, sets, length(checked) + recommended, threads,
                        "compare_plans")
  if (recommended) {
    # The fit now holds the data up to today, from its own start.
    rec <- withCallingHandlers(suppressMessages(do.call(recommend_vaccination, c(
      list(fit, max_vac = max_vac, threads = threads), costs))),
      tivra_unsound_fit = function(w) invokeRestart("muffleWarning"))
    checked <- c(checked, list(check_plan(rec$number, days, max_vac, "recommended")))
    given <- c(given, "recommended")
  }
  names(checked) <- make.unique(given, sep = " ")
  run <- forecast_runs(fit, checked, days, draws, costs, threads, "compare_plans")
  call <- match.call()
  forecasts <- Map(function(result, plan) {
    new_forecast(fit, result, plan, days, draws, level, costs, call)
  }, run$results, checked)
  names(forecasts) <- names(checked)
  baseline <- forecasts[[which(vapply(checked, is_baseline, TRUE))[1]]]
  rows <- Map(function(fc, nm) plan_row(fc, nm, baseline, by, level), forecasts, names(checked))
  out <- do.call(rbind, rows)
  rownames(out) <- NULL
  structure(out, forecasts = forecasts, days = days, draws = draws, level = level,
            today = forecast_today(forecasts[[1]]), call = call,
            class = c("tivra_plans", "data.frame"))
}

# A short name for a checked plan: "10 today" for a count, else its label.
plan_name <- function(plan) {
  if (plan$first >= 0 && plan$factor == 1) sprintf("%d today", plan$first) else plan$label
}

# Whether a checked plan vaccinates nobody and keeps contacts as they are.
is_baseline <- function(plan) {
  !plan$policy && is.null(plan$doses) && plan$vac_frac == 0 && plan$factor == 1
}

# The days of `by`: whole days 1..days, or dates of data with dates.
check_by <- function(by, days, fit) {
  if (inherits(by, "Date")) {
    date <- fit$data$date
    if (is.null(date)) fail("by", "days (whole numbers) for data without dates", by)
    spacing <- if (length(date) > 1) as.numeric(date[2] - date[1]) else 1
    by <- as.numeric(by - date[length(date)]) / spacing
    if (anyNA(by) || any(by != round(by)) || any(by < 1) || any(by > days)) {
      stop_argument("by", sprintf(paste("`by` must be dates of the forecast's days, one spacing to `days`",
                         "(%d) spacings after %s."), days, format(date[length(date)])))
    }
  }
  check_numbers(by, "by", 1, days, whole = TRUE)
}

# One plan's row: its expected totals, with the range over the parameter
# sets, and the totals averted against the baseline set by set.
plan_row <- function(fc, name, baseline, by, level) {
  tail <- (1 - level) / 2
  range_of <- function(x) {
    if (length(x) < 2 || anyNA(x)) return(c(NA_real_, NA_real_))
    stats::quantile(x, c(tail, 1 - tail), names = FALSE)
  }
  totals <- forecast_totals(fc)
  mean_of <- function(q) totals$mean[totals$quantity == q]
  row <- data.frame(plan = name, label = fc$plan$label)
  sets <- fc$by_draw
  for (q in c("new_cases", "deaths", "doses", "cost")) {
    col <- if (q == "new_cases") "cases" else q
    has <- q != "cost" || !is.null(fc$cost)
    value <- if (has) mean_of(q) else NA_real_
    r <- if (has && fc$draws > 1) range_of(sets[, q]) else c(NA_real_, NA_real_)
    row[[col]] <- value
    row[[paste0(col, "_lower")]] <- r[1]
    row[[paste0(col, "_upper")]] <- r[2]
  }
  base <- baseline$by_draw
  base_totals <- forecast_totals(baseline)
  for (q in c("new_cases", "deaths")) {
    col <- paste0(if (q == "new_cases") "cases" else q, "_averted")
    row[[col]] <- base_totals$mean[base_totals$quantity == q] - mean_of(q)
    r <- if (fc$draws > 1) range_of(base[, q] - sets[, q]) else c(NA_real_, NA_real_)
    row[[paste0(col, "_lower")]] <- r[1]
    row[[paste0(col, "_upper")]] <- r[2]
  }
  for (d in by) row[[paste0("over_by_", d)]] <- fc$over[d]
  row
}

#' @export
print.tivra_plans <- function(x, ...) {
  cat(sprintf("\tPlans side by side from %s over %s\n", attr(x, "today"),
              forecast_span(attr(x, "forecasts")[[1]], attr(x, "days"))))
  draws <- attr(x, "draws")
  cat(if (draws > 1) sprintf("Expected totals, with the range of %d%% of the %d parameter sets' expectations\n\n",
                             round(100 * attr(x, "level")), draws)
      else "Expected totals at the estimate\n\n")
  cell <- function(col) {
    v <- x[[col]]
    lo <- x[[paste0(col, "_lower")]]
    hi <- x[[paste0(col, "_upper")]]
    # "to" rather than a dash, as averted counts and costs may be negative.
    one <- function(z) sprintf("%.1f", round(z, 1) + 0)
    ifelse(is.na(v), "-", ifelse(is.na(lo), one(v),
                                 sprintf("%s (%s to %s)", one(v), one(lo), one(hi))))
  }
  shown <- data.frame(plan = x$plan, cases = cell("cases"), deaths = cell("deaths"),
                      doses = cell("doses"), cost = cell("cost"),
                      "cases averted" = cell("cases_averted"),
                      "deaths averted" = cell("deaths_averted"), check.names = FALSE)
  dates <- attr(x, "forecasts")[[1]]$dates
  for (col in grep("^over_by_", names(x), value = TRUE)) {
    d <- as.integer(sub("over_by_", "", col))
    # By the data's calendar where it has one.
    label <- if (is.null(dates)) paste("P(over) day", d) else
      paste("P(over) by", format(dates[d]))
    shown[[label]] <- sprintf("%.3f", x[[col]])
  }
  print(shown, row.names = FALSE, right = FALSE)
  cat("\n", paste0(x$plan, ": ", x$label, collapse = "\n"), "\n", sep = "")
  invisible(x)
}

#' @export
as.data.frame.tivra_plans <- function(x, row.names = NULL, optional = FALSE, ...) {
  attributes(x)[c("forecasts", "days", "draws", "level", "today", "call")] <- NULL
  class(x) <- "data.frame"
  if (!is.null(row.names)) rownames(x) <- row.names
  x
}
