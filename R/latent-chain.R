# The chain policy with a latent class: chain_policy(latent_rate =) solves
# the chain over the states (S, E, I) in one pass; its value and number are
# [I, S, E] arrays.  The methods here are those of that policy.

# What the pass holds: value, number and the expected next values of every
# cell of the (N+1)^3 array, 20 bytes each, the per-slab sums, and per row
# (I, E) the candidate counts of its sliding minimum, two int lists of
# min(max_vac, N - I - E) each.
latent_pass_bytes <- function(N, threads, max_vac = N) {
  d <- seq_len(N)
  candidates <- sum((d + 1) * pmin(max_vac, N - d))
  20 * (N + 1)^3 + 32 * (N + 1)^2 + 8 * (threads + 1) * (N + 1) + 8 * (N + 1)^2 +
    8 * candidates + 64 * (N + 1)^2
}

latent_chain_pass <- function(N, model, latent_rate, max_vac, threads, truncate = TRUE) {
  check_memory(latent_pass_bytes(N, threads, min(max_vac, N)),
               sprintf("the chain pass with a latent class on N = %d (%s states)", N,
                       fmt_count((N + 1) * (N + 2) * (N + 3) / 6)),
               "chain_policy")
  out <- .Call(latent_chain_policy_call, N,
               core_model(model, latent_rate = latent_rate),
               as.integer(min(max_vac, N)), threads, as.integer(truncate))
  stop_unless_solved(out$outcome, N)
  out
}

latent_policy_N <- function(x) dim(x$value)[1] - 1L

# Which cells of an [I, S, E] array of N are states, S + E + I <= N.
latent_cells <- function(N) outer(outer(0:N, 0:N, "+"), 0:N, "+") <= N

#' @export
grid_rule.tivra_latent_chain_policy <- function(policy) {
  number <- policy$number
  ok <- is.numeric(number) && is.array(number) && length(dim(number)) == 3 &&
    length(unique(dim(number))) == 1 && dim(number)[1] >= 1
  N <- if (ok) dim(number)[1] - 1L
  # Slice by slice, so that the check holds no more than one slice at once.
  for (e in if (ok) 0:N) {
    keep <- seq_len(N - e + 1)
    slice <- matrix(number[keep, keep, e + 1], length(keep))
    cells <- state_cells(N - e, computed = FALSE)
    on_grid <- slice[cells]
    if (anyNA(on_grid) || any(on_grid < 0 | on_grid > (col(slice) - 1)[cells] |
                              on_grid != trunc(on_grid))) {
      ok <- FALSE
      break
    }
  }
  chain_counts_rule(number, ok, N,
                    paste("`policy` must hold in `number` an [I, S, E] array of whole numbers",
                          "from 0 to S in every state with S + E + I <= N."), latent = TRUE)
}

#' @export
state_counts.tivra_latent_chain_policy <- function(policy, keep) {
  stop_argument("latent_rate",
                "A policy of the chain with a latent class reads the exposed too; give ",
       "`latent_rate` (and `E0`) to evaluate it.")
}

#' Print, list and plot a chain policy with a latent class
#'
#' A policy from [chain_policy()] with `latent_rate` holds `value` and
#' `number` as arrays `[I, S, E]` over the states with S + E + I <= N.
#' `print()` shows its model and the range of its values, `summary()` the
#' share of the states in which vaccinating is optimal for each number of
#' exposed, `as.data.frame()` gives one row per state, and `plot()` maps the slices of chosen numbers
#' of exposed E as [plot.tivra_policy()] maps a chain policy, one map a
#' slice.
#'
#' @param x,object A `tivra_latent_chain_policy`, or for the `print()`
#'   method of the summary, a `summary.tivra_latent_chain_policy`.
#' @param which What to map: `"number"`, `"value"` or `"fraction"` (number
#'   over S).
#' @param E The numbers of exposed whose slices to map, whole numbers from 0
#'   to N - 1.
#' @param row.names,optional Ignored.
#' @param ... Passed to [plot.tivra_policy()] (`mark`, `main`); unused by
#'   the other methods.
#' @return `print()` and `plot()` return `x` invisibly; `summary()` a list
#'   of class `summary.tivra_latent_chain_policy` with `N`, `states`,
#'   `value_range`, `by_exposed` (a data frame: `E`, the `states` with that
#'   E not yet over, and the `share_vaccinate` among them) and `params`;
#'   `as.data.frame()` a data frame with the columns `S`, `E`, `I`, `value`
#'   and `number`, S ascending, then E, then I.
#' @examples
#' pol <- chain_policy(N = 12, trans_rate = 0.1, dispersion = 1,
#'                     recov_rate = 0.3, death_rate = 0.05, vac_cost = 1,
#'                     death_cost = 50, inf_cost = 2, latent_rate = 0.5,
#'                     threads = 1)
#' pol
#' pol$number[, "8", "2"]
#' summary(pol)
#' head(as.data.frame(pol))
#' plot(pol, E = c(0, 3))
#' @name tivra_latent_chain_policy-methods
NULL

#' @rdname tivra_latent_chain_policy-methods
#' @export
print.tivra_latent_chain_policy <- function(x, ...) {
  N <- latent_policy_N(x)
  p <- x$params
  # The core leaves NA only off the grid.
  values <- x$value[!is.na(x$value)]
  vaccinating <- x$number[!is.na(x$number)] > 0
  cat_lines(sprintf(paste("<tivra_policy> optimal vaccination for at most N = %d people,",
                          "with a latent class"), N),
            paste0("Method: chain, one exact pass over the states (S, E, I)",
                   if (is.finite(p$max_vac)) sprintf(", at most %d vaccinated a step", p$max_vac)
                   else ""),
            sprintf(paste("Model:  trans_rate = %s, dispersion = %s, recov_rate = %s,",
                          "death_rate = %s, latent_rate = %s (per step)"),
                    fmt_num(p$trans_rate), fmt_num(p$dispersion), fmt_num(p$recov_rate),
                    fmt_num(p$death_rate), fmt_num(p$latent_rate)),
            sprintf("Costs:  %s per vaccination, %s per death, %s per infected per step",
                    fmt_num(p$vac_cost), fmt_num(p$death_cost), fmt_num(p$inf_cost)),
            sprintf("Expected cost %s to %s; vaccinating is optimal in %s of %s states",
                    fmt_num(min(values), 5), fmt_num(max(values), 5),
                    fmt_pct(mean(vaccinating)), fmt_count(length(values))),
            "Arrays value, number: [I, S, E]; state (S, E, I) is element [I + 1, S + 1, E + 1]")
  invisible(x)
}

#' @rdname tivra_latent_chain_policy-methods
#' @export
summary.tivra_latent_chain_policy <- function(object, ...) {
  N <- latent_policy_N(object)
  # Per number of exposed: the states where the epidemic is not over, and
  # how many of them the optimum vaccinates in.
  by_exposed <- do.call(rbind, lapply(0:N, function(e) {
    keep <- seq_len(N - e + 1)
    number <- matrix(object$number[keep, keep, e + 1], length(keep))
    live <- state_cells(N - e, computed = e == 0)
    data.frame(E = e, states = sum(live),
               share_vaccinate = if (any(live)) mean(number[live] > 0) else NA_real_)
  }))
  values <- object$value[!is.na(object$value)]
  structure(list(N = N, states = length(values), value_range = range(values),
                 by_exposed = by_exposed, params = object$params),
            class = "summary.tivra_latent_chain_policy")
}

#' @rdname tivra_latent_chain_policy-methods
#' @export
print.summary.tivra_latent_chain_policy <- function(x, ...) {
  live <- x$by_exposed[x$by_exposed$states > 0, ]
  cat_lines(sprintf(paste("Optimal vaccination with a latent class for at most N = %d people",
                          "(%s states, latent_rate = %s)"), x$N, fmt_count(x$states),
                    fmt_num(x$params$latent_rate)),
            sprintf("Expected cost over the states: %s to %s", fmt_num(x$value_range[1], 5),
                    fmt_num(x$value_range[2], 5)),
            "Share of the states not yet over in which vaccinating is optimal, by exposed E:")
  shown <- utils::head(live, 8)
  print(data.frame(E = shown$E, states = shown$states,
                   vaccinate = fmt_pct(shown$share_vaccinate)), row.names = FALSE)
  if (nrow(live) > nrow(shown)) {
    cat_lines(sprintf("... %d more values of E", nrow(live) - nrow(shown)))
  }
  invisible(x)
}

#' @rdname tivra_latent_chain_policy-methods
#' @export
as.data.frame.tivra_latent_chain_policy <- function(x, row.names = NULL, optional = FALSE,
                                                    ...) {
  N <- latent_policy_N(x)
  states <- which(latent_cells(N), arr.ind = TRUE) - 1L
  order_of <- order(states[, 2], states[, 3], states[, 1])
  states <- states[order_of, , drop = FALSE]
  at <- states + 1L
  data.frame(S = states[, 2], E = states[, 3], I = states[, 1],
             value = x$value[at], number = x$number[at])
}

#' @rdname tivra_latent_chain_policy-methods
#' @export
plot.tivra_latent_chain_policy <- function(x, which = c("number", "value", "fraction"),
                                           E = 0, ...) {
  which <- check_choice(which, "which", c("number", "value", "fraction"))
  N <- latent_policy_N(x)
  E <- check_numbers(E, "E", 0, max(N - 1, 0), whole = TRUE)
  for (e in E) {
    keep <- seq_len(N - e + 1)
    number <- matrix(x$number[keep, keep, e + 1], length(keep))
    S <- col(number) - 1
    slice <- list(value = matrix(x$value[keep, keep, e + 1], length(keep)), number = number,
                  fraction = ifelse(S > 0, number / S, 0), method = "chain")
    args <- list(...)
    if (is.null(args$main)) {
      titles <- c(number = "Optimal number vaccinated", value = "Expected cost",
                  fraction = "Optimal vaccinated fraction")
      args$main <- sprintf("%s with E = %d exposed", titles[[which]], e)
    }
    do.call(plot.tivra_policy, c(list(structure(slice, class = c("tivra_chain_policy",
                                                                 "tivra_policy")),
                                      which = which), args))
  }
  invisible(x)
}
