# Complete records: the state before every step and what happened in it,
# so each step's probability is a product of binomials given the records.

#' @export
observed_count.tivra_records <- function(read) new_infections_count("complete records")

#' @export
observation_model.tivra_records <- function(read, fixed, bounds, reporting) {
  records_model(read, fixed, bounds)
}

#' @export
step_count.tivra_records <- function(read) length(read$steps$I)

#' @export
impossible_step.tivra_records <- function(read, p) {
  impossible <- Reduce(`|`, lapply(record_terms(read$steps, p), function(x) x == -Inf))
  which(impossible)[1]
}

#' @export
step_possible.tivra_records <- function(read, p, k) {
  terms <- record_terms(read$steps[k, , drop = FALSE], p)
  all(vapply(terms, function(x) x > -Inf, NA))
}

#' @export
describe_step.tivra_records <- function(read, k) {
  ends <- cumsum(read$starts$T - 1L)
  path <- which(k <= ends)[1]
  st <- read$steps[k, ]
  within <- k - c(0L, ends)[path]
  counts <- c(`new infections` = st$infected, leavers = st$left, deaths = st$died)
  if (!is.null(st$onsets)) counts <- c(counts, onsets = st$onsets)
  where <- sprintf("step %d%s", within,
                   if (nrow(read$starts) > 1) sprintf(" of path %d", path) else "")
  list(where = where, counts = counts)
}

#' @export
before_step_words.tivra_records <- function(read) "the records before it"

#' @export
no_exit_reason.tivra_records <- function(read) {
  "the records show too few infecteds leaving for the time they were infected"
}

#' @export
unidentified_note.tivra_records <- function(read, nobs) ""

# Records know the infecteds: the law is a point mass at each time point.
#' @export
infected_law.tivra_records <- function(read, rates, at) {
  if (nrow(read$starts) > 1) {
    stop_argument("data", sprintf("`data` must be one path here, not %d paths.",
                                  nrow(read$starts)))
  }
  st <- read$steps
  I <- c(st$I, st$I[nrow(st)] - st$left[nrow(st)] + st$infected[nrow(st)])
  S <- c(st$S, st$S[nrow(st)] - st$vaccinated[nrow(st)] - st$infected[nrow(st)])
  probs <- matrix(0, length(I), max(I) + 1L)
  probs[cbind(seq_along(I), I + 1L)] <- 1
  if (at == "last") probs <- probs[length(I), , drop = FALSE]
  list(probs = probs, S = S)
}

#' @export
data_source.tivra_records <- function(read, nobs) {
  n <- nrow(read$starts)
  sprintf("complete records of %s (%s)", count_of(n, "path"), count_of(nobs, "step"))
}

#' @export
step_times.tivra_records <- function(read) {
  lengths <- read$starts$T - 1L
  steps <- data.frame(time = sequence(lengths))
  if (length(lengths) > 1) steps$path <- rep(seq_along(lengths), lengths)
  steps
}

# From the start of the first path, with the latent class of records that
# have one.
#' @export
fit_start.tivra_records <- function(fit) {
  s <- fit$data$starts
  c(list(S0 = s$S0[1], I0 = s$I0[1], T = s$T[1]),
    if (!is.null(s$E0)) list(E0 = s$E0[1], latent_rate = fit_latent_rate(fit)))
}

# Given the state before each step its counts are plain binomials.
#' @export
one_step_laws.tivra_records <- function(fit, probs) {
  p <- fit$parameters
  st <- fit$data$steps
  exit_rate <- p[["recov_rate"]] + p[["death_rate"]]
  trials <- list(infections = st$S - st$vaccinated, deaths = st$I)
  chance <- list(infections = infection_prob(st$I, record_trans_rate(st, p), p[["dispersion"]]),
                 deaths = rep(-expm1(-exit_rate) * p[["death_rate"]] / exit_rate, nrow(st)))
  observed <- list(infections = st$infected, deaths = st$died)
  laws <- lapply(c(infections = "infections", deaths = "deaths"), function(what) {
    x <- observed[[what]]
    n <- trials[[what]]
    q <- chance[[what]]
    quantiles <- vapply(probs, function(pr) stats::qbinom(pr, n, q), numeric(length(x)))
    cbind(mean = n * q, below = stats::pbinom(x - 1, n, q), at = stats::dbinom(x, n, q),
          above = stats::pbinom(x, n, q, lower.tail = FALSE),
          matrix(quantiles, length(x), dimnames = list(NULL, sprintf("q%d", seq_along(probs)))))
  })
  with_observed(laws, observed)
}

# NA for records of several paths, which end in several states.
#' @export
susceptibles_after.tivra_records <- function(read) {
  if (nrow(read$starts) > 1) return(function(p) NA_real_)
  st <- read$steps
  last <- nrow(st)
  S <- st$S[last] - st$vaccinated[last] - st$infected[last]
  function(p) S
}

#' @export
read_like.tivra_records <- function(read, data, p, fun) read_records(data)

#' @export
carries_start.tivra_records <- function(read) TRUE

#' @export
forecast_bound.tivra_records <- function(fit) {
  st <- fit$data$steps
  last <- nrow(st)
  arrivals <- if (is.null(st$onsets)) st$infected[last] else st$onsets[last]
  E <- if (is.null(st$E)) 0 else st$E[last] + st$infected[last] - st$onsets[last]
  as.integer(st$S[last] - st$vaccinated[last] - st$infected[last] + E +
               st$I[last] - st$left[last] + arrivals)
}

# Records know today's state: a point mass, with or without the latent
# class.
#' @export
forecast_start.tivra_records <- function(fit, p, fun) {
  read <- fit$data
  check_one_path(read, fun)
  if (fit_is_latent(fit)) {
    states <- latent_records_state(fit, NULL)
    return(latent_grid_law(states, states$S + states$E + states$I))
  }
  st <- read$steps
  last <- nrow(st)
  I <- st$I[last] - st$left[last] + st$infected[last]
  S <- st$S[last] - st$vaccinated[last] - st$infected[last]
  law <- matrix(0, I + S + 1, I + S + 1)
  law[I + 1, S + 1] <- 1
  law
}

#' @export
forecast_history.tivra_records <- function(fit) {
  st <- fit$data$steps
  cases <- if (is.null(st$onsets)) st$infected else st$onsets
  data.frame(time = seq_len(nrow(st)), date = NA, new_cases = cases, deaths = st$died,
             infected = st$I - st$left + cases)
}
