#' Distribution of the current infecteds given the data
#'
#' With case counts the infecteds are hidden; the forward algorithm of
#' [fit_epidemic()] gives their distribution at every time point given the
#' counts up to it.  When the counts leave the susceptibles hidden too
#' (reported cases, counts of the ill, steps not observed) it also gives
#' the joint law of (I, S) after the last step.  With complete records it
#' is a point mass at the recorded count.
#'
#' @param fit A `tivra_fit` (its `latent_rate`, when it has one, reads the
#'   counts as onsets), or a named list of the four rates and optionally
#'   `reporting` (1 when absent) or `latent_rate` and `E0` (the counts are
#'   then onsets, from `E0` exposed, 0 when absent); any other name is an
#'   error.
#' @param data Case counts or complete records; by default those of the fit.
#' @param S0,I0 The start of case counts, as in [fit_epidemic()].
#' @param at `"last"` for the last time point, `"all"` for every one.
#' @param threads Number of threads of the forward algorithm over (I, S).
#' @return For `"last"`, a data frame with columns `I` and `probability`,
#'   attributes `S` (the susceptibles then, `NA` when they are hidden),
#'   `time`, for counts with dates `date`, and when the susceptibles are
#'   hidden `joint`, the law of (I, S) as a matrix with rows `I` = 0 to S0 +
#'   I0 and columns `S` = 0 to S0.  For a fit to onset counts with a latent
#'   class the rows run to S0 + E0 + I0, and the attribute `states` is the
#'   law of the hidden (S, E, I), a data frame with columns `S`, `E`, `I`
#'   and `probability`, as [recommend_vaccination()] takes it in
#'   `infected`; only `"last"` is given.  For `"all"`, a matrix of probabilities with one row per
#'   time point (`time` 0 to the number of steps) and one column per number
#'   of infecteds, for counts with dates with the attribute `date`, the
#'   dates of those time points.  Counts that the rates make impossible
#'   (such as new infections with `trans_rate = 0`) are an error.
#' @examples
#' set.seed(2)
#' path <- simulate_epidemic(S0 = 200, I0 = 4, T = 12, trans_rate = 0.006,
#'                           dispersion = 2, recov_rate = 0.25, death_rate = 0.05)
#' fit <- fit_epidemic(case_counts(path))
#' d <- infected_distribution(fit)
#' d[d$probability > 0.01, ]
#' path$I[12]
#' @export
infected_distribution <- function(fit, data = NULL, S0 = NULL, I0 = NULL,
                                  at = c("last", "all"),
                                  threads = getOption("tivra.threads", default_threads())) {
  at <- check_choice(at, "at", c("last", "all"))
  threads <- check_threads(threads)
  rates <- if (inherits(fit, "tivra_fit")) as.list(fit$parameters) else rates_with_reporting(fit)
  if (is.null(data)) {
    if (!inherits(fit, "tivra_fit")) {
      stop_argument("data", "`data` must be given with a list of rates.")
    }
    read <- fit$data
  } else if (is.data.frame(data) && all(c("S", "I") %in% names(data))) {
    if (!is.null(S0) || !is.null(I0)) {
      stop_argument(if (is.null(S0)) "I0" else "S0",
                    "`S0` and `I0` are read from complete records; ",
                    "give them only with case counts.")
    }
    read <- read_records(data)
  } else if (!is.null(rates$latent_rate)) {
    read <- read_onsets(data, S0, I0, if (inherits(fit, "tivra_fit")) fit$data$E0 else rates$E0,
                        "infected_distribution")
  } else {
    read <- read_cases(data, S0, I0, "infected_distribution",
                       complete = is.null(rates$reporting) || rates$reporting == 1)
  }
  rates$E0 <- NULL
  read$threads <- threads
  # Other counts of the same outbreak keep the fit's change points.
  if (inherits(fit, "tivra_fit") && is.null(read$contacts)) read$contacts <- fit$data$contacts
  law <- infected_law(read, rates, at)
  probs <- law$probs
  S <- law$S
  time <- length(S) - 1L
  dates <- data_dates(read)
  if (at == "all") {
    dimnames(probs) <- list(time = 0:time, I = seq_len(ncol(probs)) - 1L)
    attr(probs, "date") <- dates
    return(probs)
  }
  structure(data.frame(I = seq_len(ncol(probs)) - 1L, probability = probs[1, ]),
            S = S[time + 1L], time = time, date = dates[time + 1L], joint = law$joint,
            states = law$states)
}

# The four rates of a list, checked, with its `reporting` when it has one.
rates_with_reporting <- function(fit) {
  rates <- rates_of(fit, "fit")
  unknown <- setdiff(names(fit), c(all_parameters, "E0"))
  if (length(unknown)) {
    stop_argument("fit", sprintf(paste("`fit` as a list holds %s, which infected_distribution()",
                                       "does not take: it takes %s and `E0`."),
                                 paste0("`", unknown, "`", collapse = ", "),
                                 paste0("`", all_parameters, "`", collapse = ", ")))
  }
  if (!is.null(fit$reporting)) {
    rates$reporting <- check_reporting(fit$reporting, "fit$reporting")
  }
  if (!is.null(fit$latent_rate)) {
    if (!is.null(fit$reporting)) {
      stop_argument("fit", paste("`fit` holds both `latent_rate` and `reporting`: with a latent",
                                 "class every onset is counted."))
    }
    rates$latent_rate <- check_latent_rate(fit$latent_rate, "fit$latent_rate")
  }
  if (!is.null(fit$E0)) {
    if (is.null(fit$latent_rate)) {
      stop_argument("fit",
                    "`fit$E0` goes with `fit$latent_rate`: ",
                    "without a latent class nobody is exposed.")
    }
    rates$E0 <- check_whole(fit$E0, "fit$E0", 0)
  }
  rates
}
