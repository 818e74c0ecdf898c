# Small fixtures of the package's result objects for the method tests.

# A 3 x 2 grid of fixed rules with the given mean costs, row by row.
grid_fixture <- function(costs = c(100, 100, 60, 40, 40, 70)) {
  grid <- matrix(costs, nrow = 3, byrow = TRUE,
                 dimnames = list(vac_frac = c("0", "0.5", "1"), stop_thresh = c("0", "10")))
  attr(grid, "params") <- list(S0 = 20L, I0 = 1L, T = 10L, trans_rate = 0.1, dispersion = 1,
                               recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
                               death_cost = 20, inf_cost = 1, vac_fracs = c(0, 0.5, 1),
                               stop_threshs = c(0L, 10L), start_time = 1L, mc_reps = 5L,
                               conditional = FALSE)
  class(grid) <- c("tivra_policy_grid", "matrix", "array")
  grid
}
