# Reading outbreak data for fit_epidemic(): complete records become one row
# per step (the state before it and what happened in it); case counts become
# the counts of each step with the start they run from.  Every error names
# the row and the column at fault.

record_columns <- c("time", "S", "I", "recoveries", "deaths", "vaccinations")
count_columns <- c("infections", "deaths", "vaccinations")

# Largest number of infecteds the forward algorithm tracks: it keeps a few
# vectors of this length and does about T times its square of work per pass.
max_hidden_infecteds <- 100000L

data_error <- function(where, row, column, what) {
  stop(sprintf("%s row %d, column `%s`: %s.", where, row, column, what), call. = FALSE)
}

# The whole numbers at least 0 of one column, or the error at its first bad
# row.
check_count_column <- function(x, where, column, offset = 0L) {
  if (!is.numeric(x)) {
    stop(sprintf("%s column `%s` must hold numbers, not %s.", where, column,
                 describe_value(x)), call. = FALSE)
  }
  bad <- which(is.na(x) | !is.finite(x) | x < 0 | x != trunc(x) | x > int_max)
  if (length(bad)) {
    row <- bad[1]
    what <- if (is.na(x[row])) "the value is missing (NA)" else
      sprintf("%s is not a whole number between 0 and %d", describe_value(x[row]), int_max)
    data_error(where, row + offset, column, what)
  }
  as.integer(x)
}

# Consecutive time points, one step apart.
check_time_column <- function(time, where, offset = 0L) {
  if (!is.numeric(time)) {
    stop(sprintf("%s column `time` must hold numbers, not %s.", where,
                 describe_value(time)), call. = FALSE)
  }
  bad <- which(is.na(time))
  if (length(bad)) data_error(where, bad[1] + offset, "time", "the value is missing (NA)")
  gap <- which(diff(time) != 1)
  if (length(gap)) {
    row <- gap[1] + 1L
    data_error(where, row + offset, "time", sprintf(
      "time jumps from %s to %s; the records must come one step apart",
      format(time[row - 1]), format(time[row])))
  }
}

# The paths of complete records, each a data frame, with the label their
# errors use.
record_pieces <- function(data) {
  if (inherits(data, "tivra_paths")) {
    rows <- split(seq_len(nrow(data)), data$replicate)
    return(lapply(rows, function(r) {
      list(path = as.data.frame(data)[r, , drop = FALSE], offset = r[1] - 1L, where = "`data`")
    }))
  }
  if (is.data.frame(data)) return(list(list(path = data, offset = 0L, where = "`data`")))
  lapply(seq_along(data), function(k) {
    piece <- data[[k]]
    if (!is.data.frame(piece)) {
      stop(sprintf("`data[[%d]]` must be a data frame of records, not %s.", k,
                   describe_value(piece)), call. = FALSE)
    }
    list(path = piece, offset = 0L, where = sprintf("`data[[%d]]`", k))
  })
}

# One row per step of every path: the state (I, S) before it and the
# vaccinated, infected, leaving and dying counts of the step.
read_records <- function(data) {
  pieces <- record_pieces(data)
  steps <- lapply(pieces, function(piece) {
    path <- piece$path
    where <- piece$where
    missing_cols <- setdiff(record_columns, names(path))
    if (length(missing_cols)) {
      stop(sprintf("%s lacks the column%s %s of complete records.", where,
                   if (length(missing_cols) > 1) "s" else "",
                   paste0("`", missing_cols, "`", collapse = ", ")), call. = FALSE)
    }
    if (nrow(path) < 2) {
      stop(sprintf("%s must have at least two time points (one step), not %d.", where,
                   nrow(path)), call. = FALSE)
    }
    row_of <- function(k) k + piece$offset
    check_time_column(path$time, where, piece$offset)
    cols <- lapply(stats::setNames(record_columns[-1], record_columns[-1]), function(col) {
      check_count_column(path[[col]], where, col, piece$offset)
    })
    before <- seq_len(nrow(path) - 1L)
    after <- before + 1L
    rise <- function(col, what) {
      step <- cols[[col]][after] - cols[[col]][before]
      bad <- which(step < 0)
      if (length(bad)) {
        k <- bad[1]
        data_error(where, row_of(after[k]), col, sprintf(
          "%s fell from %d to %d; cumulative counts can only rise", what,
          cols[[col]][before[k]], cols[[col]][after[k]]))
      }
      step
    }
    S <- cols$S
    fall <- S[before] - S[after]
    bad <- which(fall < 0)
    if (length(bad)) {
      k <- bad[1]
      data_error(where, row_of(after[k]), "S", sprintf(
        "susceptibles rose from %d to %d; they can only fall", S[before[k]], S[after[k]]))
    }
    u <- rise("vaccinations", "vaccinations")
    r <- rise("recoveries", "recoveries")
    d <- rise("deaths", "deaths")
    n <- fall - u
    bad <- which(n < 0)
    if (length(bad)) {
      k <- bad[1]
      data_error(where, row_of(after[k]), "vaccinations", sprintf(
        "%d were vaccinated but the susceptibles fell by only %d", u[k], fall[k]))
    }
    I <- cols$I
    e <- r + d
    bad <- which(e > I[before])
    if (length(bad)) {
      k <- bad[1]
      data_error(where, row_of(after[k]), "recoveries", sprintf(
        "%d recovered or died but only %d were infected", e[k], I[before[k]]))
    }
    bad <- which(I[after] != I[before] + n - e)
    if (length(bad)) {
      k <- bad[1]
      data_error(where, row_of(after[k]), "I", sprintf(
        "the counts do not add up: %d infecteds, %d new infections and %d leavers give %d, not %d",
        I[before[k]], n[k], e[k], I[before[k]] + n[k] - e[k], I[after[k]]))
    }
    data.frame(I = I[before], S = S[before], vaccinated = u, infected = n, left = e,
               died = d)
  })
  starts <- do.call(rbind, lapply(pieces, function(piece) {
    data.frame(S0 = piece$path$S[1], I0 = piece$path$I[1], T = nrow(piece$path))
  }))
  rownames(starts) <- NULL
  list(steps = do.call(rbind, unname(steps)), starts = starts)
}

# The counts of each step, their start, and whether deaths were observed.
read_cases <- function(data, S0, I0) {
  where <- "`data`"
  if (!is.data.frame(data)) {
    stop(sprintf("%s must be a data frame of case counts (a column `infections`), not %s.",
                 where, describe_value(data)), call. = FALSE)
  }
  if (is.null(S0)) S0 <- attr(data, "S0")
  if (is.null(I0)) I0 <- attr(data, "I0")
  if (is.null(S0) || is.null(I0)) {
    stop("Case counts need their start: give `S0` and `I0`, the susceptibles and ",
         "infecteds before the first step.", call. = FALSE)
  }
  S0 <- check_whole(S0, "S0", 0)
  I0 <- check_whole(I0, "I0", 0)
  if (nrow(data) < 1) stop("`data` must have at least one step of counts.", call. = FALSE)
  if (!is.null(data$time)) check_time_column(data$time, where)
  steps <- nrow(data)
  infections <- check_count_column(data$infections, where, "infections")
  observed_deaths <- !is.null(data$deaths)
  deaths <- if (observed_deaths) check_count_column(data$deaths, where, "deaths")
  vaccinations <- if (is.null(data$vaccinations)) integer(steps) else
    check_count_column(data$vaccinations, where, "vaccinations")

  S <- S0 - cumsum(as.double(infections) + vaccinations)
  bad <- which(S < 0)
  if (length(bad)) {
    data_error(where, bad[1], "infections", sprintf(
      "infections and vaccinations so far (%s) exceed the %d susceptibles at the start",
      format(S0 - S[bad[1]]), S0))
  }
  if (observed_deaths) {
    # Nobody can die who was not infected before the step.
    alive <- I0 + c(0, cumsum(as.double(infections))[-steps]) -
      c(0, cumsum(as.double(deaths))[-steps])
    bad <- which(deaths > alive)
    if (length(bad)) {
      data_error(where, bad[1], "deaths", sprintf(
        "%d died but at most %s were infected", deaths[bad[1]], format(alive[bad[1]])))
    }
  }
  support <- I0 + sum(as.double(infections))
  if (support > max_hidden_infecteds) {
    stop(sprintf(paste0("The forward algorithm tracks up to I0 + all new infections = %s ",
                        "infecteds, more than it can hold (at most %d)."),
                 format(support), max_hidden_infecteds), call. = FALSE)
  }
  list(counts = list(infections = infections, deaths = deaths, vaccinations = vaccinations),
       S0 = S0, I0 = I0, support = as.integer(support), observed_deaths = observed_deaths,
       time = if (is.null(data$time)) seq_len(steps) else data$time)
}

#' Case counts of a simulated epidemic
#'
#' Reduces a path to what case surveillance sees: the new infections of each
#' step, and the new deaths and vaccinations of each step.  The start (S0,
#' I0) is kept in attributes, so that [fit_epidemic()] reads it from there.
#'
#' @param path A `tivra_path` from [simulate_epidemic()] (or a data frame of
#'   complete records shaped like one).
#' @param deaths Whether to keep the deaths of each step.
#' @return A data frame with one row per step: `time` (the time point at the
#'   end of the step), `infections`, `deaths` (when kept) and `vaccinations`,
#'   with attributes `S0` and `I0`.
#' @examples
#' set.seed(1)
#' path <- simulate_epidemic(S0 = 200, I0 = 3, T = 15, trans_rate = 0.01,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05)
#' case_counts(path)
#' @export
case_counts <- function(path, deaths = TRUE) {
  deaths <- check_flag(deaths, "deaths")
  if (inherits(path, "tivra_paths") && length(unique(path$replicate)) > 1) {
    stop("`path` must be one path; pick a replicate of the `tivra_paths` first.",
         call. = FALSE)
  }
  if (!is.data.frame(path)) fail("path", "a data frame of complete records", path)
  steps <- read_records(as.data.frame(path)[record_columns])$steps
  out <- data.frame(time = path$time[-1], infections = steps$infected)
  if (deaths) out$deaths <- steps$died
  out$vaccinations <- steps$vaccinated
  attr(out, "S0") <- path$S[1]
  attr(out, "I0") <- path$I[1]
  out
}
