# replicate_epidemics(): one call into the core against a plain loop over
# simulate_epidemic(), the way the function used to build its paths.
# Usage: Rscript bench/replicate.R   (against the installed package; one core)
suppressPackageStartupMessages(library(tivra))

args <- list(S0 = 200, I0 = 3, T = 60, trans_rate = 0.01, dispersion = 1, recov_rate = 0.3,
             death_rate = 0.05, vac_frac = 0.1, stop_thresh = 50, start_time = 5,
             vac_cost = 1, death_cost = 50, inf_cost = 2)

loop_paths <- function(n) {
  paths <- lapply(seq_len(n), function(i) do.call(simulate_epidemic, args))
  out <- do.call(rbind, lapply(seq_len(n), function(i) {
    cbind(replicate = i, as.data.frame(paths[[i]]))
  }))
  rownames(out) <- NULL
  out
}

best_of <- function(f, reps) {
  min(vapply(seq_len(reps), function(r) {
    set.seed(1)
    system.time(f())[["elapsed"]]
  }, numeric(1)))
}

for (n in c(200, 2000, 20000)) {
  reps <- if (n > 2000) 1 else 3
  loop <- best_of(function() loop_paths(n), reps)
  batch <- best_of(function() do.call(replicate_epidemics, c(list(n = n), args)), reps)
  set.seed(1)
  same <- identical(as.data.frame(unclass(do.call(replicate_epidemics, c(list(n = n), args)))),
                    {set.seed(1); loop_paths(n)})
  cat(sprintf("%6d paths of %d time points: loop %7.3f s, replicate_epidemics %7.4f s, %6.0f times faster, identical: %s\n",
              n, args$T, loop, batch, loop / batch, same))
}

# A huge T costs only the epidemics' length in evaluate_policies().
for (T in c(200, 1e9)) {
  set.seed(1)
  t <- system.time(evaluate_policies(S0 = 200, I0 = 3, T = T, trans_rate = 0.01,
                                     dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                                     vac_fracs = c(0.1, 0.3), stop_threshs = c(0, 50),
                                     start_time = 5, vac_cost = 1, death_cost = 50,
                                     inf_cost = 2, mc_reps = 1000))[["elapsed"]]
  cat(sprintf("evaluate_policies, 5 rules x 1000 paths, T = %.0e: %.3f s\n", T, t))
}
