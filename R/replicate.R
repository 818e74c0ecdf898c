#' Simulate several epidemics under the same rule
#'
#' Simulates `n` paths with the same arguments as [simulate_epidemic()] and
#' stacks them, so that the spread of outcomes can be summarised and
#' plotted.  The arguments are checked once and all paths are drawn in one
#' call into the compiled code; under one [set.seed()] the result equals `n`
#' successive calls of [simulate_epidemic()].  A request for more time points
#' than fit in memory stops before anything is allocated.
#'
#' @param n Number of paths, a whole number at least 1.
#' @param ... Arguments of [simulate_epidemic()], by name.
#' @return A data frame of class `tivra_paths` with `n * T` rows: the column
#'   `replicate` (1 to `n`) followed by the columns of [simulate_epidemic()],
#'   path after path.  The attribute `"params"` holds the arguments of the
#'   paths.
#' @seealso [tivra_paths-methods] for `print()` and `summary()`,
#'   [plot.tivra_paths()].
#' @examples
#' set.seed(4)
#' paths <- replicate_epidemics(20, S0 = 100, I0 = 2, T = 40, trans_rate = 0.02,
#'                              dispersion = 1, recov_rate = 0.3,
#'                              death_rate = 0.05, inf_cost = 2, death_cost = 50)
#' summary(paths)
#' @export
replicate_epidemics <- function(n, ...) {
  n <- check_whole(n, "n", 1)
  args <- list(...)
  known <- names(formals(simulate_epidemic))
  if (length(args) && (is.null(names(args)) || any(!nzchar(names(args))))) {
    stop_argument("...", "The arguments of simulate_epidemic() after `n` must be given by name.")
  }
  unknown <- setdiff(names(args), known)
  if (length(unknown)) {
    stop_argument(unknown[1],
                  sprintf("`%s` is not an argument of simulate_epidemic().", unknown[1]))
  }
  defaults <- list(vac_frac = 0, stop_thresh = 0, start_time = 1, vac_cost = 0,
                   death_cost = 0, inf_cost = 0, policy = NULL, model = NULL,
                   latent_rate = NULL, E0 = 0, contacts = NULL)
  all_args <- c(args, defaults[setdiff(names(defaults), names(args))])
  fields <- call_model(all_args$model,
                       lapply(stats::setNames(nm = path_model_arguments), function(nm) all_args[[nm]]),
                       stats::setNames(path_model_arguments %in% names(args), path_model_arguments),
                       "replicate_epidemics", required = c("S0", "I0", fit_parameters))
  if (!"T" %in% names(args)) stop_argument("T", "`T` must be given: it has no default.")
  rule_given <- any(c("vac_frac", "stop_thresh") %in% names(args))
  latent <- check_latent(fields$latent_rate, fields$E0)
  setup <- path_arguments(fields, all_args$T, all_args$vac_frac, all_args$stop_thresh,
                          all_args$start_time, all_args$policy, rule_given = rule_given,
                          latent = latent)
  model <- setup$model
  rule <- setup$rule
  points <- as.double(n) * model$T
  if (points > int_max) {
    stop_argument("n", sprintf("`n` * `T` must be at most %d time points in all, not %s.", int_max,
                 format(points, digits = 15)))
  }
  check_memory((if (is.null(latent)) path_bytes(points) else latent_path_bytes(points)) / 3 * 2,
               sprintf("%s of %d time points", count_of(n, "path"), model$T),
               "replicate_epidemics")
  contacts <- check_contacts(fields$contacts)
  if (!is.null(contacts)) return(changing_paths(n, setup, latent, contacts, "tivra_paths"))
  if (!is.null(latent)) return(latent_paths(n, setup, latent, "tivra_paths"))

  policy <- !is.null(setup$grid)
  out <- .Call(simulate_epidemics_call,
               c(n, model$S0, model$I0, model$T,
                 if (policy) 0L else rule$stop_thresh, rule$start_time),
               core_model(model), as.double(if (policy) 0 else rule$vac_frac),
               if (policy && !setup$grid$chain) setup$grid$rule else NULL,
               if (policy && setup$grid$chain) setup$grid$rule else NULL,
               if (policy) setup$grid$N else 0L)
  stop_unless_done(out$outcome, "replicate_epidemics", "path")
  new_path_frame(out, model$T, c(model, rule), "tivra_paths", n)
}

# One row of outcomes per replicate, as summary.tivra_path() and
# is_epidemic() give them for each path.  Paths stacked as
# replicate_epidemics() stacks them (equal lengths, replicates in order) are
# read as columns of matrices; any other stacking path by path.
path_outcomes <- function(x) {
  ids <- unique(x$replicate)
  T <- length(x$replicate) / max(length(ids), 1)
  stacked <- length(ids) > 0 && T == trunc(T) &&
    identical(x$replicate, rep(ids, each = T)) && identical(ids, sort(ids))
  if (!stacked) return(path_outcomes_one_by_one(x))
  column <- function(name) matrix(x[[name]], nrow = T)
  S <- column("S")
  I <- column("I")
  first <- function(m) m[1, ]
  last <- function(m) m[T, ]
  vaccinations <- last(column("vaccinations")) - first(column("vaccinations"))
  new_infections <- first(S) - last(S) - vaccinations
  peak <- max.col(t(I), ties.method = "first")
  time <- column("time")
  exposed <- if (is.null(x$E)) 0L else first(column("E"))
  data.frame(replicate = as.integer(ids),
             final_size = first(I) + exposed + new_infections,
             peak_infecteds = I[cbind(peak, seq_along(ids))],
             peak_time = time[cbind(peak, seq_along(ids))],
             deaths = last(column("deaths")) - first(column("deaths")),
             vaccinations = vaccinations,
             total_cost = last(column("cost")) - first(column("cost")),
             epidemic = if (T < 2) rep(FALSE, length(ids)) else
               colSums(I[-1, , drop = FALSE] > rep(first(I), each = T - 1)) >= 2)
}

path_outcomes_one_by_one <- function(x) {
  pieces <- split(as.data.frame(x)[names(x) != "replicate"], x$replicate)
  fields <- c("final_size", "peak_infecteds", "peak_time", "deaths", "vaccinations",
              "total_cost")
  rows <- lapply(pieces, function(path) {
    s <- summary.tivra_path(path)
    data.frame(s[fields], epidemic = is_epidemic(path$I))
  })
  out <- do.call(rbind, rows)
  cbind(replicate = as.integer(names(pieces)), out, row.names = NULL)
}

#' Print and summarise several simulated epidemics
#'
#' `print()` shows the parameters and the first rows.  `summary()` computes
#' the outcomes of every path (as in [summary.tivra_path()], plus whether the
#' path took off by [is_epidemic()]) and their distribution.
#'
#' @param x,object A `tivra_paths` from [replicate_epidemics()], or for the
#'   `print()` method of the summary, a `summary.tivra_paths`.
#' @param n Number of rows to show.
#' @param ... Unused.
#' @return `print()` returns `x` invisibly. `summary()` returns a list of
#'   class `summary.tivra_paths` with `outcomes`, a data frame with one row per
#'   path (`replicate`, `final_size`, `peak_infecteds`, `peak_time`,
#'   `deaths`, `vaccinations`, `total_cost`, `epidemic`), `quantiles`, a
#'   matrix of the minimum, 10%, 50% and 90% quantiles, mean and maximum of
#'   the numeric outcomes, and `params`.
#' @examples
#' set.seed(4)
#' paths <- replicate_epidemics(20, S0 = 100, I0 = 2, T = 40, trans_rate = 0.02,
#'                              dispersion = 1, recov_rate = 0.3,
#'                              death_rate = 0.05, inf_cost = 2, death_cost = 50)
#' paths
#' s <- summary(paths)
#' s
#' head(s$outcomes)
#' @name tivra_paths-methods
NULL

#' @rdname tivra_paths-methods
#' @export
print.tivra_paths <- function(x, n = 6, ...) {
  print_rows(x, sprintf("<tivra_paths> %s of %s each",
                        count_of(length(unique(x$replicate)), "simulated epidemic"),
                        count_of(sum(x$replicate == x$replicate[1]), "time point")),
             n, "rows")
}

#' @rdname tivra_paths-methods
#' @export
summary.tivra_paths <- function(object, ...) {
  outcomes <- path_outcomes(object)
  numeric_cols <- c("final_size", "peak_infecteds", "peak_time", "deaths",
                    "vaccinations", "total_cost")
  quantiles <- vapply(outcomes[numeric_cols], function(v) {
    c(quantile(v, c(0, 0.1, 0.5, 0.9), names = FALSE), mean(v), max(v))
  }, numeric(6))
  rownames(quantiles) <- c("min", "10%", "median", "90%", "mean", "max")
  structure(list(outcomes = outcomes, quantiles = quantiles,
                 params = attr(object, "params")),
            class = "summary.tivra_paths")
}

#' @rdname tivra_paths-methods
#' @export
print.summary.tivra_paths <- function(x, ...) {
  n <- nrow(x$outcomes)
  cat_lines(paste("Outcomes of", count_of(n, "simulated epidemic")))
  if (!is.null(x$params)) {
    cat_lines(rule_line(x$params))
  }
  cat_lines(sprintf("Took off (at least two later counts of infecteds above the first): %d of %d (%s)",
                    sum(x$outcomes$epidemic), n, fmt_pct(mean(x$outcomes$epidemic))))
  print(t(signif(x$quantiles, 4)))
  invisible(x)
}

#' Plot the spread of several simulated epidemics
#'
#' Draws one panel per chosen quantity: every path as a faint line, the
#' median over the replicates at each time point, and the band between
#' their 10% and 90% quantiles; a caption under the panels says so.  Deaths,
#' vaccinations and cost each get a panel (and axis) of their own.
#'
#' @param x A `tivra_paths` from [replicate_epidemics()].
#' @param which Quantities to draw, any of `"S"`, `"I"`, `"deaths"`,
#'   `"vaccinations"` and `"cost"`, and with a latent class `"E"`; by default
#'   `S` and `I`, and `E` too where the paths have it.
#' @param main Overall title; `NULL` describes the start and the rule.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' set.seed(4)
#' paths <- replicate_epidemics(20, S0 = 100, I0 = 2, T = 40, trans_rate = 0.02,
#'                              dispersion = 1, recov_rate = 0.3,
#'                              death_rate = 0.05, inf_cost = 2, death_cost = 50)
#' plot(paths)
#' plot(paths, which = "cost")
#' @export
plot.tivra_paths <- function(x, which = NULL, main = NULL, ...) {
  labels <- c(S = "Susceptibles", E = "Exposed", I = "Infecteds",
              deaths = "Deaths (cumulative)", vaccinations = "Vaccinations (cumulative)",
              cost = "Cost (cumulative)")
  units <- c(S = "people", E = "people", I = "people", deaths = "people",
             vaccinations = "people", cost = "cost units")
  colours <- c(S = "steelblue", E = "darkorange2", I = "firebrick", deaths = "black",
               vaccinations = "darkgreen", cost = "darkorange3")
  if (is.null(x$E)) labels <- labels[names(labels) != "E"]
  if (is.null(which)) which <- intersect(c("S", "E", "I"), names(labels))
  if (!is.character(which) || length(which) == 0 || anyNA(which) ||
      !all(which %in% names(labels))) {
    fail("which", sprintf("a selection of %s", paste0("\"", names(labels), "\"",
                                                       collapse = ", ")), which)
  }
  which <- unique(which)
  n <- length(unique(x$replicate))
  if (is.null(main)) {
    main <- path_title(attr(x, "params"), sprintf("%d simulated epidemics", n))
  }
  time <- x$time[x$replicate == x$replicate[1]]
  op <- save_par()
  on.exit(par(op))
  par(mfrow = c(1, length(which)), oma = c(2, 0, 2, 0), mar = c(5, 4.5, 4, 1), las = 1)
  for (what in which) {
    values <- matrix(x[[what]], nrow = length(time))
    draw_band(time, values, colours[[what]], ylab = units[[what]], main = labels[[what]])
  }
  mtext(main, outer = TRUE, cex = 1.1, font = 2)
  mtext(band_caption(n), side = 1, outer = TRUE, line = 0.5, cex = 0.8)
  invisible(x)
}
