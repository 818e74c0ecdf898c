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
                                 maxiter = maxiter, Vstart = Vstart, progress = FALSE)))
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
cat("against the R transcription of the tests (smaller N: the transcription is slow;\n",
    "it draws a state's samples with one vectorised rbinom(), so both spend most of\n",
    "their time in the same draws)\n", sep = "")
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
reps <- ifelse(Ns < 160, 3, 1)
times <- sapply(seq_along(Ns), function(k) {
  N <- Ns[k]
  best_time(function() elapsed(function() {
    run_policy(N, 100, Vstart = matrix(0, N + 1, N + 1), thresh = 1e300, maxiter = 100)
  }), reps[k])
})
floors <- sapply(seq_along(Ns), function(k) {
  best_time(function() .Call("floor_policy", Ns[k], par$trans_rate, par$dispersion, 100L, 1L,
                             TRUE), reps[k])
})
states <- Ns * (Ns + 1) / 2
cat(sprintf("%5s %12s %12s %14s %14s\n", "N", "time (s)", "floor (s)", "us per state",
            "ns per draw"))
for (k in seq_along(Ns)) {
  cat(sprintf("%5d %12.3f %12.3f %14.1f %14.1f\n", Ns[k], times[k], floors[k],
              1e6 * times[k] / states[k], 1e9 * times[k] / (states[k] * 101 * 100)))
}
exponent <- function(t) coef(lm(log(t) ~ log(Ns)))[[2]]
cat(sprintf("fitted exponent of time ~ N^e: package e = %.3f, floor e = %.3f\n",
            exponent(times), exponent(floors)))
cat("The states grow as N(N+1)/2; the exponent above 2 is rbinom's own: its cost per\n",
    "draw grows with the number of trials, as the floor shows.\n", sep = "")
