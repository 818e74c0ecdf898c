# chain_policy() with a latent class at N = 100, 200 and 300 on 1 thread and
# on every core: time, peak memory and the speed-up.  Each run is a fresh
# Rscript with the heap counter preloaded (lib/heap.c), so the peak is what
# the call adds to R's baseline.  The target on 15 cores: N = 200 in under
# 10 s.  The machine may be shared: the load average is printed with the
# figures.  TIVRA_BENCH_LATENT_SIZES (say "100,200") runs fewer sizes.  Then the
# time of a fit to the Hagelloch onsets with a latent class.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  source(file.path(dirname(sub("^--file=", "", file_arg[1])), "lib", "common.R"))
})

cores <- tivra:::default_threads()
sizes <- bench_sizes("TIVRA_BENCH_LATENT_SIZES", "100,200,300")
heap_so <- build_shlib("heap.c")

# Measles-like: about ten steps latent, four infectious.
measure <- function(N, threads) {
  child <- sprintf('
suppressPackageStartupMessages(library(tivra))
dyn.load("%s")
run <- function() chain_policy(%d, trans_rate = 0.02, dispersion = 1, recov_rate = 0.25,
                               death_rate = 0.02, vac_cost = 1, death_cost = 50, inf_cost = 2,
                               latent_rate = 0.1, threads = %d)
invisible(gc())
base <- .Call("heap_reset")
t <- system.time(pol <- run())[["elapsed"]]
cat("\\nRESULT", t, (.Call("heap_peak") - base), "\\n")
', heap_so, N, threads)
  run_child(child, heap_so)
}

counts <- unique(c(1, cores))
cat(sprintf("chain_policy() with a latent class; %d cores available\n", cores))
cat(sprintf("%6s %10s %8s %10s %9s %10s %10s %6s\n", "N", "states", "threads", "seconds",
            "speed-up", "peak MB", "x needed", "load"))
times <- matrix(NA_real_, length(sizes), length(counts))
for (i in seq_along(sizes)) {
  N <- sizes[i]
  for (j in seq_along(counts)) {
    fig <- measure(N, counts[j])
    times[i, j] <- fig[1]
    cat(sprintf("%6d %10s %8d %10.2f %9s %10.1f %10.3f %6.1f\n", N,
                tivra:::fmt_count((N + 1) * (N + 2) * (N + 3) / 6), counts[j], fig[1],
                if (j == 1) "" else sprintf("%.2f", times[i, 1] / fig[1]), fig[2] / 1e6,
                fig[2] / tivra:::latent_pass_bytes(N, counts[j]), load_now()))
  }
}
cat("(x needed: peak over the up-front estimate: 20 (N+1)^3 bytes, the slab sums and the\n")
cat(" candidate lists of the sliding minimum)\n")
at_200 <- which(sizes == 200)
if (length(at_200) && cores >= 15) {
  cat(sprintf("target N = 200 under 10 s on %d threads: %.2f s, %s\n", cores,
              times[at_200, length(counts)],
              if (times[at_200, length(counts)] < 10) "met" else "NOT met"))
}

# A fit to the Hagelloch measles onsets with a latent class (outbreaks'
# line list, 199 susceptibles and one index case), Poisson contacts held,
# latent_rate estimated: one likelihood evaluation and the whole fit, on 1
# thread and on every core.
if (requireNamespace("outbreaks", quietly = TRUE)) {
  suppressPackageStartupMessages(library(tivra))
  counts <- case_counts(outbreaks::measles_hagelloch_1861, onset = "date_of_prodrome",
                        death = "date_of_death", population = 200)
  cat(sprintf("\nfit_epidemic() to the Hagelloch onsets (%d days) with a latent class\n",
              nrow(counts)))
  cat(sprintf("%8s %12s %10s %12s %6s\n", "threads", "one pass s", "fit s", "latent_rate",
              "load"))
  read <- tivra:::read_onsets(counts, NULL, NULL, NULL)
  rates <- list(trans_rate = 0.002, dispersion = Inf, recov_rate = 0.11, death_rate = 0.008,
                latent_rate = 0.2)
  for (threads in unique(c(1, cores))) {
    read$threads <- threads
    one <- system.time(for (k in 1:10) tivra:::onset_pass(read, rates, 0L))[["elapsed"]] / 10
    whole <- system.time(fit <- fit_epidemic(counts, fixed = list(dispersion = Inf),
                                             start = list(latent_rate = 0.2),
                                             threads = threads))[["elapsed"]]
    cat(sprintf("%8d %12.3f %10.2f %12.3g %6.1f\n", threads, one, whole,
                fit$parameters[["latent_rate"]], load_now()))
  }
} else {
  cat("\n(the Hagelloch fit needs the package outbreaks, which is not installed)\n")
}
