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
#' 0 or `Inf`.  `method = "wald"` gives the intervals of the normal on the
#' log scale instead, which cost nothing to compute.
#'
#' @param object,x A `tivra_fit` from [fit_epidemic()], or for the `print()`
#'   method of the summary, a `summary.tivra_fit`.
#' @param complete Whether `coef()` includes the fixed parameters.
#' @param parm Parameters to give intervals for, by name or position among
#'   the estimated ones; all by default.
#' @param level Confidence level.
#' @param method `"profile"` or `"wald"`.
#' @param intervals For `summary()`, the `method` of its intervals.
#' @param ... Unused.
#' @return `summary()` returns a `summary.tivra_fit`: a list with the table
#'   `coefficients` (estimate, standard error, interval ends, and a note for
#'   the parameters on the edge of their range), `fixed`, `loglik`, `aic`,
#'   `nobs`, `type`, `convergence` and `level`.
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
                              ...) {
  level <- check_number(level, "level", 0, 1)
  if (level <= 0 || level >= 1) fail("level", "a number strictly between 0 and 1", level)
  method <- check_choice(method, "method", c("profile", "wald"))
  estimated <- names(object$coefficients)
  if (missing(parm)) parm <- estimated
  if (is.numeric(parm)) parm <- estimated[parm]
  if (!is.character(parm) || anyNA(parm) || !all(parm %in% estimated)) {
    fail("parm", paste("names among the estimated parameters,",
                       paste0("`", estimated, "`", collapse = ", ")), parm)
  }
  ends <- t(vapply(parm, function(nm) {
    if (method == "wald") wald_interval(object, nm, level) else
      profile_interval(object, nm, level)
  }, numeric(2)))
  pct <- paste(format(100 * c((1 - level) / 2, (1 + level) / 2), trim = TRUE,
                      digits = 3), "%")
  dimnames(ends) <- list(parm, pct)
  ends
}

wald_interval <- function(fit, nm, level) {
  if (!(nm %in% rownames(fit$vcov_log))) return(c(NA_real_, NA_real_))
  se <- sqrt(fit$vcov_log[nm, nm])
  z <- stats::qnorm((1 + level) / 2)
  fit$parameters[[nm]] * exp(c(-1, 1) * z * se)
}

# Where twice the profile's drop from the maximum reaches the chi-squared
# quantile, searched on the log scale outward from the estimate (or from
# the edge for a parameter that sits there).
profile_interval <- function(fit, nm, level) {
  model <- fit$model
  p_hat <- fit$parameters
  target <- stats::qchisq(level, 1)
  others <- setdiff(names(fit$coefficients), c(nm, names(fit$boundary)))
  # Each profile point starts both from the optimum of the point before and
  # from the estimate: either alone can stall on the ridge between the
  # transmission rate and the dispersion.
  warm <- p_hat
  # A dispersion fitted at the Poisson limit may come back to finite
  # values away from the estimate, so the profile tries both.
  poisson_edge <- nm != "dispersion" && !is.na(fit$boundary["dispersion"])
  drop <- function(t) {
    profile_at <- function(from) {
      p <- from
      p[[nm]] <- exp(t)
      if (poisson_edge) p[["dispersion"]] <- Inf
      maximise(model, p, others, rel_tol = 1e-10)
    }
    prof <- profile_at(warm)
    if (length(others)) {
      again <- profile_at(p_hat)
      if (again$loglik > prof$loglik) prof <- again
    }
    if (poisson_edge) {
      q <- prof$p
      q[["dispersion"]] <- if (is.finite(warm[["dispersion"]])) warm[["dispersion"]] else 3
      finite <- maximise(model, q, c(others, "dispersion"), rel_tol = 1e-10)
      if (finite$loglik > prof$loglik && finite$p[["dispersion"]] < poisson_dispersion) {
        prof <- finite
      } else {
        prof$p[["dispersion"]] <- Inf
      }
    }
    if (is.finite(prof$loglik)) warm <<- prof$p
    2 * (fit$loglik - prof$loglik) - target
  }
  # The end of a side, or NA when the search leaves the range first.
  search <- function(from, direction) {
    warm <<- p_hat
    step <- 0.25
    t <- from
    value_at <- drop(from)
    if (value_at >= 0) return(from)
    repeat {
      next_t <- t + direction * step
      if (next_t < log_lower || next_t > log_upper[[nm]]) return(NA_real_)
      value <- drop(next_t)
      if (value >= 0) {
        # The bracket's values as found, so that the root search never
        # re-evaluates its ends from another starting point.
        ends <- if (direction > 0) c(value_at, value) else c(value, value_at)
        return(stats::uniroot(drop, sort(c(t, next_t)), f.lower = ends[1],
                              f.upper = ends[2], tol = 1e-4)$root)
      }
      t <- next_t
      value_at <- value
      step <- step * 1.6
    }
  }
  edge <- fit$boundary[nm]
  if (!is.na(edge)) {
    if (nm == "dispersion") {
      lower <- search(log(poisson_dispersion), -1)
      return(c(if (is.na(lower)) 0 else exp(lower), Inf))
    }
    upper <- search(log(1e-9), 1)
    return(c(0, if (is.na(upper)) Inf else exp(upper)))
  }
  t_hat <- log(p_hat[[nm]])
  ends <- c(search(t_hat, -1), search(t_hat, 1))
  c(if (is.na(ends[1])) 0 else exp(ends[1]), if (is.na(ends[2])) Inf else exp(ends[2]))
}

fit_source <- function(x) {
  if (x$type == "records") {
    n <- nrow(x$data$starts)
    sprintf("complete records of %s (%s)", count_of(n, "path"), count_of(x$nobs, "step"))
  } else {
    span <- date_span(x$data)
    sprintf("case counts of %s%s from S0 = %d, I0 = %d%s", count_of(x$nobs, "step"),
            if (nzchar(span)) sprintf(" (%s)", span) else "",
            x$data$S0, x$data$I0, if (x$data$observed_deaths) ", with deaths" else "")
  }
}

fixed_line <- function(fixed) {
  if (!length(fixed)) return(character())
  paste("Fixed: ", paste(sprintf("%s = %s", names(fixed),
                                 vapply(fixed, fmt_num, "")), collapse = ", "))
}

boundary_lines <- function(boundary) {
  if (!length(boundary)) return(character())
  sprintf("Note:   %s = %s (%s)", names(boundary),
          ifelse(names(boundary) == "dispersion", "Inf", "0"), boundary)
}

#' @rdname tivra_fit-methods
#' @export
print.tivra_fit <- function(x, ...) {
  cat_lines(paste("<tivra_fit> maximum likelihood from", fit_source(x)))
  print(signif(x$coefficients, 5))
  cat_lines(fixed_line(x$fixed), boundary_lines(x$boundary),
            sprintf("log-likelihood %s on %s; %s", format(x$loglik, digits = 7),
                    count_of(x$df, "parameter"), convergence_text(x$convergence)))
  invisible(x)
}

convergence_text <- function(conv) {
  if (conv$code == 0) "converged" else paste("did not converge:", conv$message)
}

#' @rdname tivra_fit-methods
#' @export
summary.tivra_fit <- function(object, level = 0.95, intervals = c("profile", "wald"), ...) {
  intervals <- check_choice(intervals, "intervals", c("profile", "wald"))
  est <- object$coefficients
  se <- sqrt(pmax(diag(object$vcov), 0))
  ci <- confint(object, level = level, method = intervals)
  table <- data.frame(estimate = est, std_error = se, lower = ci[, 1], upper = ci[, 2],
                      note = unname(ifelse(is.na(object$boundary[names(est)]), "",
                                           object$boundary[names(est)])),
                      row.names = names(est))
  structure(list(coefficients = table, fixed = object$fixed, loglik = object$loglik,
                 aic = stats::AIC(object), nobs = object$nobs, source = fit_source(object),
                 convergence = object$convergence, level = level, intervals = intervals),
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
  cat_lines(fixed_line(x$fixed),
            sprintf("log-likelihood %s, AIC %s, %s; %s", format(x$loglik, digits = 7),
                    format(x$aic, digits = 7), count_of(x$nobs, "step"),
                    convergence_text(x$convergence)))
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
#' @param nsim Number of paths.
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
  if (!is.null(seed)) set.seed(seed)
  args <- c(fit_start(object), list(...))
  args <- args[!duplicated(names(args), fromLast = TRUE)]
  suppressMessages(do.call(replicate_epidemics, c(list(nsim, model = object), args)))
}

# The start and length of the data, as arguments of simulate_epidemic().
fit_start <- function(fit) {
  if (fit$type == "records") {
    s <- fit$data$starts
    list(S0 = s$S0[1], I0 = s$I0[1], T = s$T[1])
  } else {
    list(S0 = fit$data$S0, I0 = fit$data$I0, T = length(fit$data$counts$infections) + 1L)
  }
}

#' Plot a fit against epidemics simulated from it
#'
#' For complete records, the susceptibles and infecteds of the first path of
#' the data over the band of `nsim` paths simulated from the fit; for case
#' counts, the new infections of each step over the band of the simulated
#' new infections.
#'
#' @param x A `tivra_fit`.
#' @param nsim Number of simulated paths.
#' @param main Overall title; `NULL` describes the fit.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' set.seed(2)
#' path <- simulate_epidemic(S0 = 200, I0 = 4, T = 30, trans_rate = 0.006,
#'                           dispersion = 2, recov_rate = 0.25, death_rate = 0.05)
#' plot(fit_epidemic(path), nsim = 50)
#' @export
plot.tivra_fit <- function(x, nsim = 100, main = NULL, ...) {
  nsim <- check_whole(nsim, "nsim", 1, 1e5)
  paths <- simulate(x, nsim)
  start <- fit_start(x)
  time <- seq_len(start$T) - 1L
  if (is.null(main)) main <- paste("Fit to", fit_source(x))
  op <- save_par()
  on.exit(par(op))
  if (x$type == "records") {
    st <- x$data$steps[seq_len(start$T - 1L), ]
    observed <- list(S = c(st$S, st$S[start$T - 1L] - st$vaccinated[start$T - 1L] -
                             st$infected[start$T - 1L]),
                     I = c(st$I, st$I[start$T - 1L] - st$left[start$T - 1L] +
                             st$infected[start$T - 1L]))
    par(mfrow = c(1, 2), oma = c(0, 0, 2, 0), mar = c(5, 4.5, 3, 1), las = 1)
    for (what in c("S", "I")) {
      draw_band(time, matrix(paths[[what]], nrow = start$T),
                if (what == "S") "steelblue" else "firebrick", ylab = "people",
                main = if (what == "S") "Susceptibles" else "Infecteds")
      points(time, observed[[what]], pch = 19, cex = 0.6)
      legend(if (what == "S") "bottomleft" else "topleft", pch = 19, bty = "n",
             legend = "data")
    }
  } else {
    S <- matrix(paths$S, nrow = start$T)
    vac <- matrix(paths$vaccinations, nrow = start$T)
    simulated <- -apply(S + vac, 2, diff)
    par(mfrow = c(1, 1), oma = c(0, 0, 2, 0), mar = c(5, 4.5, 3, 1), las = 1)
    draw_band(time[-1], matrix(simulated, nrow = start$T - 1L), "firebrick",
              ylab = "people", main = "New infections per step")
    points(time[-1], x$data$counts$infections, pch = 19, cex = 0.6)
    legend("topleft", pch = 19, bty = "n", legend = "data")
  }
  mtext(main, outer = TRUE, cex = 1.1, font = 2)
  invisible(x)
}
