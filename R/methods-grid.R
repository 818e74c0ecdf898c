#' Print, summarise and convert a grid of fixed rules
#'
#' `print()` shows the parameters of the evaluation, the mean costs with
#' their standard errors and the cheapest rule.  `summary()` finds the
#' cheapest rule, compares it with the baseline, the cell of vaccination
#' fraction 0 (no vaccination) and the first threshold, and names the rules
#' that Monte Carlo noise cannot tell from it.  `as.data.frame()` gives the
#' grid in long form.
#'
#' Rules with equal mean costs are ranked by the smaller fraction, then the
#' smaller threshold, so a tie goes to the rule that vaccinates least.  A
#' rule counts as within noise of the cheapest when its mean exceeds the
#' cheapest mean by at most two standard errors of the difference,
#' `2 * sqrt(se^2 + se_cheapest^2)`; a grid without standard errors (one
#' replicate per rule) names none but the cheapest.
#'
#' @param x,object A `tivra_policy_grid` from [evaluate_policies()], or for
#'   the `print()` method of the summary, a `summary.tivra_policy_grid`.
#' @param digits Significant digits of the printed costs.
#' @param row.names,optional Ignored; the rows are numbered.
#' @param ... Unused.
#' @return `print()` returns `x` invisibly.  `summary()` returns a list of
#'   class `summary.tivra_policy_grid` with `vac_frac`, `stop_thresh` and
#'   `mean_cost` of the cheapest rule, `baseline` (the mean cost without
#'   vaccination), `saving` (baseline less the cheapest cost),
#'   `saving_share` (the saving as a share of the baseline, `NA` when the
#'   baseline is 0), `std_error` (of the cheapest mean), `baseline_std_error`,
#'   `near_best` (the rows of `as.data.frame()` for the rules within two
#'   standard errors of the cheapest, cheapest first), `rules` (the number of
#'   cells) and `params`.  `as.data.frame()` returns a data frame with one
#'   row per rule, fraction after fraction and within a fraction threshold
#'   after threshold, and the columns `vac_frac`, `stop_thresh`, `mean_cost`
#'   and `std_error`.
#' @seealso [plot.tivra_policy_grid()]
#' @examples
#' set.seed(1)
#' grid <- evaluate_policies(S0 = 100, I0 = 2, T = 40, trans_rate = 0.02,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_fracs = c(0.1, 0.3, 0.5), stop_threshs = c(0, 30, 60),
#'                           start_time = 3, vac_cost = 1, death_cost = 50,
#'                           inf_cost = 2, mc_reps = 20)
#' grid
#' summary(grid)
#' head(as.data.frame(grid))
#' @name tivra_policy_grid-methods
NULL

#' @rdname tivra_policy_grid-methods
#' @export
as.data.frame.tivra_policy_grid <- function(x, row.names = NULL, optional = FALSE, ...) {
  fracs <- grid_axis(x, 1, "vac_fracs")
  threshs <- grid_axis(x, 2, "stop_threshs")
  data.frame(vac_frac = rep(fracs, each = length(threshs)),
             stop_thresh = rep(as.integer(threshs), times = length(fracs)),
             mean_cost = as.vector(t(unclass(x))),
             std_error = as.vector(t(grid_std_error(x))))
}

# The standard errors of a grid, NA where it has none.
grid_std_error <- function(x) {
  se <- attr(x, "std_error")
  if (is.null(se) || !identical(dim(se), dim(x))) {
    se <- matrix(NA_real_, nrow(x), ncol(x), dimnames = dimnames(x))
  }
  se
}

# Which rules (rows of as.data.frame()) lie within two standard errors of the
# difference from the cheapest, `best` a row index.
near_best_rules <- function(rules, best) {
  gap <- rules$mean_cost - rules$mean_cost[best]
  noise <- 2 * sqrt(rules$std_error^2 + rules$std_error[best]^2)
  near <- !is.na(gap) & (gap <= 0 | (!is.na(noise) & gap <= noise))
  near[best] <- TRUE
  near
}

# The values of one margin: the exact ones kept at evaluation, else the
# dimnames read back as numbers.
grid_axis <- function(x, margin, field) {
  kept <- attr(x, "params")[[field]]
  if (length(kept) == dim(x)[margin]) return(kept)
  as.numeric(dimnames(x)[[margin]])
}

#' @rdname tivra_policy_grid-methods
#' @export
summary.tivra_policy_grid <- function(object, ...) {
  rules <- as.data.frame.tivra_policy_grid(object)
  order_rules <- order(rules$mean_cost, rules$vac_frac, rules$stop_thresh)
  best <- rules[order_rules[1], ]
  baseline <- rules$mean_cost[1]
  saving <- baseline - best$mean_cost
  near <- near_best_rules(rules, order_rules[1])
  near_best <- rules[order_rules[near[order_rules]], ]
  rownames(near_best) <- NULL
  structure(
    list(vac_frac = best$vac_frac, stop_thresh = best$stop_thresh,
         mean_cost = best$mean_cost, std_error = best$std_error, baseline = baseline,
         baseline_std_error = rules$std_error[1], saving = saving,
         saving_share = if (isTRUE(baseline != 0)) saving / baseline else NA_real_,
         near_best = near_best, rules = nrow(rules), params = attr(object, "params")),
    class = "summary.tivra_policy_grid")
}

# How the cells were computed: simulated, or exactly (with the horizon,
# which can be the epidemic's end).
evaluation_text <- function(p, per = "each") {
  sep <- if (per == "each") ", " else "; "
  if (identical(p$method, "exact")) {
    return(paste0(sep, "exact", if (identical(p$T, Inf)) ", epidemics run to their end" else ""))
  }
  if (is.null(p$mc_reps)) return("")
  if (per == "each") sprintf(", %d simulated epidemics each", p$mc_reps)
  else sprintf("; %d simulated epidemics per rule", p$mc_reps)
}

#' @rdname tivra_policy_grid-methods
#' @export
print.summary.tivra_policy_grid <- function(x, ...) {
  p <- x$params
  cat_lines(sprintf("Mean cost of %s%s", count_of(x$rules, "fixed rule"), evaluation_text(p)),
            if (x$vac_frac == 0) "Cheapest rule: no vaccination" else
              sprintf("Cheapest rule: vaccinate %s of the susceptibles per step while S > %d",
                      fmt_pct(x$vac_frac), x$stop_thresh),
            sprintf("  mean cost:          %s", with_se(x$mean_cost, x$std_error)),
            sprintf("  no vaccination:     %s", with_se(x$baseline, x$baseline_std_error)),
            sprintf("  saving:             %s%s", fmt_num(x$saving, 6),
                    if (is.na(x$saving_share)) "" else
                      sprintf(" (%s of the cost without vaccination)",
                              fmt_pct(x$saving_share))))
  near <- x$near_best
  if (!is.null(near) && nrow(near) > 1) {
    cat_lines(if (is.na(x$std_error)) {
      sprintf("%s cost the same as the cheapest:", count_of(nrow(near) - 1, "other rule"))
    } else {
      sprintf("%s within two standard errors of the cheapest (not told apart by the noise):",
              count_of(nrow(near) - 1, "other rule"))
    })
    shown <- utils::head(near[-1, ], 10)
    cat_lines(sprintf("  vac_frac = %s, stop_thresh = %d: %s", fmt_num(shown$vac_frac),
                      shown$stop_thresh, mapply(with_se, shown$mean_cost, shown$std_error)))
    if (nrow(near) - 1 > 10) cat_lines(sprintf("  ... and %d more", nrow(near) - 11))
  } else if (!is.null(near)) {
    cat_lines("No other rule lies within two standard errors of the cheapest.")
  }
  invisible(x)
}

#' @rdname tivra_policy_grid-methods
#' @export
print.tivra_policy_grid <- function(x, digits = 4, ...) {
  digits <- check_whole(digits, "digits", 1, 22)
  p <- attr(x, "params")
  cat_lines(sprintf("<tivra_policy_grid> mean cost of %d x %d fixed rules (vac_frac x stop_thresh)",
                    nrow(x), ncol(x)))
  if (!is.null(p)) {
    cat_lines(model_lines(p),
              sprintf("Rules:  vaccination from step %d on%s%s%s",
                      max(p$start_time, 1L), evaluation_text(p, "rule"),
                      if (isTRUE(p$conditional)) ", each conditioned on take-off" else "",
                      contacts_text(p$contacts)))
  }
  costs <- unclass(x)
  attr(costs, "params") <- NULL
  attr(costs, "std_error") <- NULL
  se <- grid_std_error(x)
  shown <- matrix(ifelse(is.na(se), format(signif(costs, digits)),
                         sprintf("%s (%s)", format(signif(costs, digits)),
                                 format(signif(se, 2)))),
                  nrow(costs), dimnames = dimnames(costs))
  cat_lines(if (all(is.na(se))) "Mean cost:" else "Mean cost (standard error):")
  print(noquote(shown), right = TRUE)
  if (length(costs) > 0 && any(!is.na(costs))) {
    s <- summary.tivra_policy_grid(x)
    cat_lines(sprintf("Cheapest: vac_frac = %s, stop_thresh = %d, mean cost %s (no vaccination %s)",
                      fmt_num(s$vac_frac), s$stop_thresh, with_se(s$mean_cost, s$std_error, digits),
                      with_se(s$baseline, s$baseline_std_error, digits)),
              sprintf(if (is.na(s$std_error)) "%s with the same cost" else
                        "%s within two standard errors of it",
                      count_of(nrow(s$near_best) - 1, "other rule")))
  }
  invisible(x)
}

#' Heat map of a grid of fixed rules
#'
#' Colours every rule of the grid by its mean cost, with the vaccination
#' fraction on the x axis and the stop threshold on the y axis, both in the
#' order of the grid, and outlines the rules within two standard errors of
#' the cheapest (see [summary.tivra_policy_grid()]), with a dot on the
#' cheapest.  A colour key beside the map gives the costs; its range is that
#' of the rules that vaccinate, so that a costly no-vaccination column does
#' not wash out their differences (cells above the key are marked "+"), and
#' its colours are spaced by rank, each holding about a tenth of the rules.
#'
#' @param x A `tivra_policy_grid` from [evaluate_policies()].
#' @param values Whether to write the rounded mean cost into every cell; by
#'   default only for grids of at most 150 cells.
#' @param main Title of the map.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @examples
#' set.seed(1)
#' grid <- evaluate_policies(S0 = 100, I0 = 2, T = 40, trans_rate = 0.02,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_fracs = c(0.1, 0.3, 0.5), stop_threshs = c(0, 30, 60),
#'                           start_time = 3, vac_cost = 1, death_cost = 50,
#'                           inf_cost = 2, mc_reps = 20)
#' plot(grid)
#' @export
plot.tivra_policy_grid <- function(x, values = length(x) <= 150,
                                   main = "Expected cost of fixed vaccination rules", ...) {
  values <- check_flag(values, "values")
  costs <- unclass(x)
  attr(costs, "params") <- NULL
  attr(costs, "std_error") <- NULL
  if (!any(is.finite(costs))) stop_argument("x", "The grid holds no finite cost to plot.")
  s <- summary.tivra_policy_grid(x)
  near <- cbind(match(s$near_best$vac_frac, grid_axis(x, 1, "vac_fracs")),
                match(s$near_best$stop_thresh, grid_axis(x, 2, "stop_threshs")))
  # The rules that vaccinate set the scale: a costly no-vaccination row would
  # stretch it until every sensible rule had one colour.
  vaccinating <- if (nrow(costs) > 1) costs[-1, , drop = FALSE] else costs
  limits <- if (any(is.finite(vaccinating))) range(vaccinating, finite = TRUE) else NULL
  scale <- heat_scale(vaccinating, "YlOrRd", limits = limits, by_rank = TRUE)
  clamped <- pmin(pmax(costs, min(scale$breaks)), max(scale$breaks))
  off_scale <- is.finite(costs) & costs > max(scale$breaks)
  rows <- seq_len(nrow(costs))
  cols <- seq_len(ncol(costs))

  op <- save_par()
  on.exit(par(op))
  key_layout()
  par(mar = c(6, 5, 4, 1))
  image(rows, cols, clamped, col = scale$col, breaks = scale$breaks, axes = FALSE,
        xlab = "vaccination fraction (share of the susceptibles per step)",
        ylab = "stop threshold (susceptibles)", main = main)
  axis(1, at = rows, labels = rownames(costs), las = if (nrow(costs) > 12) 2 else 1)
  axis(2, at = cols, labels = colnames(costs), las = 1)
  box()
  if (values) {
    labels <- fmt_num(signif(as.vector(costs), 3), 3)
    labels[as.vector(off_scale)] <- paste0(labels[as.vector(off_scale)], "+")
    text(rep(rows, times = length(cols)), rep(cols, each = length(rows)), labels,
         cex = 0.8, col = ink_on(scale, as.vector(clamped)))
  }
  rect(near[, 1] - 0.45, near[, 2] - 0.45, near[, 1] + 0.45, near[, 2] + 0.45, lwd = 2,
       border = "royalblue3")
  points(near[1, 1], near[1, 2] - 0.3, pch = 19, col = "royalblue3")
  outlined <- if (is.na(s$std_error)) {
    sprintf("%s with the cheapest cost", count_of(nrow(near), "rule"))
  } else {
    sprintf("%s within two standard errors of the cheapest", count_of(nrow(near), "rule"))
  }
  mtext(sprintf("blue outline: %s (dot: fraction %s, threshold %d, %s)", outlined,
                fmt_num(s$vac_frac), s$stop_thresh, with_se(s$mean_cost, s$std_error, 4)),
        side = 3, line = 0.3, cex = 0.75)
  reps <- attr(x, "params")$mc_reps
  caption <- c(if (!is.null(reps)) {
    sprintf("Each cell: the mean final cost of %s under that rule.",
            count_of(reps, "simulated epidemic"))
  }, if (any(off_scale)) {
    sprintf("Cells marked + lie above the colour scale (no vaccination costs %s).",
            fmt_num(s$baseline, 4))
  })
  if (length(caption)) {
    mtext(paste(caption, collapse = " "), side = 1, line = 4.5, cex = 0.75)
  }
  draw_key(scale, "mean cost per epidemic (cost units)")
  invisible(x)
}

# "12.3 (s.e. 0.4)", or the mean alone without a standard error.
with_se <- function(mean, se, digits = 6) {
  if (is.na(se)) return(fmt_num(mean, digits))
  sprintf("%s (s.e. %s)", fmt_num(mean, digits), fmt_num(se, 2))
}

# White writing on the dark cells of a heat map, black on the light ones.
ink_on <- function(scale, z) {
  bins <- findInterval(z, scale$breaks, rightmost.closed = TRUE, left.open = TRUE,
                       all.inside = TRUE)
  rgb <- col2rgb(scale$col[bins]) / 255
  lightness <- 0.299 * rgb[1, ] + 0.587 * rgb[2, ] + 0.114 * rgb[3, ]
  ifelse(lightness < 0.5, "white", "black")
}
