# A plain R transcription of the walk with a latent class, the oracle of its
# seeded paths: per step the leavers e, their recoveries r, the onsets m
# among the exposed, then the infections n among the unvaccinated, drawn
# with rbinom() in that order; the next state is (s - u - n, x - m + n,
# i - e + m).  `vaccinated(j, s, x, i)` is the rule.
ref_latent_path <- function(S0, E0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                            latent_rate, vac_cost = 0, death_cost = 0, inf_cost = 0,
                            vaccinated = function(j, s, x, i) 0L) {
  p_exit <- 1 - exp(-(recov_rate + death_rate))
  q_recov <- if (is.infinite(recov_rate)) 1 else recov_rate / (recov_rate + death_rate)
  p_onset <- 1 - exp(-latent_rate)
  S <- c(as.integer(S0), integer(T - 1))
  E <- c(as.integer(E0), integer(T - 1))
  I <- c(as.integer(I0), integer(T - 1))
  recoveries <- deaths <- vaccinations <- progressions <- integer(T)
  cost <- double(T)
  for (j in seq_len(T - 1)) {
    s <- S[j]; x <- E[j]; i <- I[j]
    e <- as.integer(rbinom(1, i, p_exit))
    r <- as.integer(rbinom(1, e, q_recov))
    d <- e - r
    m <- as.integer(rbinom(1, x, p_onset))
    u <- vaccinated(j, s, x, i)
    p_inf <- if (is.infinite(dispersion)) 1 - exp(-trans_rate * i) else
      1 - exp(dispersion * log(dispersion / (trans_rate * i + dispersion)))
    n <- as.integer(rbinom(1, s - u, p_inf))
    S[j + 1] <- s - u - n
    E[j + 1] <- x - m + n
    I[j + 1] <- i - e + m
    recoveries[j + 1] <- recoveries[j] + r
    deaths[j + 1] <- deaths[j] + d
    vaccinations[j + 1] <- vaccinations[j] + u
    progressions[j + 1] <- progressions[j] + m
    cost[j + 1] <- cost[j] + inf_cost * (i - d) + vac_cost * u + death_cost * d
  }
  list(S = S, E = E, I = I, recoveries = recoveries, deaths = deaths,
       vaccinations = vaccinations, progressions = progressions, cost = cost)
}

# The fixed rule of the simulator, as the transcription's `vaccinated`.
ref_fixed_rule <- function(vac_frac, stop_thresh, start_time) {
  function(j, s, x, i) {
    if (j >= start_time && s > stop_thresh) as.integer(ceiling(s * vac_frac)) else 0L
  }
}

# The paths, evaluations and chain policy of the plain model that
# fixtures/plain-model.rds recorded before the latent class existed.
plain_model_results <- function() {
  rates <- list(trans_rate = 0.04, dispersion = 1.5, recov_rate = 0.3, death_rate = 0.05)
  costs <- list(vac_cost = 1, death_cost = 40, inf_cost = 2)
  call_with <- function(f, ...) do.call(f, c(list(...), rates, costs))
  pol <- call_with(chain_policy, N = 25, threads = 2)
  set.seed(11)
  path <- call_with(simulate_epidemic, S0 = 60, I0 = 3, T = 40, vac_frac = 0.2,
                    stop_thresh = 20, start_time = 4)
  set.seed(12)
  paths <- call_with(replicate_epidemics, n = 4, S0 = 20, I0 = 2, T = 30, policy = pol)
  set.seed(13)
  grid <- call_with(evaluate_policies, S0 = 30, I0 = 2, T = 25, vac_fracs = c(0.2, 0.5),
                    stop_threshs = c(0, 10), start_time = 3, mc_reps = 30,
                    conditional = TRUE)
  set.seed(14)
  adaptive <- call_with(evaluate_adaptive, policy = pol, S0 = 20, I0 = 3, T = 30,
                        mc_reps = 40)
  exact <- call_with(evaluate_adaptive, policy = pol, S0 = 20, I0 = 3, T = Inf,
                     method = "exact", threads = 2)
  list(policy = unclass(pol)[c("value", "number", "fraction")], path = path,
       paths = paths, grid = grid, adaptive = unclass(adaptive)[c("mean", "costs")],
       exact = exact$mean, seed_after = .Random.seed)
}

# The chain with a latent class on the states (S, E, I) of N, S + E + I <=
# N, written out as transition matrices with the whole binomial supports:
# `step[[u + 1]]` moves the law one step when u are vaccinated (rows: from,
# columns: to; zero rows where u > S), `cost[, u + 1]` is the step's
# expected cost.  States are numbered as in `states`.
ref_latent_chain <- function(N, trans_rate, dispersion, recov_rate, death_rate, latent_rate,
                             vac_cost, death_cost, inf_cost) {
  states <- expand.grid(I = 0:N, E = 0:N, S = 0:N)[, c("S", "E", "I")]
  states <- states[rowSums(states) <= N, ]
  rownames(states) <- NULL
  key <- function(S, E, I) paste(S, E, I)
  index <- setNames(seq_len(nrow(states)), key(states$S, states$E, states$I))
  p_exit <- 1 - exp(-(recov_rate + death_rate))
  share <- death_rate / (recov_rate + death_rate)
  p_onset <- 1 - exp(-latent_rate)
  p_inf <- function(i) if (is.infinite(dispersion)) 1 - exp(-trans_rate * i) else
    1 - exp(dispersion * log(dispersion / (trans_rate * i + dispersion)))
  n <- nrow(states)
  step <- replicate(N + 1, matrix(0, n, n), simplify = FALSE)
  cost <- matrix(Inf, n, N + 1)
  for (k in seq_len(n)) {
    S <- states$S[k]; E <- states$E[k]; I <- states$I[k]
    for (u in 0:S) {
      cost[k, u + 1] <- inf_cost * (I - I * p_exit * share) + vac_cost * u +
        death_cost * I * p_exit * share
      s <- S - u
      for (e in 0:I) for (m in 0:E) for (x in 0:s) {
        p <- dbinom(e, I, p_exit) * dbinom(m, E, p_onset) * dbinom(x, s, p_inf(I))
        to <- index[[key(s - x, E - m + x, I - e + m)]]
        step[[u + 1]][k, to] <- step[[u + 1]][k, to] + p
      }
    }
  }
  list(states = states, index = index, step = step, cost = cost,
       over = states$E == 0 & states$I == 0)
}

# Value iteration over every state until no value moves by more than `tol`:
# the oracle of the latent chain policy.  States with E = I = 0 cost nothing.
ref_latent_values <- function(chain, max_vac = Inf, tol = 1e-13) {
  n <- nrow(chain$states)
  V <- numeric(n)
  repeat {
    Q <- sapply(seq_along(chain$step) - 1, function(u) {
      q <- chain$cost[, u + 1] + chain$step[[u + 1]] %*% V
      q[chain$states$S < u | u > max_vac] <- Inf
      q
    })
    Q <- matrix(Q, n)
    Q[chain$over, ] <- Inf
    Q[chain$over, 1] <- 0
    new <- apply(Q, 1, min)
    if (max(abs(new - V)) < tol) break
    V <- new
  }
  list(value = new, Q = Q)
}

# The exact mean final cost under a count rule `count(S, E, I)` acting from
# step start_time on, by moving the law forward (T finite) or by solving
# the linear system of the rule's values (T = Inf).
ref_latent_rule_cost <- function(chain, S0, E0, I0, T, count, start_time = 1) {
  n <- nrow(chain$states)
  P <- numeric(n)
  P[chain$index[[paste(S0, E0, I0)]]] <- 1
  u_of <- function(active) {
    if (!active) return(integer(n))
    mapply(count, chain$states$S, chain$states$E, chain$states$I)
  }
  move <- function(u) {
    M <- matrix(0, n, n)
    for (k in seq_len(n)) M[k, ] <- chain$step[[u[k] + 1]][k, ]
    M
  }
  step_cost <- function(u) chain$cost[cbind(seq_len(n), u + 1)]
  total <- 0
  t <- 0
  while ((is.infinite(T) && t < start_time - 1) || (is.finite(T) && t < T - 1)) {
    u <- u_of(t + 1 >= start_time)
    total <- total + sum(P * step_cost(u))
    P <- as.vector(P %*% move(u))
    t <- t + 1
  }
  if (is.infinite(T)) {
    u <- u_of(TRUE)
    moving <- !chain$over | u > 0
    A <- diag(n) - move(u)
    V <- numeric(n)
    V[moving] <- solve(A[moving, moving], step_cost(u)[moving] +
                         (move(u)[moving, !moving, drop = FALSE] %*% V[!moving]))
    total <- total + sum(P * V)
  }
  total
}
