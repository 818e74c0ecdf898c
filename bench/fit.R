# Time of fit_epidemic() on 100 steps of case counts at N = 200 and 1000, and
# the coverage of its 95% profile intervals over repeated simulated outbreaks.
# Usage: Rscript bench/fit.R [outbreaks] [case_outbreaks] [first_seed]
# (against the installed package; the coverage of case counts, whose
# profiles need many forward passes, takes about twenty seconds an outbreak
# on one core; a count of 0 skips that part)
suppressPackageStartupMessages(library(tivra))
args <- commandArgs(TRUE)
outbreaks <- if (length(args) >= 1) as.integer(args[1]) else 200L
case_outbreaks <- if (length(args) >= 2) as.integer(args[2]) else 50L
# Outbreak k is simulated from seed first_seed + k, so that runs with other
# first seeds add independent outbreaks.
first_seed <- if (length(args) >= 3) as.integer(args[3]) else 1000L

truth <- c(trans_rate = NA, dispersion = 2, recov_rate = 0.25, death_rate = 0.05)

# An outbreak of N with basic reproduction number about 2; for the timings
# one that takes off.  The coverage takes every outbreak as it comes, since
# keeping only those that take off would favour high transmission.
outbreak <- function(N, T, seed, take_off = FALSE) {
  set.seed(seed)
  rates <- truth
  rates[["trans_rate"]] <- 2 * 0.3 / N
  repeat {
    path <- simulate_epidemic(S0 = N - 5, I0 = 5, T = T, model = as.list(rates))
    if (!take_off || max(path$I) > 20) return(path)
  }
}

cat(sprintf("cores used: 1 (of %d)\n", parallel::detectCores()))
for (N in c(200, 1000)) {
  path <- outbreak(N, 101, seed = N, take_off = TRUE)
  cases <- case_counts(path)
  pass <- system.time(fit <- fit_epidemic(cases))[["elapsed"]]
  cat(sprintf(paste0("N = %4d, 100 steps of cases (%d infections, deaths counted): ",
                     "fit %.2f s, profile intervals %.2f s more\n"),
              N, sum(cases$infections), pass, system.time(confint(fit))[["elapsed"]]))
  # Today's count, averaged over the hidden infecteds after the first 20
  # steps: the chain policy over the states still possible and the cost of
  # every count in each of them.
  early <- fit_epidemic(cases[1:20, ], S0 = N - 5, I0 = 5, fixed = list(recov_rate = 0.25))
  took <- system.time(rec <- recommend_vaccination(early, vac_cost = 2, death_cost = 20,
                                                   inf_cost = 1, threads = 1))[["elapsed"]]
  cat(sprintf(paste0("N = %4d, recommendation after 20 steps (S = %d, %d values of I): ",
                     "%.2f s\n"), N, rec$S, nrow(rec$infected), took))
}

# Coverage: the share of outbreaks whose 95% profile interval holds the truth.
coverage <- function(N, T, kind, outbreaks) {
  if (outbreaks == 0) return(invisible())
  rates <- truth
  rates[["trans_rate"]] <- 2 * 0.3 / N
  hits <- matrix(NA, outbreaks, 4, dimnames = list(NULL, names(truth)))
  for (k in seq_len(outbreaks)) {
    path <- outbreak(N, T, seed = first_seed + k)
    data <- if (kind == "records") path else case_counts(path)
    ci <- tryCatch(confint(fit_epidemic(data)), error = function(e) NULL)
    if (is.null(ci)) next
    hits[k, ] <- ci[names(truth), 1] <= rates & rates <= ci[names(truth), 2]
  }
  cat(sprintf("%-7s N = %d, T = %3d, %d outbreaks (%d fitted): coverage %s\n", kind, N, T,
              outbreaks, sum(!is.na(hits[, 1])),
              paste(sprintf("%s %.1f%%", names(truth), 100 * colMeans(hits, na.rm = TRUE)),
                    collapse = ", ")))
}
coverage(200, 101, "records", outbreaks)
coverage(1000, 101, "records", outbreaks)
coverage(200, 21, "records", outbreaks)
coverage(200, 61, "cases", case_outbreaks)
coverage(200, 21, "cases", case_outbreaks)
