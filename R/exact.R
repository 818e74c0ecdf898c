# The exact evaluations behind `method = "exact"` of evaluate_policies() and
# evaluate_adaptive(): the expectation of the final cost that their Monte
# Carlo method estimates, from the law of the chain's states moved forward
# in time, or for an endless epidemic from the rule's values.

# T as check_model() takes it; T = Inf (an epidemic followed to its end)
# only for the exact method, since no path can be that long.
check_horizon <- function(T, method) {
  if (identical(T, Inf)) {
    if (method != "exact") {
      stop_argument("T",
                    "`T` can be Inf only with `method = \"exact\"`; ",
                    "a simulated path needs a finite T.")
    }
    return(list(T = 1, infinite = TRUE))
  }
  list(T = T, infinite = FALSE)
}

# The grid of states an exact evaluation works on, and what it needs.
exact_setup <- function(model, infinite, start_time, conditional, fun, matrices) {
  M <- as.double(model$S0) + model$I0
  if (M > max_policy_N) {
    stop_argument("S0", sprintf(paste("`S0` + `I0` must be at most %d with `method = \"exact\"`, whose",
                       "(S0 + I0 + 1)^2 grid of states must have a 32-bit size; not %s."),
                 max_policy_N, format(M, digits = 15)))
  }
  # The table of the infections' laws: its index and up to 32 weights a
  # state, 2^23 in all.
  laws <- 16 * (M + 1)^2 + 8 * min(32 * (M + 1)^2, 2^23)
  check_memory(8 * (M + 1)^2 * matrices + laws,
               sprintf("the exact evaluation on S0 + I0 = %.0f", M), fun)
  as.integer(c(model$S0, model$I0, if (infinite) -1L else model$T, start_time, conditional))
}

stop_unless_exact <- function(outcome, fun, result, start_time) {
  stop_outcome(outcome,
               interrupted = interrupted_message(fun, result),
               no_memory = sprintf(
                 "%s() could not allocate the working storage of its exact evaluation.", fun),
               no_takeoff = sprintf(
                 paste("%s(): the infecteds at time point `start_time` - 1 (%d) cannot",
                       "exceed I0, so the take-off that `conditional` asks for has",
                       "probability 0 (or below 2^-60) and no %s can be computed."),
                 fun, max(start_time - 1L, 0L), result))
}

exact_grid <- function(model, infinite, vac_fracs, stop_threshs, start_time, conditional,
                       threads, contacts = NULL) {
  if (!is.null(contacts)) {
    mean_cost <- exact_by_step(model, infinite, start_time, conditional, threads, contacts,
                               "evaluate_policies", "grid", vac_fracs = vac_fracs,
                               stop_threshs = stop_threshs)
    return(matrix(mean_cost, length(vac_fracs), length(stop_threshs)))
  }
  # A finite horizon keeps the cost without vaccination of every number of
  # steps left.
  horizon <- if (infinite) 0 else model$T - max(min(start_time, model$T) - 1, 0)
  start <- exact_setup(model, infinite, start_time, conditional, "evaluate_policies",
                       6 + 2 * threads + horizon)
  out <- .Call(exact_grid_call, start, core_model(model), vac_fracs, stop_threshs,
               threads, 1L)
  stop_unless_exact(out$outcome, "evaluate_policies", "grid", start_time)
  matrix(out$mean_cost, length(vac_fracs), length(stop_threshs))
}

# The count the simulator vaccinates in every state of the grid M = S0 +
# I0 under the policy, column-major as the core reads it.
policy_counts <- function(policy, M) {
  counts <- state_counts(policy, seq_len(M + 1))
  counts[!state_cells(M, computed = FALSE)] <- 0L
  as.integer(counts)
}

state_counts <- function(policy, keep) UseMethod("state_counts")

#' @export
state_counts.tivra_chain_policy <- function(policy, keep) policy$number[keep, keep]

#' @export
state_counts.tivra_policy <- function(policy, keep) {
  S <- col(policy$fraction)[keep, keep] - 1
  S - floor(S * (1 - policy$fraction[keep, keep]))
}

exact_adaptive <- function(policy, model, infinite, start_time, conditional, threads,
                           contacts = NULL) {
  if (!is.null(contacts)) {
    return(exact_by_step(model, infinite, start_time, conditional, threads, contacts,
                         "evaluate_adaptive", "cost",
                         number = policy_counts(policy, model$S0 + model$I0)))
  }
  start <- exact_setup(model, infinite, start_time, conditional, "evaluate_adaptive", 7)
  counts <- policy_counts(policy, model$S0 + model$I0)
  out <- .Call(exact_count_call, start, core_model(model), counts, threads, 1L)
  stop_unless_exact(out$outcome, "evaluate_adaptive", "cost", start_time)
  out$mean
}

# The periods of trans_rate as the core takes them: the first step of each,
# from 1, and its rate.
rate_periods <- function(trans_rate, contacts) {
  from <- c(1L, contacts$from)
  rates <- trans_rate * c(1, contacts$factor)
  check_changed_rates(rates)
  # A change at the first step replaces the rate before it.
  keep <- !duplicated(from, fromLast = TRUE)
  list(from = from[keep], rates = rates[keep])
}

# The exact means when trans_rate changes at the change points: of the
# policy's counts `number`, or else of every rule of the grid, column-major.
# Each rule moves its own law, one rule a thread.
exact_by_step <- function(model, infinite, start_time, conditional, threads, contacts, fun,
                          result, number = NULL, vac_fracs = double(),
                          stop_threshs = integer()) {
  rules <- if (is.null(number)) length(vac_fracs) * length(stop_threshs) else 1
  per_rule <- if (infinite) 4 else 2
  start <- exact_setup(model, infinite, start_time, conditional, fun,
                       4 + per_rule * min(threads, rules))
  periods <- rate_periods(model$trans_rate, contacts)
  out <- .Call(exact_by_step_call, start, core_model(model), as.double(vac_fracs),
               as.integer(stop_threshs), number, periods$from, periods$rates,
               as.integer(threads), 1L)
  stop_unless_exact(out$outcome, fun, result, start_time)
  out$mean_cost
}
