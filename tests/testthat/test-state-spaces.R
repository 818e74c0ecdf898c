# The exact evaluations walk the law with one step over either state space;
# a trans_rate that changes in time only swaps the step law of each step.
# So contacts that multiply by 1 give the evaluation without them, bit for
# bit wherever the two walk the same steps: over a finite horizon, and for
# an endless epidemic whose last period starts by start_time.  Starting
# later, the endless one walks on to the last period before the rule's
# values take over, which is the same mean in other rounding.

test_that("a count policy's exact cost is the same with contacts that multiply by 1", {
  rates <- list(trans_rate = 0.03, dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                vac_cost = 1, death_cost = 30, inf_cost = 2)
  pol <- do.call(chain_policy, c(list(N = 30, threads = 1), rates))
  cases <- data.frame(T = c(2, 3, 10, 10, 10, Inf, Inf, Inf, Inf),
                      start_time = c(1, 1, 1, 4, 4, 4, 4, 1, 4),
                      conditional = c(FALSE, FALSE, FALSE, FALSE, TRUE, FALSE, TRUE, FALSE,
                                      FALSE),
                      from = c(2, 2, 3, 2, 5, 4, 2, 3, 6),
                      bits = c(TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, TRUE, FALSE, FALSE))
  for (k in seq_len(nrow(cases))) {
    cs <- cases[k, ]
    mean_of <- function(contacts) {
      do.call(evaluate_adaptive,
              c(list(pol, S0 = 25, I0 = 2, T = cs$T, start_time = cs$start_time,
                     conditional = cs$conditional, method = "exact", threads = 2,
                     contacts = contacts), rates))$mean
    }
    plain <- mean_of(NULL)
    ones <- mean_of(list(from = cs$from, factor = 1))
    expect_true(is.finite(plain) && plain > 0, info = paste("case", k))
    if (cs$bits) {
      expect_identical(ones, plain, info = paste("case", k))
    } else {
      expect_equal(ones, plain, tolerance = 1e-13, info = paste("case", k))
    }
  }
})
