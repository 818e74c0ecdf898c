# The number of threads the exact solvers use unless told otherwise: the
# cores this process may use.  parallelly also answers 1 inside a future
# worker, so a sweep over workers does not oversubscribe the machine.
default_threads <- function() {
  n <- if (requireNamespace("parallelly", quietly = TRUE)) {
    parallelly::availableCores()
  } else {
    parallel::detectCores()
  }
  n <- suppressWarnings(as.integer(n[[1]]))
  if (is.na(n) || n < 1L) 1L else n
}

check_threads <- function(threads) check_whole(threads, "threads", 1L, 1024L)
