# evaluate_policies() against the bare rbinom() calls it makes and against
# the plain R transcription of the test helpers.
local({
  file_arg <- grep("^--file=", commandArgs(FALSE), value = TRUE)
  source(file.path(dirname(sub("^--file=", "", file_arg[1])), "lib", "common.R"))
})
load_floor()

model <- list(S0 = 400L, I0 = 5L, T = 100L, trans_rate = 0.004, dispersion = 2,
              recov_rate = 0.25, death_rate = 0.05)
fracs <- c(0, 0.02, 0.05, 0.1, 0.2, 0.4)
threshs <- c(0L, 50L, 100L, 200L, 300L)
start_time <- 5L

run_grid <- function(mc_reps) {
  do.call(evaluate_policies, c(model, list(vac_fracs = fracs, stop_threshs = threshs,
                                           start_time = start_time, vac_cost = 1,
                                           death_cost = 50, inf_cost = 2,
                                           mc_reps = mc_reps)))
}
run_floor <- function(mc_reps, bracket = FALSE) {
  .Call("floor_grid", model$S0, model$I0, model$T, model$trans_rate, model$dispersion,
        model$recov_rate, model$death_rate, as.integer(mc_reps), fracs, threshs,
        start_time, bracket)
}

cat(sprintf("evaluate_policies(), %d x %d rules, mc_reps = 1000, T = %d\n",
            length(fracs), length(threshs), model$T))
pkg <- best_time(function() elapsed(function() run_grid(1000)), 5)
flo <- best_time(function() run_floor(1000), 5)
cat(sprintf("package %.3f s, floor %.3f s, ratio %.3f, same draws %s\n", pkg, flo,
            pkg / flo, identical(attr(pkg, "seed"), attr(flo, "seed"))))
cat(sprintf("target: ratio <= 1.15: %s\n", if (pkg / flo <= 1.15) "met" else "MISSED"))
# Every simulation fetches and stores R's generator state, which the bare
# draws above leave out; this floor adds exactly that.
flo_bracket <- best_time(function() run_floor(1000, bracket = TRUE), 5)
cat(sprintf("floor with a fetch and store of the generator state per simulation %.3f s, ratio %.3f\n\n",
            flo_bracket, pkg / flo_bracket))

helpers <- source_helpers()
cat("against the R transcription of the tests (mc_reps = 20: the transcription is slow)\n")
set.seed(3)
grid <- NULL
pkg_small <- elapsed(function() grid <<- run_grid(20))
set.seed(3)
t0 <- proc.time()[["elapsed"]]
ref <- helpers$ref_evaluate(model$S0, model$I0, model$T, model$trans_rate, model$dispersion,
                            model$recov_rate, model$death_rate, 1, 50, 2, 20, fracs,
                            threshs, 1L, start_time)
ref_time <- proc.time()[["elapsed"]] - t0
cat(sprintf("package %.4f s, transcription %.3f s, speed-up %.0f, identical %s\n",
            pkg_small, ref_time, ref_time / pkg_small,
            identical(unname(unclass(grid)[, ]), ref$grid)))
