# Plain R transcriptions of the chain's recursion and of its forward law,
# the oracles of test-chain.R and test-exact-evaluation.R.  States are
# (I, S) with I + S <= N; matrices have rows I = 0..N and columns S = 0..N.

# Models of the chain tests, far apart in rates and costs.
chain_cases <- data.frame(
  trans_rate = c(0.3, 0.05, 1.2),
  dispersion = c(0.7, 2, 0.4),
  recov_rate = c(0.3, 0.5, 0.1),
  death_rate = c(0.1, 0.02, 0.3),
  vac_cost = c(1.5, 0.2, 6),
  death_cost = c(10, 40, 3),
  inf_cost = c(1, 2, 0.5))

chain_model <- function(k) as.list(chain_cases[k, ])

# Changes to chain_model(1) under which many counts to vaccinate cost the
# same or nearly: no vaccination cost, no transmission, nothing to pay, a
# cost too small to move a value, a reward for vaccinating, costs so large
# that values overflow, and costs whose sums round.
chain_tie_cases <- list(
  no_vac_cost = list(vac_cost = 0),
  no_transmission = list(trans_rate = 0),
  neither = list(trans_rate = 0, vac_cost = 0),
  free = list(vac_cost = 0, death_cost = 0, inf_cost = 0),
  tiny_vac_cost = list(vac_cost = 1e-18),
  reward = list(vac_cost = -0.5),
  overflow = list(vac_cost = 1e300, inf_cost = 1e306, death_cost = 1e307),
  thirds = list(vac_cost = 1 / 3, inf_cost = 0.1, death_cost = 0.7),
  flat = list(vac_cost = 1, inf_cost = 1, death_cost = 1),
  # Only vaccinating pays: the costs of neighbouring counts differ in their
  # last bits alone.
  reward_only = list(trans_rate = 0, recov_rate = 0, death_rate = 0.55364213465712964,
                     dispersion = 0.20555882740021192, vac_cost = -0.30545276333577931,
                     death_cost = 0, inf_cost = 0))

chain_tie_model <- function(name) {
  m <- chain_model(1)
  m[names(chain_tie_cases[[name]])] <- chain_tie_cases[[name]]
  m
}

# The policy whose cheapest counts come from a scan over every count in
# every state, the reference of the sliding minimum.
chain_scan_policy <- function(m, N, max_vac = Inf, threads = 1) {
  .Call("chain_policy_scan_call", as.integer(N), tivra:::core_model(m),
        as.integer(min(max_vac, N)), as.integer(threads), 1L, PACKAGE = "tivra")
}

chain_step_law <- function(m) {
  p_exit <- 1 - exp(-(m$recov_rate + m$death_rate))
  list(p_exit = p_exit,
       death_share = m$death_rate / (m$recov_rate + m$death_rate),
       p_inf = function(I) {
         if (is.infinite(m$dispersion)) return(1 - exp(-m$trans_rate * I))
         1 - exp(m$dispersion * log(m$dispersion / (m$trans_rate * I + m$dispersion)))
       })
}

chain_step_cost <- function(m, I) {
  law <- chain_step_law(m)
  deaths <- I * law$p_exit * law$death_share
  m$inf_cost * (I - deaths) + m$death_cost * deaths
}

# The expected value of V at the next state from I infecteds and s
# unvaccinated susceptibles, leaving out the state itself; also the
# probability of staying put.
chain_next_value <- function(m, V, I, s) {
  law <- chain_step_law(m)
  total <- 0
  stay <- 0
  for (n in 0:s) {
    for (e in 0:I) {
      w <- dbinom(n, s, law$p_inf(I)) * dbinom(e, I, law$p_exit)
      if (n == 0 && e == 0) {
        stay <- w
      } else {
        total <- total + w * V[I - e + n + 1, s - n + 1]
      }
    }
  }
  list(rest = total, stay = stay)
}

# The cost of vaccinating u in state (I, S) when V gives the values from
# the next step on; not vaccinating repeats for as long as the state stays.
chain_action_cost <- function(m, V, I, S, u) {
  if (I == 0) return(if (u > 0) m$vac_cost * u + V[1, S - u + 1] else 0)
  nxt <- chain_next_value(m, V, I, S - u)
  if (u == 0) return((chain_step_cost(m, I) + nxt$rest) / (1 - nxt$stay))
  chain_step_cost(m, I) + m$vac_cost * u + nxt$rest + nxt$stay * V[I + 1, S - u + 1]
}

# The optimal values and counts (rule = NULL), or the values of the rule
# rule(I, S) -> count to vaccinate.
chain_oracle <- function(m, N, max_vac = Inf, rule = NULL) {
  V <- matrix(NA_real_, N + 1, N + 1)
  U <- matrix(NA_integer_, N + 1, N + 1)
  for (S in 0:N) {
    for (I in 0:(N - S)) {
      if (I == 0) {
        u <- if (is.null(rule)) 0L else rule(0, S)
        V[1, S + 1] <- if (u > 0) m$vac_cost * u + V[1, S - u + 1] else 0
        U[1, S + 1] <- u
        next
      }
      options <- if (is.null(rule)) 0:min(S, max_vac) else rule(I, S)
      costs <- vapply(options, function(u) chain_action_cost(m, V, I, S, u), numeric(1))
      best <- which.min(costs)
      V[I + 1, S + 1] <- costs[best]
      U[I + 1, S + 1] <- options[best]
    }
  }
  list(value = V, number = U)
}

# The exact mean of cost[T] by moving the joint law of the state and the
# cost so far forward one step at a time; the rule rule(j, I, S) gives the
# count vaccinated in step j; step j infects at trans_rates[j] when those
# are given.
chain_forward_oracle <- function(m, S0, I0, T, rule, start_time = 1, conditional = FALSE,
                                 trans_rates = NULL) {
  law <- chain_step_law(m)
  N <- S0 + I0
  P <- matrix(0, N + 1, N + 1)
  C <- matrix(0, N + 1, N + 1)
  P[I0 + 1, S0 + 1] <- 1
  for (j in seq_len(T - 1)) {
    if (!is.null(trans_rates)) law <- chain_step_law(modifyList(m, list(trans_rate = trans_rates[j])))
    if (conditional && j == start_time) {
      keep <- row(P) - 1 > I0
      P[!keep] <- 0
      C[!keep] <- 0
    }
    P_next <- 0 * P
    C_next <- 0 * C
    for (S in 0:N) {
      for (I in 0:(N - S)) {
        if (P[I + 1, S + 1] == 0 && C[I + 1, S + 1] == 0) next
        u <- rule(j, I, S)
        s <- S - u
        for (n in 0:s) {
          for (e in 0:I) {
            for (d in 0:e) {
              w <- dbinom(n, s, law$p_inf(I)) * dbinom(e, I, law$p_exit) *
                dbinom(d, e, law$death_share)
              if (w == 0) next
              cost <- m$inf_cost * (I - d) + m$vac_cost * u + m$death_cost * d
              to <- cbind(I - e + n + 1, s - n + 1)
              P_next[to] <- P_next[to] + w * P[I + 1, S + 1]
              C_next[to] <- C_next[to] + w * (C[I + 1, S + 1] + cost * P[I + 1, S + 1])
            }
          }
        }
      }
    }
    P <- P_next
    C <- C_next
  }
  if (conditional && start_time >= T) {
    keep <- row(P) - 1 > I0
    stop("the oracle conditions inside the path only")
  }
  sum(C) / sum(P)
}
