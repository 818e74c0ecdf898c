# Counts that leave the susceptibles hidden as well as the infecteds: new
# cases each reported with probability `reporting`, steps not observed, and
# (tivra_ill_counts) the numbers seen ill after each step.  The forward
# algorithm carries the joint law of (I, S).

#' @export
forward_pass.tivra_hidden_counts <- function(read, p, keep, fun = "fit_epidemic") {
  hidden_pass(read, p, keep, fun)
}

#' @export
pass_grid_bytes.tivra_hidden_counts <- function(read) 8 * hidden_cells(read$I0, read$S0)

# The law of I at every time point (keep 1 and 2) and the one-step-ahead
# laws of the counts (keep 3), one for each of the pass's four kinds.
#' @export
pass_output_bytes.tivra_hidden_counts <- function(read, keep) {
  steps <- length(read$counts$vaccinations)
  side <- read$S0 + read$I0 + 1
  laws <- if (keep == 3L) 4 * side * steps else 0
  margins <- if (keep >= 1L) side * (steps + 1) else 0
  2 * 8 * (laws + margins)
}

#' @export
infected_law.tivra_hidden_counts <- function(read, rates, at) {
  law <- counts_law(read, rates, at)
  law$S <- rep(NA_integer_, length(read$counts$vaccinations) + 1L)
  law
}

# The pass's laws come as the probabilities of every count: the reported
# cases (or the numbers seen ill) and the deaths of each step given the
# counts before it.  A step whose count was not observed has no law here,
# and NA.
#' @export
one_step_laws.tivra_hidden_counts <- function(fit, probs) {
  read <- fit$data
  laws <- hidden_pass(read, fit$parameters, keep = 3L, fun = "predict")$predictive
  kinds <- law_slices(read)
  lapply(kinds, function(k) {
    observed <- read$counts[[names(kinds)[kinds == k]]]
    rows <- lapply(seq_along(observed), function(j) {
      x <- observed[j]
      if (is.na(x)) return(rep(NA_real_, 5 + length(probs)))
      pmf <- laws[, k, j]
      counts <- seq_along(pmf) - 1
      cdf <- cumsum(pmf)
      quantiles <- vapply(probs, function(pr) {
        counts[which(cdf >= pr * (1 - 64 * .Machine$double.eps))[1]]
      }, 0)
      c(x, sum(counts * pmf), sum(pmf[counts < x]), pmf[x + 1], sum(pmf[counts > x]),
        quantiles)
    })
    matrix(unlist(rows), ncol = 5 + length(probs), byrow = TRUE,
           dimnames = list(NULL, c("observed", "mean", "below", "at", "above",
                                   sprintf("q%d", seq_along(probs)))))
  })
}

# The main count and the deaths when counted, by where the pass's laws
# hold them.
#' @export
law_slices.tivra_hidden_counts <- function(read) {
  primary <- observed_count(read)$column
  c(stats::setNames(match(primary, c("infections", "infected")), primary),
    if (read$observed_deaths) c(deaths = 3L))
}

# The mean of the susceptibles' law after the last step.
#' @export
susceptibles_after.tivra_hidden_counts <- function(read) {
  function(p) {
    out <- hidden_pass(read, p, keep = 1L, fun = "summary")
    law <- colSums(out$joint)
    sum((seq_along(law) - 1) * law) / sum(law)
  }
}

#' @export
forecast_bound.tivra_hidden_counts <- function(fit) as.integer(fit$data$S0 + fit$data$I0)

#' @export
forecast_start.tivra_hidden_counts <- function(fit, p, fun) {
  read <- fit$data
  joint <- last_step_pass(read, p, fun)$joint
  M <- read$S0 + read$I0
  law <- matrix(0, M + 1, M + 1)
  law[seq_len(nrow(joint)), seq_len(ncol(joint))] <- joint
  law
}

# Each count of a simulated epidemic seen with probability `reporting`.
#' @export
simulated_seen.tivra_hidden_counts <- function(read, counts, column, start, p) {
  seen <- if (is.na(p["reporting"])) 1 else p[["reporting"]]
  shown <- simulated_shown(read, counts, column)
  counts$cases <- matrix(thinned(shown, seen), nrow(shown))
  counts$cumulative <- start$I0 + apply(counts$cases, 2, cumsum)
  counts
}

#' @export
simulated_shown.tivra_hidden_counts <- function(read, counts, column) counts$cases

#' @export
observed_count.tivra_ill_counts <- function(read) {
  list(column = "infected", label = "ill", none = "one ill after the start",
       source = "counts of the ill", title = "Seen ill after each step",
       reported_title = "Seen ill after each step", cumulative = FALSE)
}

# The rise of the infecteds plus those who left.
#' @export
rough_infections.tivra_ill_counts <- function(read, seen_share, p_exit) {
  ill <- c(read$I0, fill_unseen(read$counts$infected) / seen_share)
  pmax(0, ill[-1] - (1 - p_exit) * ill[-length(ill)])
}

# The infecteds after each step.
#' @export
simulated_shown.tivra_ill_counts <- function(read, counts, column) column(4)[-1, , drop = FALSE]
