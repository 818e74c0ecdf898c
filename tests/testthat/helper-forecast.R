# A plain forward transcription of the forecast: every state of today's
# law, every number of leavers, deaths among them, onsets and new
# infections, day after day.  `start` is a data frame of states I, S (and
# E with a latent class) and their probability; `vaccinate(I, S, day)` the
# plan's count (all that are left where fewer), `contacts(day)` the factor
# of trans_rate on a day.  With a latent class the cases are the onsets.
ref_forecast <- function(start, days, rates, reporting = 1, costs = c(0, 0, 0),
                         vaccinate = function(I, S, day) 0, latent_rate = NULL,
                         contacts = function(day) 1) {
  if (is.null(start$E)) start$E <- 0
  M <- max(start$I + start$S + start$E)
  p_exit <- 1 - exp(-(rates$recov_rate + rates$death_rate))
  q_death <- rates$death_rate / (rates$recov_rate + rates$death_rate)
  p_onset <- if (is.null(latent_rate)) 0 else 1 - exp(-latent_rate)
  blank <- matrix(0, M + 1, days)
  out <- list(new_cases = blank, reported_cases = blank, deaths = blank, doses = blank,
              infected = blank, susceptible = blank, exposed = blank,
              over = numeric(days), cost = numeric(days))
  law <- array(0, c(M + 1, M + 1, M + 1))
  law[cbind(start$I, start$S, start$E) + 1] <- start$probability
  for (day in seq_len(days)) {
    next_law <- array(0, c(M + 1, M + 1, M + 1))
    for (I in 0:M) for (S in 0:(M - I)) for (E in 0:(M - I - S)) {
      pr <- law[I + 1, S + 1, E + 1]
      if (pr == 0) next
      u <- min(vaccinate(I, S, day), S)
      s <- S - u
      out$doses[u + 1, day] <- out$doses[u + 1, day] + pr
      p_inf <- ref_p_inf(I, rates$trans_rate * contacts(day), rates$dispersion)
      for (n in 0:s) {
        pn <- dbinom(n, s, p_inf)
        if (is.null(latent_rate)) {
          out$new_cases[n + 1, day] <- out$new_cases[n + 1, day] + pr * pn
          for (k in 0:n) {
            out$reported_cases[k + 1, day] <- out$reported_cases[k + 1, day] +
              pr * pn * dbinom(k, n, reporting)
          }
        }
      }
      for (m in 0:E) {
        pm <- dbinom(m, E, p_onset)
        if (!is.null(latent_rate)) {
          out$new_cases[m + 1, day] <- out$new_cases[m + 1, day] + pr * pm
          out$reported_cases[m + 1, day] <- out$reported_cases[m + 1, day] + pr * pm
        }
      }
      for (e in 0:I) for (d in 0:e) {
        pe <- dbinom(e, I, p_exit) * dbinom(d, e, q_death)
        out$deaths[d + 1, day] <- out$deaths[d + 1, day] + pr * pe
        out$cost[day] <- out$cost[day] +
          pr * pe * (costs[3] * (I - d) + costs[1] * u + costs[2] * d)
        for (n in 0:s) for (m in 0:E) {
          # Without a latent class the infected join the infecteds at once.
          to <- if (is.null(latent_rate)) c(I - e + n, s - n, 0) else c(I - e + m, s - n, E - m + n)
          p <- pr * pe * dbinom(n, s, p_inf) * dbinom(m, E, p_onset)
          next_law[to[1] + 1, to[2] + 1, to[3] + 1] <- next_law[to[1] + 1, to[2] + 1, to[3] + 1] + p
        }
      }
    }
    law <- next_law
    out$infected[, day] <- apply(law, 1, sum)
    out$susceptible[, day] <- apply(law, 2, sum)
    out$exposed[, day] <- apply(law, 3, sum)
    out$over[day] <- sum(law[1, , 1])
  }
  out
}

# Today's law of a fit as a data frame of states, from what
# infected_distribution() tells of it.
ref_today <- function(fit) {
  d <- infected_distribution(fit, threads = 1)
  if (!is.null(attr(d, "states"))) return(attr(d, "states"))
  joint <- attr(d, "joint")
  if (is.null(joint)) {
    d <- d[d$probability > 0, ]
    return(data.frame(I = d$I, S = attr(d, "S"), probability = d$probability))
  }
  at <- which(joint > 0, arr.ind = TRUE)
  data.frame(I = at[, 1] - 1, S = at[, 2] - 1, probability = joint[at])
}

# The case counts of a small simulated outbreak, dated from `first` one
# `spacing` of days apart.
dated_cases <- function(first, spacing) {
  set.seed(4)
  path <- simulate_epidemic(S0 = 60, I0 = 2, T = 9, trans_rate = 0.02, dispersion = 2,
                            recov_rate = 0.3, death_rate = 0.05)
  cases <- case_counts(path)
  cases$date <- first + spacing * (seq_len(nrow(cases)) - 1)
  cases
}
