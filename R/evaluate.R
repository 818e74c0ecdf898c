#' Mean cost of every rule in a grid of fixed vaccination rules
#'
#' Estimates by Monte Carlo the expected final cost of every rule
#' (vaccination fraction, stop threshold) in a grid.  Every rule vaccinates,
#' from step `start_time` on, `ceiling(fraction * S)` of the `S` current
#' susceptibles in each step while `S` exceeds the threshold, as in
#' [simulate_epidemic()].  For each rule `mc_reps` epidemics are simulated from
#' the same initial state and the mean of their final cumulative cost is
#' reported.
#'
#' The first row of the grid is always the rule that vaccinates nobody: when
#' `vac_fracs` does not start with 0, a 0 is put in front of it.  Only the
#' first cell of that row is simulated.  The other cells of the row, and every
#' cell whose threshold exceeds `S0` (such a rule never vaccinates), repeat
#' the value of that first cell and draw no random numbers.  The cells are
#' visited row by row, so under one [set.seed()] the whole grid is
#' reproducible.
#'
#' With `conditional = TRUE` each replicate is conditioned on the epidemic
#' having grown by the start time: a simulation is accepted only when the
#' infecteds at time point `start_time - 1` exceed `I0`.  After 99 rejected
#' simulations the 100th is accepted untested and the console line
#' "Warning: <1% chance of an epidemic" is written; the evaluation goes on.
#' With `start_time = 1` the test can never pass, so every replicate warns.
#'
#' A replicate stops costing time once nothing can change any more (no one
#' infected and the rule vaccinating no more): its remaining time points add
#' nothing and draw no random number, so they are skipped, and the memory of
#' the evaluation does not grow with `T`.  A huge `T` gives the same numbers
#' as a `T` just long enough for every epidemic to end.
#'
#' A long evaluation answers an interrupt (Ctrl-C) within about a second: it
#' frees its working path, stores R's generator state as its draws left it,
#' and stops with an error that says it was interrupted.
#'
#' With `method = "exact"` every cell is the exact expectation that the Monte
#' Carlo method estimates, the mean of `simulate_epidemic(...)$cost[T]`, with
#' no noise and no random number drawn: the law of the state (I, S) is moved
#' forward step by step, and once S is at or below a rule's threshold the
#' rule never vaccinates again, so the cost of the rest is read from the
#' no-vaccination costs that all rules share.  `T = Inf` follows every
#' epidemic, and the rule's vaccinations, to their end (a rule keeps
#' vaccinating while S exceeds its threshold even after the last infected has
#' gone, and pays for it, as in the simulator).  `mc_reps` is then unused.
#' Conditioning on take-off is exact too: the mean over the epidemics whose
#' infecteds at time point `start_time - 1` exceed `I0`, an error when that
#' cannot happen.  The Monte Carlo method differs there when take-off is
#' rare: after 99 rejected simulations it accepts the 100th untested, so its
#' estimate mixes in epidemics that did not take off.  The exact method works
#' on the grid of states with I + S <= S0 + I0 (so S0 + I0 must be at most
#' 46339) and spreads the vaccination fractions (with a finite `T`) or the rules
#' (with `T = Inf`) over `threads` threads; the result is the
#' same for every thread count.  Its binomial sums stop where their tails
#' fall below 2^-60 of their mass, and the law stops moving once at most
#' 2^-60 of it can still move or cost anything, so a mean moves by at most a
#' few 2^-60 of the largest cost any state can still incur.  A finite `T`
#' keeps the cost without vaccination of every number of steps left, (T -
#' start_time + 1) matrices of (S0 + I0 + 1)^2 values; a request beyond the
#' memory available (see [optimal_policy()]) stops with the size it needs.
#'
#' With `latent_rate` and `E0` every path has a latent class, as in
#' [simulate_epidemic()], from (S0, E0, I0); the exact method then moves the
#' law of (S, E, I) over the states with S + E + I <= S0 + E0 + I0, which
#' holds (S0 + E0 + I0 + 1)^3 values per array (four of them, and two per
#' thread), and the Monte Carlo method draws the four draws a step of the
#' latent walk.
#'
#' With `contacts`, change points of `trans_rate` as in
#' [simulate_epidemic()], every step infects at the rate of its period; the
#' Monte Carlo method draws what the simulator draws, so a factor of 1
#' changes no number.  The exact method (without a latent class) then moves
#' the law of each rule on its own, and with `T = Inf` the rate of the last
#' period holds to the end; it keeps four (S0 + I0 + 1)^2 matrices and two
#' per thread (four with `T = Inf`), whatever `T`.
#'
#' @inheritParams simulate_epidemic
#' @param contacts `NULL`, or change points of `trans_rate`,
#'   `list(from = d, factor = f)` as in [simulate_epidemic()]; the exact
#'   method takes them without a latent class only.
#' @param vac_fracs Vaccination fractions, one per row of the grid, each
#'   between 0 and 1.  A 0 is prepended unless the first is 0.
#' @param stop_threshs Stop thresholds, one per column of the grid: whole
#'   numbers at least 0.
#' @param start_time First step in which vaccination may happen, common to all
#'   rules.  With `conditional = TRUE` it must lie between 1 and `T`;
#'   otherwise values up to 1 vaccinate from the first step and values of `T`
#'   or more never vaccinate.
#' @param mc_reps Number of simulated epidemics per rule, at least 1.
#' @param conditional Whether to condition every replicate on take-off by
#'   `start_time`.
#' @param method `"montecarlo"` (the default) to simulate, `"exact"` for the
#'   exact expectation (see Details); `T = Inf` needs `"exact"`.
#' @param threads Threads of the exact method, from 1 to 1024; by default the
#'   option `tivra.threads`, else the cores available to the session.
#'
#' @return A numeric matrix of class `tivra_policy_grid` with one row per
#'   vaccination fraction (after the 0 is prepended) and one column per stop
#'   threshold.  The dimnames are named `vac_frac` and `stop_thresh` and hold
#'   the values as text.  The attribute `"std_error"` holds a matrix of the
#'   same shape with the standard error of every mean (`sd / sqrt(mc_reps)`
#'   over the replicates of the rule, computed in the same pass; `NA` when
#'   `mc_reps` is 1).  The arguments of the call, with the fractions
#'   actually used, are kept as a named list in the attribute `"params"`.
#' @seealso [simulate_epidemic()] for a single path, [evaluate_adaptive()] for
#'   the mean cost of following an adaptive policy.
#' @examples
#' set.seed(1)
#' grid <- evaluate_policies(S0 = 100, I0 = 2, T = 20, trans_rate = 0.02,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_fracs = c(0.1, 0.3), stop_threshs = c(0, 40, 80),
#'                           start_time = 3, vac_cost = 1, death_cost = 50,
#'                           inf_cost = 2, mc_reps = 20)
#' grid["0.3", ]
#' grid[, "40"]
#'
#' # The exact expectations of the same grid, and with every epidemic run to its end
#' exact <- evaluate_policies(S0 = 100, I0 = 2, T = 20, trans_rate = 0.02,
#'                            dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                            vac_fracs = c(0.1, 0.3), stop_threshs = c(0, 40, 80),
#'                            start_time = 3, vac_cost = 1, death_cost = 50,
#'                            inf_cost = 2, method = "exact", threads = 1)
#' exact["0.3", ]
#' endless <- evaluate_policies(S0 = 100, I0 = 2, T = Inf, trans_rate = 0.02,
#'                              dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                              vac_fracs = c(0.1, 0.3), stop_threshs = c(0, 40, 80),
#'                              start_time = 3, vac_cost = 1, death_cost = 50,
#'                              inf_cost = 2, method = "exact", threads = 1)
#' summary(endless)
#' @export
evaluate_policies <- function(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                              vac_fracs, stop_threshs, start_time = 1, vac_cost = 0,
                              death_cost = 0, inf_cost = 0, mc_reps = 100,
                              conditional = FALSE, method = c("montecarlo", "exact"),
                              threads = getOption("tivra.threads", default_threads()),
                              model = NULL, latent_rate = NULL, E0 = 0, contacts = NULL) {
  run <- evaluation_of(match.call(), "evaluate_policies", method, T, model, S0, I0, trans_rate,
                       dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost,
                       latent_rate, E0, contacts)
  model <- run$model
  latent <- run$latent
  if (!is.null(latent)) check_latent_start(model, latent)
  method <- run$method
  contacts <- check_evaluation_contacts(run$contacts, method, latent)
  vac_fracs <- check_numbers(vac_fracs, "vac_fracs", 0, 1)
  stop_threshs <- check_numbers(stop_threshs, "stop_threshs", 0, int_max, whole = TRUE)
  mc_reps <- check_whole(mc_reps, "mc_reps", 1)
  conditional <- check_flag(conditional, "conditional")
  start_time <- check_start_time(start_time, model$T, conditional)
  threads <- check_threads(threads)

  if (vac_fracs[1] != 0) vac_fracs <- c(0, vac_fracs)
  n_fracs <- length(vac_fracs)
  n_threshs <- length(stop_threshs)
  if (as.double(n_fracs) * n_threshs > int_max) {
    stop_argument("vac_fracs",
                  sprintf(paste("`vac_fracs` by `stop_threshs` must make a grid of at most %d",
                                "cells, not %s (%d fractions by %d thresholds)."),
                 int_max, format(as.double(n_fracs) * n_threshs, digits = 15),
                 n_fracs, n_threshs))
  }

  if (method == "exact") {
    grid <- if (is.null(latent)) {
      exact_grid(model, is.infinite(model$T), vac_fracs, stop_threshs, start_time,
                 conditional, threads, contacts)
    } else {
      matrix(latent_exact(model, latent, is.infinite(model$T), start_time, conditional,
                          threads, "evaluate_policies", "grid", vac_fracs = vac_fracs,
                          stop_threshs = stop_threshs), n_fracs, n_threshs)
    }
    mc_reps <- NA_integer_
    dimnames(grid) <- list(vac_frac = as.character(vac_fracs),
                           stop_thresh = as.character(stop_threshs))
  } else {
    # The means and standard errors from the core, and their two matrices.
    cells <- as.double(n_fracs) * n_threshs
    check_memory(4 * 8 * cells, sprintf("a grid of %s rules", fmt_count(cells)),
                 "evaluate_policies")
    out <- if (!is.null(contacts)) {
      latent_rule_grid(model, if (is.null(latent)) no_latent else latent, vac_fracs,
                       stop_threshs, mc_reps, conditional, start_time,
                       step_rates(model, contacts, "evaluate_policies"))
    } else if (is.null(latent)) {
      .Call(rule_grid_call,
            c(model$S0, model$I0, model$T, mc_reps, as.integer(!conditional), start_time),
            core_model(model), vac_fracs, stop_threshs)
    } else {
      latent_rule_grid(model, latent, vac_fracs, stop_threshs, mc_reps, conditional,
                       start_time)
    }
    stop_unless_done(out$outcome, "evaluate_policies", "grid")
    labels <- list(vac_frac = as.character(vac_fracs), stop_thresh = as.character(stop_threshs))
    grid <- matrix(out$mean_cost, nrow = n_fracs, ncol = n_threshs, byrow = TRUE,
                   dimnames = labels)
    attr(grid, "std_error") <- matrix(out$std_error, nrow = n_fracs, ncol = n_threshs,
                                      byrow = TRUE, dimnames = labels)
  }
  attr(grid, "params") <- c(model, list(vac_fracs = vac_fracs, stop_threshs = stop_threshs,
                                        start_time = start_time, mc_reps = mc_reps,
                                        conditional = conditional, method = method), latent,
                          if (!is.null(contacts)) list(contacts = contacts))
  class(grid) <- c("tivra_policy_grid", "matrix", "array")
  grid
}

# What an evaluation's `call` asks for, checked in this order: the method,
# the model of the call's fields and its model, the latent class; the
# change points are returned unchecked, since an evaluation checks them
# against the rest.  An endless horizon (the exact method's T = Inf) is
# checked as one time point and carried as Inf.  The exact method's one
# pass needs a chance of leaving in every step.
evaluation_of <- function(call, fun, method, T, model, S0, I0, trans_rate, dispersion,
                          recov_rate, death_rate, vac_cost, death_cost, inf_cost, latent_rate,
                          E0, contacts) {
  fields <- path_fields(model, given_in(call, path_model_arguments), fun, S0, I0, trans_rate,
                        dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost,
                        latent_rate, E0, contacts)
  method <- check_choice(method, "method", c("montecarlo", "exact"))
  horizon <- check_horizon(T, method)
  checked <- check_path_model(fields, horizon$T)
  if (method == "exact") check_exits_leave(checked)
  if (horizon$infinite) checked$T <- Inf
  list(model = checked, method = method, latent = check_latent(fields$latent_rate, fields$E0),
       contacts = fields$contacts)
}

stop_unless_done <- function(outcome, fun, result) {
  stop_outcome(outcome,
               interrupted = interrupted_message(fun, result),
               no_memory = sprintf("%s() could not allocate its working storage; no %s was computed.",
                                   fun, result))
}

interrupted_message <- function(fun, result) {
  sprintf("%s() was interrupted; no %s was computed.", fun, result)
}

# Change points of an evaluation; the exact method takes them without a
# latent class.
check_evaluation_contacts <- function(contacts, method, latent) {
  contacts <- check_contacts(contacts)
  if (!is.null(contacts) && method == "exact" && !is.null(latent)) {
    stop_argument("contacts", "`contacts` cannot be given with both `method = \"exact\"` ",
                  "and `latent_rate`; the Monte Carlo method takes it with a latent class.")
  }
  contacts
}

no_latent <- list(E0 = 0L, latent_rate = 0)

# The rate of every step as the simulator's core takes them, element 1 the
# start's: T doubles, and their factors and periods as they are built.
step_rates <- function(model, contacts, fun) {
  check_memory(4 * 8 * as.double(model$T),
               sprintf("the rates of %s time points with change points", fmt_count(model$T)),
               fun)
  rates <- model$trans_rate * c(1, contact_factors(contacts, model$T - 1L))
  check_changed_rates(rates)
  rates
}

# The take-off test reads the infecteds at time point start_time - 1.
check_start_time <- function(start_time, T, conditional) {
  start_time <- check_whole(start_time, "start_time")
  if (conditional && (start_time < 1L || start_time > T)) {
    fail("start_time", sprintf("a whole number between 1 and `T` (%d) when `conditional` is TRUE",
                               T), start_time)
  }
  start_time
}

#' Mean cost of following an adaptive vaccination policy
#'
#' Estimates by Monte Carlo the expected final cost of epidemics that follow
#' a policy from [optimal_policy()]: `mc_reps` paths are simulated as by
#' `simulate_epidemic(policy = policy)`, in which every step from
#' `start_time` on vaccinates the share of the current susceptibles that the
#' policy gives for the state (infecteds, susceptibles) at the start of the
#' step.  The result sits beside the grid of fixed rules of
#' [evaluate_policies()]: with the same arguments and seed handling the two
#' estimates answer the same question for different rules.
#'
#' The simulation runs on the parameters given here, which need not be those
#' the policy was computed for (they are in `policy$params`).  With
#' `conditional = TRUE` each replicate is conditioned on take-off as in
#' [evaluate_policies()]: a simulation is accepted only when the infecteds at
#' time point `start_time - 1` exceed `I0`; after 99 rejections the 100th is
#' accepted untested and the console line "Warning: <1% chance of an
#' epidemic" is written.
#'
#' With `method = "exact"` the result is the exact expectation of the final
#' cost of following the policy, as for [evaluate_policies()] (where the
#' exact conditioning and `T = Inf` are described); `std_error` is then 0 and
#' `costs` `NULL`.  A policy from [chain_policy()] is followed by vaccinating
#' exactly its `number` in the current state, so with `T = Inf` and
#' `start_time = 1` the exact mean is the policy's own `value` at the start.
#' `contacts` changes `trans_rate` in time as in [evaluate_policies()]; the
#' policy stays the one given, whatever rate it was solved for.
#'
#' With `latent_rate` and `E0` the paths have a latent class, as in
#' [simulate_epidemic()], from (S0, E0, I0): a policy of [chain_policy()]
#' with a latent class reads the state (S, E, I), any other policy the state
#' (I, S) alone, so that the cost of ignoring the exposed can be priced;
#' `S0 + E0 + I0` must not exceed the policy's `N`.
#'
#' @inheritParams evaluate_policies
#' @param policy A `tivra_policy` from [optimal_policy()] or [chain_policy()].
#'   `S0 + I0` must not exceed its population bound `N`.
#' @return An object of class `tivra_adaptive_cost`, a list with `mean` (the
#'   mean final cost), `std_error` (its standard error, `sd(costs) /
#'   sqrt(mc_reps)`, `NA` for a single replicate), `costs` (the final cost of
#'   every replicate, in the order simulated), `params` (the arguments, with
#'   the policy's `N` and method, and the evaluation `method`) and `call`.
#' @seealso [simulate_epidemic()] with `policy` for one path,
#'   [evaluate_policies()] for fixed rules.
#' @examples
#' pol <- optimal_policy(N = 30, trans_rate = 0.05, dispersion = 1,
#'                       death_rate = 0.05, recov_rate = 0.3,
#'                       vac_death_prob = 0, inf_cost = 2, vac_cost = 1,
#'                       death_cost = 50, method = "exact")
#' set.seed(1)
#' evaluate_adaptive(pol, S0 = 25, I0 = 2, T = 30, trans_rate = 0.05,
#'                   dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                   vac_cost = 1, death_cost = 50, inf_cost = 2, mc_reps = 50)
#'
#' # Exactly, and for the simulated epidemic's own optimal policy
#' chain <- chain_policy(N = 30, trans_rate = 0.05, dispersion = 1,
#'                       recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
#'                       death_cost = 50, inf_cost = 2, threads = 1)
#' for (p in list(pol, chain)) {
#'   print(evaluate_adaptive(p, S0 = 25, I0 = 2, T = Inf, trans_rate = 0.05,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_cost = 1, death_cost = 50, inf_cost = 2,
#'                           method = "exact", threads = 1))
#' }
#' @export
evaluate_adaptive <- function(policy, S0, I0, T, trans_rate, dispersion, recov_rate,
                              death_rate, start_time = 1, vac_cost = 0, death_cost = 0,
                              inf_cost = 0, mc_reps = 100, conditional = FALSE,
                              method = c("montecarlo", "exact"),
                              threads = getOption("tivra.threads", default_threads()),
                              model = NULL, latent_rate = NULL, E0 = 0, contacts = NULL) {
  run <- evaluation_of(match.call(), "evaluate_adaptive", method, T, model, S0, I0, trans_rate,
                       dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost,
                       latent_rate, E0, contacts)
  model <- run$model
  method <- run$method
  latent <- run$latent
  contacts <- check_evaluation_contacts(run$contacts, method, latent)
  if (is.null(latent)) refuse_latent_policy(policy)
  grid <- policy_on_grid(policy, model$S0, model$I0)
  if (!is.null(latent)) check_latent_start(model, latent, grid)
  mc_reps <- check_whole(mc_reps, "mc_reps", 1)
  conditional <- check_flag(conditional, "conditional")
  start_time <- check_start_time(start_time, model$T, conditional)
  threads <- check_threads(threads)

  if (method == "exact" && !is.null(latent)) {
    mean_cost <- do.call(latent_exact, c(
      list(model, latent, is.infinite(model$T), start_time, conditional, threads,
           "evaluate_adaptive", "cost"),
      latent_policy_counts(policy, model$S0 + latent$E0 + model$I0)))
    std_error <- 0
    costs <- NULL
    mc_reps <- NA_integer_
  } else if (method == "exact") {
    mean_cost <- exact_adaptive(policy, model, is.infinite(model$T), start_time, conditional,
                                threads, contacts)
    std_error <- 0
    costs <- NULL
    mc_reps <- NA_integer_
  } else {
    # The final costs, as .C takes and returns them.
    check_memory(3 * 8 * as.double(mc_reps), sprintf("the final costs of %d paths", mc_reps),
                 "evaluate_adaptive")
    if (!is.null(contacts)) {
      out <- latent_adaptive_costs(model, if (is.null(latent)) no_latent else latent, grid,
                                   mc_reps, conditional, start_time,
                                   step_rates(model, contacts, "evaluate_policies"))
      stop_unless_done(out$outcome, "evaluate_adaptive", "cost")
    } else if (is.null(latent)) {
      out <- .Call(adaptive_cost_call,
                   c(model$S0, model$I0, model$T, mc_reps, as.integer(!conditional), start_time),
                   core_model(model), if (!grid$chain) grid$rule, if (grid$chain) grid$rule,
                   grid$N)
      stop_unless_done(out$outcome, "evaluate_adaptive", "cost")
    } else {
      out <- latent_adaptive_costs(model, latent, grid, mc_reps, conditional, start_time)
      stop_unless_done(out$outcome, "evaluate_adaptive", "cost")
    }
    costs <- out$final_cost
    mean_cost <- mean(costs)
    std_error <- if (mc_reps > 1) {
      sqrt(sum((costs - mean_cost)^2) / (mc_reps - 1) / mc_reps)
    } else {
      NA_real_
    }
  }

  structure(
    list(mean = mean_cost, std_error = std_error, costs = costs,
         params = c(model, list(start_time = start_time, mc_reps = mc_reps,
                                conditional = conditional, policy_N = grid$N,
                                policy_method = policy$method, method = method), latent,
                         if (!is.null(contacts)) list(contacts = contacts)),
         call = match.call()),
    class = "tivra_adaptive_cost"
  )
}

#' Print, summarise, convert and plot the cost of an adaptive policy
#'
#' `print()` shows the mean final cost with its standard error.
#' `summary()` adds the distribution of the final costs and a 95% interval
#' for the mean (mean plus or minus 1.96 standard errors).
#' `as.data.frame()` gives one row per simulated path.  `plot()` draws the
#' histogram of the final costs with the mean and its interval.
#'
#' @param x,object A `tivra_adaptive_cost` from [evaluate_adaptive()], or for
#'   the `print()` method of the summary, a `summary.tivra_adaptive_cost`.
#' @param row.names,optional Ignored; the rows are numbered.
#' @param main Title; `NULL` describes the policy and the start.
#' @param ... Unused.
#' @return `print()` and `plot()` return `x` invisibly.  `summary()` returns a
#'   list of class `summary.tivra_adaptive_cost` with `mean`, `std_error`,
#'   `interval` (the 95% interval of the mean), `quantiles` (minimum, 10%,
#'   median, 90% and maximum of the final costs), `paths` and `params`.
#'   `as.data.frame()` returns a data frame with the columns `replicate` and
#'   `final_cost`.
#' @examples
#' pol <- optimal_policy(N = 30, trans_rate = 0.05, dispersion = 1,
#'                       death_rate = 0.05, recov_rate = 0.3,
#'                       vac_death_prob = 0, inf_cost = 2, vac_cost = 1,
#'                       death_cost = 50, method = "exact")
#' set.seed(1)
#' cost <- evaluate_adaptive(pol, S0 = 25, I0 = 2, T = 30, trans_rate = 0.05,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_cost = 1, death_cost = 50, inf_cost = 2,
#'                           mc_reps = 50)
#' cost
#' summary(cost)
#' head(as.data.frame(cost))
#' plot(cost)
#' @name tivra_adaptive_cost-methods
NULL

adaptive_header <- function(p) {
  sprintf("Adaptive policy (%s, N = %d) from S0 = %d, %sI0 = %d %s%s%s",
          policy_method_text(p$policy_method), p$policy_N, p$S0,
          if (is.null(p$E0)) "" else sprintf("E0 = %d, ", p$E0), p$I0,
          if (is.finite(p$T)) sprintf("over T = %d time points", p$T) else "to the end",
          if (p$conditional) ", conditioned on take-off" else "", contacts_text(p$contacts))
}

#' @rdname tivra_adaptive_cost-methods
#' @export
print.tivra_adaptive_cost <- function(x, ...) {
  if (identical(x$params$method, "exact")) {
    cat_lines(adaptive_header(x$params),
              sprintf("exact mean final cost %s", format(x$mean, digits = 6)))
  } else {
    cat_lines(adaptive_header(x$params),
              sprintf("mean final cost %s (s.e. %s) over %d paths",
                       format(x$mean, digits = 6), format(x$std_error, digits = 3),
                       x$params$mc_reps))
  }
  invisible(x)
}

#' @rdname tivra_adaptive_cost-methods
#' @export
summary.tivra_adaptive_cost <- function(object, ...) {
  if (identical(object$params$method, "exact")) {
    return(structure(list(mean = object$mean, std_error = 0, interval = rep(object$mean, 2),
                          quantiles = NULL, paths = 0L, params = object$params),
                     class = "summary.tivra_adaptive_cost"))
  }
  quantiles <- quantile(object$costs, c(0, 0.1, 0.5, 0.9, 1), names = FALSE)
  names(quantiles) <- c("min", "10%", "median", "90%", "max")
  structure(list(mean = object$mean, std_error = object$std_error,
                 interval = object$mean + c(-1.96, 1.96) * object$std_error,
                 quantiles = quantiles, paths = length(object$costs),
                 params = object$params),
            class = "summary.tivra_adaptive_cost")
}

#' @rdname tivra_adaptive_cost-methods
#' @export
print.summary.tivra_adaptive_cost <- function(x, ...) {
  if (is.null(x$quantiles)) {
    cat_lines(adaptive_header(x$params),
              sprintf("Exact mean final cost %s (no Monte Carlo error)", fmt_num(x$mean, 6)))
    return(invisible(x))
  }
  cat_lines(adaptive_header(x$params),
            sprintf("Mean final cost %s (s.e. %s; 95%% interval %s to %s) over %d paths",
                    fmt_num(x$mean, 6), fmt_num(x$std_error, 3), fmt_num(x$interval[1], 6),
                    fmt_num(x$interval[2], 6), x$paths),
            "Final cost of the paths:")
  print(signif(x$quantiles, 4))
  invisible(x)
}

#' @rdname tivra_adaptive_cost-methods
#' @export
as.data.frame.tivra_adaptive_cost <- function(x, row.names = NULL, optional = FALSE, ...) {
  if (is.null(x$costs)) return(data.frame(mean_cost = x$mean))
  data.frame(replicate = seq_along(x$costs), final_cost = x$costs)
}

#' @rdname tivra_adaptive_cost-methods
#' @export
plot.tivra_adaptive_cost <- function(x, main = NULL, ...) {
  p <- x$params
  if (is.null(x$costs)) {
    stop_argument("x",
                  "`x` is an exact evaluation, one number with no distribution of paths to ",
                  "plot; evaluate with `method = \"montecarlo\"` for that.")
  }
  if (is.null(main)) {
    main <- sprintf("Final cost of %d paths following the %s policy", length(x$costs),
                    policy_method_text(p$policy_method))
  }
  op <- save_par()
  on.exit(par(op))
  par(mar = c(6, 4.5, 4, 1), las = 1)
  interval <- x$mean + c(-1.96, 1.96) * x$std_error
  graphics::hist(x$costs, breaks = "Sturges", col = "grey85", border = "white",
                 main = main, xlab = "final cost per epidemic (cost units)",
                 ylab = "paths", xlim = range(x$costs, if (all(is.finite(interval))) interval))
  if (all(is.finite(interval))) {
    rect(interval[1], 0, interval[2], par("usr")[4], border = NA,
         col = adjustcolor("firebrick", alpha.f = 0.25))
  }
  graphics::abline(v = x$mean, col = "firebrick", lwd = 3)
  mtext(sprintf("red line: mean %s; band: its 95%% interval (mean +/- 1.96 s.e.)",
                fmt_num(x$mean, 4)), side = 1, line = 4.5, cex = 0.85)
  invisible(x)
}
