#' Print, summarise and convert a grid of fixed rules
#'
#' `print()` shows the parameters of the evaluation, the mean costs and the
#' cheapest rule.  `summary()` finds the cheapest rule and compares it with
#' the baseline, the cell of vaccination fraction 0 (no vaccination) and the
#' first threshold.  `as.data.frame()` gives the grid in long form.
#'
#' Rules with equal mean costs are ranked by the smaller fraction, then the
#' smaller threshold, so a tie goes to the rule that vaccinates least.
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
#'   baseline is 0), `rules` (the number of cells) and `params`.
#'   `as.data.frame()` returns a data frame with one row per rule, fraction
#'   after fraction and within a fraction threshold after threshold, and the
#'   columns `vac_frac`, `stop_thresh` and `mean_cost`.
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
             mean_cost = as.vector(t(unclass(x))))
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
  ranked <- rules[order(rules$mean_cost, rules$vac_frac, rules$stop_thresh), ]
  best <- ranked[1, ]
  baseline <- rules$mean_cost[1]
  saving <- baseline - best$mean_cost
  structure(
    list(vac_frac = best$vac_frac, stop_thresh = best$stop_thresh,
         mean_cost = best$mean_cost, baseline = baseline, saving = saving,
         saving_share = if (isTRUE(baseline != 0)) saving / baseline else NA_real_,
         rules = nrow(rules), params = attr(object, "params")),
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
            sprintf("  mean cost:          %s", fmt_num(x$mean_cost, 6)),
            sprintf("  no vaccination:     %s", fmt_num(x$baseline, 6)),
            sprintf("  saving:             %s%s", fmt_num(x$saving, 6),
                    if (is.na(x$saving_share)) "" else
                      sprintf(" (%s of the cost without vaccination)",
                              fmt_pct(x$saving_share))))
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
              sprintf("Rules:  vaccination from step %d on%s%s",
                      max(p$start_time, 1L), evaluation_text(p, "rule"),
                      if (isTRUE(p$conditional)) ", each conditioned on take-off" else ""))
  }
  costs <- unclass(x)
  attr(costs, "params") <- NULL
  print(signif(costs, digits))
  if (length(costs) > 0 && any(!is.na(costs))) {
    s <- summary.tivra_policy_grid(x)
    cat_lines(sprintf("Cheapest: vac_frac = %s, stop_thresh = %d, mean cost %s (no vaccination %s)",
                      fmt_num(s$vac_frac), s$stop_thresh, fmt_num(s$mean_cost, digits),
                      fmt_num(s$baseline, digits)))
  }
  invisible(x)
}

#' Heat map of a grid of fixed rules
#'
#' Colours every rule of the grid by its mean cost, with the vaccination
#' fraction on the x axis and the stop threshold on the y axis, both in the
#' order of the grid, and marks the cheapest rule.  A colour key beside the
#' map gives the costs.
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
                                   main = "Mean cost of fixed vaccination rules", ...) {
  values <- check_flag(values, "values")
  costs <- unclass(x)
  attr(costs, "params") <- NULL
  if (!any(is.finite(costs))) stop("The grid holds no finite cost to plot.", call. = FALSE)
  s <- summary.tivra_policy_grid(x)
  best <- c(match(s$vac_frac, grid_axis(x, 1, "vac_fracs")),
            match(s$stop_thresh, grid_axis(x, 2, "stop_threshs")))
  scale <- heat_scale(costs, "YlOrRd")
  rows <- seq_len(nrow(costs))
  cols <- seq_len(ncol(costs))

  op <- save_par()
  on.exit(par(op))
  key_layout()
  par(mar = c(5, 5, 4, 1))
  image(rows, cols, costs, col = scale$col, breaks = scale$breaks, axes = FALSE,
        xlab = "vaccination fraction (share of the susceptibles per step)",
        ylab = "stop threshold (susceptibles)", main = main)
  axis(1, at = rows, labels = rownames(costs), las = if (nrow(costs) > 12) 2 else 1)
  axis(2, at = cols, labels = colnames(costs), las = 1)
  box()
  if (values) {
    text(rep(rows, times = length(cols)), rep(cols, each = length(rows)),
         fmt_num(signif(as.vector(costs), 3), 3), cex = 0.8,
         col = ink_on(scale, as.vector(costs)))
  }
  rect(best[1] - 0.5, best[2] - 0.5, best[1] + 0.5, best[2] + 0.5, lwd = 3,
       border = "royalblue3")
  mtext(sprintf("cheapest rule (blue box): fraction %s, threshold %d, mean cost %s",
                fmt_num(s$vac_frac), s$stop_thresh, fmt_num(s$mean_cost, 4)),
        side = 3, line = 0.3, cex = 0.85)
  draw_key(scale, "mean cost per epidemic")
  invisible(x)
}

# White writing on the dark cells of a heat map, black on the light ones.
ink_on <- function(scale, z) {
  bins <- findInterval(z, scale$breaks, rightmost.closed = TRUE, left.open = TRUE,
                       all.inside = TRUE)
  rgb <- col2rgb(scale$col[bins]) / 255
  lightness <- 0.299 * rgb[1, ] + 0.587 * rgb[2, ] + 0.114 * rgb[3, ]
  ifelse(lightness < 0.5, "white", "black")
}
