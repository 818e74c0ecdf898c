# The results whose every bit the engines must keep, from small scenarios
# that reach each engine's main paths: seeded simulator paths under a fixed
# rule (negative binomial, Poisson and one-step infections), under a chain
# policy and under a decision-model policy, alone and in batches; Monte
# Carlo means of a rule grid and of a policy, and a Monte Carlo value
# iteration; a chain policy with and without
# a capacity; exact rule grids over a finite and an endless horizon; the
# exact cost of a count policy; the exact decision-model pass; forward
# log-likelihoods and filtered laws.  tests/testthat/fixtures/recorded-bits.rds
# holds what recorded_bits(1) gave before the engines shared their parts.
recorded_bits <- function(threads) {
  values <- function(x) {
    attributes(x) <- attributes(x)["dim"]
    x
  }
  seeded <- function(seed, x) {
    set.seed(seed)
    x
  }
  path <- function(seed, ...) {
    set.seed(seed)
    unclass(simulate_epidemic(...))[c("S", "I", "recoveries", "deaths", "vaccinations",
                                      "cost")]
  }
  rates <- list(trans_rate = 0.05, dispersion = 1, recov_rate = 0.3, death_rate = 0.05)
  chain <- chain_policy(30, 0.05, 1, 0.3, 0.05, 1, 50, 2, threads = threads)
  capped <- chain_policy(30, 0.07, Inf, 0.2, 0.1, 1, 30, 3, max_vac = 3, threads = threads)
  decision <- optimal_policy(26, 0.05, 1, 0.05, 0.3, 0.01, 2, 1, 50, thresh = 0,
                             method = "exact", threads = threads, progress = FALSE)
  # Large enough for the exact pass to share its columns among threads.
  wide <- optimal_policy(150, 0.02, 1, 0.05, 0.3, 0.01, 2, 1, 50, thresh = 0,
                         method = "exact", threads = threads, progress = FALSE)
  grid <- function(T, ...) {
    values(evaluate_policies(40, 2, T, 0.05, 1, 0.3, 0.05, vac_fracs = c(0, 0.1, 0.3),
                              stop_threshs = c(0L, 5L, 20L), vac_cost = 1, death_cost = 20,
                              inf_cost = 2, method = "exact", threads = threads, ...))
  }
  adaptive <- function(policy, T, ...) {
    evaluate_adaptive(policy, 24, 2, T, 0.05, 1, 0.3, 0.05, vac_cost = 1, death_cost = 50,
                      inf_cost = 2, method = "exact", threads = threads, ...)$mean
  }
  set.seed(11)
  walked <- simulate_epidemic(60, 3, 30, 0.05, 1, 0.3, 0.05)
  counts <- data.frame(infections = -diff(walked$S), deaths = diff(walked$deaths))
  loglik <- function(data, r) {
    as.numeric(logLik(fit_epidemic(data, S0 = 60, I0 = 3, fixed = r)))
  }
  list(
    paths = list(
      path(1, 50, 2, 40, 0.05, 1, 0.3, 0.05, vac_frac = 0.2, stop_thresh = 10,
           start_time = 3, vac_cost = 1, death_cost = 20, inf_cost = 2),
      path(2, 200, 5, 60, 0.004, Inf, 0.25, 0.02, vac_cost = 1, death_cost = 9,
           inf_cost = 0.5),
      path(3, 80, 1, 30, 0.03, 2.5, Inf, 0.1, inf_cost = 1),
      path(4, 28, 2, 30, 0.05, 1, 0.3, 0.05, policy = chain, vac_cost = 1,
           death_cost = 50, inf_cost = 2),
      path(5, 22, 3, 30, 0.05, 1, 0.3, 0.05, policy = decision, vac_cost = 1,
           death_cost = 50, inf_cost = 2)),
    batches = list(
      seeded(6, replicate_epidemics(3, S0 = 30, I0 = 2, T = 20, trans_rate = 0.05,
                                    dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                                    vac_frac = 0.2, stop_thresh = 5, vac_cost = 1,
                                    death_cost = 10, inf_cost = 1))$cost,
      seeded(7, replicate_epidemics(2, S0 = 28, I0 = 2, T = 25, trans_rate = 0.05,
                                    dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                                    policy = chain, vac_cost = 1, death_cost = 50,
                                    inf_cost = 2))$I),
    montecarlo = list(
      values(seeded(8, evaluate_policies(30, 2, 20, 0.05, 1, 0.3, 0.05,
                                         vac_fracs = c(0, 0.2), stop_threshs = c(0L, 5L),
                                         vac_cost = 1, death_cost = 10, inf_cost = 1,
                                         mc_reps = 20))),
      seeded(9, evaluate_adaptive(decision, 22, 3, 20, 0.05, 1, 0.3, 0.05, vac_cost = 1,
                                  death_cost = 50, inf_cost = 2, mc_reps = 20))$mean,
      values(seeded(10, optimal_policy(12, 0.05, 1, 0.05, 0.3, 0.01, 2, 1, 50, thresh = 0,
                                       mcits = 20, maxiter = 3, progress = FALSE))$value)),
    chain = lapply(list(chain$value, chain$number, chain$fraction, capped$value,
                        capped$number), values),
    decision = lapply(list(decision$value, decision$fraction, wide$value, wide$number),
                      values),
    grid = list(grid(25), grid(Inf), grid(20, start_time = 4L, conditional = TRUE)),
    adaptive = list(adaptive(chain, 15), adaptive(chain, Inf), adaptive(decision, Inf)),
    loglik = list(loglik(counts, rates), loglik(counts["infections"], rates),
                  loglik(counts, replace(rates, "dispersion", Inf))),
    filtered = infected_distribution(rates, data = counts, S0 = 60, I0 = 3, at = "all")
  )
}
