# Oracles for the likelihood of onset counts with a latent class: a sum
# over every path of the chain, and a plain transcription of the forward
# algorithm over (I, S).

# p$trans_rate is one rate, or one for each step j.
onset_rates <- function(p) {
  c(list(p_inf = function(i, j = 1) {
    ref_p_inf(i, if (length(p$trans_rate) > 1) p$trans_rate[j] else p$trans_rate, p$dispersion)
  },
         q_onset = -expm1(-p$latent_rate)),
    ref_exit_probs(p$recov_rate, p$death_rate))
}

# Every path: each step's exits e (0..i), onsets the count given, and new
# infections n (0..s - u); a death count weighs the exits by Bin(d; e,
# q_death).  Returns the log-likelihood.
brute_onset_loglik <- function(onsets, deaths, vaccinations, S0, E0, I0, p) {
  r <- onset_rates(p)
  walk <- function(j, s, x, i) {
    if (j > length(onsets)) return(1)
    u <- vaccinations[j]
    m <- onsets[j]
    if (s < u || x < m) return(0)
    total <- 0
    for (e in 0:i) {
      seen <- if (is.null(deaths) || is.na(deaths[j])) 1 else dbinom(deaths[j], e, r$q_death)
      for (n in 0:(s - u)) {
        w <- dbinom(e, i, r$p_exit) * seen * dbinom(m, x, r$q_onset) *
          dbinom(n, s - u, r$p_inf(i, j))
        if (w > 0) total <- total + w * walk(j + 1, s - u - n, x - m + n, i - e + m)
      }
    }
    total
  }
  log(walk(1, S0, E0, I0))
}

# The forward algorithm over (I, S), E = S + E left less S, as plain loops:
# the log-likelihood and the law of (I, S) after the last step.
plain_onset_forward <- function(onsets, deaths, vaccinations, S0, E0, I0, p) {
  r <- onset_rates(p)
  side <- S0 + E0 + I0 + 1
  law <- matrix(0, side, S0 + 1)
  law[I0 + 1, S0 + 1] <- 1
  left <- S0 + E0
  loglik <- 0
  for (j in seq_along(onsets)) {
    u <- vaccinations[j]
    m <- onsets[j]
    nxt <- matrix(0, side, S0 + 1)
    for (s in 0:S0) for (i in 0:(side - 1)) {
      w <- law[i + 1, s + 1]
      x <- left - s
      if (w == 0 || s < u || x < m) next
      # Every pair of n new infections (rows) and e exits (columns); each
      # pair lands on its own state.
      n <- matrix(0:(s - u), s - u + 1, i + 1)
      e <- matrix(0:i, s - u + 1, i + 1, byrow = TRUE)
      seen <- if (is.null(deaths) || is.na(deaths[j])) 1 else dbinom(deaths[j], e, r$q_death)
      to <- cbind(c(i - e + m) + 1, c(s - u - n) + 1)
      nxt[to] <- nxt[to] + w * dbinom(m, x, r$q_onset) * dbinom(n, s - u, r$p_inf(i)) *
        dbinom(e, i, r$p_exit) * seen
    }
    mass <- sum(nxt)
    loglik <- loglik + log(mass)
    if (mass == 0) return(list(loglik = -Inf, joint = nxt))
    law <- nxt / mass
    left <- left - u - m
  }
  list(loglik = loglik, joint = law)
}

# The core's pass on the same counts.
core_onset_pass <- function(onsets, deaths, vaccinations, S0, E0, I0, p, cut = 0L,
                            threads = 1L, keep = 1L) {
  read <- list(counts = list(infections = as.integer(onsets),
                             deaths = if (!is.null(deaths)) as.integer(deaths),
                             vaccinations = as.integer(vaccinations)),
               S0 = S0, E0 = E0, I0 = I0, threads = threads, support = S0 + E0 + I0)
  tivra:::onset_pass(read, p, keep = keep, cut = cut)
}
