# p_inf(I) in a form that stays accurate for large dispersions, with the
# Poisson limit at dispersion = Inf.
infection_prob <- function(I, trans_rate, dispersion) {
  if (is.infinite(dispersion)) return(-expm1(-trans_rate * I))
  -expm1(-dispersion * log1p(trans_rate * I / dispersion))
}

# The log-probability of each step of complete records: its leavers, the
# dead among them, its new infections and, with a latent class, its onsets.
record_terms <- function(st, p) {
  exit_rate <- p[["recov_rate"]] + p[["death_rate"]]
  terms <- list(left = stats::dbinom(st$left, st$I, -expm1(-exit_rate), log = TRUE),
                died = stats::dbinom(st$died, st$left, p[["death_rate"]] / exit_rate, log = TRUE),
                infected = stats::dbinom(st$infected, st$S - st$vaccinated,
                                         infection_prob(st$I, record_trans_rate(st, p),
                                                        p[["dispersion"]]), log = TRUE))
  if (!is.null(st$E)) {
    terms$onsets <- stats::dbinom(st$onsets, st$E, -expm1(-p[["latent_rate"]]), log = TRUE)
  }
  terms
}

# The log-likelihood of complete records, in its two independent factors.
# With recov_rate = Inf the leavers' death share is 0.
records_model <- function(read, fixed, bounds) {
  st <- read$steps
  loglik <- function(p) {
    if (!(p[["recov_rate"]] + p[["death_rate"]] > 0)) return(-Inf)
    terms <- record_terms(st, p)
    value <- sum(terms$left) + sum(terms$died) + sum(terms$infected)
    if (is.null(terms$onsets)) value else value + sum(terms$onsets)
  }
  total_left <- sum(st$left)
  total_died <- sum(st$died)
  exposure <- sum(st$I)
  both_free <- is.null(fixed$recov_rate) && is.null(fixed$death_rate)
  if (total_left == 0 && (is.null(fixed$recov_rate) || is.null(fixed$death_rate))) {
    stop_data("No infected recovered or died in the records, so the exit rates cannot be ",
         "estimated; hold `recov_rate` and `death_rate` in `fixed`.")
  }
  all_left <- total_left > 0 && total_left == exposure
  if (all_left && total_died > 0 && both_free) {
    stop_data("Every infected left within one step in the records and some died, so both exit ",
         "rates run to Inf; hold `recov_rate` and `death_rate` in `fixed` or bound them, ",
         "e.g. bounds = list(recov_rate = c(0.05, 5), death_rate = c(0, 5)).")
  }
  p_exit <- total_left / exposure
  q_death <- if (total_left > 0) total_died / total_left else 0
  exit_rate <- if (all_left) Inf else -log1p(-p_exit)
  start <- c(trans_rate = NA, dispersion = 1,
             recov_rate = if (all_left) Inf else (1 - q_death) * exit_rate,
             death_rate = if (all_left) 0 else q_death * exit_rate)
  pressure <- sum((st$S - st$vaccinated) * st$I)
  start[["trans_rate"]] <- max(sum(st$infected), 0.5) / max(pressure, 1)
  # The closed forms are the optimum only with both exit rates free and
  # unbounded.
  closed_form <- both_free && is.null(bounds$recov_rate) && is.null(bounds$death_rate)
  boundary <- character()
  unbounded <- function(nm) is.null(fixed[[nm]]) && is.null(bounds[[nm]])
  if (unbounded("death_rate") && total_died == 0 && total_left > 0) {
    boundary["death_rate"] <- "no leaver died"
  }
  if (unbounded("recov_rate") && total_died == total_left && total_left > 0) {
    boundary["recov_rate"] <- "every leaver died"
  }
  if (closed_form && all_left) {
    boundary["recov_rate"] <- paste("every infected left within one step: the Reed-Frost",
                                    "generation model")
  } else if (all_left) {
    # A finite start, from which the optimiser runs up towards Inf.
    start[["recov_rate"]] <- 5
    start[["death_rate"]] <- 0.01
  }
  if (is.null(fixed$trans_rate) && sum(st$infected) == 0) {
    stop_data("No new infection in the records, so `trans_rate` cannot be estimated; hold it ",
         "in `fixed`.")
  }
  model <- list(type = "records", loglik = loglik, start = start,
                closed_form = closed_form, boundary = boundary, nobs = nrow(st),
                refuse = function(p, fixed, own) refuse_impossible_fit(read, p, fixed, own))
  if (is.null(st$E)) return(model)
  latent_records_model(model, st, fixed, bounds)
}

# The records' model with the latent class: the onsets among the exposed,
# a factor of its own, so that latent_rate has the closed form -log(1 -
# onsets / exposed steps) unless it is held or bounded.
latent_records_model <- function(model, st, fixed, bounds) {
  model$parameters <- fit_parameters_latent
  total_onsets <- sum(st$onsets)
  exposure <- sum(st$E)
  free <- is.null(fixed$latent_rate)
  if (free && total_onsets == 0) {
    stop_data("No exposed turned infectious in the records, so `latent_rate` cannot be ",
         "estimated; hold it in `fixed`.")
  }
  all_onset <- total_onsets > 0 && total_onsets == exposure
  model$start[["latent_rate"]] <- if (all_onset) Inf else if (exposure > 0)
    -log1p(-total_onsets / exposure) else 1
  model$latent_closed_form <- free && is.null(bounds$latent_rate)
  if (model$latent_closed_form && all_onset) {
    model$boundary["latent_rate"] <- "every exposed turned infectious within one step"
  } else if (all_onset) {
    model$start[["latent_rate"]] <- 5
  }
  model
}

# The forward algorithm's log-likelihood of case counts.
cases_model <- function(read, fixed, reporting = FALSE) {
  if (!read$observed_deaths && is.null(read$counts$recoveries) && is.null(fixed$recov_rate) &&
      is.null(fixed$death_rate)) {
    stop_data("Without death counts the data cannot tell recoveries from deaths: hold ",
         "`death_rate` or `recov_rate` in `fixed`, e.g. fixed = list(death_rate = 0.01).")
  }
  counts <- read$counts
  count <- observed_count(read)
  if (is.null(fixed$trans_rate) && sum(counts[[count$column]], na.rm = TRUE) == 0) {
    stop_data(sprintf(paste("No %s in the counts, so `trans_rate` cannot be estimated; hold it",
                       "in `fixed`."), count$none))
  }
  loglik <- function(p) forward_pass(read, p, keep = 0L)$loglik
  exit_rate <- 0.3
  held <- c(fixed$recov_rate, fixed$death_rate)
  if (length(held) == 1 && is.finite(held)) exit_rate <- max(exit_rate, 2 * held)
  p_exit <- -expm1(-exit_rate)
  seen_share <- if (!is.null(fixed$reporting)) fixed$reporting else if (reporting) 0.6 else 1
  new_cases <- rough_infections(read, seen_share, p_exit)
  q_death <- if (read$observed_deaths && sum(new_cases) > 0) {
    min(0.9, max(0.01, sum(counts$deaths, na.rm = TRUE) / (read$I0 + sum(new_cases))))
  } else {
    0.1
  }
  # A rough path of the infecteds at the starting exit rate gives a
  # starting transmission rate.
  I <- Reduce(function(i, n) i * (1 - p_exit) + n, new_cases, accumulate = TRUE, read$I0)
  S <- pmax(read$S0 - c(0, cumsum(new_cases + counts$vaccinations)), 0)
  pressure <- sum(pmax(S[-length(S)] - counts$vaccinations, 0) * I[-length(I)])
  start <- c(trans_rate = max(sum(new_cases), 0.5) / max(pressure, 1),
             dispersion = 1, recov_rate = (1 - q_death) * exit_rate,
             death_rate = q_death * exit_rate)
  if (reporting) start <- c(start, reporting = seen_share)
  boundary <- character()
  if (read$observed_deaths && is.null(fixed$death_rate) && sum(counts$deaths, na.rm = TRUE) == 0) {
    boundary["death_rate"] <- "no death was counted"
  }
  list(type = "cases", loglik = loglik, start = start, closed_form = FALSE,
       boundary = boundary, nobs = length(counts$vaccinations),
       refuse = function(p, fixed, own) refuse_impossible_fit(read, p, fixed, own),
       parameters = if (reporting) count_parameters else fit_parameters)
}

# A count with its steps not observed filled with the mean of the others,
# for a rough start.
fill_unseen <- function(x) replace(x, is.na(x), if (all(is.na(x))) 0 else mean(x, na.rm = TRUE))

# The forward algorithm over the infecteds alone, where every case is
# counted: keep 0 for the log-likelihood, 1 for the law of I at the last
# time point, 2 at every time point.
infecteds_pass <- function(read, p, keep, fun = "fit_epidemic") {
  check_pass_outputs(read, keep, fun)
  out <- .Call(forward_loglik_call, read$counts, c(read$S0, read$I0, read$support),
               pass_model(read, p),
               list(keep = as.integer(keep), threads = as.integer(pass_threads(read))))
  forward_outcome(out$outcome, read, fun, "likelihood")
  out
}

# The counts as the forward algorithm over (I, S) takes them, by name: NA
# as -1, NULL for a kind not observed.
hidden_counts <- function(read) {
  unseen <- function(x) if (is.null(x)) NULL else replace(x, is.na(x), -1L)
  counts <- read$counts
  list(infections = unseen(counts$infections), infected = unseen(counts$infected),
       deaths = unseen(counts$deaths), vaccinations = counts$vaccinations,
       recoveries = unseen(counts$recoveries))
}

# The threads of a forward pass: the read's, or one in a forked worker,
# which cannot inherit a team of threads.
pass_threads <- function(read) {
  if (isTRUE(getOption("tivra.forked_worker"))) return(1L)
  if (is.null(read$threads)) getOption("tivra.threads", default_threads()) else read$threads
}

# The forward algorithm over the hidden (I, S): keep 0 for the
# log-likelihood alone, 1 for the law of I at the last time point and the
# joint law of (I, S) there, 2 for the law of I at every time point too, 3
# for the one-step-ahead laws of the counts.
hidden_pass <- function(read, p, keep, fun = "fit_epidemic") UseMethod("hidden_pass")

#' @export
hidden_pass.default <- function(read, p, keep, fun = "fit_epidemic") {
  check_pass_outputs(read, keep, fun)
  reporting <- if ("reporting" %in% names(p)) p[["reporting"]] else 1
  threads <- pass_threads(read)
  budget <- hidden_law_budget(read, keep)
  out <- .Call(hidden_forward_call, hidden_counts(read), c(read$S0, read$I0),
               pass_model(read, p, reporting = reporting),
               list(cut = TRUE, threads = as.integer(threads), joint = keep >= 1L,
                    margins = keep >= 1L, predictive = keep == 3L, budget = budget))
  forward_outcome(out$outcome, read, fun, "likelihood", no_memory = sprintf(paste(
    "%s() could not get the memory of the forward algorithm over (I, S) on S0 = %d",
    "susceptibles: beside its grids (%s), the laws of one step's new infections may take",
    "up to %s at this size%s."), fun, read$S0,
    format_bytes(8 * hidden_cells(read$I0, read$S0)),
    format_bytes(hidden_law_bytes(read$I0, read$S0, threads)),
    if (is.finite(budget)) sprintf(", and only %s was left for them", format_bytes(budget))
    else ""))
  if (keep >= 1L) {
    side <- read$S0 + read$I0 + 1L
    dimnames(out$joint) <- list(I = seq_len(side) - 1L, S = seq_len(read$S0 + 1L) - 1L)
    out$distribution <- if (keep == 2L) out$margins else out$margins[, ncol(out$margins)]
  }
  out
}

# The one-step-ahead laws of the counts: for each step, matrices (one for
# the infections, one for the deaths when counted) of the mean, P(X < x),
# P(X = x), P(X > x) at the observed x and the quantiles at `probs`.
forward_predictive <- function(read, p, probs, fun = "predict") {
  out <- .Call(forward_predictive_call, read$counts, c(read$S0, read$I0, read$support),
               pass_model(read, p), list(probs = as.double(probs)))
  forward_outcome(out$outcome, read, fun, "one-step-ahead law")
  columns <- c("mean", "below", "at", "above", sprintf("q%d", seq_along(probs)))
  for (what in c("infections", "deaths")) {
    if (!is.null(out[[what]])) colnames(out[[what]]) <- columns
  }
  out[c("infections", "deaths")]
}

# The outcome of a forward pass as its error, the message of a pass that
# had no memory built only when it is needed.
forward_outcome <- function(outcome, read, fun, what, no_memory = sprintf(
  "Could not allocate the forward algorithm's distribution of %d infecteds.",
  read$support + 1L)) {
  stop_outcome(outcome, interrupted = interrupted_message(fun, what), no_memory = no_memory)
}
