# Plain R transcriptions of the two likelihoods of fit_epidemic(): a loop
# over the steps of complete records, and for case counts a brute-force sum
# over every sequence of hidden leavers.

ref_p_inf <- function(i, trans_rate, dispersion) {
  if (is.infinite(dispersion)) return(1 - exp(-trans_rate * i))
  1 - exp(dispersion * log(dispersion / (trans_rate * i + dispersion)))
}

ref_records_loglik <- function(path, trans_rate, dispersion, recov_rate, death_rate) {
  p_exit <- 1 - exp(-(recov_rate + death_rate))
  q_death <- death_rate / (recov_rate + death_rate)
  total <- 0
  for (j in 2:nrow(path)) {
    i <- path$I[j - 1]
    s <- path$S[j - 1]
    u <- path$vaccinations[j] - path$vaccinations[j - 1]
    d <- path$deaths[j] - path$deaths[j - 1]
    e <- path$recoveries[j] - path$recoveries[j - 1] + d
    n <- s - path$S[j] - u
    total <- total + dbinom(e, i, p_exit, log = TRUE) + dbinom(d, e, q_death, log = TRUE) +
      dbinom(n, s - u, ref_p_inf(i, trans_rate, dispersion), log = TRUE)
  }
  total
}

# Sums the probability of the counts over every number of leavers in every
# step; deaths = NULL leaves the deaths unobserved, and an NA count leaves
# that one count unobserved (summed over all its values).  trans_rate is one
# rate, or one for each step.
ref_cases_loglik <- function(infections, deaths, vaccinations, S0, I0, trans_rate,
                             dispersion, recov_rate, death_rate) {
  p_exit <- 1 - exp(-(recov_rate + death_rate))
  q_death <- death_rate / (recov_rate + death_rate)
  steps <- length(infections)
  walk <- function(j, i, s) {
    if (j > steps) return(1)
    u <- vaccinations[j]
    rate <- if (length(trans_rate) > 1) trans_rate[j] else trans_rate
    total <- 0
    for (n in if (is.na(infections[j])) 0:(s - u) else infections[j]) {
      for (e in 0:i) {
        p <- dbinom(e, i, p_exit) * dbinom(n, s - u, ref_p_inf(i, rate, dispersion))
        if (!is.null(deaths) && !is.na(deaths[j])) p <- p * dbinom(deaths[j], e, q_death)
        if (p > 0) total <- total + p * walk(j + 1, i - e + n, s - u - n)
      }
    }
    total
  }
  log(walk(1, I0, S0))
}

# The one-step-ahead laws of case counts by a plain forward filter: for each
# step the probabilities of every count of its new infections (and new
# deaths) given the counts before it, as rows of a matrix over 0..S0;
# trans_rate as above.
ref_one_step <- function(infections, deaths, vaccinations, S0, I0, trans_rate, dispersion,
                         recov_rate, death_rate) {
  p_exit <- 1 - exp(-(recov_rate + death_rate))
  q_death <- death_rate / (recov_rate + death_rate)
  steps <- length(infections)
  support <- I0 + sum(infections)
  filter <- numeric(support + 1)
  filter[I0 + 1] <- 1
  s <- S0
  cases <- matrix(0, steps, S0 + 1)
  dead <- matrix(0, steps, S0 + 1)
  for (j in seq_len(steps)) {
    m <- s - vaccinations[j]
    n <- infections[j]
    following <- numeric(support + 1)
    for (i in 0:support) {
      w <- filter[i + 1]
      if (w == 0) next
      p <- ref_p_inf(i, if (length(trans_rate) > 1) trans_rate[j] else trans_rate, dispersion)
      cases[j, 1:(m + 1)] <- cases[j, 1:(m + 1)] + w * dbinom(0:m, m, p)
      dead[j, 1:(i + 1)] <- dead[j, 1:(i + 1)] + w * dbinom(0:i, i, p_exit * q_death)
      for (e in 0:i) {
        k <- w * dbinom(n, m, p) * dbinom(e, i, p_exit)
        if (!is.null(deaths)) k <- k * dbinom(deaths[j], e, q_death)
        following[i - e + n + 1] <- following[i - e + n + 1] + k
      }
    }
    filter <- following / sum(following)
    s <- m - n
  }
  list(infections = cases, deaths = if (!is.null(deaths)) dead)
}

# The summaries that predict() reports, from a vector of probabilities of
# the counts 0, 1, 2, ...
law_summary <- function(pmf, x, level) {
  cdf <- cumsum(pmf)
  quantile_at <- function(prob) min(which(cdf >= prob * (1 - 64 * .Machine$double.eps))) - 1
  at_most <- cdf[x + 1]
  at_least <- 1 - if (x > 0) cdf[x] else 0
  c(mean = sum((seq_along(pmf) - 1) * pmf), lower = quantile_at((1 - level) / 2),
    upper = quantile_at((1 + level) / 2), probability = pmf[x + 1],
    p_value = min(1, 2 * min(at_most, at_least)))
}
