# Argument checks shared by every exported function.  Each stops with a
# message that names the argument, the rule it broke and what was given.

int_max <- .Machine$integer.max

describe_value <- function(x) {
  if (is.null(x)) return("NULL")
  if (!is.atomic(x)) return(paste0("an object of class <", class(x)[1], ">"))
  if (length(x) != 1) return(paste0("a ", typeof(x), " vector of length ", length(x)))
  if (is.character(x)) return(encodeString(x, quote = "\""))
  format(x, digits = 15)
}

fail <- function(name, rule, x) {
  stop_argument(name, sprintf("`%s` must be %s, not %s.", name, rule, describe_value(x)))
}

range_text <- function(lower, upper) {
  fmt <- function(v) format(v, digits = 15, scientific = FALSE)
  if (is.finite(lower) && is.finite(upper)) {
    sprintf("between %s and %s", fmt(lower), fmt(upper))
  } else if (is.finite(lower)) {
    sprintf("at least %s", fmt(lower))
  } else if (is.finite(upper)) {
    sprintf("at most %s", fmt(upper))
  } else {
    ""
  }
}

rule_text <- function(what, lower, upper) {
  bounds <- range_text(lower, upper)
  if (nzchar(bounds)) paste(what, bounds) else what
}

# A single whole number in [lower, upper]; returns it as an integer.
check_whole <- function(x, name, lower = -int_max, upper = int_max) {
  rule <- rule_text("a whole number", lower, upper)
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) ||
      x != trunc(x) || x < lower || x > upper) {
    fail(name, rule, x)
  }
  as.integer(x)
}

# A single finite number in [lower, upper]; returns it as a double.
check_number <- function(x, name, lower = -Inf, upper = Inf) {
  rule <- rule_text("a finite number", lower, upper)
  if (!is.numeric(x) || length(x) != 1 || is.na(x) || !is.finite(x) ||
      x < lower || x > upper) {
    fail(name, rule, x)
  }
  as.double(x)
}

# A numeric vector of at least `min_length` finite values in [lower, upper],
# whole numbers when `whole`; returns it as a double or integer vector.
check_numbers <- function(x, name, lower = -Inf, upper = Inf, whole = FALSE,
                          min_length = 1L) {
  what <- if (whole) "a vector of whole numbers" else "a numeric vector"
  rule <- rule_text(what, lower, upper)
  if (min_length > 0) rule <- sprintf("%s with at least %d element%s", rule,
                                      min_length, if (min_length == 1) "" else "s")
  if (!is.numeric(x) || length(x) < min_length) fail(name, rule, x)
  bad <- which(is.na(x) | !is.finite(x) | x < lower | x > upper |
                 (whole & x != trunc(x)))
  if (length(bad)) {
    stop_argument(name, sprintf("`%s` must be %s; element %d is %s.", name, rule, bad[1],
                                describe_value(x[[bad[1]]])))
  }
  if (whole) as.integer(x) else as.double(x)
}

# A probability strictly between 0 and 1, such as a confidence level.
check_level <- function(x, name = "level") {
  x <- check_number(x, name, 0, 1)
  if (x <= 0 || x >= 1) fail(name, "a number strictly between 0 and 1", x)
  x
}

# A single TRUE or FALSE.
check_flag <- function(x, name) {
  if (!is.logical(x) || length(x) != 1 || is.na(x)) fail(name, "TRUE or FALSE", x)
  x
}

# One of `choices`; the whole vector of choices, as a default argument
# gives it, stands for the first.
check_choice <- function(x, name, choices) {
  if (identical(x, choices)) return(choices[1])
  rule <- paste("one of", paste0("\"", choices, "\"", collapse = ", "))
  if (!is.character(x) || length(x) != 1 || is.na(x) || !(x %in% choices)) {
    fail(name, rule, x)
  }
  x
}

# Above this dispersion the contact probability 1 - (k / (k + b I))^k loses
# accuracy in double precision: measured against -expm1(-k log1p(b I / k)),
# its relative error stays below 1e-10 up to k = 1e4 for every b I >= 0.01
# and grows in proportion to k beyond (7e-5 at 1e12; at 1e17 it is 0).  By
# 1e4 the contact model is within b I / 2e4 of its Poisson limit, which
# `Inf` gives exactly.
max_dispersion <- 1e4

# A rate that may also be Inf, the limit `limit` says in words.
fail_with_limit <- function(name, rule, x, limit) {
  stop_argument(name, sprintf("`%s` must be %s, not %s. It may also be Inf: %s.", name,
                              rule, describe_value(x), limit))
}

is_plus_inf <- function(x) is.numeric(x) && length(x) == 1 && identical(as.double(x), Inf)

check_dispersion <- function(dispersion, lower_open = TRUE, name = "dispersion") {
  if (is_plus_inf(dispersion)) return(Inf)
  bound <- format(max_dispersion, scientific = FALSE)
  rule <- sprintf(paste("a finite number %s 0 and at most %s (beyond it the contact",
                        "probability loses accuracy; %s is already close to the Poisson limit)"),
                  if (lower_open) "above" else "at least", bound, bound)
  if (!is.numeric(dispersion) || length(dispersion) != 1 || is.na(dispersion) ||
      !is.finite(dispersion) || dispersion < 0 || (lower_open && dispersion == 0) ||
      dispersion > max_dispersion) {
    fail_with_limit(name, rule, dispersion,
                    "Poisson contacts, p_inf = 1 - exp(-trans_rate * I), computed exactly")
  }
  as.double(dispersion)
}

# Inf makes every infected leave after one step and recover: the Reed-Frost
# generation model.
check_recov_rate <- function(recov_rate, name = "recov_rate") {
  if (is_plus_inf(recov_rate)) return(Inf)
  if (!is.numeric(recov_rate) || length(recov_rate) != 1 || is.na(recov_rate) ||
      !is.finite(recov_rate) || recov_rate < 0) {
    fail_with_limit(name, "a finite number at least 0", recov_rate,
                    "every infected then leaves after one step and recovers")
  }
  as.double(recov_rate)
}

# The exits of an infected: at least one of the two hazards above 0, and a
# finite sum, since one that overflows would turn every leaver into a death.
check_exit_rate <- function(recov_rate, death_rate) {
  exit_rate <- recov_rate + death_rate
  if (exit_rate <= 0 || (!is.finite(exit_rate) && is.finite(recov_rate))) {
    stop_argument("recov_rate",
                  sprintf("`recov_rate` + `death_rate` must be a finite number above 0, not %s.",
                          format(exit_rate, digits = 15)))
  }
  invisible(exit_rate)
}
