# Speed-up of a sweep of 16 policy scenarios on 2 local workers over 1.
# Usage: Rscript bench/sweep.R   (against the installed package)
for (pkg in c("future", "future.apply")) {
  if (!requireNamespace(pkg, quietly = TRUE)) {
    cat("bench/sweep.R: skipped, the package", pkg, "is not installed\n")
    quit(status = 0)
  }
}
library(tivra)

scenarios <- expand.grid(trans_rate = c(0.2, 0.4, 0.6, 0.8), dispersion = c(0.5, 1, 2, 4))
# Each scenario takes a few seconds on one core: N = 30, 1000 samples, two
# sweeps (the second counts as converged at maxiter = 1).
run <- function() {
  sweep_scenarios(scenarios, "policy", N = 30, death_rate = 0.1, recov_rate = 0.6,
                  vac_death_prob = 0.001, inf_cost = 1, vac_cost = 1, death_cost = 20,
                  thresh = 1e-4, mcits = 1000, max_mcits = 1000, maxiter = 1, seed = 1,
                  progress = FALSE)
}
timed <- function(workers) {
  # The same backend for both, so that only the number of workers differs.
  future::plan(future::cluster, workers = workers)
  # Start the workers before the clock does.
  future::value(future::future(NULL))
  elapsed <- system.time(sweep <- run())[["elapsed"]]
  list(sweep = sweep, elapsed = elapsed)
}

one <- timed(1)
two <- timed(2)
future::plan(future::sequential)

cat(sprintf("cores available: %d\n", future::availableCores()))
cat(sprintf("16 policy scenarios, 1 worker:  %6.2f s\n", one$elapsed))
cat(sprintf("16 policy scenarios, 2 workers: %6.2f s\n", two$elapsed))
cat(sprintf("speed-up: %.2f\n", one$elapsed / two$elapsed))
cat(sprintf("identical results: %s\n", identical(one$sweep$result, two$sweep$result)))
