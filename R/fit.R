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
#'   sampling).  Without death counts the data tell only the exit rate
#'   `recov_rate + death_rate`, so one of the two must be held in `fixed`.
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
#'   read; for case counts `data$time` and `data$date`, the date of each row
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
    model <- records_model(read, fixed, bounds)
  } else if (latent) {
    if (reporting) {
      stop_argument("reporting",
                    "With `latent_rate` every onset is counted, ",
                    "so the fit takes no `reporting`.")
    }
    read <- counts_with_contacts(read_onsets(data, S0, I0, if (given_E0) E0), contacts, fixed)
    read$threads <- threads
    model <- onsets_model(read, fixed)
  } else {
    read <- read_cases(data, S0, I0, complete = !reporting || identical(fixed$reporting, 1))
    read$threads <- threads
    read <- counts_with_contacts(read, contacts, fixed)
    model <- cases_model(read, fixed, reporting)
  }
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

# p_inf(I) in a form that stays accurate for large dispersions, with the
# Poisson limit at dispersion = Inf.
infection_prob <- function(I, trans_rate, dispersion) {
  if (is.infinite(dispersion)) return(-expm1(-trans_rate * I))
  -expm1(-dispersion * log1p(trans_rate * I / dispersion))
}

# The log-probability of each step of complete records: its leavers, the
# dead among them, its new infections and, with a latent class, its onsets.
record_terms <- function(st, p) {
  exit_rate <- p[["recov_rate"]] + p[["death_rate"]]
  terms <- list(left = stats::dbinom(st$left, st$I, -expm1(-exit_rate), log = TRUE),
                died = stats::dbinom(st$died, st$left, p[["death_rate"]] / exit_rate, log = TRUE),
                infected = stats::dbinom(st$infected, st$S - st$vaccinated,
                                         infection_prob(st$I, record_trans_rate(st, p),
                                                        p[["dispersion"]]), log = TRUE))
  if (!is.null(st$E)) {
    terms$onsets <- stats::dbinom(st$onsets, st$E, -expm1(-p[["latent_rate"]]), log = TRUE)
  }
  terms
}

# The log-likelihood of complete records, in its two independent factors.
# With recov_rate = Inf the leavers' death share is 0.
records_model <- function(read, fixed, bounds) {
  st <- read$steps
  loglik <- function(p) {
    if (!(p[["recov_rate"]] + p[["death_rate"]] > 0)) return(-Inf)
    terms <- record_terms(st, p)
    value <- sum(terms$left) + sum(terms$died) + sum(terms$infected)
    if (is.null(terms$onsets)) value else value + sum(terms$onsets)
  }
  total_left <- sum(st$left)
  total_died <- sum(st$died)
  exposure <- sum(st$I)
  both_free <- is.null(fixed$recov_rate) && is.null(fixed$death_rate)
  if (total_left == 0 && (is.null(fixed$recov_rate) || is.null(fixed$death_rate))) {
    stop_data("No infected recovered or died in the records, so the exit rates cannot be ",
         "estimated; hold `recov_rate` and `death_rate` in `fixed`.")
  }
  all_left <- total_left > 0 && total_left == exposure
  if (all_left && total_died > 0 && both_free) {
    stop_data("Every infected left within one step in the records and some died, so both exit ",
         "rates run to Inf; hold `recov_rate` and `death_rate` in `fixed` or bound them, ",
         "e.g. bounds = list(recov_rate = c(0.05, 5), death_rate = c(0, 5)).")
  }
  p_exit <- total_left / exposure
  q_death <- if (total_left > 0) total_died / total_left else 0
  exit_rate <- if (all_left) Inf else -log1p(-p_exit)
  start <- c(trans_rate = NA, dispersion = 1,
             recov_rate = if (all_left) Inf else (1 - q_death) * exit_rate,
             death_rate = if (all_left) 0 else q_death * exit_rate)
  pressure <- sum((st$S - st$vaccinated) * st$I)
  start[["trans_rate"]] <- max(sum(st$infected), 0.5) / max(pressure, 1)
  # The closed forms are the optimum only with both exit rates free and
  # unbounded.
  closed_form <- both_free && is.null(bounds$recov_rate) && is.null(bounds$death_rate)
  boundary <- character()
  unbounded <- function(nm) is.null(fixed[[nm]]) && is.null(bounds[[nm]])
  if (unbounded("death_rate") && total_died == 0 && total_left > 0) {
    boundary["death_rate"] <- "no leaver died"
  }
  if (unbounded("recov_rate") && total_died == total_left && total_left > 0) {
    boundary["recov_rate"] <- "every leaver died"
  }
  if (closed_form && all_left) {
    boundary["recov_rate"] <- paste("every infected left within one step: the Reed-Frost",
                                    "generation model")
  } else if (all_left) {
    # A finite start, from which the optimiser runs up towards Inf.
    start[["recov_rate"]] <- 5
    start[["death_rate"]] <- 0.01
  }
  if (is.null(fixed$trans_rate) && sum(st$infected) == 0) {
    stop_data("No new infection in the records, so `trans_rate` cannot be estimated; hold it ",
         "in `fixed`.")
  }
  model <- list(type = "records", loglik = loglik, start = start,
                closed_form = closed_form, boundary = boundary, nobs = nrow(st),
                refuse = function(p, fixed, own) refuse_impossible_fit(read, p, fixed, own))
  if (is.null(st$E)) return(model)
  latent_records_model(model, st, fixed, bounds)
}

# The records' model with the latent class: the onsets among the exposed,
# a factor of its own, so that latent_rate has the closed form -log(1 -
# onsets / exposed steps) unless it is held or bounded.
latent_records_model <- function(model, st, fixed, bounds) {
  model$parameters <- fit_parameters_latent
  total_onsets <- sum(st$onsets)
  exposure <- sum(st$E)
  free <- is.null(fixed$latent_rate)
  if (free && total_onsets == 0) {
    stop_data("No exposed turned infectious in the records, so `latent_rate` cannot be ",
         "estimated; hold it in `fixed`.")
  }
  all_onset <- total_onsets > 0 && total_onsets == exposure
  model$start[["latent_rate"]] <- if (all_onset) Inf else if (exposure > 0)
    -log1p(-total_onsets / exposure) else 1
  model$latent_closed_form <- free && is.null(bounds$latent_rate)
  if (model$latent_closed_form && all_onset) {
    model$boundary["latent_rate"] <- "every exposed turned infectious within one step"
  } else if (all_onset) {
    model$start[["latent_rate"]] <- 5
  }
  model
}

# The forward algorithm's log-likelihood of case counts.
cases_model <- function(read, fixed, reporting = FALSE) {
  if (!read$observed_deaths && is.null(fixed$recov_rate) && is.null(fixed$death_rate)) {
    stop_data("Without death counts the data cannot tell recoveries from deaths: hold ",
         "`death_rate` or `recov_rate` in `fixed`, e.g. fixed = list(death_rate = 0.01).")
  }
  counts <- read$counts
  seen <- if (read$kind == "cases") counts$infections else counts$infected
  if (is.null(fixed$trans_rate) && sum(seen, na.rm = TRUE) == 0) {
    stop_data(sprintf(paste("No %s in the counts, so `trans_rate` cannot be estimated; hold it",
                       "in `fixed`."), if (read$kind == "cases") "new infection" else
                         "one ill after the start"))
  }
  loglik <- function(p) forward_pass(read, p, keep = 0L)$loglik
  exit_rate <- 0.3
  held <- c(fixed$recov_rate, fixed$death_rate)
  if (length(held) == 1 && is.finite(held)) exit_rate <- max(exit_rate, 2 * held)
  p_exit <- -expm1(-exit_rate)
  seen_share <- if (!is.null(fixed$reporting)) fixed$reporting else if (reporting) 0.6 else 1
  new_cases <- rough_infections(read, seen_share, p_exit)
  q_death <- if (read$observed_deaths && sum(new_cases) > 0) {
    min(0.9, max(0.01, sum(counts$deaths, na.rm = TRUE) / (read$I0 + sum(new_cases))))
  } else {
    0.1
  }
  # A rough path of the infecteds at the starting exit rate gives a
  # starting transmission rate.
  I <- Reduce(function(i, n) i * (1 - p_exit) + n, new_cases, accumulate = TRUE, read$I0)
  S <- pmax(read$S0 - c(0, cumsum(new_cases + counts$vaccinations)), 0)
  pressure <- sum(pmax(S[-length(S)] - counts$vaccinations, 0) * I[-length(I)])
  start <- c(trans_rate = max(sum(new_cases), 0.5) / max(pressure, 1),
             dispersion = 1, recov_rate = (1 - q_death) * exit_rate,
             death_rate = q_death * exit_rate)
  if (reporting) start <- c(start, reporting = seen_share)
  boundary <- character()
  if (read$observed_deaths && is.null(fixed$death_rate) && sum(counts$deaths, na.rm = TRUE) == 0) {
    boundary["death_rate"] <- "no death was counted"
  }
  list(type = "cases", loglik = loglik, start = start, closed_form = FALSE,
       boundary = boundary, nobs = length(counts$vaccinations),
       refuse = function(p, fixed, own) refuse_impossible_fit(read, p, fixed, own),
       parameters = if (reporting) count_parameters else fit_parameters)
}

# New infections of each step as the counts suggest them, for a start: the
# reported cases scaled up by the share reported, or for counts of the ill
# the rise of the infecteds plus those who left.  A step not observed takes
# the mean of the others.
rough_infections <- function(read, seen_share, p_exit) {
  counts <- read$counts
  fill <- function(x) replace(x, is.na(x), if (all(is.na(x))) 0 else mean(x, na.rm = TRUE))
  if (read$kind == "cases") return(fill(counts$infections) / seen_share)
  ill <- c(read$I0, fill(counts$infected) / seen_share)
  pmax(0, ill[-1] - (1 - p_exit) * ill[-length(ill)])
}

forward_pass <- function(read, p, keep, fun = "fit_epidemic") {
  if (isTRUE(read$hidden)) return(hidden_pass(read, p, keep, fun))
  check_pass_outputs(read, keep, fun)
  out <- .Call(forward_loglik_call, read$counts[c("infections", "deaths", "vaccinations")],
               c(read$S0, read$I0, read$support), pass_rates(read, p),
               as.integer(c(keep, pass_threads(read))))
  forward_outcome(out$outcome, read, fun, "likelihood")
  out
}

# The counts as the forward algorithm over (I, S) takes them: NA as -1.
hidden_counts <- function(read) {
  unseen <- function(x) if (is.null(x)) NULL else replace(x, is.na(x), -1L)
  counts <- read$counts
  list(unseen(counts$infections), unseen(counts$infected), unseen(counts$deaths),
       counts$vaccinations)
}

# The threads of a forward pass: the read's, or one in a forked worker,
# which cannot inherit a team of threads.
pass_threads <- function(read) {
  if (isTRUE(getOption("tivra.forked_worker"))) return(1L)
  if (is.null(read$threads)) getOption("tivra.threads", default_threads()) else read$threads
}

# The forward algorithm over the hidden (I, S): keep 0 for the
# log-likelihood alone, 1 for the law of I at the last time point and the
# joint law of (I, S) there, 2 for the law of I at every time point too, 3
# for the one-step-ahead laws of the counts.
hidden_pass <- function(read, p, keep, fun = "fit_epidemic") {
  check_pass_outputs(read, keep, fun)
  if (isTRUE(read$latent)) return(onset_pass(read, p, keep, fun))
  reporting <- if ("reporting" %in% names(p)) p[["reporting"]] else 1
  threads <- pass_threads(read)
  budget <- hidden_law_budget(read, keep)
  steps <- length(read$counts$vaccinations)
  out <- .Call(hidden_forward_call, hidden_counts(read), c(read$S0, read$I0),
               as.double(c(unlist(p[fit_parameters]), reporting, budget,
                           if (!is.null(read$contacts)) step_trans_rate(read, p, seq_len(steps)))),
               as.integer(c(1L, threads, keep >= 1L, keep >= 1L, keep == 3L)))
  if (identical(out$status, "no memory")) {
    tivra_stop("tivra_no_memory", sprintf(paste(
      "%s() could not get the memory of the forward algorithm over (I, S) on S0 = %d",
      "susceptibles: beside its grids (%s), the laws of one step's new infections may take",
      "up to %s at this size%s."), fun, read$S0,
      format_bytes(8 * hidden_cells(read$I0, read$S0)),
      format_bytes(hidden_law_bytes(read$I0, read$S0, threads)),
      if (is.finite(budget)) sprintf(", and only %s was left for them", format_bytes(budget))
      else ""))
  }
  forward_outcome(out$status, read, fun, "likelihood")
  if (keep >= 1L) {
    side <- read$S0 + read$I0 + 1L
    dimnames(out$joint) <- list(I = seq_len(side) - 1L, S = seq_len(read$S0 + 1L) - 1L)
    out$distribution <- if (keep == 2L) out$margins else out$margins[, ncol(out$margins)]
  }
  out
}

# The one-step-ahead laws of the counts: for each step, matrices (one for
# the infections, one for the deaths when counted) of the mean, P(X < x),
# P(X = x), P(X > x) at the observed x and the quantiles at `probs`.
forward_predictive <- function(read, p, probs, fun = "predict") {
  out <- .Call(forward_predictive_call, read$counts,
               c(read$S0, read$I0, read$support),
               pass_rates(read, p), as.double(probs))
  forward_outcome(out$outcome, read, fun, "one-step-ahead law")
  columns <- c("mean", "below", "at", "above", sprintf("q%d", seq_along(probs)))
  for (what in c("infections", "deaths")) {
    if (!is.null(out[[what]])) colnames(out[[what]]) <- columns
  }
  out[c("infections", "deaths")]
}

forward_outcome <- function(outcome, read, fun, what) {
  stop_outcome(outcome,
               interrupted = interrupted_message(fun, what),
               no_memory = sprintf(
                 "Could not allocate the forward algorithm's distribution of %d infecteds.",
                 read$support + 1L))
}

# The largest value the optimiser tries for each parameter: beyond them the
# fit has run away (recov_rate towards its limit Inf, which the fit then
# tries as it is); the dispersion stops where the rest of the package
# stops and the Poisson limit Inf takes over.
search_lower <- 1e-12
search_upper <- function() {
  c(trans_rate = 1e6, dispersion = max_dispersion, recov_rate = 1e3, death_rate = 1e3,
    reporting = 1, latent_rate = 1e3)
}

# The log-scale range of each parameter for the optimiser, the bounds
# included.  A rate whose bound or start lies beyond the usual range has
# the range widened around it, so that a valid call is searched where it
# asks; the dispersion and the share reported keep their own limits.
search_ranges <- function(bounds, start = list()) {
  lower <- stats::setNames(rep(log(search_lower), length(all_parameters)), all_parameters)
  upper <- log(search_upper())
  for (nm in names(bounds)) {
    lower[[nm]] <- log(max(bounds[[nm]][1], search_lower))
    upper[[nm]] <- log(min(bounds[[nm]][2], search_upper()[[nm]]))
  }
  for (nm in setdiff(all_parameters, c("dispersion", "reporting"))) {
    b <- bounds[[nm]]
    reach <- max(if (!is.null(b)) b[1], start[[nm]], 0)
    if (!is.null(b) && is.finite(b[2]) && b[2] > search_upper()[[nm]]) {
      upper[[nm]] <- log(b[2])
    } else if (reach * 1e3 > search_upper()[[nm]]) {
      upper[[nm]] <- log(if (!is.null(b)) min(b[2], reach * 1e3) else reach * 1e3)
    }
    if (!is.null(start[[nm]]) && start[[nm]] < search_lower &&
        (is.null(b) || b[1] < search_lower)) {
      lower[[nm]] <- log(max(start[[nm]] / 1e3, if (!is.null(b)) b[1]))
    }
  }
  list(log_lower = lower, log_upper = upper)
}

# The optimiser's own codes in words.
optimiser_words <- function(message) {
  code <- suppressWarnings(as.integer(sub(".*\\(([0-9]+)\\)$", "\\1", message)))
  if (is.na(code)) return(message)
  switch(as.character(code),
         "3" = , "4" = , "5" = , "6" = "the optimiser converged",
         "7" = paste("the optimiser stopped where its steps no longer raise the",
                     "log-likelihood measurably, which it reports as singular convergence (7)"),
         "8" = paste("the optimiser stopped where its steps no longer agree with the",
                     "log-likelihood, which it reports as false convergence (8)"),
         "9" = paste("the optimiser ran out of function evaluations before it converged",
                     "(9)"),
         "10" = "the optimiser ran out of iterations before it converged (10)",
         message)
}

# Says how a long fit goes, through a progress channel (in an interactive
# session or with the option `tivra.progress` TRUE): from 10 s on (option
# `tivra.progress_every`), every 10 s, the evaluations of the likelihood so
# far and their pace, the best value, the search among the `planned`
# searches, and once one search has ended the time the rest would take at
# the pace of those done.
fit_progress <- function(planned) {
  every <- getOption("tivra.progress_every", 10)
  channel <- progress_channel("fit_epidemic()", after = every, every = every)
  started <- proc.time()[["elapsed"]]
  searches <- 0
  evaluations <- 0
  in_search <- 0
  best <- -Inf
  list(
    search = function() {
      searches <<- searches + 1
      in_search <<- 0
    },
    evaluated = function(loglik) {
      evaluations <<- evaluations + 1
      in_search <<- in_search + 1
      if (!is.na(loglik) && loglik > best) best <<- loglik
      if (!channel$due()) return(invisible())
      now <- proc.time()[["elapsed"]]
      each <- (now - started) / evaluations
      total <- max(planned, searches)
      ended <- searches - 1
      left <- if (ended > 0) {
        per_search <- (evaluations - in_search) / ended
        remaining <- (max(0, per_search - in_search) + (total - searches) * per_search) * each
        if (remaining >= 1) sprintf("; about %.0f s left", remaining) else ""
      } else ""
      channel$report(sprintf(paste("%.0f s, %d evaluations of the likelihood (%.2g s each),",
                                   "the best %s, search %d of %d%s"),
                             now - started, evaluations, each, format(best, digits = 8),
                             searches, total, left))
    },
    finish = function() channel$finish("done"))
}

# Maximises model$loglik over the log of the parameters in `free`, the rest
# held at their values in `p`.
maximise <- function(model, p, free, rel_tol = 1e-12) {
  if (!length(free)) return(list(p = p, loglik = model$loglik(p), code = 0L,
                                 message = "nothing to optimise", iterations = 0L))
  progress <- model$progress
  if (!is.null(progress)) progress$search()
  objective <- function(theta) {
    q <- p
    q[free] <- exp(theta)
    value <- -model$loglik(q)
    if (!is.null(progress)) progress$evaluated(-value)
    if (is.na(value)) Inf else min(value, .Machine$double.xmax)
  }
  lower <- model$log_lower[free]
  upper <- model$log_upper[free]
  start <- pmin(pmax(log(p[free]), lower), upper)
  opt <- stats::nlminb(start, objective, lower = lower, upper = upper,
                       control = list(eval.max = 400, iter.max = 300, rel.tol = rel_tol))
  p[free] <- exp(opt$par)
  list(p = p, loglik = -opt$objective, code = opt$convergence, message = opt$message,
       iterations = opt$iterations)
}

# Whether a value of `nm` sits on the end of its search range.
at_upper <- function(model, nm, value) log(value) >= model$log_upper[[nm]] - 1e-6
at_lower <- function(model, nm, value) log(value) <= model$log_lower[[nm]] + 1e-6

# A log-likelihood that answers from memory for the parameters it was last
# asked about: after a search the checks and the fit's own value ask for the
# optimum again, which with everything held is the one evaluation.
remembered <- function(loglik) {
  force(loglik)
  last_p <- NULL
  last_value <- NULL
  function(p) {
    if (!identical(p, last_p)) {
      last_value <<- loglik(p)
      last_p <<- p
    }
    last_value
  }
}

fit_model <- function(model, fixed, bounds) {
  model$loglik <- remembered(model$loglik)
  p <- model$start
  for (nm in names(fixed)) p[[nm]] <- fixed[[nm]]
  estimated <- setdiff(if (is.null(model$parameters)) fit_parameters else model$parameters,
                       names(fixed))
  boundary <- model$boundary
  for (nm in names(boundary)) {
    if (!is.finite(p[[nm]])) next
    p[[nm]] <- 0
  }
  numeric_free <- setdiff(estimated, names(boundary))
  if (model$closed_form) numeric_free <- setdiff(numeric_free, c("recov_rate", "death_rate"))
  if (isTRUE(model$latent_closed_form)) numeric_free <- setdiff(numeric_free, "latent_rate")
  poisson_allowed <- is.null(bounds$dispersion) || is.infinite(bounds$dispersion[2])
  model$progress <- fit_progress(if ("dispersion" %in% numeric_free && poisson_allowed) 4 else 1)

  if ("dispersion" %in% numeric_free && poisson_allowed) {
    # The Poisson fit is where the dispersion's profile ends; the finite
    # fit must beat it to be reported.
    poisson <- p
    poisson[["dispersion"]] <- Inf
    poisson <- maximise(model, poisson, setdiff(numeric_free, "dispersion"))
    tries <- lapply(c(0.3, 3, 30), function(k) {
      q <- poisson$p
      q[["dispersion"]] <- k
      maximise(model, q, numeric_free)
    })
    best <- tries[[which.max(vapply(tries, function(t) t$loglik, 0))]]
    if (best$loglik <= poisson$loglik + 1e-8 ||
        at_upper(model, "dispersion", best$p[["dispersion"]])) {
      best <- poisson
      boundary["dispersion"] <- "near-Poisson limit: the data show no overdispersion"
    }
  } else {
    best <- maximise(model, p, numeric_free)
  }
  # A recov_rate that runs far up leaves next to nobody infected after a
  # step: the Reed-Frost limit Inf, which is tried as it is.
  if ("recov_rate" %in% setdiff(numeric_free, names(boundary)) &&
      best$p[["recov_rate"]] > 5 &&
      (is.null(bounds$recov_rate) || is.infinite(bounds$recov_rate[2]))) {
    q <- best$p
    q[["recov_rate"]] <- Inf
    reed_frost <- maximise(model, q, setdiff(numeric_free, c("recov_rate", names(boundary))))
    if (reed_frost$loglik >= best$loglik - 1e-6) {
      best <- reed_frost
      boundary["recov_rate"] <- paste("the estimate runs to Inf: every infected leaves",
                                      "within one step, the Reed-Frost generation model")
    }
  }
  # A reporting share that runs up to 1 is the data showing no
  # under-reporting: every case reported, which is held as it is.
  if ("reporting" %in% setdiff(numeric_free, names(boundary)) &&
      at_upper(model, "reporting", best$p[["reporting"]]) &&
      (is.null(bounds$reporting) || bounds$reporting[2] == 1)) {
    q <- best$p
    q[["reporting"]] <- 1
    boundary["reporting"] <- "every case is seen: the data show no under-reporting"
    best <- maximise(model, q, setdiff(numeric_free, names(boundary)))
  }
  # An exit rate that the optimiser drives below one event in a million
  # steps is the data saying 0 (short case counts, for one, may show no
  # sign of recoveries); the likelihood is flat there.
  # Counts impossible at the optimum are impossible under every value tried.
  if (!is.finite(best$loglik)) model$refuse(best$p, fixed, model$own_start)
  exits <- intersect(setdiff(numeric_free, names(boundary)), c("recov_rate", "death_rate"))
  at_zero <- exits[best$p[exits] < 1e-6 &
                     vapply(exits, function(nm) is.null(bounds[[nm]]) || bounds[[nm]][1] < 1e-6,
                            TRUE)]
  if (length(at_zero)) {
    p <- best$p
    p[at_zero] <- 0
    stop_if_no_exit(p, at_zero, model$type)
    boundary[at_zero] <- "the estimate runs to 0"
    best <- maximise(model, p, setdiff(numeric_free, names(boundary)))
  }
  p <- best$p
  if (!is.finite(model$loglik(p))) model$refuse(p, fixed, model$own_start)
  for (nm in setdiff(numeric_free, names(boundary))) {
    b <- bounds[[nm]]
    if (is.null(b)) next
    if (at_lower(model, nm, p[[nm]]) && b[1] > 0) {
      p[[nm]] <- b[1]
      boundary[nm] <- sprintf("on its lower bound %s from `bounds`", fmt_num(b[1]))
    } else if (is.finite(b[2]) && at_upper(model, nm, p[[nm]])) {
      p[[nm]] <- b[2]
      boundary[nm] <- sprintf("on its upper bound %s from `bounds`", fmt_num(b[2]))
    }
  }
  stop_if_not_identified(model, p, setdiff(estimated, names(boundary)))
  interior <- setdiff(estimated, names(boundary))
  information <- observed_information(model, p, interior)
  vcov_log <- information$inverse
  vcov <- matrix(NA_real_, length(estimated), length(estimated),
                 dimnames = list(estimated, estimated))
  if (length(interior)) {
    jacobian <- diag(p[interior], length(interior))
    vcov[interior, interior] <- jacobian %*% vcov_log %*% jacobian
  }
  convergence <- fit_verdict(model, p, best, information, vcov, interior, boundary)
  # Profiles search again from the fit's model, on a clock of their own.
  if (!is.null(model$progress)) model$progress$finish()
  model$progress <- NULL
  list(coefficients = p[estimated], parameters = p, fixed = fixed, bounds = bounds,
       boundary = boundary, vcov = vcov, vcov_log = vcov_log, loglik = model$loglik(p),
       df = length(estimated), model = model, convergence = convergence)
}

# The steps of counts up to `k`, as the forward algorithm reads them.
counts_prefix <- function(read, k) {
  read$counts <- lapply(read$counts, function(x) if (is.null(x)) NULL else x[seq_len(k)])
  read
}

# The first step whose counts (or records) have probability 0 given the
# steps before it under the rates `p`; NA when every step is possible.
# Probabilities only fall as steps are added, so a bisection over the
# prefixes of the counts finds it when the pass does not say.
impossible_step <- function(read, p) {
  if (!is.null(read$steps)) {
    impossible <- Reduce(`|`, lapply(record_terms(read$steps, p), function(x) x == -Inf))
    return(which(impossible)[1])
  }
  out <- forward_pass(read, p, keep = 0L)
  if (is.finite(out$loglik)) return(NA_integer_)
  if (!is.null(out$impossible_step)) return(as.integer(out$impossible_step))
  possible <- 0L
  impossible <- length(read$counts$vaccinations)
  while (impossible - possible > 1L) {
    middle <- (possible + impossible) %/% 2L
    if (is.finite(forward_pass(counts_prefix(read, middle), p, keep = 0L)$loglik)) {
      possible <- middle
    } else {
      impossible <- middle
    }
  }
  impossible
}

# The rates on the edge of their range that forbid some count outright,
# each with a value inside the range and what the edge forbids.
forbidding_rates <- list(
  list(name = "trans_rate", edge = 0, inside = 0.1, forbids = "nobody is infected"),
  list(name = "death_rate", edge = 0, inside = 0.1, forbids = "nobody dies"),
  list(name = "recov_rate", edge = 0, inside = 0.1, forbids = "nobody recovers"),
  list(name = "recov_rate", edge = Inf, inside = 0.5,
       forbids = "every infected leaves within one step and recovers"),
  list(name = "latent_rate", edge = Inf, inside = 0.5,
       forbids = "every exposed turns infectious within one step"),
  list(name = "reporting", edge = 1, inside = 0.5, forbids = "every infected is counted"))

# Whether the records' step `k`, or the counts up to step `k`, are possible
# under `p`.
step_possible <- function(read, p, k) {
  if (!is.null(read$steps)) {
    terms <- record_terms(read$steps[k, , drop = FALSE], p)
    return(all(vapply(terms, function(x) x > -Inf, NA)))
  }
  is.finite(forward_pass(counts_prefix(read, k), p, keep = 0L)$loglik)
}

# Where step `k` is and what it counts, in words.
describe_step <- function(read, k) {
  if (!is.null(read$steps)) {
    ends <- cumsum(read$starts$T - 1L)
    path <- which(k <= ends)[1]
    st <- read$steps[k, ]
    within <- k - c(0L, ends)[path]
    counts <- c(`new infections` = st$infected, leavers = st$left, deaths = st$died)
    if (!is.null(st$onsets)) counts <- c(counts, onsets = st$onsets)
    where <- sprintf("step %d%s", within,
                     if (nrow(read$starts) > 1) sprintf(" of path %d", path) else "")
    return(list(where = where, counts = counts))
  }
  counts <- read$counts
  seen <- c(if (read$kind == "ill") c(ill = counts$infected[k]) else
              c(if (isTRUE(read$latent)) c(onsets = counts$infections[k]) else
                c(`new infections` = counts$infections[k])),
            if (read$observed_deaths) c(deaths = counts$deaths[k]),
            if (counts$vaccinations[k] > 0) c(vaccinations = counts$vaccinations[k]))
  seen <- seen[!is.na(seen)]
  when <- if (!is.null(read$date)) sprintf(" (%s)", format(read$date[k])) else ""
  list(where = sprintf("step %d%s", k, when), date = read$date[k], counts = seen)
}

# Stops with what makes the data impossible under the rates `p`: the step,
# its counts and the rate that forbids them, or the start.  `opening`
# opens the message.
stop_impossible <- function(read, p, opening, fixed = list(), own_start = NULL) {
  p <- unlist(p)
  k <- impossible_step(read, p)
  if (is.na(k)) k <- length(if (is.null(read$steps)) read$counts$vaccinations else read$steps$I)
  step <- describe_step(read, k)
  # One rate on its edge, or else two together (a death with recov_rate =
  # Inf and death_rate = 0), whose relaxing makes the step possible.
  edges <- Filter(function(rate) rate$name %in% names(p) && identical(p[[rate$name]], rate$edge),
                  forbidding_rates)
  tries <- c(lapply(edges, list),
             if (length(edges) > 1) utils::combn(edges, 2, simplify = FALSE))
  forbidding <- NULL
  for (rates in tries) {
    relaxed <- p
    for (rate in rates) relaxed[[rate$name]] <- rate$inside
    if (step_possible(read, relaxed, k)) {
      forbidding <- rates
      break
    }
  }
  parameter <- if (is.null(forbidding)) NA_character_ else
    vapply(forbidding, function(rate) rate$name, "")
  labels <- ifelse(step$counts == 1, sub("s$", "", names(step$counts)), names(step$counts))
  # An estimate stuck where the data are impossible, as from a `start` far
  # beyond their scale, is the cause when the fit's own start frees the step.
  stuck <- NA_character_
  if (is.null(forbidding)) {
    for (nm in setdiff(names(own_start), names(fixed))) {
      if (!is.finite(own_start[[nm]]) || !(nm %in% names(p)) ||
          isTRUE(all.equal(own_start[[nm]], p[[nm]]))) next
      if (step_possible(read, replace(p, nm, own_start[[nm]]), k)) {
        stuck <- nm
        break
      }
    }
  }
  counted <- paste(sprintf("%s %s", vapply(step$counts, fmt_count, ""), labels),
                   collapse = ", ")
  why <- if (!is.null(forbidding)) {
    paste(vapply(forbidding, function(rate) {
      sprintf("with `%s` = %s%s %s", rate$name, format(rate$edge),
              if (rate$name %in% names(fixed)) " (held in `fixed`)" else "", rate$forbids)
    }, ""), collapse = ", and ")
  } else if (!is.na(stuck)) {
    sprintf(paste("at `%s` = %s they have probability 0, and the search cannot move from",
                  "there, though at %s they do not; give `%s` a start nearer the data or",
                  "bound it"),
            stuck, fmt_num(p[[stuck]]), fmt_num(signif(own_start[[stuck]], 3)), stuck)
  } else {
    start <- if (!is.null(read$steps)) "the records before it" else
      sprintf("the start (S0 = %d, I0 = %d%s) and the counts before it", read$S0, read$I0,
              if (isTRUE(read$latent)) sprintf(", E0 = %d", read$E0) else "")
    sprintf(paste("no course of the epidemic from %s gives it under these rates, e.g. more",
                  "cases than susceptibles left or new infections with no infecteds to cause",
                  "them"), start)
  }
  tivra_stop(c("tivra_impossible_data", "tivra_data_error"),
             sprintf("%s: %s, with %s, cannot happen: %s.", opening, step$where, counted, why),
             step = k, date = step$date, count = step$counts,
             parameter = if (is.null(forbidding)) stuck else parameter)
}

# The rates as the messages show them.
rates_text <- function(p) {
  p <- unlist(p)
  paste(sprintf("%s = %s", names(p), vapply(p, fmt_num, "")), collapse = ", ")
}

# The fit's answer to data that have probability 0 at its estimate.
refuse_impossible_fit <- function(read, p, fixed, own_start) {
  stop_impossible(read, p, sprintf("`data` are impossible under the fit's rates (%s)",
                                   rates_text(p)), fixed, own_start)
}

# An exit rate of 0 leaves the infecteds infected for good, which no other
# function can compute; the fit stops and says what to do instead.
stop_if_no_exit <- function(p, at_zero, type) {
  if (p[["recov_rate"]] + p[["death_rate"]] > 0) return(invisible())
  rate <- if ("recov_rate" %in% at_zero) "recov_rate" else "death_rate"
  other <- setdiff(c("recov_rate", "death_rate"), rate)
  why <- if (type == "cases") {
    paste("the counts are best explained by infecteds who stay infectious for good, as",
          "when new cases keep coming at a slow, even pace or the series stops before",
          "the outbreak wanes")
  } else {
    "the records show too few infecteds leaving for the time they were infected"
  }
  stop_data(sprintf(paste0("The data push `%s` to 0, and with `%s` = 0 nobody ever leaves the ",
                      "infected state, a model the package cannot use: %s. Hold `%s` in ",
                      "`fixed` (e.g. fixed = list(%s = 0.2)) or bound it (e.g. bounds = ",
                      "list(%s = c(0.05, 1))), from what is known of the disease."),
               rate, other, why, rate, rate, rate))
}

# A parameter the log-likelihood does not change with at all is not an
# estimate but its start; the fit stops and names it.
stop_if_not_identified <- function(model, p, free) {
  base <- model$loglik(p)
  if (!is.finite(base)) return(invisible())
  for (nm in free) {
    moved <- vapply(c(0.2, 5), function(f) {
      q <- p
      q[[nm]] <- q[[nm]] * f
      model$loglik(q)
    }, 0)
    if (all(abs(moved - base) <= 1e-12 * max(1, abs(base)))) {
      stop_data(sprintf(paste0("The data say nothing about `%s`: the log-likelihood stays at %s ",
                          "whatever its value%s. Hold it in `fixed`, e.g. fixed = list(%s = %s)."),
                   nm, format(base, digits = 7),
                   if (model$type == "cases" && model$nobs == 1)
                     " (one step of counts shows no one leaving: exits show only in later steps)"
                   else "", nm, fmt_num(signif(p[[nm]], 2))))
    }
  }
  invisible()
}

# The Hessian of -loglik in the log parameters, its inverse (NA when it is
# not positive definite: a flat or ridge-shaped likelihood), its eigen
# decomposition and the gradient, all at p.
observed_information <- function(model, p, free) {
  empty <- matrix(numeric(0), 0, 0)
  if (!length(free)) return(list(inverse = empty, hessian = empty, gradient = numeric(0),
                                 flat = character()))
  objective <- function(theta) {
    q <- p
    q[free] <- exp(theta)
    -model$loglik(q)
  }
  theta <- log(p[free])
  # optimHess() stops on a non-finite difference: a curvature that does not
  # exist.  Only its own simple errors mean that; an interrupt or a shortage
  # of memory in the likelihood ends the fit.
  hessian <- tryCatch(stats::optimHess(theta, objective,
                                       control = list(ndeps = rep(1e-4, length(free)))),
                      simpleError = function(e) matrix(NA_real_, length(free), length(free)))
  hessian <- (hessian + t(hessian)) / 2
  gradient <- vapply(seq_along(free), function(j) {
    h <- replace(numeric(length(free)), j, 1e-5)
    (objective(theta + h) - objective(theta - h)) / 2e-5
  }, 0)
  flat <- character()
  inverse <- matrix(NA_real_, length(free), length(free))
  if (all(is.finite(hessian))) {
    e <- eigen(hessian, symmetric = TRUE)
    smallest <- length(e$values)
    if (e$values[smallest] <= 1e-8 * max(abs(e$values), 1)) {
      direction <- abs(e$vectors[, smallest])
      flat <- free[direction >= 0.3]
    } else {
      inverse <- solve(hessian)
    }
  } else {
    flat <- free
  }
  dimnames(inverse) <- list(free, free)
  list(inverse = inverse, hessian = hessian, gradient = stats::setNames(gradient, free),
       flat = flat)
}

# The verdict on an optimum, with the reasons and what to do.
fit_verdict <- function(model, p, best, information, vcov, interior, boundary) {
  reasons <- character()
  suspects <- character()
  if (length(information$flat)) {
    reasons <- c(reasons, sprintf(paste("the log-likelihood is flat along %s at the optimum",
                                        "(no curvature), so the data do not pin %s down"),
                                  paste0("`", information$flat, "`", collapse = " and "),
                                  if (length(information$flat) > 1) "them" else "it"))
    suspects <- c(suspects, information$flat)
  } else if (length(interior)) {
    se <- sqrt(pmax(diag(vcov)[interior], 0))
    wide <- interior[se > 10 * p[interior]]
    for (nm in wide) {
      reasons <- c(reasons, sprintf(paste("the standard error of `%s` (%s) is far above its",
                                          "estimate (%s)"), nm, fmt_num(signif(se[[nm]], 3)),
                                    fmt_num(signif(p[[nm]], 3))))
    }
    suspects <- c(suspects, wide)
  }
  for (nm in interior) {
    # A change point's factor has no usual range beyond its own.
    top <- max(model$log_upper[[nm]], log(search_upper()[nm]), na.rm = TRUE)
    bottom <- min(model$log_lower[[nm]], log(search_lower))
    if (log(p[[nm]]) >= top - 1e-6) {
      reasons <- c(reasons, sprintf("`%s` runs away to %s, the largest value tried", nm,
                                    fmt_num(exp(top))))
      suspects <- c(suspects, nm)
    } else if (log(p[[nm]]) <= bottom + 1e-6) {
      reasons <- c(reasons, sprintf("`%s` runs down to %s, the smallest value tried", nm,
                                    format(exp(bottom))))
      suspects <- c(suspects, nm)
    }
  }
  # A transmission rate that runs away with a dispersion towards 0 is the
  # ridge along which the two trade off.
  if ("trans_rate" %in% suspects && "dispersion" %in% interior) {
    suspects <- c(suspects, "dispersion")
  }
  code_words <- if (best$code != 0) optimiser_words(best$message) else character()
  steep <- interior[abs(information$gradient[interior]) > 1e-2]
  stopped_short <- best$code != 0 && length(steep) > 0
  if (stopped_short) {
    reasons <- c(reasons, sprintf("%s, and the log-likelihood still rises along %s",
                                  code_words, paste0("`", steep, "`", collapse = " and ")))
    suspects <- c(suspects, steep)
  }
  suspects <- unique(suspects)
  verdict <- if (!length(reasons)) "converged" else if (stopped_short && length(reasons) == 1)
    "not converged" else "degenerate"
  reason <- if (length(reasons)) paste(reasons, collapse = "; ") else if (length(code_words)) {
    paste0(code_words, ", but the curvature at the estimate is proper and the gradient 0: ",
           "it is the optimum")
  } else {
    "the optimiser converged and the curvature at the estimate is proper"
  }
  advice <- if (length(suspects)) fit_advice(suspects) else ""
  list(verdict = verdict, reason = reason, advice = advice, code = best$code,
       message = best$message, iterations = best$iterations)
}

# What to do about parameters the data do not pin down.
fit_advice <- function(nms) {
  example <- c(trans_rate = "c(1e-4, 0.1)", dispersion = "c(0.1, 100)",
               recov_rate = "c(0.05, 1)", death_rate = "c(0, 0.2)",
               latent_rate = "c(0.05, 2)")
  sprintf(paste("hold %s in `fixed` at a value known from elsewhere, or keep %s to a",
                "plausible range with `bounds`, e.g. bounds = list(%s)"),
          paste0("`", nms, "`", collapse = " or "), if (length(nms) > 1) "them" else "it",
          paste(sprintf("%s = %s", nms, example[nms]), collapse = ", "))
}

#' Distribution of the current infecteds given the data
#'
#' With case counts the infecteds are hidden; the forward algorithm of
#' [fit_epidemic()] gives their distribution at every time point given the
#' counts up to it.  When the counts leave the susceptibles hidden too
#' (reported cases, counts of the ill, steps not observed) it also gives
#' the joint law of (I, S) after the last step.  With complete records it
#' is a point mass at the recorded count.
#'
#' @param fit A `tivra_fit` (its `latent_rate`, when it has one, reads the
#'   counts as onsets), or a named list of the four rates and optionally
#'   `reporting` (1 when absent) or `latent_rate` and `E0` (the counts are
#'   then onsets, from `E0` exposed, 0 when absent); any other name is an
#'   error.
#' @param data Case counts or complete records; by default those of the fit.
#' @param S0,I0 The start of case counts, as in [fit_epidemic()].
#' @param at `"last"` for the last time point, `"all"` for every one.
#' @param threads Number of threads of the forward algorithm over (I, S).
#' @return For `"last"`, a data frame with columns `I` and `probability`,
#'   attributes `S` (the susceptibles then, `NA` when they are hidden),
#'   `time`, for counts with dates `date`, and when the susceptibles are
#'   hidden `joint`, the law of (I, S) as a matrix with rows `I` = 0 to S0 +
#'   I0 and columns `S` = 0 to S0.  For a fit to onset counts with a latent
#'   class the rows run to S0 + E0 + I0, and the attribute `states` is the
#'   law of the hidden (S, E, I), a data frame with columns `S`, `E`, `I`
#'   and `probability`, as [recommend_vaccination()] takes it in
#'   `infected`; only `"last"` is given.  For `"all"`, a matrix of probabilities with one row per
#'   time point (`time` 0 to the number of steps) and one column per number
#'   of infecteds, for counts with dates with the attribute `date`, the
#'   dates of those time points.  Counts that the rates make impossible
#'   (such as new infections with `trans_rate = 0`) are an error.
#' @examples
#' set.seed(2)
#' path <- simulate_epidemic(S0 = 200, I0 = 4, T = 12, trans_rate = 0.006,
#'                           dispersion = 2, recov_rate = 0.25, death_rate = 0.05)
#' fit <- fit_epidemic(case_counts(path))
#' d <- infected_distribution(fit)
#' d[d$probability > 0.01, ]
#' path$I[12]
#' @export
infected_distribution <- function(fit, data = NULL, S0 = NULL, I0 = NULL,
                                  at = c("last", "all"),
                                  threads = getOption("tivra.threads", default_threads())) {
  at <- check_choice(at, "at", c("last", "all"))
  threads <- check_threads(threads)
  rates <- if (inherits(fit, "tivra_fit")) as.list(fit$parameters) else rates_with_reporting(fit)
  if (is.null(data)) {
    if (!inherits(fit, "tivra_fit")) {
      stop_argument("data", "`data` must be given with a list of rates.")
    }
    read <- fit$data
    type <- fit$type
  } else if (is.data.frame(data) && all(c("S", "I") %in% names(data))) {
    if (!is.null(S0) || !is.null(I0)) {
      stop_argument(if (is.null(S0)) "I0" else "S0",
                    "`S0` and `I0` are read from complete records; ",
                    "give them only with case counts.")
    }
    read <- read_records(data)
    type <- "records"
  } else if (!is.null(rates$latent_rate)) {
    read <- read_onsets(data, S0, I0, if (inherits(fit, "tivra_fit")) fit$data$E0 else rates$E0,
                        "infected_distribution")
    type <- "cases"
  } else {
    read <- read_cases(data, S0, I0, "infected_distribution",
                       complete = is.null(rates$reporting) || rates$reporting == 1)
    type <- "cases"
  }
  rates$E0 <- NULL
  if (isTRUE(read$latent) && at == "all") {
    stop_argument("at", paste("With a latent class infected_distribution() gives the law after the last",
               "step only: use `at = \"last\"`."))
  }
  read$threads <- threads
  # Other counts of the same outbreak keep the fit's change points.
  if (inherits(fit, "tivra_fit") && is.null(read$contacts)) read$contacts <- fit$data$contacts
  joint <- NULL
  if (type == "records") {
    if (nrow(read$starts) > 1) {
      stop_argument("data", sprintf("`data` must be one path here, not %d paths.",
                                    nrow(read$starts)))
    }
    st <- read$steps
    I <- c(st$I, st$I[nrow(st)] - st$left[nrow(st)] + st$infected[nrow(st)])
    S <- c(st$S, st$S[nrow(st)] - st$vaccinated[nrow(st)] - st$infected[nrow(st)])
    probs <- matrix(0, length(I), max(I) + 1L)
    probs[cbind(seq_along(I), I + 1L)] <- 1
    if (at == "last") probs <- probs[length(I), , drop = FALSE]
  } else {
    steps <- length(read$counts$vaccinations)
    if (at == "all" && (steps + 1) * (read$support + 1) > int_max) {
      stop_argument("at", sprintf(paste0("`at = \"all\"` would need a matrix of %s probabilities (time points ",
                          "by numbers of infecteds), more than %d; use `at = \"last\"`."),
                   format((steps + 1) * (read$support + 1)), int_max))
    }
    out <- forward_pass(read, unlist(rates), keep = if (at == "all") 2L else 1L,
                        fun = "infected_distribution")
    check_possible_counts(out$loglik, read, rates)
    probs <- if (at == "all") t(out$distribution) else matrix(out$distribution, 1)
    if (read$hidden) {
      joint <- out$joint
      S <- rep(NA_integer_, steps + 1L)
    } else {
      S <- read$S0 - c(0, cumsum(read$counts$infections + read$counts$vaccinations))
    }
  }
  time <- length(S) - 1L
  dates <- data_dates(read)
  if (at == "all") {
    dimnames(probs) <- list(time = 0:time, I = seq_len(ncol(probs)) - 1L)
    attr(probs, "date") <- dates
    return(probs)
  }
  structure(data.frame(I = seq_len(ncol(probs)) - 1L, probability = probs[1, ]),
            S = S[time + 1L], time = time, date = dates[time + 1L], joint = joint,
            states = if (isTRUE(read$latent)) onset_state_law(read, joint))
}

# The four rates of a list, checked, with its `reporting` when it has one.
rates_with_reporting <- function(fit) {
  rates <- rates_of(fit, "fit")
  unknown <- setdiff(names(fit), c(all_parameters, "E0"))
  if (length(unknown)) {
    stop_argument("fit", sprintf(paste("`fit` as a list holds %s, which infected_distribution()",
                                       "does not take: it takes %s and `E0`."),
                                 paste0("`", unknown, "`", collapse = ", "),
                                 paste0("`", all_parameters, "`", collapse = ", ")))
  }
  if (!is.null(fit$reporting)) {
    rates$reporting <- check_reporting(fit$reporting, "fit$reporting")
  }
  if (!is.null(fit$latent_rate)) {
    if (!is.null(fit$reporting)) {
      stop_argument("fit", paste("`fit` holds both `latent_rate` and `reporting`: with a latent",
                                 "class every onset is counted."))
    }
    rates$latent_rate <- check_latent_rate(fit$latent_rate, "fit$latent_rate")
  }
  if (!is.null(fit$E0)) {
    if (is.null(fit$latent_rate)) {
      stop_argument("fit",
                    "`fit$E0` goes with `fit$latent_rate`: ",
                    "without a latent class nobody is exposed.")
    }
    rates$E0 <- check_whole(fit$E0, "fit$E0", 0)
  }
  rates
}

#' Parameter sets that the data allow
#'
#' Draws parameter sets from the sampling distribution of a fit's estimates:
#' a normal on the scale of the log parameters with the fit's inverse
#' observed information (`"normal"`), or refits to data simulated from the
#' fit with the same start and number of steps (`"bootstrap"`, complete
#' records without vaccinations in the data only).  Fixed parameters and
#' those on the edge of their range keep their value (`Inf` included), and a
#' drawn dispersion beyond the largest finite one (10000) becomes `Inf`, so
#' that the table goes straight to [sweep_scenarios()] as its `scenarios`.
#'
#' @param fit A `tivra_fit`.
#' @param n Number of parameter sets.
#' @param method `"normal"` or `"bootstrap"`.
#' @return A data frame with `n` rows and the columns `trans_rate`,
#'   `dispersion`, `recov_rate` and `death_rate`.
#' @examples
#' set.seed(2)
#' paths <- replicate_epidemics(3, S0 = 300, I0 = 5, T = 30, trans_rate = 0.004,
#'                              dispersion = 2, recov_rate = 0.25,
#'                              death_rate = 0.05)
#' fit <- fit_epidemic(paths)
#' draws <- draw_parameters(fit, 5)
#' draws
#' @export
draw_parameters <- function(fit, n, method = c("normal", "bootstrap")) {
  if (!inherits(fit, "tivra_fit")) fail("fit", "a `tivra_fit` from fit_epidemic()", fit)
  n <- check_whole(n, "n", 1, 1e6)
  method <- check_choice(method, "method", c("normal", "bootstrap"))
  # The rates alone (with the latent rate of a latent fit): a share
  # reported belongs to the counts, not to the scenarios of an outbreak;
  # their law is the margin of the joint normal.
  rates <- setdiff(names(fit$parameters), "reporting")
  p <- fit$parameters[rates]
  draws <- matrix(p, n, length(p), byrow = TRUE, dimnames = list(NULL, rates))
  if (method == "normal") {
    free <- intersect(rownames(fit$vcov_log), rates)
    if (length(free)) {
      if (!is.null(fit$convergence$verdict) && fit$convergence$verdict != "converged") {
        stop(sprintf(paste0("The fit's optimum is %s (%s), so its estimates' distribution ",
                            "cannot be drawn from; %s."), fit$convergence$verdict,
                     fit$convergence$reason, fit$convergence$advice), call. = FALSE)
      }
      if (anyNA(fit$vcov_log)) {
        stop("The fit has no finite standard errors (its observed information is ",
             "singular), so its estimates' distribution cannot be drawn from.", call. = FALSE)
      }
      root <- chol(fit$vcov_log[free, free, drop = FALSE])
      z <- matrix(stats::rnorm(n * length(free)), n)
      draws[, free] <- exp(sweep(z %*% root, 2, log(p[free]), "+"))
      # Beyond the largest finite dispersion the contact model is Poisson.
      if ("dispersion" %in% free) {
        draws[draws[, "dispersion"] > max_dispersion, "dispersion"] <- Inf
      }
    }
  } else {
    if (fit$type != "records" || any(fit$data$steps$vaccinated > 0)) {
      stop_argument("method", sprintf(paste("`method = \"bootstrap\"` needs a fit to complete",
                                            "records without vaccinations, not to %s; use",
                                            "`method = \"normal\"`."),
                                      if (fit$type != "records") "counts" else
                                        "records with vaccinations"))
    }
    starts <- fit$data$starts
    fixed <- fit$fixed
    changes <- fitted_contacts(fit)
    model <- if (is.null(changes)) fit else as.list(fit$parameters[fit_parameters])
    periods <- if (!is.null(changes)) list(from = changes$from)
    for (k in seq_len(n)) {
      paths <- lapply(seq_len(nrow(starts)), function(j) {
        suppressMessages(simulate_epidemic(starts$S0[j], starts$I0[j], starts$T[j],
                                           model = model, latent_rate = fit_latent_rate(fit),
                                           E0 = if (is.null(starts$E0)) 0 else starts$E0[j],
                                           contacts = changes))
      })
      refit <- tryCatch(fit_epidemic(paths, fixed = fixed, contacts = periods),
                        tivra_data_error = function(e) NULL,
                        simpleError = function(e) NULL)
      if (is.null(refit)) {
        draws[k, ] <- NA
        next
      }
      draws[k, ] <- refit$parameters
    }
    if (anyNA(draws)) {
      warning(sprintf("%d of %d bootstrap refits failed (data too thin to estimate); ",
                      sum(is.na(draws[, 1])), n), "their rows are NA.", call. = FALSE)
    }
  }
  as.data.frame(draws)
}
