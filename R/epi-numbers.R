#' The epidemiologist's numbers of a fit
#'
#' What `summary()` of a [fit_epidemic()] fit reports beside the estimates,
#' each in the model's own time steps (days for daily counts) and each with
#' its interval:
#'
#' * `R0`, the basic reproduction number of the discrete model: S0 p1 /
#'   p_exit, the susceptibles at the start S0 (for complete records, of the
#'   first path) times p1 = 1 - (dispersion / (dispersion + trans_rate))^dispersion,
#'   the chance that one infected infects one given susceptible in a step,
#'   times 1 / p_exit, the mean number of steps an infected spends infectious
#'   (p_exit = 1 - exp(-(recov_rate + death_rate)), the chance of leaving in
#'   a step; an infected infects from the step after its infection on, up to
#'   and including the step in which it leaves).  So R0 depends on the
#'   population the fit was given: it is the mean number infected by one
#'   case among S0 susceptibles.
#' * `generation_time`, the mean number of steps from an infection to the
#'   infections it causes: 1 / p_exit, and with a latent class 1 / p_onset
#'   + 1 / p_exit, p_onset = 1 - exp(-latent_rate).
#' * `doubling_time`, the early doubling time in steps, log(2) / log(lambda),
#'   lambda the growth factor a step of the model linearised about the start
#'   (infections S0 p1 I a step): 1 - p_exit + S0 p1, with a latent class
#'   the larger eigenvalue of the matrix that takes (E, I) to (E (1 -
#'   p_onset) + S0 p1 I, p_onset E + (1 - p_exit) I).  `Inf` when the
#'   outbreak cannot grow (lambda at most 1).
#' * `R_today`, the effective reproduction number at the last time point of
#'   the data: R0 with S0 replaced by the expected susceptibles then, over
#'   their law given the counts (known for case counts and records).
#' * `fatality`, the case fatality share, death_rate / (recov_rate +
#'   death_rate): the share of the infected who die (0 with `recov_rate =
#'   Inf`).
#'
#' The intervals come from the same machinery as the Wald intervals of the
#' estimates: the delta method on the log scale, with the numbers'
#' gradient in the log parameters (by central differences, R_today's
#' through the law of today's susceptibles too) and the fit's `vcov_log`;
#' a number whose parameters are all fixed or on the edge has no interval
#' (`NA`).  The interval of a number that also moves with a parameter on
#' the edge holds that parameter at its estimate, so it is too narrow; the
#' print marks it, and element `edge_held` names those parameters for each
#' number.
#'
#' On the boarding-school influenza of 1978, fitted to its 14 days of boys in
#' bed from S0 = 762 with Poisson contacts and no deaths (as in the
#' vignettes), R0 is 4.27 (3.83 to 4.76) and the generation time 2.08 days,
#' against Murray's 3.7 to 3.8 and 2.2 days from the deterministic SIR model:
#' Murray's time is continuous, R0 = r S0 / a; here a day is a step, every
#' infection of a day comes from the boys ill at its start, and a boy is
#' infectious for whole days.
#'
#' @param fit A `tivra_fit`.
#' @param level Level of the intervals.
#' @return A named list of the five numbers, each a named vector
#'   `c(estimate, lower, upper)`, and `edge_held`, for each number the
#'   parameters on the edge its interval holds at their estimates.
#' @name epi_numbers
NULL

epi_number_names <- c("R0", "generation_time", "doubling_time", "R_today", "fatality")

# The five numbers at the parameters p (named, as fit$parameters).
epi_values <- function(fit, p, S_today) {
  p_exit <- -expm1(-(p[["recov_rate"]] + p[["death_rate"]]))
  p1 <- infection_prob(1, p[["trans_rate"]], p[["dispersion"]])
  S0 <- epi_start_susceptibles(fit)
  latent <- if ("latent_rate" %in% names(p)) p[["latent_rate"]]
  p_onset <- if (!is.null(latent)) -expm1(-latent)
  growth <- if (is.null(latent)) 1 - p_exit + S0 * p1 else {
    max(Re(eigen(matrix(c(1 - p_onset, p_onset, S0 * p1, 1 - p_exit), 2),
                 only.values = TRUE)$values))
  }
  c(R0 = S0 * p1 / p_exit,
    generation_time = 1 / p_exit + if (is.null(latent)) 0 else 1 / p_onset,
    doubling_time = if (growth > 1) log(2) / log(growth) else Inf,
    # After change points contacts go at today's rate.
    R_today = S_today(p) * infection_prob(1, today_rates(fit$data, p)$trans_rate,
                                          p[["dispersion"]]) / p_exit,
    fatality = if (is.infinite(p[["recov_rate"]])) 0 else
      p[["death_rate"]] / (p[["recov_rate"]] + p[["death_rate"]]))
}

epi_start_susceptibles <- function(fit) fit_start(fit)$S0

# The expected susceptibles after the data under the parameters p, as a
# function of p; NA for records of several paths.
epi_today <- function(fit) susceptibles_after(fit$data)

# The five numbers with their delta-method intervals on the log scale.
epi_numbers <- function(fit, level = 0.95) {
  p <- fit$parameters
  S_today <- epi_today(fit)
  est <- unname(epi_values(fit, p, S_today))
  free <- intersect(rownames(fit$vcov_log), names(p))
  free <- free[is.finite(p[free]) & p[free] > 0]
  V <- fit$vcov_log[free, free, drop = FALSE]
  z <- stats::qnorm(1 - (1 - level) / 2)
  grad <- matrix(NA_real_, length(est), length(free))
  h <- 1e-4
  for (j in seq_along(free)) {
    up <- down <- p
    up[[free[j]]] <- p[[free[j]]] * exp(h)
    down[[free[j]]] <- p[[free[j]]] * exp(-h)
    grad[, j] <- (log(epi_values(fit, up, S_today)) - log(epi_values(fit, down, S_today))) /
      (2 * h)
  }
  se <- if (length(free) && !anyNA(V)) sqrt(pmax(rowSums((grad %*% V) * grad), 0)) else
    rep(NA_real_, length(est))
  se <- unname(se)
  out <- lapply(seq_along(est), function(k) {
    ok <- is.finite(est[k]) && est[k] > 0 && is.finite(se[k]) && se[k] > 0
    c(estimate = unname(est[k]),
      lower = if (ok) exp(log(est[k]) - z * se[k]) else NA_real_,
      upper = if (ok) exp(log(est[k]) + z * se[k]) else NA_real_)
  })
  names(out) <- epi_number_names
  c(out, list(edge_held = epi_edge_held(fit, est, S_today)))
}

# For each number, the estimated parameters on the edge of their range that
# it moves with: its interval holds them at the estimate, as if known.
epi_edge_held <- function(fit, est, S_today) {
  p <- fit$parameters
  edge <- intersect(names(fit$boundary), names(p))
  edge <- edge[is.finite(p[edge])]
  held <- stats::setNames(rep(list(character()), length(est)), epi_number_names)
  for (e in edge) {
    q <- p
    q[[e]] <- if (p[[e]] == 0) 1e-6 else p[[e]] * 1.01
    moved <- unname(epi_values(fit, q, S_today))
    for (k in which(!is.na(moved) & !is.na(est) & abs(moved - est) > 1e-9 * abs(est))) {
      held[[k]] <- c(held[[k]], e)
    }
  }
  held
}

# The numbers as printed lines, in the summary's print.
epi_lines <- function(x, level) {
  nums <- x[epi_number_names]
  if (any(vapply(nums, is.null, TRUE))) return(character())
  label <- c(R0 = "R0", generation_time = "generation time (steps)",
             doubling_time = "doubling time (steps)", R_today = "R today",
             fatality = "case fatality share")
  held <- x$edge_held
  marked <- if (is.null(held)) rep(FALSE, length(nums)) else
    lengths(held[epi_number_names]) > 0 & !vapply(nums, function(v) is.na(v[2]), TRUE)
  c(sprintf("Epidemic numbers (%s%% delta-method intervals):", format(100 * level, digits = 3)),
    sprintf("  %-24s %s%s%s", label, vapply(nums, function(v) fmt_num(signif(v[1], 4)), ""),
            vapply(nums, function(v) if (is.na(v[2])) "" else
              sprintf(" (%s to %s)", fmt_num(signif(v[2], 4)), fmt_num(signif(v[3], 4))), ""),
            ifelse(marked, " *", "")),
    if (any(marked)) sprintf("  * holds %s (on the edge) at its estimate: too narrow",
                             paste0("`", unique(unlist(held[epi_number_names][marked])), "`",
                                    collapse = " and ")))
}

# tidy() and glance() for fits, registered when generics or broom is
# loaded; neither is a dependency.
tidy_tivra_fit <- function(x, conf.int = TRUE, conf.level = 0.95, ...) {
  est <- x$coefficients
  out <- data.frame(term = names(est), estimate = unname(est),
                    std.error = unname(sqrt(pmax(diag(x$vcov), 0))))
  if (conf.int) {
    ci <- confint(x, level = conf.level, method = "wald")
    out$conf.low <- unname(ci[, 1])
    out$conf.high <- unname(ci[, 2])
  }
  out
}

glance_tivra_fit <- function(x, ...) {
  nums <- epi_numbers(x)
  data.frame(logLik = x$loglik, AIC = stats::AIC(x), BIC = stats::BIC(x), nobs = x$nobs,
             R0 = nums$R0[[1]], generation_time = nums$generation_time[[1]],
             doubling_time = nums$doubling_time[[1]], R_today = nums$R_today[[1]],
             fatality = nums$fatality[[1]], converged = identical(x$convergence$verdict,
                                                                  "converged"))
}

# Registers method `fun` of generic `generic` from package `pkg` now if it
# is loaded, and whenever it is loaded later.
register_later <- function(pkg, generic, fun) {
  register <- function(...) {
    registerS3method(generic, "tivra_fit", fun, envir = asNamespace(pkg))
  }
  if (isNamespaceLoaded(pkg)) register()
  setHook(packageEvent(pkg, "onLoad"), register)
}

.onLoad <- function(libname, pkgname) {
  for (pkg in c("generics", "broom")) {
    register_later(pkg, "tidy", tidy_tivra_fit)
    register_later(pkg, "glance", glance_tivra_fit)
  }
}
