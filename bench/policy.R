# optimal_policy() against the bare rbinom() calls it makes, against the
# plain R transcription of the test helpers, and its growth with N.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  source(file.path(dirname(sub("^--file=", "", file_arg[1])), "lib", "common.R"))
})
load_floor()
par <- policy_args
par$trans_rate <- 0.05

# thresh = 0 and maxiter = 1: the starting-value pass, then exactly two
# sweeps at the fixed sample count m.
run_policy <- function(N, m, Vstart = NULL, thresh = 0, maxiter = 1) {
  do.call(optimal_policy, c(list(N = N), par,
                            list(thresh = thresh, mcits = m, max_mcits = m,
                                 maxiter = maxiter, Vstart = Vstart)))
}

cat("optimal_policy(), two sweeps and the starting values, mcits = 200\n")
cat(sprintf("%5s %12s %12s %7s %10s\n", "N", "package (s)", "floor (s)", "ratio",
            "same draws"))
ratios <- c()
for (N in c(20, 40, 80)) {
  reps <- if (N == 80) 3 else 5
  pkg <- best_time(function() elapsed(function() {
    res <- run_policy(N, 200)
    stopifnot(res$iterations == 1, res$mcits == 200)
  }), reps)
  flo <- best_time(function() .Call("floor_policy", N, par$trans_rate, par$dispersion,
                                    200L, 2L, FALSE), reps)
  ratios[as.character(N)] <- pkg / flo
  cat(sprintf("%5d %12.3f %12.3f %7.3f %10s\n", N, pkg, flo, pkg / flo,
              identical(attr(pkg, "seed"), attr(flo, "seed"))))
}
cat(sprintf("target at N = 80: ratio <= 1.15: %s\n\n",
            if (ratios[["80"]] <= 1.15) "met" else "MISSED"))

helpers <- source_helpers()
cat("against the R transcription of the tests (smaller N: the transcription is slow)\n")
cat(sprintf("%5s %12s %14s %9s %10s\n", "N", "package (s)", "transcript (s)", "speed-up",
            "identical"))
for (N in c(6, 12)) {
  set.seed(7)
  pkg_res <- NULL
  pkg <- elapsed(function() pkg_res <<- run_policy(N, 200))
  set.seed(7)
  t0 <- proc.time()[["elapsed"]]
  ref <- helpers$ref_newvacpolicy(N, par, 0, c(200L, 200L), 1)
  ref_time <- proc.time()[["elapsed"]] - t0
  same <- identical(as.vector(t(pkg_res$value)), ref$Vout) &&
    identical(as.vector(t(pkg_res$fraction)), ref$fracout)
  cat(sprintf("%5d %12.4f %14.3f %9.0f %10s\n", N, pkg, ref_time, ref_time / pkg, same))
}

cat("\ngrowth with N: one sweep from given starting values, mcits = 100\n")
Ns <- c(20, 40, 80, 160)
times <- sapply(Ns, function(N) {
  best_time(function() elapsed(function() {
    run_policy(N, 100, Vstart = matrix(0, N + 1, N + 1), thresh = 1e300, maxiter = 100)
  }), if (N < 160) 3 else 1)
})
fit <- lm(log(times) ~ log(Ns))
cat(sprintf("%5s %12s %14s\n", "N", "time (s)", "us per state"))
for (k in seq_along(Ns)) {
  cat(sprintf("%5d %12.3f %14.1f\n", Ns[k], times[k], 1e6 * times[k] / (Ns[k] * (Ns[k] + 1) / 2)))
}
cat(sprintf("fitted exponent of time ~ N^e: e = %.3f (the work grows as N(N+1)/2)\n",
            coef(fit)[[2]]))
