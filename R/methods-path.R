#' Print and summarise a simulated epidemic
#'
#' `print()` shows the parameters of the path and its first rows.
#' `summary()` reduces the path to its outcomes:
#' * `final_size`: everybody ever infected, the initial infecteds plus the new
#'   infections (the fall in susceptibles not due to vaccination);
#' * `new_infections`, `peak_infecteds` and `peak_time` (the first time point
#'   at which the infecteds are highest);
#' * `infected_at_end`: infecteds at the last time point (above 0 when the
#'   epidemic outlasts the path);
#' * with a latent class (`latent_rate`), `exposed_at_end` and `onsets`, the
#'   exposed at the last time point and the progressions to infectious over
#'   the path; the initially exposed count in `final_size`;
#' * `recoveries`, `deaths`, `vaccinations` and `total_cost`, the changes of the
#'   cumulative columns over the path.
#'
#' @param x,object A `tivra_path` from [simulate_epidemic()], or for the
#'   `print()` method of the summary, a `summary.tivra_path`.
#' @param n Number of rows to show.
#' @param ... Unused.
#' @return `print()` returns `x` invisibly. `summary()` returns a list of
#'   class `summary.tivra_path` with the elements above and `params`, the
#'   parameters of the path.
#' @seealso [plot.tivra_path()]
#' @examples
#' set.seed(3)
#' path <- simulate_epidemic(S0 = 100, I0 = 2, T = 40, trans_rate = 0.02,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_frac = 0.2, stop_thresh = 30, start_time = 4,
#'                           vac_cost = 1, death_cost = 50, inf_cost = 2)
#' path
#' summary(path)
#' @name tivra_path-methods
NULL

#' @rdname tivra_path-methods
#' @export
print.tivra_path <- function(x, n = 6, ...) {
  print_rows(x, paste0("<tivra_path> one simulated epidemic, ", count_of(nrow(x), "time point")),
             n, "time points")
}

# The header, the parameters and the first `n` rows of one or more paths.
print_rows <- function(x, header, n, unit) {
  n <- check_whole(n, "n", 0)
  p <- attr(x, "params")
  cat_lines(header)
  if (!is.null(p)) {
    cat_lines(model_lines(p), rule_line(p))
  }
  rows <- as.data.frame(x)
  print(head(rows, n), row.names = FALSE)
  if (nrow(rows) > n) cat_lines(sprintf("... %d more %s", nrow(rows) - n, unit))
  invisible(x)
}

#' @rdname tivra_path-methods
#' @export
summary.tivra_path <- function(object, ...) {
  first <- object[1, ]
  last <- object[nrow(object), ]
  vaccinations <- last$vaccinations - first$vaccinations
  new_infections <- first$S - last$S - vaccinations
  peak <- which.max(object$I)
  latent <- if (!is.null(object$E)) {
    list(exposed_at_end = last$E, onsets = last$progressions - first$progressions)
  }
  structure(
    c(list(final_size = first$I + (if (is.null(object$E)) 0L else first$E) + new_infections,
         new_infections = new_infections,
         peak_infecteds = object$I[peak],
         peak_time = object$time[peak],
         infected_at_end = last$I,
         recoveries = last$recoveries - first$recoveries,
         deaths = last$deaths - first$deaths,
         vaccinations = vaccinations,
         total_cost = last$cost - first$cost,
         time_points = nrow(object)),
      latent,
      list(params = attr(object, "params"))),
    class = "summary.tivra_path")
}

#' @rdname tivra_path-methods
#' @export
print.summary.tivra_path <- function(x, ...) {
  cat_lines(paste("Simulated epidemic over", count_of(x$time_points, "time point")))
  if (!is.null(x$params)) {
    cat_lines(rule_line(x$params))
  }
  cat_lines(
    sprintf("Final size:     %d ever infected (%d new infections)", x$final_size,
            x$new_infections),
    sprintf("Peak:           %d infecteds at time %d", x$peak_infecteds, x$peak_time),
    sprintf("Still infected: %d at the end", x$infected_at_end),
    if (!is.null(x$exposed_at_end)) {
      c(sprintf("Still exposed:  %d at the end", x$exposed_at_end),
        sprintf("Onsets:         %d turned infectious", x$onsets))
    },
    sprintf("Recoveries:     %d", x$recoveries),
    sprintf("Deaths:         %d", x$deaths),
    sprintf("Vaccinations:   %d", x$vaccinations),
    sprintf("Total cost:     %s", fmt_num(x$total_cost, 6)))
  invisible(x)
}

#' Plot a simulated epidemic
#'
#' Draws up to three panels side by side: the susceptibles and infecteds
#' (and, with a latent class, the exposed) over time, the cumulative vaccinations (left axis) and deaths (right axis, so
#' that a few deaths stay readable beside many vaccinations), and the
#' cumulative cost in cost units.
#'
#' @param x A `tivra_path` from [simulate_epidemic()].
#' @param which Panels to draw: any of 1 (susceptibles and infecteds), 2
#'   (deaths and vaccinations) and 3 (cost).
#' @param main Overall title; `NULL` describes the start and the rule.
#' @param ... Unused.
#' @return `x`, invisibly.
#' @seealso [tivra_path-methods], [plot.tivra_paths()] for many paths.
#' @examples
#' set.seed(3)
#' path <- simulate_epidemic(S0 = 100, I0 = 2, T = 40, trans_rate = 0.02,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                           vac_frac = 0.2, stop_thresh = 30, start_time = 4,
#'                           vac_cost = 1, death_cost = 50, inf_cost = 2)
#' plot(path)
#' plot(path, which = 1)
#' @export
plot.tivra_path <- function(x, which = 1:3, main = NULL, ...) {
  which <- check_panels(which, 3)
  if (is.null(main)) main <- path_title(attr(x, "params"), "One simulated epidemic")
  op <- save_par()
  on.exit(par(op))
  par(mfrow = c(1, length(which)), oma = c(0, 0, 2, 0), mar = c(5, 4.5, 4, 4.5), las = 1)
  # Legends sit above the plotting region, clear of the lines.
  top_legend <- function(...) {
    legend("bottom", inset = c(0, 1), xpd = NA, horiz = TRUE, bty = "n", cex = 0.85, ...)
  }
  for (panel in which) {
    switch(panel,
           {
             latent <- !is.null(x$E)
             plot(x$time, x$S, type = "l", lwd = 2, col = "steelblue",
                  ylim = range(0, x$S, x$E, x$I), xlab = "time step", ylab = "people",
                  main = "")
             title(if (latent) "Susceptibles, exposed and infecteds" else
               "Susceptibles and infecteds", line = 2.5)
             lines(x$time, x$I, lwd = 2, col = "firebrick")
             if (latent) lines(x$time, x$E, lwd = 2, lty = 2, col = "darkorange2")
             top_legend(lwd = 2, col = c("steelblue", if (latent) "darkorange2", "firebrick"),
                        lty = c(1, if (latent) 2, 1),
                        legend = c("susceptibles S", if (latent) "exposed E", "infecteds I"))
           },
           {
             # A handful of deaths beside dozens of vaccinations: each its
             # own axis, vaccinations on the left, deaths on the right.
             plot(x$time, x$vaccinations, type = "l", lwd = 2, col = "darkgreen",
                  ylim = range(0, x$vaccinations), xlab = "time step",
                  ylab = "vaccinations (cumulative)", main = "")
             title("Vaccinations and deaths", line = 2.5)
             par(new = TRUE)
             death_top <- max(1, x$deaths)
             plot(x$time, x$deaths, type = "l", lwd = 2, lty = 2, col = "black",
                  ylim = c(0, death_top), axes = FALSE, xlab = "", ylab = "")
             ticks <- pretty(c(0, death_top))
             axis(4, at = ticks[ticks == round(ticks)])
             mtext("deaths (cumulative)", side = 4, line = 3, las = 0,
                   cex = par("cex") * par("cex.lab"))
             top_legend(lwd = 2, lty = c(1, 2), col = c("darkgreen", "black"),
                        legend = c("vaccinations (left axis)", "deaths (right axis)"))
           },
           {
             plot(x$time, x$cost, type = "l", lwd = 2, col = "darkorange3",
                  ylim = range(0, x$cost), xlab = "time step",
                  ylab = "cost units (cumulative)", main = "")
             title("Cost", line = 2.5)
           })
  }
  mtext(main, outer = TRUE, cex = 1.1, font = 2)
  invisible(x)
}

# Whole panel numbers between 1 and `n`, without repeats.
check_panels <- function(which, n) {
  unique(check_numbers(which, "which", 1, n, whole = TRUE))
}

path_title <- function(p, what) {
  if (is.null(p)) return(what)
  rule <- vaccination_text(p)
  sprintf("%s: S0 = %d, I0 = %d, %s", what, p$S0, p$I0, rule)
}
