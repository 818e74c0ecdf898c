# Counts that cannot happen under their rates, one of every kind of data,
# through every pass and method that reads the laws after the impossible
# step.  Run under valgrind (make valgrind-impossible); any read of memory
# never written is an error there.  A refusal by the package is an answer
# too, and is printed.
suppressPackageStartupMessages(library(tivra))

rates <- list(trans_rate = 0, dispersion = 1, recov_rate = 0.3, death_rate = 0.1)
cases <- data.frame(infections = c(0L, 2L, 1L, 0L), deaths = c(0L, 0L, 1L, 0L))
set.seed(3)
records <- simulate_epidemic(S0 = 20, I0 = 2, T = 6, trans_rate = 0.05, dispersion = 1,
                             recov_rate = 0.3, death_rate = 0.1)

kinds <- list(
  records = list(data = records, fixed = rates),
  counts = list(data = cases, S0 = 20, I0 = 2, fixed = rates),
  deaths = list(data = data.frame(infections = c(1L, 0L, 0L), deaths = c(0L, 1L, 0L)),
                S0 = 20, I0 = 2, fixed = modifyList(rates, list(trans_rate = 0.05,
                                                                death_rate = 0))),
  unseen_day = list(data = data.frame(infections = c(0L, NA, 2L, 1L), deaths = 0L), S0 = 20,
                    I0 = 2, fixed = rates),
  reported = list(data = cases, S0 = 20, I0 = 2, fixed = c(rates, reporting = 0.5)),
  ill = list(data = data.frame(infected = c(2L, 3L, 1L)), S0 = 20, I0 = 2,
             fixed = c(rates, reporting = 1)),
  onsets = list(data = data.frame(infections = c(1L, 0L, 2L, 0L)), S0 = 20, I0 = 2, E0 = 1,
                fixed = c(rates, latent_rate = 0.5))
)

answer <- function(expr) {
  tryCatch({
    value <- expr
    if (is.numeric(value) || is.data.frame(value)) print(utils::head(value))
    "answered"
  }, tivra_error = function(e) paste("refused:", conditionMessage(e)),
  simpleError = function(e) paste("refused:", conditionMessage(e)))
}

pdf(NULL)
for (name in names(kinds)) {
  k <- kinds[[name]]
  args <- c(list(k$data), k[intersect(names(k), c("S0", "I0", "E0"))],
            list(fixed = k$fixed, threads = 2))
  cat("==", name, "\n")
  fit <- tryCatch(do.call(fit_epidemic, args),
                  tivra_error = function(e) conditionMessage(e),
                  simpleError = function(e) conditionMessage(e))
  if (is.character(fit)) {
    cat("fit refused:", fit, "\n")
  } else {
    cat("logLik", format(as.numeric(logLik(fit))), "\n")
    for (what in c("predict", "residuals", "plot", "infected_distribution")) {
      cat(what, ":", answer(switch(what,
                                   predict = predict(fit),
                                   residuals = residuals(fit),
                                   plot = plot(fit),
                                   infected_distribution = infected_distribution(fit))), "\n")
    }
  }
  if (!identical(name, "records")) {
    read <- if (!is.null(k$E0)) {
      tivra:::read_onsets(k$data, k$S0, k$I0, k$E0)
    } else {
      tivra:::read_cases(k$data, k$S0, k$I0, complete = is.null(k$fixed$reporting))
    }
    p <- unlist(k$fixed)
    for (keep in 0:3) {
      out <- tivra:::forward_pass(read, p, keep = if (isTRUE(read$hidden)) keep else min(keep, 2))
      cat("pass keep", keep, ": impossible step", out$impossible_step,
          " laws NA after it:",
          all(vapply(out[intersect(names(out), c("distribution", "joint", "margins"))],
                     function(x) all(is.na(x)), TRUE)), "\n")
    }
  }
}
invisible(dev.off())
