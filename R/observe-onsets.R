# Onsets with a latent class: each step's count is the exposed who turned
# infectious, and the susceptibles, exposed and infecteds are all hidden.
# Given the onsets so far the exposed follow from the susceptibles, so the
# pass carries (I, S) as the other hidden counts do, over a taller grid.

#' @export
observed_count.tivra_onsets <- function(read) {
  count <- NextMethod()
  count$label <- "onsets"
  count
}

#' @export
observation_model.tivra_onsets <- function(read, fixed, bounds, reporting) {
  onsets_model(read, fixed)
}

#' @export
hidden_pass.tivra_onsets <- function(read, p, keep, fun = "fit_epidemic") {
  check_pass_outputs(read, keep, fun)
  onset_pass(read, p, keep, fun)
}

#' @export
pass_grid_bytes.tivra_onsets <- function(read) 8 * onset_cells(read$S0, read$E0, read$I0)

# The one-step-ahead laws of the counts (keep 3); the law of I comes with
# the joint law after the last step only.
#' @export
pass_output_bytes.tivra_onsets <- function(read, keep) {
  side <- read$S0 + read$E0 + read$I0 + 1
  laws <- if (keep == 3L) 3 * side * length(read$counts$vaccinations) else 0
  2 * 8 * laws
}

#' @export
before_step_words.tivra_onsets <- function(read) {
  sprintf("the start (S0 = %d, I0 = %d, E0 = %d) and the counts before it", read$S0, read$I0,
          read$E0)
}

#' @export
infected_law.tivra_onsets <- function(read, rates, at) {
  if (at == "all") {
    stop_argument("at", paste("With a latent class infected_distribution() gives the law after the last",
               "step only: use `at = \"last\"`."))
  }
  law <- NextMethod()
  law$states <- onset_state_law(read, law$joint)
  law
}

#' @export
fit_start.tivra_onsets <- function(fit) {
  c(NextMethod(), list(E0 = fit$data$E0, latent_rate = fit_latent_rate(fit)))
}

# Counts at onset see the infected once they leave the exposed.
#' @export
simulated_arrivals.tivra_onsets <- function(read, column, start) {
  start$E0 + NextMethod() - column(5)
}

#' @export
read_like.tivra_onsets <- function(read, data, p, fun) {
  read_onsets(data, read$S0, read$I0, read$E0, fun)
}

#' @export
forecast_bound.tivra_onsets <- function(fit) {
  as.integer(fit$data$S0 + fit$data$E0 + fit$data$I0)
}

#' @export
forecast_start.tivra_onsets <- function(fit, p, fun) {
  read <- fit$data
  states <- onset_state_law(read, hidden_pass(read, p, keep = 1L, fun = fun)$joint)
  latent_grid_law(states, read$S0 + read$E0 + read$I0)
}

# The law of the hidden state after the onsets, `data` or the fit's own.
#' @export
latent_records_state.tivra_onsets <- function(fit, data) onset_fit_law(fit, data)
