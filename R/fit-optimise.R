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
    stop_if_no_exit(p, at_zero, model$data)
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
