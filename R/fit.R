#' Fit the epidemic model to outbreak data by maximum likelihood
#'
#' Estimates `trans_rate`, `dispersion`, `recov_rate` and `death_rate` of the
#' model of [simulate_epidemic()] from either kind of data:
#'
#' * complete records: paths with the columns `time`, `S`, `I` and the
#'   cumulative `recoveries`, `deaths` and `vaccinations`, as
#'   [simulate_epidemic()] or [replicate_epidemics()] return them (a
#'   `tivra_path`, a `tivra_paths`, a data frame or a list of data frames).
#'   The likelihood is the product over the steps of three binomials: the
#'   leavers among the infecteds, the deaths among the leavers, and the new
#'   infections among the unvaccinated susceptibles.  The exit rates then have
#'   closed forms (`1 - exp(-(recov_rate + death_rate))` is the share of
#'   infecteds who leave in a step, `death_rate / (recov_rate + death_rate)`
#'   the share of leavers who die); `trans_rate` and `dispersion` are a
#'   numerical optimum on the log scale.  Records with a column `E` (the
#'   exposed, as [simulate_epidemic()] with `latent_rate` returns them) are
#'   those of the latent class: the likelihood gains a fourth binomial, the
#'   onsets among the exposed, and `latent_rate` joins the estimates, in
#'   the closed form `-log(1 - onsets / exposed)` over the steps.
#' * case counts: a data frame with the new `infections` of each step and
#'   optionally the new `deaths` and `vaccinations` of each step and the
#'   `date` of each row (class `Date`, evenly spaced; see [case_counts()],
#'   which makes such a table from a line list) or its `day` number (whole,
#'   one apart), from a known start `S0`,
#'   `I0`.  The infecteds are then
#'   hidden; the likelihood sums over them exactly by the forward algorithm,
#'   which carries their distribution over 0 to `I0` plus all new infections
#'   from step to step (about T times that number squared of work, no
#'   sampling).  Without death counts (or recovery counts, below) the data
#'   tell only the exit rate `recov_rate + death_rate`, so one of the two
#'   must be held in `fixed`.
#'   Counts whose passes would sum more than 1e10 terms (option
#'   `tivra.max_forward_terms`) are refused before any work.
#' * counts that do not show every case: reported cases (a column
#'   `infections` as above, each new infection reported with probability
#'   `reporting`, so that a step's count is Bin(new infections, reporting)),
#'   or counts of the ill (a column `infected`, the number seen ill at the
#'   end of each step, each infected seen with probability `reporting`; 1
#'   counts them exactly), deaths (when given) and vaccinations counted in
#'   full.  An `NA` in `infections`, `infected` or `deaths` is a step whose
#'   count was not observed: the state moves on and the step adds no factor.
#'   The susceptibles are then hidden too, and the forward algorithm carries
#'   the joint law of (I, S) over the grid I + S <= S0 + I0, each step's
#'   columns shared by `threads` threads (the result does not depend on
#'   their number).  The two binomial laws of each state's step (its new
#'   infections, as the step's count weighs them, and its infecteds who
#'   remain) are cut where a bound on each tail falls below 2^-101 of the
#'   law's mass, and the infecteds a count of the ill leaves possible end
#'   where its factor falls below 2^-100 of its largest, so a step loses at
#'   most 3 x 2^-100 of the law it starts from; after each step the states
#'   with less than 2^-200 of the law are dropped; a step whose counts have
#'   probability below 2^-49 given the steps before is summed again without
#'   cuts.  The likelihood is therefore never above the exact one, each
#'   step's probability is exact to a relative 2^-49 given the law before
#'   it, and the whole falls short by the probability, given all the
#'   counts, that the epidemic took a cut course: next to nothing unless the
#'   rates are far from the counts.  The work of a step is the states the
#'   counts leave possible times the width of each one's law of new
#'   infections given its count (some 25 standard deviations, as the tails
#'   are cut so far out), not the size of the grid, and a pass holds three
#'   grids of (I, S).  Both grow with the infections the counts do not show:
#'   the width with the square root of a step's unreported infections, the
#'   states with the spread of those unreported so far.  A day not observed
#'   adds the whole law of that day's new infections to the spread, and the
#'   days after it narrow it again.  On one thread of a shared machine, 30
#'   days of reported cases from S0 = 400 took 0.11 s a pass with reporting
#'   0.9, 0.45 s with 0.5, 0.78 s with 0.2 and 0.98 s with 0.05; with every
#'   case reported, four days not observed took the pass from 0.002 s to
#'   0.065-0.10 s, and with reporting 0.5 from 0.44 s to 0.51 s.
#'   `reporting` is part of the model only when the call names it: held in
#'   `fixed`, or estimated when it has `bounds` (such as `bounds =
#'   list(reporting = c(0, 1))`) or a `start`; otherwise every case is
#'   reported (every infected counted).  With every
#'   case reported and no `NA`, case counts keep the one-dimensional forward
#'   algorithm above and its likelihood to the bit.
#' * daily recoveries beside either of the above: a column `recoveries`, the
#'   infecteds who left in each step and did not die (the rise of the
#'   `recoveries` of a path, as [case_counts()] with `recoveries = TRUE`
#'   counts them), counted in full, `NA` for a step not observed.  Each
#'   infected recovers in a step with probability `(1 - exp(-(recov_rate +
#'   death_rate))) recov_rate / (recov_rate + death_rate)`, and with deaths
#'   counted too the step's exits are its deaths plus its recoveries.  Such
#'   counts take the pass over (I, S) above, whatever the reporting, with
#'   its cuts; they tell recoveries from deaths, so neither exit rate need
#'   be held in `fixed`.  A column of recoveries with no count in it
#'   observes nothing, and onset counts with `latent_rate` take none.
#'
#' * case counts at onset with a latent class: a column `infections` that
#'   counts each step's onsets (the exposed who turn infectious, as
#'   [case_counts()] counts them from a path with `latent_rate`), deaths
#'   optional and vaccinations as above, from a start `S0`, `E0` (default 0)
#'   and `I0`.  `latent_rate` is then part of the model when the call names
#'   it in `fixed`, `bounds` or `start`.  The susceptibles, exposed and
#'   infecteds are all hidden; given the onsets so far the exposed follow
#'   from the susceptibles, so the forward algorithm carries the joint law
#'   of (I, S) over I = 0..S0 + E0 + I0 and S = 0..S0, each step's rows and
#'   columns shared by `threads` threads (the result does not depend on
#'   their number).  Each law of infections and of exits is cut where a
#'   bound on each tail falls below 2^-60, states left with less than
#'   2^-200 of the law are dropped, and a step whose deaths have probability
#'   below 2^-20 given its onsets is summed again without cuts, so every
#'   step's probability is exact to a relative 2^-38.  Every step's onsets
#'   must be counted (no `NA`), and `reporting` does not apply.
#'
#' A parameter that the data put on the edge of its range is reported there
#' rather than failing, when the edge is a model the rest of the package
#' computes exactly: `death_rate` (or `recov_rate`) 0 when no leaver died (or
#' recovered), `recov_rate = Inf` when every infected leaves after one step
#' (the Reed-Frost generation model), and `dispersion = Inf` when the
#' likelihood keeps rising towards Poisson contacts,
#' `p_inf = 1 - exp(-trans_rate * I)`: the data show no overdispersion, and
#' `reporting = 1` when the counts show no under-reporting.  Such
#' a parameter has no standard error; its profile interval is one-sided.  An
#' exit rate `recov_rate + death_rate` of 0 (nobody ever leaves) is no such
#' model: when the data push the fit there, it stops with an error that says
#' to hold the rate in `fixed` or to bound it.
#'
#' Data that have probability 0 at the estimate (such as new infections
#' with `trans_rate` held at 0, or deaths with `death_rate` 0) are no fit:
#' the call stops with a `tivra_impossible_data` error that names the first
#' impossible step, its date when the data have dates, its counts and the
#' rate that forbids them, or else says that the start and the counts
#' before it allow no such step.  A `start` or a `bounds` beyond the range
#' the fit usually searches widens that range.
#'
#' In an interactive session (or with `options(tivra.progress = TRUE)`) a
#' fit that runs past 10 s says every 10 s (option `tivra.progress_every`)
#' how many evaluations of the likelihood it has made and how long each
#' took, the best log-likelihood so far, which of its planned searches it
#' is in, and once a search has ended about how long the rest will take at
#' that pace: through \pkg{progressr} when it is installed (and a handler is
#' set) and on the console, as [confint()] reports its profiles.
#'
#' The fit checks its optimum before it calls it converged: a likelihood
#' that is flat in some direction (the data do not pin the parameters down),
#' a standard error far above its estimate, a rate that runs to the largest
#' value tried, or an optimiser that stopped short are each reported in
#' `print()` and `summary()` with what to do, and `convergence$verdict` is
#' then `"degenerate"` or `"not converged"` instead of `"converged"`.
#'
#' Memory: before any work the fit checks that what a pass holds whatever
#' the rates fits in the memory available (the free memory, or less under
#' an address-space limit), and stops with a `tivra_no_memory` (and
#' `tivra_too_large`) error that says what it needs when it does not.  The
#' one-dimensional forward algorithm holds a few vectors over its infecteds
#' and, on several threads, the laws of a chunk of them, `8 * (max(S0,
#' support) + 4 * (support + 1) + max(2^19, support + 1) + 64)` bytes, with
#' `support` the `I0` plus all new infections.  The pass over (I, S) holds
#' three grids and the laws of the exits, `8 * (3 * n * (S0 + 1) + n * (n +
#' 1) / 2)` bytes with `n = S0 + I0 + 1` (with a latent class
#' `8 * (4 * n * (S0 + 1) + n * (n + 1))`, `n = S0 + E0 + I0 + 1`, and
#' nothing more), and beside them the laws of each step's new infections,
#' whose size follows the counts and the rates: at most 8 bytes for every
#' count of every state's law and 16 for its window, twice that as their
#' storage grows; far less as a rule, since the cut tails keep the laws narrow, but most when few
#' cases are reported.  These laws may take the memory left beside the
#' grids and no more: a pass that needs more stops with a `tivra_no_memory`
#' error, on any number of threads, and never takes the machine's memory.
#' What a pass gives back at every time point (the laws of
#' [infected_distribution()] with `at = "all"`, those of [predict()]) is
#' counted beside its tables, twice for R's copy.
#' Counts that leave every case reported but some steps not observed take
#' the pass over (I, S) in place of the one-dimensional one, which a
#' message says, with the size of the work.  The one-dimensional pass
#' shares each step among `threads` threads too, with the same bits on any
#' number.
#'
#' @param data Complete records or case counts, as described above.
#' @param S0,I0 For case counts, the susceptibles and infecteds before the
#'   first step; taken from the attributes of [case_counts()] when not given.
#'   The `I0` infecteds (the index cases) are not counted again among the
#'   `infections`, and with `I0 = 0` nobody can ever be
#'   infected.
#' @param fixed A named list of parameters held at given values instead of
#'   being estimated, any of `trans_rate`, `dispersion` (which may be `Inf`),
#'   `recov_rate` (which may be `Inf`), `death_rate`, for counts
#'   `reporting` (above 0, at most 1), and for records with a column `E`
#'   or onset counts `latent_rate` (which may be `Inf`).
#' @param bounds A named list of ranges `c(lower, upper)` that estimated
#'   parameters are kept in, such as `list(recov_rate = c(0.05, 1))`; an
#'   `upper` of `Inf` leaves the parameter free above.  An estimate that
#'   ends on a bound is reported as such.
#' @param start A named list of starting values of estimated parameters
#'   (finite, above 0 and inside their `bounds`), in place of the fit's own.
#' @param threads Number of threads of the forward passes (by default every
#'   core).  Each step of a pass waits for its slowest thread, so on a
#'   machine whose cores are busy with other work ask for no more threads
#'   than are free: 30 days of reported cases at S0 = 1000 took 0.10 s on
#'   8 threads and 0.40 s on 15 of a 15-core machine running other jobs.
#' @param E0 For onset counts with `latent_rate`, the exposed before the
#'   first step; when not given, the attribute `E0` of [case_counts()] if
#'   the counts have one, else 0.
#' @param contacts `NULL` (the default) for transmission constant in time,
#'   or change points `list(from = d)`, as the simulator's `contacts` takes
#'   them: from step `d[k]` on (whole numbers in increasing order, within
#'   the data's steps) `trans_rate` is multiplied by a factor of the period,
#'   the parameter `contacts_<d[k]>` (such as `contacts_15`), estimated like
#'   the others unless held in `fixed` (`fixed = list(contacts_15 = 0.5)`)
#'   or given as `factor` (a number per change point, `NA` where estimated).
#'   For counts with dates `d` may be dates of their rows, each the first
#'   step of its period, and the parameters are named after them
#'   (`contacts_2024-03-04`).
#'   `trans_rate` is then the rate before the first change.  Fitted to
#'   complete records and to case and onset counts, every forward algorithm
#'   (over the infecteds, over (I, S) where the susceptibles are hidden, or
#'   over the hidden (S, E, I)) taking each step at the rate of its period.
#'   Looking forward, [model_rates()], [chain_policy()],
#'   [recommend_vaccination()], [forecast()] and the summary's `R_today`
#'   take the rate in force today, at the last step of the data; the
#'   fit's [simulate()] and [predict()] change contacts where the fit found
#'   them.
#' @return An object of class `tivra_fit`: a list with `coefficients` (the
#'   estimated parameters), `parameters` (all four, the fixed ones included,
#'   and `reporting` when the call named it),
#'   `fixed`, `bounds`, `boundary` (the estimated parameters that sit on the
#'   edge of their range or on a bound, with the reason), `vcov` (on the
#'   natural scale, by the delta method) and `vcov_log` (of the log
#'   parameters, from the observed information), `loglik`, `df`, `nobs` (the
#'   number of steps), `type` (`"records"` or `"cases"`), `data` (the data as
#'   read, of a class that says what was observed: `tivra_records`,
#'   `tivra_counts` for new cases all counted, `tivra_hidden_counts` where
#'   the susceptibles are hidden, with `tivra_ill_counts` for counts of the
#'   ill and `tivra_recovery_counts` for counts with recoveries, and
#'   `tivra_onsets` for onsets with a latent class; for case counts `data$time` and `data$date`, the date of each row
#'   or `NULL`, `data$day` likewise for day numbers, `data$kind`, `"cases"` or `"ill"`, and `data$hidden`, whether
#'   the susceptibles are hidden), `convergence` (a list: `verdict`, one of `"converged"`,
#'   `"degenerate"` and `"not converged"`; `reason` and `advice` in words;
#'   the optimiser's `code`, `message` and `iterations`) and `call`.  It
#'   answers [coef()], [vcov()], [confint()] (profile likelihood),
#'   [logLik()] (so [AIC()] and [BIC()] work), [nobs()], [summary()],
#'   [predict()] and [residuals()] (one-step-ahead laws of the counts, see
#'   [predict.tivra_fit()]), [plot()] and [simulate()].
#' @seealso [draw_parameters()] for parameter sets that the data allow,
#'   [infected_distribution()] for the hidden infecteds of case counts, and
#'   the `model` argument of [simulate_epidemic()], [evaluate_policies()],
#'   [evaluate_adaptive()] and [optimal_policy()], which takes a fit.
#' @examples
#' set.seed(2)
#' paths <- replicate_epidemics(3, S0 = 300, I0 = 5, T = 30, trans_rate = 0.004,
#'                              dispersion = 2, recov_rate = 0.25,
#'                              death_rate = 0.05)
#' fit <- fit_epidemic(paths)
#' fit
#' confint(fit)
#'
#' # The first 15 steps of new cases of one outbreak
#' cases <- case_counts(paths[paths$replicate == 1, ])[1:15, ]
#' fit_cases <- fit_epidemic(cases, S0 = 300, I0 = 5)
#' coef(fit_cases)
#' fit_cases$convergence$verdict
#'
#' # The exit rate kept to a plausible range
#' bounded <- fit_epidemic(cases, S0 = 300, I0 = 5,
#'                         bounds = list(recov_rate = c(0.05, 1)))
#' coef(bounded)
#'
#' # Six in ten cases reported, the share estimated
#' set.seed(12)
#' path <- simulate_epidemic(S0 = 100, I0 = 3, T = 16, trans_rate = 0.012,
#'                           dispersion = Inf, recov_rate = 0.3, death_rate = 0.05)
#' reported <- case_counts(path, reporting = 0.6)
#' fit_reported <- fit_epidemic(reported, bounds = list(reporting = c(0, 1)),
#'                              fixed = list(dispersion = Inf, death_rate = 0.05),
#'                              threads = 2)
#' coef(fit_reported)
#'
#' # The numbers ill after each step, one step not observed
#' ill <- prevalence_counts(path, deaths = FALSE)
#' ill$infected[5] <- NA
#' coef(fit_epidemic(ill, fixed = list(dispersion = Inf, death_rate = 0.05),
#'                   threads = 2))
#' @export
fit_epidemic <- function(data, S0 = NULL, I0 = NULL, fixed = list(), bounds = list(),
                         start = list(), threads = getOption("tivra.threads", default_threads()),
                         E0 = 0, contacts = NULL) {
  contacts <- check_fit_contacts(contacts)
  extra <- contact_names_of(contacts)
  fixed <- fixed_with_contacts(check_fixed(fixed, extra = extra), contacts)
  bounds <- check_bounds(bounds, fixed, extra)
  start <- check_start(start, fixed, bounds, extra)
  threads <- check_threads(threads)
  records <- is.data.frame(data) && all(c("S", "I") %in% names(data)) ||
    (is.list(data) && !is.data.frame(data) && length(data) > 0)
  check_data_form(data)
  # Reporting is part of the model only when the call names it; otherwise
  # every case is reported (or every infected counted).
  reporting <- "reporting" %in% c(names(fixed), names(bounds), names(start))
  latent <- "latent_rate" %in% c(names(fixed), names(bounds), names(start))
  given_E0 <- !missing(E0)
  if (given_E0) E0 <- check_whole(E0, "E0", 0)
  if (given_E0 && E0 > 0 && (records || !latent)) {
    stop_argument("E0", paste("`E0` goes with onset counts and `latent_rate` (named in `fixed`, `bounds`",
               "or `start`); complete records carry their own exposed."))
  }
  if (records) {
    if (!is.null(S0) || !is.null(I0)) {
      stop_argument(if (is.null(S0)) "I0" else "S0",
                    "`S0` and `I0` are read from complete records; ",
                    "give them only with case counts.")
    }
    if (reporting) {
      stop_argument("reporting", paste("Complete records show every infected, so they take no `reporting`; it",
                 "belongs to case counts and counts of the ill."))
    }
    read <- records_with_contacts(read_records(data), contacts, fixed)
  } else if (latent) {
    if (reporting) {
      stop_argument("reporting",
                    "With `latent_rate` every onset is counted, ",
                    "so the fit takes no `reporting`.")
    }
    read <- counts_with_contacts(read_onsets(data, S0, I0, if (given_E0) E0), contacts, fixed)
    read$threads <- threads
  } else {
    read <- read_cases(data, S0, I0, complete = !reporting || identical(fixed$reporting, 1))
    read$threads <- threads
    read <- counts_with_contacts(read, contacts, fixed)
  }
  model <- observation_model(read, fixed, bounds, reporting)
  model$data <- read
  if (records && is.null(read$steps$E) && latent) {
    stop_argument("latent_rate", paste("`latent_rate` is fitted only to complete records with a column `E` (the",
               "exposed) or to case counts at onset."))
  }
  model <- c(model, search_ranges(bounds[setdiff(names(bounds), extra)],
                                  start[setdiff(names(start), extra)]))
  model <- model_with_contacts(model, contacts, bounds)
  # The fit's own start, against which a given one that makes the data
  # impossible is judged.
  model$own_start <- model$start
  for (nm in names(start)) model$start[[nm]] <- start[[nm]]
  fit <- with_interrupts(fit_model(model, fixed, bounds), "fit_epidemic", "fit")
  fit$type <- model$type
  fit$data <- read
  fit$nobs <- model$nobs
  fit$call <- match.call()
  class(fit) <- "tivra_fit"
  fit
}

fit_parameters <- c("trans_rate", "dispersion", "recov_rate", "death_rate")

# With complete records of the latent class the fit estimates latent_rate
# too.
fit_parameters_latent <- c(fit_parameters, "latent_rate")

# The parameters of a fit to counts: the rates and the chance that a case is
# reported (or an infected seen).
count_parameters <- c(fit_parameters, "reporting")

# Every parameter a call may name.
all_parameters <- c(fit_parameters, "reporting", "latent_rate")

check_parameter_names <- function(x, name, extra = character()) {
  if (!length(x)) return(invisible())
  all_parameters <- c(all_parameters, extra)
  listed <- paste0("`", all_parameters, "`", collapse = ", ")
  given <- names(x)
  if (is.null(given)) given <- rep("", length(x))
  unnamed <- which(is.na(given) | !nzchar(given))
  if (length(unnamed)) {
    stop_argument(name, sprintf("`%s` must be a named list; element %d has no name (the names are %s).",
                                name, unnamed[1], listed))
  }
  unknown <- setdiff(given, all_parameters)
  if (length(unknown)) {
    stop_argument(name, sprintf("`%s` names %s, which %s no parameter of the fit; the parameters are %s.",
                                name, paste0("`", unknown, "`", collapse = ", "),
                                if (length(unknown) > 1) "are" else "is", listed))
  }
  twice <- unique(given[duplicated(given)])
  if (length(twice)) {
    stop_argument(name, sprintf("`%s` names %s more than once; give each parameter at most once.",
                                name, paste0("`", twice, "`", collapse = ", ")))
  }
  invisible()
}

# A reporting probability: above 0 and at most 1.
check_reporting <- function(x, name) {
  x <- check_number(x, name, 0, 1)
  if (x <= 0) fail(name, "a finite number above 0 and at most 1", x)
  x
}

check_fixed <- function(fixed, name = "fixed", extra = character()) {
  if (is.null(fixed)) fixed <- list()
  if (!is.list(fixed) && !(is.numeric(fixed) && !is.null(names(fixed)))) {
    fail(name, "a named list of parameter values", fixed)
  }
  fixed <- as.list(fixed)
  check_parameter_names(fixed, name, extra)
  for (nm in names(fixed)) {
    value <- fixed[[nm]]
    label <- sprintf("%s$%s", name, nm)
    fixed[[nm]] <- switch(nm,
                          dispersion = check_dispersion(value, name = label),
                          recov_rate = check_recov_rate(value, label),
                          latent_rate = check_latent_rate(value, label),
                          reporting = check_reporting(value, label),
                          check_number(value, label, 0))
  }
  if (!is.null(fixed$recov_rate) && !is.null(fixed$death_rate) &&
      fixed$recov_rate + fixed$death_rate <= 0) {
    stop_argument(name, sprintf(paste("`%s$recov_rate` + `%s$death_rate` must be above 0: with both 0",
                       "nobody ever leaves the infected state."), name, name))
  }
  fixed
}

# Bounds as a named list of c(lower, upper) with 0 <= lower < upper.
check_bounds <- function(bounds, fixed, extra = character()) {
  if (is.null(bounds)) bounds <- list()
  if (!is.list(bounds)) fail("bounds", "a named list of ranges c(lower, upper)", bounds)
  check_parameter_names(bounds, "bounds", extra)
  for (nm in names(bounds)) {
    b <- bounds[[nm]]
    label <- sprintf("bounds$%s", nm)
    if (!is.null(fixed[[nm]])) {
      stop_argument("bounds",
                    sprintf(paste("`%s` is held in `fixed`; give it in `fixed` or in",
                                  "`bounds`, not both."), nm))
    }
    if (is.numeric(b) && length(b) == 2 && !anyNA(b) && b[1] > b[2]) {
      stop_argument("bounds", sprintf(paste("`bounds` must give each range as c(lower, upper);",
                                            "`%s` is %s, its lower end above its upper end."),
                                      label, describe_range(b)))
    }
    if (nm == "reporting" && (!is.numeric(b) || length(b) != 2 || anyNA(b) || b[1] < 0 ||
                              !(b[2] > b[1]) || b[2] > 1)) {
      stop_argument("bounds", sprintf(paste("`bounds$reporting` must be a range c(lower, upper) with 0 <= lower",
                         "< upper <= 1, not %s."), describe_range(b)))
    }
    if (!is.numeric(b) || length(b) != 2 || anyNA(b) || b[1] < 0 || !is.finite(b[1]) ||
        !(b[2] > b[1]) || (nm == "dispersion" && b[1] >= max_dispersion)) {
      stop_argument("bounds", sprintf(paste0("`bounds` must give each parameter a range c(lower, upper) with ",
                          "0 <= lower < upper (upper may be Inf%s); `%s` is %s."),
                   if (nm == "dispersion") sprintf(", lower below %g", max_dispersion) else "",
                   label, describe_range(b)))
    }
    bounds[[nm]] <- as.double(b)
  }
  bounds
}

describe_range <- function(b) {
  if (is.numeric(b) && length(b) == 2) sprintf("c(%s, %s)", format(b[1]), format(b[2])) else
    describe_value(b)
}

check_start <- function(start, fixed, bounds, extra = character()) {
  if (is.null(start)) start <- list()
  if (!is.list(start) && !(is.numeric(start) && !is.null(names(start)))) {
    fail("start", "a named list of starting values", start)
  }
  start <- as.list(start)
  check_parameter_names(start, "start", extra)
  for (nm in names(start)) {
    if (!is.null(fixed[[nm]])) {
      stop_argument("start", sprintf("`%s` is held in `fixed`, so it needs no start value.", nm))
    }
    b <- if (!is.null(bounds[[nm]])) bounds[[nm]] else if (nm == "reporting") c(0, 1) else
      c(0, Inf)
    if (nm == "dispersion") b[2] <- min(b[2], max_dispersion)
    value <- start[[nm]]
    if (!is.numeric(value) || length(value) != 1 || is.na(value) || !is.finite(value) ||
        value <= 0 || value < b[1] || value > b[2]) {
      stop_argument("start", sprintf(paste0("`start` must hold finite numbers above 0 inside the parameters' ",
                          "bounds; `start$%s` must be %s, not %s."), nm,
                   if (is.finite(b[2])) range_text(b[1], b[2]) else "above 0",
                   describe_value(value)))
    }
    start[[nm]] <- as.double(value)
  }
  start
}
