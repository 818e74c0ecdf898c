# Every exported function, every argument, a table of hostile values: each
# must stop with an R error that names the argument, and never reach the core.
# A function joins the table with a row of valid arguments and the kind of
# each argument.

# A row may name the function it drives (`fun`) when one function needs two
# rows, as simulate_epidemic() does for a fixed rule and for a policy.
policy_N3 <- optimal_policy(N = 3, trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1,
                            recov_rate = 0.6, vac_death_prob = 0, inf_cost = 1, vac_cost = 0.1,
                            death_cost = 20, method = "exact")
path_model <- list(S0 = 2, I0 = 1, T = 5, trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
                   death_rate = 0.05)
path_kinds <- c(S0 = "count", I0 = "count", T = "positive count", trans_rate = "rate",
                dispersion = "dispersion", recov_rate = "recovery rate", death_rate = "rate")

fit_records <- data.frame(time = 0:4, S = c(10, 9, 7, 6, 6), I = c(2, 3, 4, 3, 2),
                          recoveries = c(0, 0, 1, 3, 3), deaths = c(0, 0, 0, 0, 1),
                          vaccinations = 0)

# Seven cases in a population of 20, one of them dead.
line_list <- data.frame(id = letters[1:7],
                        onset = as.Date("2024-03-01") + c(0, 2, 3, 3, 5, 6, 9),
                        died = as.Date(c(NA, NA, "2024-03-08", NA, NA, NA, NA)))

robust_functions <- list(
  simulate_epidemic = list(
    valid = list(S0 = 20, I0 = 2, T = 5, trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
                 death_rate = 0.05, vac_frac = 0.1, stop_thresh = 2, start_time = 2,
                 vac_cost = 1, death_cost = 5, inf_cost = 1, policy = NULL, model = NULL,
                 latent_rate = NULL, E0 = 0, contacts = NULL),
    kinds = c(S0 = "count", I0 = "count", T = "positive count", trans_rate = "rate",
              dispersion = "dispersion", recov_rate = "recovery rate", death_rate = "rate",
              vac_frac = "probability", stop_thresh = "count", start_time = "whole",
              vac_cost = "number", death_cost = "number", inf_cost = "number",
              model = "model", latent_rate = "latent rate", E0 = "count",
              contacts = "contacts")),
  simulate_epidemic_under_policy = list(
    fun = "simulate_epidemic",
    valid = c(path_model, list(start_time = 2, vac_cost = 1, death_cost = 5, inf_cost = 1,
                               policy = policy_N3)),
    kinds = c(path_kinds, start_time = "whole", vac_cost = "number", death_cost = "number",
              inf_cost = "number", policy = "policy")),
  evaluate_adaptive = list(
    valid = c(list(policy = policy_N3), path_model,
              list(start_time = 2, vac_cost = 1, death_cost = 5, inf_cost = 1, mc_reps = 2,
                   conditional = FALSE, method = "montecarlo", threads = 1, model = NULL,
                   latent_rate = NULL, E0 = 0, contacts = NULL)),
    kinds = c(policy = "policy", path_kinds, start_time = "whole", vac_cost = "number",
              death_cost = "number", inf_cost = "number", mc_reps = "positive count",
              conditional = "flag", method = "method", threads = "positive count",
              latent_rate = "latent rate", E0 = "count", contacts = "contacts")),
  replicate_epidemics = list(
    valid = c(list(n = 2), path_model),
    forwarded = names(path_model),
    # The arguments of the paths are checked here once, not by
    # simulate_epidemic(): they join the table too.
    kinds = c(n = "positive count", path_kinds)),
  evaluate_policies = list(
    valid = list(S0 = 20, I0 = 2, T = 5, trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
                 death_rate = 0.05, vac_fracs = 0.1, stop_threshs = c(0, 5), start_time = 2,
                 vac_cost = 1, death_cost = 5, inf_cost = 1, mc_reps = 2, conditional = FALSE,
                 method = "montecarlo", threads = 1, model = NULL, latent_rate = NULL, E0 = 0,
                 contacts = NULL),
    kinds = c(S0 = "count", I0 = "count", T = "positive count", trans_rate = "rate",
              dispersion = "dispersion", recov_rate = "recovery rate", death_rate = "rate",
              vac_fracs = "fractions", stop_threshs = "thresholds", start_time = "whole",
              vac_cost = "number", death_cost = "number", inf_cost = "number",
              mc_reps = "positive count", conditional = "flag", method = "method",
              threads = "positive count", latent_rate = "latent rate", E0 = "count",
              contacts = "contacts")),
  chain_policy = list(
    valid = list(N = 3, trans_rate = 0.8, dispersion = 1.5, recov_rate = 0.6, death_rate = 0.1,
                 vac_cost = 0.1, death_cost = 20, inf_cost = 1, max_vac = Inf, threads = 1,
                 model = NULL, latent_rate = NULL),
    kinds = c(N = "population", trans_rate = "rate", dispersion = "dispersion", recov_rate = "recovery rate",
              death_rate = "rate", vac_cost = "number", death_cost = "number",
              inf_cost = "number", max_vac = "capacity", threads = "positive count",
              latent_rate = "latent rate")),
  is_epidemic = list(
    valid = list(x = c(1, 2, 3)),
    kinds = c(x = "path")),
  optimal_policy = list(
    valid = list(N = 3, trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.6,
                 vac_death_prob = 0.001, inf_cost = 1, vac_cost = 0.1, death_cost = 20,
                 thresh = 1e300, mcits = 10, max_mcits = 10, maxiter = 1, Vstart = NULL,
                 method = "montecarlo", threads = 1, progress = FALSE, model = NULL),
    kinds = c(N = "population", trans_rate = "rate", dispersion = "dispersion", death_rate = "rate",
              recov_rate = "recovery rate", vac_death_prob = "probability", inf_cost = "rate",
              vac_cost = "rate", death_cost = "rate", thresh = "rate", mcits = "samples",
              max_mcits = "positive count", maxiter = "count", Vstart = "values of N = 3",
              method = "method", threads = "threads", progress = "flag")),
  fit_epidemic = list(
    valid = list(data = fit_records, S0 = NULL, I0 = NULL, fixed = list(), bounds = list(),
                 start = list(), threads = 1, E0 = 0, contacts = NULL),
    kinds = c(data = "data frame", fixed = "fixed", bounds = "bounds", start = "start",
              threads = "threads", contacts = "contacts")),
  fit_epidemic_to_cases = list(
    fun = "fit_epidemic",
    # Without the start in its attributes, the counts need S0 and I0.
    valid = list(data = structure(case_counts(fit_records), S0 = NULL, I0 = NULL),
                 S0 = 10, I0 = 2,
                 fixed = list(recov_rate = 0.3)),
    kinds = c(S0 = "count", I0 = "count")),
  fit_epidemic_to_onsets = list(
    fun = "fit_epidemic",
    valid = list(data = structure(case_counts(fit_records), S0 = NULL, I0 = NULL),
                 S0 = 10, I0 = 2, E0 = 1,
                 fixed = list(recov_rate = 0.3, latent_rate = 0.5)),
    kinds = c(S0 = "count", I0 = "count", E0 = "count")),
  case_counts = list(
    valid = list(x = fit_records, deaths = TRUE, reporting = 1),
    # The methods take the rest.
    forwarded = c("deaths", "reporting"),
    kinds = c(x = "data frame", deaths = "flag", reporting = "probability")),
  prevalence_counts = list(
    valid = list(path = fit_records, reporting = 1, deaths = TRUE),
    kinds = c(path = "data frame", reporting = "probability", deaths = "flag")),
  case_counts_of_a_line_list = list(
    fun = "case_counts",
    valid = list(x = line_list, onset = "onset", death = "died", population = 20,
                 index = NULL, end = NULL, zero = "none"),
    kinds = c(x = "data frame", onset = "column", death = "column",
              population = "positive count", index = "index", end = "end", zero = "method")),
  case_counts_of_a_table_of_cases = list(
    fun = "case_counts",
    valid = list(x = transform(line_list, cases = 2), onset = "onset", population = 20,
                 count = "cases"),
    kinds = c(count = "column")),
  model_rates = list(
    valid = list(model = list(trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
                              death_rate = 0)),
    kinds = c(model = "model")),
  tivra_model = list(
    valid = list(trans_rate = 0.1, dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                 latent_rate = NULL, contacts = NULL, vac_cost = 1, death_cost = 5,
                 inf_cost = 1, vac_death_prob = 0, S0 = 20, I0 = 2, E0 = NULL),
    kinds = c(trans_rate = "rate", dispersion = "dispersion", recov_rate = "recovery rate",
              death_rate = "rate", latent_rate = "latent rate", contacts = "contacts",
              vac_cost = "optional number", death_cost = "optional number",
              inf_cost = "optional number", vac_death_prob = "optional probability",
              S0 = "optional count", I0 = "optional count", E0 = "exposed")),
  draw_parameters = list(
    valid = list(fit = fit_epidemic(fit_records), n = 2, method = "normal"),
    kinds = c(fit = "data frame", n = "positive count", method = "method")),
  infected_distribution = list(
    valid = list(fit = fit_epidemic(case_counts(fit_records), fixed = list(recov_rate = 0.3)),
                 data = NULL, S0 = NULL, I0 = NULL, at = "last", threads = 1),
    kinds = c(fit = "model", at = "method", threads = "threads")),
  recommend_vaccination = list(
    valid = list(fit = fit_epidemic(fit_records), data = NULL, vac_cost = 1, death_cost = 10,
                 inf_cost = 1, N = NULL, max_vac = Inf, policy = NULL, threads = 1,
                 S0 = NULL, I0 = NULL, trans_rate = NULL, dispersion = NULL,
                 recov_rate = NULL, death_rate = NULL, model = NULL, I = NULL, S = NULL,
                 infected = NULL, latent_rate = NULL, E = NULL, tolerance = 0.01),
    kinds = c(fit = "model", vac_cost = "number", death_cost = "number",
              inf_cost = "number", max_vac = "capacity", policy = "policy",
              threads = "threads", latent_rate = "latent rate", E = "exposed",
              tolerance = "probability")),
  recommend_vaccination_from_rates = list(
    fun = "recommend_vaccination",
    valid = list(vac_cost = 1, death_cost = 10, inf_cost = 1, threads = 1, trans_rate = 0.1,
                 dispersion = 1, recov_rate = 0.3, death_rate = 0.05, I = 2, S = 10),
    kinds = c(trans_rate = "rate", dispersion = "dispersion", recov_rate = "recovery rate",
              death_rate = "rate", I = "count", S = "count")),
  recommend_vaccination_from_a_distribution = list(
    fun = "recommend_vaccination",
    valid = list(vac_cost = 1, death_cost = 10, inf_cost = 1, threads = 1,
                 model = list(trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
                              death_rate = 0.05),
                 infected = c(0.2, 0.5, 0.3), S = 10),
    kinds = c(model = "model", infected = "distribution"))
)

not_a_number <- list(text = "1", list = list(1), factor = factor(1), null = NULL,
                     logical = TRUE, complex = 1i, date = Sys.Date())
not_a_scalar <- c(not_a_number,
                  list(`NA` = NA, NA_real = NA_real_, `NaN` = NaN, `Inf` = Inf, `-Inf` = -Inf,
                       empty = numeric(0), pair = c(1, 2)))
bad_counts <- list(negative = -1, fraction = 1.5, `2^31` = 2^31, `1e10` = 1e10)
bad_vector <- list(text = "0", list = list(0), factor = factor(0), logical = TRUE,
                   `NA` = c(0, NA), `NaN` = c(0, NaN), `Inf` = c(0, Inf))

hostile <- list(
  contacts = list(text = "x", number = 0.5, `no from` = list(factor = 1),
                  `other names` = list(from = 2, size = 1)),
  `data frame` = list(text = "x", number = 1, null = NULL, `empty list` = list(),
                      matrix = matrix(1, 2, 2)),
  fixed = list(text = "x", number = 1, unnamed = list(1), unknown = list(beta = 1),
               twice = list(trans_rate = 1, trans_rate = 2)),
  model = list(text = "x", number = 1, `missing rates` = list(trans_rate = 0.1),
               `negative rate` = list(trans_rate = -1, dispersion = 1, recov_rate = 0.3,
                                      death_rate = 0),
               `no exits` = list(trans_rate = 0.1, dispersion = 1, recov_rate = 0,
                                 death_rate = 0)),
  count = c(not_a_scalar, bad_counts),
  capacity = c(not_a_scalar[names(not_a_scalar) != "Inf"], bad_counts),
  `positive count` = c(not_a_scalar, bad_counts, list(zero = 0)),
  threads = c(not_a_scalar, bad_counts, list(zero = 0, `1025` = 1025)),
  samples = c(not_a_scalar, bad_counts, list(zero = 0, `above max_mcits` = 11)),
  population = c(not_a_scalar, bad_counts, list(`46340` = 46340)),
  whole = c(not_a_scalar, list(fraction = 1.5, `2^31` = 2^31, `-2^31` = -2^31)),
  rate = c(not_a_scalar, list(negative = -0.1)),
  # NULL is the model without a latent class, Inf a latent period of one step.
  `latent rate` = c(not_a_scalar[!names(not_a_scalar) %in% c("null", "Inf")],
                    list(zero = 0, negative = -0.1)),
  # NULL is no exposed given, as without a latent class.
  exposed = c(not_a_scalar[names(not_a_scalar) != "null"], bad_counts),
  # Inf is the limit in which every infected leaves after one step.
  `recovery rate` = c(not_a_scalar[names(not_a_scalar) != "Inf"], list(negative = -0.1)),
  # Beyond 1e4 the contact probability loses accuracy; at 1e17 it is 0.  Inf
  # is the Poisson limit.
  dispersion = c(not_a_scalar[names(not_a_scalar) != "Inf"],
                 list(negative = -0.1, `1e5` = 1e5, `1e17` = 1e17, `1e300` = 1e300)),
  bounds = list(text = "x", number = 1, unknown = list(beta = c(0, 1)),
                `one end` = list(trans_rate = 1), reversed = list(trans_rate = c(1, 0)),
                `NA end` = list(trans_rate = c(NA, 1)), negative = list(trans_rate = c(-1, 1))),
  start = list(text = "x", unknown = list(beta = 1), zero = list(trans_rate = 0),
               `Inf` = list(trans_rate = Inf), pair = list(trans_rate = c(1, 2))),
  probability = c(not_a_scalar, list(negative = -0.1, `above 1` = 1.1)),
  number = not_a_scalar,
  # NULL leaves a field of a model out.
  `optional number` = not_a_scalar[names(not_a_scalar) != "null"],
  `optional count` = c(not_a_scalar[names(not_a_scalar) != "null"], bad_counts),
  `optional probability` = c(not_a_scalar[names(not_a_scalar) != "null"],
                             list(negative = -0.1, `above 1` = 1.1)),
  flag = list(`NA` = NA, number = 1, text = "TRUE", pair = c(TRUE, FALSE), empty = logical(0),
              null = NULL, list = list(TRUE)),
  fractions = c(bad_vector, list(null = NULL, empty = numeric(0), negative = c(0.1, -0.2),
                                 `above 1` = c(0.1, 1.5))),
  thresholds = c(bad_vector, list(null = NULL, empty = numeric(0), negative = c(1, -1),
                                  fraction = c(1, 1.5), `2^31` = c(1, 2^31))),
  path = c(bad_vector, list(null = NULL, fraction = c(1, 1.5), `2^31` = c(1, 2^31),
                            `-2^31` = c(1, -2^31))),
  `values of N = 3` = c(bad_vector, list(
    empty = numeric(0), `15 values` = numeric(15), `17 values` = numeric(17),
    `3 x 3` = matrix(0, 3, 3), `4 x 5` = matrix(0, 4, 5), `text matrix` = matrix("0", 4, 4),
    `NA in a matrix` = matrix(c(0, NA), 4, 4), `Inf in 16` = c(numeric(15), Inf))),
  column = list(text = "onset date", number = 1, `NA` = NA_character_, empty = character(0),
                pair = c("onset", "died"), list = list("onset"), `not a date` = "id"),
  index = list(text = "2024-03-01", zero = 0, negative = -1, fraction = 1.5, `NA` = NA,
               `more than the cases` = 8, pair = c(1, 2), factor = factor(1),
               `splits a day` = 3, `before the first onset` = as.Date("2024-02-01"),
               `on the last day` = as.Date("2024-03-10"), `NA date` = as.Date(NA)),
  end = list(text = "2024-03-10", number = 10, `NA date` = as.Date(NA),
             `before the index cases` = as.Date("2024-02-01"),
             `the index day` = as.Date("2024-03-01"), pair = as.Date("2024-03-01") + 9:10),
  distribution = list(text = "0.5", null = NULL, `NA` = c(0.5, NA), negative = c(0.5, -0.1),
                      zeros = c(0, 0), list = list(0.5), matrix = matrix(0.5, 2, 2),
                      `no probability column` = data.frame(I = 1:2),
                      `beyond the grid` = c(numeric(46340), 1)),
  method = list(text = "newton", `NA` = NA_character_, number = 1, empty = character(0),
                pair = c("exact", "montecarlo"), list = list("exact")),
  policy = list(text = "exact", number = 1, list = list(fraction = matrix(0, 4, 4)),
                `a fraction matrix` = matrix(0, 4, 4),
                `no fraction` = structure(list(), class = "tivra_policy"),
                `text fractions` = structure(list(fraction = matrix("0", 4, 4)),
                                             class = "tivra_policy"),
                `not square` = structure(list(fraction = matrix(0, 4, 5)), class = "tivra_policy"),
                `above 1` = structure(list(fraction = matrix(2, 4, 4)), class = "tivra_policy"),
                `NA` = structure(list(fraction = matrix(NA_real_, 4, 4)), class = "tivra_policy"),
                `grid too small` = structure(list(fraction = matrix(0, 2, 2)),
                                             class = "tivra_policy"))
)

test_that("every kind of argument has hostile values", {
  kinds <- unique(unlist(lapply(robust_functions, `[[`, "kinds")))
  expect_true(all(kinds %in% names(hostile)))
})

test_that("hostile arguments stop every exported function with a message naming them", {
  for (row in names(robust_functions)) {
    row_spec <- robust_functions[[row]]
    fun <- if (is.null(row_spec$fun)) row else row_spec$fun
    # A function's own row covers all its arguments; a second row only some.
    # Arguments passed on through `...` are tested where they are taken.
    formal_names <- setdiff(names(formals(get(fun, asNamespace("tivra")))), "...")
    if (is.null(row_spec$fun)) {
      expect_setequal(setdiff(names(row_spec$valid), row_spec$forwarded), formal_names)
    }
    for (arg in names(row_spec$kinds)) {
      values <- hostile[[row_spec$kinds[[arg]]]]
      for (label in names(values)) {
        args <- row_spec$valid
        args[arg] <- list(values[[label]])
        call_label <- sprintf("%s(%s = <%s>)", fun, arg, label)
        err <- expect_error(do.call(fun, args), sprintf("`%s`", arg), fixed = TRUE,
                            class = "tivra_argument_error", label = call_label)
        # A rule between two arguments may name the other one.
        expect_true(err$argument %in% names(row_spec$valid) &&
                      grepl(sprintf("`%s`", err$argument), conditionMessage(err), fixed = TRUE),
                    label = call_label)
      }
    }
  }
})

test_that("the valid rows of the table run", {
  for (row in names(robust_functions)) {
    row_spec <- robust_functions[[row]]
    fun <- if (is.null(row_spec$fun)) row else row_spec$fun
    expect_no_error(capture.output(do.call(fun, row_spec$valid)))
  }
})

test_that("a grid over a huge T needs no memory that grows with T", {
  skip_on_os("windows")
  skip_if(system2("sh", c("-c", shQuote("ulimit -v 1500000")), stdout = FALSE,
                  stderr = FALSE) != 0, "the shell cannot limit virtual memory")
  attempt <- function() {
    lapply(c(200, 2e9), function(T) {
      set.seed(2)
      grid <- evaluate_policies(10, 1, T, 0.1, 1, 0.3, 0.05, 0.1, 0, mc_reps = 50)
      list(unclass(grid)[, ], attr(grid, "std_error"))
    })
  }
  run <- run_with_stdout(attempt, ulimit_kb = 1500000L)
  expect_identical(run$value[[2]], run$value[[1]])
})

test_that("the bridge of optimal_policy refuses what would take the core off its grid", {
  rates <- list(trans_rate = 0.8, dispersion = 1.5, death_rate = 0.1, recov_rate = 0.6,
                vac_death_prob = 0, inf_cost = 1, vac_cost = 0.1, death_cost = 20)
  bridge <- function(N = 3L, model = rates, thresh = 1,
                     mcits = c(10L, 10L), maxiter = 1L, Vstart = NULL, progress = FALSE) {
    .Call("optimal_policy_call", N, model, thresh, mcits, maxiter, Vstart, progress,
          PACKAGE = "tivra")
  }
  expect_error(bridge(N = -1L), "`N`")
  expect_error(bridge(N = 3), "`N`")
  expect_error(bridge(model = c(0.8, 1.5, 0.1, 0.6, 0, 1, 0.1, 20)), "`model` must be a named list")
  expect_error(bridge(model = rates[-5]), "`model` has no `vac_death_prob`")
  expect_error(bridge(model = replace(rates, "death_rate", list(c(0.1, 0.2)))),
               "`model\\$death_rate` must be a single number")
  expect_error(bridge(model = replace(rates, "inf_cost", "1")),
               "`model\\$inf_cost` must be a single number")
  expect_error(bridge(mcits = 10L), "`mcits`")
  expect_error(bridge(maxiter = 1), "`maxiter`")
  expect_error(bridge(Vstart = double(15)), "`Vstart`")
  expect_error(bridge(thresh = c(1, 2)), "`thresh`")
  expect_error(bridge(progress = NA_integer_), "`progress`")
  # A sample count the core refuses comes back as iterations -1 and no grids.
  refused <- bridge(mcits = c(20L, 10L))
  expect_identical(refused$iterations, -1L)
  expect_null(refused$value)
})

test_that("the bridge of evaluate_policies refuses vectors of the wrong type", {
  rates <- list(trans_rate = 0.1, dispersion = 1, recov_rate = 0.3, death_rate = 0.05,
                vac_cost = 1, death_cost = 1, inf_cost = 1)
  bridge <- function(S0 = 10L, T = 5L, vac_fracs = 0, stop_threshs = 0L, mc_reps = 1L,
                     model = rates) {
    .Call("rule_grid_call", c(S0, 1L, T, mc_reps, 1L, 1L), model, vac_fracs, stop_threshs,
          PACKAGE = "tivra")
  }
  expect_identical(bridge()$outcome, "done")
  expect_error(bridge(S0 = 10), "`counts` must be an integer vector of 6 elements")
  expect_error(bridge(T = c(5L, 6L)), "`counts` must be an integer vector of 6 elements")
  expect_error(bridge(model = rates[-1]), "`model` has no `trans_rate`")
  expect_error(bridge(vac_fracs = 0L), "`vac_fracs` must be double")
  expect_error(bridge(stop_threshs = 0), "`stop_threshs` integer")
})

# Real outbreak data in the wrong form, as a new user brings them: each stops
# with a message that names the argument or column, the rule and the value,
# and where the data are in the wrong form the forms accepted.
daily <- case_counts(line_list, onset = "onset", death = "died", population = 20)
daily_with <- function(column, value) {
  daily[[column]] <- value
  daily
}
real_data_mistakes <- list(
  `a Date time column` = list(
    quote(fit_epidemic(data.frame(time = as.Date("1978-01-22") + 0:3, infections = 1),
                       S0 = 760, I0 = 3, fixed = list(death_rate = 0))),
    "`data` column `time` must hold step numbers .* not dates \\(class Date\\): put the dates in a column `date`"),
  `a line list given to the fit` = list(
    quote(fit_epidemic(line_list)),
    "`data` has no column `infections` \\(its columns are `id`, `onset`, `died`\\).*a line list .* case_counts\\(x, onset = , population = \\)"),
  `prevalence counts given to the fit` = list(
    quote(fit_epidemic(data.frame(date = as.Date("1978-01-22") + 0:2, in_bed = c(3, 8, 26)))),
    "no column `infections`.*Counts of the people ill on each day \\(prevalence\\) are no new infections"),
  `a line list without its onset column named` = list(
    quote(case_counts(line_list)),
    "`x` lacks the columns `time`, `S`, `I`, .* name its column of onset dates in `onset`.*from the columns `id`, `onset`, `died`"),
  `a frame without the columns of records` = list(
    quote(case_counts(data.frame(time = 0:2, S = c(5, 4, 4), I = 1))),
    "`x` lacks the columns `recoveries`, `deaths`, `vaccinations` of complete records"),
  `a count table without its start` = list(
    quote(fit_epidemic(data.frame(infections = c(2, 3, 1)))),
    "Case counts need their start: give `S0` and `I0`.*case_counts\\(\\) sets both, from a line list and its `population`"),
  `counts impossible without initial infecteds` = list(
    quote(fit_epidemic(data.frame(infections = c(0, 3, 1)), S0 = 50, I0 = 0,
                       fixed = list(death_rate = 0))),
    "`I0` is 0, but `data` row 2 counts 3 new infections.*at least 1"),
  `an empty data frame` = list(
    quote(fit_epidemic(data.frame())),
    "`data` is an empty data frame \\(0 rows, 0 columns\\); it must hold case counts"),
  `an empty data frame of counts` = list(
    quote(infected_distribution(list(trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
                                     death_rate = 0), data = daily[0, ], S0 = 10, I0 = 1)),
    "`data` is an empty data frame \\(0 rows, 4 columns\\)"),
  `new infections with trans_rate = 0` = list(
    quote(infected_distribution(list(trans_rate = 0, dispersion = 1, recov_rate = 0.3,
                                     death_rate = 0.05), data = daily)),
    "`data` are impossible under the rates given \\(trans_rate = 0, .*\\): step 2 \\(2024-03-03\\), with 1 new infection, 0 deaths, cannot happen: with `trans_rate` = 0 nobody is infected"),
  `a missing date` = list(
    quote(fit_epidemic(daily_with("date", replace(daily$date, 3, NA)))),
    "`data` row 3, column `date`: the date is missing \\(NA\\)"),
  `a day left out` = list(
    quote(fit_epidemic(daily[-4, ])),
    "`data` row 4, column `date`: the date goes from 2024-03-04 to 2024-03-06.*fill the days without cases with zero counts"),
  `dates as text` = list(
    quote(fit_epidemic(daily_with("date", format(daily$date)))),
    "`data` column `date` must hold dates of class Date, not text; convert it with as.Date\\(\\)"),
  `counts as text` = list(
    quote(fit_epidemic(daily_with("infections", format(daily$infections)))),
    "`data` column `infections` must hold counts \\(whole numbers at least 0\\), not text"),
  `onsets as text` = list(
    quote(case_counts(transform(line_list, onset = format(onset, "%d.%m.%Y")),
                      onset = "onset", population = 20)),
    "`x` row 1, column `onset` \\(`onset`\\): \"01.03.2024\" is not a date written YYYY-MM-DD; convert the column with as.Date\\(\\)"),
  `no case with its onset` = list(
    quote(case_counts(transform(line_list, onset = as.Date(NA)), onset = "onset",
                      population = 20)),
    "`x` column `onset` gives no onset: 7 rows with no value \\(NA\\)"),
  `a death before its onset` = list(
    quote(case_counts(transform(line_list, died = replace(died, 5, as.Date("2024-03-02"))),
                      onset = "onset", death = "died", population = 20)),
    "`x` row 5, column `died`: the death \\(2024-03-02\\) comes before the onset \\(2024-03-06\\)"),
  `a population smaller than the cases` = list(
    quote(case_counts(line_list, onset = "onset", population = 5)),
    "`population` must be at least the 7 cases of `x` .*, not 5"),
  `index cases that split a day` = list(
    quote(case_counts(line_list, onset = "onset", population = 20, index = 3)),
    "`index` \\(3\\) must take whole days of onsets: 4 cases have their onset by 2024-03-04"),
  `a fit far beyond the machine` = list(
    quote(fit_epidemic(data.frame(infections = c(rep(2, 5000), rep(0, 5000))), S0 = 20000,
                       I0 = 1, fixed = list(death_rate = 0))),
    "fit_epidemic\\(\\) would need about 3.33e\\+11 terms of the forward algorithm per pass over the 10000 steps .* the most it takes is 1e\\+10 \\(option `tivra.max_forward_terms`\\)"),
  `a distribution far beyond the machine` = list(
    quote(infected_distribution(list(trans_rate = 1e-4, dispersion = 1, recov_rate = 0.3,
                                     death_rate = 0),
                                data = data.frame(infections = c(rep(2, 5000), rep(0, 5000))),
                                S0 = 20000, I0 = 1)),
    "infected_distribution\\(\\) would need about 3.33e\\+11 terms .* in its one pass")
)

test_that("real data in the wrong form stop with what is wrong and what is expected", {
  for (label in names(real_data_mistakes)) {
    mistake <- real_data_mistakes[[label]]
    expect_error(eval(mistake[[1]]), mistake[[2]], label = label)
  }
  # A refusal before any work is caught by its class.
  refused <- tryCatch(eval(real_data_mistakes[["a fit far beyond the machine"]][[1]]),
                      tivra_too_large = function(e) "refused")
  expect_identical(refused, "refused")
})

# Calls whose arguments clash or name what does not exist: each stops with
# a classed error naming the argument.
rates_list <- list(trans_rate = 0.1, dispersion = 1, recov_rate = 0.3, death_rate = 0.05)
argument_mistakes <- list(
  `an unknown name in fixed` = list(
    quote(fit_epidemic(daily, fixed = list(death_rate = 0, beta = 1))), "fixed",
    "`fixed` names `beta`, which is no parameter of the fit; the parameters are `trans_rate`,"),
  `an unnamed start` = list(
    quote(fit_epidemic(daily, fixed = list(death_rate = 0), start = list(0.1))), "start",
    "`start` must be a named list; element 1 has no name"),
  `a name twice in start` = list(
    quote(fit_epidemic(daily, fixed = list(death_rate = 0),
                       start = list(trans_rate = 0.1, trans_rate = 0.2))), "start",
    "`start` names `trans_rate` more than once"),
  `reversed bounds` = list(
    quote(fit_epidemic(daily, fixed = list(death_rate = 0),
                       bounds = list(trans_rate = c(1, 0.1)))), "bounds",
    "`bounds\\$trans_rate` is c\\(1, 0.1\\), its lower end above its upper end"),
  `a start beyond the largest finite dispersion` = list(
    quote(fit_epidemic(daily, fixed = list(death_rate = 0), start = list(dispersion = 2e4))),
    "start", "`start\\$dispersion` must be between 0 and 10000, not 20000"),
  `S0 with records` = list(
    quote(fit_epidemic(fit_records, S0 = 10)), "S0",
    "`S0` and `I0` are read from complete records"),
  `S0 with records for the distribution` = list(
    quote(infected_distribution(rates_list, data = fit_records, S0 = 10)), "S0",
    "`S0` and `I0` are read from complete records"),
  `an unknown rate in a list` = list(
    quote(infected_distribution(c(rates_list, latent = 0.3), data = daily)), "fit",
    "`fit` as a list holds `latent`, which infected_distribution\\(\\) does not take"),
  `E0 without a latent rate` = list(
    quote(infected_distribution(c(rates_list, E0 = 2), data = daily)), "fit",
    "`fit\\$E0` goes with `fit\\$latent_rate`"),
  `a latent rate with reporting` = list(
    quote(infected_distribution(c(rates_list, latent_rate = 0.3, reporting = 0.5),
                                data = daily)), "fit",
    "`fit` holds both `latent_rate` and `reporting`"),
  `no paths to simulate` = list(
    quote(simulate(fit_epidemic(fit_records, fixed = list(dispersion = 1)), nsim = 0)),
    "nsim", "`nsim` must be a whole number between 1 and 2147483647, not 0"),
  `a parameter twice in parm` = list(
    quote(confint(fit_epidemic(fit_records, fixed = list(dispersion = 1)), parm = c(1, 1))),
    "parm", "`parm` must name each parameter at most once; `trans_rate` is repeated"),
  `a map the policy plot cannot draw` = list(
    quote(plot(policy_N3, which = "bogus")), "which",
    "`which` must be one of \"fraction\", \"value\", \"number\", not \"bogus\""),
  `E0 for a sweep of chains without a latent class` = list(
    quote(tivra:::policy_state(list(N = 5, E0 = 1))), "E0", "`E0` goes with `latent_rate`")
)

test_that("clashing or unknown arguments stop with a classed error naming the argument", {
  for (label in names(argument_mistakes)) {
    mistake <- argument_mistakes[[label]]
    err <- expect_error(eval(mistake[[1]]), mistake[[3]], class = "tivra_argument_error",
                        label = label)
    expect_identical(err$argument, mistake[[2]], label = label)
  }
})

test_that("a sweep row with more infecteds than its population bound says so", {
  expect_warning(sw <- sweep_scenarios(data.frame(N = 3, I0 = 5), what = "chain",
                                       trans_rate = 0.1, dispersion = 1, recov_rate = 0.3,
                                       death_rate = 0.05, vac_cost = 1, death_cost = 1,
                                       inf_cost = 1, threads = 1),
                 "1 of 1 scenarios failed")
  expect_identical(sw$error, "`I0` must be a whole number between 0 and 3, not 5.")
})
