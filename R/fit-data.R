# Reading outbreak data for fit_epidemic(): complete records become one row
# per step (the state before it and what happened in it); case counts become
# the counts of each step with the start they run from.  Every error names
# the row and the column at fault.

record_columns <- c("time", "S", "I", "recoveries", "deaths", "vaccinations")
count_columns <- c("infections", "deaths", "vaccinations")

# Largest number of infecteds the forward algorithm tracks: it keeps a few
# vectors of this length and does about T times its square of work per pass.
max_hidden_infecteds <- 100000L

# Most terms one pass of the forward algorithm may sum (option
# `tivra.max_forward_terms`).  A fit makes several hundred passes and the
# core sums a few billion terms a second, so this bound keeps a fit within
# about an hour; beyond it the request is refused before any work.
default_max_forward_terms <- 1e10

data_error <- function(where, row, column, what) {
  stop_argument(where, sprintf("%s row %d, column `%s`: %s.", where, row, column, what))
}

# What a column holds, in words, for errors about data in the wrong form.
describe_column <- function(x) {
  if (is.null(x)) return("nothing (there is no such column)")
  if (inherits(x, "Date")) return("dates (class Date)")
  if (inherits(x, "POSIXt")) return("date-times (class POSIXct)")
  if (is.factor(x)) return("a factor")
  if (is.character(x)) return("text")
  describe_value(x)
}

# The whole numbers at least 0 of one column, or the error at its first bad
# row; with `missing_ok`, NA marks a step whose count was not observed.
check_count_column <- function(x, where, column, offset = 0L, missing_ok = FALSE) {
  if (!is.numeric(x) && !(missing_ok && is.logical(x) && all(is.na(x)))) {
    stop_argument(where, sprintf("%s column `%s` must hold counts (whole numbers at least 0), not %s.",
                 where, column, describe_column(x)))
  }
  unseen <- is.na(x) & missing_ok
  bad <- which(!unseen & (is.na(x) | !is.finite(x) | x < 0 | x != trunc(x) | x > int_max))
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
  if (inherits(time, c("Date", "POSIXt"))) {
    stop_argument(where, sprintf(paste0("%s column `time` must hold step numbers (whole numbers one apart), ",
                        "not %s: put the dates in a column `date` instead, which the fit ",
                        "carries through."), where, describe_column(time)))
  }
  if (!is.numeric(time)) {
    stop_argument(where, sprintf("%s column `time` must hold step numbers (whole numbers one apart), not %s.",
                 where, describe_column(time)))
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
      stop_argument("data", sprintf("`data[[%d]]` must be a data frame of records, not %s.", k,
                   describe_value(piece)))
    }
    list(path = piece, offset = 0L, where = sprintf("`data[[%d]]`", k))
  })
}

# One row per step of every path: the state (I, S) before it and the
# vaccinated, infected, leaving and dying counts of the step; with a column
# `E` (records of the latent class) the exposed before it and the step's
# onsets too.
read_records <- function(data) {
  pieces <- record_pieces(data)
  latent <- vapply(pieces, function(piece) "E" %in% names(piece$path), logical(1))
  if (any(latent) && !all(latent)) {
    stop_argument("data", "Either every path of the records has a column `E` (the exposed) or none has.")
  }
  steps <- lapply(pieces, function(piece) {
    path <- piece$path
    where <- piece$where
    missing_cols <- setdiff(record_columns, names(path))
    if (length(missing_cols)) {
      stop_argument(where, sprintf("%s lacks the column%s %s of complete records.", where,
                   if (length(missing_cols) > 1) "s" else "",
                   paste0("`", missing_cols, "`", collapse = ", ")))
    }
    if (nrow(path) < 2) {
      stop_argument(where, sprintf("%s must have at least two time points (one step), not %d.", where,
                   nrow(path)))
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
    # The newly infected join the infecteds, or with a latent class the
    # exposed, whom the onsets leave for the infecteds.
    arrivals <- n
    arriving <- "new infections"
    latent_steps <- NULL
    if ("E" %in% names(path)) {
      E <- check_count_column(path$E, where, "E", piece$offset)
      arrivals <- E[before] + n - E[after]
      arriving <- "onsets"
      bad <- which(arrivals < 0 | arrivals > E[before])
      if (length(bad)) {
        k <- bad[1]
        data_error(where, row_of(after[k]), "E", sprintf(
          "%d exposed and %d new infections cannot leave %d exposed", E[before[k]], n[k],
          E[after[k]]))
      }
      latent_steps <- data.frame(E = E[before], onsets = arrivals)
    }
    bad <- which(I[after] != I[before] + arrivals - e)
    if (length(bad)) {
      k <- bad[1]
      data_error(where, row_of(after[k]), "I", sprintf(
        "the counts do not add up: %d infecteds, %d %s and %d leavers give %d, not %d",
        I[before[k]], arrivals[k], arriving, e[k], I[before[k]] + arrivals[k] - e[k],
        I[after[k]]))
    }
    out <- data.frame(I = I[before], S = S[before], vaccinated = u, infected = n, left = e,
                      died = d)
    if (is.null(latent_steps)) out else cbind(out, latent_steps)
  })
  starts <- do.call(rbind, lapply(pieces, function(piece) {
    start <- data.frame(S0 = piece$path$S[1], I0 = piece$path$I[1], T = nrow(piece$path))
    if (latent[1]) start$E0 <- piece$path$E[1]
    start
  }))
  rownames(starts) <- NULL
  list(steps = do.call(rbind, unname(steps)), starts = starts)
}

# The forms `data` may take, for the errors about data in none of them.
data_forms <- paste(
  "case counts (a data frame with a row per step and a column `infections`, optionally",
  "`deaths`, `vaccinations` and `date`), complete records (columns `time`, `S`, `I`,",
  "`recoveries`, `deaths`, `vaccinations`) or a list of such records; a line list (a row",
  "per case) becomes case counts with case_counts(x, onset = , population = )")

# Data that are no data frame at all, or an empty one, stop here with the
# forms accepted.
check_data_form <- function(data) {
  if (is.data.frame(data) && (nrow(data) == 0 || ncol(data) == 0)) {
    stop_argument("data", sprintf("`data` is an empty data frame (%d rows, %d columns); it must hold %s.",
                 nrow(data), ncol(data), data_forms))
  }
  if (!is.list(data) || length(data) == 0) {
    stop_argument("data", sprintf("`data` must be %s, not %s.", data_forms, describe_value(data)))
  }
}

# The dates of a count table's rows, evenly spaced and rising; NULL when it
# has none.
check_date_column <- function(date, where) {
  if (is.null(date)) return(NULL)
  if (!inherits(date, "Date")) {
    stop_argument(where, sprintf(paste0("%s column `date` must hold dates of class Date, not %s; convert ",
                        "it with as.Date(), e.g. as.Date(\"1861-11-01\")."), where,
                 describe_column(date)))
  }
  date <- as.Date(date)
  bad <- which(is.na(date))
  if (length(bad)) {
    data_error(where, bad[1], "date", "the date is missing (NA); every row of counts needs one")
  }
  gaps <- as.numeric(diff(date))
  bad <- which(gaps != gaps[1] | gaps <= 0)
  if (length(bad)) {
    row <- bad[1] + 1L
    data_error(where, row, "date", sprintf(paste(
      "the date goes from %s to %s, but the rows must come in rising dates, evenly spaced",
      "(%s apart as the first two; fill the days without cases with zero counts)"),
      format(date[row - 1]), format(date[row]), count_of(max(gaps[1], 1), "day")))
  }
  date
}

# The day numbers of a count table's rows (a column `day`, as case_counts()
# gives for a line list of day numbers), whole and one apart; NULL when it
# has none.
check_day_column <- function(day, where) {
  if (is.null(day)) return(NULL)
  if (!is.numeric(day)) {
    stop_argument(where, sprintf("%s column `day` must hold whole day numbers, not %s.", where,
                 describe_column(day)))
  }
  bad <- which(is.na(day) | !is.finite(day) | day != trunc(day))
  if (length(bad)) {
    data_error(where, bad[1], "day", sprintf("%s is not a whole day number",
                                             describe_value(day[bad[1]])))
  }
  gap <- which(diff(day) != 1)
  if (length(gap)) {
    row <- gap[1] + 1L
    data_error(where, row, "day", sprintf(paste(
      "the day goes from %s to %s, but the rows must come one day apart (fill the days",
      "without cases with zero counts)"), format(day[row - 1]), format(day[row])))
  }
  as.numeric(day)
}

# The terms one forward pass sums: at each step every number of infecteds
# the step can start from, times every number that can leave; and first
# its table of log factorials up to S0.
forward_terms <- function(infections, I0, S0) {
  top <- I0 + c(0, cumsum(as.double(infections)))[seq_along(infections)]
  sum((top + 1) * (top + 2) / 2) + max(S0, I0 + sum(as.double(infections)))
}

check_forward_work <- function(infections, I0, S0, fun) {
  terms <- forward_terms(infections, I0, S0)
  limit <- getOption("tivra.max_forward_terms", default_max_forward_terms)
  if (terms <= limit) return(invisible(terms))
  what <- if (fun == "fit_epidemic") {
    "and a fit takes hundreds of passes"
  } else {
    "in its one pass"
  }
  tivra_stop("tivra_too_large", sprintf(paste(
    "%s() would need about %s terms of the forward algorithm per pass over the %s (the",
    "hidden infecteds run up to %s, from I0 = %d and S0 = %d) %s; the most it takes is %s",
    "(option `tivra.max_forward_terms`).  Drop the steps after the outbreak ended, or",
    "count in longer steps."),
    fun, format(terms, digits = 3), count_of(length(infections), "step"),
    fmt_count(I0 + sum(as.double(infections))), I0, S0, what, format(limit, digits = 3)))
}

# The counts of each step, their start, and whether deaths were observed.
# The counts are new infections (`infections`, every one of them or, with
# reporting below 1, those reported) or the numbers seen ill (`infected`);
# an NA is a step whose count was not observed.  `complete` says that every
# case is reported, so that the checks may take the counts as all the
# infections.
read_cases <- function(data, S0, I0, fun = "fit_epidemic", complete = TRUE) {
  where <- "`data`"
  check_data_form(data)
  if (!is.data.frame(data)) {
    stop_argument(where, sprintf("%s must be a data frame of case counts (a column `infections`), not %s.",
                 where, describe_value(data)))
  }
  if (is.null(data$infections) && is.null(data$infected)) {
    stop_argument(where, sprintf(paste(
      "%s has no column `infections` (its columns are %s), so %s() cannot read it: it",
      "must be %s.  Counts of the people ill on each day (prevalence) are no new",
      "infections: give them as a column `infected`."), where,
      paste0("`", names(data), "`", collapse = ", "), fun, data_forms))
  }
  if (!is.null(data$infections) && !is.null(data$infected)) {
    stop_argument(where, sprintf(paste(
      "%s has both a column `infections` (new cases) and a column `infected` (the numbers",
      "ill); give one of them: they would share one `reporting`."), where))
  }
  kind <- if (is.null(data$infected)) "cases" else "ill"
  if (is.null(S0)) S0 <- attr(data, "S0")
  if (is.null(I0)) I0 <- attr(data, "I0")
  if (is.null(S0) || is.null(I0)) {
    stop_argument(if (is.null(S0)) "S0" else "I0", paste(
      "Case counts need their start: give `S0` and `I0`, the susceptibles and infecteds",
      "before the first step (e.g. S0 = population - I0), as arguments or as attributes",
      "of `data`.  case_counts() sets both, from a line list and its `population`."))
  }
  S0 <- check_whole(S0, "S0", 0)
  I0 <- check_whole(I0, "I0", 0)
  date <- check_date_column(data$date, where)
  day <- if (is.null(date)) check_day_column(data$day, where)
  if (!is.null(data$time)) check_time_column(data$time, where)
  steps <- nrow(data)
  counted <- if (kind == "cases") "infections" else "infected"
  values <- check_count_column(data[[counted]], where, counted, missing_ok = TRUE)
  infections <- if (kind == "cases") values
  infected <- if (kind == "ill") values
  # A column of deaths with no count in it observes no more than none.
  observed_deaths <- !is.null(data$deaths) && !all(is.na(data$deaths))
  deaths <- if (observed_deaths) check_count_column(data$deaths, where, "deaths",
                                                    missing_ok = TRUE)
  vaccinations <- if (is.null(data$vaccinations)) integer(steps) else
    check_count_column(data$vaccinations, where, "vaccinations")
  known <- function(x) ifelse(is.na(x), 0, as.double(x))

  if (I0 == 0 && any(known(values) > 0)) {
    first <- which(known(values) > 0)[1]
    stop_argument("I0", sprintf(paste(
      "`I0` is 0, but %s row %d counts %d %s: with nobody infected before the",
      "first step nobody can ever be infected.  `I0` must be the infecteds before the first",
      "step, at least 1 here (the index cases; their own onsets are not in `infections`)."),
      where, first, values[first], if (kind == "cases") "new infections" else "ill"))
  }
  S <- S0 - cumsum(known(infections) + vaccinations)
  bad <- which(S < 0)
  if (length(bad)) {
    data_error(where, bad[1], if (kind == "cases") "infections" else "vaccinations", sprintf(
      "infections and vaccinations so far (%s) exceed the %d susceptibles at the start",
      format(S0 - S[bad[1]]), S0))
  }
  if (kind == "ill") {
    bad <- which(known(infected) > S0 + I0 - cumsum(vaccinations))
    if (length(bad)) {
      data_error(where, bad[1], "infected", sprintf(
        "%d are ill but at most %s could be (S0 + I0 less the vaccinated)", infected[bad[1]],
        format(S0 + I0 - cumsum(vaccinations)[bad[1]])))
    }
  }
  hidden <- kind == "ill" || anyNA(values) || anyNA(deaths) || !complete
  if (observed_deaths) {
    # Nobody can die who was not infected before the step.
    ever <- if (hidden) I0 + S0 - c(0, cumsum(vaccinations))[seq_len(steps)] else
      I0 + c(0, cumsum(as.double(infections))[-steps])
    alive <- ever - c(0, cumsum(known(deaths))[-steps])
    bad <- which(known(deaths) > alive)
    if (length(bad)) {
      data_error(where, bad[1], "deaths", sprintf(
        "%d died but at most %s were infected", deaths[bad[1]], format(alive[bad[1]])))
    }
  }
  support <- if (hidden) I0 + as.double(S0) else I0 + sum(as.double(infections))
  if (support > max_hidden_infecteds) {
    tivra_stop("tivra_too_large", sprintf(paste0("The forward algorithm tracks up to %s = %s ",
                        "infecteds, more than it can hold (at most %d)."),
                 if (hidden) "I0 + S0" else "I0 + all new infections", format(support),
                 max_hidden_infecteds))
  }
  if (hidden) {
    check_hidden_work(steps, I0, S0, fun)
    if (kind == "cases" && complete) say_unseen_steps(values, deaths, I0, S0, fun)
    check_memory(8 * hidden_cells(I0, S0), sprintf(
      "the forward algorithm's grids of (I, S) over S0 = %d susceptibles", S0), fun)
  } else {
    check_forward_work(infections, I0, S0, fun)
    check_memory(forward_bytes(S0, support), sprintf(
      "the forward algorithm's tables over S0 = %d susceptibles", S0), fun)
  }
  list(counts = list(infections = infections, deaths = deaths, vaccinations = vaccinations,
                     infected = infected),
       S0 = S0, I0 = I0, support = as.integer(support), observed_deaths = observed_deaths,
       kind = kind, hidden = hidden,
       time = if (is.null(data$time)) seq_len(steps) else data$time, date = date, day = day)
}

# The bytes the one-dimensional forward algorithm holds: its table of log
# factorials, four vectors over the infecteds, and for a team of threads
# the laws of exits of a chunk of sources (2^19 doubles, or one law).
forward_bytes <- function(S0, support) {
  8 * (max(S0, support) + 4 * (support + 1) + max(2^19, support + 1) + 64)
}

# The doubles the forward algorithm over (I, S) holds whatever the counts
# and rates: two grids, the joint law it returns, and the laws of the
# infecteds who remain for every I.
hidden_cells <- function(I0, S0) {
  side <- I0 + as.double(S0) + 1
  3 * side * (S0 + 1) + side * (side + 1) / 2
}

# The most bytes the laws of one step's new infections can take beside
# the grids: for every column S the window of each of its rows and the
# rows that reach each count (8 bytes each), and on each of `threads`
# threads a block of rows times the sources' width, at most the larger of
# 8 and sqrt(2 side) rows over S0 + 1 counts, each up to twice what it
# holds as it grows.  The cut tails keep them far below this as a rule.
hidden_law_bytes <- function(I0, S0, threads = 1L) {
  side <- I0 + as.double(S0) + 1
  windows <- 2 * 8 * (side + 1) * (S0 + 1)
  block <- 2 * 8 * max(8 * (S0 + 1), sqrt(2 * side) * (S0 + 1)^1.5)
  windows + threads * block
}

# What the laws of a step may take in a pass of `read` that keeps `keep`:
# the memory available less the pass's grids and what it returns, no limit
# where it cannot be read.  So the pass takes at most these and this, and
# stops short of the machine's memory with a classed error.
hidden_law_budget <- function(read, keep = 0L) {
  available <- getOption("tivra.available_memory", available_memory())
  if (is.na(available) || is.infinite(available)) return(Inf)
  max(0, min(available - 8 * hidden_cells(read$I0, read$S0) - pass_output_bytes(read, keep),
             hidden_law_bytes(read$I0, read$S0, pass_threads(read))))
}

# The bytes of what a forward pass of `read` returns beside its grids and
# R's copy of it: the law of the infecteds at every time point (keep 2, and
# over (I, S) keep 1 too), and over (I, S) the one-step-ahead laws (keep 3).
pass_output_bytes <- function(read, keep) {
  steps <- length(read$counts$vaccinations)
  if (isTRUE(read$hidden)) {
    side <- if (isTRUE(read$latent)) read$S0 + read$E0 + read$I0 + 1 else
      read$S0 + read$I0 + 1
    laws <- if (keep == 3L) 3 * side * steps else 0
    margins <- if (keep >= 1L && !isTRUE(read$latent)) side * (steps + 1) else 0
    return(2 * 8 * (laws + margins))
  }
  if (keep == 2L) 2 * 8 * (steps + 1) * (read$support + 1) else 0
}

check_pass_outputs <- function(read, keep, fun) {
  bytes <- pass_output_bytes(read, keep)
  if (bytes == 0) return(invisible())
  grids <- if (isTRUE(read$latent)) 8 * onset_cells(read$S0, read$E0, read$I0) else
    if (isTRUE(read$hidden)) 8 * hidden_cells(read$I0, read$S0) else
      forward_bytes(read$S0, read$support)
  check_memory(grids + bytes, sprintf(
    "the forward algorithm's tables and the laws it gives at each of %s", count_of(
      length(read$counts$vaccinations) + 1L, "time point")), fun)
}

# The terms the forward algorithm over (I, S) sums in a pass, roughly: every
# state of the triangle I + S <= S0 + I0 that the counts leave possible
# spreads over windows of new infections and exits some multiple of the
# square root of their trials wide once their tails are cut, and the counts
# leave about the square root of the states possible.
hidden_terms <- function(steps, I0, S0) {
  side <- I0 + as.double(S0) + 1
  steps * side * (S0 + 1) / 2 * (2 + 2.5 * sqrt(side))
}

# Every case counted but some steps not observed: the counts no longer
# tell the susceptibles, so the pass over (I, S) takes over, at a cost the
# caller should hear of.
say_unseen_steps <- function(infections, deaths, I0, S0, fun) {
  unseen <- which(is.na(infections) | (if (is.null(deaths)) FALSE else is.na(deaths)))
  side <- I0 + as.double(S0) + 1
  shown <- paste(utils::head(unseen, 5), collapse = ", ")
  if (length(unseen) > 5) shown <- paste0(shown, ", ...")
  message(sprintf(paste(
    "%s of `data` %s not observed (NA: row%s %s), so %s() carries the hidden",
    "susceptibles as well as the infecteds: the forward algorithm over (I, S), %s states",
    "(S0 = %d, I0 = %d), about %s terms and %s of grids a pass."),
    count_of(length(unseen), "step"), if (length(unseen) == 1) "is" else "are",
    if (length(unseen) == 1) "" else "s", shown, fun, fmt_count(side * (S0 + 1) - S0 * (S0 + 1) / 2),
    S0, I0, format(hidden_terms(length(infections), I0, S0), digits = 3),
    format_bytes(8 * hidden_cells(I0, S0))))
}

check_hidden_work <- function(steps, I0, S0, fun) {
  terms <- hidden_terms(steps, I0, S0)
  limit <- getOption("tivra.max_forward_terms", default_max_forward_terms)
  if (terms <= limit) return(invisible(terms))
  tivra_stop("tivra_too_large", sprintf(paste(
    "%s() would need about %s terms of the forward algorithm over the hidden infecteds",
    "and susceptibles per pass over the %s (S0 = %d, I0 = %d); the most it takes is %s",
    "(option `tivra.max_forward_terms`).  Drop the steps after the outbreak ended, or",
    "count in longer steps."), fun, format(terms, digits = 3), count_of(steps, "step"),
    S0, I0, format(limit, digits = 3)))
}

# The counts are impossible under the rates when the forward algorithm
# finds no path of hidden infecteds through them; its distribution is then
# undefined, so stop and say why.
check_possible_counts <- function(loglik, read, rates) {
  if (is.finite(loglik)) return(invisible())
  stop_impossible(read, rates, sprintf("`data` are impossible under the rates given (%s)",
                                       rates_text(rates)))
}

#' Case counts of an epidemic: of a simulated path, or of a line list
#'
#' Reduces an outbreak to what case surveillance sees, the new infections of
#' each step (and the new deaths and vaccinations), with the start (`S0`,
#' `I0`) kept in attributes so that [fit_epidemic()] reads it from there.
#'
#' * A path from [simulate_epidemic()] (or a data frame of complete records
#'   shaped like one) gives the counts of each of its steps; with `reporting`
#'   below 1 each new case is reported with that probability, independently,
#'   drawn from R's generator (reproducible under [set.seed()]), as
#'   under-reporting surveillance would see it.  A path with a latent class
#'   (a column `E`) is counted at onset: each step's `infections` are the
#'   exposed who turned infectious, and the attribute `E0` keeps the
#'   exposed at the start.
#' * A line list, a data frame with one row per case, gives one row per day.
#'   `onset` names its column of onset dates (class `Date`, or whole day
#'   numbers), `death` optionally its column of death dates (`NA` for the
#'   cases who did not die).  The index cases are by default all the cases
#'   whose onset falls on the first day; they are the infecteds `I0` at time
#'   0, and their own onsets are not counted again as new infections.
#'   `index` sets them otherwise: a count takes the earliest onsets (it must
#'   end with a whole day), a date takes every onset up to and including it.
#'   The rows then run from the day after the index cases (time 1) to `end`,
#'   by default the last onset or death, with 0 on the days without any;
#'   onsets and deaths after `end` are left out, so `end` gives the data as
#'   they stood on that day.  `S0` is `population - I0`: everyone who was not
#'   an index case, the cases to come and those who escaped.
#'
#'   A row whose onset gives no day is no case: a missing onset (`NA`), empty
#'   text and, for day numbers, a day 0 or below, the mark that registers of
#'   a whole school or ward use for those who were never ill (`zero = "day"`
#'   reads 0 and below as days instead).  Such rows are left out of the
#'   counts, and a message (class `tivra_no_onset`) says how many; a death
#'   dated in one of them is left out too, with a warning (class
#'   `tivra_death_without_onset`) that counts them.  A death column with no
#'   date in it at all cannot tell "nobody died" from "deaths not recorded":
#'   it is read as deaths not observed, as without `death`, with a message
#'   (class `tivra_no_deaths`).  With `count`, each row stands for the number
#'   of cases in that column (a table of cases per onset date), 0 for none;
#'   when the rows all stand the same number of days apart (weekly counts),
#'   each row is a step of that many days, with a message (class
#'   `tivra_spacing`), so that a week's cases are not read as cases of its
#'   first day and none on the six after it.
#'   Dates may be of class `Date` or text (or a factor) written YYYY-MM-DD.
#'
#' @param x A `tivra_path` from [simulate_epidemic()], a data frame of
#'   complete records shaped like one, or a line list.
#' @param deaths For a path, whether to keep the deaths of each step.
#' @param reporting For a path, the probability that a new case is reported
#'   (above 0, at most 1); with 1 every case is counted and nothing is drawn.
#' @param onset For a line list, the name of its column of onset dates (or
#'   day numbers).
#' @param death For a line list, the name of its column of death dates, or
#'   `NULL` for counts without deaths.
#' @param population For a line list, the number of people the outbreak ran
#'   in: the cases and those who were never infected.
#' @param index For a line list, the index cases: `NULL` (the onsets of the
#'   first day), their number, or the last day of their onsets (a `Date` for
#'   date columns).
#' @param end For a line list, the last day of the counts (a `Date` for date
#'   columns, a day number for numeric ones); by default the last onset or
#'   death.
#' @param count For a line list, `NULL` (each row one case) or the name of
#'   its column of the number of cases each row stands for.
#' @param zero For a line list of day numbers, what a day 0 or below means:
#'   `"none"` (no onset, or no death: the row is no case) or `"day"` (a day
#'   like any other).
#' @param ... Unused.
#' @return A data frame with one row per step: `time` (the time point at the
#'   end of the step), for a line list the `date` of that day (or for numeric
#'   day columns its `day` number), `infections`, `deaths` (when kept, or
#'   when `death` is given) and, for a path, `vaccinations`; with attributes
#'   `S0` and `I0`.
#' @examples
#' set.seed(1)
#' path <- simulate_epidemic(S0 = 200, I0 = 3, T = 15, trans_rate = 0.01,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05)
#' case_counts(path)
#' # Each case reported with probability 0.6
#' case_counts(path, reporting = 0.6)
#'
#' # A line list of seven cases in a population of 40
#' cases <- data.frame(
#'   onset = as.Date("2024-03-01") + c(0, 2, 3, 3, 5, 6, 9),
#'   died = as.Date(c(NA, NA, "2024-03-08", NA, NA, NA, NA)))
#' counts <- case_counts(cases, onset = "onset", death = "died", population = 40)
#' counts
#' attributes(counts)[c("S0", "I0")]
#' @export
case_counts <- function(x, ...) UseMethod("case_counts")

#' @rdname case_counts
#' @export
case_counts.default <- function(x, ...) {
  fail("x", paste("a simulated path (a `tivra_path` from simulate_epidemic()), a data frame",
                  "of complete records, or a line list (a data frame with a row per case)"), x)
}

#' @rdname case_counts
#' @export
case_counts.tivra_path <- function(x, deaths = TRUE, reporting = 1, ...) {
  deaths <- check_flag(deaths, "deaths")
  reporting <- check_reporting(reporting, "reporting")
  refuse_dots(list(...), "a path")
  steps <- path_steps(x)
  # With a latent class the cases are counted at onset, as they are seen.
  latent <- !is.null(steps$E)
  out <- data.frame(time = x$time[-1],
                    infections = thinned(if (latent) steps$onsets else steps$infected, reporting))
  if (deaths) out$deaths <- steps$died
  out$vaccinations <- steps$vaccinated
  attr(out, "S0") <- x$S[1]
  attr(out, "I0") <- x$I[1]
  if (latent) attr(out, "E0") <- x$E[1]
  out
}

# The steps of one simulated path, as complete records read them.
path_steps <- function(x) {
  if (inherits(x, "tivra_paths") && length(unique(x$replicate)) > 1) {
    stop_argument("x", "`x` must be one path; pick a replicate of the `tivra_paths` first.")
  }
  read_records(as.data.frame(x)[intersect(c(record_columns, "E", "progressions"),
                                          names(x))])$steps
}

# Each of the counts seen with probability `reporting`, drawn from R's
# generator; with 1 every one is seen and no draw is made.
thinned <- function(counts, reporting) {
  if (reporting == 1) return(counts)
  as.integer(stats::rbinom(length(counts), counts, reporting))
}

#' @rdname case_counts
#' @export
case_counts.tivra_paths <- case_counts.tivra_path

#' Counts of the ill of a simulated epidemic
#'
#' Reduces a simulated path to what a count of the ill sees: the number of
#' infecteds at the end of each step, each seen with probability
#' `reporting`, independently, drawn from R's generator (reproducible under
#' [set.seed()]; with `reporting = 1` the infecteds are counted exactly and
#' nothing is drawn).  [fit_epidemic()] fits such counts as they are, with
#' the susceptibles hidden.
#'
#' @param path A `tivra_path` from [simulate_epidemic()] (or one path of
#'   [replicate_epidemics()], or a data frame of complete records shaped like
#'   one).
#' @param reporting The probability that an infected is seen, above 0 and at
#'   most 1.
#' @param deaths Whether to keep the new deaths of each step.
#' @return A data frame with one row per step: `time`, `infected` (those
#'   seen ill at the end of the step), `deaths` (when kept) and
#'   `vaccinations`, with attributes `S0` and `I0` (and `E0`, the exposed
#'   at the start, for a path with a latent class).
#' @seealso [case_counts()] for the new cases of each step.
#' @examples
#' set.seed(1)
#' path <- simulate_epidemic(S0 = 200, I0 = 3, T = 15, trans_rate = 0.01,
#'                           dispersion = 1, recov_rate = 0.3, death_rate = 0.05)
#' prevalence_counts(path, reporting = 0.8)
#' @export
prevalence_counts <- function(path, reporting = 1, deaths = TRUE) {
  if (!inherits(path, c("tivra_path", "tivra_paths")) &&
      !(is.data.frame(path) && all(record_columns %in% names(path)))) {
    fail("path", paste("a simulated path (a `tivra_path` from simulate_epidemic()) or a data",
                       "frame of complete records shaped like one"), path)
  }
  reporting <- check_reporting(reporting, "reporting")
  deaths <- check_flag(deaths, "deaths")
  steps <- path_steps(path)
  out <- data.frame(time = path$time[-1], infected = thinned(path$I[-1], reporting))
  if (deaths) out$deaths <- steps$died
  out$vaccinations <- steps$vaccinated
  attr(out, "S0") <- path$S[1]
  attr(out, "I0") <- path$I[1]
  if (!is.null(path$E)) attr(out, "E0") <- path$E[1]
  out
}

#' @rdname case_counts
#' @export
case_counts.data.frame <- function(x, onset = NULL, death = NULL, population = NULL,
                                   index = NULL, end = NULL, deaths = TRUE, reporting = 1,
                                   count = NULL, zero = c("none", "day"), ...) {
  if (is.null(onset)) {
    missing_cols <- setdiff(record_columns, names(x))
    if (length(missing_cols)) {
      stop_argument("x", sprintf(paste(
        "`x` lacks the column%s %s of complete records.  For a line list (a row per",
        "case) name its column of onset dates in `onset`, as in case_counts(x, onset =",
        "\"...\", population = ), from the columns %s."),
        if (length(missing_cols) > 1) "s" else "",
        paste0("`", missing_cols, "`", collapse = ", "),
        paste0("`", names(x), "`", collapse = ", ")))
    }
    line_list_args <- list(death = death, population = population, index = index, end = end,
                           count = count, zero = if (!missing(zero)) zero)
    refuse_dots(c(Filter(Negate(is.null), line_list_args), list(...)), "complete records")
    return(case_counts.tivra_path(x, deaths = deaths, reporting = reporting))
  }
  refuse_dots(c(if (!identical(reporting, 1)) list(reporting = reporting), list(...)),
              "a line list")
  zero <- check_choice(zero, "zero", c("none", "day"))
  line_list_counts(x, onset, death, population, index, end, count, zero)
}

# Arguments that the kind of `x` does not take are refused by name.
refuse_dots <- function(dots, kind) {
  if (!length(dots)) return(invisible())
  given <- names(dots)
  given[is.null(given) | given == ""] <- "an unnamed argument"
  stop_argument(given[1], sprintf("case_counts() of %s does not take %s.", kind,
               paste0("`", given, "`", collapse = ", ")))
}

# The column of `x` that the argument `name` names.
line_list_column <- function(x, column, name) {
  if (!is.character(column) || length(column) != 1 || is.na(column) ||
      !(column %in% names(x))) {
    fail(name, sprintf("the name of a column of `x` (%s)",
                       paste0("\"", names(x), "\"", collapse = ", ")), column)
  }
  x[[column]]
}

# The day numbers of one column of a line list, NA where a row gives no
# day, whether it holds dates, and why rows give none: `missing` (NA),
# `blank` (empty text) and `not_positive` (a day number 0 or below, which
# with `zero = "none"` marks a record that is no case, as line lists of a
# whole school or ward write it).  Text is read as dates written
# YYYY-MM-DD.
line_list_days <- function(x, column, name, zero = "day") {
  values <- line_list_column(x, column, name)
  # read.csv(stringsAsFactors = TRUE) and older R read dates as factors.
  if (is.factor(values)) values <- as.character(values)
  n <- length(values)
  why <- list(missing = is.na(values), blank = logical(n), not_positive = logical(n))
  if (inherits(values, "Date")) {
    return(c(list(days = as.numeric(values), dates = TRUE), why))
  }
  if (is.character(values)) {
    why$blank <- !why$missing & !nzchar(trimws(values))
    written <- !why$missing & !why$blank
    bad <- which(written & !grepl("^[0-9]{4}-[0-9]{2}-[0-9]{2}$", trimws(values)))
    days <- rep(NA_real_, n)
    days[written] <- as.numeric(as.Date(trimws(values[written]), format = "%Y-%m-%d"))
    bad <- sort(c(bad, which(written & is.na(days))))
    if (length(bad)) {
      stop_argument(name, sprintf(paste(
        "`x` row %d, column `%s` (`%s`): %s is not a date written YYYY-MM-DD; convert the",
        "column with as.Date() and the format it is written in."), bad[1], column, name,
        describe_value(values[bad[1]])))
    }
    return(c(list(days = days, dates = TRUE), why))
  }
  if (!is.numeric(values) || inherits(values, "POSIXt")) {
    stop_argument(name, sprintf(paste(
      "`x` column `%s` (`%s`) must hold dates of class Date, dates written YYYY-MM-DD or",
      "whole day numbers, not %s; convert it with as.Date()."), column, name,
      describe_column(values)))
  }
  bad <- which(is.infinite(values) | (is.finite(values) & values != trunc(values)))
  if (length(bad)) {
    data_error("`x`", bad[1], column, sprintf("%s is not a whole day number",
                                              describe_value(values[bad[1]])))
  }
  days <- as.numeric(values)
  if (zero == "none") {
    why$not_positive <- !why$missing & days <= 0
    days[why$not_positive] <- NA
  }
  c(list(days = days, dates = FALSE), why)
}

# "306 rows with 0 or a day below it and 2 with no value (NA)": the rows of
# a column that give no day, by why.
no_day_text <- function(read, rows = TRUE) {
  counts <- c(not_positive = sum(read$not_positive & rows), blank = sum(read$blank & rows),
              missing = sum(read$missing & rows))
  words <- c(not_positive = "0 or a day below it", blank = "empty text",
             missing = "no value (NA)")
  shown <- counts[counts > 0]
  parts <- sprintf("%s with %s", format(shown), words[names(shown)])
  parts[1] <- sub("^([0-9]+) ", sprintf("\\1 %s ", if (shown[1] == 1) "row" else "rows"),
                  parts[1])
  paste(parts, collapse = " and ")
}

# How many cases each row of a line list stands for: 1 without `count`,
# else the whole numbers of its column.
line_list_weights <- function(x, count) {
  if (is.null(count)) return(rep(1L, nrow(x)))
  values <- line_list_column(x, count, "count")
  if (!is.numeric(values)) {
    stop_argument("count", sprintf("`x` column `%s` (`count`) must hold counts (whole numbers at least 0), not %s.",
                 count, describe_column(values)))
  }
  check_count_column(values, "`x`", count)
}

# A day given as `name`: a Date for date columns, a whole number otherwise.
line_list_day <- function(value, name, dates) {
  if (dates) {
    if (!inherits(value, "Date") || length(value) != 1 || is.na(value)) {
      fail(name, "a single date of class Date", value)
    }
    return(as.numeric(value))
  }
  check_whole(value, name)
}

# Messages and warnings about the data as read, with classes that a caller
# may muffle or catch.
tivra_inform <- function(class, text) {
  message(structure(class = c(class, "tivra_message", "message", "condition"),
                    list(message = paste0(text, "\n"), call = NULL)))
}

tivra_warn <- function(class, text) {
  warning(structure(class = c(class, "tivra_warning", "warning", "condition"),
                    list(message = text, call = NULL)))
}

line_list_counts <- function(x, onset, death, population, index, end, count = NULL,
                             zero = "none") {
  if (nrow(x) == 0) {
    stop_argument("x", "`x` has no rows; a line list needs one row per case.")
  }
  on <- line_list_days(x, onset, "onset", zero)
  weight <- line_list_weights(x, count)
  if (!is.null(death) && !is.null(count)) {
    stop_argument("death", sprintf(paste("`death` cannot go with `count`: a row of `x` that stands for",
                       "several cases (`%s`) has no one date of death."), count))
  }
  case <- !is.na(on$days) & weight > 0
  cases <- sum(as.double(weight[case]))
  if (!any(case)) {
    stop_argument("onset", sprintf(paste("`x` column `%s` gives no onset: %s%s."), onset,
                 if (any(is.na(on$days))) no_day_text(on) else "every row counts 0 cases",
                 if (any(on$not_positive)) ", and zero = \"day\" reads those as days" else ""))
  }
  if (anyNA(on$days)) {
    tivra_inform("tivra_no_onset", sprintf(paste(
      "`x` column `%s`: %s %s no day of onset, so the counts leave %s out as no cases%s;",
      "%s with an onset remain."), onset, no_day_text(on),
      if (sum(is.na(on$days)) == 1) "gives" else "give",
      if (sum(is.na(on$days)) == 1) "it" else "them",
      if (any(on$not_positive)) " (zero = \"day\" reads 0 and below as days)" else "",
      if (is.null(count)) count_of(sum(case), "row") else count_of(cases, "case")))
  }
  if (is.null(population)) {
    stop_argument("population", sprintf(paste(
      "`population` must be given for a line list: the number of people",
      "the outbreak ran in, at least its %s cases."), fmt_count(cases)))
  }
  population <- check_whole(population, "population", 1)
  if (population < cases) {
    stop_argument("population", sprintf(paste("`population` must be at least the %s cases of `x` (everyone who was",
                       "ill, and those who escaped), not %d."), fmt_count(cases), population))
  }
  died <- NULL
  if (!is.null(death)) {
    died <- line_list_days(x, death, "death", zero)
    if (died$dates != on$dates) {
      stop_argument("death", sprintf("`death` (`%s`) must hold %s as `onset` (`%s`) does.", death,
                   if (on$dates) "dates" else "day numbers", onset))
    }
    if (all(is.na(died$days))) {
      # Nothing in the column tells "nobody died" from "deaths not recorded".
      tivra_inform("tivra_no_deaths", sprintf(paste(
        "`x` column `%s` holds no date of death, so deaths are read as not observed, as",
        "without `death`; a table of counts with a column `deaths` of zeros says that",
        "nobody died."), death))
      died <- NULL
    }
  }
  if (!is.null(died)) {
    lost <- which(!is.na(died$days) & !case)
    if (length(lost)) {
      tivra_warn("tivra_death_without_onset", sprintf(paste(
        "%s in `x` column `%s` %s of %s without an onset (the first in row %d), so %s left",
        "out of the counts; %s remain."), count_of(length(lost), "death"), death,
        if (length(lost) == 1) "is that" else "are those", if (length(lost) == 1) "a case"
        else "cases", lost[1], if (length(lost) == 1) "it is" else "they are",
        count_of(sum(!is.na(died$days) & case), "death")))
      died$days[lost] <- NA
    }
    bad <- which(died$days < on$days)
    if (length(bad)) {
      data_error("`x`", bad[1], death, sprintf("the death (%s) comes before the onset (%s)",
                                               format_day(died$days[bad[1]], on$dates),
                                               format_day(on$days[bad[1]], on$dates)))
    }
  }
  spacing <- count_spacing(on, count)
  onsets <- on$days[case]
  weight <- weight[case]
  first <- min(onsets)
  last <- max(onsets, if (!is.null(died)) died$days, na.rm = TRUE)
  by_day <- order(onsets)
  # The cases with an onset up to each onset day, in order of onset.
  so_far <- cumsum(as.double(weight[by_day]))
  if (is.null(index)) {
    day0 <- first
  } else if (on$dates && inherits(index, "Date")) {
    day0 <- line_list_day(index, "index", TRUE)
    if (day0 < first || day0 >= last) {
      fail("index", sprintf(paste("a date from the first onset (%s) to the day before the",
                                  "last onset or death (%s)"),
                            format_day(first, TRUE), format_day(last, TRUE)), index)
    }
  } else {
    if (!is.numeric(index) || length(index) != 1 || is.na(index) || index != trunc(index) ||
        index < 1 || index > cases) {
      fail("index", sprintf("a count of index cases between 1 and %s%s", fmt_count(cases),
                            if (on$dates) ", or the date of their last onset (class Date)" else ""),
           index)
    }
    k <- as.integer(index)
    day0 <- onsets[by_day][which(so_far >= k)[1]]
    if (sum(weight[onsets <= day0]) != k) {
      stop_argument("index", sprintf(paste(
        "`index` (%d) must take whole days of onsets: %s cases have their onset by %s.",
        "Give the number of cases up to a day's end, or that day as a date."), k,
        fmt_count(sum(weight[onsets <= day0])), format_day(day0, on$dates)))
    }
  }
  I0 <- sum(weight[onsets <= day0])
  last_day <- if (is.null(end)) last else line_list_day(end, "end", on$dates)
  if (is.null(end) && last <= day0) {
    stop_argument("index", sprintf(paste("Every onset and death of `x` falls on or before the index cases' day",
                       "(%s), so there are no counts after it; give a smaller `index`."),
                 format_day(day0, on$dates)))
  }
  if (last_day <= day0) {
    fail("end", sprintf("a day after the index cases' (%s)", format_day(day0, on$dates)), end)
  }
  if ((last_day - day0) %% spacing != 0) {
    fail("end", sprintf("a day a whole number of the rows' spacing (%d days) after %s",
                        spacing, format_day(day0, on$dates)), end)
  }
  if (!is.null(died)) {
    early <- which(!is.na(died$days) & died$days <= day0)
    if (length(early)) {
      data_error("`x`", early[1], death, sprintf(paste(
        "the death (%s) falls on or before the index cases' day (%s); the counts start the",
        "day after it, so give a later `index`"), format_day(died$days[early[1]], on$dates),
        format_day(day0, on$dates)))
    }
  }
  check_memory(8 * 4 * (last_day - day0), sprintf("the counts of %s days",
                                                   fmt_count(last_day - day0)), "case_counts")
  days <- day0 + spacing * seq_len((last_day - day0) / spacing)
  tally <- function(d, w = rep(1L, length(d))) {
    at <- match(d, days)
    seen <- !is.na(at)
    as.integer(vapply(split(as.double(w[seen]), factor(at[seen], levels = seq_along(days))),
                      sum, 0))
  }
  out <- data.frame(time = seq_along(days))
  if (on$dates) out$date <- as.Date(days, origin = "1970-01-01") else out$day <- days
  out$infections <- tally(onsets, weight)
  if (!is.null(died)) out$deaths <- tally(died$days)
  attr(out, "S0") <- population - as.integer(I0)
  attr(out, "I0") <- as.integer(I0)
  out
}

# The days a step of a table of counts spans: its rows' spacing when they
# all stand evenly apart (weekly counts give steps of a week), else 1.
count_spacing <- function(on, count) {
  if (is.null(count)) return(1)
  gaps <- unique(diff(sort(unique(on$days[!is.na(on$days)]))))
  if (length(gaps) != 1 || gaps == 1) return(1)
  tivra_inform("tivra_spacing", sprintf(paste(
    "The rows of `x` stand %d days apart, so each is a step of %d days: the fitted rates",
    "and times are per %d days."), gaps, gaps, gaps))
  gaps
}

format_day <- function(day, dates) {
  if (dates) format(as.Date(day, origin = "1970-01-01")) else paste("day", format(day))
}

# The dates of the time points 0 to T of counts read with dates, time 0 one
# spacing before the first row; NULL without dates.
data_dates <- function(read) {
  date <- read$date
  if (is.null(date)) return(NULL)
  spacing <- if (length(date) > 1) date[2] - date[1] else 1
  c(date[1] - spacing, date)
}

# "1861-11-01 to 1862-01-24" for counts with dates, "days 3 to 40" for
# counts with day numbers, "" without.
date_span <- function(read) {
  if (!is.null(read$day)) {
    return(sprintf("days %s to %s", format(read$day[1]), format(read$day[length(read$day)])))
  }
  if (is.null(read$date)) return("")
  sprintf("%s to %s", format(read$date[1]), format(read$date[length(read$date)]))
}
