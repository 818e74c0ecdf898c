# Case counts at onset with a latent class: each step's count is the
# exposed who turned infectious, and the susceptibles, exposed and
# infecteds are all hidden.  Given the onsets so far the exposed follow
# from the susceptibles, so the forward algorithm carries (I, S) alone.

# The onset counts of `data`, read as read_cases() reads new infections:
# the exposed at the start may turn infectious before anyone infectious is
# there, and nobody turns ill who was not susceptible or exposed.
read_onsets <- function(data, S0, I0, E0, fun = "fit_epidemic") {
  if (is.null(E0)) E0 <- if (is.null(attr(data, "E0"))) 0L else attr(data, "E0")
  E0 <- check_whole(E0, "E0", 0)
  if (is.data.frame(data) && !is.null(data$infected)) {
    stop_argument("latent_rate", paste("With `latent_rate` the counts are the onsets of each step, a column",
               "`infections`; counts of the ill (a column `infected`) do not tell the exposed."))
  }
  if (is.data.frame(data) && !is.null(data$recoveries)) {
    stop_argument("latent_rate", paste("With `latent_rate` the pass of onsets counts no",
               "recoveries; drop the column `recoveries` or fit without `latent_rate`."))
  }
  if (is.null(S0) && is.data.frame(data)) S0 <- attr(data, "S0")
  if (is.null(I0) && is.data.frame(data)) I0 <- attr(data, "I0")
  if (!is.null(S0)) S0 <- check_whole(S0, "S0", 0)
  if (!is.null(I0)) I0 <- check_whole(I0, "I0", 0)
  read <- read_cases(data, if (!is.null(S0)) S0 + E0, if (!is.null(I0)) I0 + E0, fun)
  if (anyNA(read$counts$infections)) {
    stop_argument("data", sprintf(paste("With `latent_rate` every step's onsets must be counted: `data` row %d",
                       "has none (NA)."), which(is.na(read$counts$infections))[1]))
  }
  read$S0 <- S0
  read$I0 <- I0
  read$E0 <- E0
  read$latent <- TRUE
  read$hidden <- TRUE
  class(read) <- c("tivra_onsets", "tivra_hidden_counts", "tivra_counts")
  steps <- length(read$counts$vaccinations)
  check_hidden_work(steps, I0 + E0, S0, fun)
  check_memory(8 * onset_cells(S0, E0, I0), sprintf(
    "the forward algorithm's grids of (I, S) over S0 = %d susceptibles and E0 = %d exposed",
    S0, E0), fun)
  read
}

# The doubles the pass holds: three grids of (I, S), the law it returns,
# and the laws of the exits for every I, cut and whole.
onset_cells <- function(S0, E0, I0) {
  side <- S0 + as.double(E0) + I0 + 1
  4 * side * (S0 + 1) + side * (side + 1)
}

# The likelihood of onset counts, latent_rate among the rates, from the
# start the rough path of the infections gives.
onsets_model <- function(read, fixed) {
  model <- cases_model(read, fixed)
  model$loglik <- function(p) onset_pass(read, p, keep = 0L)$loglik
  model$start[["latent_rate"]] <- 0.3
  model$parameters <- fit_parameters_latent
  model
}

# The forward algorithm of onsets: keep 0 for the log-likelihood alone, 1
# (or 2) for the law of (I, S) after the last step and its I margin, 3 for
# the one-step-ahead laws of the counts too.  `cut` 0 sums every term.
onset_pass <- function(read, p, keep, fun = "fit_epidemic", cut = 1L) {
  threads <- pass_threads(read)
  counts <- read$counts
  deaths <- if (!is.null(counts$deaths)) replace(counts$deaths, is.na(counts$deaths), -1L)
  out <- .Call(latent_forward_call,
               list(onsets = counts$infections, deaths = deaths,
                    vaccinations = counts$vaccinations),
               as.integer(c(read$S0, read$E0, read$I0)),
               pass_model(read, p, latent_rate = p[["latent_rate"]]),
               list(cut = cut != 0, threads = as.integer(threads), joint = keep >= 1L,
                    predictive = keep == 3L))
  forward_outcome(out$outcome, read, fun, "likelihood")
  if (keep >= 1L) {
    side <- read$S0 + read$E0 + read$I0 + 1L
    dimnames(out$joint) <- list(I = seq_len(side) - 1L, S = seq_len(read$S0 + 1L) - 1L)
    out$distribution <- rowSums(out$joint)
  }
  out
}

# The S + E left after the last step: the exposed of a state are this less
# its susceptibles.
onset_latent_left <- function(read) {
  read$S0 + read$E0 - sum(read$counts$vaccinations) - sum(read$counts$infections)
}

# The law of (S, E, I) after the last step of onset counts `read`, from
# the joint law of (I, S) there, as a data frame with columns S, E, I and
# probability, its mass above 0.
onset_state_law <- function(read, joint) {
  at <- which(joint > 0, arr.ind = TRUE)
  S <- at[, 2] - 1L
  date <- read$date
  structure(data.frame(S = S, E = onset_latent_left(read) - S, I = at[, 1] - 1L,
                       probability = joint[at]),
            time = length(read$counts$vaccinations),
            date = if (length(date)) date[length(date)])
}

# The same at the parameters of a fit to onsets, after the fit's counts or
# after `data`, onset counts from the fit's start.
onset_fit_law <- function(fit, data = NULL) {
  fun <- "recommend_vaccination"
  start <- function(nm) if (is.null(attr(data, nm))) fit$data[[nm]]
  read <- if (is.null(data)) fit$data else
    read_onsets(data, start("S0"), start("I0"), fit$data$E0, fun)
  read$threads <- fit$data$threads
  out <- onset_pass(read, fit$parameters, keep = 1L, fun = fun)
  check_possible_counts(out$loglik, read, as.list(fit$parameters))
  onset_state_law(read, out$joint)
}
