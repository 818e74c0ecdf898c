# The largest N whose (N+1) x (N+1) grid still has a 32-bit signed element
# count, which R's vectors handed to the core and the toolkit both need.
max_policy_N <- as.integer(floor(sqrt(.Machine$integer.max))) - 1L

# The sample count grows tenfold and is kept in 32 bits.
max_policy_mcits <- .Machine$integer.max %/% 10L

#' Optimal vaccination policy by Monte Carlo value iteration or exactly
#'
#' Computes, for every state of an epidemic in a closed population of at most
#' `N` people, the vaccination percentage (0 to 100) that minimises the
#' expected total cost of the rest of the epidemic, and that minimum cost.
#' A state is a number of infecteds I and of susceptibles S with I + S <= N.
#'
#' Each sweep of the value iteration recomputes every state's value from the
#' previous sweep's: for each of the 101 percentages it adds the step's
#' expected infection and vaccination costs to the mean of the previous
#' values at `mcits` sampled next states (the new infections are binomial
#' draws, the infecteds who stay infected enter as their expected number),
#' and keeps the cheapest percentage, the lowest one on ties. Unless `Vstart`
#' is given, the first sweep starts from a Monte Carlo estimate of the cost of
#' never vaccinating.
#'
#' After each sweep the difference to the previous sweep's values is measured
#' (the Euclidean norm of the difference divided by the number of cells). A
#' difference that grew counts as oscillation, and convergence (a difference
#' of at most `thresh`, or `maxiter` sweeps done) reached with 100 samples per
#' action or fewer counts as premature; either multiplies the sample count by
#' ten and the iteration goes on. It stops at convergence with more than 100
#' samples, or when the next tenfold count would exceed `max_mcits`; the
#' count then reported in `mcits` is that tenfold count, above `max_mcits`.
#'
#' All randomness comes from R's generator, so [set.seed()] fixes the result.
#'
#' This solves the decision model as written, which differs from the epidemic
#' that [simulate_epidemic()] draws; [chain_policy()] solves that epidemic
#' exactly, and its policy is the optimal one there.
#'
#' With `method = "exact"` the same decision model is solved without sampling.
#' Every transition either lowers the susceptibles or keeps them and lowers
#' the infecteds, so visiting the states with S ascending and, within S, I
#' ascending reaches every next state before the state itself. One pass in
#' that order, with the expectation over the binomial number of new
#' infections taken from the binomial probabilities, gives the exact values
#' and percentages: no sweeps, no Monte Carlo noise, and no random number
#' drawn (`.Random.seed` is left as it was). Each state's probabilities come
#' from one [dbinom()] at the mode and the ratios of neighbouring terms, and
#' a tail is left out only where no further term can change the sum in
#' double precision; the values agree with a term-by-term [dbinom()] sum to
#' a relative 1e-12 (in practice 1e-15).
#'
#' The columns S run on `threads` threads, each column waiting only until
#' the one before it is a state ahead, and the result is the same to the
#' bit for every number of threads (a thread takes blocks of columns, at
#' least 50 columns each, so small grids use fewer threads). Time grows about
#' as N^2.3 (a state's sum spans some 20 standard deviations of the new
#' infections, not all S terms): on one thread of the development machine
#' N = 400 takes 0.05 s, N = 800 0.2 s, N = 1600 1.1 s and N = 3200 5.7 s; 8
#' threads take 0.2 s at N = 1600 and 0.9 s at N = 3200, 15 threads 0.55 s at
#' N = 3200. Memory is the three result matrices and the values and
#' expectations of the states, 32 (N+1)^2 bytes in all: 82 MB at N = 1600,
#' 330 MB at N = 3200, 3.2 GB at N = 10000.
#' `thresh`, `mcits`, `max_mcits`, `maxiter` and `Vstart` belong to the
#' Monte Carlo method: they are checked when given, and the exact pass does
#' not use them (`thresh` may be left out). The exact pass needs
#' `exp(-(death_rate + recov_rate)) < 1` in double precision, so that a state
#' without new infections moves to fewer infecteds.
#'
#' A long run answers an interrupt (Ctrl-C) within about a second: it frees
#' its working storage, stores R's generator state as its draws left it, and
#' stops with an error that says it was interrupted.
#'
#' With `progress = TRUE` the Monte Carlo method writes one line per sweep,
#' and a line for every increase of the sample count, to the R console,
#' where GUI consoles show it and [capture.output()] and [sink()] catch it;
#' `progress = FALSE` silences it.
#'
#' Before it allocates anything the function estimates the memory the call
#' needs (about 32 (N+1)^2 bytes for the Monte Carlo method and for the exact
#' pass) and stops with a message saying so when that exceeds the memory
#' available (on Linux, `MemAvailable` in `/proc/meminfo`, or less under an
#' address-space limit such as `ulimit -v`; elsewhere the check is skipped).
#'
#' @section Which solver?:
#' `optimal_policy()` answers "what is best in the decision model?", the model
#' as it is written down, in which the infecteds who stay ill enter as their
#' expected number rounded down and vaccination is charged on an unrounded
#' share. "What is best in the epidemic that [simulate_epidemic()] draws?" is
#' answered by [chain_policy()], exactly; "what does following a policy or a
#' fixed rule cost there?" by [evaluate_adaptive()] and [evaluate_policies()],
#' by Monte Carlo or, with `method = "exact"`, without noise. The decision
#' model's policy followed in the simulator costs more than the chain
#' policy's value (in the README's village 192 against 154) and need not beat
#' the best fixed rule.
#'
#' @param N Population bound: a whole number from 0 to 46339, so that the
#'   (N+1) x (N+1) grid has a 32-bit element count.
#' @param trans_rate Transmission coefficient b of the contact model, >= 0.
#' @param dispersion Dispersion k of the negative-binomial contact model,
#'   from 0 to 10000 (beyond that the contact probability loses accuracy in
#'   double precision), or `Inf` for Poisson contacts. In one step a
#'   susceptible is infected with probability 1 - (k / (k + b I))^k, and at
#'   `Inf` with 1 - exp(-b I).
#' @param death_rate,recov_rate Per-step hazards with which an infected dies or
#'   recovers, each >= 0 and with a positive sum; `recov_rate` may be `Inf`,
#'   with which every infected leaves after one step and recovers.
#' @param vac_death_prob Probability that one vaccination causes a death,
#'   from 0 to 1.
#' @param inf_cost Cost per infected per step, >= 0.
#' @param vac_cost Cost per vaccination, >= 0.
#' @param death_cost Cost per death, >= 0.
#' @param thresh Convergence threshold for the difference between successive
#'   sweeps, a finite number >= 0.
#' @param mcits Initial number of Monte Carlo samples per state and action,
#'   from 1 to `max_mcits`.
#' @param max_mcits Largest number of samples per state and action, from 1 to
#'   214748364. The sample buffers are allocated at this size.
#' @param maxiter Iteration limit: from the sweep with index `maxiter` on,
#'   every sweep counts as converged. A whole number >= 0.
#' @param Vstart Starting values, or `NULL` to start from the cost of never
#'   vaccinating. Either an (N+1) x (N+1) matrix with rows I = 0..N and
#'   columns S = 0..N (such as the `value` of an earlier result), or a vector
#'   of (N+1)^2 values in row-major order by I (the value of state (I, S) at
#'   position I (N+1) + S + 1). All values must be finite, except that the
#'   off-grid cells (I + S > N) may be `NA`, as in an earlier result; they
#'   are read as 0.
#' @param method `"montecarlo"` (the default) for the Monte Carlo value
#'   iteration, or `"exact"` for the single exact pass (see Details).
#' @param progress Whether the Monte Carlo method reports each sweep on the
#'   R console.
#' @param threads Number of threads of the exact pass, from 1 to 1024: by
#'   default the option `tivra.threads`, or else the cores available to this
#'   process (`parallelly::availableCores()` when parallelly is installed,
#'   which answers 1 inside a future worker, so a sweep over workers does not
#'   oversubscribe the machine). The result is the same for every number of
#'   threads. The Monte Carlo method runs on one thread and does not use it.
#' @param model `NULL`, or a [tivra_model()], whose rates and costs stand
#'   for the arguments of the same names (one given both ways is an error;
#'   a model with a latent class or change points is refused); or a fit from
#'   [fit_epidemic()] or a named list with `trans_rate`, `dispersion`,
#'   `recov_rate` and `death_rate`, which then supplies those four arguments
#'   (see [model_rates()]).
#'
#' @return An object of class `tivra_policy`, a list with
#'   * `value`: the expected cost of every state under the optimal policy;
#'   * `fraction`: the optimal vaccinated fraction (percentage / 100);
#'   * `number`: the optimal number vaccinated, fraction x S, not rounded;
#'
#'   each an (N+1) x (N+1) matrix with rows I = 0..N and columns S = 0..N
#'   (dimnames `I` and `S`). Only states with I >= 1 and I + S <= N are
#'   computed. Cells with I = 0 hold 0 (no infected, no cost, no
#'   vaccination); cells with I + S > N are no states and hold `NA`. Further
#'   elements:
#'   * `iterations`: the index of the last sweep (the number of sweeps less
#'     one); `NA` for the exact pass;
#'   * `mcits`: the sample count at the end (see Details); `NA` for the exact
#'     pass;
#'   * `method`: `"montecarlo"` or `"exact"`;
#'   * `start`: `"no vaccination"` or `"Vstart"`, where the starting values
#'     came from; `NA` for the exact pass;
#'   * `params`: a list of the scalar arguments (those of the Monte Carlo
#'     method `NA` for the exact pass);
#'   * `call`: the matched call.
#'
#' @examples
#' set.seed(1)
#' pol <- optimal_policy(N = 4, trans_rate = 0.8, dispersion = 1.5,
#'                       death_rate = 0.1, recov_rate = 0.6,
#'                       vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1,
#'                       death_cost = 20, thresh = 0.01, mcits = 10,
#'                       max_mcits = 1000)
#' pol$fraction
#' pol$value["1", "3"]
#' c(sweeps = pol$iterations + 1, samples = pol$mcits)
#'
#' # The exact solution of the same model, without sampling
#' exact <- optimal_policy(N = 4, trans_rate = 0.8, dispersion = 1.5,
#'                         death_rate = 0.1, recov_rate = 0.6,
#'                         vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1,
#'                         death_cost = 20, method = "exact")
#' exact$value["1", "3"]
#' exact$fraction
#' @seealso [chain_policy()] for the simulated epidemic's own optimum;
#'   [simulate_epidemic()] and [evaluate_adaptive()] to follow a policy on the
#'   simulator.
#' @export
optimal_policy <- function(N, trans_rate, dispersion, death_rate, recov_rate,
                           vac_death_prob, inf_cost, vac_cost, death_cost, thresh,
                           mcits = 100, max_mcits = 10000, maxiter = 100,
                           Vstart = NULL, method = c("montecarlo", "exact"),
                           threads = getOption("tivra.threads", default_threads()),
                           progress = TRUE, model = NULL) {
  given <- given_in(match.call(), c("trans_rate", "dispersion", "death_rate", "recov_rate",
                                    "vac_death_prob", "inf_cost", "vac_cost", "death_cost"))
  fields <- call_model(model, given_values(
    given, trans_rate = trans_rate, dispersion = dispersion, death_rate = death_rate,
    recov_rate = recov_rate, vac_death_prob = vac_death_prob, inf_cost = inf_cost,
    vac_cost = vac_cost, death_cost = death_cost), given, "optimal_policy",
    required = model_fields$decision)
  method <- check_choice(method, "method", c("montecarlo", "exact"))
  threads <- check_threads(threads)
  N <- check_whole(N, "N", 0L, max_policy_N)
  trans_rate <- check_number(fields$trans_rate, "trans_rate", 0)
  dispersion <- check_dispersion(fields$dispersion, lower_open = FALSE)
  death_rate <- check_number(fields$death_rate, "death_rate", 0)
  recov_rate <- check_recov_rate(fields$recov_rate)
  if (death_rate + recov_rate <= 0) {
    stop_argument("death_rate", "`death_rate` + `recov_rate` must be positive, not 0.")
  }
  vac_death_prob <- check_number(fields$vac_death_prob, "vac_death_prob", 0, 1)
  inf_cost <- check_number(fields$inf_cost, "inf_cost", 0)
  vac_cost <- check_number(fields$vac_cost, "vac_cost", 0)
  death_cost <- check_number(fields$death_cost, "death_cost", 0)
  model <- list(N = N, trans_rate = trans_rate, dispersion = dispersion,
                death_rate = death_rate, recov_rate = recov_rate,
                vac_death_prob = vac_death_prob, inf_cost = inf_cost, vac_cost = vac_cost,
                death_cost = death_cost)
  exact <- method == "exact"
  # The exact pass runs no sweep and draws no sample: the arguments of the
  # iteration are checked when given and then left unused.
  if (!exact || !missing(thresh)) thresh <- check_number(thresh, "thresh", 0)
  max_mcits <- check_whole(max_mcits, "max_mcits", 1L, max_policy_mcits)
  mcits <- check_whole(mcits, "mcits", 1L, max_mcits)
  maxiter <- check_whole(maxiter, "maxiter", 0L)
  progress <- check_flag(progress, "progress")
  cells <- (N + 1) * (N + 1)
  if (exact) {
    check_memory(24 * cells + exact_working_bytes(N), exact_work_text(N), "optimal_policy")
    return(exact_policy(model, threads, match.call()))
  }
  # The three result grids and the working one, the sample buffers, and
  # Vstart with its transposed copy.
  check_memory(8 * cells * (4 + if (is.null(Vstart)) 0 else 2) + 16 * max_mcits,
               sprintf("the value iteration on %s grid cells with `max_mcits` = %d",
                       fmt_count(cells), max_mcits), "optimal_policy")
  start <- policy_start_values(Vstart, N)

  out <- .Call(optimal_policy_call, N, core_model(model), thresh,
               c(mcits, max_mcits), maxiter, start, progress)
  stop_outcome(out$outcome,
               interrupted = interrupted_message("optimal_policy", "policy"),
               no_memory = sprintf(
                 paste("optimal_policy() could not allocate its working storage: four grids",
                       "of %s values (%s) and the sample buffers for `max_mcits` = %d."),
                 fmt_count(cells), format_bytes(4 * 8 * cells), max_mcits))

  new_policy(list(
    value = out$value,
    fraction = out$fraction,
    number = out$number,
    iterations = out$iterations,
    mcits = out$mcits[1],
    method = "montecarlo",
    start = if (is.null(start)) "no vaccination" else "Vstart",
    params = c(model, list(thresh = thresh, mcits = mcits, max_mcits = max_mcits,
                           maxiter = maxiter)),
    call = match.call()
  ))
}

# The exact pass, as a tivra_policy with the Monte Carlo fields NA.
exact_policy <- function(model, threads, call) {
  # With no chance of leaving the infected state in a step, a state with no
  # new infection would be its own next state, which one pass cannot solve.
  exit_rate <- model$death_rate + model$recov_rate
  if (exp(-exit_rate) == 1) {
    stop_argument("death_rate",
                  sprintf(paste("`death_rate` + `recov_rate` must make exp(-(death_rate + recov_rate))",
                       "less than 1 when `method` is \"exact\", not %s."),
                 format(exit_rate, digits = 15)))
  }
  out <- .Call(exact_policy_call, model$N, core_model(model), threads)
  stop_outcome(out$outcome,
               interrupted = interrupted_message("optimal_policy", "policy"),
               no_memory = sprintf(
                 "optimal_policy() could not allocate the %s of working storage the exact pass needs at `N` = %d.",
                 format_bytes(exact_working_bytes(model$N)), model$N))
  new_policy(list(
    value = out$value,
    fraction = out$fraction,
    number = out$number,
    iterations = NA_integer_,
    mcits = NA_integer_,
    method = "exact",
    start = NA_character_,
    params = c(model, list(thresh = NA_real_, mcits = NA_integer_,
                           max_mcits = NA_integer_, maxiter = NA_integer_)),
    call = call
  ))
}

# Beside its three result matrices the exact pass keeps the values and the
# expectations of the states, each a triangle of about half a matrix.
exact_working_bytes <- function(N) 8 * ((N + 1) * (N + 2) / 2 + N * (N + 1) / 2 + 1)

# The work of the exact pass, for the memory message.
exact_work_text <- function(N) {
  sprintf("the exact pass on N = %d (about %s binomial terms of work)", N,
          format(signif(N^3 / 6, 2), big.mark = ","))
}

# Vstart as the core's row-major vector, or NULL.  The off-grid cells of an
# earlier result are NA; they are no states, and enter as the 0 that the
# core always left there.
policy_start_values <- function(Vstart, N) {
  if (is.null(Vstart)) return(NULL)
  side <- N + 1
  rule <- sprintf("NULL, a %d x %d matrix or a vector of %.0f finite values",
                  side, side, side * side)
  if (!is.numeric(Vstart) || length(Vstart) == 0) fail("Vstart", rule, Vstart)
  if (length(Vstart) == side * side && anyNA(Vstart)) {
    off <- !state_cells(N, computed = FALSE)
    if (!anyNA(Vstart[!off])) Vstart[off & is.na(Vstart)] <- 0
  }
  check_numbers(as.vector(Vstart), "Vstart")
  if (is.matrix(Vstart)) {
    if (!identical(as.numeric(dim(Vstart)), c(side, side))) {
      stop_argument("Vstart", sprintf("`Vstart` must be %s, not a %d x %d matrix.", rule,
                   nrow(Vstart), ncol(Vstart)))
    }
    Vstart <- t(Vstart)
  } else if (length(Vstart) != side * side) {
    fail("Vstart", rule, Vstart)
  }
  as.double(Vstart)
}


# A policy of each solver is a tivra_policy with a class of its own,
# tivra_<method>_policy, so that what differs between them is a method.
new_policy <- function(fields) {
  structure(fields, class = c(sprintf("tivra_%s_policy", fields$method), "tivra_policy"))
}

# The rule of a tivra_policy as the core's simulator reads it, with its N,
# after checking that the start (S0, I0) lies on the policy's grid: the
# row-major fractions of a decision-model policy, or the column-major counts
# of a chain policy (chain = TRUE), whose cells off the grid are never read.
policy_on_grid <- function(policy, S0, I0) {
  if (!inherits(policy, "tivra_policy")) {
    fail("policy", "a <tivra_policy> from optimal_policy() or chain_policy()", policy)
  }
  grid <- grid_rule(policy)
  if (as.double(S0) + I0 > grid$N) {
    stop_argument("policy",
                  sprintf("`S0` + `I0` must be at most the `N` of `policy` (%d), not %s.", grid$N,
                 format(as.double(S0) + I0, digits = 15)))
  }
  grid
}

grid_rule <- function(policy) UseMethod("grid_rule")

#' @export
grid_rule.tivra_chain_policy <- function(policy) {
  number <- policy$number
  ok <- is.numeric(number) && is.matrix(number) && nrow(number) == ncol(number) &&
    nrow(number) >= 1 && nrow(number) - 1 <= max_policy_N
  if (ok) {
    cells <- state_cells(nrow(number) - 1L, computed = FALSE)
    on_grid <- number[cells]
    ok <- !anyNA(on_grid) && all(on_grid >= 0 & on_grid <= (col(number) - 1)[cells] &
                                   on_grid == trunc(on_grid))
  }
  chain_counts_rule(number, ok, if (ok) nrow(number) - 1L,
                    paste("`policy` must hold in `number` a square matrix with rows I = 0..N",
                          "of whole numbers from 0 to S in every state with I + S <= N."))
}

# A chain policy's counts as the simulator reads them, off-grid cells 0, or
# the error `rule` names when the check `ok` failed; `...` adds to the rule.
chain_counts_rule <- function(number, ok, N, rule, ...) {
  if (!ok) stop_argument("policy", rule)
  counts <- as.integer(number)
  counts[is.na(counts)] <- 0L
  list(N = N, rule = counts, chain = TRUE, ...)
}

#' @export
grid_rule.tivra_policy <- function(policy) {
  fraction <- policy$fraction
  # Off-grid cells (NA) are never looked up: I + S does not grow on a path.
  if (is.numeric(fraction) && is.matrix(fraction) && nrow(fraction) == ncol(fraction) &&
      nrow(fraction) >= 1) {
    fraction[!state_cells(nrow(fraction) - 1L, computed = FALSE) & is.na(fraction)] <- 0
  }
  if (!is.numeric(fraction) || !is.matrix(fraction) || nrow(fraction) != ncol(fraction) ||
      nrow(fraction) < 1 || nrow(fraction) - 1 > max_policy_N ||
      any(is.na(fraction) | fraction < 0 | fraction > 1)) {
    stop_argument("policy",
                  "`policy` must hold in `fraction` a square matrix of fractions between 0 and 1 ",
         "with rows I = 0..N.")
  }
  list(N = nrow(fraction) - 1L, rule = as.double(t(fraction)), chain = FALSE)
}
