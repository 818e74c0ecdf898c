# Speed and accuracy of the exact policy pass against the Monte Carlo value
# iteration.  Run by `make bench` against the installed package.
suppressPackageStartupMessages(library(tivra))

model <- list(trans_rate = 0.05, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.4,
              vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.5, death_cost = 20)
# With the sample count at its maximum from the start, a Monte Carlo run
# ends at its first oscillation or convergence, and the sweep with index
# `maxiter` counts as converged: at most maxiter + 1 sweeps.
mc_settings <- list(thresh = 1e-3, maxiter = 10)

exact_policy <- function(N) do.call(optimal_policy, c(list(N = N), model, method = "exact"))
mc_policy <- function(N, mcits) {
  do.call(optimal_policy, c(list(N = N), model, mc_settings,
                            list(mcits = mcits, max_mcits = mcits)))
}
elapsed <- function(expr) unname(system.time(expr)[["elapsed"]])

cat("Model:", paste(names(model), unlist(model), sep = " = ", collapse = ", "), "\n")
cat(sprintf("Monte Carlo: thresh = %g, maxiter = %d, mcits = max_mcits\n\n",
            mc_settings$thresh, mc_settings$maxiter))

cat("Exact pass (median of 3 runs)\n")
targets <- c(`100` = 0.1, `200` = 0.5, `400` = 5)
met <- TRUE
for (N in as.integer(names(targets))) {
  t <- median(replicate(3, elapsed(exact_policy(N))))
  ok <- t < targets[[as.character(N)]]
  met <- met && ok
  cat(sprintf("  N = %3d: %7.3f s (target < %g s) %s\n", N, t, targets[[as.character(N)]],
              if (ok) "ok" else "MISSED"))
}

# The peak resident memory of a fresh R process before and after one pass.
peak_script <- tempfile(fileext = ".R")
writeLines(c("suppressPackageStartupMessages(library(tivra))",
             "hwm <- function() as.numeric(sub('[^0-9]*([0-9]+).*', '\\\\1',",
             "  grep('^VmHWM', readLines('/proc/self/status'), value = TRUE))) / 1024",
             "before <- hwm()",
             "p <- optimal_policy(400, 0.05, 1.5, 0.1, 0.4, 0.001, 1, 0.5, 20, method = 'exact')",
             "cat(before, hwm(), '\\n')"), peak_script)
peak <- suppressWarnings(system2(file.path(R.home("bin"), "Rscript"), peak_script,
                                 stdout = TRUE,
                                 env = paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
peak <- as.numeric(strsplit(trimws(tail(peak, 1)), " +")[[1]])
if (length(peak) == 2 && all(is.finite(peak))) {
  cat(sprintf("  peak memory at N = 400: %.1f MiB resident after loading, %.1f MiB after the pass (+%.1f MiB)\n",
              peak[1], peak[2], peak[2] - peak[1]))
} else {
  cat("  peak memory at N = 400: not measured (no /proc/self/status)\n")
}

cat("\nExact pass against Monte Carlo with mcits = 1000\n")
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

if (!met) stop("the exact pass missed a speed target", call. = FALSE)
