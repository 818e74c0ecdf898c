# New cases of each step, every one counted: the susceptibles follow from
# the counts and the forward algorithm sums over the infecteds alone.  The
# other kinds of count are its subclasses and inherit what they share.

# New infections as the main count, of counts and of records alike.
new_infections_count <- function(source) {
  list(column = "infections", label = "new infections", none = "new infection",
       source = source, title = "New cases per step",
       reported_title = "Reported new cases per step", cumulative = TRUE)
}

#' @export
observed_count.tivra_counts <- function(read) new_infections_count("case counts")

#' @export
observation_model.tivra_counts <- function(read, fixed, bounds, reporting) {
  cases_model(read, fixed, reporting)
}

#' @export
forward_pass.tivra_counts <- function(read, p, keep, fun = "fit_epidemic") {
  infecteds_pass(read, p, keep, fun)
}

# The reported cases scaled up by the share reported.
#' @export
rough_infections.tivra_counts <- function(read, seen_share, p_exit) {
  fill_unseen(read$counts$infections) / seen_share
}

#' @export
pass_grid_bytes.tivra_counts <- function(read) forward_bytes(read$S0, read$support)

# The law of the infecteds at every time point, with keep 2.
#' @export
pass_output_bytes.tivra_counts <- function(read, keep) {
  steps <- length(read$counts$vaccinations)
  if (keep == 2L) 2 * 8 * (steps + 1) * (read$support + 1) else 0
}

#' @export
step_count.tivra_counts <- function(read) length(read$counts$vaccinations)

# The steps of counts up to `k`, as the forward algorithm reads them.
counts_prefix <- function(read, k) {
  read$counts <- lapply(read$counts, function(x) if (is.null(x)) NULL else x[seq_len(k)])
  read
}

# Probabilities only fall as steps are added, so a bisection over the
# prefixes of the counts finds the step when the pass does not say.
#' @export
impossible_step.tivra_counts <- function(read, p) {
  out <- forward_pass(read, p, keep = 0L)
  if (is.finite(out$loglik)) return(NA_integer_)
  if (!is.null(out$impossible_step)) return(as.integer(out$impossible_step))
  possible <- 0L
  impossible <- length(read$counts$vaccinations)
  while (impossible - possible > 1L) {
    middle <- (possible + impossible) %/% 2L
    if (is.finite(forward_pass(counts_prefix(read, middle), p, keep = 0L)$loglik)) {
      possible <- middle
    } else {
      impossible <- middle
    }
  }
  impossible
}

#' @export
step_possible.tivra_counts <- function(read, p, k) {
  is.finite(forward_pass(counts_prefix(read, k), p, keep = 0L)$loglik)
}

#' @export
describe_step.tivra_counts <- function(read, k) {
  counts <- read$counts
  count <- observed_count(read)
  seen <- c(stats::setNames(counts[[count$column]][k], count$label),
            if (read$observed_deaths) c(deaths = counts$deaths[k]),
            if (counts$vaccinations[k] > 0) c(vaccinations = counts$vaccinations[k]))
  seen <- seen[!is.na(seen)]
  when <- if (!is.null(read$date)) sprintf(" (%s)", format(read$date[k])) else ""
  list(where = sprintf("step %d%s", k, when), date = read$date[k], counts = seen)
}

#' @export
before_step_words.tivra_counts <- function(read) {
  sprintf("the start (S0 = %d, I0 = %d) and the counts before it", read$S0, read$I0)
}

#' @export
no_exit_reason.tivra_counts <- function(read) {
  paste("the counts are best explained by infecteds who stay infectious for good, as",
        "when new cases keep coming at a slow, even pace or the series stops before",
        "the outbreak wanes")
}

#' @export
unidentified_note.tivra_counts <- function(read, nobs) {
  if (nobs == 1) " (one step of counts shows no one leaving: exits show only in later steps)"
  else ""
}

# The forward pass that keeps the law of the infecteds at the last time
# point, or at every one.
counts_law <- function(read, rates, at) {
  steps <- length(read$counts$vaccinations)
  if (at == "all" && (steps + 1) * (read$support + 1) > int_max) {
    stop_argument("at", sprintf(paste0("`at = \"all\"` would need a matrix of %s probabilities (time points ",
                        "by numbers of infecteds), more than %d; use `at = \"last\"`."),
                 format((steps + 1) * (read$support + 1)), int_max))
  }
  out <- forward_pass(read, unlist(rates), keep = if (at == "all") 2L else 1L,
                      fun = "infected_distribution")
  check_possible_counts(out$loglik, read, rates)
  list(probs = if (at == "all") t(out$distribution) else matrix(out$distribution, 1),
       joint = out$joint)
}

#' @export
infected_law.tivra_counts <- function(read, rates, at) {
  law <- counts_law(read, rates, at)
  law$S <- read$S0 - c(0, cumsum(read$counts$infections + read$counts$vaccinations))
  law$joint <- NULL
  law
}

#' @export
data_source.tivra_counts <- function(read, nobs) {
  span <- date_span(read)
  sprintf("%s of %s%s from S0 = %d, I0 = %d%s", observed_count(read)$source,
          count_of(nobs, "step"), if (nzchar(span)) sprintf(" (%s)", span) else "",
          read$S0, read$I0, if (read$observed_deaths) ", with deaths" else "")
}

#' @export
step_times.tivra_counts <- function(read) data.frame(time = read$time)

#' @export
fit_start.tivra_counts <- function(fit) {
  list(S0 = fit$data$S0, I0 = fit$data$I0, T = length(fit$data$counts$vaccinations) + 1L)
}

# Given the counts of the steps before, from the forward algorithm.
#' @export
one_step_laws.tivra_counts <- function(fit, probs) {
  laws <- forward_predictive(fit$data, fit$parameters, probs)
  with_observed(laws, fit$data$counts[c("infections", "deaths")])
}

#' @export
susceptibles_after.tivra_counts <- function(read) {
  S <- read$S0 - sum(read$counts$infections + read$counts$vaccinations)
  function(p) S
}

# From the fit's start, with the share reported the fit has; the new counts
# must count what the fit's counted.
#' @export
read_like.tivra_counts <- function(read, data, p, fun) {
  reporting <- p["reporting"]
  out <- read_cases(data, read$S0, read$I0, fun, complete = is.na(reporting) || reporting == 1)
  column <- observed_count(read)$column
  if (observed_count(out)$column != column) {
    fail("data", sprintf("counts of the kind the fit was made to (a column `%s`)", column), data)
  }
  out
}

#' @export
forecast_bound.tivra_counts <- function(fit) {
  read <- fit$data
  counts <- read$counts
  as.integer(read$S0 - sum(counts$infections + counts$vaccinations) + read$support)
}

# The susceptibles today are known; the law of the infecteds spreads over
# the column of S.
#' @export
forecast_start.tivra_counts <- function(fit, p, fun) {
  read <- fit$data
  dist <- last_step_pass(read, p, fun)$distribution
  counts <- read$counts
  S <- read$S0 - sum(counts$infections + counts$vaccinations)
  M <- S + length(dist) - 1L
  law <- matrix(0, M + 1, M + 1)
  law[seq_along(dist), S + 1] <- dist
  law
}

#' @export
forecast_history.tivra_counts <- function(fit) {
  read <- fit$data
  counts <- read$counts
  steps <- length(counts$vaccinations)
  none <- rep(NA_real_, steps)
  data.frame(time = seq_len(steps),
             date = if (is.null(read$date)) NA else read$date,
             new_cases = if (is.null(counts$infections)) none else counts$infections,
             deaths = if (is.null(counts$deaths)) none else counts$deaths,
             infected = if (is.null(counts$infected)) none else counts$infected)
}
