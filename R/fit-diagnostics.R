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

# Stops with what makes the data impossible under the rates `p`: the step,
# its counts and the rate that forbids them, or the start.  `opening`
# opens the message.
stop_impossible <- function(read, p, opening, fixed = list(), own_start = NULL) {
  p <- unlist(p)
  k <- impossible_step(read, p)
  if (is.na(k)) k <- step_count(read)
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
  plural <- names(step$counts)
  singular <- ifelse(grepl("ies$", plural), sub("ies$", "y", plural), sub("s$", "", plural))
  labels <- ifelse(step$counts == 1, singular, plural)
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
    sprintf(paste("no course of the epidemic from %s gives it under these rates, e.g. more",
                  "cases than susceptibles left or new infections with no infecteds to cause",
                  "them"), before_step_words(read))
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
stop_if_no_exit <- function(p, at_zero, read) {
  if (p[["recov_rate"]] + p[["death_rate"]] > 0) return(invisible())
  rate <- if ("recov_rate" %in% at_zero) "recov_rate" else "death_rate"
  other <- setdiff(c("recov_rate", "death_rate"), rate)
  why <- no_exit_reason(read)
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
                   nm, format(base, digits = 7), unidentified_note(model$data, model$nobs),
                   nm, fmt_num(signif(p[[nm]], 2))))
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
