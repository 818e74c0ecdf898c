#' How many to vaccinate now, from the data so far or a state known
#'
#' Turns the rates and the state now into today's decision.  The rates come
#' from a fit, from `model` (a fit or a named list), or from the four rate
#' arguments, as in [chain_policy()].  The state now is one of:
#'
#' * the last time point of `data` (by default the fit's own data): with
#'   complete records both its infecteds I and susceptibles S are known;
#'   with case counts S is known and I is uncertain, distributed as
#'   [infected_distribution()] gives under the rates; with counts that leave
#'   the susceptibles hidden (reported cases, counts of the ill, steps not
#'   observed) both are uncertain, distributed as its joint law of (I, S);
#' * a known state, `I` and `S`;
#' * a distribution of the current infecteds, `infected`, with `S`.
#'
#' Each count u = 0..min(S, max_vac) to vaccinate now is charged its
#' expected cost in the simulated epidemic when the chain policy
#' ([chain_policy()], with the rates) acts from the next step on, averaged
#' over the distribution of I (or of (I, S); in a state with fewer than u
#' susceptibles, all of them are vaccinated, and the least likely states
#' are left out while they hold at most 1e-9 of the law, which moves a cost
#' by at most 1e-9 of the largest); the recommendation is the cheapest count,
#' ties to the smallest.  Not vaccinating is charged as the chain policy
#' charges it: nobody is vaccinated for as long as the state stays as it
#' is.  When I is known the recommendation is `chain_policy()`'s `number` at
#' (I, S), and its cost the policy's `value` there.
#'
#' With `latent_rate` the chain policy is that of the chain with a latent
#' class ([chain_policy()] with `latent_rate`), and each count is averaged
#' over the law of the hidden (E, I), and S where it is hidden too, given in
#' `infected`, as with the law of (I, S): counts up to the most susceptibles
#' the law allows, all of them vaccinated in a state with fewer, the least
#' likely states left out while they hold at most 1e-9 of the law.  The state may also come from
#' complete records of the latent class (`data`, or those a fit was made
#' to): the last time point of their first path; a fit to such records
#' brings its `latent_rate`.  A fit to onset counts with a latent class
#' brings its `latent_rate` too, and the state is then the law of the hidden
#' (S, E, I) after the last step given the counts.  Other case counts do not
#' tell the exposed, so they cannot give the state with a latent class.
#'
#' The cost of one state's every action takes about S^2 times the spread of
#' the exits' law; the average runs over the values of I with positive
#' probability, on `threads` threads.
#'
#' @param fit A `tivra_fit` from [fit_epidemic()], or `NULL` when the rates
#'   are given otherwise.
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
#' @param S0,I0 The start of case counts, as in [fit_epidemic()]; complete
#'   records carry their own, and refuse these.
#' @param trans_rate,dispersion,recov_rate,death_rate The rates, all four,
#'   as in [chain_policy()], instead of `fit` or `model`.
#' @param model A [tivra_model()], a `tivra_fit` or a named list of the four
#'   rates, instead of `fit` or the rate arguments.  A `tivra_model` also
#'   brings the costs and the latent rate it holds, in place of those
#'   arguments (one given both ways is an error).
#' @param I,S The infecteds and susceptibles now, when both are known; `S`
#'   also goes with `infected`.
#' @param infected The distribution of the infecteds now: a data frame with
#'   columns `I` and `probability`, as [infected_distribution()] gives (its
#'   attribute `S` then serves when `S` is not given), or the probabilities
#'   of I = 0, 1, ... as a vector; they need not add up to 1.
#' @param latent_rate `NULL` for the model without a latent class, or the
#'   rate at which the exposed turn infectious, as in [chain_policy()]; the
#'   state now is then (S, E, I): `S`, `E` and `I`, or `infected` with
#'   columns `E`, `I` and `probability` (and `S` where the susceptibles are
#'   hidden too).
#' @param E The exposed now, with `latent_rate`, `S` and `I`.
#' @param tolerance The share of the best expected cost within which
#'   another count counts as about as good (0 to 1; by default 1 %): the
#'   counts within it are given, and printed, so that a flat cost curve,
#'   where the best count saves next to nothing over many others, shows.
#'
#' @return A `tivra_recommendation`: a list with `number` (the count to
#'   vaccinate now), `cost` (its expected cost), `no_vaccination` (the
#'   expected cost of vaccinating nobody), `runners_up` (a data frame of the
#'   next cheapest counts: `u`, `cost` and `difference` to the best),
#'   `costs` (a data frame of every `u` and its expected `cost`),
#'   `infected` (the distribution of I now: columns `I` and `probability`),
#'   `S` (`NA` when hidden), `states` (for a joint law, a data frame of the
#'   states `I`, `S` and their `probability`, else `NULL`), `time` (the last
#'   time point of the data, `NA` for a state given),
#'   `date` (its date, for counts with dates), `day` (its day number, for
#'   counts with day numbers), `known` (whether I is known), `rate_today`
#'   (from a fit with change points, the rate in force today that the
#'   policy is solved at, as in [chain_policy()]; the print says so),
#'   `action_costs` (the matrix of each action's cost in each state I, rows
#'   I, columns u), `tolerance` and `near_best` (every count whose expected
#'   cost is within `tolerance` of the best's), `doses` (the doses the best
#'   count takes on average over the law of S now: fewer than `number`
#'   where some states have fewer susceptibles), `all_susceptibles` (the
#'   probability that the best count reaches every susceptible), `params`
#'   and `call`.  It prints briefly, speaking of "all remaining
#'   susceptibles (about N doses)" when the best count reaches them with
#'   probability at least one half, and plots the expected cost of each
#'   count beside the distribution of I.
#'
#'   A fit whose own verdict is degenerate or not converged gives a
#'   recommendation all the same, with a warning of class
#'   `tivra_unsound_fit`.  With `policy` and `latent_rate` (or a fit's latent
#'   rate) the two must agree.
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
#'
#' # Without a fit: rates from elsewhere and a count of who is ill today
#' recommend_vaccination(trans_rate = 0.02, dispersion = 2, recov_rate = 0.3,
#'                       death_rate = 0.05, I = 4, S = 50, vac_cost = 1,
#'                       death_cost = 50, inf_cost = 2, threads = 1)
#' # With a latent class: two exposed who will fall ill whatever is done today
#' recommend_vaccination(trans_rate = 0.02, dispersion = 2, recov_rate = 0.3,
#'                       death_rate = 0.05, latent_rate = 0.5, I = 4, E = 2,
#'                       S = 30, vac_cost = 1, death_cost = 50, inf_cost = 2,
#'                       threads = 1)
#' @importFrom graphics abline
#' @export
recommend_vaccination <- function(fit = NULL, data = NULL, vac_cost, death_cost, inf_cost,
                                  N = NULL, max_vac = Inf, policy = NULL,
                                  threads = getOption("tivra.threads", default_threads()),
                                  S0 = NULL, I0 = NULL, trans_rate = NULL, dispersion = NULL,
                                  recov_rate = NULL, death_rate = NULL, model = NULL,
                                  I = NULL, S = NULL, infected = NULL, latent_rate = NULL,
                                  E = NULL, tolerance = 0.01) {
  threads <- check_threads(threads)
  tolerance <- check_number(tolerance, "tolerance", 0, 1)
  # A tivra_model brings its costs and latent class too; its rates, like
  # those of a fit or a list, are given once among the sources of rates.
  given <- c(given_in(match.call(), c("vac_cost", "death_cost", "inf_cost")),
             latent_rate = !is.null(latent_rate))
  fields <- call_model(if (inherits(model, "tivra_model")) model, given_values(
    given, vac_cost = vac_cost, death_cost = death_cost, inf_cost = inf_cost,
    latent_rate = latent_rate), given, "recommend_vaccination",
    ignore = c(fit_parameters, start_fields))
  costs <- fields[c("vac_cost", "death_cost", "inf_cost")]
  latent_rate <- fields$latent_rate
  rates <- recommendation_rates(fit, if (inherits(model, "tivra_model")) model_rates(model)
                                else model,
                                list(trans_rate = trans_rate, dispersion = dispersion,
                                     recov_rate = recov_rate, death_rate = death_rate))
  warn_unsound_fit(rates)
  # A fit to records of the latent class brings its latent rate.
  given_rate <- !is.null(latent_rate)
  if (!given_rate && !is.null(fit)) latent_rate <- fit_latent_rate(fit)
  latent <- check_latent(latent_rate, 0)
  if (!is.null(latent) && inherits(policy, "tivra_latent_chain_policy") &&
      !identical(as.numeric(policy$params$latent_rate), latent$latent_rate)) {
    stop(sprintf(paste("`%s` (%s) and the latent rate of `policy` (%s) differ: the policy",
                       "was solved for another latent period.  Give the one, or solve the",
                       "policy with it."), if (given_rate) "latent_rate" else "fit",
                 if (given_rate) fmt_num(latent$latent_rate) else
                   sprintf("its latent_rate = %s", fmt_num(latent$latent_rate)),
                 fmt_num(policy$params$latent_rate)), call. = FALSE)
  }
  if (!is.null(latent)) {
    if (!is.null(S0) || !is.null(I0)) {
      stop("`S0` and `I0` go with case counts, which cannot tell the exposed.", call. = FALSE)
    }
    given <- !is.null(I) || !is.null(E) || !is.null(S) || !is.null(infected)
    law <- if (!given && (!is.null(data) || !is.null(fit))) {
      latent_records_state(fit, data)
    } else {
      latent_state_law(I, E, S, infected)
    }
    if (is.null(policy)) check_costs_given(costs)
    rec <- latent_recommendation(rates, latent, if (is.null(policy)) costs, N, max_vac, policy,
                                 threads, law, match.call())
    if (!given) rec$day <- recommendation_day(fit, data)
    return(near_best(rec, tolerance, rec$infected[c("S", "probability")]))
  }
  if (!is.null(E)) {
    stop_argument("E", "`E` (the exposed now) can only be given with `latent_rate`.")
  }
  infected <- recommendation_state(fit, rates, data, S0, I0, I, S, infected)
  states <- joint_states(attr(infected, "joint"))
  S <- attr(infected, "S")
  infected <- infected[infected$probability > 0, ]
  largest <- max(infected$I)
  # With the susceptibles hidden too, every state now possible must fit.
  cover <- if (is.null(states)) S + largest else max(states$I + states$S)
  if (is.null(policy)) {
    if (is.null(rates)) {
      stop(paste("recommend_vaccination() needs the rates to solve the chain policy: give",
                 "`fit`, `model`, or `trans_rate`, `dispersion`, `recov_rate` and",
                 "`death_rate` (or a solved `policy`)."), call. = FALSE)
    }
    check_costs_given(costs)
    N <- if (is.null(N)) cover else check_whole(N, "N", cover, max_policy_N)
    policy <- suppressMessages(chain_policy(N, vac_cost = costs$vac_cost,
                                            death_cost = costs$death_cost,
                                            inf_cost = costs$inf_cost, max_vac = max_vac,
                                            threads = threads, model = rates))
  } else {
    if (!inherits(policy, "tivra_chain_policy")) {
      fail("policy", "a `tivra_policy` from chain_policy()", policy)
    }
    if (policy_N(policy) < cover) {
      stop(sprintf(paste("`policy` must cover N = %d (%s), not N = %d."), cover,
                   if (is.null(states)) sprintf("S = %d plus up to %d infecteds now", S, largest)
                   else "every state of infecteds and susceptibles now possible",
                   policy_N(policy)), call. = FALSE)
    }
  }
  p <- policy$params
  model <- p[c("trans_rate", "dispersion", "recov_rate", "death_rate", "vac_cost",
               "death_cost", "inf_cost")]
  if (is.null(states)) {
    action_costs <- chain_action_costs(policy, S, infected$I, threads)
  } else {
    action_costs <- joint_action_costs(policy, states, threads)
    infected <- structure(infected, states = states)
  }
  weights <- if (is.null(states)) infected$probability else states$probability
  expected <- colSums(weights * action_costs) / sum(weights)
  time <- attr(infected, "time")
  rec <- structure(
    c(decision_table(expected),
      list(infected = infected, S = S,
           time = if (is.null(time)) NA_integer_ else time, date = attr(infected, "date"),
           day = if (!is.null(time)) recommendation_day(rates, data),
           known = nrow(infected) == 1 && is.null(states), states = states,
           action_costs = action_costs,
           params = c(model, list(max_vac = p$max_vac)), call = match.call()),
      if (inherits(fit, "tivra_fit") && !is.null(rate_today(fit)))
        list(rate_today = rate_today(fit))),
    class = "tivra_recommendation"
  )
  near_best(rec, tolerance,
            if (is.null(states)) data.frame(S = S, probability = 1) else
              states[c("S", "probability")])
}

# The day number of the last row of counts with day numbers (`data`, or
# else the fit's own), NULL for any other data.
recommendation_day <- function(fit, data) {
  day <- if (!is.null(data)) {
    if (is.data.frame(data) && is.numeric(data$day)) data$day
  } else if (inherits(fit, "tivra_fit")) {
    fit$data$day
  }
  if (length(day)) day[length(day)]
}

# A fit whose own verdict is not "converged" gives rates the data do not pin
# down, and a decision built on them says nothing of that unless told.
warn_unsound_fit <- function(rates, what = "the recommendation") {
  if (!inherits(rates, "tivra_fit")) return(invisible())
  conv <- rates$convergence
  verdict <- if (!is.null(conv$verdict)) conv$verdict else if (identical(conv$code, 0L) ||
    identical(conv$code, 0)) "converged" else "not converged"
  if (verdict == "converged") return(invisible())
  tivra_warn("tivra_unsound_fit", sprintf(paste(
    "The fit's own verdict is \"%s\"%s: its rates are not a proper estimate, and %s",
    "rests on them as if they were.  See print(fit) for what to do."),
    verdict, if (!is.null(conv$reason)) sprintf(" (%s)", conv$reason) else "", what))
}

# The counts whose expected cost is within `tolerance` of the best's, and
# what the best count gives out: the doses it takes on average over the
# law of the susceptibles now (`susceptibles`, columns S and probability),
# and the chance that it reaches every one of them.
near_best <- function(rec, tolerance, susceptibles) {
  costs <- rec$costs
  slack <- tolerance * abs(rec$cost)
  rec$tolerance <- tolerance
  rec$near_best <- costs$u[costs$cost <= rec$cost + slack]
  weight <- susceptibles$probability / sum(susceptibles$probability)
  rec$doses <- sum(weight * pmin(rec$number, susceptibles$S))
  rec$all_susceptibles <- if (rec$number > 0) sum(weight[susceptibles$S <= rec$number]) else 0
  rec
}

# Stops unless each of the three costs was given (none is NULL).
check_costs_given <- function(costs) {
  for (cost in names(costs)) {
    if (is.null(costs[[cost]])) {
      stop_argument(cost, sprintf("`%s` must be given (a number at least 0), or a solved `policy`.",
                                  cost))
    }
  }
}

# The four rates from exactly one of `fit`, `model` and the rate arguments;
# NULL when none is given.
recommendation_rates <- function(fit, model, given) {
  if (!is.null(fit) && !inherits(fit, "tivra_fit")) {
    fail("fit", "a `tivra_fit` from fit_epidemic()", fit)
  }
  named <- names(Filter(Negate(is.null), given))
  sources <- c(fit = !is.null(fit), model = !is.null(model), rates = length(named) > 0)
  if (sum(sources) > 1) {
    shown <- c(fit = "`fit`", model = "`model`",
               rates = paste0("`", named, "`", collapse = ", "))[sources]
    stop(sprintf(paste("Give the rates once, through `fit`, `model` or the four rate",
                       "arguments; not both %s."), paste(shown, collapse = " and ")),
         call. = FALSE)
  }
  if (!is.null(fit)) return(fit)
  if (!is.null(model)) {
    suppressMessages(rates_of(model, "model"))
    return(model)
  }
  if (!length(named)) return(NULL)
  absent <- setdiff(names(given), named)
  if (length(absent)) {
    stop_argument(absent[1], sprintf("The rates must be given all four: %s %s missing.",
                 paste0("`", absent, "`", collapse = ", "),
                 if (length(absent) > 1) "are" else "is"))
  }
  checked <- check_chain_model(given$trans_rate, given$dispersion, given$recov_rate,
                               given$death_rate, 0, 0, 0)
  checked[fit_parameters]
}

# The distribution of the infecteds now, with attributes `S`, and `time` and
# `date` when it comes from data: from a known state (I, S), a given
# distribution, or the data so far (by default the fit's own).
recommendation_state <- function(fit, rates, data, S0, I0, I, S, infected) {
  from_data <- !is.null(data) || !is.null(S0) || !is.null(I0)
  if (!is.null(I) || !is.null(infected)) {
    if (!is.null(I) && !is.null(infected)) {
      stop(paste("Give the infecteds now either as `I` (known) or as `infected` (a",
                 "distribution), not both."), call. = FALSE)
    }
    if (from_data) {
      given <- c("`data`", "`S0`", "`I0`")[c(!is.null(data), !is.null(S0), !is.null(I0))]
      stop(sprintf(paste("The state now comes either from `data` or from `%s`; drop %s."),
                   if (is.null(I)) "infected" else "I", paste(given, collapse = ", ")),
           call. = FALSE)
    }
    if (is.null(S)) S <- attr(infected, "S")
    if (is.null(S)) {
      stop_argument("S", sprintf("`S` must be given with `%s`: the number of susceptibles now.",
                   if (is.null(I)) "infected" else "I"))
    }
    S <- check_whole(S, "S", 0, max_policy_N)
    if (!is.null(I)) {
      I <- check_whole(I, "I", 0, max_policy_N - S)
      return(structure(data.frame(I = I, probability = 1), S = S))
    }
    return(structure(check_infected(infected, max_policy_N - S), S = S))
  }
  if (!is.null(S)) {
    stop_argument("S", paste("`S` must come with `I` (a known state) or `infected` (a distribution of the",
               "infecteds now)."))
  }
  if (is.null(data) && is.null(fit)) {
    stop(paste("recommend_vaccination() needs the state now: `I` and `S` when both are known,",
               "`infected` and `S` for a distribution of the infecteds, or `data` (the",
               "counts or records so far) with the rates."), call. = FALSE)
  }
  if (is.null(rates)) {
    stop(paste("`data` need the rates to tell the infecteds now: give `fit`, `model`, or",
               "`trans_rate`, `dispersion`, `recov_rate` and `death_rate`."), call. = FALSE)
  }
  records <- if (is.null(data)) carries_start(fit$data) else
    !is.data.frame(data) || all(c("S", "I") %in% names(data))
  if (records && (!is.null(S0) || !is.null(I0))) {
    given <- c("`S0`", "`I0`")[c(!is.null(S0), !is.null(I0))]
    stop(sprintf(paste("%s cannot be given with complete records, which carry their own",
                       "start (the S and I of their first row); drop %s."),
                 paste(given, collapse = " and "), if (length(given) > 1) "them" else "it"),
         call. = FALSE)
  }
  infected_distribution(rates, data, S0 = S0, I0 = I0)
}

# A distribution of the infecteds now: a data frame with `I` and
# `probability`, as infected_distribution() gives, or the probabilities of
# I = 0, 1, ... as a vector; returned as the data frame, its mass above 0.
check_infected <- function(infected, largest) {
  rule <- paste("a data frame with columns `I` and `probability` (as infected_distribution()",
                "gives) or a vector of the probabilities of I = 0, 1, ...")
  if (is.data.frame(infected)) {
    if (!all(c("I", "probability") %in% names(infected)) || nrow(infected) == 0) {
      fail("infected", rule, infected)
    }
    I <- check_numbers(infected$I, "infected$I", 0, largest, whole = TRUE)
    probability <- check_numbers(infected$probability, "infected$probability", 0)
    if (anyDuplicated(I)) fail("infected", paste(rule, "with each I once"), infected)
  } else {
    if (!is.numeric(infected) || is.array(infected)) fail("infected", rule, infected)
    probability <- check_numbers(infected, "infected", 0)
    I <- seq_along(probability) - 1L
    if (max(I[probability > 0], 0) > largest) {
      fail("infected", sprintf("%s, with no mass above I = %d", rule, largest), infected)
    }
  }
  if (!(sum(probability) > 0)) {
    stop_argument("infected",
                  "`infected` must give some number of infecteds a probability above 0.")
  }
  data.frame(I = I, probability = probability / sum(probability))
}

# The states (I, S) of a joint law (rows I, columns S) with their
# probabilities, the least likely left out while they hold at most 1e-9 of
# the mass, so that an expected cost moves by at most 1e-9 of the largest;
# NULL without a joint law.
joint_states <- function(joint) {
  if (is.null(joint)) return(NULL)
  at <- which(joint > 0, arr.ind = TRUE)
  states <- data.frame(I = at[, 1] - 1L, S = at[, 2] - 1L, probability = joint[at])
  states <- drop_least_likely(states)
  states <- states[order(states$S, states$I), ]
  rownames(states) <- NULL
  states
}

# The states of a law without its least likely ones, as many as together
# hold at most 1e-9 of its mass.
drop_least_likely <- function(states) {
  states <- states[order(-states$probability), ]
  kept <- cumsum(rev(states$probability)) > 1e-9 * sum(states$probability)
  states[rev(kept), ]
}

# The cost of vaccinating u = 0, 1, ... now in each of the states, one row a
# state; where fewer than u are left to vaccinate, all of them are.
joint_action_costs <- function(policy, states, threads) {
  actions <- min(max(states$S), policy$params$max_vac, policy_N(policy)) + 1L
  costs <- matrix(NA_real_, nrow(states), actions)
  for (S in unique(states$S)) {
    rows <- which(states$S == S)
    own <- chain_action_costs(policy, S, states$I[rows], threads)
    costs[rows, ] <- own[, pmin(seq_len(actions), ncol(own)), drop = FALSE]
  }
  costs
}

# The cost of every action u = 0..min(S, max_vac) in the states (I, S) for
# the I given, from a solved chain policy's values.
chain_action_costs <- function(policy, S, I, threads) {
  p <- policy$params
  N <- policy_N(policy)
  out <- .Call(chain_action_costs_call, N, core_model(p), policy$value,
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
  st <- x$states
  # Counts of the ill seen in full know I while S stays hidden.
  one_I <- !is.null(st) && length(unique(st$I[st$probability > 0])) == 1
  state <- if (x$known) sprintf("I = %d infecteds, S = %d susceptibles", d$I, x$S) else
    if (one_I) sprintf(paste("I = %d infecteds; susceptibles unknown, %d to %d (mean %s)"),
                       st$I[st$probability > 0][1], min(st$S), max(st$S),
                                       fmt_num(sum(st$S * st$probability), 3)) else
    if (!is.null(st)) sprintf(paste("infecteds and susceptibles unknown: I %d to %d (mean %s),",
                                    "S %d to %d (mean %s)"), min(st$I), max(st$I),
                              fmt_num(sum(st$I * st$probability), 3), min(st$S), max(st$S),
                              fmt_num(sum(st$S * st$probability), 3)) else
    sprintf("S = %d susceptibles; infecteds unknown, %d to %d (mean %s)", x$S, min(d$I),
            max(d$I), fmt_num(sum(d$I * d$probability) / sum(d$probability), 3))
  print_decision(x, paste0("\tVaccination now", recommendation_when(x)), state)
}

# The heading, the state now and the decision of a recommendation.
print_decision <- function(x, heading, state) {
  cat_lines("", heading, "", paste("State:", state), rate_today_line(x$rate_today),
            sprintf("Vaccinate now: %s (expected cost %s cost units)", decision_text(x),
                    fmt_num(x$cost, 6)), reach_text(x),
            sprintf("Vaccinating nobody: expected cost %s (%s more%s)",
                    fmt_num(x$no_vaccination, 6), fmt_num(x$no_vaccination - x$cost, 4),
                    if (x$cost != 0 && is.finite(x$cost)) sprintf(", %s", fmt_pct(
                      (x$no_vaccination - x$cost) / abs(x$cost))) else ""),
            near_best_text(x))
  if (nrow(x$runners_up)) {
    cat_lines("Next best counts:")
    print(x$runners_up, row.names = FALSE, digits = 6)
  }
  invisible(x)
}

# The count to vaccinate, in doses where it reaches the susceptibles: a
# count above most of the susceptibles that can be left means "all of
# them", and its number alone would overstate the doses.
decision_text <- function(x) {
  reach <- x$all_susceptibles
  if (is.null(reach) || reach < 0.5) return(sprintf("%d", x$number))
  if (reach == 1 && x$doses == x$number) {
    return(sprintf("all remaining susceptibles, %s", count_of(x$number, "dose")))
  }
  sprintf("all remaining susceptibles, about %s", count_of(round(x$doses), "dose"))
}

# Where the best count is "all of them" but the susceptibles are uncertain,
# the count itself and how surely it reaches them all.
reach_text <- function(x) {
  reach <- x$all_susceptibles
  if (is.null(reach) || reach < 0.5 || (reach == 1 && x$doses == x$number)) {
    return(character())
  }
  sprintf("(The best count, %d, is at least the susceptibles now %s.)", x$number,
          if (reach == 1) "in every state possible" else if (reach > 0.999)
            "with probability above 0.999" else sprintf("with probability %s", fmt_num(reach, 3)))
}

# Which counts cost within the tolerance of the best, so that a flat curve
# shows.
near_best_text <- function(x) {
  if (is.null(x$near_best)) return(character())
  within <- x$near_best
  others <- setdiff(within, x$number)
  share <- fmt_pct(x$tolerance)
  if (!length(others)) return(sprintf("No other count costs within %s of the best.", share))
  whole <- length(within) == max(within) - min(within) + 1
  sprintf("Counts within %s of the best cost: %s%d to %d%s.", share,
          if (whole) "every count from " else "", min(within), max(within),
          if (whole) "" else sprintf(" (%d of the counts between)", length(within)))
}

# The expected cost of every count u = 0, 1, ..., the cheapest (ties to the
# smallest) and the next five.
decision_table <- function(expected) {
  costs <- data.frame(u = seq_along(expected) - 1L, cost = unname(expected))
  best <- which.min(expected)
  others <- costs[-best, ]
  others <- others[order(others$cost, others$u), ][seq_len(min(5, nrow(others))), ]
  others$difference <- others$cost - expected[[best]]
  rownames(others) <- NULL
  list(number = unname(best) - 1L, cost = expected[[best]], no_vaccination = expected[[1]],
       runners_up = others, costs = costs)
}

# ", after 1861-11-30 (time point 31 of the data)", or nothing for a
# state given as it is.
recommendation_when <- function(x) {
  if (is.na(x$time)) return(", from the state given")
  if (is.null(x$date) && !is.null(x$day)) {
    return(sprintf(", after day %s (time point %d of the data)", format(x$day), x$time))
  }
  if (is.null(x$date)) return(sprintf(", after time point %d of the data", x$time))
  sprintf(", after %s (time point %d of the data)", format(x$date), x$time)
}

#' @rdname recommend_vaccination
#' @param main Titles of the two panels; `NULL` for plain descriptions.
#' @export
plot.tivra_recommendation <- function(x, main = NULL, ...) {
  old <- save_par()
  on.exit(par(old))
  par(mfrow = c(1, 2))
  if (is.null(main)) {
    main <- c(if (!is.null(x$date)) sprintf("Vaccinate %d after %s", x$number, format(x$date))
              else if (!is.null(x$day)) sprintf("Vaccinate %d after day %s", x$number,
                                                format(x$day))
              else sprintf("Vaccinate %d now", x$number),
              if (x$known) "Infecteds now (known)" else "How many are infected now")
  }
  plot(x$costs$u, x$costs$cost, type = "l", xlab = "Number vaccinated now",
       ylab = "Expected cost (cost units)", main = main[1])
  points(x$number, x$cost, pch = 19, col = "firebrick")
  abline(v = x$number, lty = 2, col = "firebrick")
  d <- x$infected
  # With a latent class the law is of (S, E, I); its I margin is drawn.
  if (anyDuplicated(d$I)) d <- stats::aggregate(probability ~ I, d, sum)
  plot(d$I, d$probability, type = "h", lwd = 3, xlab = "Number infected now",
       ylab = "Probability", main = main[2], ylim = c(0, max(d$probability)))
  invisible(x)
}
