# Change points of trans_rate in a fit: from step from[k] on trans_rate is
# multiplied by the parameter `contacts_<from[k]>`, estimated unless held in
# `fixed` (or given as `factor`).

contact_parameter_names <- function(from) paste0("contacts_", from)

# The change points of a fit as list(from, names, held): held the factors
# given in `contacts$factor` (NA where estimated), named.  NULL for none.
check_fit_contacts <- function(contacts) {
  if (is.null(contacts)) return(NULL)
  if (!is.list(contacts) || is.null(names(contacts)) || !("from" %in% names(contacts)) ||
      !all(names(contacts) %in% c("from", "factor")) || anyDuplicated(names(contacts))) {
    fail("contacts", paste("a list with `from` (the first step of each period) and, for",
                           "the periods whose factor is held, `factor` (NA where estimated)"),
         contacts)
  }
  # Dates name the step of their row once the counts are read.
  dates <- NULL
  if (inherits(contacts$from, "Date")) {
    dates <- contacts$from
    if (!length(dates) || anyNA(dates)) fail("contacts$from", "dates without NA", dates)
    from <- seq_along(dates)
    labels <- format(dates)
  } else {
    from <- check_numbers(contacts$from, "contacts$from", 1, int_max, whole = TRUE)
    labels <- from
  }
  if (is.unsorted(if (is.null(dates)) from else dates, strictly = TRUE)) {
    fail("contacts$from", "in increasing order", contacts$from)
  }
  factor <- contacts$factor
  if (is.null(factor)) factor <- rep(NA_real_, length(from))
  if (!(is.numeric(factor) || all(is.na(factor))) || length(factor) != length(from)) {
    fail("contacts$factor",
         sprintf("one number or NA for each change point (%d)", length(from)), factor)
  }
  given <- !is.na(factor)
  if (any(given)) {
    check_numbers(factor[given], "contacts$factor", 0)
  }
  nms <- contact_parameter_names(labels)
  list(from = from, dates = dates, names = nms,
       held = stats::setNames(as.double(factor), nms)[given])
}

# Counts `read` with the change points on their steps: a date is the step
# of its row.
counts_with_contacts <- function(read, contacts, fixed) {
  if (is.null(contacts)) return(read)
  if (!is.null(contacts$dates)) {
    if (is.null(read$date)) {
      stop_argument("contacts", paste("`contacts$from` holds dates, but the counts have no",
                                      "column `date`; give the steps as numbers."))
    }
    step <- match(contacts$dates, read$date)
    if (anyNA(step)) {
      stop_argument("contacts", sprintf(paste("`contacts$from` must be dates of the counts'",
                                              "rows (%s to %s); %s is not."),
                                        format(min(read$date)), format(max(read$date)),
                                        format(contacts$dates[is.na(step)][1])))
    }
    contacts$from <- step
  }
  check_contacts_within(contacts, length(read$counts$vaccinations), fixed)
  read$contacts <- contacts
  read
}

# The change points a call names in `fixed`, `bounds` and `start`, checked
# against those declared: their names, for the checks of those lists.
contact_names_of <- function(contacts) if (is.null(contacts)) character() else contacts$names

# `fixed` with the factors `contacts` holds, refused where both hold one.
fixed_with_contacts <- function(fixed, contacts) {
  if (is.null(contacts) || !length(contacts$held)) return(fixed)
  both <- intersect(names(contacts$held), names(fixed))
  if (length(both)) {
    stop_argument("fixed", sprintf(paste("`%s` is held in both `fixed` and `contacts$factor`;",
                                         "hold it in one of them."), both[1]))
  }
  c(fixed, as.list(contacts$held))
}

# Change points at or beyond the last step never act on the data, so their
# factor cannot be estimated.
check_contacts_within <- function(contacts, steps, fixed) {
  if (is.null(contacts)) return(invisible())
  late <- contacts$from > steps & !(contacts$names %in% names(fixed))
  if (any(late)) {
    stop_argument("contacts", sprintf(paste("`contacts$from` must lie within the %d steps of",
                                            "the data to estimate its factor; %d is beyond",
                                            "them (hold its factor in `fixed`)."),
                                      steps, contacts$from[late][1]))
  }
  invisible()
}

# The model with the change points' factors among its parameters, each
# started at 1 and searched between 1e-6 and 1e4 (or within its bounds).
model_with_contacts <- function(model, contacts, bounds) {
  if (is.null(contacts)) return(model)
  nms <- contacts$names
  model$parameters <- c(if (is.null(model$parameters)) fit_parameters else model$parameters,
                        nms)
  model$start[nms] <- 1
  for (nm in nms) {
    b <- bounds[[nm]]
    model$log_lower[[nm]] <- log(if (is.null(b)) 1e-6 else max(b[1], 1e-6))
    model$log_upper[[nm]] <- log(if (is.null(b)) 1e4 else min(b[2], 1e4))
    if (!is.null(b) && (b[1] > 1 || b[2] < 1)) model$start[[nm]] <- sqrt(max(b[1], 1e-6) *
                                                                          min(b[2], 1e4))
  }
  model
}

# The multiplier of trans_rate in each of the steps `step` (within their
# path, from 1) under the parameters p.
contact_multipliers <- function(contacts, p, step) {
  factors <- c(1, unlist(p[contacts$names], use.names = FALSE))
  factors[findInterval(step, contacts$from) + 1L]
}

# trans_rate in each step of the records or counts `read` under p: one
# number when it does not change.
step_trans_rate <- function(read, p, step) {
  if (is.null(read$contacts)) return(p[["trans_rate"]])
  p[["trans_rate"]] * contact_multipliers(read$contacts, p, step)
}

# The step within its path of every row of complete records.
record_step_numbers <- function(starts) sequence(starts$T - 1L)

# The rate in force today, at the last step of the data, with what the
# fit's change points make of it; NULL for a fit without them.
rate_today <- function(fit) {
  contacts <- fit$data$contacts
  if (is.null(contacts)) return(NULL)
  p <- fit$parameters
  steps <- steps_of_data(fit$data)
  factor <- unname(contact_multipliers(contacts, p, steps))
  period <- findInterval(steps, contacts$from)
  list(trans_rate = unname(p[["trans_rate"]]) * factor, factor = factor,
       from = if (period > 0) contacts$from[period] else 1L,
       date = if (period > 0 && !is.null(contacts$dates)) contacts$dates[period],
       name = if (period > 0) contacts$names[period] else NA_character_)
}

# The four rates under p from today on, trans_rate the one in force at the
# last step of the data.
today_rates <- function(read, p) {
  rates <- as.list(p[fit_parameters])
  if (!is.null(read$contacts)) {
    rates$trans_rate <- p[["trans_rate"]] * contact_multipliers(read$contacts, p,
                                                                steps_of_data(read))
  }
  rates
}

# The last step of the data: of the longest path of records.
steps_of_data <- function(read) UseMethod("steps_of_data")

#' @export
steps_of_data.tivra_records <- function(read) max(read$starts$T) - 1L

#' @export
steps_of_data.tivra_counts <- function(read) length(read$counts$vaccinations)

# A line that says which rate a policy from a fit with change points acts
# on.
rate_today_line <- function(today) {
  if (is.null(today)) return(NULL)
  sprintf("At the rate in force today: trans_rate %s (x %s from %s on).",
          format(signif(today$trans_rate, 4)), format(signif(today$factor, 4)),
          if (is.null(today$date)) sprintf("step %d", today$from) else format(today$date))
}

# Records whose steps carry, with change points, the name of the factor in
# force (NA before the first change).
records_with_contacts <- function(read, contacts, fixed) {
  if (is.null(contacts)) return(read)
  if (!is.null(contacts$dates)) {
    stop_argument("contacts", paste("Complete records have no dates: give `contacts$from` as",
                                    "the steps, numbers from 1."))
  }
  check_contacts_within(contacts, max(read$starts$T) - 1L, fixed)
  period <- findInterval(record_step_numbers(read$starts), contacts$from)
  read$steps$period <- ifelse(period > 0, contacts$names[pmax(period, 1L)], NA_character_)
  read$contacts <- contacts
  read
}

# trans_rate in each step of the records.
record_trans_rate <- function(st, p) {
  if (is.null(st$period)) return(p[["trans_rate"]])
  p <- unlist(p)
  p[["trans_rate"]] * ifelse(is.na(st$period), 1, p[st$period])
}

# The change points of a fit with their fitted factors, as the simulator's
# `contacts`; NULL without them.
fitted_contacts <- function(fit) {
  contacts <- fit$data$contacts
  if (is.null(contacts)) return(NULL)
  list(from = contacts$from, factor = unname(fit$parameters[contacts$names]))
}

# The model of a pass over the counts: the four rates, with change points
# the trans_rate of every step, and the fields in `...`.
pass_model <- function(read, p, ...) {
  steps <- length(read$counts$vaccinations)
  by_step <- if (!is.null(read$contacts)) {
    list(trans_rates = step_trans_rate(read, p, seq_len(steps)))
  }
  do.call(core_rates, c(list(p), by_step, list(...)))
}
