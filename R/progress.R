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
  # Whether a line would be said now, so that a caller builds it only then.
  due <- function() {
    now <- proc.time()[["elapsed"]]
    on && now - started >= after && now - last >= every
  }
  report <- function(text) {
    if (!due()) return(invisible(FALSE))
    last <<- proc.time()[["elapsed"]]
    line <- sprintf("%s: %s", what, text)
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
  list(due = due, report = report, finish = finish)
}
