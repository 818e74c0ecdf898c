sweep_functions <- c(policy = "optimal_policy", grid = "evaluate_policies",
                     path = "simulate_epidemic", chain = "chain_policy")

# The summary column each kind of sweep answers with, shown by plot().
sweep_measures <- c(policy = "value", grid = "cost", path = "cost", chain = "value")

#' Run a sweep of scenarios in parallel
#'
#' Runs [optimal_policy()], [evaluate_policies()] or [simulate_epidemic()]
#' once for every row of a data frame of scenarios, through the future
#' framework, and gathers the results with a summary of each.  The backend is
#' whatever [future::plan()] says: sequential by default, several R sessions
#' with `plan(multisession)`, machines with `plan(cluster, workers = hosts)`,
#' or a job scheduler through the future.batchtools package.  Without the
#' packages future and future.apply the rows run one after another in this
#' R session, with the same streams, so the results are the same.
#'
#' Each column of `scenarios` names an argument of the chosen function and
#' holds its value for each row (a list column can carry vector arguments such
#' as `vac_fracs`); the arguments in `...` are the same for every row.  A
#' name that the function does not take is an error, as is an argument
#' without default given nowhere; a `model` ([tivra_model()]) in `...` or
#' as a list column gives the arguments it holds.  For `what = "policy"` or `"chain"` the names `I0` and
#' `S0` are also taken: they choose the state whose value is reported (by
#' default I0 = 1 and S0 = N - I0, one infected in a population of N), and
#' for a chain with `latent_rate` also `E0`, the exposed of that state
#' (default 0).
#'
#' Every row runs with its own L'Ecuyer-CMRG random stream, derived from
#' `seed` as `future.seed` derives them in [future.apply::future_lapply()].
#' A row's stream depends only on `seed` and its position, so the results are
#' the same on any backend, with any number of workers and any `chunk_size`.
#' The stream each row started from is kept in the column `seed`.  To
#' reproduce one row alone, set that stream and call the function with that
#' row's arguments:
#'
#' ```
#' RNGkind("L'Ecuyer-CMRG")
#' assign(".Random.seed", sw$seed[[3]], envir = globalenv())
#' path <- simulate_epidemic(...)   # the arguments of row 3
#' ```
#'
#' gives the same path as `sw$result[[3]]`.  Passing `seed = sw$seed[rows]`
#' reruns rows of a sweep with the streams they had, on any backend.
#'
#' A row that fails does not stop the sweep: its error message goes in the
#' column `error`, its result is `NULL` and its summary `NA`, and one warning
#' at the end names the failed rows.  An interrupt does stop it: the rows
#' after the interrupted one on the same worker are not run, and the sweep
#' ends with a `tivra_interrupted` error whose message counts the rows that
#' finished and whose fields `finished` (their numbers) and `partial` (the
#' table of every row, those not finished `NA`) keep their results.  On
#' backends with several workers, an interrupt that reaches only this
#' session ends the sweep without the partial table.
#'
#' When the progressr package is installed, each finished row signals one
#' step of progress; it shows under [progressr::with_progress()] or after
#' `progressr::handlers(global = TRUE)`.
#'
#' [optimal_policy()] writes its progress lines to the R console of the
#' process that runs it; future relays a worker's console output to the
#' session when the row's result arrives.  Give `progress = FALSE` in `...`
#' to silence them.
#'
#' @param scenarios A data frame with one row per scenario whose columns are
#'   arguments of the chosen function.
#' @param what Which computation each row runs: `"policy"` for
#'   [optimal_policy()], `"grid"` for [evaluate_policies()], `"path"` for
#'   [simulate_epidemic()], `"chain"` for [chain_policy()] (summarised as
#'   `"policy"` is, with `iterations` and `mcits` `NA`).
#' @param ... Further named arguments of the chosen function, shared by all
#'   rows.
#' @param seed `TRUE` to draw the sweep's seed from R's generator (so
#'   [set.seed()] before the sweep fixes every stream), a whole number for a
#'   fixed seed, or a list of one L'Ecuyer-CMRG `.Random.seed` per row such
#'   as the `seed` column of an earlier sweep.
#' @param chunk_size Number of rows sent to a worker at a time, or `NULL` to
#'   split the rows evenly, one chunk per worker.  Use 1 when rows take very
#'   different times (such as several population sizes) to spread the work.
#'
#' @return A data frame of class `tivra_sweep`: the columns of `scenarios`,
#'   then the summary of each row, then `error` (the message, `NA` when the
#'   row succeeded), `seed` (a list column of the streams the rows started
#'   from) and `result` (a list column of the results).  The summary columns
#'   are
#'   * policy: `I0`, `S0` (unless given as columns), `value` and `fraction`,
#'     the expected cost and the optimal vaccinated fraction in that state,
#'     and `iterations` and `mcits` of the value iteration;
#'   * chain: the same, and `number`, the count to vaccinate in that state;
#'   * grid: the cheapest rule, `vac_frac` and `stop_thresh`, and its mean
#'     `cost` (on ties the first in row order: the earliest fraction, then the
#'     earliest threshold, so no vaccination wins a tie with it);
#'   * path: `final_size` (the infections during the path, the initial
#'     infecteds not counted), `deaths`, `vaccinations` and `cost` at the end
#'     of the path, and `epidemic` ([is_epidemic()] of the infecteds).
#'
#'   `as.data.frame()` gives the table without `seed` and `result`.
#' @seealso [plot.tivra_sweep()] to see how the answer moves across the grid.
#' @examples
#' scenarios <- expand.grid(trans_rate = c(0.005, 0.01, 0.02),
#'                          vac_frac = c(0, 0.2))
#' sw <- sweep_scenarios(scenarios, "path", S0 = 200, I0 = 3, T = 30,
#'                       dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                       vac_cost = 1, death_cost = 50, inf_cost = 2, seed = 1)
#' sw
#' plot(sw)
#'
#' # Row 4 alone, with the stream it had in the sweep.
#' RNGkind("L'Ecuyer-CMRG")
#' assign(".Random.seed", sw$seed[[4]], envir = globalenv())
#' path <- simulate_epidemic(S0 = 200, I0 = 3, T = 30, trans_rate = 0.005,
#'                           dispersion = 1, recov_rate = 0.3,
#'                           death_rate = 0.05, vac_frac = 0.2, vac_cost = 1,
#'                           death_cost = 50, inf_cost = 2)
#' identical(path, sw$result[[4]])
#' RNGkind("default")
#'
#' # The same sweep on two local workers gives the same results:
#' # future::plan(future::multisession, workers = 2)
#' @export
sweep_scenarios <- function(scenarios, what = c("policy", "grid", "path", "chain"), ...,
                            seed = TRUE, chunk_size = NULL) {
  if (!is.data.frame(scenarios) || nrow(scenarios) == 0) {
    fail("scenarios", "a data frame with at least one row", scenarios)
  }
  if (missing(what)) what <- "policy"
  if (!is.character(what) || length(what) != 1 || !(what %in% names(sweep_functions))) {
    fail("what", "one of \"policy\", \"grid\", \"path\" or \"chain\"", what)
  }
  fun <- sweep_functions[[what]]
  common <- list(...)
  check_sweep_arguments(names(scenarios), common, fun, what,
                        if ("model" %in% names(scenarios)) scenarios$model else
                          if (!is.null(common$model)) list(common$model))
  seed <- check_sweep_seed(seed, nrow(scenarios))
  if (!is.null(chunk_size)) chunk_size <- check_whole(chunk_size, "chunk_size", 1)

  rows <- lapply(seq_len(nrow(scenarios)), function(i) {
    lapply(scenarios, function(column) {
      value <- column[[i]]
      if (is.factor(value)) as.character(value) else value
    })
  })
  progress <- if (requireNamespace("progressr", quietly = TRUE)) {
    progressr::progressor(steps = length(rows))
  } else {
    function(...) invisible(NULL)
  }
  sweep_id <- new_sweep_id()
  runs <- with_interrupts(if (requireNamespace("future.apply", quietly = TRUE)) {
    future.apply::future_lapply(rows, run_scenario, fun = fun, what = what,
                                common = common, progress = progress, sweep_id = sweep_id,
                                future.seed = seed, future.chunk.size = chunk_size,
                                future.packages = "tivra")
  } else {
    streams <- row_streams(seed, length(rows))
    lapply_streams(rows, run_scenario, streams = streams, fun = fun, what = what,
                   common = common, progress = progress, sweep_id = sweep_id)
  }, "sweep_scenarios", "table")
  sweep_state$stopped <- setdiff(sweep_state$stopped, sweep_id)

  summaries <- do.call(rbind, lapply(runs, function(run) run$summary))
  summaries <- summaries[setdiff(names(summaries), names(scenarios))]
  rownames(summaries) <- NULL
  out <- scenarios
  out[names(summaries)] <- summaries
  out$error <- vapply(runs, function(run) run$error, "")
  out$seed <- lapply(runs, function(run) run$seed)
  out$result <- lapply(runs, function(run) run$result)
  attr(out, "sweep") <- list(what = what, fun = fun, common = common,
                             scenario_cols = names(scenarios),
                             summary_cols = names(summaries))
  class(out) <- c("tivra_sweep", "data.frame")

  unrun <- vapply(runs, function(run) isTRUE(run$unrun), NA)
  if (any(unrun)) {
    finished <- which(!unrun)
    tivra_stop("tivra_interrupted", sprintf(paste(
      "sweep_scenarios() was interrupted at row %d; %d of %d rows had finished (rows %s).",
      "The table of every row, the unfinished ones NA, is the field `partial` of this",
      "condition."), which(unrun)[1], length(finished), length(runs),
      if (length(finished)) paste(finished, collapse = ", ") else "none"),
      finished = finished, partial = out)
  }
  failed <- which(!is.na(out$error))
  if (length(failed)) warning(failed_rows_message(out, failed), call. = FALSE)
  out
}

# `models` are the `model` arguments of the rows, whose fields stand for
# arguments the function would otherwise need.
check_sweep_arguments <- function(columns, common, fun, what, models = NULL) {
  takes <- names(formals(get(fun)))
  if (what %in% c("policy", "chain")) takes <- c(takes, "I0", "S0")
  if (what == "chain") takes <- c(takes, "E0")
  if (length(common) && (is.null(names(common)) || any(names(common) == ""))) {
    stop_argument("...", "Every argument in `...` must be named.")
  }
  listed <- function(x) paste0("`", x, "`", collapse = ", ")
  unknown <- setdiff(columns, takes)
  if (length(unknown)) {
    stop_argument("scenarios",
                  sprintf("`scenarios` has columns that %s() does not take: %s.", fun, listed(unknown)))
  }
  unknown <- setdiff(names(common), takes)
  if (length(unknown)) {
    stop_argument("...",
                  sprintf("`...` has arguments that %s() does not take: %s.", fun, listed(unknown)))
  }
  twice <- c(intersect(columns, names(common)), names(common)[duplicated(names(common))])
  if (length(twice)) {
    stop_argument("...",
                  sprintf("Arguments given twice (as columns of `scenarios` or in `...`): %s.",
                 listed(unique(twice))))
  }
  required <- names(Filter(function(a) identical(a, quote(expr = )), formals(get(fun))))
  absent <- setdiff(required, c(columns, names(common), held_by_all(models)))
  if (length(absent)) {
    stop_argument("...",
                  sprintf("%s() needs %s, given neither as columns of `scenarios` nor in `...`.",
                 fun, listed(absent)))
  }
}

# The fields every one of the models holds; a model that cannot be read
# is taken to hold the four rates, and its row fails on its own.
held_by_all <- function(models) {
  if (!length(models)) return(character())
  Reduce(intersect, lapply(models, function(m) {
    tryCatch(names(model_of(m)), tivra_error = function(e) fit_parameters)
  }))
}

check_sweep_seed <- function(seed, n) {
  if (isTRUE(seed)) return(TRUE)
  if (is.list(seed)) {
    if (length(seed) != n) {
      stop_argument("seed", sprintf("`seed` as a list must hold one seed per row (%d), not %d.", n,
                   length(seed)))
    }
    seed <- lapply(seed, function(s) if (is.numeric(s)) as.integer(s) else s)
    bad <- which(!vapply(seed, is_lecuyer_seed, NA))
    if (length(bad)) {
      stop_argument("seed",
                    sprintf(paste0("`seed` as a list must hold L'Ecuyer-CMRG seeds (seven whole ",
                          "numbers, as in the `seed` column of a sweep); element %d is not."),
                   bad[1]))
    }
    return(seed)
  }
  rule <- "TRUE, a whole number or a list of one seed per row"
  if (!is.numeric(seed) || length(seed) != 1 || is.na(seed) || seed != trunc(seed) ||
      abs(seed) > int_max) {
    fail("seed", rule, seed)
  }
  as.integer(seed)
}

# The rows' streams as future.apply derives them for `future.seed`: the
# substreams of consecutive L'Ecuyer-CMRG streams from one start.  Deriving
# them the same way keeps a sweep's results the same whether or not future
# is installed.  The two draws leave the caller's generator where future's
# sequential backend leaves it (one for the streams, one for its one chunk).
row_streams <- function(seed, n) {
  if (is.list(seed)) return(seed)
  caller <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  if (isTRUE(seed) && is_lecuyer_seed(caller)) {
    start <- caller
  } else {
    RNGkind("L'Ecuyer-CMRG")
    if (!isTRUE(seed)) set.seed(seed)
    start <- get(".Random.seed", envir = globalenv())
    set_caller_seed(caller)
  }
  sample.int(1L, 1L)
  sample.int(1L, 1L)
  streams <- vector("list", n)
  for (i in seq_len(n)) {
    streams[[i]] <- parallel::nextRNGSubStream(start)
    start <- parallel::nextRNGStream(start)
  }
  streams
}

is_lecuyer_seed <- function(x) {
  is.integer(x) && length(x) == 7L && !anyNA(x) && x[1] %% 10000L == 407L
}

set_caller_seed <- function(state) {
  if (is.null(state)) {
    suppressWarnings(rm(".Random.seed", envir = globalenv()))
  } else {
    assign(".Random.seed", state, envir = globalenv())
  }
}

# The rows in this process, one after another, each from its own stream; the
# caller's generator is left as a future backend leaves it.
lapply_streams <- function(X, FUN, streams, ...) {
  caller <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(set_caller_seed(caller))
  lapply(seq_along(X), function(i) {
    assign(".Random.seed", streams[[i]], envir = globalenv())
    FUN(X[[i]], ...)
  })
}

# The sweeps interrupted in this process, by their id: once a row is
# interrupted the rows after it on the same worker are not run.
sweep_state <- new.env(parent = emptyenv())
sweep_state$count <- 0L
sweep_state$stopped <- character()

new_sweep_id <- function() {
  sweep_state$count <- sweep_state$count + 1L
  paste(Sys.getpid(), sweep_state$count)
}

# One row on a worker.  Errors are kept, not raised, so one bad row cannot
# cost the results of the others; an interrupt stops the sweep, and the
# rows after it are left unrun.
run_scenario <- function(row, fun, what, common, progress, sweep_id = "") {
  seed <- get0(".Random.seed", envir = globalenv(), inherits = FALSE)
  on.exit(progress())
  failed <- function(e) {
    list(result = NULL, summary = summarise_result(what, NULL, NULL),
         error = conditionMessage(e), seed = seed)
  }
  if (sweep_id %in% sweep_state$stopped) {
    return(c(failed(simpleCondition("not run: the sweep was interrupted")), unrun = TRUE))
  }
  interrupted <- function(e) {
    sweep_state$stopped <- c(sweep_state$stopped, sweep_id)
    run <- failed(e)
    run$error <- "interrupted"
    c(run, unrun = TRUE)
  }
  args <- c(row, common)
  tryCatch({
    state <- NULL
    if (what %in% c("policy", "chain")) {
      state <- policy_state(args)
      args$I0 <- NULL
      args$S0 <- NULL
      args$E0 <- NULL
    }
    result <- do.call(fun, args)
    list(result = result, summary = summarise_result(what, result, state),
         error = NA_character_, seed = seed)
  }, tivra_interrupted = interrupted, interrupt = interrupted,
  tivra_error = failed, simpleError = failed)
}

# The state whose value a policy row reports, checked before the run so that
# a bad state costs no computation.  A chain with a latent class reports it
# with its exposed `E0`, 0 unless given.
policy_state <- function(args) {
  N <- check_whole(args$N, "N", 0L, max_policy_N)
  I0 <- if (is.null(args$I0)) 1L else check_whole(args$I0, "I0", 0L, N)
  S0 <- if (is.null(args$S0)) N - I0 else check_whole(args$S0, "S0", 0L)
  if (I0 + S0 > N) {
    stop_argument("I0", sprintf("`I0` + `S0` must be at most `N` (%d), not %d.", N, I0 + S0))
  }
  if (is.null(args$E0)) return(c(I0 = I0, S0 = S0))
  if (is.null(args$latent_rate)) {
    stop_argument("E0",
                  "`E0` goes with `latent_rate`: a chain without a latent class has no exposed.")
  }
  E0 <- check_whole(args$E0, "E0", 0L, N - I0 - S0)
  c(I0 = I0, S0 = S0, E0 = E0)
}

# One row of the summary table; a NULL result gives the row of NAs.
summarise_result <- function(what, result, state) {
  ok <- !is.null(result)
  switch(what,
    policy = ,
    chain = {
      # The chain with a latent class answers with arrays over (I, S, E)
      # and no fractions.
      cell <- function(m) {
        if (!ok || is.null(m)) return(NA_real_)
        if (length(dim(m)) == 3) {
          E0 <- if (is.na(state["E0"])) 1 else state[["E0"]] + 1
          return(m[state[["I0"]] + 1, state[["S0"]] + 1, E0])
        }
        m[state[["I0"]] + 1, state[["S0"]] + 1]
      }
      fraction <- cell(result$fraction)
      # As the chain's own plot reads it: the share of the susceptibles.
      if (ok && is.null(result$fraction)) {
        fraction <- if (state[["S0"]] > 0) cell(result$number) / state[["S0"]] else 0
      }
      out <- data.frame(I0 = if (ok) state[["I0"]] else NA_integer_,
                        S0 = if (ok) state[["S0"]] else NA_integer_,
                        value = cell(result$value), fraction = fraction,
                        iterations = if (ok) result$iterations else NA_integer_,
                        mcits = if (ok) result$mcits else NA_integer_)
      # The chain's decision is a whole count; policies of the decision
      # model vaccinate a share.
      if (what == "chain") out$number <- as.integer(cell(result$number))
      out
    },
    grid = {
      params <- attr(result, "params")
      # t() puts the cells in row order, so which.min() takes the first
      # cheapest rule by fraction, then by threshold.
      best <- if (ok) which.min(t(unclass(result))) else integer(0)
      if (length(best)) {
        n_threshs <- ncol(result)
        data.frame(vac_frac = params$vac_fracs[(best - 1) %/% n_threshs + 1],
                   stop_thresh = params$stop_threshs[(best - 1) %% n_threshs + 1],
                   cost = t(unclass(result))[best])
      } else {
        data.frame(vac_frac = NA_real_, stop_thresh = NA_integer_, cost = NA_real_)
      }
    },
    path = {
      if (ok) {
        last <- result[nrow(result), ]
        data.frame(final_size = last$I - result$I[1] + last$recoveries + last$deaths,
                   deaths = last$deaths, vaccinations = last$vaccinations,
                   cost = last$cost, epidemic = is_epidemic(result$I))
      } else {
        data.frame(final_size = NA_integer_, deaths = NA_integer_,
                   vaccinations = NA_integer_, cost = NA_real_, epidemic = NA)
      }
    })
}

failed_rows_message <- function(x, failed) {
  shown <- failed[seq_len(min(5, length(failed)))]
  lines <- sprintf("  row %d: %s", shown, x$error[shown])
  if (length(failed) > length(shown)) {
    lines <- c(lines, sprintf("  and %d more rows", length(failed) - length(shown)))
  }
  paste(c(sprintf("%d of %d scenarios failed, in row%s %s; their results are NULL and the `error` column holds the messages:",
                  length(failed), nrow(x), if (length(failed) == 1) "" else "s",
                  paste(failed, collapse = ", ")), lines), collapse = "\n")
}

sweep_info <- function(x) {
  info <- attr(x, "sweep")
  if (is.null(info)) stop_argument("x", "This sweep has lost its description.")
  info
}

#' @export
as.data.frame.tivra_sweep <- function(x, ...) {
  keep <- !vapply(x, is.list, NA) | names(x) %in% sweep_info(x)$scenario_cols
  out <- x[keep]
  attr(out, "sweep") <- NULL
  class(out) <- "data.frame"
  out
}

describe_common <- function(common) {
  if (!length(common)) return(character(0))
  shown <- vapply(common, function(v) {
    if (is.atomic(v) && length(v) == 1) format(v, digits = 6)
    else if (is.atomic(v) && length(v) <= 4) paste0("c(", paste(format(v, digits = 6, trim = TRUE),
                                                              collapse = ", "), ")")
    else paste0("<", class(v)[1], "[", length(v), "]>")
  }, "")
  paste(names(common), "=", shown, collapse = ", ")
}

#' @export
print.tivra_sweep <- function(x, n = 10, ...) {
  info <- sweep_info(x)
  failed <- sum(!is.na(x$error))
  cat(sprintf("Sweep of %d scenario%s through %s(), %s\n", nrow(x),
              if (nrow(x) == 1) "" else "s", info$fun,
              if (failed) sprintf("%d failed", failed) else "all succeeded"))
  common <- describe_common(info$common)
  if (length(common)) cat(strwrap(paste("Common:", common), exdent = 2), sep = "\n")
  table <- as.data.frame(x)
  if (!failed) table$error <- NULL
  print(table[seq_len(min(n, nrow(table))), , drop = FALSE], ...)
  if (nrow(table) > n) cat(sprintf("... and %d more rows\n", nrow(table) - n))
  invisible(x)
}

#' @export
summary.tivra_sweep <- function(object, ...) {
  info <- sweep_info(object)
  measure <- sweep_measures[[info$what]]
  values <- object[[measure]]
  ok <- which(is.na(object$error) & !is.na(values))
  table <- as.data.frame(object)
  structure(list(fun = info$fun, measure = measure, rows = nrow(object),
                 failed = table[!is.na(table$error), c(info$scenario_cols, "error"),
                                drop = FALSE],
                 range = if (length(ok)) range(values[ok]) else c(NA_real_, NA_real_),
                 best = table[ok[which.min(values[ok])], , drop = FALSE],
                 varying = varying_columns(object)),
            class = "summary.tivra_sweep")
}

#' @export
print.summary.tivra_sweep <- function(x, ...) {
  cat(sprintf("Sweep of %d scenarios through %s(): %d succeeded, %d failed\n", x$rows,
              x$fun, x$rows - nrow(x$failed), nrow(x$failed)))
  if (length(x$varying)) cat("Varying:", paste(x$varying, collapse = ", "), "\n")
  cat(sprintf("`%s` ranges from %s to %s\n", x$measure, format(x$range[1], digits = 6),
              format(x$range[2], digits = 6)))
  if (nrow(x$best)) {
    cat(sprintf("Lowest `%s`, in row %s:\n", x$measure, rownames(x$best)))
    best <- x$best
    best$error <- NULL
    print(best, row.names = FALSE)
  }
  if (nrow(x$failed)) {
    cat("Failed rows:\n")
    print(x$failed)
  }
  invisible(x)
}

# Scenario columns that take more than one value across the rows.
varying_columns <- function(x) {
  cols <- sweep_info(x)$scenario_cols
  cols[vapply(cols, function(col) length(unique(x[[col]])) > 1, NA)]
}

#' Plot how the answer of a sweep moves across its scenarios
#'
#' Draws one summary column of a sweep against one scenario column, with one
#' line for each value of a second scenario column.  Rows that failed are left
#' out.  When more columns vary than are drawn, rows that differ only in them
#' fall on the same position; subset the sweep first, such as
#' `plot(sw[sw$N == 10, ])`.
#'
#' @param x A sweep from [sweep_scenarios()].
#' @param y The summary column to draw: by default `value` for policies and
#'   `cost` for grids and paths.
#' @param along The scenario column on the horizontal axis: by default the
#'   first one that varies.
#' @param by The scenario column that splits the rows into lines: by default
#'   the second one that varies, or none.
#' @param ... Further arguments to [graphics::plot()].
#' @return `x`, invisibly.
#' @examples
#' scenarios <- expand.grid(trans_rate = c(0.005, 0.01, 0.02),
#'                          vac_fracs = list(c(0.2, 0.5), c(0.1, 0.3)))
#' sw <- sweep_scenarios(scenarios, "grid", S0 = 100, I0 = 2, T = 20,
#'                       dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
#'                       stop_threshs = c(0, 40), vac_cost = 1, death_cost = 50,
#'                       inf_cost = 2, mc_reps = 10, seed = 1)
#' plot(sw, along = "trans_rate")
#' @export
plot.tivra_sweep <- function(x, y = NULL, along = NULL, by = NULL, ...) {
  info <- sweep_info(x)
  varying <- varying_columns(x)
  if (is.null(y)) y <- sweep_measures[[info$what]]
  if (!is.character(y) || length(y) != 1 || !(y %in% info$summary_cols)) {
    fail("y", sprintf("one of the summary columns (%s)",
                      paste(info$summary_cols, collapse = ", ")), y)
  }
  atomic_cols <- info$scenario_cols[vapply(info$scenario_cols,
                                           function(col) is.atomic(x[[col]]), NA)]
  pick <- function(value, name, default) {
    if (is.null(value)) return(default)
    if (!is.character(value) || length(value) != 1 || !(value %in% atomic_cols)) {
      fail(name, sprintf("one of the scenario columns (%s)",
                         paste(atomic_cols, collapse = ", ")), value)
    }
    value
  }
  along <- pick(along, "along", intersect(varying, atomic_cols)[1])
  if (is.na(along)) stop_argument("x", "No scenario column varies, so there is nothing to plot along.")
  by <- pick(by, "by", setdiff(intersect(varying, atomic_cols), along)[1])

  ok <- is.na(x$error) & !is.na(x[[y]])
  xs <- x[[along]][ok]
  ys <- as.numeric(x[[y]][ok])
  labels <- NULL
  if (!is.numeric(xs)) {
    labels <- unique(as.character(xs))
    xs <- match(as.character(xs), labels)
  }
  groups <- if (is.na(by)) rep("", length(xs)) else as.character(x[[by]][ok])
  levels <- unique(groups)
  graphics::plot(range(xs), range(ys), type = "n", xlab = along, ylab = y,
                 xaxt = if (is.null(labels)) "s" else "n", ...)
  if (!is.null(labels)) graphics::axis(1, at = seq_along(labels), labels = labels)
  for (k in seq_along(levels)) {
    in_group <- groups == levels[k]
    order_x <- order(xs[in_group])
    graphics::lines(xs[in_group][order_x], ys[in_group][order_x], type = "b", col = k,
                    pch = k)
  }
  if (!is.na(by)) {
    graphics::legend("topleft", legend = levels, col = seq_along(levels),
                     pch = seq_along(levels), lty = 1, title = by, bty = "n")
  }
  invisible(x)
}
