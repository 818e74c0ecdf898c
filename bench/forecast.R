# Time of a 14-day forecast of the boarding-school influenza (boys in bed,
# S0 = 762, I0 = 1) from its fit, for three plans side by side and 20
# parameter sets, today being the fifth day of the counts.
# Usage: Rscript bench/forecast.R [threads]
# (against the installed package; needs the outbreaks package)
suppressPackageStartupMessages(library(tivra))
if (!requireNamespace("outbreaks", quietly = TRUE)) {
  cat("The outbreaks package is not installed; nothing to time.\n")
  quit(save = "no")
}
args <- commandArgs(TRUE)
threads <- if (length(args) >= 1) as.integer(args[1]) else 4L
flu <- outbreaks::influenza_england_1978_school
ill <- data.frame(date = flu$date, infected = flu$in_bed)
fit_time <- system.time(
  fit <- fit_epidemic(ill, S0 = 762, I0 = 1, fixed = list(death_rate = 0, dispersion = Inf),
                      threads = threads))[["elapsed"]]
plans <- list(none = "none", "150 today" = 150, "at most 100 a day" = list(max_vac = 100))
set.seed(1)
elapsed <- system.time(
  cmp <- compare_plans(fit, plans = plans, days = 14, draws = 20, data = ill[1:5, ],
                       vac_cost = 1, death_cost = 50, inf_cost = 2, recommended = FALSE,
                       threads = threads))[["elapsed"]]
cat(sprintf("load average %.2f; %d threads; fit %.2f s\n",
            scan("/proc/loadavg", n = 1, quiet = TRUE), threads, fit_time))
cat(sprintf("14-day forecast from day 5, 3 plans, 20 parameter sets, M = 763: %.2f s\n",
            elapsed))
print(cmp)
