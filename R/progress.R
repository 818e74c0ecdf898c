# The progress of a long computation, as confint() reports its profiles:
# through progressr when it is installed (shown where the user set a
# handler) and on the console.  Nothing for the first `after` seconds, so
# that quick calls stay quiet, then a line at most every `every` seconds.
# Option `tivra.progress` (by default interactive()) turns it off or on.
progress_channel <- function(what, on = getOption("tivra.progress", interactive()),
                             after = 5, every = 5) {
  on <- isTRUE(on)
  started <- proc.time()[["elapsed"]]
  last <- started
  tick <- NULL
  said <- FALSE
  report <- function(text) {
    now <- proc.time()[["elapsed"]]
    if (!on || now - started < after || now - last < every) return(invisible(FALSE))
    last <<- now
    line <- sprintf("%s: %s (%.0f s so far)", what, text, now - started)
    if (is.null(tick) && requireNamespace("progressr", quietly = TRUE)) {
      tick <<- progressr::progressor(steps = 1L, on_exit = FALSE)
    }
    if (!is.null(tick)) tick(line, amount = 0)
    message(line)
    said <<- TRUE
    invisible(TRUE)
  }
  finish <- function(text) {
    if (!said) return(invisible(FALSE))
    if (!is.null(tick)) tick(amount = 1)
    message(sprintf("%s: %s (%.1f s)", what, text, proc.time()[["elapsed"]] - started))
    invisible(TRUE)
  }
  list(report = report, finish = finish)
}

# `loglik` of a fit that reports, through a progress channel, the
# evaluations done and the best log-likelihood so far.
loglik_with_progress <- function(loglik, channel) {
  evaluations <- 0L
  best <- -Inf
  function(p) {
    value <- loglik(p)
    evaluations <<- evaluations + 1L
    if (!is.na(value) && value > best) best <<- value
    channel$report(sprintf("%d evaluations of the log-likelihood, the best %s", evaluations,
                           format(best, digits = 8)))
    value
  }
}
