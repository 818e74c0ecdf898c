# The package's main job, end to end.  Usage: Rscript tools/demo.R OUTPUT_DIR
#
# A village of 100 susceptibles in which 2 people fall ill.  A vaccine is
# ready from step 3 on.  We look at one epidemic and at the spread of many,
# price a grid of fixed vaccination rules, compute the adaptive policy that
# decides in every state, and compare the two at the starting state.  Last,
# we fit the model to the first weeks of cases of another outbreak and ask how
# much the decision moves over the parameters that the data allow.
args <- commandArgs(trailingOnly = TRUE)
out_dir <- if (length(args)) args[[1]] else file.path(tempdir(), "tivra-demo")
dir.create(out_dir, showWarnings = FALSE, recursive = TRUE)
out_dir <- normalizePath(out_dir)
library(tivra)
cat("tivra", format(utils::packageVersion("tivra")), "loaded\n")
cat("Output folder:", out_dir, "\n")
started <- proc.time()[["elapsed"]]

# The default device where it works; a cairo or ghostscript one where not.
open_png <- function(file, width, height) {
  if (capabilities("png")) {
    grDevices::png(file, width = width, height = height, res = 130)
  } else if (capabilities("cairo")) {
    grDevices::png(file, width = width, height = height, res = 130, type = "cairo")
  } else {
    grDevices::bitmap(file, type = "png16m", width = width / 130, height = height / 130,
                      res = 130)
  }
}

save_plot <- function(name, draw, width = 1700, height = 700) {
  file <- file.path(out_dir, name)
  open_png(file, width, height)
  tryCatch(draw(), finally = grDevices::dev.off())
  cat("Wrote", file, "\n")
}

section <- function(title) cat("\n==", title, "==\n")

# The README shows some figures from the man/figures of the repository that
# holds this script: those go there too.
figures <- local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)[1]
  root <- if (is.na(file_arg)) "." else dirname(dirname(normalizePath(sub("^--file=", "", file_arg))))
  file.path(root, "man", "figures")
})
save_readme_plot <- function(name, draw, width, height) {
  save_plot(name, draw, width, height)
  if (!dir.exists(figures)) return(invisible())
  open_png(file.path(figures, name), width, height)
  tryCatch(draw(), finally = grDevices::dev.off())
  cat("Wrote", file.path(figures, name), "\n")
}

# Rates are per time step (think of a step as a few days); costs are in one
# unit, a vaccination costing 2, a death 20 and a step of illness 1.
S0 <- 100
I0 <- 2
model <- list(trans_rate = 0.006, dispersion = 0.5, recov_rate = 0.3, death_rate = 0.05)
costs <- list(vac_cost = 2, death_cost = 20, inf_cost = 1)
T <- 40
start_time <- 3
set.seed(2024)

section("1. One epidemic under a fixed rule")
path <- do.call(simulate_epidemic,
                c(list(S0 = S0, I0 = I0, T = T), model, costs,
                  list(vac_frac = 0.3, stop_thresh = 40, start_time = start_time)))
print(path)
print(summary(path))
save_plot("path.png", function() plot(path))

section("2. The spread of 200 epidemics without vaccination and with the rule")
no_vac <- do.call(replicate_epidemics,
                  c(list(n = 200, S0 = S0, I0 = I0, T = T), model, costs))
print(summary(no_vac))
save_plot("paths-no-vaccination.png", function() plot(no_vac), width = 1400)
with_rule <- do.call(replicate_epidemics,
                     c(list(n = 200, S0 = S0, I0 = I0, T = T), model, costs,
                       list(vac_frac = 0.3, stop_thresh = 40, start_time = start_time)))
print(summary(with_rule))
save_plot("paths-vaccination.png", function() plot(with_rule, which = c("S", "I", "cost")))

section("3. The mean cost of a grid of fixed rules")
grid <- do.call(evaluate_policies,
                c(list(S0 = S0, I0 = I0, T = T), model, costs,
                  list(vac_fracs = seq(0.1, 1, by = 0.1), stop_threshs = seq(0, 90, by = 10),
                       start_time = start_time, mc_reps = 200)))
print(grid, digits = 3)
grid_summary <- summary(grid)
print(grid_summary)
save_plot("rule-grid.png", function() plot(grid), width = 1400, height = 1050)

section("4. The optimal adaptive policy")
# The policy's states are bounded by N, so the start (S0 + I0 = 102 people)
# must fit inside: N = S0 + I0.  With at most 100 samples per state and
# action the run takes 15 to 20 seconds; more samples cost ten times as
# much each.  The progress lines below come from the compiled code.
N <- S0 + I0
policy_started <- proc.time()[["elapsed"]]
policy <- optimal_policy(N = N, trans_rate = model$trans_rate,
                         dispersion = model$dispersion, death_rate = model$death_rate,
                         recov_rate = model$recov_rate, vac_death_prob = 0,
                         inf_cost = costs$inf_cost, vac_cost = costs$vac_cost,
                         death_cost = costs$death_cost, thresh = 0.005,
                         mcits = 10, max_mcits = 100)
cat(sprintf("optimal_policy() took %.1f s\n", proc.time()[["elapsed"]] - policy_started))
print(policy)
print(summary(policy))
start_state <- c(I = I0, S = S0)
save_plot("policy-fraction.png", function() plot(policy, "fraction", mark = start_state),
          width = 1300, height = 1050)
save_plot("policy-value.png", function() plot(policy, "value", mark = start_state),
          width = 1300, height = 1050)
save_plot("policy-number.png", function() plot(policy, "number", mark = start_state),
          width = 1300, height = 1050)

section("5. Fixed rule against adaptive policy at the start")
# Element [I + 1, S + 1] is the state with I infecteds and S susceptibles.
adaptive <- policy$value[I0 + 1, S0 + 1]
cat(sprintf("Start: %d infecteds, %d susceptibles\n", I0, S0))
rule <- sprintf("%s per step while S > %d, from step %d",
                paste0(100 * grid_summary$vac_frac, "%"), grid_summary$stop_thresh, start_time)
strategies <- c("no vaccination (simulated)", paste("cheapest fixed rule:", rule),
                sprintf("adaptive policy (vaccinate %d%% in this state)",
                        round(100 * policy$fraction[I0 + 1, S0 + 1])))
expected <- c(grid_summary$baseline, grid_summary$mean_cost, adaptive)
cat(sprintf("  %-72s %8.1f\n", strategies, expected), sep = "")
cat("The adaptive policy may vaccinate from the first step and changes its\n",
    "choice with the state.  Its model also carries the infecteds who stay ill\n",
    "as their expected number, rounded down: 2 infecteds with no new infection\n",
    "become 1, then 0, so an outbreak of a few cases dies out much sooner there\n",
    "than in the simulations, and its expected cost at the start is lower.\n",
    "Read the two costs as estimates from two approximations of one epidemic.\n",
    sep = "")

section("6. Following the adaptive policy in the simulator")
# The same epidemic dynamics as the fixed rules, with the same start time,
# but each step vaccinates the share the policy picks for its state.
followed <- do.call(evaluate_adaptive,
                    c(list(policy = policy, S0 = S0, I0 = I0, T = T), model, costs,
                      list(start_time = start_time, mc_reps = 200)))
print(followed)
cat(sprintf("  %-72s %8.1f\n", c(paste("cheapest fixed rule:", rule),
                                  "adaptive policy, simulated",
                                  "no vaccination (simulated)"),
            c(grid_summary$mean_cost, followed$mean, grid_summary$baseline)), sep = "")
cat(sprintf("  (standard error of the adaptive policy's mean: %.1f)\n", followed$std_error))
save_plot("path-adaptive.png", function() {
  plot(do.call(simulate_epidemic,
               c(list(S0 = S0, I0 = I0, T = T), model, costs,
                 list(start_time = start_time, policy = policy))))
})

section("7. The README's example: the chain policy, the best fixed rule, no vaccination")
# chain_policy() solves the chain that simulate_epidemic() walks; its value
# and the grid's costs below are exact, with vaccination from the first step
# and every epidemic run to its end.  optimal_policy() solves its decision
# model instead, so following its policy in the simulator is priced by
# Monte Carlo.  This section prints every number of the README and draws
# its figure.
# One model object carries the rates and costs to every function.
village <- do.call(tivra_model, c(model, costs))
print(village)
chain <- chain_policy(N = N, model = village)
exact_rules <- summary(evaluate_policies(S0 = S0, I0 = I0, T = Inf, method = "exact",
                                         vac_fracs = seq(0.1, 1, by = 0.1),
                                         stop_threshs = seq(0, 90, by = 10), model = village))
decision <- optimal_policy(N = N, model = village, vac_death_prob = 0, method = "exact")
set.seed(7)
decision_mc <- evaluate_adaptive(policy = decision, S0 = S0, I0 = I0, T = 400, mc_reps = 1000,
                                 model = village)
strategies <- c(sprintf("chain policy, exact (vaccinate %d now)", chain$number[I0 + 1, S0 + 1]),
                sprintf("best fixed rule, exact: %s per step while S > %d",
                        paste0(100 * exact_rules$vac_frac, "%"), exact_rules$stop_thresh),
                "no vaccination, exact",
                sprintf("decision-model policy in the simulator, 1000 paths (s.e. %.2f)",
                        decision_mc$std_error))
expected <- c(chain$value[I0 + 1, S0 + 1], exact_rules$mean_cost, exact_rules$baseline,
              decision_mc$mean)
cat(sprintf("  %-72s %8.2f\n", strategies, expected), sep = "")
draw_chain_number <- function() plot(chain, "number", mark = start_state)
save_readme_plot("readme-chain-number.png", draw_chain_number, width = 1100, height = 900)

section("8. Monte Carlo against exact evaluation of the fixed rules")
# The grid of section 3 again, each mean now exact: no noise to average out,
# and the cheapest rule is the cheapest rule, not the luckiest.
exact_started <- proc.time()[["elapsed"]]
exact_grid <- do.call(evaluate_policies,
                      c(list(S0 = S0, I0 = I0, T = T), model, costs,
                        list(vac_fracs = seq(0.1, 1, by = 0.1),
                             stop_threshs = seq(0, 90, by = 10),
                             start_time = start_time, method = "exact")))
exact_took <- proc.time()[["elapsed"]] - exact_started
exact_summary <- summary(exact_grid)
cat(sprintf("Exact grid in %.2f s; its cheapest rule: %s per step while S > %d, %.2f\n",
            exact_took, paste0(100 * exact_summary$vac_frac, "%"), exact_summary$stop_thresh,
            exact_summary$mean_cost))
cat(sprintf("Monte Carlo's cheapest rule (%s while S > %d) was estimated at %.2f; exactly %.2f\n",
            paste0(100 * grid_summary$vac_frac, "%"), grid_summary$stop_thresh,
            grid_summary$mean_cost,
            exact_grid[as.character(grid_summary$vac_frac),
                       as.character(grid_summary$stop_thresh)]))
cat(sprintf("Largest gap between a Monte Carlo mean and its exact value: %.1f\n",
            max(abs(unclass(grid)[seq_along(unclass(exact_grid))] - unclass(exact_grid)))))

section("9. From the first weeks of cases to a decision")
# A town of 200 with 5 cases; surveillance reports the new cases and deaths
# of each step.  After 12 steps we fit the model to those counts alone.  The
# course of the illness (a recovery rate of 0.25 per step) is taken as known:
# short case counts hardly tell how long the infecteds stay ill.
set.seed(31)
truth <- list(trans_rate = 0.003, dispersion = 1, recov_rate = 0.25, death_rate = 0.05)
outbreak <- simulate_epidemic(S0 = 195, I0 = 5, T = 40, model = truth)
cases <- case_counts(outbreak)[1:12, ]
fit <- fit_epidemic(cases, fixed = list(recov_rate = 0.25))
print(summary(fit))
save_plot("fit-cases.png", function() plot(fit), width = 1000)
now <- infected_distribution(fit)
I_now <- now$I[which.max(now$probability)]
S_now <- attr(now, "S")
cat(sprintf("After 12 steps: %d susceptibles; the infecteds are hidden, most likely %d (mean %.1f; the simulation had %d)\n",
            S_now, I_now, sum(now$I * now$probability), outbreak$I[13]))

# What the data allow: 40 parameter sets from the estimates' sampling
# distribution, each solved exactly for the decision in today's state.
draws <- draw_parameters(fit, 40)
sw <- sweep_scenarios(draws, "policy", N = S_now + I_now, I0 = I_now, S0 = S_now,
                      vac_death_prob = 0, inf_cost = costs$inf_cost,
                      vac_cost = costs$vac_cost, death_cost = costs$death_cost,
                      thresh = 0, method = "exact", seed = 1)
at_fit <- optimal_policy(N = S_now + I_now, vac_death_prob = 0, inf_cost = costs$inf_cost,
                         vac_cost = costs$vac_cost, death_cost = costs$death_cost,
                         method = "exact", model = fit)
cat(sprintf("Exact policy at the estimates: expected cost %.1f, vaccinate %.0f%% now\n",
            at_fit$value[I_now + 1, S_now + 1], 100 * at_fit$fraction[I_now + 1, S_now + 1]))
cat(sprintf("Over the parameter sets: expected cost %.1f to %.1f (90%% of sets), median %.1f\n",
            quantile(sw$value, 0.05), quantile(sw$value, 0.95), median(sw$value)))
cat("Share of the parameter sets that vaccinate each percentage now:\n")
print(table(paste0(round(100 * sw$fraction), "%")) / nrow(sw))
rules <- evaluate_policies(S0 = S_now, I0 = I_now, T = 30, vac_fracs = c(0.2, 0.5, 1),
                           stop_threshs = 0, mc_reps = 200, model = fit,
                           vac_cost = costs$vac_cost, death_cost = costs$death_cost,
                           inf_cost = costs$inf_cost)
cat("Fixed rules from today on, at the estimates (mean of 200 simulated paths):\n")
print(round(rules[, 1], 1))

section("10. The simulated epidemic's own policy over what the data allow, and today's count")
# The chain policy solves the simulated epidemic exactly, so each parameter
# set's expected cost and count in today's state carry no sampling error.
# Its cost interval over the draws sits beside the exact fixed rules at the
# estimates, every epidemic run to its end.  Last, the count to vaccinate
# today, averaged over the hidden infecteds.
N_now <- S_now + max(now$I[now$probability > 0])
chain_sw <- sweep_scenarios(draws, "chain", N = N_now, I0 = I_now, S0 = S_now,
                            vac_cost = costs$vac_cost, death_cost = costs$death_cost,
                            inf_cost = costs$inf_cost, threads = 2, seed = 1)
chain_fit <- chain_policy(N = N_now, vac_cost = costs$vac_cost,
                          death_cost = costs$death_cost, inf_cost = costs$inf_cost,
                          model = fit)
cat(sprintf("Chain policy at the estimates, in state (I = %d, S = %d): expected cost %.1f, vaccinate %d now\n",
            I_now, S_now, chain_fit$value[I_now + 1, S_now + 1],
            chain_fit$number[I_now + 1, S_now + 1]))
cat(sprintf("Over the parameter sets: expected cost %.1f to %.1f (90%% of sets), median %.1f\n",
            quantile(chain_sw$value, 0.05), quantile(chain_sw$value, 0.95),
            median(chain_sw$value)))
cat("Share of the parameter sets that vaccinate each count now:\n")
print(table(chain_sw$number) / nrow(chain_sw))
fixed_rules <- evaluate_policies(S0 = S_now, I0 = I_now, T = Inf, method = "exact",
                                 vac_fracs = c(0.2, 0.5, 1), stop_threshs = c(0, 40),
                                 model = fit, vac_cost = costs$vac_cost,
                                 death_cost = costs$death_cost, inf_cost = costs$inf_cost)
cat("Fixed rules from today on, at the estimates (exact mean cost, run to the end):\n")
print(round(fixed_rules[, ], 1))
today <- recommend_vaccination(fit, vac_cost = costs$vac_cost, death_cost = costs$death_cost,
                               inf_cost = costs$inf_cost)
print(today)
save_plot("recommendation.png", function() plot(today), width = 1300)

section("11. What each choice leads to over the next four weeks")
# The exact law of today's hidden state carried forward day by day under
# each plan, mixed over 20 parameter sets the data allow: no vaccination,
# today's recommendation, half of it, and the chain policy with at most 10
# doses a step.
set.seed(11)
plans <- compare_plans(fit, plans = list(none = "none", half = round(today$number / 2),
                                         capped = list(max_vac = 10)),
                       days = 28, draws = 20, vac_cost = costs$vac_cost,
                       death_cost = costs$death_cost, inf_cost = costs$inf_cost,
                       by = c(7, 14, 28))
print(plans)
set.seed(11)
ahead <- forecast(fit, days = 28, plan = today$number, draws = 20, vac_cost = costs$vac_cost,
                  death_cost = costs$death_cost, inf_cost = costs$inf_cost)
set.seed(11)
unvaccinated <- forecast(fit, days = 28, plan = "none", draws = 20)
save_readme_plot("readme-forecast.png", function() {
  graphics::par(mfrow = c(1, 2))
  plot(unvaccinated, main = "New cases without vaccination")
  plot(ahead, main = sprintf("Vaccinating %d now, then the chain policy", today$number))
}, width = 1400, height = 600)

cat(sprintf("\nDemo finished in %.1f s; plots in %s\n",
            proc.time()[["elapsed"]] - started, out_dir))
