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

# A request whose working storage would pass the limit stops before any is
# taken, saying what it needs.
check_memory <- function(bytes, fun, what) {
  limit <- getOption("tivra.max_memory", 8 * 2^30)
  if (bytes > limit) {
    stop(sprintf(paste("%s() needs about %.3g GB for %s, more than the %.3g GB that",
                       "`options(tivra.max_memory)` allows."),
                 fun, bytes / 1e9, what, limit / 1e9), call. = FALSE)
  }
  invisible(bytes)
}
