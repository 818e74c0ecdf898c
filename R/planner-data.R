# The planner's Data step: a file as a health officer saves it (from a
# spreadsheet or from R's write.csv()), read as text and turned into the
# columns the package takes, with every problem tied to its row.

# Beyond these a file is refused before it is read: reading, checking and
# showing it would hold the server for every other user.
planner_limits <- function() list(bytes = 2e6, rows = 20000, cases = 1e6)

limits_text <- function(limits = planner_limits()) {
  sprintf("at most %s MB and %s rows", format(limits$bytes / 1e6),
          format(limits$rows, big.mark = ","))
}

planner_problem <- function(message) structure(list(message = message), class = "planner_error")

# The file as a data frame of text columns, or a planner_error that says
# in words why it cannot be used.
planner_read_file <- function(path, size = file.size(path), limits = planner_limits()) {
  if (is.na(size) || size > limits$bytes) {
    return(planner_problem(sprintf(
      "This file is %s MB; the planner takes files of %s. Split it, or keep only the columns it needs.",
      format(signif(size / 1e6, 2)), limits_text(limits))))
  }
  lines <- tryCatch(suppressWarnings(readLines(path, n = limits$rows + 2L, warn = FALSE)),
                    simpleError = function(e) NULL)
  if (is.null(lines) || !length(lines)) {
    return(planner_problem("The file is empty or could not be read."))
  }
  if (length(lines) > limits$rows + 1L) {
    return(planner_problem(sprintf(
      "This file has more than %s rows; the planner takes files of %s.",
      format(limits$rows, big.mark = ","), limits_text(limits))))
  }
  raw <- tryCatch(suppressWarnings(utils::read.csv(
    path, colClasses = "character", check.names = FALSE, strip.white = TRUE,
    na.strings = c("", "NA"), encoding = "UTF-8")), simpleError = function(e) NULL)
  if (is.null(raw) || !ncol(raw) || any(!validUTF8(names(raw)))) {
    return(planner_problem(paste("The file could not be read as a table of comma-separated",
                                 "values: save it from the spreadsheet as CSV.")))
  }
  names(raw) <- trimws(names(raw))
  drop_row_names(raw)
}

# write.csv() puts the row names first, under an empty heading (or "X"
# once R has made the names syntactic): they are not data.
drop_row_names <- function(raw) {
  row_names <- vapply(seq_along(raw), function(j) {
    name <- names(raw)[j]
    j == 1 && (name == "" || name == "X" &&
                 identical(raw[[j]], as.character(seq_len(nrow(raw)))))
  }, NA)
  raw <- raw[!row_names]
  names(raw)[names(raw) == ""] <- paste0("column ", which(names(raw) == ""))
  rownames(raw) <- NULL
  raw
}

date_orders <- c(ymd = "year-month-day", dmy = "day/month/year", mdy = "month/day/year")

# Text dates in one order as Dates; NA where a value is not a date in that
# order.  A time after the date (as spreadsheets write it) is passed over.
parse_dates <- function(x, order) {
  x <- sub("[ T][0-9:.]+$", "", trimws(x))
  pattern <- if (order == "ymd") "^([0-9]{4})[-/.]([0-9]{1,2})[-/.]([0-9]{1,2})$" else
    "^([0-9]{1,2})[-/.]([0-9]{1,2})[-/.]([0-9]{4})$"
  ok <- !is.na(x) & grepl(pattern, x)
  part <- function(k) as.integer(sub(pattern, paste0("\\", k), x[ok]))
  fields <- switch(order, ymd = list(part(1), part(2), part(3)),
                   dmy = list(part(3), part(2), part(1)), mdy = list(part(3), part(1), part(2)))
  out <- rep(as.Date(NA), length(x))
  out[ok] <- as.Date(sprintf("%04d-%02d-%02d", fields[[1]], fields[[2]], fields[[3]]),
                     format = "%Y-%m-%d", optional = TRUE)
  out
}

# The orders in which every value given of a column reads as a date.
date_orders_of <- function(x) {
  given <- !is.na(x)
  if (!any(given)) return(character())
  names(date_orders)[vapply(names(date_orders), function(order) {
    !anyNA(parse_dates(x[given], order))
  }, NA)]
}

# Whole-table reading of the columns: which hold dates (and in what
# orders they read), which hold numbers.
describe_columns <- function(raw) {
  lapply(raw, function(x) {
    given <- !is.na(x)
    numbers <- suppressWarnings(as.numeric(x[given]))
    list(orders = date_orders_of(x),
         number = any(given) && !anyNA(numbers))
  })
}

# Day-first and month-first differ only when some day is past the 12th;
# otherwise the user chooses.
ambiguous_dates <- function(columns, used) {
  orders <- Reduce(intersect, lapply(columns[used], function(col) col$orders))
  length(used) > 0 && all(c("dmy", "mdy") %in% orders)
}

pick_order <- function(orders, chosen) {
  if (!length(orders)) return(NA_character_)
  if (!is.null(chosen) && chosen %in% orders) return(chosen)
  orders[1]
}

count_columns <- c("infections", "infected", "deaths", "vaccinations")

# A file of daily counts has a column of new cases or of the ill; any
# other file with a column of dates is a line list.
guess_kind <- function(raw, columns) {
  lower <- tolower(names(raw))
  if (any(c("infections", "infected") %in% lower)) return("counts")
  if (any(vapply(columns, function(col) length(col$orders) > 0, NA))) return("line_list")
  "counts"
}

# The column a line list's onsets are most likely in: the first date
# column whose name says so, else the first date column.
guess_column <- function(raw, columns, words) {
  dated <- names(raw)[vapply(columns, function(col) length(col$orders) > 0, NA)]
  hit <- dated[grepl(words, tolower(dated))]
  c(hit, dated, "")[1]
}

problem_rows <- function(rows, column, what) {
  if (!length(rows)) return(NULL)
  data.frame(row = rows, column = column, problem = what, stringsAsFactors = FALSE)
}

# Counts of people: each a whole number, at least 0; the text of the file
# is kept for the user to see.
count_problems <- function(text, column) {
  values <- suppressWarnings(as.numeric(text))
  rbind(problem_rows(which(!is.na(text) & is.na(values)), column,
                     "is not a number"),
        problem_rows(which(!is.na(values) & values < 0), column,
                     "is below zero: a count of people is 0 or more"),
        problem_rows(which(!is.na(values) & values >= 0 & values != round(values)), column,
                     "is not a whole number of people"))
}

date_problems <- function(text, dates, column, order) {
  problem_rows(which(!is.na(text) & is.na(dates)), column,
               sprintf("is not a date written %s", date_orders[[order]]))
}

# Daily counts as the package takes them: a row a day, the days in order
# and none missing.
day_problems <- function(dates) {
  gap <- which(diff(as.numeric(dates)) != 1) + 1L
  if (!length(gap)) return(NULL)
  step <- diff(as.numeric(dates))[gap - 1L]
  data.frame(row = gap, column = "date", stringsAsFactors = FALSE, problem = ifelse(
    step == 0, "repeats the day before: give one row a day",
    ifelse(step < 0, "comes before the day above it: put the days in order", sprintf(
      "comes %d days after the row above: add the missing days (an empty cell is a day not seen)",
      as.integer(step)))))
}

as_count <- function(text) {
  values <- suppressWarnings(as.numeric(text))
  if (all(is.na(values) | values == round(values))) as.integer(values) else values
}

# Reads a file's text table as daily counts or a line list.  `choice`
# holds the user's answers: `kind`, `date_order`, `onset`, `death`,
# `count` and `population`.  Returns the table to show, the problems by
# row, the code that makes `counts` (NULL while a problem stands), and
# what the user has to choose or confirm.
planner_read_data <- function(raw, choice = list()) {
  if (!nrow(raw)) {
    return(list(message = "The file has its headings but no rows of data.", table = raw,
                kind = "counts", guess = "counts", columns = names(raw)))
  }
  columns <- describe_columns(raw)
  kind <- if (is.null(choice$kind) || !choice$kind %in% c("counts", "line_list"))
    guess_kind(raw, columns) else choice$kind
  out <- if (kind == "counts") read_counts(raw, columns, choice) else
    read_line_list(raw, columns, choice, planner_limits())
  out$kind <- kind
  out$guess <- guess_kind(raw, columns)
  out$columns <- names(raw)
  out$dated <- names(raw)[vapply(columns, function(col) length(col$orders) > 0, NA)]
  out$numbers <- names(raw)[vapply(columns, function(col) col$number, NA)]
  out
}

# How the dates were read, for the user to check before fitting.
dates_shown <- function(text, dates, order) {
  first <- which(!is.na(dates))[1]
  if (is.na(first)) return(NULL)
  last <- utils::tail(which(!is.na(dates)), 1)
  # In the page's language, whatever the server's locale.
  long <- function(d) {
    paste(as.integer(format(d, "%d")), month.name[as.integer(format(d, "%m"))], format(d, "%Y"))
  }
  sprintf("Dates read as %s: \"%s\" is %s; the last, \"%s\", is %s.", date_orders[[order]],
          text[first], long(dates[first]), text[last], long(dates[last]))
}

read_counts <- function(raw, columns, choice) {
  names(raw) <- ifelse(tolower(names(raw)) %in% c("date", count_columns), tolower(names(raw)),
                       names(raw))
  used <- intersect(c("date", count_columns), names(raw))
  problems <- NULL
  if (!any(c("infections", "infected") %in% used)) {
    return(list(table = raw, problems = NULL, code = NULL, message = sprintf(paste(
      "Daily counts need a column named \"infections\" (the new cases of each day) or",
      "\"infected\" (the number ill on each day); this file has %s. If each row is one",
      "case, choose \"A line list\" above."), paste0("\"", names(raw), "\"", collapse = ", "))))
  }
  table <- raw[used]
  order <- NA_character_
  shown <- NULL
  if ("date" %in% used) {
    order <- pick_order(columns$date$orders, choice$date_order)
    if (is.na(order)) order <- "ymd"
    dates <- parse_dates(raw$date, order)
    problems <- rbind(date_problems(raw$date, dates, "date", order),
                      problem_rows(which(is.na(raw$date)), "date", "has no date"))
    if (is.null(problems)) problems <- day_problems(dates)
    shown <- dates_shown(raw$date, dates, order)
    table$date <- dates
  }
  for (name in setdiff(used, "date")) {
    problems <- rbind(problems, count_problems(raw[[name]], name))
    table[[name]] <- as_count(raw[[name]])
  }
  code <- if (is.null(problems)) {
    list(bquote(counts <- .(data_frame_call(table))))
  }
  list(table = table, problems = sort_problems(problems), code = code, dates = shown,
       order = order, ambiguous = ambiguous_dates(columns, intersect("date", used)))
}

sort_problems <- function(problems) {
  if (is.null(problems)) return(NULL)
  problems <- problems[order(problems$row, problems$column), ]
  rownames(problems) <- NULL
  problems
}

read_line_list <- function(raw, columns, choice, limits) {
  pick <- function(value, candidates) {
    if (!is.null(value) && value %in% candidates) value else ""
  }
  dated <- names(raw)[vapply(columns, function(col) length(col$orders) > 0, NA)]
  numbers <- names(raw)[vapply(columns, function(col) col$number, NA)]
  onset <- if (is.null(choice$onset)) guess_column(raw, columns, "onset|prodrome|symptom") else
    pick(choice$onset, names(raw))
  death <- if (is.null(choice$death)) guess_column(raw, columns[setdiff(dated, onset)], "death|died") else
    pick(choice$death, setdiff(names(raw), onset))
  if (is.null(choice$death) && !grepl("death|died", tolower(death))) death <- ""
  count <- pick(choice$count, numbers)
  out <- list(table = raw, problems = NULL, code = NULL, onset = onset, death = death,
              count = count)
  if (!nzchar(onset)) {
    out$message <- paste("A line list needs a column of onset dates (the day each case",
                         "fell ill); none of this file's columns holds dates.")
    return(out)
  }
  used <- c(onset, if (nzchar(death)) death)
  orders <- Reduce(intersect, lapply(columns[used], function(col) col$orders))
  if (!length(orders)) orders <- columns[[onset]]$orders
  order <- pick_order(orders, choice$date_order)
  if (is.na(order)) order <- "ymd"
  cases <- data.frame(onset = parse_dates(raw[[onset]], order))
  problems <- date_problems(raw[[onset]], cases$onset, onset, order)
  if (nzchar(death)) {
    cases$death <- parse_dates(raw[[death]], order)
    problems <- rbind(problems, date_problems(raw[[death]], cases$death, death, order),
                      problem_rows(which(cases$death < cases$onset), death,
                                   "is before the onset of the same case"))
  }
  keep <- !is.na(raw[[onset]])
  if (nzchar(count)) {
    problems <- rbind(problems, count_problems(raw[[count]], count))
    cases$cases <- as_count(raw[[count]])
    keep <- keep & !is.na(cases$cases) & cases$cases != 0
  }
  table <- raw
  table[[onset]] <- cases$onset
  if (nzchar(death)) table[[death]] <- cases$death
  out$table <- table
  out$problems <- sort_problems(problems)
  out$order <- order
  out$ambiguous <- ambiguous_dates(columns, used)
  out$dates <- dates_shown(raw[[onset]], cases$onset, order)
  left_out <- which(!keep)
  if (length(left_out)) {
    out$notes <- sprintf("%s left out: no onset date%s, so not counted as cases.",
                         rows_text(left_out), if (nzchar(count)) " or no cases" else "")
  }
  if (!is.null(problems)) return(out)
  cases <- cases[keep, , drop = FALSE]
  total <- if (nzchar(count)) sum(as.numeric(cases$cases)) else nrow(cases)
  if (total > limits$cases) {
    out$message <- sprintf("The rows stand for %s cases; the planner takes at most %s.",
                           big_number(total), big_number(limits$cases))
    return(out)
  }
  population <- choice$population
  if (!is.numeric(population) || length(population) != 1 || is.na(population)) {
    out$message <- "Enter the population (everyone at risk), a whole number of people."
    return(out)
  }
  if (population < total) {
    out$message <- sprintf(paste("The population (%s) is smaller than the %s cases of",
                                 "the line list: enter everyone at risk."),
                           big_number(population), big_number(total))
    return(out)
  }
  rownames(cases) <- NULL
  out$code <- c(
    list(bquote(cases <- .(data_frame_call(cases)))),
    if (nzchar(count)) list(quote(cases <- cases[rep(seq_len(nrow(cases)), cases$cases), ]))
    else NULL,
    list(bquote(counts <- tivra::case_counts(cases, onset = "onset",
                                             death = .(if (nzchar(death)) "death"),
                                             population = .(as.numeric(population))))))
  out
}

big_number <- function(x) format(x, big.mark = ",", scientific = FALSE, trim = TRUE)

rows_text <- function(rows) {
  shown <- if (length(rows) > 8) c(rows[1:8], "...") else rows
  sprintf("%s %s", if (length(rows) > 1) "Rows" else "Row", paste(shown, collapse = ", "))
}

planner_data_ui <- function(id) {
  ns <- shiny::NS(id)
  examples <- planner_examples()
  example_choices <- stats::setNames(names(examples),
                                     vapply(examples, function(e) e$label, ""))
  sources <- c("An example" = "example", "A file of daily counts (a row a day)" = "counts",
               "A file with a row per case (a line list)" = "line_list")
  shiny::sidebarLayout(
    shiny::sidebarPanel(
      shiny::radioButtons(ns("source"), "Data", sources),
      shiny::conditionalPanel(
        "input.source == 'example'", ns = ns,
        shiny::selectInput(ns("example"), "Example", example_choices, selectize = FALSE),
        shiny::actionButton(ns("load_example"), "Load the example")),
      shiny::conditionalPanel(
        "input.source != 'example'", ns = ns,
        shiny::fileInput(ns("csv"), "CSV file", accept = c(".csv", "text/csv")),
        shiny::helpText(sprintf("Files of %s.", limits_text())),
        shiny::helpText("Daily counts: a column \"infections\" (new cases of each",
                        "day) or \"infected\" (the number ill on each day),",
                        "and if you have them \"date\" (a row a day), \"deaths\" and",
                        "\"vaccinations\"; an empty cell is a day not observed.",
                        "A line list: a row per case with its date of onset.")),
      shiny::conditionalPanel(
        "input.source == 'line_list'", ns = ns,
        shiny::selectInput(ns("onset"), "Date each case fell ill (onset)", character(),
                           selectize = FALSE),
        shiny::selectInput(ns("death"), "Date of death (none: deaths not recorded)",
                           character(), selectize = FALSE),
        shiny::selectInput(ns("count"), "Cases each row stands for (none: one each)",
                           character(), selectize = FALSE)),
      shiny::conditionalPanel(
        "output.dates_ambiguous", ns = ns,
        shiny::radioButtons(ns("date_order"), "The dates are written",
                            c("day/month/year (01/04/2026 is 1 April 2026)" = "dmy",
                              "month/day/year (01/04/2026 is 4 January 2026)" = "mdy"))),
      shiny::numericInput(ns("population"), "Population (everyone at risk, people)", 403,
                          min = 1, step = 1),
      shiny::conditionalPanel(
        "input.source != 'line_list'", ns = ns,
        shiny::numericInput(ns("I0"), "Infected before the first day (people)", 3, min = 0,
                            step = 1)),
      shiny::radioButtons(ns("observation"), "What the counts show",
                          c("Every new case" = "all",
                            "A share of the new cases" = "share",
                            "The number ill each day (column \"infected\")" = "ill")),
      shiny::conditionalPanel(
        "input.observation != 'all'", ns = ns,
        shiny::numericInput(ns("reporting"),
                            "Share seen, above 0 and at most 1 (blank: estimate it)",
                            NA, min = 0, max = 1, step = 0.05)),
      shiny::checkboxInput(ns("latent"), paste("A latent period: the counts are onsets, and",
                                               "the newly infected turn infectious later"),
                           FALSE)),
    shiny::mainPanel(
      shiny::uiOutput(ns("data_error")),
      shiny::uiOutput(ns("data_summary")),
      shiny::uiOutput(ns("data_problems")),
      shiny::plotOutput(ns("counts_plot"), height = "auto"),
      shiny::uiOutput(ns("counts_table"))))
}

# The Data step: it keeps `state$data` (the code that makes the counts, the
# table as read, its problems and the user's choices) and
# `state$data_error` up to date with every answer, and shows them.  A
# loaded example's rates held go to `state$example` for the Fit step.
# Returns the answers the fit reads beside the data, as reactives.
planner_data_server <- function(id, state) {
  shiny::moduleServer(id, function(input, output, session) {
    examples <- planner_examples()
    loaded <- shiny::reactiveVal(NULL)
    page <- shiny::reactiveVal(1L)

    # The data: an example's code, or a file read with the user's answers.
    # Every answer (the population too) makes the data afresh.
    shiny::observeEvent(input$load_example, {
      example <- examples[[input$example]]
      if (!is.null(example$population)) {
        shiny::updateNumericInput(session, "population", value = example$population)
      }
      if (!is.null(example$I0)) shiny::updateNumericInput(session, "I0", value = example$I0)
      shiny::updateRadioButtons(session, "observation",
                                selected = if (is.null(example$observation)) "all" else
                                  example$observation)
      if (!is.null(example$reporting)) {
        shiny::updateNumericInput(session, "reporting", value = example$reporting)
      }
      loaded(input$example)
      # Loaded again, an example sets its rates again.
      state$example <- list(name = input$example, fixed = example$fixed,
                            times = input$load_example)
    })

    uploaded <- shiny::reactive({
      shiny::req(input$csv)
      planner_read_file(input$csv$datapath, input$csv$size)
    })

    # A new file: the kind its columns suggest and the columns to use, for
    # the user to confirm.
    shiny::observeEvent(uploaded(), {
      raw <- uploaded()
      page(1L)
      if (inherits(raw, "planner_error")) return()
      read <- planner_read_data(raw, list(kind = input$source))
      if (!identical(read$guess, input$source)) {
        shiny::updateRadioButtons(session, "source", selected = read$guess)
      }
      guessed <- planner_read_data(raw, list(kind = "line_list"))
      shiny::updateSelectInput(session, "onset", choices = read$columns,
                               selected = guessed$onset)
      shiny::updateSelectInput(session, "death", choices = c("(none)" = "", read$columns),
                               selected = guessed$death)
      shiny::updateSelectInput(session, "count", choices = c("(none)" = "", read$numbers),
                               selected = "")
    })

    data_read <- shiny::reactive({
      source <- input$source
      if (identical(source, "example")) {
        shiny::req(loaded())
        example <- examples[[loaded()]]
        code <- example$code
        if (example$line_list) {
          code <- c(list(bquote(population <- .(as.numeric(input$population)))), code)
        }
        return(list(code = code, line_list = example$line_list, kind = "example"))
      }
      raw <- uploaded()
      if (inherits(raw, "planner_error")) return(list(message = raw$message))
      read <- planner_read_data(raw, list(kind = source, date_order = input$date_order,
                                          onset = input$onset, death = input$death,
                                          count = input$count, population = input$population))
      read$line_list <- identical(read$kind, "line_list")
      read
    })

    shiny::observe({
      read <- data_read()
      message <- read$message
      env <- new.env(parent = globalenv())
      if (is.null(message) && !is.null(read$code)) {
        if (read$line_list && !is_count(input$population)) {
          message <- "Enter the population (everyone at risk), a whole number of people."
        } else {
          run <- run_code(read$code, env)
          message <- if (!is.null(run$error)) plain_words(run$error)
        }
      }
      state$data_error <- message
      read$env <- env
      read$counts <- if (is.null(message) && !is.null(read$code)) env$counts
      if (is.null(read$counts)) read$code <- NULL
      state$data <- read
    })

    output$dates_ambiguous <- shiny::reactive(isTRUE(state$data$ambiguous))
    shiny::outputOptions(output, "dates_ambiguous", suspendWhenHidden = FALSE)

    output$data_error <- shiny::renderUI(error_ui(state$data_error))
    output$data_summary <- shiny::renderUI({
      data <- state$data
      shiny::req(data, data$kind)
      kind <- switch(data$kind, example = NULL,
                     counts = "Read as daily counts: a row a day.",
                     line_list = "Read as a line list: a row per case.")
      if (!is.null(kind) && !identical(data$kind, data$guess)) {
        kind <- paste(kind, "Its columns looked like",
                      if (data$guess == "counts") "daily counts." else "a line list.")
      } else if (!is.null(kind)) {
        kind <- paste(kind, "If that is wrong, choose the other kind of file under Data.")
      }
      counts <- data$counts
      days <- if (!is.null(counts)) sprintf("%d days of counts%s.", nrow(counts),
                                            if (!is.null(counts$date)) sprintf(
                                              ", %s to %s", format(counts$date[1]),
                                              format(counts$date[nrow(counts)])) else "")
      lines <- c(kind, data$dates, days, data$notes)
      if (!length(lines)) return(NULL)
      shiny::div(id = session$ns("data_read"), lapply(lines, shiny::p))
    })
    output$data_problems <- shiny::renderUI({
      problems <- state$data$problems
      if (is.null(problems) || !nrow(problems)) return(NULL)
      shiny::div(class = "planner-error", role = "alert",
        shiny::p(sprintf(paste("The file has %d problem%s; fix %s in the file and upload it",
                               "again (the rows are marked in the table below):"),
                         nrow(problems), if (nrow(problems) > 1) "s" else "",
                         if (nrow(problems) > 1) "them" else "it")),
        shiny::tags$ul(id = session$ns("problem_list"), lapply(utils::head(seq_len(nrow(problems)), 20), function(k) {
          shiny::tags$li(sprintf("Row %d, column \"%s\": %s.", problems$row[k],
                                 problems$column[k], problems$problem[k]))
        }), if (nrow(problems) > 20) shiny::tags$li(sprintf("and %d more.", nrow(problems) - 20))))
    })

    # The table shown a page at a time: a long file must not hold the page.
    shown_table <- shiny::reactive({
      data <- state$data
      if (!is.null(data$table)) return(data$table)
      if (!is.null(data$counts)) as.data.frame(data$counts)
    })
    page_count <- shiny::reactive({
      table <- shown_table()
      if (is.null(table)) 1L else max(1L, as.integer(ceiling(nrow(table) / page_rows)))
    })
    output$counts_table <- shiny::renderUI({
      table <- shown_table()
      shiny::req(table)
      pages <- page_count()
      shown_page <- min(max(1L, page()), pages)
      rows <- seq.int((shown_page - 1L) * page_rows + 1L,
                      length.out = min(page_rows, nrow(table) - (shown_page - 1L) * page_rows))
      shiny::tagList(
        table_ui(table, rows, state$data$problems$row, id = session$ns("data_table"),
                 numbered = TRUE),
        if (pages > 1) shiny::div(
          shiny::actionButton(session$ns("page_back"), "Previous rows", class = "btn-sm"),
          shiny::span(id = session$ns("page_of"), sprintf(" Rows %d to %d of %d ", rows[1],
                                                         rows[length(rows)], nrow(table))),
          shiny::actionButton(session$ns("page_next"), "Next rows", class = "btn-sm")))
    })
    shiny::observeEvent(input$page_next, page(min(page() + 1L, page_count())))
    shiny::observeEvent(input$page_back, page(max(1L, min(page(), page_count()) - 1L)))

    # The counts as checked, or, while a problem stands, as read, with the
    # rows at fault marked.
    plotted <- shiny::reactive({
      data <- state$data
      if (!is.null(data$counts)) return(list(counts = data$counts, marked = integer()))
      table <- data$table
      if (!identical(data$kind, "counts") || is.null(table) || !nrow(table)) return(NULL)
      if (!is.numeric(table$infected) && !is.numeric(table$infections)) return(NULL)
      list(counts = table, marked = sort(unique(data$problems$row)))
    })
    output$counts_plot <- shiny::renderPlot({
      shown <- plotted()
      shiny::req(shown, nrow(shown$counts) > 0)
      draw_counts(shown$counts, shown$marked)
    }, height = plot_height(session, "counts_plot", 0.6, 360), alt = shiny::reactive({
      shown <- plotted()
      if (is.null(shown)) return("No counts to show yet.")
      counts <- shown$counts
      ill <- is.numeric(counts$infected)
      seen <- if (ill) counts$infected else counts$infections
      paste0(sprintf("Bar chart of the %s on each of %d days, highest %s",
                     if (ill) "number ill" else "new cases", length(seen),
                     format(max(c(0, seen), na.rm = TRUE))),
             if (is.numeric(counts$deaths))
               sprintf("; %s deaths in all", format(sum(counts$deaths, na.rm = TRUE))),
             if (length(shown$marked))
               sprintf("; the rows with a problem are marked in red: %s",
                       paste(shown$marked, collapse = ", ")), ".")
    }))

    list(population = shiny::reactive(input$population), I0 = shiny::reactive(input$I0),
         observation = shiny::reactive(if (is.null(input$observation)) "all" else
           input$observation),
         reporting = shiny::reactive({
           if (is.numeric(input$reporting) && length(input$reporting) == 1) {
             as.numeric(input$reporting)
           } else {
             NA_real_
           }
         }),
         latent = shiny::reactive(isTRUE(input$latent)))
  })
}

# A count below zero is drawn at zero, and a row with a problem is marked
# in red with its number, so that the chart points to the table.
draw_counts <- function(counts, marked = integer()) {
  ill <- is.numeric(counts$infected)
  when <- if (!is.null(counts$date)) counts$date else seq_len(nrow(counts))
  seen <- if (ill) counts$infected else counts$infections
  old <- graphics::par(mar = c(4, 4, 2.5, 1), cex = 1)
  on.exit(graphics::par(old))
  top <- max(c(1, seen, counts$deaths), na.rm = TRUE)
  placed <- !is.na(when)
  if (!any(placed)) when <- seq_len(nrow(counts))
  plot(when, pmax(seen, 0), type = "n", ylim = c(0, top * 1.1), las = 1,
       xlab = if (!is.null(counts$date)) "Date" else "Day", ylab = "People",
       main = if (ill) "Ill on each day" else "New cases (bars) and deaths (dots) per day",
       cex.main = 1)
  graphics::segments(when, 0, when, pmax(seen, 0), lwd = 4, col = "firebrick", lend = 1)
  if (is.numeric(counts$deaths)) graphics::points(when, counts$deaths, pch = 19)
  if (length(marked)) {
    graphics::points(when[marked], rep(0, length(marked)), pch = 17, cex = 1.6, col = "red")
    graphics::text(when[marked], top * 1.05, paste("row", marked), col = "red", cex = 0.85)
  }
}
