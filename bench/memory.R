# Peak memory of optimal_policy() at N = 200 against the storage the value
# iteration needs.  Measured at the C heap: a fresh Rscript runs with a
# small allocator shim preloaded (lib/heap.c) that counts the bytes held
# through malloc and friends, which is where R puts its vectors and the core
# its matrices.  The peak is taken from a reset just before the call, after
# the package is loaded and warmed up (one call at the same size, which also
# grows R's own small-object heap) and gc() has run, so it is what the call
# adds on top of R's own baseline; the least and the most of three calls
# are shown.  R's byte compiler is off in that process: compiling a closure
# on its first call would be counted as the call's memory.  The resident set of the process is shown beside it for scale.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  source(file.path(dirname(sub("^--file=", "", file_arg[1])), "lib", "common.R"))
})

N <- 200
m <- 10
heap_so <- build_shlib("heap.c")
child <- sprintf('
suppressPackageStartupMessages(library(tivra))
dyn.load("%s")
rss_kb <- function() {
  line <- grep("^VmRSS:", readLines("/proc/self/status"), value = TRUE)
  as.numeric(gsub("[^0-9]", "", line))
}
run <- function(N) optimal_policy(N, 0.05, 1.5, 0.1, 0.6, 0.001, 1, 0.1, 20, thresh = 1e300,
                                  mcits = %d, max_mcits = %d, progress = FALSE)
invisible(run(%d))
added <- sapply(1:3, function(k) {
  invisible(gc())
  base <- .Call("heap_reset")
  res <- run(%d)
  (.Call("heap_peak") - base) / 1024
})
invisible(gc())
cat("\\nRESULT", rss_kb(), .Call("heap_reset") / 1024, min(added), max(added), "\\n")
', heap_so, m, m, N, N)
script <- tempfile(fileext = ".R")
writeLines(child, script)
out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
               stderr = FALSE, env = c(paste0("LD_PRELOAD=", heap_so), "R_ENABLE_JIT=0",
                                       paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
fig <- as.numeric(strsplit(sub("^RESULT +", "", grep("^RESULT", out, value = TRUE)), " +")[[1]])

side <- N + 1
matrix_kb <- side^2 * 8 / 1024
algorithm_kb <- 4 * matrix_kb + (m * (4 + 4 + 8) + 101 * 8) / 1024
cat(sprintf("optimal_policy() at N = %d, mcits = max_mcits = %d, one sweep\n", N, m))
cat(sprintf("R's baseline: resident set %.0f kB, C heap in use %.0f kB\n", fig[1], fig[2]))
cat(sprintf("storage the iteration needs (2 value + 2 policy matrices, scratch): %.0f kB\n",
            algorithm_kb))
cat(sprintf("peak C heap added by the call: %.0f to %.0f kB, %.3f to %.3f x that storage\n",
            fig[3], fig[4], fig[3] / algorithm_kb, fig[4] / algorithm_kb))
cat(sprintf("target: peak <= R's baseline + 1.2 x storage: %s\n",
            if (fig[4] <= 1.2 * algorithm_kb) "met" else "MISSED"))
