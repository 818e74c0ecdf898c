#' How many to vaccinate now, from the data so far
#'
#' Turns a fit and the records up to today into today's decision.  The
#' state now is the last time point of the data: with complete records both
#' its infecteds I and susceptibles S are known; with case counts S is known
#' and I is uncertain, distributed as [infected_distribution()] gives.  Each
#' count u = 0..min(S, max_vac) to vaccinate now is charged its expected
#' cost in the simulated epidemic when the chain policy ([chain_policy()],
#' with the fitted rates) acts from the next step on, averaged over the
#' distribution of I; the recommendation is the cheapest count, ties to the
#' smallest.  Not vaccinating is charged as the chain policy charges it:
#' nobody is vaccinated for as long as the state stays as it is.  When I is
#' known the recommendation is `chain_policy()`'s `number` at (I, S), and
#' its cost the policy's `value` there.
#'
#' The cost of one state's every action takes about S^2 times the spread of
#' the exits' law; the average runs over the values of I with positive
#' probability, on `threads` threads.
#'
#' @param fit A `tivra_fit` from [fit_epidemic()].
#' @param data Complete records of one outbreak, or case counts, up to
#'   today; by default the fit's own data.
#' @param vac_cost,death_cost,inf_cost The costs, as in [chain_policy()];
#'   taken from `policy` when it is given.
#' @param N Population bound of the chain policy; by default S plus the
#'   largest I with positive probability, the least that holds every state
#'   now possible (the cost of a state does not depend on a larger N).
#' @param max_vac Vaccination capacity per step, as in [chain_policy()].
#' @param policy A `tivra_policy` from [chain_policy()] to use instead of
#'   solving one; its rates, costs and `max_vac` then apply, and its N must
#'   cover every state now possible.
#' @param threads Number of threads, as in [chain_policy()].
#' @param S0,I0 The start of case counts, as in [fit_epidemic()].
#'
#' @return A `tivra_recommendation`: a list with `number` (the count to
#'   vaccinate now), `cost` (its expected cost), `no_vaccination` (the
#'   expected cost of vaccinating nobody), `runners_up` (a data frame of the
#'   next cheapest counts: `u`, `cost` and `difference` to the best),
#'   `costs` (a data frame of every `u` and its expected `cost`),
#'   `infected` (the distribution of I now: columns `I` and `probability`),
#'   `S`, `time`, `known` (whether I is known), `action_costs` (the matrix of
#'   each action's cost in each state I, rows I, columns u), `params` and
#'   `call`.  It prints briefly and plots the expected cost of each count
#'   beside the distribution of I.
#' @seealso [chain_policy()], [infected_distribution()].
#' @examples
#' set.seed(3)
#' path <- simulate_epidemic(S0 = 60, I0 = 3, T = 8, trans_rate = 0.02,
#'                           dispersion = 2, recov_rate = 0.3, death_rate = 0.05)
#' fit <- fit_epidemic(case_counts(path), fixed = list(dispersion = 2))
#' rec <- recommend_vaccination(fit, vac_cost = 1, death_cost = 50, inf_cost = 2,
#'                              threads = 1)
#' rec
#' plot(rec)
#' @importFrom graphics abline
#' @export
recommend_vaccination <- function(fit, data = NULL, vac_cost, death_cost, inf_cost,
                                  N = NULL, max_vac = Inf, policy = NULL,
                                  threads = getOption("tivra.threads", default_threads()),
                                  S0 = NULL, I0 = NULL) {
  if (!inherits(fit, "tivra_fit")) fail("fit", "a `tivra_fit` from fit_epidemic()", fit)
  threads <- check_threads(threads)
  infected <- infected_distribution(fit, data, S0 = S0, I0 = I0)
  if (anyNA(infected$probability)) {
    stop("`data` are impossible under the fitted rates, so the infecteds now have no ",
         "distribution.", call. = FALSE)
  }
  S <- attr(infected, "S")
  infected <- infected[infected$probability > 0, ]
  largest <- max(infected$I)
  if (is.null(policy)) {
    N <- if (is.null(N)) S + largest else check_whole(N, "N", S + largest, max_policy_N)
    policy <- suppressMessages(chain_policy(N, vac_cost = vac_cost, death_cost = death_cost,
                                            inf_cost = inf_cost, max_vac = max_vac,
                                            threads = threads, model = fit))
  } else {
    if (!inherits(policy, "tivra_chain_policy")) {
      fail("policy", "a `tivra_policy` from chain_policy()", policy)
    }
    if (policy_N(policy) < S + largest) {
      stop(sprintf(paste("`policy` must cover N = %d (S = %d plus up to %d infecteds now),",
                         "not N = %d."), S + largest, S, largest, policy_N(policy)),
           call. = FALSE)
    }
  }
  p <- policy$params
  model <- p[c("trans_rate", "dispersion", "recov_rate", "death_rate", "vac_cost",
               "death_cost", "inf_cost")]
  action_costs <- chain_action_costs(policy, S, infected$I, threads)
  expected <- colSums(infected$probability * action_costs) / sum(infected$probability)
  costs <- data.frame(u = seq_along(expected) - 1L, cost = unname(expected))
  best <- which.min(expected)
  others <- costs[-best, ]
  others <- others[order(others$cost, others$u), ][seq_len(min(5, nrow(others))), ]
  others$difference <- others$cost - expected[[best]]
  rownames(others) <- NULL
  structure(
    list(number = unname(best) - 1L, cost = expected[[best]], no_vaccination = expected[[1]],
         runners_up = others, costs = costs, infected = infected, S = S,
         time = attr(infected, "time"), known = nrow(infected) == 1,
         action_costs = action_costs, params = c(model, list(max_vac = p$max_vac)),
         call = match.call()),
    class = "tivra_recommendation"
  )
}

# The cost of every action u = 0..min(S, max_vac) in the states (I, S) for
# the I given, from a solved chain policy's values.
chain_action_costs <- function(policy, S, I, threads) {
  p <- policy$params
  N <- policy_N(policy)
  out <- .Call(chain_action_costs_call, N, chain_model_vector(p), policy$value,
               as.integer(S), as.integer(I), as.integer(min(p$max_vac, N)), threads, 1L)
  stop_outcome(out$outcome,
               interrupted = "recommend_vaccination() was interrupted; no recommendation was made.",
               no_memory = sprintf(
                 "recommend_vaccination() could not allocate its working storage for N = %d.", N))
  out$cost
}

#' @rdname recommend_vaccination
#' @param x A `tivra_recommendation`.
#' @param ... Unused.
#' @export
print.tivra_recommendation <- function(x, ...) {
  d <- x$infected
  state <- if (x$known) sprintf("I = %d infecteds, S = %d susceptibles", d$I, x$S) else
    sprintf("S = %d susceptibles; infecteds unknown, %d to %d (mean %s)", x$S, min(d$I),
            max(d$I), fmt_num(sum(d$I * d$probability) / sum(d$probability), 3))
  cat_lines("",
            sprintf("\tVaccination now, at time point %d of the data", x$time),
            "",
            paste("State:", state),
            sprintf("Vaccinate now: %d (expected cost %s cost units)", x$number,
                    fmt_num(x$cost, 6)),
            sprintf("Vaccinating nobody: expected cost %s (%s more)",
                    fmt_num(x$no_vaccination, 6), fmt_num(x$no_vaccination - x$cost, 4)))
  if (nrow(x$runners_up)) {
    cat_lines("Next best counts:")
    print(x$runners_up, row.names = FALSE, digits = 6)
  }
  invisible(x)
}

#' @rdname recommend_vaccination
#' @param main Titles of the two panels; `NULL` for plain descriptions.
#' @export
plot.tivra_recommendation <- function(x, main = NULL, ...) {
  old <- save_par()
  on.exit(par(old))
  par(mfrow = c(1, 2))
  if (is.null(main)) {
    main <- c(sprintf("Vaccinate %d now", x$number),
              if (x$known) "Infecteds now (known)" else "How many are infected now")
  }
  plot(x$costs$u, x$costs$cost, type = "l", xlab = "Number vaccinated now",
       ylab = "Expected cost (cost units)", main = main[1])
  points(x$number, x$cost, pch = 19, col = "firebrick")
  abline(v = x$number, lty = 2, col = "firebrick")
  d <- x$infected
  plot(d$I, d$probability, type = "h", lwd = 3, xlab = "Number infected now",
       ylab = "Probability", main = main[2], ylim = c(0, max(d$probability)))
  invisible(x)
}
