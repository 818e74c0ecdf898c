# chain_policy() on the README's scenario at N = 2000, 5000 and 10,000 on 1
# thread and on every core: time, peak memory, the growth of time with N
# (a fit of log time on log N) and the speed-up; the per-thread speed-up on
# 2, 4 and 8 threads at N = 2000; then a plain C loop of the same recursion
# at small N; then the exact grid of the README's section 2 against its
# Monte Carlo grid.  Every run is a fresh Rscript with the heap counter
# preloaded (lib/heap.c), so the peak is what the call adds to R's
# baseline.  The machine may be shared: the load average is printed with
# the figures.  TIVRA_BENCH_CHAIN_SIZES (say "2000,5000") runs fewer sizes.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  source(file.path(dirname(sub("^--file=", "", file_arg[1])), "lib", "common.R"))
})

cores <- tivra:::default_threads()
sizes <- bench_sizes("TIVRA_BENCH_CHAIN_SIZES", "2000,5000,10000")
heap_so <- build_shlib("heap.c")

measure <- function(N, threads) {
  child <- sprintf('
suppressPackageStartupMessages(library(tivra))
dyn.load("%s")
run <- function() chain_policy(%d, 0.006, 0.5, 0.3, 0.05, 2, 20, 1, threads = %d)
invisible(chain_policy(20, 0.006, 0.5, 0.3, 0.05, 2, 20, 1, threads = %d))
invisible(gc())
base <- .Call("heap_reset")
t <- system.time(pol <- run())[["elapsed"]]
cat("\\nRESULT", t, (.Call("heap_peak") - base), pol$value["2", as.character(%d - 2)], "\\n")
', heap_so, N, threads, threads, N)
  run_child(child, heap_so)
}

needed <- function(N) tivra:::chain_pass_bytes(N, Inf)
counts <- unique(c(1, cores))
cat(sprintf("chain_policy() on the README scenario; %d cores available\n", cores))
cat(sprintf("%6s %8s %10s %9s %10s %10s %6s\n", "N", "threads", "seconds", "speed-up",
            "peak MB", "x needed", "load"))
times <- matrix(NA_real_, length(sizes), length(counts))
peaks <- times
for (i in seq_along(sizes)) {
  for (j in seq_along(counts)) {
    fig <- measure(sizes[i], counts[j])
    times[i, j] <- fig[1]
    peaks[i, j] <- fig[2]
    cat(sprintf("%6d %8d %10.2f %9s %10.1f %10.3f %6.1f\n", sizes[i], counts[j], fig[1],
                if (j == 1) "" else sprintf("%.2f", times[i, 1] / fig[1]), fig[2] / 1e6,
                fig[2] / needed(sizes[i]), load_now()))
  }
}
cat("(x needed: peak over what the pass holds, 28 (N+1)^2 bytes and the candidate lists)\n")
if (length(sizes) >= 2) {
  for (j in seq_along(counts)) {
    cat(sprintf("time grows as N^%.2f on %d thread%s (fit of log time on log N, N = %s)\n",
                unname(coef(lm(log(times[, j]) ~ log(sizes)))[2]), counts[j],
                if (counts[j] == 1) "" else "s", paste(sizes, collapse = ", ")))
  }
}
if (10000 %in% sizes) {
  at <- which(sizes == 10000)
  cat(sprintf("target: N = 10000 on %d cores under 60 s and 4 GB: %.1f s, %.2f GB, %s\n", cores,
              times[at, length(counts)], max(peaks[at, ]) / 1e9,
              if (times[at, length(counts)] < 60 && max(peaks[at, ]) < 4e9) "met" else "MISSED"))
}

N <- 2000
few <- c(2, 4, 8)[c(2, 4, 8) < cores]
if (length(few) > 0) {
  one <- measure(N, 1)[1]
  cat(sprintf("\nPer-thread speed-up at N = %d (1 thread %.2f s):", N, one))
  for (k in few) cat(sprintf(" %d threads %.2f", k, one / measure(N, k)[1] / k))
  cat(sprintf(" (load %.1f)\n", load_now()))
}

cat("\nAgainst a plain C loop of the recursion (dbinom per term, whole supports), 1 core\n")
dyn.load(build_shlib("chain_floor.c"))
model <- c(0.006, 0.5, 0.3, 0.05, 2, 20, 1)
for (N in c(60, 100, 140)) {
  t_floor <- system.time(V <- .Call("chain_floor", as.integer(N), model))[["elapsed"]]
  t_pkg <- system.time(pol <- chain_policy(N, 0.006, 0.5, 0.3, 0.05, 2, 20, 1,
                                           threads = 1))[["elapsed"]]
  keep <- tivra:::state_cells(N)
  cat(sprintf("N = %3d: plain loop %.3f s, chain_policy %.4f s (1 core), largest relative difference %.1e\n",
              N, t_floor, t_pkg, max(abs(pol$value[keep] / V[keep] - 1))))
}

cat("\nThe rule grid of the Getting started vignette (S0 = 100, I0 = 2, T = 40, 11 x 10 rules, start_time = 3)\n")
grid_args <- list(S0 = 100, I0 = 2, T = 40, trans_rate = 0.006, dispersion = 0.5,
                  recov_rate = 0.3, death_rate = 0.05, vac_fracs = seq(0.1, 1, by = 0.1),
                  stop_threshs = seq(0, 90, by = 10), start_time = 3, vac_cost = 2,
                  death_cost = 20, inf_cost = 1)
mc <- best_time(function() system.time(do.call(evaluate_policies,
                                               c(grid_args, list(mc_reps = 200))))[["elapsed"]])
cat(sprintf("Monte Carlo, 200 replicates, 1 core: %.3f s (load %.1f)\n", mc, load_now()))
for (threads in unique(c(1, 4, cores))) {
  ex <- best_time(function() system.time(do.call(evaluate_policies,
    c(grid_args, list(method = "exact", threads = threads))))[["elapsed"]])
  cat(sprintf("exact, %2d threads: %.3f s, %.2f x the Monte Carlo time (load %.1f)\n",
              threads, ex, ex / mc, load_now()))
}
