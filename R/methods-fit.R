#' Methods for fitted epidemic models
#'
#' A `tivra_fit` answers R's model generics the way a `glm` does.
#' `coef()` gives the estimated parameters (with `complete = TRUE` the fixed
#' ones too), `vcov()` their covariance from the observed information by the
#' delta method (`NA` for a parameter on the edge of its range), `logLik()`
#' the maximised log-likelihood with the number of estimated parameters as
#' its `df` (so [AIC()] and [BIC()] work), and `nobs()` the number of steps
#' in the data.  `confint()` gives profile-likelihood intervals: each end is
#' where twice the drop of the log-likelihood, maximised over the other
#' estimated parameters, reaches the chi-squared quantile of `level` with one
#' degree of freedom; an interval that runs to the edge of the range ends at
#' 0 or `Inf` (or at a bound of the fit's `bounds`).  A profile refits the
#' model at every point it tries, so it can take many times the fit: the
#' profiles of the parameters run side by side on up to `cores` processes,
#' with the same results as one after another, and `progress` reports them;
#' `summary()` says when it computes them.  `method = "wald"` gives the
#' intervals of the normal on the log scale instead, which cost nothing to
#' compute.
#'
#' @param object,x A `tivra_fit` from [fit_epidemic()], or for the `print()`
#'   method of the summary, a `summary.tivra_fit`.
#' @param complete Whether `coef()` includes the fixed parameters.
#' @param parm Parameters to give intervals for, by name or position among
#'   the estimated ones; all by default.
#' @param level Confidence level.
#' @param method `"profile"` or `"wald"`.
#' @param cores The number of processes that profile the parameters side by
#'   side (forked, on unix-alikes only); by default as many as there are
#'   parameters, up to 4 and the cores this process may use.  The intervals
#'   are the same whatever the number.
#' @param progress Whether `confint()` reports each profile as it ends:
#'   through \pkg{progressr} when it is installed (and a handler is set), and
#'   on the console.
#' @param intervals For `summary()`, the `method` of its intervals.
#' @param ... Unused, but for `summary()`, which passes `cores` and
#'   `progress` on to `confint()`.
#' @return `summary()` returns a `summary.tivra_fit`: a list with the table
#'   `coefficients` (estimate, standard error, interval ends, and a note for
#'   the parameters on the edge of their range), `fixed`, `bounds`, `loglik`,
#'   `aic`, `nobs`, `type`, `convergence`, `notes` (the lines `print()` of the
#'   fit shows on the parameters on the edge of their range and, unless it
#'   converged, on its convergence, with what to do: a character vector,
#'   empty for a clean fit) and `level`, and the epidemic's
#'   numbers `R0`, `generation_time`, `doubling_time`, `R_today` and
#'   `fatality`, each `c(estimate, lower, upper)` (see [epi_numbers]).
#' @examples
#' set.seed(2)
#' paths <- replicate_epidemics(3, S0 = 300, I0 = 5, T = 30, trans_rate = 0.004,
#'                              dispersion = 2, recov_rate = 0.25,
#'                              death_rate = 0.05)
#' fit <- fit_epidemic(paths)
#' coef(fit)
#' sqrt(diag(vcov(fit)))
#' confint(fit, "trans_rate")
#' AIC(fit)
#' summary(fit)
#' @name tivra_fit-methods
#' @importFrom stats coef confint logLik nobs simulate vcov
NULL

#' @rdname tivra_fit-methods
#' @export
coef.tivra_fit <- function(object, complete = FALSE, ...) {
  if (check_flag(complete, "complete")) object$parameters else object$coefficients
}

#' @rdname tivra_fit-methods
#' @export
vcov.tivra_fit <- function(object, ...) object$vcov

#' @rdname tivra_fit-methods
#' @export
logLik.tivra_fit <- function(object, ...) {
  structure(object$loglik, df = object$df, nobs = object$nobs, class = "logLik")
}

#' @rdname tivra_fit-methods
#' @export
nobs.tivra_fit <- function(object, ...) object$nobs

#' @rdname tivra_fit-methods
#' @export
confint.tivra_fit <- function(object, parm, level = 0.95, method = c("profile", "wald"),
                              cores = profile_cores(), progress = interactive(), ...) {
  level <- check_level(level)
  method <- check_choice(method, "method", c("profile", "wald"))
  cores <- check_whole(cores, "cores", 1L, 1024L)
  progress <- check_flag(progress, "progress")
  estimated <- names(object$coefficients)
  if (missing(parm)) parm <- estimated
  if (is.numeric(parm)) parm <- estimated[parm]
  if (!is.character(parm) || anyNA(parm) || !all(parm %in% estimated)) {
    fail("parm", if (length(estimated)) paste("names among the estimated parameters,",
                                              paste0("`", estimated, "`", collapse = ", "))
         else "empty: the fit estimated nothing", parm)
  }
  if (anyDuplicated(parm)) {
    stop_argument("parm", sprintf("`parm` must name each parameter at most once; %s is repeated.",
                                  paste0("`", unique(parm[duplicated(parm)]), "`",
                                         collapse = ", ")))
  }
  ends <- if (method == "wald") {
    lapply(parm, function(nm) wald_interval(object, nm, level))
  } else {
    with_interrupts(profile_intervals(object, parm, level, cores, progress), "confint",
                    "interval")
  }
  ends <- matrix(as.double(unlist(ends)), ncol = 2, byrow = TRUE)
  pct <- paste(format(100 * c((1 - level) / 2, (1 + level) / 2), trim = TRUE,
                      digits = 3), "%")
  dimnames(ends) <- list(parm, pct)
  ends
}

fit_source <- function(x) data_source(x$data, x$nobs)

fixed_line <- function(fixed) {
  if (!length(fixed)) return(character())
  paste("Fixed: ", paste(sprintf("%s = %s", names(fixed),
                                 vapply(fixed, fmt_num, "")), collapse = ", "))
}

bounds_line <- function(bounds) {
  if (!length(bounds)) return(character())
  paste("Bounds:", paste(sprintf("%s in [%s, %s]", names(bounds),
                                 vapply(bounds, function(b) fmt_num(b[1]), ""),
                                 vapply(bounds, function(b) fmt_num(b[2]), "")),
                         collapse = ", "))
}

boundary_lines <- function(boundary, parameters) {
  if (!length(boundary)) return(character())
  sprintf("Note:   %s = %s (%s)", names(boundary),
          vapply(names(boundary), function(nm) fmt_num(parameters[[nm]]), ""), boundary)
}

# The verdict line, and what to do when the optimum is not a proper one.
convergence_lines <- function(conv) {
  if (is.null(conv$verdict)) {
    return(if (conv$code == 0) "converged" else paste("did not converge:", conv$message))
  }
  if (conv$verdict == "converged") return("converged")
  c(sprintf("%s: %s.", if (conv$verdict == "degenerate") "DEGENERATE OPTIMUM" else
    "NOT CONVERGED", conv$reason),
    if (nzchar(conv$advice)) sprintf("What to do: %s.", conv$advice))
}

#' @rdname tivra_fit-methods
#' @export
print.tivra_fit <- function(x, ...) {
  cat_lines(paste("<tivra_fit> maximum likelihood from", fit_source(x)))
  print(signif(x$coefficients, 5))
  verdict <- convergence_lines(x$convergence)
  cat_lines(fixed_line(x$fixed), bounds_line(x$bounds),
            boundary_lines(x$boundary, x$parameters),
            sprintf("log-likelihood %s on %s; %s", format(x$loglik, digits = 7),
                    count_of(x$df, "parameter"), if (verdict[1] == "converged") "converged"
                    else "see below"),
            if (verdict[1] != "converged") verdict)
  invisible(x)
}

#' @rdname tivra_fit-methods
#' @export
summary.tivra_fit <- function(object, level = 0.95, intervals = c("profile", "wald"), ...) {
  intervals <- check_choice(intervals, "intervals", c("profile", "wald"))
  est <- object$coefficients
  se <- sqrt(pmax(diag(object$vcov), 0))
  if (intervals == "profile" && length(est)) {
    message(sprintf(paste("Computing profile-likelihood intervals for %s (a refit at every",
                          "point, often many times the fit's time); summary(fit,",
                          "intervals = \"wald\") gives the quick Wald intervals instead."),
                    count_of(length(est), "parameter")))
  }
  ci <- confint(object, level = level, method = intervals, ...)
  table <- data.frame(estimate = est, std_error = se, lower = ci[, 1], upper = ci[, 2],
                      note = unname(ifelse(is.na(object$boundary[names(est)]), "",
                                           object$boundary[names(est)])),
                      row.names = names(est))
  verdict <- convergence_lines(object$convergence)
  notes <- c(boundary_lines(object$boundary, object$parameters),
             if (verdict[1] != "converged") verdict)
  structure(c(list(coefficients = table, fixed = object$fixed, bounds = object$bounds,
                   loglik = object$loglik, aic = stats::AIC(object), nobs = object$nobs,
                   source = fit_source(object), convergence = object$convergence,
                   notes = notes, level = level, intervals = intervals),
              epi_numbers(object, level)),
            class = "summary.tivra_fit")
}

#' @rdname tivra_fit-methods
#' @export
print.summary.tivra_fit <- function(x, ...) {
  cat_lines(paste("Maximum likelihood fit of the epidemic model to", x$source))
  tab <- x$coefficients
  shown <- data.frame(Estimate = signif(tab$estimate, 4), `Std. Error` = signif(tab$std_error, 3),
                      lower = signif(tab$lower, 4), upper = signif(tab$upper, 4),
                      check.names = FALSE, row.names = rownames(tab))
  names(shown)[3:4] <- sprintf("%s %s%%", c("lower", "upper"),
                               format(100 * x$level, digits = 3))
  print(shown)
  cat_lines(sprintf("(%s intervals)", if (x$intervals == "profile") "profile-likelihood" else
    "Wald, on the log scale"))
  notes <- tab$note != ""
  if (any(notes)) cat_lines(sprintf("Note:   %s on the edge: %s", rownames(tab)[notes],
                                    tab$note[notes]))
  verdict <- convergence_lines(x$convergence)
  cat_lines(fixed_line(x$fixed), bounds_line(x$bounds),
            sprintf("log-likelihood %s, AIC %s, %s; %s", format(x$loglik, digits = 7),
                    format(x$aic, digits = 7), count_of(x$nobs, "step"),
                    if (verdict[1] == "converged") "converged" else "see below"),
            if (verdict[1] != "converged") verdict)
  cat_lines(epi_lines(x, x$level))
  invisible(x)
}

#' Simulate epidemics from a fitted model
#'
#' Draws paths of [simulate_epidemic()] with the fitted parameters, from the
#' start of the (first) path of the data and over as many time points, or as
#' given in `...`.  Vaccination follows the arguments in `...` (none by
#' default), not the vaccinations recorded in the data.
#'
#' @param object A `tivra_fit`.
#' @param nsim Number of paths, a whole number at least 1.
#' @param seed `NULL`, or a seed for [set.seed()] before the draws.
#' @param ... Further arguments of [simulate_epidemic()], such as `T`,
#'   `vac_frac` or the costs.
#' @return A `tivra_paths` of [replicate_epidemics()].
#' @examples
#' set.seed(2)
#' path <- simulate_epidemic(S0 = 200, I0 = 4, T = 30, trans_rate = 0.006,
#'                           dispersion = 2, recov_rate = 0.25, death_rate = 0.05)
#' fit <- fit_epidemic(path)
#' summary(simulate(fit, nsim = 20, seed = 1))
#' @export
simulate.tivra_fit <- function(object, nsim = 1, seed = NULL, ...) {
  nsim <- check_whole(nsim, "nsim", 1)
  if (!is.null(seed)) set.seed(seed)
  # From the start of the data a fit with change points changes contacts
  # where it found them.
  changes <- fitted_contacts(object)
  model <- if (is.null(changes)) object else as.list(object$parameters[fit_parameters])
  args <- c(fit_start(object), if (!is.null(changes)) list(contacts = changes), list(...))
  args <- args[!duplicated(names(args), fromLast = TRUE)]
  with_interrupts(suppressMessages(do.call(replicate_epidemics,
                                           c(list(nsim, model = model), args))),
                  "simulate", "path")
}

# The steps of the data that the diagnostics describe: their time (the
# time point at the end of the step), their date when the data had dates,
# and for complete records the path each belongs to.
fit_steps <- function(fit) {
  steps <- step_times(fit$data)
  if (length(fit$data$date) == nrow(steps)) steps$date <- fit$data$date
  if (length(fit$data$day) == nrow(steps)) steps$day <- fit$data$day
  steps
}

# The probability under the law of a count at least as extreme as x: twice
# the smaller tail that includes x, at most 1.
extreme_prob <- function(law) pmin(1, 2 * pmin(law[, "below"], law[, "above"]) + 2 * law[, "at"])

#' One-step-ahead predictions and residuals of a fit
#'
#' `predict()` gives, for every step of the data, the law of its count
#' under the fitted model given what came before it.  For case counts that
#' is the exact one-step-ahead predictive law of the forward algorithm: the
#' new infections (and new deaths, when death counts were fitted) of each
#' step given all the counts of the steps before it, a mixture of binomials
#' over the distribution of the hidden infecteds, with no sampling.  When
#' the counts leave the susceptibles hidden (reported cases, counts of the
#' ill, steps not observed) it is a mixture over the joint law of (I, S): a
#' reported count is Bin(S - u, p_inf(I) reporting) given the state, a
#' count of the ill Bin(I', reporting) given the infecteds I' after the
#' step; a step not observed has `NA` throughout.  For
#' complete records the state before each step is known and the law is
#' given it: the new infections are binomial with the unvaccinated
#' susceptibles as trials and `p_inf(I)` as probability, the new deaths
#' binomial with the infecteds as trials and probability `(1 -
#' exp(-(recov_rate + death_rate))) death_rate / (recov_rate + death_rate)`.
#'
#' `residuals()` gives the randomised quantile residuals of Dunn and Smyth
#' (1996): with F the law's distribution function and x the observed count,
#' `qnorm(u)` for u drawn uniformly between `F(x - 1)` and `F(x)`.  Under the
#' model they are independent standard normals, so a run of large
#' residuals of one sign shows where the model misses the data.  The draws
#' come from R's generator: `set.seed()` makes them reproducible.  A count
#' that the fit deems impossible gives `-Inf` or `Inf`; steps after it have
#' no law given the data and give `NA`.
#'
#' @param object A `tivra_fit` from [fit_epidemic()].
#' @param level Coverage of the interval `lower` to `upper`.
#' @param count `"infections"`, `"deaths"` (when deaths were fitted: death
#'   counts, or complete records), `"infected"` (counts of the ill) or
#'   `"recoveries"` (when recoveries were counted); by default the fit's
#'   main count.
#' @param ... Unused.
#' @return `predict()` returns a data frame with one row per step: `time`
#'   (the time point at the end of the step), `date` when the data had
#'   dates, `path` for complete records of several paths, then `observed`
#'   (the new infections), `mean`, `lower` and `upper` (the quantiles at
#'   `(1 - level) / 2` and `(1 + level) / 2`, each the least count whose
#'   distribution function reaches it, as [qbinom()] defines them),
#'   `probability` (that of the observed count) and `p_value`: the
#'   probability of a count at least as extreme as the observed, taken as
#'   twice the smaller of P(X <= x) and P(X >= x), at most 1.  With deaths
#'   the same columns follow for them, prefixed `deaths_`, and with
#'   recoveries counted for those, prefixed `recoveries_`.  `residuals()`
#'   returns a numeric vector with one residual per step.
#' @references Dunn, P. K. and Smyth, G. K. (1996). Randomized quantile
#'   residuals. *Journal of Computational and Graphical Statistics* 5,
#'   236-244.
#' @seealso [plot.tivra_fit()], which draws the predictions with the data.
#' @examples
#' set.seed(31)
#' outbreak <- simulate_epidemic(S0 = 195, I0 = 5, T = 20, trans_rate = 0.003,
#'                               dispersion = 1, recov_rate = 0.25, death_rate = 0.05)
#' fit <- fit_epidemic(case_counts(outbreak), fixed = list(recov_rate = 0.25))
#' head(predict(fit))
#' set.seed(1)
#' round(residuals(fit), 2)
#' @name predict.tivra_fit
#' @importFrom stats predict residuals
NULL

#' @rdname predict.tivra_fit
#' @export
predict.tivra_fit <- function(object, level = 0.95, ...) {
  level <- check_level(level)
  laws <- with_interrupts(one_step_laws(object, c(1 - level, 1 + level) / 2), "predict",
                          "prediction")
  table <- fit_steps(object)
  for (what in names(laws)) {
    law <- laws[[what]]
    columns <- data.frame(observed = as.integer(law[, "observed"]), mean = law[, "mean"],
                          lower = law[, "q1"], upper = law[, "q2"], probability = law[, "at"],
                          p_value = extreme_prob(law))
    # Every count but the main one is named by its kind.
    if (what != names(laws)[1]) names(columns) <- paste0(what, "_", names(columns))
    table <- cbind(table, columns)
  }
  attr(table, "level") <- level
  table
}

#' @rdname predict.tivra_fit
#' @export
residuals.tivra_fit <- function(object, count = c("infections", "deaths", "infected",
                                                 "recoveries"), ...) {
  main <- observed_count(object$data)$column
  if (missing(count)) count <- main
  count <- check_choice(count, "count", c("infections", "deaths", "infected", "recoveries"))
  law <- one_step_laws(object, numeric(0))[[count]]
  if (is.null(law)) {
    stop_argument("count",
                  sprintf("`count` is \"%s\" but the fit had no %s counts; use \"%s\"%s.", count,
                 c(infections = "case", deaths = "death", infected = "ill",
                   recoveries = "recovery")[[count]],
                 main,
                 if (isTRUE(object$data$observed_deaths)) " or \"deaths\"" else ""))
  }
  v <- stats::runif(nrow(law))
  # u and 1 - u from their own tails, so that a count far in the upper tail
  # keeps its residual finite.
  u <- law[, "below"] + v * law[, "at"]
  upper_u <- law[, "above"] + (1 - v) * law[, "at"]
  unname(ifelse(u <= upper_u, stats::qnorm(u), -stats::qnorm(upper_u)))
}

# The bands of the fit's plot for the first path of the data: new cases,
# cumulative cases (with the I0 at the start) and new deaths when deaths
# were fitted.  Each panel holds x, the observed counts, a centre and the
# band's ends; `outside` marks the counts beyond the band.
fit_panels <- function(fit, type, nsim, level) {
  steps <- fit_steps(fit)
  first <- if (is.null(steps$path)) rep(TRUE, nrow(steps)) else steps$path == 1
  x <- if (!is.null(steps$date)) steps$date[first] else if (!is.null(steps$day))
    steps$day[first] else steps$time[first]
  start <- fit_start(fit)
  probs <- c(1 - level, 1 + level) / 2
  laws <- lapply(one_step_laws(fit, probs), function(law) law[first, , drop = FALSE])
  primary <- laws[[1]]
  n_steps <- nrow(primary)
  count <- observed_count(fit$data)
  # A sum over the steps means something for new cases all observed only.
  summed <- count$cumulative && !anyNA(primary[, "observed"])
  before <- start$I0 + c(0, cumsum(primary[, "observed"]))[seq_len(n_steps)]
  observed <- list(cases = primary[, "observed"],
                   cumulative = if (summed) before + primary[, "observed"],
                   deaths = if (!is.null(laws$deaths)) laws$deaths[, "observed"],
                   recoveries = if (!is.null(laws$recoveries)) laws$recoveries[, "observed"])
  note <- NULL
  band_of <- function(values) {
    if (is.null(values)) return(NULL)
    if (!ncol(values)) return(matrix(NA_real_, n_steps, 3))
    t(apply(values, 1, quantile, probs = c(0.5, probs), names = FALSE, type = 1))
  }
  cumulative_title <- "Cumulative cases"
  cumulative_key <- NULL
  if (type == "predictive") {
    # Each day's law re-based on the cases so far would hug the data
    # whatever the fit; the cumulative count needs its law from the start.
    from_start <- if (summed) {
      surviving_simulations(fit, nsim, rep(0L, n_steps))$counts$cumulative
    }
    band <- list(cases = primary[, c("mean", "q1", "q2")],
                 cumulative = band_of(from_start),
                 deaths = if (!is.null(laws$deaths)) laws$deaths[, c("mean", "q1", "q2")],
                 recoveries = if (!is.null(laws$recoveries)) {
                   laws$recoveries[, c("mean", "q1", "q2")]
                 })
    cumulative_title <- "Cumulative cases, simulated from the start"
    cumulative_key <- sprintf("line: median, band: %s of %s from the start", fmt_pct(level),
                              count_of(nsim, "simulated epidemic"))
    centre_text <- "one-step-ahead mean"
    band_text <- sprintf("%s one-step-ahead interval", fmt_pct(level))
  } else {
    sims <- surviving_simulations(fit, nsim, observed$cases)
    note <- sims$note
    band <- lapply(sims$counts[names(observed)], band_of)
    centre_text <- "median of the simulations"
    band_text <- sprintf("%s of %s", fmt_pct(level), count_of(sims$kept, "simulated epidemic"))
  }
  reported <- !is.na(fit$parameters["reporting"]) && fit$parameters[["reporting"]] < 1
  titles <- c(cases = if (reported) count$reported_title else count$title,
              cumulative = sub("cases", if (reported) "reported cases" else "cases",
                               cumulative_title, fixed = TRUE),
              deaths = "New deaths per step", recoveries = "New recoveries per step")
  panels <- lapply(names(observed)[!vapply(observed, is.null, TRUE)], function(what) {
    b <- band[[what]]
    values <- c(observed[[what]], b)
    list(title = titles[[what]], key = if (what == "cumulative") cumulative_key,
         x = x, observed = observed[[what]], centre = b[, 1],
         lower = b[, 2], upper = b[, 3],
         outside = !is.na(b[, 2]) & !is.na(observed[[what]]) &
           (observed[[what]] < b[, 2] | observed[[what]] > b[, 3]),
         ylim = range(0, 1, values, finite = TRUE),
         colour = "firebrick")
  })
  list(panels = panels, centre_text = centre_text, band_text = band_text, note = note,
       xlab = if (!is.null(steps$date)) "date" else if (!is.null(steps$day)) "day" else
         "time step")
}

# Epidemics simulated from the fit that had not died out before the step of
# the last observed case (infecteds at its start), drawn in rounds of `nsim`
# until `nsim` are kept or 20 rounds are spent.  Their new cases, cumulative
# cases, new deaths and new recoveries per step, one column per epidemic.
surviving_simulations <- function(fit, nsim, cases) {
  start <- fit_start(fit)
  last_case <- if (any(cases > 0, na.rm = TRUE)) max(which(cases > 0)) else 0L
  rounds <- 20L
  kept <- list()
  n_kept <- 0L
  tried <- 0L
  while (n_kept < nsim && tried < rounds * nsim) {
    paths <- simulate(fit, nsim)
    tried <- tried + nsim
    I <- matrix(paths$I, nrow = start$T)
    # The exposed will fall ill too.
    if (!is.null(paths$E)) I <- I + matrix(paths$E, nrow = start$T)
    alive <- if (last_case > 0) I[last_case, ] > 0 else rep(TRUE, nsim)
    take <- which(alive)[seq_len(min(sum(alive), nsim - n_kept))]
    if (length(take)) {
      kept[[length(kept) + 1L]] <- lapply(c("S", "vaccinations", "deaths", "I", "E", "recoveries"),
                                          function(what) {
        if (is.null(paths[[what]])) return(NULL)
        matrix(paths[[what]], nrow = start$T)[, take, drop = FALSE]
      })
      n_kept <- n_kept + length(take)
    }
  }
  column <- function(k) do.call(cbind, lapply(kept, `[[`, k))
  removed <- if (n_kept) simulated_arrivals(fit$data, column, start) else
    matrix(0, start$T, 0)
  counts <- list(cases = diff(removed), cumulative = start$I0 + removed[-1, , drop = FALSE],
                 deaths = diff(if (n_kept) column(3) else matrix(0, start$T, 0)),
                 recoveries = diff(if (n_kept) column(6) else matrix(0, start$T, 0)))
  if (n_kept) counts <- simulated_seen(fit$data, counts, column, start, fit$parameters)
  note <- NULL
  if (n_kept < nsim) {
    note <- sprintf(paste0("Only %d of %d epidemics simulated from the fit had not died out ",
                           "before step %d, the last observed case; the band shows %s."),
                    n_kept, tried, last_case, if (n_kept) "those" else "none")
  }
  list(counts = counts, kept = n_kept, note = note)
}

#' Plot a fit against its data
#'
#' Panels of the new cases of each step, the cumulative cases (counting the
#' `I0` at the start) and, when deaths were fitted, the new deaths of each
#' step, with the data as points over a band.  With `type = "predictive"`
#' the band is the exact one-step-ahead predictive interval of
#' [predict.tivra_fit()], the law of each step's count given the data
#' before it, and the line its mean: a point outside the band, drawn
#' larger, is a count the fit did not expect.  The cumulative cases are
#' shown against the law of the cumulative count from the start, not given
#' the cases so far (a band re-based on them each step would follow the
#' data whatever the fit): `nsim` epidemics simulated from the fit's
#' estimate, conditioned on nothing but the data's start, drawn from R's
#' generator (so [set.seed()] makes the band reproducible), the line their
#' median.  With `type = "simulated"` the band holds
#' epidemics simulated from the fit over the whole span of the data,
#' conditioned on not dying out before the last observed case (the
#' infecteds at the start of its step are not 0): up to 20 `nsim` runs are
#' drawn and those that survive kept, with a warning when fewer than `nsim`
#' do.  The simulations start from the data's start and follow no
#' vaccination.  What they show is what the data count: with a latent
#' class and counts at onset, the onsets (the exposed who turn
#' infectious), not the infections.  For complete records the panels show
#' the first path; the x-axis shows dates, or day numbers, when the data
#' had them.
#'
#' @param x A `tivra_fit`.
#' @param nsim Number of simulated epidemics: for `type = "simulated"`, and
#'   for the cumulative panel of either type.
#' @param main Overall title; `NULL` describes the fit.
#' @param type `"predictive"` or `"simulated"`.
#' @param level Coverage of the band.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' set.seed(31)
#' outbreak <- simulate_epidemic(S0 = 195, I0 = 5, T = 20, trans_rate = 0.003,
#'                               dispersion = 1, recov_rate = 0.25, death_rate = 0.05)
#' fit <- fit_epidemic(case_counts(outbreak), fixed = list(recov_rate = 0.25))
#' plot(fit)
#' plot(fit, nsim = 50, type = "simulated")
#' @export
plot.tivra_fit <- function(x, nsim = 100, main = NULL, type = c("predictive", "simulated"),
                           level = 0.95, ...) {
  nsim <- check_whole(nsim, "nsim", 1, 1e5)
  type <- check_choice(type, "type", c("predictive", "simulated"))
  level <- check_level(level)
  if (!is.null(main) && !(is.character(main) && length(main) == 1 && !is.na(main))) {
    fail("main", "a single string or NULL", main)
  }
  drawn <- fit_panels(x, type, nsim, level)
  if (!is.null(drawn$note)) warning(drawn$note, call. = FALSE)
  if (is.null(main)) main <- paste("Fit to", fit_source(x))
  op <- save_par()
  on.exit(par(op))
  heading <- wrap_to_device(main, cex = 1.1, font = 2)
  par(mfrow = c(1, length(drawn$panels)), oma = c(2.5, 0, 1.5 + length(heading), 0),
      mar = c(4, 4.5, 2.5, 1), las = 1)
  for (panel in drawn$panels) {
    plot(panel$x, panel$observed, type = "n", ylim = panel$ylim, xlab = drawn$xlab,
         ylab = "people", main = panel$title, yaxt = "n")
    if (!is.null(panel$key)) legend("topleft", legend = panel$key, bty = "n", cex = 0.8)
    ticks <- pretty(panel$ylim)
    axis(2, at = ticks[ticks == round(ticks)])
    shown <- !is.na(panel$lower)
    at <- as.numeric(panel$x)[shown]
    if (any(shown)) {
      polygon(c(at, rev(at)), c(panel$lower[shown], rev(panel$upper[shown])), border = NA,
              col = adjustcolor(panel$colour, alpha.f = 0.25))
      lines(at, panel$centre[shown], col = panel$colour, lwd = 2)
    }
    points(panel$x, panel$observed, pch = 19, cex = 0.8)
    points(panel$x[panel$outside], panel$observed[panel$outside], pch = 21, cex = 1.3,
           lwd = 1.5, bg = "orange")
  }
  mtext(heading, outer = TRUE, line = rev(seq_along(heading)) - 0.5, cex = 1.1, font = 2)
  # One key for every panel, in the bottom margin of the figure, clear of
  # the panels and their titles.
  par(fig = c(0, 1, 0, 1), oma = c(0, 0, 0, 0), mar = c(0, 0, 0, 0), new = TRUE)
  plot.new()
  key <- function(columns, plot = TRUE) {
    legend("bottom", ncol = columns, bty = "n", cex = 0.85, plot = plot,
           legend = c("data", "outside the band", drawn$centre_text, drawn$band_text),
           pch = c(19, 21, NA, NA), pt.bg = c(NA, "orange", NA, NA),
           pt.cex = c(0.8, 1.3, 1, 1), lty = c(NA, NA, 1, 1), lwd = c(NA, 1.5, 2, 8),
           col = c("black", "black", "firebrick", adjustcolor("firebrick", alpha.f = 0.25)))
  }
  # In one row when it fits the width, else in two.
  key(if (key(4, plot = FALSE)$rect$w <= 1) 4 else 2)
  invisible(x)
}
