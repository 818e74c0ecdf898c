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
      stop(sprintf("`E0` can only be given with `latent_rate`; without a latent class it is 0, not %s.",
                   describe_value(E0)), call. = FALSE)
    }
    return(NULL)
  }
  if (!is_plus_inf(latent_rate)) {
    if (!is.numeric(latent_rate) || length(latent_rate) != 1 || is.na(latent_rate) ||
        !is.finite(latent_rate) || latent_rate <= 0) {
      fail_with_limit("latent_rate", "NULL (no latent class) or a finite number above 0",
                      latent_rate, "a latent period of exactly one step")
    }
  }
  list(latent_rate = as.double(latent_rate), E0 = check_whole(E0, "E0", 0))
}

# The start (S0, E0, I0) must fit a 32-bit count, and under a policy its grid.
check_latent_start <- function(model, latent, grid = NULL) {
  total <- as.double(model$S0) + latent$E0 + model$I0
  if (total > int_max) {
    stop(sprintf("`S0` + `E0` + `I0` must be at most %d, not %s.", int_max,
                 format(total, digits = 15)), call. = FALSE)
  }
  if (!is.null(grid) && total > grid$N) {
    stop(sprintf("`S0` + `E0` + `I0` must be at most the `N` of `policy` (%d), not %s.",
                 grid$N, format(total, digits = 15)), call. = FALSE)
  }
  invisible(total)
}

# A policy of the latent chain is only followed by a walk with a latent
# class, whose state it reads.
refuse_latent_policy <- function(policy) {
  if (inherits(policy, "tivra_latent_chain_policy")) {
    stop("`policy` is a policy of the chain with a latent class; give `latent_rate` ",
         "(and `E0`) to follow it.", call. = FALSE)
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
                               c(model$trans_rate, model$dispersion, model$recov_rate,
                                 model$death_rate, latent$latent_rate,
                                 if (policy) 0 else rule$vac_frac, model$vac_cost,
                                 model$death_cost, model$inf_cost)),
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
  check_chain_model(model$trans_rate, model$dispersion, model$recov_rate, model$death_rate,
                    model$vac_cost, model$death_cost, model$inf_cost)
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
  out <- .Call(latent_exact_call, start, latent_model_vector(model, latent$latent_rate),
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
latent_rule_grid <- function(model, latent, vac_fracs, stop_threshs, mc_reps, conditional,
                             start_time) {
  .Call(latent_rule_grid_call,
        c(model$S0, latent$E0, model$I0, model$T, mc_reps, as.integer(!conditional),
          start_time),
        c(model$trans_rate, model$dispersion, model$recov_rate, model$death_rate,
          latent$latent_rate, model$vac_cost, model$death_cost, model$inf_cost),
        vac_fracs, stop_threshs)
}

latent_adaptive_costs <- function(model, latent, grid, mc_reps, conditional, start_time) {
  do.call(.Call, c(list(latent_adaptive_cost_call,
                        c(model$S0, latent$E0, model$I0, model$T, mc_reps,
                          as.integer(!conditional), start_time),
                        c(model$trans_rate, model$dispersion, model$recov_rate,
                          model$death_rate, latent$latent_rate, model$vac_cost,
                          model$death_cost, model$inf_cost)),
                   latent_rule_arrays(grid)))
}
