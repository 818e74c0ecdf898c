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
    records <- inherits(fit$data, "tivra_records")
    if (!records || any(fit$data$steps$vaccinated > 0)) {
      stop_argument("method", sprintf(paste("`method = \"bootstrap\"` needs a fit to complete",
                                            "records without vaccinations, not to %s; use",
                                            "`method = \"normal\"`."),
                                      if (!records) "counts" else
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
