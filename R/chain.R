#' The simulated epidemic's own optimal policy
#'
#' Solves exactly the Markov decision process that [simulate_epidemic()]
#' walks: for every state (I infecteds, S susceptibles) with I + S <= N, the
#' whole number of susceptibles to vaccinate now that minimises the expected
#' total cost of the rest of the epidemic, until no one is infected.
#'
#' In a step from (I, S) in which u people are vaccinated first,
#' e ~ Bin(I, p_exit) infecteds leave, p_exit = 1 - exp(-(recov_rate +
#' death_rate)), of whom d ~ Bin(e, death_rate / (recov_rate + death_rate))
#' die; n ~ Bin(S - u, p_inf(I)) are infected, p_inf(I) = 1 - (dispersion /
#' (dispersion + trans_rate I))^dispersion computed as the simulator computes
#' it; the next state is (I - e + n, S - u - n) and the step costs
#' `inf_cost * (I - d) + vac_cost * u + death_cost * d`, as the simulator
#' charges it.  Every move lowers S, or keeps S and lowers I, or stays put,
#' so one pass over the states, S ascending and within it I ascending, solves
#' every state exactly, the self-loop in closed form.  The u considered are
#' 0 to `min(S, max_vac)`; ties go to the smallest.  No random number is
#' drawn.
#'
#' This is the answer for the simulated epidemic.  [optimal_policy()] solves
#' a different process, its decision model, in which the infecteds who stay
#' ill enter as their expected number rounded down and vaccination is charged
#' on an unrounded share; its optimum need not be optimal in the simulator.
#' [evaluate_adaptive()] with `method = "exact"` gives the exact cost of
#' following either in the simulator.
#'
#' The binomial sums stop where a bound on the rest of their tail falls below
#' 2^-60 of their mass, which moves a value by at most 2^-58 of the largest.
#' The cheapest count to vaccinate in a state comes from a sliding minimum
#' over the counts, which costs O(1) a state and gives the values and the ties
#' of a scan over every count to the bit.  Time grows about as N^3, and memory
#' as what the pass holds: the four (N+1)^2 matrices of value, number,
#' fraction and the expected next values, 28 (N+1)^2 bytes, and the candidate
#' counts of the minimum, up to 4 (N+1)^2 bytes more (less under a capacity).
#' Measured on one core: N = 2000 in 7.2 s, N = 5000 in 94 s, N = 10000 in
#' 680 s; on 15 cores N = 2000 in 0.9 s, N = 5000 in 7.0 s and N = 10000 in
#' 57 s, with a peak of 3.3 GB.  The `threads` threads solve columns S side
#' by side, each a few rows behind the column before; the result is the same
#' for every thread count.  A long run answers an interrupt (Ctrl-C) within
#' about a second and stops with an error that says it was interrupted.
#'
#' @section Which solver?:
#' `chain_policy()` answers "what is best in the epidemic that
#' [simulate_epidemic()] draws?": its value in a state is the exact expected
#' cost of the rest of that epidemic under the best whole-number vaccination
#' in every state, so no fixed rule or other policy followed in the simulator
#' from that state costs less on average. [optimal_policy()] answers the same
#' question for its decision model, a different process. To price a given
#' policy or fixed rule in the simulator use [evaluate_adaptive()] and
#' [evaluate_policies()], exactly with `method = "exact"` or by Monte Carlo,
#' which also covers a finite horizon with a later start (`T`,
#' `start_time`).
#'
#' @section With a latent class:
#' With `latent_rate` the chain is that of [simulate_epidemic()] with a
#' latent class: the infected first become exposed (E), who neither
#' transmit nor cost, and each turns infectious with probability `1 -
#' exp(-latent_rate)` a step.  The states are (S, E, I) with S + E + I <= N,
#' a step leads to (S - u - n, E - m + n, I - e + m) for m onsets, and the
#' epidemic is over when E = I = 0, so an optimum may vaccinate while no one
#' is infectious yet but some are incubating.  A step lowers S, or keeps S
#' and lowers E, or keeps both and lowers I, or stays put, so one pass over
#' the states, S ascending, then E, then I, solves every state exactly, the
#' self-loop in closed form.  The sums over the earlier slabs S are shared by
#' the threads; the result does not depend on their number.  `value` and
#' `number` are then arrays `[I, S, E]` of (N+1)^3 cells, NA outside S + E + I
#' <= N; the pass holds them and the expected next values, 20 (N+1)^3
#' bytes, and the candidate counts of the same sliding minimum as above, up
#' to 8 bytes a state more (less under a capacity); a request beyond the
#' memory available stops before it starts.  Measured on this machine
#' (bench/latent.R, load average 3 to 5): N = 100 in 0.25 s, N = 200 in
#' 7.0 s and N = 300 in 52 s on one core; on 15 cores 0.06 s, 0.88 s and
#' 5.3 s, with a peak of 587 MB at N = 300: from N = 100 to 300 the time on
#' one core grew about as N^4.9 (the states as N^3, and the spread of each
#' step's law with them).
#'
#' @param N Population bound: a whole number from 0 to 46339.
#' @inheritParams simulate_epidemic
#' @param vac_cost,death_cost,inf_cost Cost of one vaccination, of one death,
#'   and of one infected for one step, as in [simulate_epidemic()].
#' @param max_vac Vaccination capacity: the most people vaccinated in one
#'   step, a whole number at least 0, or `Inf` for no limit.
#' @param threads Number of threads, from 1 to 1024; by default the option
#'   `tivra.threads`, else the cores available to the session.
#' @param model `NULL`, or a [tivra_model()], whose rates, costs and latent
#'   rate stand for the arguments of the same names (one given both ways is
#'   an error; its start is not read, and change points are refused: the
#'   chain is solved at one rate); or a fit from [fit_epidemic()] or a named
#'   list with `trans_rate`, `dispersion`, `recov_rate` and `death_rate`,
#'   which then supplies those four arguments (see [model_rates()]).
#' @param latent_rate `NULL` (the default) for the chain without a latent
#'   class, or the per-step rate at which the exposed turn infectious, above
#'   0 (`Inf`: after one step); see the section "With a latent class".
#'
#' @return A `tivra_policy` (method `"chain"`) with `value` (the expected
#'   cost of the rest of the epidemic), `number` (the count to vaccinate now,
#'   an integer matrix) and `fraction` (`number / S`, 0 when S = 0), each an
#'   (N+1) x (N+1) matrix with rows I = 0..N and columns S = 0..N, `NA`
#'   outside I + S <= N; states with I = 0 cost nothing and vaccinate nobody.
#'   `iterations`, `mcits` and `start` are `NA`; `params` holds the
#'   arguments and `call` the call.  From a fit with change points of
#'   `trans_rate` (`model`), the policy is solved at the rate in force
#'   today, which the field `rate_today` (`trans_rate`, its `factor`, the
#'   step `from` which it holds, its `date` for counts with dates, and the
#'   factor's `name`) records and the
#'   print says.  With `latent_rate`, a
#'   `tivra_latent_chain_policy` (method `"latent_chain"`) with `value` and
#'   `number` as arrays `[I, S, E]` and no `fraction`; see
#'   [tivra_latent_chain_policy-methods].
#' @seealso [simulate_epidemic()], [evaluate_adaptive()] and
#'   [evaluate_policies()], which follow or compare it on the simulator.
#' @examples
#' pol <- chain_policy(N = 30, trans_rate = 0.05, dispersion = 1,
#'                     recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
#'                     death_cost = 50, inf_cost = 2, threads = 1)
#' pol$value["2", "28"]
#' pol$number["2", "20":"28"]
#' # With room for at most five vaccinations a step
#' capped <- chain_policy(N = 30, trans_rate = 0.05, dispersion = 1,
#'                        recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
#'                        death_cost = 50, inf_cost = 2, max_vac = 5, threads = 1)
#' capped$value["2", "28"]
#' # With a latent period of about two steps: state (S = 20, E = 3, I = 1)
#' latent <- chain_policy(N = 30, trans_rate = 0.05, dispersion = 1,
#'                        recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
#'                        death_cost = 50, inf_cost = 2, latent_rate = 0.5,
#'                        threads = 1)
#' latent$number["1", "20", "3"]
#' @export
chain_policy <- function(N, trans_rate, dispersion, recov_rate, death_rate, vac_cost,
                         death_cost, inf_cost, max_vac = Inf,
                         threads = getOption("tivra.threads", default_threads()),
                         model = NULL, latent_rate = NULL) {
  given <- given_in(match.call(), c("trans_rate", "dispersion", "recov_rate", "death_rate",
                                    "vac_cost", "death_cost", "inf_cost", "latent_rate"))
  fields <- call_model(model, given_values(
    given, trans_rate = trans_rate, dispersion = dispersion, recov_rate = recov_rate,
    death_rate = death_rate, vac_cost = vac_cost, death_cost = death_cost,
    inf_cost = inf_cost, latent_rate = latent_rate), given, "chain_policy",
    required = model_fields$chain)
  today <- attr(fields, "rate_today")
  N <- check_whole(N, "N", 0L, max_policy_N)
  model <- check_chain_model(fields$trans_rate, fields$dispersion, fields$recov_rate,
                             fields$death_rate, fields$vac_cost, fields$death_cost,
                             fields$inf_cost)
  if (!identical(max_vac, Inf)) max_vac <- check_whole(max_vac, "max_vac", 0L)
  threads <- check_threads(threads)
  latent <- check_latent(fields$latent_rate, 0)
  if (!is.null(latent)) {
    out <- latent_chain_pass(N, model, latent$latent_rate, max_vac, threads)
    return(new_policy(c(list(value = out$value, number = out$number,
                           iterations = NA_integer_, mcits = NA_integer_,
                           method = "latent_chain", start = NA_character_,
                           params = c(list(N = N), model,
                                      list(max_vac = max_vac, latent_rate = latent$latent_rate)),
                           call = match.call()),
                      if (!is.null(today)) list(rate_today = today))))
  }
  check_memory(chain_pass_bytes(N, max_vac), sprintf("the chain pass on N = %d", N),
               "chain_policy")
  out <- chain_pass(N, model, max_vac, threads)
  new_policy(c(list(value = out$value, fraction = out$fraction, number = out$number,
                  iterations = NA_integer_, mcits = NA_integer_, method = "chain",
                  start = NA_character_,
                  params = c(list(N = N), model, list(max_vac = max_vac)),
                  call = match.call()),
                  if (!is.null(today)) list(rate_today = today)))
}

# What the pass holds: value, number, fraction and the expected next values,
# 28 (N+1)^2 bytes, and per row I the candidate counts of its sliding
# minimum, two int lists of min(max_vac, N - I) each.
chain_pass_bytes <- function(N, max_vac) {
  m <- min(max_vac, N)
  candidates <- if (N == 0) 0 else m * (m + 1) / 2 + m * (N - 1 - m)
  28 * (N + 1)^2 + 8 * candidates + 64 * (N + 1)
}

# The pass itself; truncate = FALSE sums every binomial over its whole
# support, for the tests of the tail cut.
chain_pass <- function(N, model, max_vac, threads, truncate = TRUE) {
  out <- .Call(chain_policy_call, N, core_model(model),
               as.integer(min(max_vac, N)), threads, as.integer(truncate))
  stop_unless_solved(out$outcome, N)
  out
}

stop_unless_solved <- function(outcome, N) {
  stop_outcome(outcome,
               interrupted = interrupted_message("chain_policy", "policy"),
               no_memory = sprintf(
                 "chain_policy() could not allocate its working storage for N = %d.", N))
}

# The rates and costs of the chain, checked as the simulator checks them,
# and the exits that the one pass needs.
check_chain_model <- function(trans_rate, dispersion, recov_rate, death_rate, vac_cost,
                              death_cost, inf_cost) {
  m <- check_model(0, 0, 1, trans_rate, dispersion, recov_rate, death_rate, vac_cost,
                   death_cost, inf_cost)
  check_exits_leave(m)
  m[model_fields$chain]
}

# Without a chance of leaving, a state without infections would be its own
# next state for good, which one pass cannot solve.
check_exits_leave <- function(model) {
  exit_rate <- model$recov_rate + model$death_rate
  if (exp(-exit_rate) == 1) {
    stop_argument("recov_rate",
                  sprintf(paste("`recov_rate` + `death_rate` must make exp(-(recov_rate + death_rate))",
                       "less than 1, not %s."), format(exit_rate, digits = 15)))
  }
}
