# How many threads the compiled solvers use unless told otherwise: the
# cores this R session may use, as parallelly counts them when it is
# installed (it honours cgroups, schedulers and R's own options), else
# every core parallel can see.
default_threads <- function() {
  if (requireNamespace("parallelly", quietly = TRUE)) {
    return(as.integer(parallelly::availableCores()))
  }
  max(1L, as.integer(parallel::detectCores()), na.rm = TRUE)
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
