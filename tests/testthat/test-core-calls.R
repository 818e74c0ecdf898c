# The bridges that take the model as one named list, against the .C
# routines that take every number by pointer: the same draws, the same bits.

bridge_rates <- list(trans_rate = 0.12, dispersion = 1.5, recov_rate = 0.3, death_rate = 0.05,
                     vac_cost = 0.2, death_cost = 30, inf_cost = 1)

# A route through .C and one through the bridge, run from the same seed.
same_draws <- function(seed, f) {
  set.seed(seed)
  quietly(f())
}

# The value of `expr` without the line the rule grid prints when an
# epidemic is unlikely.
quietly <- function(expr) {
  out <- NULL
  utils::capture.output(out <- expr)
  out
}

by_pointer <- function(rates) {
  with(rates, list(as.double(trans_rate), as.double(dispersion), as.double(recov_rate),
                   as.double(death_rate), as.double(vac_cost), as.double(death_cost),
                   as.double(inf_cost)))
}

test_that("the rule grid's bridge gives the bits of RVarStopTimePolicy", {
  cases <- data.frame(S0 = c(20L, 40L), I0 = c(2L, 1L), T = c(15L, 30L),
                      mc_reps = c(50L, 20L), unconditional = c(0L, 1L),
                      start_time = c(1L, 4L))
  fracs <- c(0, 0.1, 0.4)
  threshs <- c(0L, 5L)
  for (k in seq_len(nrow(cases))) {
    case <- cases[k, ]
    via_c <- same_draws(k, function() {
      do.call(.C, c(list("RVarStopTimePolicy", case$S0, case$I0, case$T),
                    by_pointer(bridge_rates),
                    list(case$mc_reps, fracs, length(fracs), threshs, length(threshs),
                         mean_cost = double(6), case$unconditional, case$start_time,
                         PACKAGE = "tivra")))$mean_cost
    })
    via_call <- same_draws(k, function() {
      .Call("rule_grid_call", with(case, c(S0, I0, T, mc_reps, unconditional, start_time)),
            bridge_rates, fracs, threshs, PACKAGE = "tivra")
    })
    expect_identical(via_call$outcome, "done")
    expect_identical(via_call$mean_cost, via_c, label = sprintf("case %d", k))
  }
})

test_that("the adaptive cost's bridge gives the bits of the .C routines of both policies", {
  N <- 12L
  side <- N + 1L
  fraction <- outer(0:N, 0:N, function(I, S) ifelse(I > 1, 0.25, 0))
  number <- matrix(as.integer(outer(0:N, 0:N, function(I, S) pmin(S, I))), side)
  cases <- list(
    list(routine = "RAdaptivePolicyCost", rule = as.double(t(fraction)), fraction = TRUE),
    list(routine = "RAdaptiveCountCost", rule = as.integer(number), fraction = FALSE))
  counts <- c(S0 = 10L, I0 = 2L, T = 25L, mc_reps = 40L, unconditional = 0L, start_time = 2L)
  for (case in cases) {
    via_c <- same_draws(7, function() {
      do.call(.C, c(list(case$routine, counts[["S0"]], counts[["I0"]], counts[["T"]]),
                    by_pointer(bridge_rates),
                    list(counts[["mc_reps"]], case$rule, N, final_cost = double(40),
                         counts[["unconditional"]], counts[["start_time"]], status = 0L,
                         NAOK = TRUE, PACKAGE = "tivra")))
    })
    via_call <- same_draws(7, function() {
      .Call("adaptive_cost_call", unname(counts), bridge_rates,
            if (case$fraction) case$rule, if (!case$fraction) case$rule, N, PACKAGE = "tivra")
    })
    expect_identical(via_c$status, 0L)
    expect_identical(via_call$outcome, "done")
    expect_identical(via_call$final_cost, via_c$final_cost, label = case$routine)
  }
  expect_error(.Call("adaptive_cost_call", unname(counts), bridge_rates, NULL, NULL, N,
                     PACKAGE = "tivra"), "one of `fraction` and `number`")
})

test_that("the epidemic check's bridge answers as Repicheck", {
  paths <- list(integer(), 5L, c(5L, 6L, 4L, 7L), c(5L, 6L, 5L, 5L), c(0L, 1L, 1L),
                c(3L, 2L, 1L))
  for (x in paths) {
    via_c <- .C("Repicheck", x, length(x), result = 0L, PACKAGE = "tivra")$result == 1L
    via_call <- .Call("epicheck_call", x, PACKAGE = "tivra")
    expect_identical(via_call, list(epidemic = via_c, outcome = "done"),
                     label = paste(x, collapse = " "))
  }
  expect_error(.Call("epicheck_call", c(5, 6), PACKAGE = "tivra"), "`x` must be an integer")
})

test_that("the model reaches the core by its names, in any order", {
  policy <- function(model) {
    .Call("chain_policy_call", 15L, model, 15L, 1L, 1L, PACKAGE = "tivra")
  }
  straight <- policy(tivra:::core_model(bridge_rates))
  expect_identical(straight$outcome, "done")
  # Reversed, with integer costs and a field no chain engine reads.
  shuffled <- rev(bridge_rates)
  shuffled$death_cost <- 30L
  shuffled$vac_death_prob <- 0.5
  expect_identical(policy(shuffled), straight)
  expect_error(policy(bridge_rates[-3]), "`model` has no `recov_rate`")
  expect_error(policy(unlist(bridge_rates)), "`model` must be a named list")
  expect_error(policy(replace(bridge_rates, "dispersion", list(NULL))),
               "`model` has no `dispersion`")
  # The latent chain needs its rate and says so.
  expect_error(.Call("latent_chain_policy_call", 4L, bridge_rates, 4L, 1L, 1L,
                     PACKAGE = "tivra"), "`model` has no `latent_rate`")
})

test_that("core_model() keeps the core's fields as doubles and lets `...` replace one", {
  model <- c(bridge_rates, list(S0 = 10L, latent_rate = 2, vac_death_prob = 1e-3))
  model$inf_cost <- 1L
  got <- tivra:::core_model(model, latent_rate = 0.5)
  expect_identical(names(got), c(names(bridge_rates), "vac_death_prob", "latent_rate"))
  expect_identical(got$inf_cost, 1)
  expect_identical(got$latent_rate, 0.5)
  expect_null(tivra:::core_model(bridge_rates)$vac_death_prob)
})

test_that("every bridge that takes the model reads it by name and refuses one it cannot read", {
  full <- c(bridge_rates, list(latent_rate = 0.5, vac_death_prob = 0))
  start <- c(5L, 1L, 5L, 1L, 0L)
  latent_counts <- c(10L, 1L, 1L, 5L, 2L, 1L, 1L)
  # Each bridge with arguments it accepts, the model (always the second)
  # left NULL, and the field beyond the seven that it needs.
  bridges <- list(
    list("chain_policy_call", 4L, NULL, 4L, 1L, 1L),
    list("chain_policy_scan_call", 4L, NULL, 4L, 1L, 1L),
    list("chain_action_costs_call", 4L, NULL, double(25), 2L, 1L, 4L, 1L, 1L),
    list("exact_grid_call", start, NULL, 0, 0L, 1L, 1L),
    list("exact_count_call", start, NULL, integer(49), 1L, 1L),
    list("exact_by_step_call", start, NULL, 0, 0L, NULL, 1L, 0.1, 1L, 1L),
    list("latent_chain_policy_call", 3L, NULL, 3L, 1L, 1L, needs = "latent_rate"),
    list("latent_action_costs_call", 3L, NULL, double(64), c(1L, 1L, 1L), 3L, 1L,
         needs = "latent_rate"),
    list("latent_exact_call", c(3L, 1L, 1L, 5L, 1L, 0L), NULL, NULL, NULL, 0, 0L, 1L, 1L,
         needs = "latent_rate"),
    list("optimal_policy_call", 3L, NULL, 1, c(10L, 10L), 1L, NULL, FALSE,
         needs = "vac_death_prob"),
    list("exact_policy_call", 3L, NULL, 1L, needs = "vac_death_prob"),
    list("simulate_epidemics_call", c(1L, 10L, 1L, 5L, 0L, 1L), NULL, 0, NULL, NULL, 0L),
    list("latent_paths_call", c(1L, 10L, 1L, 1L, 5L, 0L, 1L), NULL, 0, NULL, NULL, NULL, 0L,
         needs = "latent_rate"),
    list("paths_by_step_call", c(1L, 10L, 1L, 1L, 5L, 0L, 1L), NULL, 0, NULL, NULL, NULL, 0L,
         rep(0.1, 5), needs = "latent_rate"),
    list("rule_grid_call", c(10L, 1L, 5L, 2L, 1L, 1L), NULL, 0, 0L),
    list("latent_rule_grid_call", latent_counts, NULL, 0, 0L, needs = "latent_rate"),
    list("rule_grid_by_step_call", latent_counts, NULL, 0, 0L, rep(0.1, 5),
         needs = "latent_rate"),
    list("adaptive_cost_call", c(10L, 1L, 5L, 2L, 1L, 1L), NULL, NULL, integer(144), 11L),
    list("latent_adaptive_cost_call", latent_counts, NULL, NULL, integer(144), NULL, 11L,
         needs = "latent_rate"),
    list("adaptive_cost_by_step_call", latent_counts, NULL, NULL, integer(144), NULL, 11L,
         rep(0.1, 5), needs = "latent_rate"))
  for (b in bridges) {
    needs <- b$needs
    b$needs <- NULL
    call_with <- function(model) {
      args <- b[-1]
      args[2] <- list(model)
      same_draws(1, function() do.call(.Call, c(list(b[[1]]), args, PACKAGE = "tivra")))
    }
    expect_identical(call_with(full)$outcome, "done", label = b[[1]])
    expect_identical(call_with(rev(full)), call_with(full), label = b[[1]])
    expect_error(call_with(unlist(full)), "`model` must be a named list", info = b[[1]])
    expect_error(call_with(full[-1]), "`model` has no `trans_rate`", info = b[[1]])
    expect_error(call_with(replace(full, "inf_cost", list(c(1, 2)))),
                 "`model\\$inf_cost` must be a single number", info = b[[1]])
    if (!is.null(needs)) {
      expect_error(call_with(full[names(full) != needs]),
                   sprintf("`model` has no `%s`", needs), info = b[[1]])
    }
  }
})

test_that("the forecast's bridge reads each model and plan by name and lays runs out set by set", {
  M <- 6L
  days <- 4L
  start <- matrix(0, M + 1, M + 1)
  start[2, 5] <- 0.5
  start[3, 4] <- 0.5
  models <- list(c(bridge_rates, reporting = 0.5), c(bridge_rates, reporting = 1))
  models[[2]]$trans_rate <- 0.3
  plan <- function(...) {
    modifyList(list(first = -1L, stop_thresh = 0L, start_day = days + 1L,
                    change_day = days + 1L, vac_frac = 0, factor = 1, number = NULL,
                    doses = NULL), list(...))
  }
  plans <- list(plan(), plan(doses = c(1L, 0L, 2L, 0L), change_day = 2L, factor = 0.5),
                plan(vac_frac = 0.25, stop_thresh = 1L, start_day = 2L))
  forecast_of <- function(models, plans, starts = rep(list(as.double(start)), length(models))) {
    .Call("forecast_call", c(M, days, 1L, 0L), models, plans, starts, PACKAGE = "tivra")
  }
  all <- forecast_of(models, plans)
  expect_identical(all$outcome, "done")
  expect_identical(dim(all$laws), c(M + 1L, days, 7L, 6L))
  for (s in seq_along(models)) {
    for (j in seq_along(plans)) {
      one <- forecast_of(models[s], plans[j])
      k <- (s - 1) * length(plans) + j
      label <- sprintf("model %d, plan %d", s, j)
      expect_identical(one$laws[, , , 1], all$laws[, , , k], label = label)
      expect_identical(one$cost[, 1], all$cost[, k], label = label)
      expect_identical(one$over[, 1], all$over[, k], label = label)
    }
  }
  # The sets differ, and so do the plans: the layout is seen.
  expect_false(identical(all$laws[, , , 1], all$laws[, , , 4]))
  expect_false(identical(all$laws[, , , 1], all$laws[, , , 2]))
  expect_identical(forecast_of(lapply(models, rev), lapply(plans, rev)), all)
  refused <- list(
    list(models = list(models[[1]][names(models[[1]]) != "reporting"]),
         message = "`models\\[\\[1\\]\\]` has no `reporting`"),
    list(models = list(models[[1]], models[[2]][-1]),
         message = "`models\\[\\[2\\]\\]` has no `trans_rate`"),
    list(models = list(unlist(models[[1]])),
         message = "`models\\[\\[1\\]\\]` must be a named list"),
    list(plans = list(plan(first = 1)),
         message = "`plans\\[\\[1\\]\\]\\$first` must be a single integer"),
    list(plans = list(plan(), plan(doses = 1:3)),
         message = "`plans\\[\\[2\\]\\]\\$doses` must be NULL or an integer vector of 4"),
    list(plans = list(plan(number = integer(3))),
         message = "`plans\\[\\[1\\]\\]\\$number` must be NULL or an integer vector of 49"),
    list(starts = list(double(3)), message = "`starts\\[\\[1\\]\\]` must be a double"),
    list(plans = list(), message = "a forecast takes 1 to"))
  for (case in refused) {
    args <- list(models = models[1], plans = plans[1], starts = list(as.double(start)))
    given <- case[names(case) != "message"]
    args[names(given)] <- given
    if (!is.null(case$models)) args$starts <- rep(args$starts, length(case$models))
    expect_error(do.call(forecast_of, args), case$message, info = case$message)
  }
  # With a latent class the rate must be there.
  latent_start <- array(0, c(M + 1, M + 1, M + 1))
  latent_start[2, 5, 1] <- 1
  expect_error(.Call("forecast_call", c(M, days, 1L, 1L), models[1], plans[1],
                     list(as.double(latent_start)), PACKAGE = "tivra"),
               "`models\\[\\[1\\]\\]` has no `latent_rate`")
  latent <- .Call("forecast_call", c(M, days, 1L, 1L),
                  list(c(models[[1]], latent_rate = 0.5)), plans[1],
                  list(as.double(latent_start)), PACKAGE = "tivra")
  expect_identical(latent$outcome, "done")
})

test_that("the likelihood's bridges read counts, model and options by name and refuse what they cannot read", {
  rates <- bridge_rates[c("trans_rate", "dispersion", "recov_rate", "death_rate")]
  counts <- list(infections = c(1L, 2L, 0L), deaths = c(0L, 1L, 0L),
                 vaccinations = c(0L, 0L, 1L))
  # Each bridge with arguments it accepts, and which of its counts may be
  # left out.
  bridges <- list(
    list(name = "forward_loglik_call", counts = counts, start = c(10L, 1L, 14L),
         model = rates, options = list(keep = 2L, threads = 1L), optional = "deaths"),
    list(name = "forward_predictive_call", counts = counts, start = c(10L, 1L, 14L),
         model = rates, options = list(probs = c(0.1, 0.9)), optional = "deaths"),
    list(name = "hidden_forward_call",
         counts = list(infections = c(1L, -1L, 0L), infected = NULL, deaths = c(0L, 1L, -1L),
                       vaccinations = c(0L, 0L, 1L)),
         start = c(10L, 1L), model = c(rates, reporting = 0.7),
         options = list(cut = TRUE, threads = 1L, joint = TRUE, margins = TRUE,
                        predictive = TRUE, budget = Inf),
         optional = c("infections", "infected", "deaths")),
    list(name = "latent_forward_call",
         counts = list(onsets = c(1L, 2L, 0L), deaths = c(0L, -1L, 0L),
                       vaccinations = c(0L, 0L, 1L)),
         start = c(10L, 2L, 1L), model = c(rates, latent_rate = 0.5),
         options = list(cut = TRUE, threads = 1L, joint = TRUE, predictive = TRUE),
         optional = "deaths"))
  for (b in bridges) {
    call_with <- function(...) {
      args <- b[c("counts", "start", "model", "options")]
      given <- list(...)
      args[names(given)] <- given
      .Call(b$name, args$counts, args$start, args$model, args$options, PACKAGE = "tivra")
    }
    out <- call_with()
    expect_identical(out$outcome, "done", label = b$name)
    if (!is.null(out$loglik)) expect_true(is.finite(out$loglik), label = b$name)
    # Any order of every list, and costs beside the rates, which no
    # likelihood reads.
    expect_identical(call_with(counts = rev(b$counts), model = rev(c(b$model, bridge_rates[5:7])),
                               options = rev(b$options)), out, label = b$name)
    for (field in names(b$model)) {
      expect_error(call_with(model = b$model[names(b$model) != field]),
                   sprintf("`model` has no `%s`", field), info = b$name)
    }
    for (what in names(b$counts)) {
      # A short vaccinations series is the number of steps, which the
      # others then miss.
      short <- b$counts
      short[[what]] <- c(1L, 0L)
      expect_error(call_with(counts = short), if (what == "vaccinations")
        "integer vector of 2 elements" else
          sprintf("`counts\\$%s` must be .*integer vector of 3 elements", what),
        info = paste(b$name, what))
      if (!what %in% b$optional) {
        expect_error(call_with(counts = b$counts[names(b$counts) != what]),
                     sprintf("`counts\\$%s` must be", what), info = paste(b$name, what))
      }
    }
    for (option in names(b$options)) {
      if (option == "budget") next
      expect_error(call_with(options = b$options[names(b$options) != option]),
                   sprintf("`options\\$%s` must be", option), info = paste(b$name, option))
    }
    expect_error(call_with(start = as.double(b$start)), "`start` must be an integer vector",
                 info = b$name)
    # The rate of every step, when trans_rate changes in time: the same
    # rate throughout is the constant one, and a changed step changes the
    # result; a rate for the wrong number of steps is refused.
    steps <- function(rate) c(b$model, list(trans_rates = rate))
    constant <- call_with(model = steps(rep(rates$trans_rate, 3)))
    changed <- call_with(model = steps(rates$trans_rate * c(1, 3, 1)))
    first <- function(x) if (is.null(x$loglik)) x$infections else x$loglik
    expect_equal(first(constant), first(out), tolerance = 1e-14, label = b$name)
    expect_false(isTRUE(all.equal(first(changed), first(out))), label = b$name)
    expect_error(call_with(model = steps(rep(rates$trans_rate, 2))),
                 "`model\\$trans_rates` must be NULL or a double vector of 3", info = b$name)
  }
  # The hidden pass's switches are TRUE or FALSE, and with none on it gives
  # no law.
  hidden <- bridges[[3]]
  flags <- list(cut = TRUE, threads = 1L, joint = FALSE, margins = FALSE, predictive = FALSE)
  bare <- .Call("hidden_forward_call", hidden$counts, hidden$start, hidden$model, flags,
                PACKAGE = "tivra")
  expect_null(bare$joint)
  expect_null(bare$predictive)
  expect_error(.Call("hidden_forward_call", hidden$counts, hidden$start, hidden$model,
                     replace(flags, "joint", list(1L)), PACKAGE = "tivra"),
               "`options\\$joint` must be TRUE or FALSE")
})
