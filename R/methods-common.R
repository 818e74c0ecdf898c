# Helpers shared by the print, summary and plot methods.

#' @importFrom graphics axis box image layout legend lines matplot
#'   mtext par plot plot.new plot.window points polygon rect text title
#' @importFrom grDevices adjustcolor col2rgb hcl.colors
#' @importFrom stats quantile
#' @importFrom utils head
NULL

fmt_num <- function(x, digits = 4) {
  format(x, digits = digits, big.mark = ",", scientific = FALSE, trim = TRUE)
}

# "1 sweep", "2 sweeps".
count_of <- function(n, noun) paste(n, if (identical(as.numeric(n), 1)) noun else paste0(noun, "s"))

fmt_pct <- function(share, digits = 3) {
  paste0(format(100 * share, digits = digits, trim = TRUE), "%")
}

# Describes the start, contact model and costs of a path or a grid.
model_lines <- function(p) {
  latent <- !is.null(p$latent_rate)
  c(sprintf("Start:  S0 = %d susceptibles, %sI0 = %d infecteds, %s",
            p$S0, if (latent) sprintf("E0 = %d exposed, ", p$E0) else "", p$I0,
            if (identical(p$T, Inf)) "run to the end" else sprintf("T = %d time points", p$T)),
    sprintf("Model:  trans_rate = %s, dispersion = %s, recov_rate = %s, death_rate = %s%s (per step)",
            fmt_num(p$trans_rate), fmt_num(p$dispersion), fmt_num(p$recov_rate),
            fmt_num(p$death_rate),
            if (latent) paste0(", latent_rate = ", fmt_num(p$latent_rate)) else ""),
    sprintf("Costs:  %s per vaccination, %s per death, %s per infected per step",
            fmt_num(p$vac_cost), fmt_num(p$death_cost), fmt_num(p$inf_cost)))
}

# The policy's method in plain words.
policy_method_text <- function(method) {
  words <- c(montecarlo = "Monte Carlo optimal", exact = "exact optimal",
             chain = "chain optimal", latent_chain = "latent chain optimal")
  if (!is.null(method) && method %in% names(words)) words[[method]] else "adaptive"
}

capitalise <- function(text) paste0(toupper(substring(text, 1, 1)), substring(text, 2))

# How a path chose its vaccinations: a fixed rule, or an adaptive policy.
vaccination_text <- function(p) {
  start <- max(p$start_time, 1L)
  if (!is.null(p$policy_N)) {
    return(sprintf("following the %s policy for N = %d from step %d on",
                   policy_method_text(p$policy_method), p$policy_N, start))
  }
  if (p$vac_frac == 0) return("no vaccination")
  sprintf("vaccinate %s of the susceptibles per step from step %d on, while S > %d",
          fmt_pct(p$vac_frac), start, p$stop_thresh)
}

rule_line <- function(p) paste0(paste("Rule:  ", vaccination_text(p)), contacts_text(p$contacts))

# The change points of trans_rate as a rule's line tells them.
contacts_text <- function(contacts) {
  if (is.null(contacts)) return("")
  paste0("; contacts ", paste(sprintf("x %s from step %d", format(contacts$factor),
                                      contacts$from), collapse = ", "))
}

cat_lines <- function(...) cat(paste0(c(...), "\n"), sep = "")

# Keeps the user's graphics settings whatever a plot method changes.
save_par <- function() par(no.readonly = TRUE)

# Colour bins for a heat map: equal-width breaks over the finite values, or
# with `by_rank` breaks at their quantiles, so that every colour holds about
# as many cells and close values among many still differ.
heat_scale <- function(z, palette, rev = TRUE, n = 10, limits = NULL, by_rank = FALSE) {
  range_z <- if (is.null(limits)) range(z, finite = TRUE) else limits
  if (by_rank) {
    inside <- z[is.finite(z) & z >= range_z[1] & z <= range_z[2]]
    breaks <- unique(signif(quantile(inside, seq(0, 1, length.out = n + 1), names = FALSE), 4))
    breaks[1] <- min(breaks[1], range_z[1])
    breaks[length(breaks)] <- max(breaks[length(breaks)], range_z[2])
  } else {
    breaks <- pretty(range_z, n = n)
  }
  if (length(breaks) < 2) breaks <- range_z[1] + c(-0.5, 0.5)
  list(breaks = breaks, col = hcl.colors(length(breaks) - 1, palette, rev = rev))
}

# A vertical colour key in the current panel.
draw_key <- function(scale, title) {
  breaks <- scale$breaks
  mids <- (breaks[-1] + breaks[-length(breaks)]) / 2
  par(mar = c(5, 0.5, 4, 5))
  image(x = c(0, 1), y = breaks, z = matrix(mids, nrow = 1), col = scale$col,
        breaks = breaks, axes = FALSE, xlab = "", ylab = "")
  axis(4, las = 1)
  box()
  mtext(title, side = 4, line = 3.5)
}

# Layout of a map beside its colour key; the map is drawn in panel 1.
key_layout <- function() {
  layout(matrix(1:2, nrow = 1), widths = c(5, 1))
}

# Faint lines for every path plus their median and a 10-90% band.
draw_band <- function(time, values, col, ylab, main) {
  bands <- apply(values, 1, quantile, probs = c(0.1, 0.5, 0.9), names = FALSE)
  faint <- adjustcolor(col, alpha.f = min(0.6, max(0.05, 4 / ncol(values))))
  matplot(time, values, type = "l", lty = 1, col = faint, xlab = "time step",
          ylab = ylab, main = main, ylim = range(0, values))
  polygon(c(time, rev(time)), c(bands[1, ], rev(bands[3, ])), border = NA,
          col = adjustcolor(col, alpha.f = 0.25))
  lines(time, bands[2, ], col = col, lwd = 3)
  # Above the plotting region, clear of the paths.
  legend("bottom", inset = c(0, 1), xpd = NA, horiz = TRUE, bty = "n", cex = 0.85,
         lwd = c(1, 8, 3), lty = 1,
         col = c(adjustcolor(col, alpha.f = 0.4), adjustcolor(col, alpha.f = 0.25), col),
         legend = c("each path", "10-90% band", "median"))
}

# What the median and the band of a many-path plot are, in one line.
band_caption <- function(n) {
  sprintf(paste("Thin lines: each of the %d paths; thick line: the median over the paths",
                "at each time step; band: where the middle 80%% of the paths (10%% to 90%%) lie."),
          n)
}

# A title in as many lines as the device's width needs, broken between
# words, so that a long description is never cut off at the edges.
wrap_to_device <- function(text, cex = 1, font = 1) {
  width <- 0.95 * par("din")[1]
  words <- strsplit(text, " ", fixed = TRUE)[[1]]
  lines <- character(0)
  line <- ""
  for (word in words) {
    candidate <- if (nzchar(line)) paste(line, word) else word
    if (nzchar(line) && graphics::strwidth(candidate, "inches", cex = cex, font = font) > width) {
      lines <- c(lines, line)
      line <- word
    } else {
      line <- candidate
    }
  }
  c(lines, line)
}
