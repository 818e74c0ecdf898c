village_rates <- list(trans_rate = 0.05, dispersion = 1, recov_rate = 0.3, death_rate = 0.05)
village_costs <- list(vac_cost = 1, death_cost = 50, inf_cost = 2)
village <- do.call(tivra_model, c(village_rates, village_costs, list(S0 = 36, I0 = 4)))

# The call a result records is the only thing that tells the two ways apart.
without_call <- function(x) {
  if (is.list(x) && !is.data.frame(x)) x$call <- NULL
  x
}

test_that("a model gives the results of the arguments it stands for, to the bit", {
  latent <- as_tivra_model(village, latent_rate = 0.5, E0 = 2)
  closing <- as_tivra_model(village, contacts = list(from = 4, factor = 0.5))
  rule <- list(vac_fracs = c(0.1, 0.3), stop_threshs = c(0, 10), start_time = 2)
  pol <- chain_policy(40, 0.05, 1, 0.3, 0.05, 1, 50, 2, threads = 1)
  loose <- c(list(S0 = 36, I0 = 4), village_rates, village_costs)
  cases <- list(
    simulate = list(
      quote(simulate_epidemic(T = 15, vac_frac = 0.2, model = village)),
      quote(do.call(simulate_epidemic, c(loose, list(T = 15, vac_frac = 0.2))))),
    `simulate, latent class` = list(
      quote(simulate_epidemic(T = 15, model = latent)),
      quote(do.call(simulate_epidemic, c(loose, list(T = 15, latent_rate = 0.5, E0 = 2))))),
    `simulate, change points` = list(
      quote(simulate_epidemic(T = 15, model = closing)),
      quote(do.call(simulate_epidemic,
                    c(loose, list(T = 15, contacts = list(from = 4, factor = 0.5)))))),
    `simulate under a policy` = list(
      quote(simulate_epidemic(T = 15, policy = pol, model = village)),
      quote(do.call(simulate_epidemic, c(loose, list(T = 15, policy = pol))))),
    replicate = list(
      quote(replicate_epidemics(4, T = 15, model = latent)),
      quote(do.call(replicate_epidemics,
                    c(list(4), loose, list(T = 15, latent_rate = 0.5, E0 = 2))))),
    `evaluate, Monte Carlo` = list(
      quote(do.call(evaluate_policies, c(list(T = 20, mc_reps = 10, model = village), rule))),
      quote(do.call(evaluate_policies, c(loose, list(T = 20, mc_reps = 10), rule)))),
    `evaluate, exact` = list(
      quote(do.call(evaluate_policies, c(list(T = Inf, method = "exact", threads = 1,
                                              model = village), rule))),
      quote(do.call(evaluate_policies, c(loose, list(T = Inf, method = "exact",
                                                     threads = 1), rule)))),
    `evaluate, exact with a latent class` = list(
      quote(do.call(evaluate_policies, c(list(T = 10, method = "exact", threads = 1,
                                              model = latent), rule))),
      quote(do.call(evaluate_policies, c(loose, list(T = 10, method = "exact", threads = 1,
                                                     latent_rate = 0.5, E0 = 2), rule)))),
    `evaluate a policy, exact` = list(
      quote(evaluate_adaptive(pol, T = Inf, method = "exact", threads = 1, model = village)),
      quote(do.call(evaluate_adaptive, c(list(pol), loose, list(T = Inf, method = "exact",
                                                                threads = 1))))),
    `evaluate a policy, change points` = list(
      quote(evaluate_adaptive(pol, T = 12, mc_reps = 10, model = closing)),
      quote(do.call(evaluate_adaptive, c(list(pol), loose, list(
        T = 12, mc_reps = 10, contacts = list(from = 4, factor = 0.5)))))),
    chain = list(
      quote(chain_policy(40, max_vac = 5, threads = 1, model = village)),
      quote(do.call(chain_policy, c(list(40), village_rates, village_costs,
                                    list(max_vac = 5, threads = 1))))),
    `chain with a latent class` = list(
      quote(chain_policy(12, threads = 1, model = latent)),
      quote(do.call(chain_policy, c(list(12), village_rates, village_costs,
                                    list(latent_rate = 0.5, threads = 1))))),
    `decision model, exact` = list(
      quote(optimal_policy(30, vac_death_prob = 0.01, method = "exact", threads = 1,
                           model = village)),
      quote(do.call(optimal_policy, c(list(30), village_rates[c(1, 2, 4, 3)],
                                      list(0.01, 2, 1, 50, method = "exact", threads = 1))))),
    `decision model, Monte Carlo` = list(
      quote(optimal_policy(6, thresh = 0.1, mcits = 10, max_mcits = 100, progress = FALSE,
                           model = as_tivra_model(village, vac_death_prob = 0.01))),
      quote(do.call(optimal_policy, c(list(6), village_rates[c(1, 2, 4, 3)],
                                      list(0.01, 2, 1, 50, thresh = 0.1, mcits = 10,
                                           max_mcits = 100, progress = FALSE))))),
    recommendation = list(
      quote(recommend_vaccination(model = village, infected = c(0.2, 0.5, 0.3), S = 30,
                                  threads = 1)),
      quote(do.call(recommend_vaccination, c(village_rates, village_costs, list(
        infected = c(0.2, 0.5, 0.3), S = 30, threads = 1))))),
    `recommendation with a latent class` = list(
      quote(recommend_vaccination(model = latent, S = 8, E = 2, I = 1, threads = 1)),
      quote(do.call(recommend_vaccination, c(village_rates, village_costs, list(
        latent_rate = 0.5, S = 8, E = 2, I = 1, threads = 1)))))
  )
  for (label in names(cases)) {
    set.seed(7)
    from_model <- eval(cases[[label]][[1]])
    set.seed(7)
    from_arguments <- eval(cases[[label]][[2]])
    expect_identical(without_call(from_model), without_call(from_arguments), label = label)
  }
})

test_that("a fit or a list as the model stands for its rates, as the model made from it", {
  path <- local({
    set.seed(3)
    simulate_epidemic(S0 = 300, I0 = 5, T = 30, trans_rate = 0.002, dispersion = 5,
                      recov_rate = 0.2, death_rate = 0.02,
                      contacts = list(from = 15, factor = 0.3))
  })
  fit <- fit_epidemic(path, contacts = list(from = 15))
  today <- fit$parameters[["trans_rate"]] * fit$parameters[["contacts_15"]]
  m <- as_tivra_model(fit)
  expect_identical(m$trans_rate, today)
  expect_identical(attr(m, "rate_today")$from, 15L)
  expect_output(print(m), "rate in force today: trans_rate")
  solve <- function(model) {
    without_call(do.call(chain_policy, c(list(30, model = model, threads = 1), village_costs)))
  }
  from_model <- solve(m)
  expect_identical(from_model, solve(fit))
  # The rates alone solve the same chain, without saying where they came from.
  from_model$rate_today <- NULL
  expect_identical(from_model, solve(model_rates(fit)))
  # A list of the four rates and more supplies the rates alone, as always.
  set.seed(2)
  from_list <- simulate_epidemic(S0 = 30, I0 = 2, T = 8, model = c(village_rates,
                                                                   latent_rate = 0.5))
  expect_null(from_list$E)
  # as.list() and as_tivra_model() go back and forth.
  expect_identical(as_tivra_model(as.list(village)), village)
  expect_identical(as_tivra_model(village), village)
  expect_identical(model_rates(village), village_rates)
})

test_that("a field given both in the model and as an argument is refused", {
  pol <- chain_policy(40, model = village, threads = 1)
  latent <- as_tivra_model(village, latent_rate = 0.5)
  clashes <- list(
    list(quote(simulate_epidemic(T = 5, trans_rate = 0.1, model = village)), "trans_rate"),
    list(quote(simulate_epidemic(T = 5, vac_cost = 2, model = village)), "vac_cost"),
    list(quote(simulate_epidemic(S0 = 30, T = 5, model = village)), "S0"),
    list(quote(simulate_epidemic(T = 5, latent_rate = 0.2, model = latent)), "latent_rate"),
    list(quote(replicate_epidemics(2, I0 = 1, T = 5, model = village)), "I0"),
    list(quote(replicate_epidemics(2, S0 = 3, I0 = 1, T = 5, dispersion = 2,
                                   model = village_rates)), "dispersion"),
    list(quote(evaluate_policies(T = 5, vac_fracs = 0.1, stop_threshs = 0,
                                 recov_rate = 0.2, model = village)), "recov_rate"),
    list(quote(evaluate_adaptive(pol, T = 5, inf_cost = 1, model = village)), "inf_cost"),
    list(quote(chain_policy(10, death_cost = 1, model = village)), "death_cost"),
    list(quote(chain_policy(10, latent_rate = 0.3, model = latent)), "latent_rate"),
    list(quote(optimal_policy(10, vac_death_prob = 0, method = "exact", death_rate = 0.1,
                              model = village)), "death_rate"),
    list(quote(recommend_vaccination(model = village, I = 2, S = 10, vac_cost = 3)),
         "vac_cost")
  )
  for (clash in clashes) {
    err <- expect_error(eval(clash[[1]]), class = "tivra_argument_error",
                        label = deparse(clash[[1]])[1])
    expect_identical(err$argument, "model")
    expect_identical(conditionMessage(err), sprintf(
      "`model` and `%s` cannot both be given; drop one of them.", clash[[2]]))
  }
})

test_that("a function refuses a model with what it does not model, and reads what it needs", {
  refused <- list(
    list(quote(optimal_policy(10, vac_death_prob = 0, method = "exact",
                              model = as_tivra_model(village, latent_rate = 0.5))),
         "`latent_rate`, which optimal_policy()"),
    list(quote(chain_policy(10, model = as_tivra_model(village, contacts = list(
      from = 3, factor = 0.5)))), "`contacts`, which chain_policy()"),
    list(quote(simulate_epidemic(T = 5, model = as_tivra_model(village,
                                                               vac_death_prob = 0.01))),
         "`vac_death_prob`, which simulate_epidemic()")
  )
  for (r in refused) {
    err <- expect_error(eval(r[[1]]), r[[2]], fixed = TRUE, class = "tivra_argument_error")
    expect_identical(err$argument, "model")
  }
  # A death risk of 0 changes nothing where it is not read.
  set.seed(1)
  expect_identical(simulate_epidemic(T = 5, model = as_tivra_model(village,
                                                                   vac_death_prob = 0)),
                   {
                     set.seed(1)
                     simulate_epidemic(T = 5, model = village)
                   })
  # What the model leaves out comes from the arguments; one that neither
  # gives is named.
  rates_only <- do.call(tivra_model, village_rates)
  absent <- list(
    list(quote(simulate_epidemic(T = 5, model = rates_only)), "S0",
         "`S0` must be given (`model` holds none): it has no default."),
    list(quote(simulate_epidemic(S0 = 5, I0 = 1, T = 5, trans_rate = 0.1)), "dispersion",
         "`dispersion` must be given: it has no default."),
    list(quote(evaluate_policies(S0 = 5, T = 5, vac_fracs = 0.1, stop_threshs = 0,
                                 model = rates_only)), "I0",
         "`I0` must be given (`model` holds none): it has no default."),
    list(quote(chain_policy(10, vac_cost = 1, model = rates_only)), "death_cost",
         "`death_cost` must be given (`model` holds none): it has no default."),
    list(quote(optimal_policy(10, method = "exact", model = village)), "vac_death_prob",
         "`vac_death_prob` must be given (`model` holds none): it has no default."),
    list(quote(recommend_vaccination(model = rates_only, I = 2, S = 10)), "vac_cost",
         "`vac_cost` must be given (a number at least 0), or a solved `policy`.")
  )
  for (a in absent) {
    err <- expect_error(eval(a[[1]]), a[[3]], fixed = TRUE, class = "tivra_argument_error")
    expect_identical(err$argument, a[[2]])
  }
  # A function's own rules hold for the fields of a model too.
  expect_error(optimal_policy(10, vac_death_prob = 0, method = "exact",
                              model = as_tivra_model(village_rates, vac_cost = -1,
                                                     death_cost = 1, inf_cost = 1)),
               "`vac_cost` must be a finite number at least 0", class = "tivra_argument_error")
})

test_that("the constructor refuses a bad field by class, naming it", {
  bad <- data.frame(field = c("trans_rate", "dispersion", "dispersion", "recov_rate",
                              "death_rate", "latent_rate", "vac_cost", "death_cost",
                              "vac_death_prob", "S0", "I0", "E0"),
                    stringsAsFactors = FALSE)
  bad$value <- list(-0.1, 0, 1e5, "0.3", NA, 0, Inf, "1", 1.5, -1, 2.5, 1)
  for (k in seq_len(nrow(bad))) {
    args <- c(village_rates, list(S0 = 10, I0 = 1))
    args[bad$field[k]] <- list(bad$value[[k]])
    err <- expect_error(do.call(tivra_model, args), class = "tivra_argument_error",
                        label = bad$field[k])
    expect_identical(err$argument, bad$field[k], label = bad$field[k])
    expect_match(conditionMessage(err), sprintf("`%s`", bad$field[k]), fixed = TRUE)
  }
  others <- list(
    list(quote(tivra_model(0.1, 1, 0, 0)), "recov_rate",
         "`recov_rate` + `death_rate` must be a finite number above 0"),
    list(quote(tivra_model(0.1, 1, 0.3)), "death_rate", "`death_rate` must be given"),
    list(quote(tivra_model(0.1, 1, 0.3, 0, contacts = list(from = 2))), "contacts",
         "`contacts` must be a list with `from`"),
    list(quote(tivra_model(0.1, 1, 0.3, 0, S0 = 2^31 - 1, I0 = 1)), "S0",
         "`S0` + `I0` must be at most 2147483647"),
    list(quote(as_tivra_model(list(trans_rate = 0.1, beta = 1))), "x",
         "`x` names `beta`, which is no field of tivra_model()"),
    list(quote(as_tivra_model(list(trans_rate = 0.1))), "x", "`x` must hold `dispersion`"),
    list(quote(as_tivra_model(village_rates[-1])), "x", "`x` must hold `trans_rate`, or `...`"),
    list(quote(as_tivra_model(village, S0 = 3)), "S0",
         "`x` and `S0` cannot both be given"),
    list(quote(as_tivra_model(village, size = 3)), "size", "`size` is no field"),
    list(quote(as_tivra_model("village")), "x", "`x` must be a `tivra_model`"),
    list(quote(simulate_epidemic(T = 5, model = "village")), "model",
         "`model` must be a `tivra_model`, a `tivra_fit` or a named list")
  )
  for (o in others) {
    err <- expect_error(eval(o[[1]]), o[[3]], fixed = TRUE, class = "tivra_argument_error",
                        label = deparse(o[[1]])[1])
    expect_identical(err$argument, o[[2]], label = deparse(o[[1]])[1])
  }
})

test_that("a model prints its process, costs and start in a few lines", {
  expect_identical(format(village), c(
    "<tivra_model> trans_rate = 0.05, dispersion = 1, recov_rate = 0.3, death_rate = 0.05 (per step)",
    "Costs: 1 per vaccination, 50 per death, 2 per infected per step",
    "Start: S0 = 36, I0 = 4"))
  expect_output(print(village), "Costs: 1 per vaccination", fixed = TRUE)
  full <- tivra_model(0.05, Inf, Inf, 0, latent_rate = 0.5, E0 = 3,
                      contacts = list(from = c(4, 9), factor = c(0.5, 1)),
                      vac_death_prob = 0.001)
  expect_identical(format(full), c(
    "<tivra_model> trans_rate = 0.05, dispersion = Inf, recov_rate = Inf, death_rate = 0, latent_rate = 0.5 (per step)",
    "Contacts: trans_rate x 0.5 from step 4, x 1.0 from step 9",
    "Costs: 0.001 deaths per vaccination",
    "Start: E0 = 3"))
  expect_identical(format(do.call(tivra_model, village_rates))[2:3],
                   c("Costs: none given", "Start: none given"))
  expect_identical(as.list(village), c(village_rates, village_costs,
                                       list(S0 = 36L, I0 = 4L)))
})

test_that("a sweep takes a model in place of the arguments it holds", {
  scenarios <- data.frame(vac_frac = c(0, 0.2))
  with_model <- sweep_scenarios(scenarios, "path", T = 10, model = village, seed = 1)
  loose <- do.call(sweep_scenarios, c(list(scenarios, "path", T = 10, S0 = 36, I0 = 4,
                                           seed = 1), village_rates, village_costs))
  expect_identical(with_model$result, loose$result)
  expect_error(sweep_scenarios(scenarios, "path", T = 10, model = do.call(tivra_model,
                                                                          village_rates)),
               "needs `S0`, `I0`", class = "tivra_argument_error")
  # A model a row: each row's model stands for its rates and costs.
  rows <- data.frame(N = c(20, 20))
  rows$model <- list(village, as_tivra_model(as.list(village)[-1], trans_rate = 0.1))
  chains <- sweep_scenarios(rows, "chain", threads = 1, seed = 1)
  by_rate <- do.call(sweep_scenarios, c(list(data.frame(N = 20, trans_rate = c(0.05, 0.1)),
                                             "chain", threads = 1, seed = 1),
                                        village_rates[-1], village_costs))
  expect_identical(lapply(chains$result, `[[`, "value"),
                   lapply(by_rate$result, `[[`, "value"))
})
