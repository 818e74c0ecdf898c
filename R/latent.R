# The latent class: an optional exposed state between infection and
# infectiousness.  Without `latent_rate` every function keeps the plain
# model and its results to the bit; with it the state is (S, E, I), and these
# helpers check the class, lay out a policy for the latent walk and shape its
# paths.

# NULL without a latent class; otherwise list(latent_rate, E0).  Inf is a
# latent period of exactly one step.
check_latent <- function(latent_rate, E0) {
  if (is.null(latent_rate)) {
    if (!(is.numeric(E0) && length(E0) == 1 && !is.na(E0) && E0 == 0)) {
      stop_argument("E0",
                    sprintf(paste("`E0` can only be given with `latent_rate`; without a latent class",
                         "it is 0, not %s."), describe_value(E0)))
    }
    return(NULL)
  }
  list(latent_rate = check_latent_rate(latent_rate, "latent_rate",
                                       "NULL (no latent class) or a finite number above 0"),
       E0 = check_whole(E0, "E0", 0))
}

# A latent rate: above 0, or Inf for a latent period of one step.
check_latent_rate <- function(x, name, rule = "a finite number above 0") {
  if (is_plus_inf(x)) return(Inf)
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) || x <= 0) {
    fail_with_limit(name, rule, x, "a latent period of exactly one step")
  }
  as.double(x)
}

# The start (S0, E0, I0) must fit a 32-bit count, and under a policy its grid.
check_latent_start <- function(model, latent, grid = NULL) {
  total <- as.double(model$S0) + latent$E0 + model$I0
  if (total > int_max) {
    stop_argument("E0", sprintf("`S0` + `E0` + `I0` must be at most %d, not %s.", int_max,
                 format(total, digits = 15)))
  }
  if (!is.null(grid) && total > grid$N) {
    stop_argument("policy",
                  sprintf("`S0` + `E0` + `I0` must be at most the `N` of `policy` (%d), not %s.",
                 grid$N, format(total, digits = 15)))
  }
  invisible(total)
}

# A policy of the latent chain is only followed by a walk with a latent
# class, whose state it reads.
refuse_latent_policy <- function(policy) {
  if (inherits(policy, "tivra_latent_chain_policy")) {
    stop_argument("latent_rate",
                  "`policy` is a policy of the chain with a latent class; give `latent_rate` ",
         "(and `E0`) to follow it.")
  }
}

# The rule arrays of the core's latent walk: NULL for the fixed rule, else
# the fractions or counts of the (I, S) grid, or the [I, S, E] counts.
latent_rule_arrays <- function(grid) {
  if (is.null(grid)) return(list(NULL, NULL, NULL, 0L))
  if (isTRUE(grid$latent)) return(list(NULL, NULL, grid$rule, grid$N))
  if (grid$chain) return(list(NULL, grid$rule, NULL, grid$N))
  list(grid$rule, NULL, NULL, grid$N)
}

# n paths of the latent walk as simulate_epidemic() and replicate_epidemics()
# return them.
latent_paths <- function(n, setup, latent, class) {
  model <- setup$model
  rule <- setup$rule
  policy <- !is.null(setup$grid)
  out <- do.call(.Call, c(list(latent_paths_call,
                               c(n, model$S0, latent$E0, model$I0, model$T,
                                 if (policy) 0L else rule$stop_thresh, rule$start_time),
                               core_model(model, latent_rate = latent$latent_rate),
                               as.double(if (policy) 0 else rule$vac_frac)),
                          latent_rule_arrays(setup$grid)))
  stop_unless_done(out$outcome, if (n == 1 && identical(class, "tivra_path"))
    "simulate_epidemic" else "replicate_epidemics", "path")
  new_path_frame(out, model$T, c(model, rule, latent), class, n)
}

# The memory of `points` time points with the two columns of the latent
# class as well.
latent_path_bytes <- function(points) path_bytes(points) * 36 / 28

# The exact mean final cost with a latent class from (S0, E0, I0), under a
# policy's counts (`latent_number` on the [I, S, E] grid of M = S0 + E0 +
# I0, or `number` on its (I, S) grid) or, without either, of every fixed
# rule of the grid, column-major.
latent_exact <- function(model, latent, infinite, start_time, conditional, threads, fun,
                         result, latent_number = NULL, number = NULL, vac_fracs = double(),
                         stop_threshs = integer()) {
  M <- as.double(model$S0) + latent$E0 + model$I0
  rules <- if (is.null(latent_number) && is.null(number)) {
    length(vac_fracs) * length(stop_threshs)
  } else 1
  arrays <- 4 + 2 * min(threads, rules)
  check_memory(8 * (M + 1)^3 * arrays + 40 * (M + 1)^2,
               sprintf("the exact evaluation with a latent class on S0 + E0 + I0 = %.0f", M),
               fun)
  start <- as.integer(c(model$S0, latent$E0, model$I0, if (infinite) -1L else model$T,
                        start_time, conditional))
  out <- .Call(latent_exact_call, start,
               core_model(model, latent_rate = latent$latent_rate),
               latent_number, number, as.double(vac_fracs), as.integer(stop_threshs),
               threads, 1L)
  stop_unless_exact(out$outcome, fun, result, start_time)
  out$mean_cost
}

# The counts of a policy on the grid of M = S0 + E0 + I0 as latent_exact()
# takes them: a latent chain policy's [I, S, E] counts, or the (I, S)
# counts of any other policy.
latent_policy_counts <- function(policy, M) {
  if (!inherits(policy, "tivra_latent_chain_policy")) {
    return(list(number = policy_counts(policy, M)))
  }
  keep <- seq_len(M + 1)
  counts <- policy$number[keep, keep, keep]
  counts[!latent_cells(M)] <- 0L
  list(latent_number = as.integer(counts))
}

# The Monte Carlo rule grid with a latent class, row-major as the core
# writes it.
# With `trans_rates` (the rate of each step) they also serve the model
# without a latent class, `latent` then list(E0 = 0, latent_rate = 0).
latent_rule_grid <- function(model, latent, vac_fracs, stop_threshs, mc_reps, conditional,
                             start_time, trans_rates = NULL) {
  args <- list(c(model$S0, latent$E0, model$I0, model$T, mc_reps, as.integer(!conditional),
                 start_time),
               core_model(model, latent_rate = latent$latent_rate), vac_fracs, stop_threshs)
  if (is.null(trans_rates)) return(do.call(.Call, c(list(latent_rule_grid_call), args)))
  do.call(.Call, c(list(rule_grid_by_step_call), args, list(trans_rates)))
}

latent_adaptive_costs <- function(model, latent, grid, mc_reps, conditional, start_time,
                                  trans_rates = NULL) {
  args <- c(list(c(model$S0, latent$E0, model$I0, model$T, mc_reps,
                   as.integer(!conditional), start_time),
                 core_model(model, latent_rate = latent$latent_rate)),
            latent_rule_arrays(grid))
  if (is.null(trans_rates)) return(do.call(.Call, c(list(latent_adaptive_cost_call), args)))
  do.call(.Call, c(list(adaptive_cost_by_step_call), args, list(trans_rates)))
}

# The law of the state now with a latent class: a known state (S, E, I), or
# `infected`, a data frame with columns `E`, `I` and `probability` (and `S`
# where the susceptibles are hidden too, else `S` given), as a data frame
# with columns S, E, I and probability, its mass above 0.
latent_state_law <- function(I, E, S, infected) {
  if (!is.null(infected)) {
    if (!is.null(I) || !is.null(E)) {
      stop_argument("infected",
                    "Give the state now either as `S`, `E` and `I` (known) or as `infected` (a law), ",
           "not both.")
    }
    rule <- "a data frame with columns `E`, `I` and `probability` (and `S` where it is hidden)"
    if (!is.data.frame(infected) || !all(c("E", "I", "probability") %in% names(infected)) ||
        nrow(infected) == 0) {
      fail("infected", rule, infected)
    }
    if (is.null(infected$S)) {
      if (is.null(S)) {
        stop_argument("S", "`S` must be given with an `infected` that has no column `S`.")
      }
      infected$S <- check_whole(S, "S", 0, max_policy_N)
    } else if (!is.null(S)) {
      stop_argument("S", "`S` cannot be given with an `infected` that has a column `S`.")
    }
    law <- data.frame(
      S = check_numbers(infected$S, "infected$S", 0, max_policy_N, whole = TRUE),
      E = check_numbers(infected$E, "infected$E", 0, max_policy_N, whole = TRUE),
      I = check_numbers(infected$I, "infected$I", 0, max_policy_N, whole = TRUE),
      probability = check_numbers(infected$probability, "infected$probability", 0))
    if (anyDuplicated(law[c("S", "E", "I")])) {
      fail("infected", paste(rule, "with each state once"), infected)
    }
    if (!(sum(law$probability) > 0)) {
      stop_argument("infected", "`infected` must give some state a probability above 0.")
    }
    law <- law[law$probability > 0, ]
    law$probability <- law$probability / sum(law$probability)
    rownames(law) <- NULL
    return(law)
  }
  if (is.null(I) || is.null(E) || is.null(S)) {
    stop_argument("infected",
                  paste("With `latent_rate` the state now is `S`, `E` and `I`, all three, or",
               "`infected`, a law of the hidden (E, I) (and S)."))
  }
  S <- check_whole(S, "S", 0, max_policy_N)
  E <- check_whole(E, "E", 0, max_policy_N - S)
  I <- check_whole(I, "I", 0, max_policy_N - S - E)
  data.frame(S = S, E = E, I = I, probability = 1)
}

# recommend_vaccination() with a latent class: every count u = 0..min(S,
# max_vac), S the most susceptibles the law allows, charged its exact cost
# in every state of the law under the latent chain policy from the next
# step on (all of them vaccinated where fewer than u are left), and
# averaged over the law.  As with the law of (I, S), the least likely
# states are left out while they hold at most 1e-9 of it: a state with
# next to no susceptibles and next to no mass would otherwise rule out
# every count but 0.
latent_recommendation <- function(rates, latent, costs, N, max_vac, policy, threads, law,
                                  call) {
  largest <- max(law$S + law$E + law$I)
  if (is.null(policy)) {
    if (is.null(rates)) {
      stop_argument("fit", paste("recommend_vaccination() needs the rates to solve the chain policy: give",
                 "`fit`, `model`, or `trans_rate`, `dispersion`, `recov_rate` and",
                 "`death_rate` (or a solved `policy`)."))
    }
    N <- if (is.null(N)) largest else check_whole(N, "N", largest, max_policy_N)
    policy <- do.call(chain_policy, c(list(N = N), costs,
                                      list(max_vac = max_vac, threads = threads,
                                           model = rates, latent_rate = latent$latent_rate)))
  } else {
    if (!inherits(policy, "tivra_latent_chain_policy")) {
      fail("policy", "a `tivra_policy` from chain_policy() with `latent_rate`", policy)
    }
    if (latent_policy_N(policy) < largest) {
      stop_argument("policy",
                    sprintf("`policy` must cover N = %d (the largest S + E + I now possible), not N = %d.",
                   largest, latent_policy_N(policy)))
    }
  }
  p <- policy$params
  model <- p[c("trans_rate", "dispersion", "recov_rate", "death_rate", "vac_cost",
               "death_cost", "inf_cost")]
  N <- latent_policy_N(policy)
  time <- attr(law, "time")
  date <- attr(law, "date")
  law <- drop_least_likely(law)
  law <- law[order(law$S, law$E, law$I), ]
  law$probability <- law$probability / sum(law$probability)
  rownames(law) <- NULL
  attr(law, "time") <- time
  actions <- min(max(law$S), p$max_vac, N) + 1
  action_costs <- t(vapply(seq_len(nrow(law)), function(k) {
    own <- min(law$S[k], actions - 1)
    out <- .Call(latent_action_costs_call, N,
                 core_model(model, latent_rate = p$latent_rate),
                 policy$value, as.integer(c(law$S[k], law$E[k], law$I[k])),
                 as.integer(own), 1L)
    stop_outcome(out$outcome, interrupted = "recommend_vaccination() was interrupted.",
                 no_memory = "recommend_vaccination() could not allocate its working storage.")
    out$cost[pmin(seq_len(actions), own + 1)]
  }, numeric(actions)))
  dim(action_costs) <- c(nrow(law), actions)
  structure(
    c(decision_table(colSums(law$probability * action_costs)),
      list(infected = law, S = if (length(unique(law$S)) == 1) law$S[1] else NA_integer_,
           time = if (is.null(attr(law, "time"))) NA_integer_ else attr(law, "time"),
           date = date, known = nrow(law) == 1,
           action_costs = action_costs,
           params = c(model, list(max_vac = p$max_vac, latent_rate = p$latent_rate)),
           call = call)),
    class = c("tivra_latent_recommendation", "tivra_recommendation"))
}

#' @export
print.tivra_latent_recommendation <- function(x, ...) {
  d <- x$infected
  mean_of <- function(v) fmt_num(sum(v * d$probability), 3)
  state <- if (x$known) {
    sprintf("S = %d susceptibles, E = %d exposed, I = %d infecteds", d$S, d$E, d$I)
  } else {
    sprintf("hidden, over %d states: mean S %s, E %s, I %s", nrow(d), mean_of(d$S),
            mean_of(d$E), mean_of(d$I))
  }
  print_decision(x, paste0("\tVaccination now, with a latent class", recommendation_when(x)),
                 state)
}

# The latent rate of a fit to records of the latent class, NULL for any
# other fit.
fit_latent_rate <- function(fit) {
  if ("latent_rate" %in% names(fit$parameters)) fit$parameters[["latent_rate"]]
}

# The state at the last time point of the first path of complete records
# of the latent class, `data` or else the fit's own.
#' @export
latent_records_state.default <- function(fit, data) {
  records <- is.null(data) || is.list(data) && !is.data.frame(data) ||
    is.data.frame(data) && all(c("S", "I") %in% names(data))
  read <- if (!records) NULL else if (is.null(data)) fit$data else read_records(data)
  if (is.null(read$steps$E)) {
    stop_argument("latent_rate",
                  paste("With `latent_rate` the state now comes from complete records with a column",
               "`E`, from `S`, `E` and `I`, or from `infected`; case counts cannot tell the",
               "exposed."))
  }
  last <- read$steps[read$starts$T[1] - 1L, ]
  structure(data.frame(S = last$S - last$vaccinated - last$infected,
                       E = last$E + last$infected - last$onsets,
                       I = last$I - last$left + last$onsets, probability = 1),
            time = read$starts$T[1] - 1L)
}
