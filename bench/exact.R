# The exact solvers on one thread and on all: time, speed-up, peak memory
# and growth with N, then the exact pass against the Monte Carlo value
# iteration.  Run by `make bench` against the installed package.
suppressPackageStartupMessages(library(tivra))

cores <- tivra:::default_threads()
cat(sprintf("Cores available to this process: %d\n\n", cores))

# A solver as the table measures it: `call` is R code with %d for N and for
# the threads, `needed` the bytes of the matrices the solver cannot do
# without.  Each run is a fresh R process, so its peak resident memory is
# its own.
readme_model <- paste("trans_rate = 0.006, dispersion = 0.5, death_rate = 0.05,",
                      "recov_rate = 0.3, vac_death_prob = 0, inf_cost = 1, vac_cost = 2,",
                      "death_cost = 20")
solvers <- list(
  list(name = "optimal_policy(method = \"exact\")",
       call = paste0("optimal_policy(N = %d, ", readme_model, ", method = 'exact', threads = %d)"),
       # The value, fraction and number results and the expectations of every
       # state, which the actions of later columns look up.
       needed = function(N) 4 * 8 * (N + 1)^2,
       sizes = c(200L, 400L, 800L, 1600L),
       # Seconds on one thread and on all threads of 15 cores, at the largest N.
       target_one = 54 / 3, target_all = c(`15` = 5))
)

# Elapsed seconds of the first run and the best of `reps`, and the growth of
# the peak resident memory over the first run, in a fresh process.
measure <- function(call_text, reps) {
  script <- tempfile(fileext = ".R")
  on.exit(unlink(script))
  writeLines(c(
    "suppressPackageStartupMessages(library(tivra))",
    "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
    "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) * 1024",
    "invisible(gc())",
    "before <- hwm()",
    sprintf("t <- system.time(res <- %s)[['elapsed']]", call_text),
    "peak <- hwm() - before",
    sprintf("for (r in seq_len(%d - 1)) { rm(res); invisible(gc());", reps),
    sprintf("  t <- min(t, system.time(res <- %s)[['elapsed']]) }", call_text),
    "cat(t, peak, '\\n')"), script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":")))
  values <- as.numeric(strsplit(trimws(tail(out, 1)), " +")[[1]])
  list(time = values[1], peak = values[2])
}

growth <- function(N, t) unname(coef(lm(log(t) ~ log(N)))[2])

bench_solver <- function(solver) {
  cat(solver$name, "\n")
  cat(sprintf("%6s %9s %11s %8s %12s %13s\n", "N", "1 thread", sprintf("%d threads", cores),
              "speed-up", "peak (MiB)", "peak / needed"))
  one <- all <- peak <- numeric(length(solver$sizes))
  for (i in seq_along(solver$sizes)) {
    N <- solver$sizes[i]
    reps <- 3
    a <- measure(sprintf(solver$call, N, 1L), reps)
    b <- measure(sprintf(solver$call, N, cores), reps)
    one[i] <- a$time
    all[i] <- b$time
    peak[i] <- a$peak
    cat(sprintf("%6d %8.3fs %10.3fs %8.2f %12.1f %13.3f\n", N, a$time, b$time, a$time / b$time,
                a$peak / 2^20, a$peak / solver$needed(N)))
  }
  # Below a few MiB the process's own allocations outweigh the matrices.
  ratio <- peak[length(peak)] / solver$needed(max(solver$sizes))
  met <- ratio <= 1.2
  cat(sprintf("  peak memory at N = %d: %.3f times the matrices needed (target <= 1.2) %s\n",
              max(solver$sizes), ratio, if (met) "ok" else "MISSED"))
  fit <- solver$sizes >= 400
  cat(sprintf("  time grows as N^%.2f on 1 thread and as N^%.2f on %d (N = %d to %d)\n",
              growth(solver$sizes[fit], one[fit]), growth(solver$sizes[fit], all[fit]), cores,
              min(solver$sizes[fit]), max(solver$sizes)))

  N <- max(solver$sizes)
  ks <- unique(c(2L, 4L, 8L)[c(2L, 4L, 8L) <= cores])
  cat(sprintf("  speed-up at N = %d on k threads (target at least 0.7 k up to k = 8):\n", N))
  ok <- one[length(one)] <= solver$target_one
  met <- met && ok
  cat(sprintf("    1 thread: %.3f s (target < %g s) %s\n", one[length(one)], solver$target_one,
              if (ok) "ok" else "MISSED"))
  for (k in unique(c(ks, cores))) {
    t <- if (k == cores) all[length(all)] else measure(sprintf(solver$call, N, k), 3)$time
    speedup <- one[length(one)] / t
    ok <- k > 8 || speedup >= 0.7 * k
    met <- met && ok
    cat(sprintf("    %2d threads: %.3f s, speed-up %.2f = %.2f k %s\n", k, t, speedup,
                speedup / k, if (k > 8) "(no target beyond 8)" else if (ok) "ok" else "MISSED"))
  }
  target <- solver$target_all[as.character(cores)]
  if (!is.na(target)) {
    ok <- all[length(all)] < target
    met <- met && ok
    cat(sprintf("    all %d threads under %g s: %s\n", cores, target, if (ok) "ok" else "MISSED"))
  }
  cat("\n")
  met
}

met <- all(vapply(solvers, bench_solver, logical(1)))

# The decision pass at the sizes of a town and beyond, on every core once:
# time, peak memory and what the up-front memory check asks for.
cat(sprintf("optimal_policy(method = \"exact\") on %d threads, one run each\n", cores))
cat(sprintf("%6s %9s %12s %13s %12s\n", "N", "seconds", "peak (MiB)", "check (MiB)",
            "peak / check"))
for (N in c(3200L, 6400L, 12800L)) {
  check <- 24 * (N + 1)^2 + tivra:::exact_working_bytes(N)
  available <- tivra:::available_memory()
  if (!is.na(available) && check > available) {
    cat(sprintf("%6d skipped: the check asks for %.0f MiB, %.0f MiB available\n", N,
                check / 2^20, available / 2^20))
    next
  }
  b <- measure(sprintf(solvers[[1]]$call, N, cores), 1)
  cat(sprintf("%6d %8.2fs %12.1f %13.1f %12.3f\n", N, b$time, b$peak / 2^20, check / 2^20,
              b$peak / check))
}
cat("\n")

# The exact pass against the Monte Carlo value iteration on one thread.
model <- list(trans_rate = 0.05, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.4,
              vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.5, death_cost = 20)
# With the sample count at its maximum from the start, a Monte Carlo run
# ends at its first oscillation or convergence, and the sweep with index
# `maxiter` counts as converged: at most maxiter + 1 sweeps.
mc_settings <- list(thresh = 1e-3, maxiter = 10)
exact_policy <- function(N) {
  do.call(optimal_policy, c(list(N = N), model, method = "exact", threads = 1))
}
mc_policy <- function(N, mcits) {
  do.call(optimal_policy, c(list(N = N), model, mc_settings,
                            list(mcits = mcits, max_mcits = mcits)))
}
elapsed <- function(expr) unname(system.time(expr)[["elapsed"]])

cat("Model:", paste(names(model), unlist(model), sep = " = ", collapse = ", "), "\n")
cat(sprintf("Monte Carlo: thresh = %g, maxiter = %d, mcits = max_mcits\n\n",
            mc_settings$thresh, mc_settings$maxiter))
cat("Exact pass (1 thread) against Monte Carlo with mcits = 1000\n")
runs <- list()
for (N in c(20L, 40L)) {
  t_exact <- median(replicate(5, elapsed(exact_policy(N))))
  set.seed(1)
  t_mc <- elapsed(pol <- mc_policy(N, 1000L))
  if (N == 20L) runs[["1000"]] <- pol
  cat(sprintf("  N = %2d: exact %.4f s, Monte Carlo %.2f s in %d sweeps (%.0f times the exact)\n",
              N, t_exact, t_mc, pol$iterations + 1L, t_mc / t_exact))
}

cat("\nMonte Carlo values against the exact ones at N = 20, over the computed states\n")
exact20 <- exact_policy(20)
computed <- row(exact20$value) >= 2 & row(exact20$value) + col(exact20$value) - 2 <= 20
for (mcits in c(100L, 1000L, 10000L)) {
  key <- as.character(mcits)
  if (is.null(runs[[key]])) {
    set.seed(1)
    runs[[key]] <- mc_policy(20L, mcits)
  }
  pol <- runs[[key]]
  rel <- abs(pol$value - exact20$value)[computed] / exact20$value[computed]
  differs <- mean(pol$fraction[computed] != exact20$fraction[computed])
  cat(sprintf("  mcits = %5d (%2d sweeps): relative difference mean %.2e, max %.2e; chosen percentage differs in %.1f%% of %d states\n",
              mcits, pol$iterations + 1L, mean(rel), max(rel), 100 * differs, sum(computed)))
}

if (!met) stop("an exact solver missed a target", call. = FALSE)
