#' Simulate one epidemic under a fixed vaccination rule or an adaptive policy
#'
#' Draws one random path of an epidemic in a closed population in discrete
#' time.  In each step every infected leaves the infected state with
#' probability `1 - exp(-(recov_rate + death_rate))`, and a leaver dies with
#' probability `death_rate / (recov_rate + death_rate)`; every susceptible
#' left unvaccinated is infected with probability
#' `1 - (dispersion / (dispersion + trans_rate * I))^dispersion`, where `I` is
#' the number of infecteds at the start of the step.  From step `start_time`
#' on, each step first vaccinates `ceiling(vac_frac * S)` of the `S` current
#' susceptibles, for as long as `S` exceeds `stop_thresh`.
#'
#' With `policy`, a result of [optimal_policy()], the path follows that
#' adaptive policy instead of a fixed rule: in every step from `start_time` on,
#' the state (I, S) at the start of the step picks the policy's fraction f, and
#' the step vaccinates `S - floor(S * (1 - f))` susceptibles, so that
#' `floor(S * (1 - f))` stay unvaccinated, as in the policy's decision model.
#' A policy from [chain_policy()] is followed by vaccinating exactly its
#' `number` in the current state.  Since I + S never grows along a path, a
#' start with `S0 + I0` at most the policy's `N` stays on its grid.
#'
#' With `latent_rate`, the infected first become exposed (E), who do not
#' transmit and cost nothing, and each turns infectious with probability
#' `1 - exp(-latent_rate)` a step.  A step from (S, E, I) draws, in this
#' order, the leavers e and their recoveries as above, the onsets m ~ Bin(E,
#' 1 - exp(-latent_rate)), and the infections n among the unvaccinated; the
#' next state is (S - u - n, E - m + n, I - e + m), and the epidemic is over
#' when E = I = 0.  A policy from [chain_policy()] with a latent class reads
#' the state (S, E, I); any other policy reads (I, S), and then `S0 + E0 + I0`
#' must not exceed its `N`.
#'
#' All randomness comes from R's generator (three binomial draws a step, four
#' with a latent class), so
#' [set.seed()] fixes the path.  Once no one is infected and the rule will
#' vaccinate no more, the remaining time points repeat the last state; they
#' are filled without stepping, which draws nothing the steps would have
#' drawn.  A `T` whose path would not fit in the available memory stops with
#' an error before anything is allocated.
#'
#' @param S0,I0 Initial numbers of susceptibles and infecteds: whole numbers
#'   at least 0 whose sum fits in a 32-bit integer.
#' @param T Number of time points of the path, at least 1; the path has
#'   `T - 1` steps.
#' @param trans_rate Transmission coefficient, at least 0.
#' @param dispersion Dispersion of the negative-binomial contact model, above 0
#'   and at most 10000, or `Inf` for Poisson contacts, `p_inf = 1 -
#'   exp(-trans_rate * I)`.
#' @param recov_rate,death_rate Per-step recovery and death hazards of an
#'   infected, each at least 0, with a finite sum above 0; `recov_rate` may
#'   also be `Inf`, with which every infected leaves after one step and
#'   recovers (the Reed-Frost generation model).
#' @param vac_frac Fraction of the current susceptibles vaccinated in a
#'   vaccinating step, between 0 and 1.
#' @param stop_thresh Vaccination happens only while the susceptibles exceed
#'   this number (a whole number at least 0).
#' @param start_time First step in which vaccination may happen; values up to
#'   1 vaccinate from the first step, values of `T` or more never vaccinate.
#' @param vac_cost,death_cost,inf_cost Cost of one vaccination, of one death,
#'   and of one infected for one step (an infected who dies in a step is
#'   charged `death_cost` for that step instead of `inf_cost`).
#' @param policy `NULL` for the fixed rule, or a `tivra_policy` from
#'   [optimal_policy()] or [chain_policy()] to follow; then `vac_frac` and `stop_thresh` must not
#'   be given, and `S0 + I0` must not exceed the policy's `N`.
#' @param model `NULL`, or a [tivra_model()], whose fields stand for the
#'   arguments of the same names (the rates, costs, latent class, change
#'   points and start it holds; one given both ways is an error); or a fit
#'   from [fit_epidemic()] or a named list with `trans_rate`, `dispersion`,
#'   `recov_rate` and `death_rate`, which then supplies those four arguments
#'   (see [model_rates()]).
#' @param latent_rate `NULL` (the default) for the model without a latent
#'   period, or the per-step rate at which the exposed turn infectious, above
#'   0; `Inf` is a latent period of exactly one step.
#' @param E0 Initial number of exposed, a whole number at least 0; only with
#'   `latent_rate`.
#' @param contacts `NULL` (the default) for transmission constant in time,
#'   or change points `list(from = d, factor = f)`: from step `d[k]` on,
#'   until the next change point, every step infects at `f[k]` times
#'   `trans_rate` (such as 0.5 for contacts halved from a school's closing),
#'   as a plan of [forecast()] changes contacts.  `d` holds whole numbers
#'   at least 1 in increasing order, `f` as many finite numbers at least 0;
#'   a change point at `T` or later never acts.  The draws are those of the
#'   path without change points, so a path with every `f` 1 is the same.
#'
#' @return A data frame of class `tivra_path` with `T` rows and the columns
#'   `time` (0 to `T - 1`), `S`, `I`, and the cumulative `recoveries`,
#'   `deaths`, `vaccinations` and `cost`, which start at 0.  The arguments of
#'   the call are kept as a named list in the attribute `"params"`; under a
#'   policy, `vac_frac` and `stop_thresh` are `NA` there and `policy_N` and
#'   `policy_method` describe the policy.  With `latent_rate` the path has
#'   the column `E` (the exposed) after `S` and the cumulative `progressions`
#'   (the exposed who turned infectious) before `cost`, and `"params"` holds
#'   `latent_rate` and `E0`.
#' @seealso [evaluate_policies()] for the mean cost of many rules,
#'   [evaluate_adaptive()] for the mean cost under a policy,
#'   [is_epidemic()] to ask whether a path took off.
#' @examples
#' set.seed(1)
#' path <- simulate_epidemic(S0 = 200, I0 = 3, T = 30, trans_rate = 0.01,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_frac = 0.1, stop_thresh = 50, start_time = 5,
#'                           vac_cost = 1, death_cost = 50, inf_cost = 2)
#' tail(path)
#' is_epidemic(path$I)
#'
#' # Ten days or so between infection and infectiousness
#' set.seed(2)
#' latent <- simulate_epidemic(S0 = 200, I0 = 3, T = 60, trans_rate = 0.01,
#'                             dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                             latent_rate = 0.1, E0 = 5)
#' summary(latent)
#'
#' # Following the exact optimal policy of a population of 40
#' pol <- optimal_policy(N = 40, trans_rate = 0.05, dispersion = 1,
#'                       death_rate = 0.05, recov_rate = 0.3,
#'                       vac_death_prob = 0, inf_cost = 2, vac_cost = 1,
#'                       death_cost = 50, method = "exact")
#' set.seed(1)
#' simulate_epidemic(S0 = 36, I0 = 4, T = 10, trans_rate = 0.05,
#'                   dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                   vac_cost = 1, death_cost = 50, inf_cost = 2, policy = pol)
#' @export
simulate_epidemic <- function(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                              vac_frac = 0, stop_thresh = 0, start_time = 1,
                              vac_cost = 0, death_cost = 0, inf_cost = 0, policy = NULL,
                              model = NULL, latent_rate = NULL, E0 = 0, contacts = NULL) {
  fields <- path_fields(model, given_in(match.call(), path_model_arguments), "simulate_epidemic",
                        S0, I0, trans_rate, dispersion, recov_rate, death_rate, vac_cost,
                        death_cost, inf_cost, latent_rate, E0, contacts)
  latent <- check_latent(fields$latent_rate, fields$E0)
  args <- path_arguments(fields, T, vac_frac, stop_thresh, start_time, policy,
                         rule_given = !missing(vac_frac) || !missing(stop_thresh),
                         latent = latent)
  model <- args$model
  contacts <- check_contacts(fields$contacts)
  if (!is.null(contacts)) {
    check_memory((if (is.null(latent)) path_bytes(model$T) else
      latent_path_bytes(model$T)) + 8 * model$T,
      sprintf("a path of %d time points", model$T), "simulate_epidemic")
    return(changing_paths(1L, args, latent, contacts, "tivra_path"))
  }
  if (!is.null(latent)) {
    check_memory(latent_path_bytes(model$T), sprintf("a path of %d time points", model$T),
                 "simulate_epidemic")
    return(latent_paths(1L, args, latent, "tivra_path"))
  }
  check_memory(path_bytes(model$T), sprintf("a path of %d time points", model$T),
               "simulate_epidemic")

  n <- model$T
  state <- list(S = c(model$S0, integer(n - 1L)), I = c(model$I0, integer(n - 1L)),
                recoveries = integer(n), deaths = integer(n), vaccinations = integer(n),
                cost = double(n), n, model$trans_rate, model$dispersion,
                model$recov_rate, model$death_rate)
  # NAOK lets the limits dispersion = Inf and recov_rate = Inf through; every
  # value is checked above.
  after_rule <- list(model$vac_cost, model$death_cost, model$inf_cost, args$rule$start_time,
                     NAOK = TRUE, PACKAGE = "tivra")
  if (is.null(args$grid)) {
    out <- do.call(.C, c("RSimulateEpidemic", state,
                         list(args$rule$vac_frac, args$rule$stop_thresh), after_rule))
  } else {
    entry <- if (args$grid$chain) "RSimulateCountEpidemic" else "RSimulatePolicyEpidemic"
    out <- do.call(.C, c(entry, state, list(args$grid$rule, args$grid$N), after_rule))
  }
  new_path_frame(out, n, c(model, args$rule), "tivra_path")
}

# Change points of trans_rate as list(from, factor), NULL for none: the
# first step of each period and what trans_rate is multiplied by in it.
check_contacts <- function(contacts, name = "contacts") {
  if (is.null(contacts)) return(NULL)
  if (!is.list(contacts) || is.null(names(contacts)) ||
      !setequal(names(contacts), c("from", "factor")) || length(contacts) != 2) {
    fail(name, paste("a list with `from` (the first step of each period) and `factor`",
                     "(what trans_rate is multiplied by in it)"), contacts)
  }
  from <- check_numbers(contacts$from, paste0(name, "$from"), 1, int_max, whole = TRUE)
  if (is.unsorted(from, strictly = TRUE)) {
    fail(paste0(name, "$from"), "in increasing order", from)
  }
  factor <- check_numbers(contacts$factor, paste0(name, "$factor"), 0)
  if (length(factor) != length(from)) {
    fail(paste0(name, "$factor"),
         sprintf("one number for each change point (%d)", length(from)), factor)
  }
  list(from = as.integer(from), factor = as.double(factor))
}

# The multiplier of trans_rate in steps 1..steps, 1 before the first change
# point.
contact_factors <- function(contacts, steps) {
  out <- rep(1, steps)
  if (is.null(contacts) || steps < 1) return(out)
  period <- findInterval(seq_len(steps), contacts$from)
  out[period > 0] <- contacts$factor[period[period > 0]]
  out
}

check_changed_rates <- function(trans_rates) {
  if (any(!is.finite(trans_rates))) {
    stop_argument("contacts$factor",
                  sprintf(paste("`contacts$factor` times `trans_rate` must be finite in",
                                "every period, not %s."), format(max(trans_rates), digits = 15)))
  }
}

# n paths with trans_rate changing at the change points, as
# simulate_epidemic() and replicate_epidemics() return them.
changing_paths <- function(n, setup, latent, contacts, class) {
  model <- setup$model
  rule <- setup$rule
  policy <- !is.null(setup$grid)
  trans_rates <- step_rates(model, contacts, if (identical(class, "tivra_path"))
    "simulate_epidemic" else "replicate_epidemics")
  E0 <- if (is.null(latent)) 0L else latent$E0
  out <- do.call(.Call, c(list(paths_by_step_call,
                               c(n, model$S0, E0, model$I0, model$T,
                                 if (policy) 0L else rule$stop_thresh, rule$start_time),
                               core_model(model, latent_rate = if (is.null(latent)) 0 else
                                 latent$latent_rate),
                               as.double(if (policy) 0 else rule$vac_frac)),
                          latent_rule_arrays(setup$grid), list(trans_rates)))
  stop_unless_done(out$outcome, if (identical(class, "tivra_path"))
    "simulate_epidemic" else "replicate_epidemics", "path")
  new_path_frame(out, model$T, c(model, rule, latent, list(contacts = contacts)), class, n)
}

# The arguments of simulate_epidemic() that a model's fields stand for.
path_model_arguments <- c("S0", "I0", "trans_rate", "dispersion", "recov_rate", "death_rate",
                          "vac_cost", "death_cost", "inf_cost", "latent_rate", "E0",
                          "contacts")

# The fields of a path's model: those of the call's `model`, and the call's
# arguments of these names, each read only where `given` says the call was
# given it or it has a default.
path_fields <- function(model, given, fun, S0, I0, trans_rate, dispersion, recov_rate,
                        death_rate, vac_cost, death_cost, inf_cost, latent_rate, E0, contacts) {
  values <- c(given_values(given, S0 = S0, I0 = I0, trans_rate = trans_rate,
                          dispersion = dispersion, recov_rate = recov_rate,
                          death_rate = death_rate),
              list(vac_cost = vac_cost, death_cost = death_cost, inf_cost = inf_cost,
                   latent_rate = latent_rate, E0 = E0, contacts = contacts))
  call_model(model, values, given, fun, required = c("S0", "I0", fit_parameters))
}

# The checked arguments of a path: the model (from the fields of the call's
# model and T), the rule as the params attribute records it, and under a
# policy its grid.
path_arguments <- function(fields, T, vac_frac, stop_thresh, start_time, policy, rule_given,
                           latent = NULL) {
  model <- check_path_model(fields, T)
  if (is.null(latent)) refuse_latent_policy(policy)
  grid <- NULL
  if (!is.null(policy)) {
    if (rule_given) {
      stop_argument("policy",
                    "`vac_frac` and `stop_thresh` cannot be given together with `policy`.")
    }
  } else {
    vac_frac <- check_number(vac_frac, "vac_frac", 0, 1)
    # A threshold is a number of susceptibles; below 0 it would act as 0.
    stop_thresh <- check_whole(stop_thresh, "stop_thresh", 0)
  }
  # Any start time is sound: up to 1 vaccinates from the first step, T or
  # more never.
  start_time <- check_whole(start_time, "start_time")
  if (is.null(policy)) {
    rule <- list(vac_frac = vac_frac, stop_thresh = stop_thresh, start_time = start_time)
  } else {
    grid <- policy_on_grid(policy, model$S0, model$I0)
    rule <- list(vac_frac = NA_real_, stop_thresh = NA_integer_, start_time = start_time,
                 policy_N = grid$N, policy_method = policy$method)
  }
  if (!is.null(latent)) check_latent_start(model, latent, grid)
  list(model = model, rule = rule, grid = grid)
}

# The memory of `points` time points: the six columns, the copies .C makes
# of them, and the data frame's.
path_bytes <- function(points) 3 * 28 * as.double(points)

# A data frame of class `class` from the six columns of `out`, with the
# time (0 to T - 1) and, for several paths, the replicate in front.
new_path_frame <- function(out, T, params, class, n = 1L) {
  columns <- list(time = rep.int(seq_len(T) - 1L, n), S = out$S, E = out$E, I = out$I,
                  recoveries = out$recoveries, deaths = out$deaths,
                  vaccinations = out$vaccinations, progressions = out$progressions,
                  cost = out$cost)
  # The latent class's columns only where it is on.
  columns <- columns[!vapply(columns, is.null, logical(1))]
  if (!identical(class, "tivra_path")) {
    columns <- c(list(replicate = rep(seq_len(n), each = T)), columns)
  }
  path <- structure(columns, row.names = c(NA_integer_, -length(out$S)),
                    class = c(class, "data.frame"))
  attr(path, "params") <- params
  path
}

#' Does a path show an epidemic?
#'
#' A path shows an epidemic when at least two of its later values exceed its
#' first value; the two need not be adjacent.  Values equal to the first do
#' not count, and a path shorter than two values is never an epidemic.
#'
#' @param x A vector of whole numbers (32-bit integers), such as the column
#'   `I` of [simulate_epidemic()].
#' @return `TRUE` or `FALSE`.
#' @examples
#' is_epidemic(c(5, 6, 4, 7))
#' is_epidemic(c(5, 6, 5, 5))
#' @export
is_epidemic <- function(x) {
  x <- check_numbers(x, "x", -int_max, int_max, whole = TRUE, min_length = 0L)
  .Call(epicheck_call, x)$epidemic
}

# Checks the arguments that the simulator and the policy grid share and
# returns them typed for the core.  Population sizes are bounded so that no
# count of the path, including the cumulative ones, can overflow 32 bits.
check_model <- function(S0, I0, T, trans_rate, dispersion, recov_rate, death_rate,
                        vac_cost, death_cost, inf_cost) {
  S0 <- check_whole(S0, "S0", 0)
  I0 <- check_whole(I0, "I0", 0)
  if (as.double(S0) + I0 > int_max) {
    stop_argument("S0", sprintf("`S0` + `I0` must be at most %d, not %s.", int_max,
                 format(as.double(S0) + I0, digits = 15)))
  }
  T <- check_whole(T, "T", 1)
  trans_rate <- check_number(trans_rate, "trans_rate", 0)
  dispersion <- check_dispersion(dispersion)
  recov_rate <- check_recov_rate(recov_rate)
  death_rate <- check_number(death_rate, "death_rate", 0)
  check_exit_rate(recov_rate, death_rate)
  list(S0 = S0, I0 = I0, T = T, trans_rate = trans_rate, dispersion = dispersion,
       recov_rate = recov_rate, death_rate = death_rate,
       # Costs may take either sign; the core only adds them up.
       vac_cost = check_number(vac_cost, "vac_cost"),
       death_cost = check_number(death_cost, "death_cost"),
       inf_cost = check_number(inf_cost, "inf_cost"))
}

# check_model() of the fields of a call's model and the horizon T.
check_path_model <- function(fields, T) {
  check_model(fields$S0, fields$I0, T, fields$trans_rate, fields$dispersion,
              fields$recov_rate, fields$death_rate, fields$vac_cost, fields$death_cost,
              fields$inf_cost)
}
