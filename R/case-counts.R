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
#' @param recoveries For a path, whether to keep the recoveries of each
#'   step (those who left the infecteds and did not die, the rise of its
#'   `recoveries`), counted in full.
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
#'   when `death` is given), `recoveries` (when kept) and, for a path,
#'   `vaccinations`; with attributes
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
case_counts.tivra_path <- function(x, deaths = TRUE, reporting = 1, recoveries = FALSE, ...) {
  deaths <- check_flag(deaths, "deaths")
  recoveries <- check_flag(recoveries, "recoveries")
  reporting <- check_reporting(reporting, "reporting")
  refuse_dots(list(...), "a path")
  steps <- path_steps(x)
  # With a latent class the cases are counted at onset, as they are seen.
  latent <- !is.null(steps$E)
  out <- data.frame(time = x$time[-1],
                    infections = thinned(if (latent) steps$onsets else steps$infected, reporting))
  if (deaths) out$deaths <- steps$died
  if (recoveries) out$recoveries <- steps$left - steps$died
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
