# Profiles run one parameter to a process: forked workers on unix-alikes,
# as many as there are parameters, up to the cores this process may use.
profile_cores <- function() {
  if (.Platform$OS.type != "unix") return(1L)
  min(4L, default_threads())
}

# Every parameter's profile interval, reported as each one ends (through
# progressr when it is installed, else on the console), over `cores`
# forked processes when there are several parameters.  Each profile is
# deterministic and starts afresh, so the workers' results are those of a
# serial run.
profile_intervals <- function(fit, parm, level, cores, progress) {
  cores <- min(cores, length(parm))
  if (.Platform$OS.type != "unix") cores <- 1L
  started <- proc.time()[["elapsed"]]
  say <- function(text) if (progress) message(text)
  tick <- if (progress && requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(parm))
  } else {
    function(...) invisible()
  }
  done <- function(nm, k) {
    tick(sprintf("profiled `%s`", nm))
    say(sprintf("  `%s` done (%d of %d, %.1f s)", nm, k, length(parm),
                proc.time()[["elapsed"]] - started))
  }
  say(sprintf(paste("Profiling the log-likelihood of %s%s (a refit at every point);",
                    "method = \"wald\" gives the quick intervals instead."),
              count_of(length(parm), "parameter"),
              if (cores > 1) sprintf(" on %d cores", cores) else ""))
  if (cores > 1) {
    # OpenMP's threads do not survive a fork, so a forked worker sums on
    # its own thread.  An interrupt R itself sees in a worker would come
    # back as no condition at all, so it travels as the package's.
    ends <- parallel::mclapply(parm, function(nm) {
      options(tivra.forked_worker = TRUE)
      with_interrupts(profile_interval(fit, nm, level), "confint", "interval")
    },
                               mc.cores = cores, mc.preschedule = FALSE)
    failed <- vapply(ends, inherits, TRUE, "try-error")
    if (any(failed)) stop(attr(ends[[which(failed)[1]]], "condition"))
    for (k in seq_along(parm)) done(parm[k], k)
    return(ends)
  }
  lapply(seq_along(parm), function(k) {
    out <- profile_interval(fit, parm[k], level)
    done(parm[k], k)
    out
  })
}

# The upper end of a parameter's range: Inf unless `bounds` says otherwise.
range_end_of <- function(fit, nm) {
  if (!is.null(fit$bounds[[nm]])) fit$bounds[[nm]][2] else if (nm == "reporting") 1 else Inf
}

wald_interval <- function(fit, nm, level) {
  if (!(nm %in% rownames(fit$vcov_log))) return(c(NA_real_, NA_real_))
  se <- sqrt(fit$vcov_log[nm, nm])
  z <- stats::qnorm((1 + level) / 2)
  fit$parameters[[nm]] * exp(c(-1, 1) * z * se)
}

# Where twice the profile's drop from the maximum reaches the chi-squared
# quantile, searched on the log scale outward from the estimate (or from
# the edge for a parameter that sits there), inside the parameter's range.
profile_interval <- function(fit, nm, level) {
  model <- fit$model
  p_hat <- fit$parameters
  target <- stats::qchisq(level, 1)
  others <- setdiff(names(fit$coefficients), c(nm, names(fit$boundary)))
  lowest <- model$log_lower[[nm]]
  highest <- model$log_upper[[nm]]
  # The ends of the range, where a side that never reaches the quantile ends.
  range_end <- c(if (is.null(fit$bounds[[nm]])) 0 else fit$bounds[[nm]][1],
                 range_end_of(fit, nm))
  # Each profile point starts both from the optimum of the point before and
  # from the estimate: either alone can stall on the ridge between the
  # transmission rate and the dispersion.
  warm <- p_hat
  # A dispersion fitted at the Poisson limit may come back to finite
  # values away from the estimate, so the profile tries both.
  poisson_edge <- nm != "dispersion" && identical(p_hat[["dispersion"]], Inf) &&
    !is.na(fit$boundary["dispersion"])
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
    # A dispersion that the profile drives to its largest finite value
    # ends at the Poisson limit, which may be higher still.
    if ("dispersion" %in% others && at_upper(model, "dispersion", prof$p[["dispersion"]]) &&
        is.infinite(range_end_of(fit, "dispersion"))) {
      q <- prof$p
      q[["dispersion"]] <- Inf
      poisson <- maximise(model, q, setdiff(others, "dispersion"), rel_tol = 1e-10)
      if (poisson$loglik > prof$loglik) prof <- poisson
    }
    if (poisson_edge) {
      q <- prof$p
      q[["dispersion"]] <- if (is.finite(warm[["dispersion"]])) warm[["dispersion"]] else 3
      finite <- maximise(model, q, c(others, "dispersion"), rel_tol = 1e-10)
      if (finite$loglik > prof$loglik && !at_upper(model, "dispersion", finite$p[["dispersion"]])) {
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
      if (next_t < lowest || next_t > highest) {
        # The range's own end closes the bracket when the profile crosses
        # the quantile before it.
        edge_t <- if (direction > 0) highest else lowest
        if (edge_t == t) return(NA_real_)
        value <- drop(edge_t)
        if (value < 0) return(NA_real_)
        next_t <- edge_t
      } else {
        value <- drop(next_t)
      }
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
  edge <- p_hat[[nm]]
  if (!is.na(fit$boundary[nm])) {
    if (edge == Inf) {
      lower <- search(highest, -1)
      return(c(if (is.na(lower)) range_end[1] else exp(lower), Inf))
    }
    if (edge == 0) {
      upper <- search(log(max(1e-9, exp(lowest))), 1)
      return(c(0, if (is.na(upper)) range_end[2] else exp(upper)))
    }
    # On a bound of `bounds`: the interval runs from it inwards.
    if (log(edge) <= lowest + 1e-6) {
      upper <- search(lowest, 1)
      return(c(edge, if (is.na(upper)) range_end[2] else exp(upper)))
    }
    lower <- search(highest, -1)
    return(c(if (is.na(lower)) range_end[1] else exp(lower), edge))
  }
  t_hat <- log(p_hat[[nm]])
  ends <- c(search(t_hat, -1), search(t_hat, 1))
  c(if (is.na(ends[1])) range_end[1] else exp(ends[1]),
    if (is.na(ends[2])) range_end[2] else exp(ends[2]))
}
