# chain_policy() on the README's scenario at growing N, on 1, 2, 4, 8 threads
# and every core: time, speed-up, peak memory and the scaling exponent
# between sizes; then a plain C loop of the same recursion at small N; then the
# exact grid of the README's section 2 against its Monte Carlo grid.
# Every run is a fresh Rscript with the heap counter preloaded (lib/heap.c),
# so the peak is what the call adds to R's baseline.  The machine may be
# shared: the load average is printed with the figures.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  source(file.path(dirname(sub("^--file=", "", file_arg[1])), "lib", "common.R"))
})

cores <- tivra:::default_threads()
sizes <- c(200, 400, 800, 1000, 1600, 2000)
heap_so <- build_shlib("heap.c")
load_now <- function() scan("/proc/loadavg", n = 1, quiet = TRUE)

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
  script <- tempfile(fileext = ".R")
  writeLines(child, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 stderr = FALSE, env = c(paste0("LD_PRELOAD=", heap_so), "R_ENABLE_JIT=0",
                                         paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  as.numeric(strsplit(sub("^RESULT +", "", grep("^RESULT", out, value = TRUE)), " +")[[1]])
}

cat(sprintf("chain_policy() on the README scenario; %d cores available\n", cores))
cat(sprintf("%6s %8s %10s %9s %11s %10s %10s %9s %6s\n", "N", "threads", "seconds",
            "speed-up", "per thread", "peak MB", "x needed", "exponent", "load"))
counts <- unique(c(1, 2, 4, 8, cores))
counts <- counts[counts <= cores]
previous <- NULL
for (N in sizes) {
  needed <- 28 * (N + 1)^2
  times <- numeric(0)
  for (threads in counts) {
    fig <- measure(N, threads)
    times[as.character(threads)] <- fig[1]
    exponent <- if (is.null(previous)) NA else
      log(fig[1] / previous$times[as.character(threads)]) / log(N / previous$N)
    speed_up <- times[["1"]] / fig[1]
    cat(sprintf("%6d %8d %10.3f %9s %11s %10.1f %10.3f %9s %6.1f\n", N, threads, fig[1],
                if (threads == 1) "" else sprintf("%.2f", speed_up),
                if (threads == 1) "" else sprintf("%.2f", speed_up / threads),
                fig[2] / 1e6, fig[2] / needed,
                if (is.na(exponent)) "" else sprintf("%.2f", exponent), load_now()))
  }
  previous <- list(N = N, times = times)
}
cat("(x needed: peak over the four (N+1)^2 matrices of the pass, 28 (N+1)^2 bytes)\n")
cat(sprintf(paste("targets: N = 400 under 0.5 s on 1 core; on %d cores N = 1000 under 5 s,",
                  "N = 2000 under 60 s; per-thread speed-up at least 0.7 up to 8\n"), cores))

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
