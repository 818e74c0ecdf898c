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
#'   numerical optimum on the log scale.
#' * case counts: a data frame with the new `infections` of each step and
#'   optionally the new `deaths` and `vaccinations` of each step and the
#'   `date` of each row (class `Date`, evenly spaced; see [case_counts()],
#'   which makes such a table from a line list), from a known start `S0`,
#'   `I0`.  The infecteds are then
#'   hidden; the likelihood sums over them exactly by the forward algorithm,
#'   which carries their distribution over 0 to `I0` plus all new infections
#'   from step to step (about T times that number squared of work, no
#'   sampling).  Without death counts the data tell only the exit rate
#'   `recov_rate + death_rate`, so one of the two must be held in `fixed`.
#'   Counts whose passes would sum more than 1e10 terms (option
#'   `tivra.max_forward_terms`) are refused before any work.
#'
#' A parameter that the data put on the edge of its range is reported there
#' rather than failing: `death_rate` (or `recov_rate`) 0 when no leaver died
#' (or recovered), and `dispersion = Inf` when the likelihood keeps rising
#' towards Poisson contacts, `p_inf = 1 - exp(-trans_rate * I)`: the data show
#' no overdispersion.  Such a parameter has no standard error; its profile
#' interval is one-sided.
#'
#' @param data Complete records or case counts, as described above.
#' @param S0,I0 For case counts, the susceptibles and infecteds before the
#'   first step; taken from the attributes of [case_counts()] when not given.
#'   The `I0` infecteds (the index cases) are not counted again among the
#'   `infections`, and with `I0 = 0` nobody can ever be
#'   infected.
#' @param fixed A named list of parameters held at given values instead of
#'   being estimated, any of `trans_rate`, `dispersion` (which may be `Inf`),
#'   `recov_rate` and `death_rate`.
#' @return An object of class `tivra_fit`: a list with `coefficients` (the
#'   estimated parameters), `parameters` (all four, the fixed ones included),
#'   `fixed`, `boundary` (the estimated parameters that sit on the edge of
#'   their range, with the reason), `vcov` (on the natural scale, by the delta
#'   method) and `vcov_log` (of the log parameters, from the observed
#'   information), `loglik`, `df`, `nobs` (the number of steps), `type`
#'   (`"records"` or `"cases"`), `data` (the data as read; for case counts
#'   `data$time` and `data$date`, the date of each row or `NULL`), `convergence` and
#'   `call`.  It answers [coef()], [vcov()], [confint()] (profile
#'   likelihood), [logLik()] (so [AIC()] and [BIC()] work), [nobs()],
#'   [summary()], [plot()] and [simulate()].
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
#' @export
fit_epidemic <- function(data, S0 = NULL, I0 = NULL, fixed = list()) {
  fixed <- check_fixed(fixed)
  records <- is.data.frame(data) && all(c("S", "I") %in% names(data)) ||
    (is.list(data) && !is.data.frame(data) && length(data) > 0)
  check_data_form(data)
  if (records) {
    if (!is.null(S0) || !is.null(I0)) {
      stop("`S0` and `I0` are read from complete records; give them only with case counts.",
           call. = FALSE)
    }
    read <- read_records(data)
    model <- records_model(read, fixed)
  } else {
    read <- read_cases(data, S0, I0)
    model <- cases_model(read, fixed)
  }
  fit <- fit_model(model, fixed)
  fit$type <- model$type
  fit$data <- read
  fit$nobs <- model$nobs
  fit$call <- match.call()
  class(fit) <- "tivra_fit"
  fit
}

fit_parameters <- c("trans_rate", "dispersion", "recov_rate", "death_rate")

check_fixed <- function(fixed, name = "fixed") {
  if (is.null(fixed)) fixed <- list()
  if (!is.list(fixed) && !(is.numeric(fixed) && !is.null(names(fixed)))) {
    fail(name, "a named list of parameter values", fixed)
  }
  fixed <- as.list(fixed)
  if (length(fixed) && (is.null(names(fixed)) || !all(names(fixed) %in% fit_parameters) ||
                        anyDuplicated(names(fixed)))) {
    stop(sprintf("`%s` must name each of at most once: %s.", name,
                 paste0("`", fit_parameters, "`", collapse = ", ")), call. = FALSE)
  }
  for (nm in names(fixed)) {
    value <- fixed[[nm]]
    if (nm == "dispersion" && is.numeric(value) && identical(as.double(value), Inf)) next
    fixed[[nm]] <- check_number(value, sprintf("%s$%s", name, nm), 0)
    if (nm == "dispersion" && fixed[[nm]] <= 0) {
      fail(sprintf("%s$dispersion", name), "a number above 0 or Inf", value)
    }
  }
  if (!is.null(fixed$recov_rate) && !is.null(fixed$death_rate) &&
      fixed$recov_rate + fixed$death_rate <= 0) {
    stop(sprintf("`%s$recov_rate` + `%s$death_rate` must be above 0.", name, name),
         call. = FALSE)
  }
  fixed
}

# p_inf(I) in a form that stays accurate for large dispersions, with the
# Poisson limit at dispersion = Inf.
infection_prob <- function(I, trans_rate, dispersion) {
  if (is.infinite(dispersion)) return(-expm1(-trans_rate * I))
  -expm1(-dispersion * log1p(trans_rate * I / dispersion))
}

# The log-likelihood of complete records, in its two independent factors.
records_model <- function(read, fixed) {
  st <- read$steps
  exits <- function(p) {
    exit_rate <- p[["recov_rate"]] + p[["death_rate"]]
    if (!(exit_rate > 0)) return(-Inf)
    sum(stats::dbinom(st$left, st$I, -expm1(-exit_rate), log = TRUE)) +
      sum(stats::dbinom(st$died, st$left, p[["death_rate"]] / exit_rate, log = TRUE))
  }
  infections <- function(p) {
    sum(stats::dbinom(st$infected, st$S - st$vaccinated,
                      infection_prob(st$I, p[["trans_rate"]], p[["dispersion"]]),
                      log = TRUE))
  }
  total_left <- sum(st$left)
  total_died <- sum(st$died)
  exposure <- sum(st$I)
  if (total_left == 0 && (is.null(fixed$recov_rate) || is.null(fixed$death_rate))) {
    stop("No infected recovered or died in the records, so the exit rates cannot be ",
         "estimated; hold `recov_rate` and `death_rate` in `fixed`.", call. = FALSE)
  }
  if (total_left > 0 && total_left == exposure &&
      (is.null(fixed$recov_rate) || is.null(fixed$death_rate))) {
    stop("Every infected left within one step in the records, so the exit rates have no ",
         "finite estimate; hold `recov_rate` and `death_rate` in `fixed`.", call. = FALSE)
  }
  p_exit <- total_left / exposure
  q_death <- if (total_left > 0) total_died / total_left else 0
  exit_rate <- -log1p(-p_exit)
  start <- c(trans_rate = NA, dispersion = 1, recov_rate = (1 - q_death) * exit_rate,
             death_rate = q_death * exit_rate)
  pressure <- sum((st$S - st$vaccinated) * st$I)
  start[["trans_rate"]] <- max(sum(st$infected), 0.5) / max(pressure, 1)
  boundary <- character()
  if (is.null(fixed$death_rate) && total_died == 0 && total_left > 0) {
    boundary["death_rate"] <- "no leaver died"
  }
  if (is.null(fixed$recov_rate) && total_died == total_left && total_left > 0) {
    boundary["recov_rate"] <- "every leaver died"
  }
  if (is.null(fixed$trans_rate) && sum(st$infected) == 0) {
    stop("No new infection in the records, so `trans_rate` cannot be estimated; hold it ",
         "in `fixed`.", call. = FALSE)
  }
  list(type = "records", loglik = function(p) exits(p) + infections(p), start = start,
       # With both exit rates free their closed forms are the optimum.
       closed_form = is.null(fixed$recov_rate) && is.null(fixed$death_rate),
       boundary = boundary, nobs = nrow(st))
}

# The forward algorithm's log-likelihood of case counts.
cases_model <- function(read, fixed) {
  if (!read$observed_deaths && is.null(fixed$recov_rate) && is.null(fixed$death_rate)) {
    stop("Without death counts the data cannot tell recoveries from deaths: hold ",
         "`death_rate` or `recov_rate` in `fixed`, e.g. fixed = list(death_rate = 0.01).",
         call. = FALSE)
  }
  counts <- read$counts
  if (is.null(fixed$trans_rate) && sum(counts$infections) == 0) {
    stop("No new infection in the counts, so `trans_rate` cannot be estimated; hold it ",
         "in `fixed`.", call. = FALSE)
  }
  loglik <- function(p) forward_pass(read, p, keep = 0L)$loglik
  exit_rate <- 0.3
  held <- c(fixed$recov_rate, fixed$death_rate)
  if (length(held) == 1) exit_rate <- max(exit_rate, 2 * held)
  q_death <- if (read$observed_deaths && sum(counts$infections) > 0) {
    min(0.9, max(0.01, sum(counts$deaths) / (read$I0 + sum(counts$infections))))
  } else {
    0.1
  }
  # A rough path of the infecteds at the starting exit rate gives a
  # starting transmission rate.
  p_exit <- -expm1(-exit_rate)
  I <- Reduce(function(i, n) i * (1 - p_exit) + n, counts$infections, accumulate = TRUE,
              read$I0)
  S <- read$S0 - c(0, cumsum(counts$infections + counts$vaccinations))
  pressure <- sum((S[-length(S)] - counts$vaccinations) * I[-length(I)])
  start <- c(trans_rate = max(sum(counts$infections), 0.5) / max(pressure, 1),
             dispersion = 1, recov_rate = (1 - q_death) * exit_rate,
             death_rate = q_death * exit_rate)
  boundary <- character()
  if (read$observed_deaths && is.null(fixed$death_rate) && sum(counts$deaths) == 0) {
    boundary["death_rate"] <- "no death was counted"
  }
  list(type = "cases", loglik = loglik, start = start, closed_form = FALSE,
       boundary = boundary, nobs = length(counts$infections))
}

forward_outcomes <- c("done", "no memory", "interrupted")

forward_pass <- function(read, p, keep, fun = "fit_epidemic") {
  out <- .Call(forward_loglik_call, read$counts,
               c(read$S0, read$I0, read$support),
               as.double(p[fit_parameters]), keep)
  outcome <- forward_outcomes[out$status + 1L]
  if (outcome == "interrupted") {
    stop(sprintf("%s() was interrupted; no likelihood was computed.", fun), call. = FALSE)
  }
  if (outcome == "no memory") {
    stop(sprintf("Could not allocate the forward algorithm's distribution of %d infecteds.",
                 read$support + 1L), call. = FALSE)
  }
  out
}

# Bounds of the log parameters for the optimiser; a dispersion at its top
# counts as the Poisson limit.
log_lower <- log(1e-12)
log_upper <- c(trans_rate = log(1e6), dispersion = log(1e10), recov_rate = log(1e3),
               death_rate = log(1e3))
poisson_dispersion <- 1e7

# Maximises model$loglik over the log of the parameters in `free`, the rest
# held at their values in `p`.
maximise <- function(model, p, free, rel_tol = 1e-12) {
  if (!length(free)) return(list(p = p, loglik = model$loglik(p), code = 0L,
                                 message = "nothing to optimise", iterations = 0L))
  objective <- function(theta) {
    q <- p
    q[free] <- exp(theta)
    value <- -model$loglik(q)
    if (is.na(value)) Inf else min(value, .Machine$double.xmax)
  }
  start <- pmin(pmax(log(p[free]), log_lower), log_upper[free])
  opt <- stats::nlminb(start, objective, lower = log_lower, upper = log_upper[free],
                       control = list(eval.max = 400, iter.max = 300, rel.tol = rel_tol))
  p[free] <- exp(opt$par)
  list(p = p, loglik = -opt$objective, code = opt$convergence, message = opt$message,
       iterations = opt$iterations)
}

fit_model <- function(model, fixed) {
  p <- model$start
  for (nm in names(fixed)) p[[nm]] <- fixed[[nm]]
  estimated <- setdiff(fit_parameters, names(fixed))
  boundary <- model$boundary
  for (nm in names(boundary)) p[[nm]] <- 0
  numeric_free <- setdiff(estimated, names(boundary))
  if (model$closed_form) numeric_free <- setdiff(numeric_free, c("recov_rate", "death_rate"))

  if ("dispersion" %in% numeric_free) {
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
    if (best$loglik <= poisson$loglik + 1e-8 || best$p[["dispersion"]] >= poisson_dispersion) {
      best <- poisson
      boundary["dispersion"] <- "near-Poisson limit: the data show no overdispersion"
    }
  } else {
    best <- maximise(model, p, numeric_free)
  }
  # A rate that the optimiser drives below one event in a million steps is
  # the data saying 0 (short case counts, for one, may show no sign of
  # recoveries); the likelihood is flat there.
  at_zero <- setdiff(numeric_free[best$p[numeric_free] < 1e-6], c(names(boundary), "dispersion"))
  if (length(at_zero)) {
    p <- best$p
    p[at_zero] <- 0
    boundary[at_zero] <- "the estimate runs to 0"
    best <- maximise(model, p, setdiff(numeric_free, names(boundary)))
  }
  p <- best$p
  interior <- setdiff(estimated, names(boundary))
  vcov_log <- observed_information_inverse(model, p, interior)
  vcov <- matrix(NA_real_, length(estimated), length(estimated),
                 dimnames = list(estimated, estimated))
  if (length(interior)) {
    jacobian <- diag(p[interior], length(interior))
    vcov[interior, interior] <- jacobian %*% vcov_log %*% jacobian
  }
  list(coefficients = p[estimated], parameters = p, fixed = fixed, boundary = boundary,
       vcov = vcov, vcov_log = vcov_log, loglik = model$loglik(p), df = length(estimated),
       model = model,
       convergence = list(code = best$code, message = best$message,
                          iterations = best$iterations))
}

# The inverse of the numerical Hessian of -loglik in the log parameters;
# NA when it is not positive definite (a flat or ridge-shaped likelihood).
observed_information_inverse <- function(model, p, free) {
  if (!length(free)) return(matrix(numeric(0), 0, 0))
  objective <- function(theta) {
    q <- p
    q[free] <- exp(theta)
    -model$loglik(q)
  }
  hessian <- stats::optimHess(log(p[free]), objective,
                              control = list(ndeps = rep(1e-4, length(free))))
  hessian <- (hessian + t(hessian)) / 2
  out <- tryCatch({
    if (any(!is.finite(hessian))) stop("not finite")
    ev <- eigen(hessian, symmetric = TRUE, only.values = TRUE)$values
    if (min(ev) <= 1e-10 * max(abs(ev), 1)) stop("not positive definite")
    solve(hessian)
  }, error = function(e) matrix(NA_real_, length(free), length(free)))
  dimnames(out) <- list(free, free)
  out
}

#' Rates of a fitted or a given model for the package's other functions
#'
#' `model =` in [simulate_epidemic()], [evaluate_policies()],
#' [evaluate_adaptive()] and [optimal_policy()] takes a `tivra_fit` or a
#' named list with `trans_rate`, `dispersion`, `recov_rate` and `death_rate`
#' and supplies those four arguments.  A dispersion of `Inf` (the
#' near-Poisson limit of a fit) becomes the largest dispersion the rest of
#' the package accepts, with a message.
#'
#' @param model A `tivra_fit` or a named list of the four rates.
#' @return A named list of the four rates.
#' @examples
#' model_rates(list(trans_rate = 0.01, dispersion = Inf, recov_rate = 0.3,
#'                  death_rate = 0.05))
#' @export
model_rates <- function(model) rates_of(model, "model")

# The four rates of a fit or a list, checked, with errors that name `name`.
rates_of <- function(model, name) {
  rates <- if (inherits(model, "tivra_fit")) as.list(model$parameters) else model
  if (!is.list(rates) || is.null(names(rates)) || !all(fit_parameters %in% names(rates))) {
    fail(name, paste("a `tivra_fit` or a named list with", paste0(
      "`", fit_parameters, "`", collapse = ", ")), model)
  }
  rates <- tryCatch(check_fixed(rates[fit_parameters], name), error = function(e) {
    stop(sprintf("`%s` holds a bad rate: %s", name, conditionMessage(e)), call. = FALSE)
  })
  if (identical(as.double(rates$dispersion), Inf)) {
    message(sprintf(paste0("The model's dispersion is Inf (Poisson contacts); using %g, ",
                           "the largest dispersion the simulator and solvers accept."),
                    max_dispersion))
    rates$dispersion <- max_dispersion
  }
  rates
}

# Fills the four rate arguments of the calling function from `model`; an
# exported function calls it first, as `use_model(model, environment())`.
use_model <- function(model, env) {
  if (is.null(model)) return(invisible())
  rates <- model_rates(model)
  for (nm in fit_parameters) {
    if (!eval(call("missing", as.name(nm)), env)) {
      stop(sprintf("`model` and `%s` cannot both be given; drop one of them.", nm),
           call. = FALSE)
    }
  }
  for (nm in fit_parameters) assign(nm, rates[[nm]], envir = env)
  invisible()
}

#' Distribution of the current infecteds given the data
#'
#' With case counts the infecteds are hidden; the forward algorithm of
#' [fit_epidemic()] gives their distribution at every time point given the
#' counts up to it.  With complete records it is a point mass at the
#' recorded count.
#'
#' @param fit A `tivra_fit`, or a named list of the four rates.
#' @param data Case counts or complete records; by default those of the fit.
#' @param S0,I0 The start of case counts, as in [fit_epidemic()].
#' @param at `"last"` for the last time point, `"all"` for every one.
#' @return For `"last"`, a data frame with columns `I` and `probability`,
#'   attributes `S` (the susceptibles then), `time` and, for counts with
#'   dates, `date`.  For `"all"`, a matrix of probabilities with one row per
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
                                  at = c("last", "all")) {
  at <- check_choice(at, "at", c("last", "all"))
  # The forward algorithm takes the Poisson limit as it is.
  rates <- if (inherits(fit, "tivra_fit")) as.list(fit$parameters) else
    suppressMessages(rates_of(fit, "fit"))
  if (is.null(data)) {
    if (!inherits(fit, "tivra_fit")) stop("`data` must be given with a list of rates.",
                                         call. = FALSE)
    read <- fit$data
    type <- fit$type
  } else if (is.data.frame(data) && all(c("S", "I") %in% names(data))) {
    read <- read_records(data)
    type <- "records"
  } else {
    read <- read_cases(data, S0, I0, "infected_distribution")
    type <- "cases"
  }
  if (type == "records") {
    if (nrow(read$starts) > 1) stop("`data` must be one path here.", call. = FALSE)
    st <- read$steps
    I <- c(st$I, st$I[nrow(st)] - st$left[nrow(st)] + st$infected[nrow(st)])
    S <- c(st$S, st$S[nrow(st)] - st$vaccinated[nrow(st)] - st$infected[nrow(st)])
    probs <- matrix(0, length(I), max(I) + 1L)
    probs[cbind(seq_along(I), I + 1L)] <- 1
    if (at == "last") probs <- probs[length(I), , drop = FALSE]
  } else {
    steps <- length(read$counts$infections)
    if (at == "all" && (steps + 1) * (read$support + 1) > int_max) {
      stop(sprintf(paste0("`at = \"all\"` would need a matrix of %s probabilities (time points ",
                          "by numbers of infecteds), more than %d; use `at = \"last\"`."),
                   format((steps + 1) * (read$support + 1)), int_max), call. = FALSE)
    }
    out <- forward_pass(read, unlist(rates), keep = if (at == "all") 2L else 1L,
                        fun = "infected_distribution")
    check_possible_counts(out$loglik, read, rates)
    probs <- if (at == "all") t(out$distribution) else matrix(out$distribution, 1)
    S <- read$S0 - c(0, cumsum(read$counts$infections + read$counts$vaccinations))
  }
  time <- length(S) - 1L
  dates <- data_dates(read)
  if (at == "all") {
    dimnames(probs) <- list(time = 0:time, I = seq_len(ncol(probs)) - 1L)
    attr(probs, "date") <- dates
    return(probs)
  }
  structure(data.frame(I = seq_len(ncol(probs)) - 1L, probability = probs[1, ]),
            S = S[time + 1L], time = time, date = dates[time + 1L])
}

#' Parameter sets that the data allow
#'
#' Draws parameter sets from the sampling distribution of a fit's estimates:
#' a normal on the scale of the log parameters with the fit's inverse
#' observed information (`"normal"`), or refits to data simulated from the
#' fit with the same start and number of steps (`"bootstrap"`, complete
#' records without vaccinations in the data only).  Fixed parameters and
#' those on the edge of their range keep their value; a dispersion of `Inf`
#' becomes the largest usable dispersion, so that the table goes straight to
#' [sweep_scenarios()] as its `scenarios`.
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
  p <- fit$parameters
  if (is.infinite(p[["dispersion"]])) p[["dispersion"]] <- max_dispersion
  draws <- matrix(p, n, length(p), byrow = TRUE, dimnames = list(NULL, fit_parameters))
  if (method == "normal") {
    free <- rownames(fit$vcov_log)
    if (length(free)) {
      if (anyNA(fit$vcov_log)) {
        stop("The fit has no finite standard errors (its observed information is ",
             "singular), so its estimates' distribution cannot be drawn from.", call. = FALSE)
      }
      root <- chol(fit$vcov_log)
      z <- matrix(stats::rnorm(n * length(free)), n)
      draws[, free] <- exp(sweep(z %*% root, 2, log(p[free]), "+"))
    }
  } else {
    if (fit$type != "records" || any(fit$data$steps$vaccinated > 0)) {
      stop("The bootstrap needs complete records without vaccinations; use ",
           "`method = \"normal\"`.", call. = FALSE)
    }
    starts <- fit$data$starts
    fixed <- fit$fixed
    for (k in seq_len(n)) {
      paths <- lapply(seq_len(nrow(starts)), function(j) {
        suppressMessages(simulate_epidemic(starts$S0[j], starts$I0[j], starts$T[j],
                                           model = fit))
      })
      refit <- tryCatch(fit_epidemic(paths, fixed = fixed), error = function(e) NULL)
      if (is.null(refit)) {
        draws[k, ] <- NA
        next
      }
      q <- refit$parameters
      if (is.infinite(q[["dispersion"]])) q[["dispersion"]] <- max_dispersion
      draws[k, ] <- q
    }
    if (anyNA(draws)) {
      warning(sprintf("%d of %d bootstrap refits failed (data too thin to estimate); ",
                      sum(is.na(draws[, 1])), n), "their rows are NA.", call. = FALSE)
    }
  }
  as.data.frame(draws)
}
