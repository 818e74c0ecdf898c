#' Print, summarise and convert an optimal policy
#'
#' `print()` shows how the policy was computed and what it says in brief, and
#' for population bounds up to 10 the matrix of optimal fractions.
#' `summary()` reports the number of sweeps, the final sample count, the range
#' of the expected cost over the computed states and the share of them in
#' which vaccinating is optimal.  `as.data.frame()` gives one row per state.
#'
#' The computed states are those with at least one infected and I + S <= N;
#' with no infecteds the epidemic is over and nothing is decided.
#'
#' @param x,object A `tivra_policy` from [optimal_policy()] or
#'   [chain_policy()], or for the
#'   `print()` method of the summary, a `summary.tivra_policy`.
#' @param row.names,optional Ignored; the rows are numbered.
#' @param ... Unused.
#' @return `print()` returns `x` invisibly.  `summary()` returns a list of
#'   class `summary.tivra_policy` with `method`, `N`, `states` (the number of
#'   computed states), `sweeps` (`NA` when the method has none),
#'   `mcits` (the sample count at the end, `NA` without sampling; above
#'   `max_mcits` when the iteration stopped because the next tenfold count was
#'   not allowed), `last_mcits` (the samples per state and action of the last
#'   sweep),
#'   `value_range`, `share_vaccinate` (the share of computed states whose
#'   optimal fraction is above 0), `mean_fraction` (the mean optimal fraction
#'   over the states that vaccinate) and `params`.  Without computed states
#'   (N = 0) the last three are `NA`.
#'
#'   `as.data.frame()` returns a data frame with one row per state with
#'   I + S <= N, including those with I = 0, in the order of the sweeps (S
#'   ascending, within it I ascending), and the columns `I`, `S`, `value`,
#'   `fraction` and `number`.
#' @seealso [plot.tivra_policy()]
#' @examples
#' set.seed(1)
#' pol <- optimal_policy(N = 6, trans_rate = 0.5, dispersion = 1,
#'                       death_rate = 0.05, recov_rate = 0.3,
#'                       vac_death_prob = 0, inf_cost = 2, vac_cost = 1,
#'                       death_cost = 50, thresh = 0.01, mcits = 10,
#'                       max_mcits = 100)
#' pol
#' summary(pol)
#' head(as.data.frame(pol))
#' @name tivra_policy-methods
NULL

# Which cells of an (N+1) x (N+1) state matrix are states of the triangle
# I + S <= N, and which of them the value iteration computes (I >= 1).
state_cells <- function(N, computed = TRUE) {
  I <- row(matrix(0, N + 1, N + 1)) - 1L
  S <- col(matrix(0, N + 1, N + 1)) - 1L
  I + S <= N & (!computed | I >= 1L)
}

policy_N <- function(x) nrow(x$value) - 1L

#' @rdname tivra_policy-methods
#' @export
as.data.frame.tivra_policy <- function(x, row.names = NULL, optional = FALSE, ...) {
  N <- policy_N(x)
  keep <- which(state_cells(N, computed = FALSE))
  # which() walks column-major, that is S outer and I inner, the sweep order.
  data.frame(I = as.integer(row(x$value)[keep] - 1L),
             S = as.integer(col(x$value)[keep] - 1L),
             value = x$value[keep], fraction = x$fraction[keep], number = x$number[keep])
}

#' @rdname tivra_policy-methods
#' @export
summary.tivra_policy <- function(object, ...) {
  N <- policy_N(object)
  computed <- state_cells(N)
  values <- object$value[computed]
  fractions <- object$fraction[computed]
  vaccinating <- fractions > 0
  structure(
    list(method = object$method, N = N, states = sum(computed),
         sweeps = object$iterations + 1L, mcits = object$mcits,
         last_mcits = last_sweep_mcits(object),
         value_range = if (length(values)) range(values) else c(NA_real_, NA_real_),
         share_vaccinate = if (length(values)) mean(vaccinating) else NA_real_,
         mean_fraction = if (any(vaccinating)) mean(fractions[vaccinating]) else NA_real_,
         params = object$params),
    class = paste0("summary.", class(object)))
}

# The reported count passes the maximum when the iteration stopped because
# the next tenfold increase was not allowed; the last sweep used a tenth.
last_sweep_mcits <- function(x) {
  max_mcits <- x$params$max_mcits
  if (is.na(x$mcits) || is.null(max_mcits) || x$mcits <= max_mcits) return(x$mcits)
  x$mcits %/% 10L
}

# How the policy was computed, in one line of its summary `s`.
method_line <- function(s) UseMethod("method_line")

#' @export
method_line.summary.tivra_chain_policy <- function(s) {
  capacity <- s$params$max_vac
  paste0("Method: chain, one exact pass over the simulated epidemic",
         if (!is.null(capacity) && is.finite(capacity))
           sprintf(", at most %d vaccinated a step", capacity) else "")
}

#' @export
method_line.summary.tivra_montecarlo_policy <- function(s) {
  sprintf("Monte Carlo value iteration: %s, the last with %d samples per state and action",
          count_of(s$sweeps, "sweep"), s$last_mcits)
}

#' @export
method_line.summary.tivra_policy <- function(s) {
  extra <- c(if (!is.na(s$sweeps)) count_of(s$sweeps, "sweep"),
             if (!is.na(s$mcits)) sprintf("%d samples at the end", s$mcits))
  paste0("Method: ", s$method,
         if (length(extra)) paste0(" (", paste(extra, collapse = ", "), ")") else "")
}

#' @rdname tivra_policy-methods
#' @export
print.summary.tivra_policy <- function(x, ...) {
  cat_lines(sprintf("Optimal vaccination policy for at most N = %d people (%d states with I >= 1)",
                    x$N, x$states),
            method_line(x))
  if (x$states == 0) {
    cat_lines("No state has infecteds, so there is nothing to decide.")
    return(invisible(x))
  }
  cat_lines(sprintf("Expected cost over the states: %s to %s",
                    fmt_num(x$value_range[1], 5), fmt_num(x$value_range[2], 5)),
            sprintf("Vaccinating is optimal in %s of the states%s", fmt_pct(x$share_vaccinate),
                    if (is.na(x$mean_fraction)) "" else
                      sprintf(" (mean fraction there %s)", fmt_num(x$mean_fraction, 3))))
  invisible(x)
}

#' @rdname tivra_policy-methods
#' @export
print.tivra_policy <- function(x, ...) {
  s <- summary.tivra_policy(x)
  p <- x$params
  cat_lines(sprintf("<tivra_policy> optimal vaccination for at most N = %d people", s$N),
            method_line(s))
  if (!is.null(p)) {
    cat_lines(
      sprintf("Model:  trans_rate = %s, dispersion = %s, recov_rate = %s, death_rate = %s (per step)",
              fmt_num(p$trans_rate), fmt_num(p$dispersion), fmt_num(p$recov_rate),
              fmt_num(p$death_rate)),
      sprintf("Costs:  %s per vaccination, %s per death, %s per infected per step%s",
              fmt_num(p$vac_cost), fmt_num(p$death_cost), fmt_num(p$inf_cost),
              if (is.null(p$vac_death_prob)) "" else
                sprintf("; vac_death_prob = %s", fmt_num(p$vac_death_prob))),
      rate_today_line(x$rate_today))
  }
  if (s$states > 0) {
    cat_lines(sprintf("Expected cost %s to %s; vaccinating is optimal in %s of %d states",
                      fmt_num(s$value_range[1], 5), fmt_num(s$value_range[2], 5),
                      fmt_pct(s$share_vaccinate), s$states))
  }
  cat_lines("Matrices value, fraction, number: rows I = 0..N, columns S = 0..N;",
            "state (I, S) is element [I + 1, S + 1]")
  if (s$N <= 10 && s$states > 0) {
    cat_lines("Optimal fraction (rows I, columns S):")
    shown <- x$fraction
    shown[!state_cells(s$N)] <- NA
    print(shown[-1, , drop = FALSE], na.print = ".")
  }
  invisible(x)
}

#' Map of an optimal policy
#'
#' Colours every computed state of the triangle I + S <= N (at least one
#' infected) by the optimal vaccinated fraction, the expected cost or the
#' optimal number vaccinated, with the susceptibles S on the x axis and the
#' infecteds I on the y axis.  A colour key beside the map gives the scale;
#' in the fraction and number maps, states where the optimum is not to
#' vaccinate are grey.
#'
#' @param x A `tivra_policy` from [optimal_policy()] or [chain_policy()].
#' @param which What to map: `"fraction"`, `"value"` or `"number"`.
#' @param mark Optionally a state to mark, as `c(I = , S = )` (unnamed: the
#'   infecteds first), for example the starting state of an epidemic.
#' @param main Title; `NULL` names what is mapped.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' pol <- optimal_policy(N = 6, trans_rate = 0.5, dispersion = 1,
#'                       death_rate = 0.05, recov_rate = 0.3,
#'                       vac_death_prob = 0, inf_cost = 2, vac_cost = 1,
#'                       death_cost = 50, thresh = 0.01, mcits = 10,
#'                       max_mcits = 100)
#' plot(pol)
#' plot(pol, "value", mark = c(I = 1, S = 5))
#' @export
plot.tivra_policy <- function(x, which = c("fraction", "value", "number"), mark = NULL,
                              main = NULL, ...) {
  which <- check_choice(which, "which", c("fraction", "value", "number"))
  N <- policy_N(x)
  if (N < 1) stop_argument("x", "A policy with N = 0 has no state with infecteds to plot.")
  if (!is.null(mark)) {
    if (all(c("I", "S") %in% names(mark))) mark <- mark[c("I", "S")]
    mark <- check_numbers(mark, "mark", 0, N, whole = TRUE)
    if (length(mark) != 2 || sum(mark) > N) {
      stop_argument("mark",
                    sprintf("`mark` must be a state c(I = , S = ) with I + S <= N (%d).", N))
    }
  }
  z <- x[[which]]
  z[!state_cells(N)] <- NA
  info <- switch(which,
    fraction = list(title = "Optimal vaccinated fraction", key = "fraction of S vaccinated",
                    palette = "viridis", limits = c(0, 1)),
    value = list(title = "Expected cost under the optimal policy",
                 key = "expected cost (cost units)",
                 palette = "YlOrRd", limits = NULL),
    number = list(title = "Optimal number vaccinated", key = "people vaccinated this step",
                  palette = "Emrld", limits = NULL))
  # Zero vaccination is its own decision, so it gets its own colour.
  zero_grey <- which != "value"
  shown <- z
  if (zero_grey) shown[shown == 0] <- NA
  limits <- info$limits
  if (is.null(limits)) limits <- if (any(is.finite(shown))) range(shown, na.rm = TRUE) else c(0, 1)
  scale <- heat_scale(shown, info$palette, limits = limits)
  if (is.null(main)) main <- info$title

  op <- save_par()
  on.exit(par(op))
  key_layout()
  par(mar = c(5, 5, 4, 1))
  plot.new()
  plot.window(xlim = c(-0.5, N + 0.5), ylim = c(-0.5, N + 0.5), xaxs = "i", yaxs = "i")
  if (zero_grey && any(z == 0, na.rm = TRUE)) {
    zeros <- ifelse(!is.na(z) & z == 0, 1, NA)
    image(0:N, 0:N, t(zeros), col = "grey80", add = TRUE)
  }
  if (any(is.finite(shown))) {
    image(0:N, 0:N, t(shown), col = scale$col, breaks = scale$breaks, add = TRUE)
  }
  axis(1)
  axis(2, las = 1)
  box()
  title(main = main, xlab = "susceptibles S (people)", ylab = "infecteds I (people)")
  mtext(sprintf("%s policy; states with I >= 1 and I + S <= N = %d",
                capitalise(policy_method_text(x$method)), N),
        side = 3, line = 0.3, cex = 0.85)
  entries <- character()
  if (zero_grey) entries <- "grey: do not vaccinate"
  if (!is.null(mark)) {
    points(mark[2], mark[1], pch = 21, bg = "white", col = "black", cex = 1.8, lwd = 2)
    entries <- c(entries, sprintf("state I = %d, S = %d", mark[1], mark[2]))
  }
  if (length(entries)) {
    legend("topright", legend = entries, bty = "n",
           pch = c(if (zero_grey) 22, if (!is.null(mark)) 21),
           pt.bg = c(if (zero_grey) "grey80", if (!is.null(mark)) "white"),
           pt.cex = 1.8, inset = 0.02)
  }
  draw_key(scale, info$key)
  invisible(x)
}
