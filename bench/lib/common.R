# Shared by the benchmark scripts: builds the floor routines into a temporary
# directory, and times calls.

suppressPackageStartupMessages(library(tivra))

bench_dir <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  dirname(normalizePath(sub("^--file=", "", file_arg[1])))
})

# Compiles bench/lib/<source> with R CMD SHLIB into a temporary directory and
# returns the path of the shared object.
build_shlib <- function(source) {
  build <- tempfile("tivra-bench")
  dir.create(build)
  file.copy(file.path(bench_dir, "lib", source), build)
  so <- file.path(build, sub("\\.c$", ".so", source))
  status <- system2(file.path(R.home("bin"), "R"),
                    c("CMD", "SHLIB", "-o", so, file.path(build, source)),
                    stdout = FALSE, stderr = FALSE)
  if (status != 0) stop("could not build ", source)
  so
}

load_floor <- function() dyn.load(build_shlib("floor.c"))

load_now <- function() scan("/proc/loadavg", n = 1, quiet = TRUE)

# The sizes to run: the environment variable `variable` (say "100,200"), else
# `default`.
bench_sizes <- function(variable, default) {
  as.numeric(strsplit(Sys.getenv(variable, default), ",")[[1]])
}

# Runs `child` (R code that prints a line "RESULT <numbers>") in a fresh
# Rscript with the heap counter `heap_so` preloaded, and returns the numbers.
run_child <- function(child, heap_so) {
  script <- tempfile(fileext = ".R")
  writeLines(child, script)
  out <- system2(file.path(R.home("bin"), "Rscript"), c("--vanilla", script), stdout = TRUE,
                 stderr = FALSE, env = c(paste0("LD_PRELOAD=", heap_so), "R_ENABLE_JIT=0",
                                         paste0("R_LIBS=", paste(.libPaths(), collapse = ":"))))
  as.numeric(strsplit(sub("^RESULT +", "", grep("^RESULT", out, value = TRUE)), " +")[[1]])
}

quiet <- function(on) invisible(.Call("quiet_stdout", on))

# Best elapsed time of `reps` runs of expr, each from the same seed; the
# generator state after the last run is kept in attr "seed".
best_time <- function(expr_fun, reps = 3, seed = 1) {
  times <- numeric(reps)
  for (r in seq_len(reps)) {
    set.seed(seed)
    times[r] <- expr_fun()
  }
  structure(min(times), seed = .Random.seed)
}

elapsed <- function(f) {
  quiet(TRUE)
  on.exit(quiet(FALSE))
  t0 <- proc.time()[["elapsed"]]
  f()
  proc.time()[["elapsed"]] - t0
}

source_helpers <- function() {
  helpers <- list.files(file.path(bench_dir, "..", "tests", "testthat"), "^helper-.*\\.R$",
                        full.names = TRUE)
  env <- new.env()
  for (h in helpers) sys.source(h, env)
  env
}

policy_args <- list(trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.6,
                    vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1, death_cost = 20)
