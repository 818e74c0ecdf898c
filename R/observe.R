# What was observed decides how the fit reads the data: a reader returns an
# object whose class names the kind of observation, and the fit, its
# diagnostics and its methods ask it through these generics.  The kinds:
#
# * tivra_records: complete records, every step's state and events seen
#   (R/observe-records.R);
# * tivra_counts: new cases, every one counted, so the infecteds follow
#   from the counts (R/observe-counts.R);
# * tivra_hidden_counts: counts that leave the susceptibles hidden too
#   (cases reported with a share below 1, steps not observed), and its
#   kind tivra_ill_counts, the numbers seen ill (R/observe-hidden.R),
#   and tivra_recovery_counts, daily recoveries beside either
#   (R/observe-recoveries.R);
# * tivra_onsets: onsets with a latent class, the exposed hidden as well
#   (R/observe-onsets.R).
#
# A new kind of count is a class of its own (a subclass of tivra_counts,
# or of tivra_hidden_counts when the pass over (I, S) sums over it) with
# the methods in which it differs, in a file of its own.

# What the main count of `read` counts: its column, the name of one step's
# count in messages (`label`), the words for none of it (`none`), the
# source the fit prints, the titles of its plot panel, and whether a sum
# over the steps is a cumulative count (`cumulative`).
observed_count <- function(read) UseMethod("observed_count")

# The likelihood model of the data: list(type, loglik, start, closed_form,
# boundary, nobs, refuse, parameters), as fit_model() takes it.
observation_model <- function(read, fixed, bounds, reporting) {
  UseMethod("observation_model")
}

# The forward algorithm over the counts: keep 0 for the log-likelihood
# alone, 1 for the law of the hidden infecteds at the last time point (and
# over (I, S) the joint law there), 2 at every time point.
forward_pass <- function(read, p, keep, fun = "fit_epidemic") UseMethod("forward_pass")

# New infections of each step as the counts suggest them, for a start.
rough_infections <- function(read, seen_share, p_exit) UseMethod("rough_infections")

# The bytes of the grids a pass holds whatever the rates, and those of
# what it gives back at each time point beside them and R's copy.
pass_grid_bytes <- function(read) UseMethod("pass_grid_bytes")
pass_output_bytes <- function(read, keep) UseMethod("pass_output_bytes")

# The number of steps of the data.
step_count <- function(read) UseMethod("step_count")

# The first step whose data have probability 0 given the steps before it
# under the rates `p` (NA when every step is possible), whether step `k`
# is possible, where step `k` is and what it counts, and what comes before
# a step, in words.
impossible_step <- function(read, p) UseMethod("impossible_step")
step_possible <- function(read, p, k) UseMethod("step_possible")
describe_step <- function(read, k) UseMethod("describe_step")
before_step_words <- function(read) UseMethod("before_step_words")

# Why data push the exit rate to 0, and what a likelihood that does not
# change with a parameter may owe to the data, in words.
no_exit_reason <- function(read) UseMethod("no_exit_reason")
unidentified_note <- function(read, nobs) UseMethod("unidentified_note")

# The law of the infecteds given the data under `rates`: list(probs (one
# row per time point kept), S (the susceptibles at every time point, NA
# where hidden), joint, states).
infected_law <- function(read, rates, at) UseMethod("infected_law")

# The data the fit printed from, in words.
data_source <- function(read, nobs) UseMethod("data_source")

# The time of each step (the time point at its end), and for records of
# several paths the path.
step_times <- function(read) UseMethod("step_times")

# The start and length of a fit's data, as arguments of simulate_epidemic().
fit_start <- function(fit) UseMethod("fit_start", fit$data)

# The one-step-ahead law of each step's counts at the fitted parameters, as
# matrices of the observed count, the mean, P(X < x), P(X = x), P(X > x) at
# the observed count x and the quantiles at `probs`.
one_step_laws <- function(fit, probs) UseMethod("one_step_laws", fit$data)

# Where the one-step-ahead laws of the pass over (I, S) hold each count of
# `read`: the slice of each, named by its column.
law_slices <- function(read) UseMethod("law_slices")

# `data`, counts or records up to today, read as the fit's data `read`
# were, from the same start.
read_like <- function(read, data, p, fun) UseMethod("read_like")

# Whether the data carry their own start, the state of their first row, so
# that no S0 or I0 can be given beside them.
carries_start <- function(read) UseMethod("carries_start")

#' @export
carries_start.default <- function(read) FALSE

# What a forecast from a fit starts from: the bound M of its grid (the most
# people infected, exposed or susceptible today), today's law over the (I,
# S) grid of M under the rates p (a matrix with rows I = 0..M and columns S
# = 0..M; with a latent class an array [I, S, E] over 0..M each), and the
# data before today as a table by time point: the new cases, deaths and
# infecteds the data show (NA where they do not).
forecast_bound <- function(fit) UseMethod("forecast_bound", fit$data)
forecast_start <- function(fit, p, fun) UseMethod("forecast_start", fit$data)
forecast_history <- function(fit) UseMethod("forecast_history", fit$data)

# The state (S, E, I) at the last time point of data with a latent class,
# `data` or else the fit's own, as a data frame of states and their
# probabilities.
latent_records_state <- function(fit, data) UseMethod("latent_records_state", fit$data)

# The expected susceptibles after the data under p, as a function of p.
susceptibles_after <- function(read) UseMethod("susceptibles_after")

# What the counts of `read` would see of epidemics simulated from the
# fit: the infecteds removed from the susceptibles (and the exposed) by
# each time point, and the counts, each seen as the data see them.
simulated_arrivals <- function(read, column, start) UseMethod("simulated_arrivals")
simulated_seen <- function(read, counts, column, start, p) UseMethod("simulated_seen")
simulated_shown <- function(read, counts, column) UseMethod("simulated_shown")

# Every count is seen as it is, and the susceptibles fall by the infected.
#' @export
simulated_arrivals.default <- function(read, column, start) start$S0 - column(1) - column(2)

#' @export
simulated_seen.default <- function(read, counts, column, start, p) counts

# The laws of the counts, each with the observed counts beside it.
with_observed <- function(laws, observed) {
  laws <- laws[!vapply(laws, is.null, TRUE)]
  for (what in names(laws)) laws[[what]] <- cbind(observed = observed[[what]], laws[[what]])
  laws
}
