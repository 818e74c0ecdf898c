# The errors that say why a computation stopped, as conditions with classes,
# so that a caller (a sweep, an app, a script) can tell an interrupt or a
# shortage of memory from a bad argument with tryCatch():
#   tivra_interrupted  the user interrupted the run;
#   tivra_no_memory    the run could not get its memory, or (tivra_too_large
#                      too) would not fit in what the machine has;
#   tivra_no_takeoff   the take-off a conditional evaluation asks for has
#                      probability 0;
#   tivra_argument_error  an argument breaks its rule; the field `argument`
#                      names it;
#   tivra_data_error   valid arguments, but data the fit cannot estimate from;
#   tivra_impossible_data  (a tivra_data_error too) the data have
#                      probability 0 under the model; the fields `step`,
#                      `count` and `parameter` say where and why.
# Each is also a tivra_error and an error.  Further fields in `...` travel
# with the condition.
tivra_stop <- function(class, message, ...) {
  stop(structure(class = c(class, "tivra_error", "error", "condition"),
                 list(message = message, call = NULL, ...)))
}

# The argument a label such as "fixed$dispersion" or "fit$reporting" belongs
# to.
argument_of <- function(label) sub("[$[].*$", "", gsub("`", "", label))

# Data that the model cannot be fitted to, though every argument is valid.
stop_data <- function(...) tivra_stop("tivra_data_error", paste0(...))

stop_argument <- function(argument, ...) {
  tivra_stop("tivra_argument_error", paste0(...), argument = argument_of(argument))
}

# Runs `expr` so that an interrupt, of R's own between the core's runs or
# of the core inside a step the call took, ends the call as a
# tivra_interrupted error in the words of the function the user called.
with_interrupts <- function(expr, fun, what) {
  interrupted <- function(cond) tivra_stop("tivra_interrupted", interrupted_message(fun, what))
  tryCatch(expr, interrupt = interrupted, tivra_interrupted = interrupted)
}

# Runs `expr`, handing a failure to `handler`: the package's own errors and
# R's simple ones.  An interrupt, R's or the core's, ends the call as it is.
catch_failures <- function(expr, handler) {
  tryCatch(expr, tivra_interrupted = function(e) stop(e), tivra_error = handler,
           simpleError = handler)
}

# The core's outcome of a run, the word every bridge returns beside its
# result, as its R error; "done" returns.  The messages are promises, built
# only for the outcome that needs one.
stop_outcome <- function(outcome, interrupted, no_memory, no_takeoff) {
  # A number would pick an alternative by its place: a failure read as done.
  if (!is.character(outcome) || length(outcome) != 1) {
    stop("The compiled code ended with an outcome that is not a word.", call. = FALSE)
  }
  switch(outcome,
         done = invisible(NULL),
         interrupted = tivra_stop("tivra_interrupted", interrupted),
         "no memory" = tivra_stop("tivra_no_memory", no_memory),
         "no take-off" = tivra_stop("tivra_no_takeoff", no_takeoff),
         stop(sprintf("The compiled code ended with an unknown outcome \"%s\".", outcome),
              call. = FALSE))
}
