# Plain R oracles for counts that leave the susceptibles hidden: reported
# cases Bin(new infections, reporting), counts of the ill Bin(infecteds,
# reporting), deaths and recoveries counted in full, and NA for a count not
# observed.  `obs` is a list of integer vectors, one element per step:
# `infections` or `infected` (or both), optionally `deaths` and
# `recoveries`, and `vaccinations`; a NULL column is not observed at all.

ref_observation <- function(obs, j, n, e, infecteds_after, q_death, reporting) {
  seen <- function(column) !is.null(obs[[column]]) && !is.na(obs[[column]][j])
  p <- 1
  if (seen("infections")) p <- p * dbinom(obs$infections[j], n, reporting)
  if (seen("infected")) p <- p * dbinom(obs$infected[j], infecteds_after, reporting)
  if (seen("deaths")) p <- p * dbinom(obs$deaths[j], e, q_death)
  # The exits that did not die recovered: given the deaths, no chance is
  # left in the recoveries.
  if (seen("recoveries")) {
    p <- p * if (seen("deaths")) obs$recoveries[j] == e - obs$deaths[j] else
      dbinom(obs$recoveries[j], e, 1 - q_death)
  }
  p
}

ref_exit_probs <- function(recov_rate, death_rate) {
  exit_rate <- recov_rate + death_rate
  list(p_exit = 1 - exp(-exit_rate),
       q_death = if (is.infinite(recov_rate)) 0 else death_rate / exit_rate)
}

# The forward algorithm over the joint law of (I, S): a matrix with rows
# I = 0..S0+I0 and columns S = 0..S0, carried step by step over every new
# infection count n and every exit count e.  Returns the log-likelihood and
# the joint law after the last step.
ref_hidden_forward <- function(obs, S0, I0, trans_rate, dispersion, recov_rate, death_rate,
                               reporting = 1) {
  ex <- ref_exit_probs(recov_rate, death_rate)
  top <- S0 + I0
  f <- matrix(0, top + 1, S0 + 1)
  f[I0 + 1, S0 + 1] <- 1
  loglik <- 0
  for (j in seq_along(obs$vaccinations)) {
    u <- obs$vaccinations[j]
    g <- matrix(0, top + 1, S0 + 1)
    for (i in 0:top) for (s in 0:S0) {
      if (f[i + 1, s + 1] == 0 || s < u) next
      m <- s - u
      p_inf <- ref_p_inf(i, trans_rate, dispersion)
      # Every pair of n new infections (rows) and e exits (columns); each
      # pair lands on its own state.
      n <- matrix(0:m, m + 1, i + 1)
      e <- matrix(0:i, m + 1, i + 1, byrow = TRUE)
      after <- i + n - e
      w <- f[i + 1, s + 1] * dbinom(n, m, p_inf) * dbinom(e, i, ex$p_exit) *
        ref_observation(obs, j, n, e, after, ex$q_death, reporting)
      to <- cbind(c(after) + 1, c(m - n) + 1)
      g[to] <- g[to] + w
    }
    total <- sum(g)
    loglik <- loglik + log(total)
    if (total == 0) return(list(loglik = -Inf, joint = g * NaN))
    f <- g / total
  }
  list(loglik = loglik, joint = f)
}

# The same likelihood as a sum over every course of the epidemic: every
# sequence of new infections and exits, step by step.  Exponential in the
# steps, so for a handful of people and steps only.
ref_hidden_brute <- function(obs, S0, I0, trans_rate, dispersion, recov_rate, death_rate,
                             reporting = 1) {
  ex <- ref_exit_probs(recov_rate, death_rate)
  steps <- length(obs$vaccinations)
  walk <- function(j, i, s) {
    if (j > steps) return(1)
    u <- obs$vaccinations[j]
    if (s < u) return(0)
    total <- 0
    for (n in 0:(s - u)) for (e in 0:i) {
      p <- dbinom(n, s - u, ref_p_inf(i, trans_rate, dispersion)) * dbinom(e, i, ex$p_exit) *
        ref_observation(obs, j, n, e, i + n - e, ex$q_death, reporting)
      if (p > 0) total <- total + p * walk(j + 1, i + n - e, s - u - n)
    }
    total
  }
  log(walk(1, I0, S0))
}

# A data frame of counts for fit_epidemic() from an `obs` list.
observed_frame <- function(obs) {
  as.data.frame(Filter(Negate(is.null), obs[c("infections", "infected", "deaths",
                                              "recoveries", "vaccinations")]))
}
