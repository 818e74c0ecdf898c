# Plain R transcriptions of the simulator and of the policy grid.  The
# simulator's vaccinations come from `vaccinated(j, s, i)`, the fixed rule
# unless a caller gives another; step j infects at `trans_rates[j]` when
# those are given.  They draw
# with rbinom(1, n, p) in the same order as the compiled core and add in
# double, one term at a time, so under one seed they must agree to the bit.

ref_simulate <- function(S, I, recoveries, deaths, vaccinations, cost, T, trans_rate,
                         dispersion, recov_rate, death_rate, vac_frac, stop_thresh,
                         vac_cost, death_cost, inf_cost, start_time,
                         vaccinated = function(j, s, i) {
                           if (j >= start_time && s > stop_thresh) {
                             as.integer(ceiling(s * vac_frac))
                           } else {
                             0L
                           }
                         }, trans_rates = NULL) {
  p_exit <- 1 - exp(-(recov_rate + death_rate))
  # recov_rate = Inf: every leaver recovers.
  q_recov <- if (is.infinite(recov_rate)) 1 else recov_rate / (recov_rate + death_rate)
  # R index t + 1 holds time point t; step j turns time point j - 1 into j.
  for (j in seq_len(max(T - 1, 0))) {
    s <- S[j]
    i <- I[j]
    e <- as.integer(rbinom(1, i, p_exit))
    r <- as.integer(rbinom(1, e, q_recov))
    d <- e - r
    u <- vaccinated(j, s, i)
    if (!is.null(trans_rates)) trans_rate <- trans_rates[j]
    p_inf <- if (is.infinite(dispersion)) 1 - exp(-trans_rate * i) else
      1 - exp(dispersion * log(dispersion / (trans_rate * i + dispersion)))
    n <- as.integer(rbinom(1, s - u, p_inf))
    S[j + 1] <- s - u - n
    I[j + 1] <- i + n - e
    recoveries[j + 1] <- recoveries[j] + r
    deaths[j + 1] <- deaths[j] + d
    vaccinations[j + 1] <- vaccinations[j] + u
    cost[j + 1] <- cost[j] + inf_cost * (i - d) + vac_cost * u + death_cost * d
  }
  list(S = S, I = I, recoveries = recoveries, deaths = deaths,
       vaccinations = vaccinations, cost = cost)
}

# Returns the grid (rows = fractions) and the number of warnings the core
# would have printed.
ref_evaluate <- function(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                         vac_cost, death_cost, inf_cost, mc_reps, vac_fracs,
                         stop_threshs, unconditional, start_time) {
  simulate <- function(vac_frac, stop_thresh) {
    ref_simulate(c(S0, integer(T - 1)), c(I0, integer(T - 1)), integer(T), integer(T),
                 integer(T), double(T), T, trans_rate, dispersion, recov_rate,
                 death_rate, vac_frac, stop_thresh, vac_cost, death_cost, inf_cost,
                 start_time)
  }
  grid <- matrix(0, length(vac_fracs), length(stop_threshs))
  warnings <- 0L
  for (i in seq_along(vac_fracs)) {
    for (j in seq_along(stop_threshs)) {
      if ((i == 1 && j > 1) || (i > 1 && S0 < stop_threshs[j])) {
        grid[i, j] <- grid[1, 1]
        next
      }
      total <- 0
      for (rep in seq_len(mc_reps)) {
        path <- simulate(vac_fracs[i], stop_threshs[j])
        if (unconditional == 0) {
          took_off <- FALSE
          for (test in 1:99) {
            if (path$I[start_time] > path$I[1]) {
              took_off <- TRUE
              break
            }
            path <- simulate(vac_fracs[i], stop_threshs[j])
          }
          if (!took_off) warnings <- warnings + 1L
        }
        total <- total + path$cost[T]
      }
      grid[i, j] <- total / mc_reps
    }
  }
  list(grid = grid, warnings = warnings)
}

# Runs the compiled grid through .C and returns its grid (rows = fractions)
# and the number of warning lines it printed.
c_evaluate <- function(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                       vac_cost, death_cost, inf_cost, mc_reps, vac_fracs,
                       stop_threshs, unconditional, start_time) {
  out <- NULL
  console <- capture.output(
    out <- .C("RVarStopTimePolicy", as.integer(S0), as.integer(I0), as.integer(T),
              as.double(trans_rate), as.double(dispersion), as.double(recov_rate),
              as.double(death_rate), as.double(vac_cost), as.double(death_cost),
              as.double(inf_cost), as.integer(mc_reps), as.double(vac_fracs),
              length(vac_fracs), as.integer(stop_threshs), length(stop_threshs),
              mean_cost = double(length(vac_fracs) * length(stop_threshs)),
              as.integer(unconditional), as.integer(start_time), PACKAGE = "tivra"))
  list(grid = matrix(out$mean_cost, length(vac_fracs), length(stop_threshs), byrow = TRUE),
       warnings = sum(console == "Warning: <1% chance of an epidemic"),
       console = console)
}

# The generator's state after running `f`, starting from set.seed(seed).
seed_after <- function(seed, f) {
  set.seed(seed)
  f()
  .Random.seed
}
