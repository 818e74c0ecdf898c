## The README's walkthrough, verbatim and in order: tools/demo.R runs this
## file and prints every result, so each number the README quotes is one the
## demo prints.  Change the two together.

## Setup
library(tivra)
model <- list(S0 = 100, I0 = 2, trans_rate = 0.006, dispersion = 0.5,
              recov_rate = 0.3, death_rate = 0.05,
              vac_cost = 2, death_cost = 20, inf_cost = 1)

## 1. What does one epidemic look like under a fixed rule?
set.seed(2024)
path <- do.call(simulate_epidemic,
                c(model, T = 40, vac_frac = 0.3, stop_thresh = 40, start_time = 3))
path            # parameters and the first time points
summary(path)   # final size, peak, deaths, vaccinations, total cost
plot(path)      # S and I, deaths and vaccinations, cost over time

paths <- do.call(replicate_epidemics, c(n = 200, model, T = 40))
summary(paths)  # the spread of those outcomes over 200 epidemics
plot(paths)     # every path, the median and the 10-90% band

## 2. What does each fixed rule cost on average?
set.seed(1)
grid <- do.call(evaluate_policies,
                c(model, T = 40, list(vac_fracs = seq(0.1, 1, by = 0.1),
                                      stop_threshs = seq(0, 90, by = 10),
                                      start_time = 3, mc_reps = 200)))
summary(grid)            # the cheapest rule, its saving, the rules within the noise
plot(grid)               # heat map of the mean cost, rules within the noise outlined
rules <- as.data.frame(grid)  # one row per rule, with its standard error
rules[order(rules$mean_cost)[1:5], ]

## 3. Which vaccination percentage is best in every state?
set.seed(2024)
system.time(
  policy <- optimal_policy(N = 102, trans_rate = 0.006, dispersion = 0.5,
                           death_rate = 0.05, recov_rate = 0.3,
                           vac_death_prob = 0, inf_cost = 1, vac_cost = 2,
                           death_cost = 20, thresh = 0.005,
                           mcits = 10, max_mcits = 100)
)
summary(policy)
plot(policy, "fraction", mark = c(I = 2, S = 100))
policy$value["2", "100"]     # expected cost from 2 infecteds, 100 susceptibles
policy$fraction["2", "100"]  # the share to vaccinate there now

## 4. The exact policy, and what following it costs in the simulator
system.time(
  exact <- optimal_policy(N = 102, trans_rate = 0.006, dispersion = 0.5,
                          death_rate = 0.05, recov_rate = 0.3,
                          vac_death_prob = 0, inf_cost = 1, vac_cost = 2,
                          death_cost = 20, method = "exact")
)
summary(exact)
exact$value["2", "100"]

set.seed(7)
followed <- evaluate_adaptive(exact, S0 = 100, I0 = 2, T = 40,
                              trans_rate = 0.006, dispersion = 0.5,
                              recov_rate = 0.3, death_rate = 0.05,
                              vac_cost = 2, death_cost = 20, inf_cost = 1,
                              start_time = 3, mc_reps = 500)
followed          # mean final cost of following the policy, with its standard error
summary(followed) # and the spread of the final costs
plot(followed)    # their histogram, the mean and its 95% interval
path <- simulate_epidemic(S0 = 100, I0 = 2, T = 40, trans_rate = 0.006,
                          dispersion = 0.5, recov_rate = 0.3, death_rate = 0.05,
                          vac_cost = 2, death_cost = 20, inf_cost = 1,
                          start_time = 3, policy = exact)
plot(path)
