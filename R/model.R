# The rates and costs an engine reads: "chain" (the seven the simulator,
# the chain policy, its exact evaluations, its action costs and
# core_model() share) or "decision" (the decision model's, with the
# vaccine's death risk).
model_fields <- list(
  chain = c("trans_rate", "dispersion", "recov_rate", "death_rate", "vac_cost", "death_cost",
            "inf_cost"),
  decision = c("trans_rate", "dispersion", "death_rate", "recov_rate", "vac_death_prob",
               "inf_cost", "vac_cost", "death_cost")
)

# What a tivra_model holds, in the order tivra_model() takes it: the
# process, the costs and the start.
process_fields <- c("trans_rate", "dispersion", "recov_rate", "death_rate", "latent_rate",
                    "contacts")
cost_fields <- c("vac_cost", "death_cost", "inf_cost", "vac_death_prob")
start_fields <- c("S0", "I0", "E0")
tivra_model_fields <- c(process_fields, cost_fields, start_fields)

#' One model: the process, its costs and its start
#'
#' `tivra_model()` gathers in one object what the package's functions
#' otherwise take as separate arguments: the four rates of the process, and
#' optionally its latent class and change points of contacts, the costs and
#' the start state.  Every function that takes rates takes such an object
#' as `model =`, in place of the arguments it holds ([simulate_epidemic()],
#' [replicate_epidemics()], [evaluate_policies()], [evaluate_adaptive()],
#' [chain_policy()], [optimal_policy()], [recommend_vaccination()],
#' [sweep_scenarios()]); a field held by the model and given as an argument
#' too is an error.  A field the model leaves out is taken from the
#' function's own argument, with its default.
#'
#' Each field is checked here, as the simulator checks it, with an error of
#' class `tivra_argument_error` that names it.  A function that needs more
#' of a field (such as nonnegative costs for [optimal_policy()]) checks that
#' too when it is given the model.  A function that does not model a field
#' refuses a model that holds it (a latent class in [optimal_policy()],
#' change points in [chain_policy()], a vaccine's death risk above 0 outside
#' [optimal_policy()]); the start is read by the simulations and
#' evaluations, which run from it, and ignored by the policies, which solve
#' every state, and by [recommend_vaccination()], which starts from today.
#'
#' `as_tivra_model()` turns a fit from [fit_epidemic()] into the model of
#' its four rates (from a fit with change points, the `trans_rate` in force
#' at the last step of its data, as [model_rates()] gives it), and a named
#' list into the model of the fields it names.  Further fields in `...` are
#' added.  A fit or a named list given as `model =` directly supplies its
#' four rates alone, as it always has.
#'
#' @param trans_rate,dispersion,recov_rate,death_rate The rates of the
#'   process, as in [simulate_epidemic()]: `trans_rate` at least 0,
#'   `dispersion` above 0 and at most 10000 or `Inf`, `recov_rate` and
#'   `death_rate` at least 0 with a finite sum above 0 (`recov_rate` may be
#'   `Inf`).
#' @param latent_rate `NULL` for no latent class, or the rate at which the
#'   exposed turn infectious, as in [simulate_epidemic()].
#' @param contacts `NULL`, or change points of `trans_rate`, `list(from,
#'   factor)`, as in [simulate_epidemic()].
#' @param vac_cost,death_cost,inf_cost `NULL` (not given), or the cost of
#'   one vaccination, of one death and of one infected for one step.
#' @param vac_death_prob `NULL` (not given), or the probability that one
#'   vaccination causes a death, between 0 and 1, as in [optimal_policy()].
#' @param S0,I0,E0 `NULL` (not given), or the start: the susceptibles,
#'   infecteds and (with `latent_rate`) exposed, whole numbers at least 0.
#' @param x For `as_tivra_model()`, a `tivra_fit`, a named list or a
#'   `tivra_model`; for the methods, a `tivra_model`.
#' @param ... For `as_tivra_model()`, further fields of `tivra_model()`, by
#'   name; unused by the methods.
#' @return A list of class `tivra_model` with the fields given, the absent
#'   ones left out.  A model from a fit with change points keeps, in the
#'   attribute `"rate_today"`, where its `trans_rate` comes from.
#'   `print()` shows it in a few lines, `format()` gives those lines, and
#'   `as.list()` the fields as a plain list.
#' @seealso [model_rates()] for the four rates of a fit, a list or a model.
#' @examples
#' village <- tivra_model(trans_rate = 0.05, dispersion = 1, recov_rate = 0.3,
#'                        death_rate = 0.05, vac_cost = 1, death_cost = 50,
#'                        inf_cost = 2, S0 = 36, I0 = 4)
#' village
#' set.seed(1)
#' tail(simulate_epidemic(T = 10, model = village))
#' pol <- chain_policy(N = 40, model = village, threads = 1)
#' pol$number["4", "36"]
#' # The same model with a latent period of about two steps
#' latent <- as_tivra_model(as.list(village), latent_rate = 0.5)
#' latent
#' @export
tivra_model <- function(trans_rate, dispersion, recov_rate, death_rate, latent_rate = NULL,
                        contacts = NULL, vac_cost = NULL, death_cost = NULL, inf_cost = NULL,
                        vac_death_prob = NULL, S0 = NULL, I0 = NULL, E0 = NULL) {
  absent <- c(trans_rate = missing(trans_rate), dispersion = missing(dispersion),
              recov_rate = missing(recov_rate), death_rate = missing(death_rate))
  if (any(absent)) {
    first <- names(absent)[absent][1]
    stop_argument(first, sprintf(paste("`%s` must be given: a model needs its four rates,",
                                       "`trans_rate`, `dispersion`, `recov_rate` and",
                                       "`death_rate`."), first))
  }
  check_model_fields(list(trans_rate = trans_rate, dispersion = dispersion,
                          recov_rate = recov_rate, death_rate = death_rate,
                          latent_rate = latent_rate, contacts = contacts, vac_cost = vac_cost,
                          death_cost = death_cost, inf_cost = inf_cost,
                          vac_death_prob = vac_death_prob, S0 = S0, I0 = I0, E0 = E0))
}

# The fields of a model, each checked as the simulator checks it; NULL
# fields are left out.
check_model_fields <- function(fields) {
  checked <- list(trans_rate = check_number(fields$trans_rate, "trans_rate", 0),
                  dispersion = check_dispersion(fields$dispersion),
                  recov_rate = check_recov_rate(fields$recov_rate),
                  death_rate = check_number(fields$death_rate, "death_rate", 0))
  check_exit_rate(checked$recov_rate, checked$death_rate)
  latent <- check_latent(fields$latent_rate, if (is.null(fields$E0)) 0 else fields$E0)
  checked$latent_rate <- latent$latent_rate
  checked$contacts <- check_contacts(fields$contacts)
  for (cost in c("vac_cost", "death_cost", "inf_cost")) {
    # Costs may take either sign; the simulator only adds them up.
    if (!is.null(fields[[cost]])) checked[[cost]] <- check_number(fields[[cost]], cost)
  }
  if (!is.null(fields$vac_death_prob)) {
    checked$vac_death_prob <- check_number(fields$vac_death_prob, "vac_death_prob", 0, 1)
  }
  for (count in c("S0", "I0")) {
    if (!is.null(fields[[count]])) checked[[count]] <- check_whole(fields[[count]], count, 0)
  }
  if (!is.null(fields$E0)) checked$E0 <- check_whole(fields$E0, "E0", 0)
  start <- sum(as.double(unlist(checked[start_fields])))
  if (start > int_max) {
    stop_argument("S0", sprintf("`S0` + `I0`%s must be at most %d, not %s.",
                                if (is.null(checked$E0)) "" else " + `E0`", int_max,
                                format(start, digits = 15)))
  }
  new_tivra_model(checked)
}

new_tivra_model <- function(fields, rate_today = NULL) {
  fields <- fields[intersect(tivra_model_fields, names(fields))]
  fields <- fields[!vapply(fields, is.null, NA)]
  structure(fields, class = "tivra_model", rate_today = rate_today)
}

#' @rdname tivra_model
#' @export
as_tivra_model <- function(x, ...) UseMethod("as_tivra_model")

#' @rdname tivra_model
#' @export
as_tivra_model.tivra_model <- function(x, ...) {
  if (!...length()) return(x)
  structure(check_model_fields(with_fields(as.list(x), list(...))),
            rate_today = attr(x, "rate_today"))
}

#' @rdname tivra_model
#' @export
as_tivra_model.tivra_fit <- function(x, ...) {
  fields <- with_fields(rates_of(x, "x"), list(...))
  structure(check_model_fields(fields), rate_today = rate_today(x))
}

#' @rdname tivra_model
#' @export
as_tivra_model.list <- function(x, ...) {
  if (length(x) && (is.null(names(x)) || any(!nzchar(names(x))))) {
    fail("x", "a named list of the fields of tivra_model()", x)
  }
  unknown <- setdiff(names(x), tivra_model_fields)
  if (length(unknown)) {
    stop_argument("x", sprintf("`x` names %s, which %s no field of tivra_model(); its fields are %s.",
                               paste0("`", unknown, "`", collapse = ", "),
                               if (length(unknown) > 1) "are" else "is",
                               paste0("`", tivra_model_fields, "`", collapse = ", ")))
  }
  twice <- unique(names(x)[duplicated(names(x))])
  if (length(twice)) {
    stop_argument("x", sprintf("`x` names `%s` more than once.", twice[1]))
  }
  fields <- with_fields(x, list(...))
  for (nm in fit_parameters) {
    if (is.null(fields[[nm]])) {
      stop_argument("x", sprintf("`x` must hold `%s`, or `...` give it: a model needs its four rates.",
                                 nm))
    }
  }
  check_model_fields(fields)
}

#' @rdname tivra_model
#' @export
as_tivra_model.default <- function(x, ...) {
  fail("x", "a `tivra_model`, a `tivra_fit` or a named list of the fields of tivra_model()", x)
}

# The fields `fields` with the further fields `more` of `...`, which they
# must not hold already.
with_fields <- function(fields, more) {
  if (!length(more)) return(fields)
  if (is.null(names(more)) || any(!nzchar(names(more)))) {
    stop_argument("...", "The fields in `...` must be given by name.")
  }
  unknown <- setdiff(names(more), tivra_model_fields)
  if (length(unknown)) {
    stop_argument(unknown[1], sprintf("`%s` is no field of tivra_model().", unknown[1]))
  }
  twice <- intersect(names(more), names(fields))
  if (length(twice)) {
    stop_argument(twice[1], sprintf("`x` and `%s` cannot both be given; drop one of them.",
                                    twice[1]))
  }
  c(fields, more)
}

#' @rdname tivra_model
#' @export
format.tivra_model <- function(x, ...) {
  costs <- c(vac_cost = "per vaccination", death_cost = "per death",
             inf_cost = "per infected per step", vac_death_prob = "deaths per vaccination")
  held <- intersect(names(costs), names(x))
  start <- intersect(c("S0", "E0", "I0"), names(x))
  c(sprintf("<tivra_model> trans_rate = %s, dispersion = %s, recov_rate = %s, death_rate = %s%s (per step)",
            fmt_num(x$trans_rate), fmt_num(x$dispersion), fmt_num(x$recov_rate),
            fmt_num(x$death_rate),
            if (is.null(x$latent_rate)) "" else paste0(", latent_rate = ", fmt_num(x$latent_rate))),
    rate_today_line(attr(x, "rate_today")),
    if (!is.null(x$contacts)) sprintf("Contacts: trans_rate %s",
                                      sub("^; contacts ", "", contacts_text(x$contacts))),
    paste("Costs:", if (length(held)) paste(vapply(held, function(nm) {
      paste(fmt_num(x[[nm]]), costs[[nm]])
    }, ""), collapse = ", ") else "none given"),
    paste("Start:", if (length(start)) paste(sprintf("%s = %d", start, unlist(x[start])),
                                             collapse = ", ") else "none given"))
}

#' @rdname tivra_model
#' @export
print.tivra_model <- function(x, ...) {
  cat_lines(format(x))
  invisible(x)
}

#' @rdname tivra_model
#' @export
as.list.tivra_model <- function(x, ...) {
  out <- unclass(x)
  attr(out, "rate_today") <- NULL
  out
}

# The model a call's `model` argument stands for: a tivra_model as it is,
# a fit or a named list as the model of its four rates.
model_of <- function(model) {
  if (inherits(model, "tivra_model")) return(model)
  rates <- rates_of(model, "model")
  new_tivra_model(rates, if (inherits(model, "tivra_fit")) rate_today(model))
}

# Which of `arguments` a function's own call (its match.call()) was given.
given_in <- function(call, arguments) stats::setNames(arguments %in% names(call), arguments)

# The values of a call's field arguments, as call_model() takes them: `...`
# holds each by name, and only those that `given` says the call was given
# are read, so that a missing argument is never touched; the others are
# NULL.  A field with a default that matters must be read by its caller.
given_values <- function(given, ...) {
  fields <- ...names()
  values <- vector("list", length(fields))
  names(values) <- fields
  for (k in seq_along(fields)) if (given[[fields[k]]]) values[k] <- list(...elt(k))
  values
}

# The fields of one call's model: the call's own arguments `values` (a
# default where not given, NULL for one without), and in place of them the
# fields `model` holds.  A field that the model holds and that the call was
# given too (its name TRUE in `given`) is refused, as is a field that `fun`
# does not take, unless `ignore` names it (by default the start, which a
# function without one does not read) or it is a vaccine death risk of 0;
# so is a field in `required` that neither gives.  A model from a fit with
# change points brings its "rate_today".
call_model <- function(model, values, given, fun, required = character(),
                       ignore = start_fields) {
  m <- if (!is.null(model)) model_of(model)
  for (nm in names(given)[given]) {
    if (nm %in% names(m)) {
      stop_argument("model",
                    sprintf("`model` and `%s` cannot both be given; drop one of them.", nm))
    }
  }
  unread <- setdiff(names(m), c(names(values), ignore))
  if (identical(m$vac_death_prob, 0)) unread <- setdiff(unread, "vac_death_prob")
  if (length(unread)) {
    stop_argument("model", sprintf("`model` holds %s, which %s() does not take; drop %s from the model.",
                                   paste0("`", unread, "`", collapse = ", "), fun,
                                   if (length(unread) > 1) "them" else "it"))
  }
  absent <- setdiff(required, c(names(given)[given], names(m)))
  if (length(absent)) {
    stop_argument(absent[1], sprintf("`%s` must be given%s: it has no default.", absent[1],
                                     if (is.null(m)) "" else " (`model` holds none)"))
  }
  taken <- intersect(names(values), names(m))
  values[taken] <- unclass(m)[taken]
  attr(values, "rate_today") <- attr(m, "rate_today")
  values
}

#' Rates of a fitted or a given model for the package's other functions
#'
#' `model =` in [simulate_epidemic()], [evaluate_policies()],
#' [evaluate_adaptive()], [chain_policy()] and [optimal_policy()] takes a
#' [tivra_model()], or a `tivra_fit` or a named list with `trans_rate`,
#' `dispersion`, `recov_rate` and `death_rate`, whose four rates it then
#' takes.  A dispersion of `Inf` (Poisson contacts) and a recov_rate of
#' `Inf` (every infected leaves after one step) go through as they are:
#' every function computes these limits exactly.
#'
#' A fit with change points (`contacts`) gives the `trans_rate` in force at
#' the last step of its data.
#'
#' @param model A `tivra_model`, a `tivra_fit` or a named list of the four
#'   rates.
#' @return A named list of the four rates.
#' @examples
#' model_rates(list(trans_rate = 0.01, dispersion = Inf, recov_rate = 0.3,
#'                  death_rate = 0.05))
#' @export
model_rates <- function(model) rates_of(model, "model")

# The four rates of a model, a fit or a list, checked, with errors that
# name `name`.
rates_of <- function(model, name) {
  if (inherits(model, "tivra_model")) return(as.list(model)[fit_parameters])
  rates <- if (inherits(model, "tivra_fit")) as.list(model$parameters) else model
  # Looking forward from a fit with change points, the rate in force today.
  today <- if (inherits(model, "tivra_fit")) rate_today(model)
  if (!is.null(today)) rates$trans_rate <- today$trans_rate
  if (!is.list(rates) || is.null(names(rates)) || !all(fit_parameters %in% names(rates))) {
    fail(name, paste("a `tivra_model`, a `tivra_fit` or a named list with", paste0(
      "`", fit_parameters, "`", collapse = ", ")), model)
  }
  tryCatch(check_fixed(rates[fit_parameters], name), tivra_argument_error = function(e) {
    stop_argument(name, sprintf("`%s` holds a bad rate: %s", name, conditionMessage(e)))
  })
}
