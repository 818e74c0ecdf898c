#' tivra: stochastic epidemics and optimal vaccination policies
#'
#' `tivra` models an epidemic in a closed population as a discrete-time
#' stochastic process and answers three questions about vaccination:
#'
#' 1. What does one epidemic look like under a fixed vaccination rule?
#'    [simulate_epidemic()] draws one path, [replicate_epidemics()] many.
#' 2. What does each rule of a grid of fixed rules cost on average?
#'    [evaluate_policies()] estimates it by Monte Carlo.
#' 3. Which vaccination percentage minimises the expected cost in every state
#'    of the epidemic, and what is that cost? [optimal_policy()] computes it
#'    by Monte Carlo value iteration.
#'
#' Every result has `print()`, `summary()` and `plot()` methods, and the
#' tables have `as.data.frame()` methods: see [tivra_path-methods],
#' [tivra_paths-methods], [tivra_policy_grid-methods] and
#' [tivra_policy-methods].
#'
#' @section Functions:
#' Simulating epidemics:
#' * [simulate_epidemic()]: one path under a fixed rule or a policy.
#' * [replicate_epidemics()]: many paths with the same arguments.
#' * [is_epidemic()]: whether a course of infecteds took off.
#'
#' Costing and choosing vaccination:
#' * [evaluate_policies()]: the mean cost of every rule of a grid of fixed
#'   rules, by Monte Carlo or exactly.
#' * [optimal_policy()]: the decision model's optimal percentage in every
#'   state, by value iteration.
#' * [chain_policy()]: the simulated epidemic's own optimal count in every
#'   state, solved exactly; with `latent_rate`, over the states (S, E, I) of
#'   an epidemic with a latent period, as the simulator and the evaluations
#'   can walk it too.
#' * [evaluate_adaptive()]: the cost of following a policy in the simulator.
#' * [sweep_scenarios()]: any of these over a table of scenarios, on the
#'   backends of the future framework.
#'
#' From data to a decision:
#' * [case_counts()]: the counts of each step of a simulated path (each case
#'   reported with a given probability), or the daily counts of a line list.
#' * [prevalence_counts()]: the numbers seen ill after each step of a
#'   simulated path.
#' * [fit_epidemic()]: maximum likelihood fit to complete records or case
#'   counts; its methods are in [tivra_fit-methods].
#' * [infected_distribution()]: the hidden infecteds (and susceptibles) given
#'   counts.
#' * [draw_parameters()]: parameter sets that the data allow.
#' * [tivra_model()]: the rates, costs and start in one object, which every
#'   function that takes rates takes as `model`; [as_tivra_model()] makes
#'   one from a fit.
#' * [model_rates()]: the rates of a fit, a model or a list.
#' * [recommend_vaccination()]: how many to vaccinate now, from a fit and
#'   the data so far, or from rates and a state known.
#' * [forecast()]: the exact law of the days ahead under a vaccination plan.
#' * [compare_plans()]: several plans side by side from the same state.
#' * [planner()]: all of this in a local web app, from an uploaded file of
#'   counts to today's decision and a report (needs shiny).
#'
#' @section Vignettes:
#' * `vignette("getting-started", package = "tivra")`: the walkthrough,
#'   from one epidemic to the optimal policy.
#' * `vignette("models", package = "tivra")`: the decision model beside the
#'   simulator, and its solvers compared.
#' * `vignette("sweeps", package = "tivra")`: scenario sweeps.
#' * `vignette("fitting", package = "tivra")`: from outbreak data to a
#'   decision.
#' * `vignette("real-outbreaks", package = "tivra")`: measles in Hagelloch
#'   (1861) and influenza in a boarding school (1978), from the data of the
#'   package outbreaks to a fit and the decisions it implies.
#' * `vignette("forecasting", package = "tivra")`: forecasts from today
#'   under each plan, and their skill on real outbreaks.
#' * `vignette("c-interface", package = "tivra")`: calling the solvers from
#'   C and C++.
#'
#' @section The population:
#' The population is closed: nobody is born, arrives or leaves except through
#' the model's own events.  At every time point it holds `S` susceptibles,
#' who can be infected or vaccinated, and `I` infecteds.  Time runs in steps;
#' every rate below is a rate per time step, and every count is a number of
#' people.  Recovered, dead and vaccinated people leave for good: they can
#' neither be infected nor infect.
#'
#' @section Infection (the negative-binomial contact model):
#' In one step, each susceptible is infected, independently of the others,
#' with probability
#'
#' \deqn{p_{inf} = 1 - \left(\frac{k}{k + b I}\right)^k}{p_inf = 1 - (k / (k + b I))^k}
#'
#' where `I` is the number of infecteds at the start of the step, `b` the
#' transmission coefficient (`trans_rate`) and `k` the dispersion
#' (`dispersion`).  A small `k` means that contacts are very uneven, so the
#' same number of infecteds infects fewer people; as `k` grows the probability
#' approaches `1 - exp(-b I)`, homogeneous mixing (Poisson contacts), which
#' `dispersion = Inf` gives exactly.  The number of new
#' infections in a step is binomial over the susceptibles who were not
#' vaccinated in that step.  People infected in a step start infecting, and
#' can leave, from the next step on.
#'
#' @section Exits:
#' Every infected leaves the infected state in one step with probability
#' `p_exit = 1 - exp(-(recov_rate + death_rate))`, and a leaver dies with
#' probability `death_rate / (recov_rate + death_rate)`, otherwise recovers.
#' `recov_rate` and `death_rate` are hazards per step: with
#' `recov_rate = 0.3` and `death_rate = 0.05` an infected leaves with
#' probability 0.30 per step, stays infected for about 3.4 steps on average,
#' and one leaver in seven dies.  `recov_rate = Inf` makes every infected
#' leave after one step and recover, the Reed-Frost generation model.
#'
#' @section Costs:
#' Three costs, in any unit of your choice (money, quality-adjusted life
#' years lost, ...), add up to the cost of an epidemic:
#' * `vac_cost`, per vaccination;
#' * `death_cost`, per death;
#' * `inf_cost`, per infected per time step.
#'
#' In a simulated path an infected who dies during a step is charged
#' `death_cost` instead of `inf_cost` for that step.  [optimal_policy()]
#' charges expected values: `inf_cost` for every infected at the start of the
#' step plus `death_cost` times the expected deaths among the leavers, and
#' for the vaccinations `vac_cost` plus `death_cost` times `vac_death_prob`,
#' the probability that a vaccination kills.
#'
#' @section Fixed rules:
#' A fixed rule is a vaccination fraction `vac_frac`, a stop threshold
#' `stop_thresh` and a start time `start_time`: from step `start_time` on,
#' each step first vaccinates `ceiling(vac_frac * S)` of the `S` current
#' susceptibles, as long as `S` exceeds `stop_thresh`.  Vaccination comes
#' before infection, so those vaccinated in a step are safe in that step.
#' [simulate_epidemic()] follows one rule for `T` time points (`T - 1`
#' steps); [evaluate_policies()] runs `mc_reps` simulations of every rule of a
#' grid of fractions and thresholds and reports the mean final cost.  The
#' grid's first row is always the fraction 0, no vaccination, the baseline
#' against which the other rules are compared.
#'
#' @section The adaptive policy (value iteration):
#' [optimal_policy()] lets the decision depend on the state: in every state
#' (`I` infecteds, `S` susceptibles) with `I + S <= N`, it chooses one of 101
#' actions, vaccinating 0, 1, ..., 100 percent of the susceptibles in this
#' step.  The population bound `N` limits the grid of states, so an epidemic
#' that starts from `S0` susceptibles and `I0` infecteds is covered when
#' `S0 + I0 <= N`.
#'
#' With a percentage `a`, the `floor(S * (1 - a/100))` susceptibles left
#' unvaccinated face infection.  The next state has the new infections, drawn
#' at random, plus the infecteds who stay infected, counted as their expected
#' number `exp(-(recov_rate + death_rate)) * I`, both rounded down together.
#' The unvaccinated are rounded down while the vaccinations are charged for
#' the unrounded share `a/100 * S`, so a percentage just below 100 protects
#' as many people as 100 at a lower price (99 percent of 50 susceptibles
#' leaves nobody unvaccinated), and 1 percent of fewer than 100 susceptibles
#' protects one whole person for the price of a fraction of a vaccination.
#' Expect maps with 0.99 where vaccinating everyone is best and 0.01 where
#' little is at stake.  There is no time limit: the cost of a state is the
#' expected cost of the whole rest of the epidemic.
#'
#' The value iteration starts from the cost of never vaccinating (or from
#' `Vstart`).  Each sweep recomputes the value of every state: for every
#' action, the step's expected cost plus the mean of the previous sweep's
#' values at `mcits` sampled next states; the cheapest action wins, the lowest
#' percentage on ties.  After each sweep the difference between the new and
#' the previous values (the Euclidean norm of the difference divided by the
#' number of cells, `(N + 1)^2`) decides how to go on:
#' * the difference is larger than the one of the sweep before (the Monte
#'   Carlo noise dominates; never tested in the first sweep or right after an
#'   increase): the sample count is multiplied by ten;
#' * the difference is at most `thresh`, or at least `maxiter` sweeps came
#'   before, with 100 samples or fewer: the convergence is premature and the
#'   sample count is multiplied by ten;
#' * the same with more than 100 samples: the iteration stops;
#' * it also stops when the next tenfold count would exceed `max_mcits`; the
#'   reported `mcits` is then that tenfold count.
#'
#' Each sweep prints a progress line such as
#' `iter=3, diff = 0.0017, thresh = 0.001, mcits = 100`, and each increase a
#' line `oscillating, incremented mcits, 1000` or
#' `premature convergance, incremented mcits, 1000` (spelled so).
#' [optimal_policy()] writes them to the R console, where [capture.output()]
#' and [sink()] catch them, and `progress = FALSE` silences them; the `.C`
#' routine `newvacpolicy` writes the same lines to the process's standard
#' output.  A sweep costs `101 * mcits` binomial draws in each of the
#' `N (N + 1) / 2` states: keep `N` and `max_mcits` small at first.
#'
#' @section The policy matrices:
#' The `value`, `fraction` and `number` matrices of a `tivra_policy` have
#' `N + 1` rows for `I = 0, ..., N` and `N + 1` columns for `S = 0, ..., N`:
#' the state with `I` infecteds and `S` susceptibles is element
#' `[I + 1, S + 1]`, or by name `["I", "S"]`, for example
#' `pol$fraction["2", "100"]` for 2 infecteds and 100 susceptibles.  Only the
#' states with `I >= 1` and `I + S <= N` are computed; those with `I = 0`
#' hold 0 (nothing left to cost or decide) and those with `I + S > N`, which
#' are no states of the model, hold `NA`.
#' `as.data.frame()` gives the same as one row per state.
#'
#' @section Parameters and units:
#' * `S0`, `I0`: susceptibles and infecteds at time 0 (people).
#' * `T`: time points of a simulated path (time steps plus one).
#' * `trans_rate`: transmission coefficient `b`, per infected per step.
#' * `dispersion`: dispersion `k` of the contact model (no unit), at most
#'   10000: beyond it the contact probability loses accuracy in double
#'   precision, and 10000 is already close to the Poisson limit, which `Inf`
#'   gives exactly (Poisson contacts, `p_inf = 1 - exp(-trans_rate * I)`).
#' * `recov_rate`, `death_rate`: hazards of recovery and death of an
#'   infected, per step; `recov_rate = Inf` makes every infected leave after
#'   one step and recover (the Reed-Frost generation model).
#' * `vac_frac`, `vac_fracs`: share of the current susceptibles vaccinated in
#'   a vaccinating step (0 to 1).
#' * `stop_thresh`, `stop_threshs`: vaccination only while more than this many
#'   susceptibles remain (people).
#' * `start_time`: first step in which vaccination may happen.
#' * `vac_cost`, `death_cost`, `inf_cost`: cost per vaccination, per death,
#'   per infected per step.
#' * `mc_reps`: simulated epidemics per rule of the grid.
#' * `conditional`: keep only epidemics that have grown by `start_time`.
#' * `N`: population bound of the policy's state grid (people).
#' * `vac_death_prob`: probability that one vaccination causes a death.
#' * `thresh`: convergence threshold for the difference between sweeps, in
#'   cost units.
#' * `mcits`, `max_mcits`: first and largest number of Monte Carlo samples
#'   per state and action.
#' * `maxiter`: sweeps after which every sweep counts as converged.
#'
#' @section Reproducibility:
#' All randomness is drawn from R's random number generator, so
#' [set.seed()] before a call fixes its result, and the same seed with the
#' same arguments gives the same result on every run.
#'
#' @section Errors that say why a computation stopped:
#' Beside the errors on bad arguments, a computation that cannot finish stops
#' with an error of a class of its own, so that a caller can catch it with
#' `tryCatch()`: `tivra_interrupted` (the user interrupted it),
#' `tivra_too_large` (refused up front, before any work, as needing more
#' memory or work than the machine can give), `tivra_no_memory` (it could
#' not get its memory, or would not fit: then also `tivra_too_large`) and
#' `tivra_no_takeoff` (the take-off a conditional evaluation asks for has
#' probability 0). A bad argument stops with a `tivra_argument_error`, whose
#' field `argument` names it; data that a fit cannot estimate from stop with
#' a `tivra_data_error`, and data that have probability 0 under the model
#' with a `tivra_impossible_data` (also a `tivra_data_error`), whose fields
#' `step`, `date`, `count` and `parameter` give the first impossible step,
#' its date when the data have dates, its counts and the rate (or the two
#' rates together) that forbid them, `NA` when it is the start or the
#' counts before it. Each is also a
#' `tivra_error`. An interrupt, whether it reaches the compiled code or R,
#' ends every computation with a `tivra_interrupted`.
#'
#' @examples
#' set.seed(1)
#' path <- simulate_epidemic(S0 = 100, I0 = 2, T = 40, trans_rate = 0.006,
#'                           dispersion = 0.5, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_frac = 0.3, stop_thresh = 40, start_time = 3,
#'                           vac_cost = 2, death_cost = 20, inf_cost = 1)
#' summary(path)
#' # The infection probability of one susceptible with 5 infecteds:
#' k <- 0.5; b <- 0.006
#' 1 - (k / (k + b * 5))^k
#' @useDynLib tivra, .registration = TRUE
"_PACKAGE"
