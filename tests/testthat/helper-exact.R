# Plain R transcriptions of the exact policy pass and of a path under an
# adaptive policy.  The pass takes its binomial probabilities from dbinom();
# the path draws with rbinom(1, n, p) in the compiled core's order.

# Matrices indexed [I + 1, S + 1], as optimal_policy() returns them.
ref_exact_policy <- function(N, par) {
  V <- matrix(0, N + 1, N + 1)
  fraction <- matrix(0, N + 1, N + 1)
  number <- matrix(0, N + 1, N + 1)
  for (S in seq_len(N) - 1) {
    for (I in 1:(N - S)) {
      cost <- numeric(101)
      for (a in 0:100) {
        q <- ref_step(a, S, I, par)
        n <- floor(q[["postvac_suscept"]])
        x <- 0:n
        prob <- dbinom(x, n, q[["inf_prob"]])
        keep <- prob != 0
        next_I <- trunc(q[["remaining_inf"]] + x[keep])
        next_S <- trunc(q[["postvac_suscept"]] - x[keep])
        total <- sum(prob[keep] * V[cbind(next_I + 1, next_S + 1)])
        cost[a + 1] <- (q[["cost_inf"]] + q[["cost_vac"]]) + total
      }
      best <- ref_min(cost)
      V[I + 1, S + 1] <- best$value
      fraction[I + 1, S + 1] <- best$index / 100
      number[I + 1, S + 1] <- (best$index / 100) * S
    }
  }
  list(value = V, fraction = fraction, number = number)
}

# The largest elementwise relative difference, zeros compared absolutely.
# NA must meet NA.
max_rel_diff <- function(x, y) {
  if (!identical(is.na(x), is.na(y))) return(Inf)
  scale <- pmax(abs(x), abs(y))
  max(ifelse(scale == 0, 0, abs(x - y) / scale), na.rm = TRUE)
}

# A path from (S0, I0) under the fractions `fraction` ([I + 1, S + 1]).
ref_simulate_policy <- function(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                                fraction, vac_cost, death_cost, inf_cost, start_time) {
  vaccinated <- function(j, s, i) {
    if (j < start_time) return(0L)
    as.integer(s - floor(s * (1 - fraction[i + 1, s + 1])))
  }
  path <- ref_simulate(c(as.integer(S0), integer(T - 1)), c(as.integer(I0), integer(T - 1)),
                       integer(T), integer(T), integer(T), double(T), T, trans_rate,
                       dispersion, recov_rate, death_rate, NA, NA, vac_cost, death_cost,
                       inf_cost, start_time, vaccinated)
  data.frame(time = seq_len(T) - 1L, path)
}

# Final costs of mc_reps replicates, each conditioned on take-off as the
# grid of fixed rules does it, and the number of warnings.
ref_adaptive_costs <- function(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                               fraction, vac_cost, death_cost, inf_cost, start_time,
                               mc_reps, conditional) {
  simulate <- function() {
    ref_simulate_policy(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                        fraction, vac_cost, death_cost, inf_cost, start_time)
  }
  costs <- double(mc_reps)
  warnings <- 0L
  for (rep in seq_len(mc_reps)) {
    path <- simulate()
    if (conditional) {
      took_off <- FALSE
      for (test in 1:99) {
        if (path$I[start_time] > path$I[1]) {
          took_off <- TRUE
          break
        }
        path <- simulate()
      }
      if (!took_off) warnings <- warnings + 1L
    }
    costs[rep] <- path$cost[T]
  }
  list(costs = costs, warnings = warnings)
}

# A hand-made policy on the grid of N with the given fractions where
# I + S <= N and I >= 1.
fixed_fraction_policy <- function(N, fractions) {
  pol <- optimal_policy(N, 0.5, 1, 0.1, 0.5, 0, 1, 1, 10, method = "exact")
  cells <- row(pol$fraction) >= 2 & row(pol$fraction) + col(pol$fraction) - 2 <= N
  pol$fraction[cells] <- rep_len(fractions, sum(cells))
  pol
}

# The transcription's (N+1) x (N+1) grid (rows I, columns S) with NA in the
# cells I + S > N, as the package returns them.
off_grid_as_na <- function(m) {
  if (!is.matrix(m)) return(m)
  N <- nrow(m) - 1
  m[row(m) + col(m) - 2 > N] <- NA
  m
}

# The fixed rule as chain_forward_oracle() reads it: rule(j, I, S).
fixed_rule <- function(vac_frac, stop_thresh, start_time) {
  function(j, I, S) if (j >= start_time && S > stop_thresh) ceiling(S * vac_frac) else 0
}
