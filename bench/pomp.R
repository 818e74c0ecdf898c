# The exact likelihood over the hidden (I, S) side by side with a particle
# filter (the CRAN package pomp, which this script installs into .benchlib
# at the top of the worktree when it is missing; the package never needs
# it): the same
# chain as a discrete-time rprocess, the reported cases Bin(new infections,
# reporting) as dmeasure, 30 days of reported cases with reporting 0.5.
# For each S0: one exact evaluation on 1 and 4 threads, the call to
# fit_epidemic() with every rate held and a whole fit (trans_rate,
# recov_rate and reporting estimated) on 4 threads, the filter's time on one
# core to a standard error of 0.1 and of 0.01, and the agreement of the two
# log-likelihoods, z = (filter - exact) / its standard error.  Then the
# boarding school's fit and the Fais dengue fit with reporting estimated.
# Usage: Rscript bench/pomp.R   (against the installed package; sizes from
# TIVRA_BENCH_SIZES, default "100,400,1000,3000"; whole fits up to
# TIVRA_BENCH_FIT_UP_TO, default 1000)
suppressPackageStartupMessages(library(tivra))
bench_lib <- file.path(dirname(dirname(normalizePath(sub("^--file=", "", grep(
  "^--file=", commandArgs(FALSE), value = TRUE)[1])))), ".benchlib")
.libPaths(c(bench_lib, .libPaths()))
if (!requireNamespace("pomp", quietly = TRUE)) {
  cat("pomp is not installed: installing it from CRAN into", bench_lib, "(a few minutes)\n")
  dir.create(bench_lib, showWarnings = FALSE)
  repos <- getOption("repos")
  if (any(repos == "@CRAN@")) stop("no CRAN mirror is set in getOption(\"repos\")")
  utils::install.packages("pomp", lib = bench_lib, repos = repos, quiet = TRUE)
}
suppressPackageStartupMessages(library(pomp))

# The size check's estimate of the work refuses S0 = 3000 over 30 days, far
# above what the pass now sums.
options(tivra.max_forward_terms = 1e13)
sizes <- as.numeric(strsplit(Sys.getenv("TIVRA_BENCH_SIZES", "100,400,1000,3000"), ",")[[1]])
fit_up_to <- as.numeric(Sys.getenv("TIVRA_BENCH_FIT_UP_TO", "1000"))
timed <- function(expr) {
  t0 <- proc.time()[["elapsed"]]
  value <- force(expr)
  list(value = value, time = proc.time()[["elapsed"]] - t0)
}

# The package's step: exits Bin(I, 1 - exp(-(recov_rate + death_rate))),
# then new infections Bin(S, p_inf(I)) with the negative binomial contacts'
# p_inf(I) = 1 - (dispersion / (trans_rate I + dispersion))^dispersion.
chain_pomp <- function(cases, S0, I0) {
  pomp(data = data.frame(time = seq_along(cases), reports = cases), times = "time", t0 = 0,
       rinit = Csnippet(sprintf("S = %d; I = %d; H = 0;", S0, I0)),
       rprocess = discrete_time(Csnippet("
         double e = rbinom(I, 1 - exp(-(recov_rate + death_rate)));
         double p = 1 - pow(dispersion / (trans_rate * I + dispersion), dispersion);
         double n = rbinom(S, p);
         S -= n; I += n - e; H += n;"), delta.t = 1),
       dmeasure = Csnippet("lik = dbinom(reports, H, reporting, give_log);"),
       rmeasure = Csnippet("reports = rbinom(H, reporting);"),
       statenames = c("S", "I", "H"), accumvars = "H",
       paramnames = c("trans_rate", "dispersion", "recov_rate", "death_rate", "reporting"))
}

# The filter's standard error with n particles from `pilot` runs at n0,
# then one run at the particles that reach the target, timed.
filter_to <- function(model, rates, pilot, n0, target) {
  n <- max(100, ceiling(n0 * (stats::sd(pilot$loglik) / target)^2))
  run <- timed(logLik(pfilter(model, Np = n, params = rates)))
  list(particles = n, time = run$time, loglik = run$value)
}

# One line a size in the tables.
options(width = 160)
cat(sprintf("cores: %d, load at the start: %s\n", parallel::detectCores(),
            paste(scan("/proc/loadavg", n = 3, quiet = TRUE), collapse = " ")))
rows <- list()
for (S0 in sizes) {
  I0 <- 5
  rates <- c(trans_rate = 0.6 / S0, dispersion = 2, recov_rate = 0.25, death_rate = 0.05,
             reporting = 0.5)
  set.seed(S0)
  repeat {
    path <- simulate_epidemic(S0 = S0, I0 = I0, T = 31, trans_rate = rates[["trans_rate"]],
                              dispersion = 2, recov_rate = 0.25, death_rate = 0.05)
    if (sum(-diff(path$S)) > S0 / 5) break
  }
  cases <- case_counts(path, reporting = 0.5, deaths = FALSE)
  held <- as.list(rates)
  read <- tivra:::read_cases(cases, NULL, NULL, complete = FALSE)
  one <- function(threads) {
    read$threads <- threads
    timed(tivra:::forward_pass(read, held, keep = 0L)$loglik)
  }
  single <- one(1)
  four <- one(4)
  call <- timed(fit_epidemic(cases, fixed = held, threads = 4))
  whole <- if (S0 <= fit_up_to) {
    timed(fit_epidemic(cases, fixed = held[c("dispersion", "death_rate")],
                       bounds = list(reporting = c(0, 1)), threads = 4))
  }
  model <- chain_pomp(cases$infections, S0, I0)
  set.seed(1)
  n0 <- 2000
  pilot <- timed(vapply(1:8, function(k) logLik(pfilter(model, Np = n0, params = rates)), 0))
  pilot <- list(loglik = pilot$value, time = pilot$time / 8)
  coarse <- filter_to(model, rates, pilot, n0, 0.1)
  fine <- filter_to(model, rates, pilot, n0, 0.01)
  rows[[length(rows) + 1]] <- data.frame(
    S0 = S0, reported = sum(cases$infections), exact_1 = single$time, exact_4 = four$time,
    held_call_4 = call$time, fit_4 = if (is.null(whole)) NA else whole$time,
    pf_0.1 = coarse$time, pf_0.01 = fine$time, pf_particles = fine$particles,
    loglik = single$value, pf_loglik = fine$loglik,
    z = (fine$loglik - single$value) / 0.01)
  print(rows[[length(rows)]], row.names = FALSE, digits = 4)
}
cat("\nThe exact pass and the particle filter, side by side (times in seconds; the\n",
    "filter's particles for s.e. 0.01 from", 8, "pilot runs; z against that s.e.):\n")
print(do.call(rbind, rows), row.names = FALSE, digits = 4)

# The boarding school: the boys in bed from S0 = 762, I0 = 1, every ill boy
# counted, then with reporting estimated.
flu <- if (requireNamespace("outbreaks", quietly = TRUE)) {
  outbreaks::influenza_england_1978_school
}
if (!is.null(flu)) {
  ill <- data.frame(date = flu$date, infected = flu$in_bed)
  school <- timed(fit_epidemic(ill, S0 = 762, I0 = 1, fixed = list(death_rate = 0),
                               threads = 4))
  cat(sprintf("\nBoarding school, boys in bed, S0 = 762: whole fit %.1f s on 4 threads (%s)\n",
              school$time, school$value$convergence$verdict))
  # Dengue on Fais: the daily counts of onsets, 294 people, reporting
  # estimated.
  fais <- as.data.frame(outbreaks::dengue_fais_2011)
  daily <- fais[fais$onset_date >= as.Date("2011-11-10") &
                  fais$onset_date <= as.Date("2011-12-20"), ]
  dengue <- data.frame(date = daily$onset_date, infections = as.integer(daily$value))
  fit <- timed(fit_epidemic(dengue, S0 = 293, I0 = 1,
                            fixed = list(dispersion = Inf, death_rate = 0),
                            bounds = list(reporting = c(0, 1)), threads = 4))
  cat(sprintf(paste("Fais dengue, %d days of onsets, S0 = 293, reporting estimated: whole",
                    "fit %.1f s on 4 threads (%s; reporting %.2f)\n"),
              nrow(dengue), fit$time, fit$value$convergence$verdict,
              coef(fit$value)[["reporting"]]))
}
cat(sprintf("load at the end: %s\n", paste(scan("/proc/loadavg", n = 3, quiet = TRUE),
                                           collapse = " ")))
