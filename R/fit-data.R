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
  structure(list(steps = do.call(rbind, unname(steps)), starts = starts),
            class = "tivra_records")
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
  # Recoveries, like deaths, observe nothing in a column with no count.
  recoveries <- if (!is.null(data$recoveries) && !all(is.na(data$recoveries)))
    check_count_column(data$recoveries, where, "recoveries", missing_ok = TRUE)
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
  hidden <- kind == "ill" || anyNA(values) || anyNA(deaths) || !complete || !is.null(recoveries)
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
    if (kind == "cases" && complete && (anyNA(values) || anyNA(deaths))) {
      say_unseen_steps(values, deaths, I0, S0, fun)
    }
    check_memory(8 * hidden_cells(I0, S0), sprintf(
      "the forward algorithm's grids of (I, S) over S0 = %d susceptibles", S0), fun)
  } else {
    check_forward_work(infections, I0, S0, fun)
    check_memory(forward_bytes(S0, support), sprintf(
      "the forward algorithm's tables over S0 = %d susceptibles", S0), fun)
  }
  counts <- list(infections = infections, deaths = deaths, vaccinations = vaccinations,
                 infected = infected)
  if (!is.null(recoveries)) counts$recoveries <- recoveries
  structure(list(counts = counts,
                 S0 = S0, I0 = I0, support = as.integer(support),
                 observed_deaths = observed_deaths, kind = kind, hidden = hidden,
                 time = if (is.null(data$time)) seq_len(steps) else data$time, date = date,
                 day = day),
            class = c(if (!is.null(recoveries)) "tivra_recovery_counts",
                      if (kind == "ill") "tivra_ill_counts",
                      if (hidden) "tivra_hidden_counts", "tivra_counts"))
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

# What a pass gives back at every time point (the laws of the infecteds,
# the one-step-ahead laws) must fit beside its grids.
check_pass_outputs <- function(read, keep, fun) {
  bytes <- pass_output_bytes(read, keep)
  if (bytes == 0) return(invisible())
  check_memory(pass_grid_bytes(read) + bytes, sprintf(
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
