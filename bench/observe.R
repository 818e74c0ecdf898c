# Counts that hide the susceptibles: the time of one likelihood evaluation
# and of a whole fit at N = 200 (60 days of reported cases, reporting
# estimated) and at the boarding school's size (N = 763, 14 days of counts of
# the ill), the process's peak memory, and the coverage of the 95% intervals
# of reporting and trans_rate over simulated outbreaks.
# Usage: Rscript bench/observe.R [outbreaks] [threads] [profiled]
# (against the installed package; a count of 0 outbreaks skips the coverage;
# the first `profiled` outbreaks also get profile intervals, each a few
# dozen refits)
suppressPackageStartupMessages(library(tivra))
args <- commandArgs(TRUE)
outbreaks <- if (length(args) >= 1) as.integer(args[1]) else 200L
threads <- if (length(args) >= 2) as.integer(args[2]) else parallel::detectCores()
profiled <- if (length(args) >= 3) as.integer(args[3]) else 0L

peak_memory <- function() {
  status <- tryCatch(readLines("/proc/self/status"), error = function(e) character())
  line <- grep("^VmHWM:", status, value = TRUE)
  if (!length(line)) return(NA_real_)
  as.numeric(gsub("[^0-9]", "", line)) / 1024
}

# One pass of the forward algorithm over (I, S) at the rates `p`.
evaluation <- function(fit, p, threads) {
  read <- fit$data
  read$threads <- threads
  system.time(tivra:::forward_pass(read, p, keep = 0L))[["elapsed"]]
}

report <- function(what, fit, p, fit_time) {
  one <- evaluation(fit, p, 1)
  many <- evaluation(fit, p, threads)
  cat(sprintf("%s\n  one evaluation: %.3f s on 1 thread, %.3f s on %d\n", what, one, many,
              threads))
  cat(sprintf("  whole fit on %d threads: %.1f s (%s); estimates %s\n", threads, fit_time,
              fit$convergence$verdict,
              paste(sprintf("%s = %s", names(coef(fit)), signif(coef(fit), 3)),
                    collapse = ", ")))
  cat(sprintf("  peak memory of the process so far: %.0f MB\n", peak_memory()))
}

cat(sprintf("cores: %d, threads used: %d\n", parallel::detectCores(), threads))

# N = 200, 60 days, six in ten cases reported.
set.seed(200)
repeat {
  path <- simulate_epidemic(S0 = 197, I0 = 3, T = 61, trans_rate = 0.0025, dispersion = Inf,
                            recov_rate = 0.25, death_rate = 0.02)
  if (sum(-diff(path$S)) > 60) break
}
reported <- case_counts(path, reporting = 0.6)
held <- list(dispersion = Inf)
took <- system.time(fit <- fit_epidemic(reported, bounds = list(reporting = c(0, 1)),
                                        fixed = held, threads = threads))[["elapsed"]]
report(sprintf("N = 200, 60 days of reported cases (%d reported of %d), reporting estimated",
               sum(reported$infections), sum(-diff(path$S))), fit, fit$parameters, took)

# N = 763, 14 days of counts of the ill: the boarding school when the
# outbreaks package is there, else an outbreak of the same size.
flu <- if (requireNamespace("outbreaks", quietly = TRUE)) {
  outbreaks::influenza_england_1978_school
}
ill <- if (!is.null(flu)) {
  data.frame(date = flu$date, infected = flu$in_bed)
} else {
  set.seed(763)
  prevalence_counts(simulate_epidemic(S0 = 762, I0 = 1, T = 15, trans_rate = 0.0022,
                                      dispersion = Inf, recov_rate = 0.44, death_rate = 0),
                    deaths = FALSE)
}
source_text <- if (!is.null(flu)) "the boarding school" else "a simulated outbreak"
took <- system.time(fit <- fit_epidemic(ill, S0 = 762, I0 = 1, fixed = list(death_rate = 0),
                                        threads = threads))[["elapsed"]]
report(sprintf("N = 763, 14 days of counts of the ill (%s), every ill boy counted", source_text),
       fit, fit$parameters, took)
partly <- c(fit$parameters, reporting = 0.8)
cat(sprintf("  one evaluation with reporting = 0.8: %.3f s on 1 thread, %.3f s on %d\n",
            evaluation(fit, partly, 1), evaluation(fit, partly, threads), threads))
took <- system.time(seen <- fit_epidemic(ill, S0 = 762, I0 = 1,
                                         fixed = list(death_rate = 0, dispersion = Inf),
                                         bounds = list(reporting = c(0.3, 1)),
                                         threads = threads))[["elapsed"]]
report("N = 763, the same counts with reporting estimated (Poisson contacts)", seen,
       seen$parameters, took)

# Coverage of the 95% intervals (Wald, on the log scale) over outbreaks of
# 100 with 25 days of reported cases, every outbreak as it comes, one fit a
# core.
if (outbreaks > 0) {
  truth <- c(trans_rate = 0.005, recov_rate = 0.3, reporting = 0.6)
  one <- function(k, method = "wald") {
    set.seed(5000 + k)
    path <- simulate_epidemic(S0 = 97, I0 = 3, T = 26, trans_rate = truth[["trans_rate"]],
                              dispersion = Inf, recov_rate = truth[["recov_rate"]],
                              death_rate = 0)
    cases <- case_counts(path, reporting = truth[["reporting"]], deaths = FALSE)
    fit <- tryCatch(fit_epidemic(cases, bounds = list(reporting = c(0, 1)),
                                 fixed = list(dispersion = Inf, death_rate = 0), threads = 1),
                    error = function(e) NULL)
    if (is.null(fit) || fit$convergence$verdict != "converged") return(c(NA, NA, NA))
    ci <- confint(fit, c("trans_rate", "reporting"), method = method, cores = 1)
    # A reporting share on its edge at 1 has no Wald interval.
    c(as.numeric(ci[, 1] <= truth[c("trans_rate", "reporting")] &
                   truth[c("trans_rate", "reporting")] <= ci[, 2]),
      !is.na(fit$boundary["reporting"]))
  }
  started <- proc.time()[["elapsed"]]
  covered <- do.call(rbind, parallel::mclapply(seq_len(outbreaks), one,
                                               mc.cores = max(1, threads - 1)))
  kept <- !is.na(covered[, 1])
  walded <- kept & !is.na(covered[, 2])
  cat(sprintf(paste0("Coverage of the 95%% Wald intervals over %d outbreaks of 100 (25 days, ",
                     "reporting 0.6; %d fits converged, %d of them with reporting on its edge ",
                     "at 1; %.0f s):\n  trans_rate %.3f of %d, reporting %.3f of %d ",
                     "(binomial standard error about %.3f)\n"),
              outbreaks, sum(kept), sum(covered[kept, 3] == 1),
              proc.time()[["elapsed"]] - started, mean(covered[kept, 1]), sum(kept),
              mean(covered[walded, 2]), sum(walded), sqrt(0.95 * 0.05 / max(1, sum(kept)))))
}

# The same share for profile intervals, which also hold a reporting share
# on its edge (they end at 1).
if (outbreaks > 0 && profiled > 0) {
  started <- proc.time()[["elapsed"]]
  covered <- do.call(rbind, parallel::mclapply(seq_len(profiled), one, method = "profile",
                                               mc.cores = max(1, threads - 1)))
  kept <- !is.na(covered[, 1])
  cat(sprintf(paste0("Coverage of the 95%% profile intervals over the first %d outbreaks ",
                     "(%d fits converged; %.0f s):\n  trans_rate %.3f, reporting %.3f\n"),
              profiled, sum(kept), proc.time()[["elapsed"]] - started,
              mean(covered[kept, 1]), mean(covered[kept, 2])))
}
