# The rates and costs of a model as the one vector the core takes, in the
# order its engine reads them: "chain" (chain_policy()'s order, which the
# simulator, the chain policy, its exact evaluations and its action costs
# share), "latent" (the same and the latent class's rate, for the chain
# with a latent class) or "decision" (the decision model's, with the
# vaccine's death risk).
model_fields <- list(
  chain = c("trans_rate", "dispersion", "recov_rate", "death_rate", "vac_cost", "death_cost",
            "inf_cost"),
  latent = c("trans_rate", "dispersion", "recov_rate", "death_rate", "vac_cost", "death_cost",
             "inf_cost", "latent_rate"),
  decision = c("trans_rate", "dispersion", "death_rate", "recov_rate", "vac_death_prob",
               "inf_cost", "vac_cost", "death_cost")
)

model_vector <- function(model, order = "chain") {
  as.double(unlist(model[model_fields[[order]]], use.names = FALSE))
}

#' Rates of a fitted or a given model for the package's other functions
#'
#' `model =` in [simulate_epidemic()], [evaluate_policies()],
#' [evaluate_adaptive()] and [optimal_policy()] takes a `tivra_fit` or a
#' named list with `trans_rate`, `dispersion`, `recov_rate` and `death_rate`
#' and supplies those four arguments.  A dispersion of `Inf` (Poisson
#' contacts) and a recov_rate of `Inf` (every infected leaves after one step)
#' go through as they are: every function computes these limits exactly.
#'
#' A fit with change points (`contacts`) gives the `trans_rate` in force at
#' the last step of its data.
#'
#' @param model A `tivra_fit` or a named list of the four rates.
#' @return A named list of the four rates.
#' @examples
#' model_rates(list(trans_rate = 0.01, dispersion = Inf, recov_rate = 0.3,
#'                  death_rate = 0.05))
#' @export
model_rates <- function(model) rates_of(model, "model")

# The four rates of a fit or a list, checked, with errors that name `name`.
rates_of <- function(model, name) {
  rates <- if (inherits(model, "tivra_fit")) as.list(model$parameters) else model
  # Looking forward from a fit with change points, the rate in force today.
  today <- if (inherits(model, "tivra_fit")) rate_today(model)
  if (!is.null(today)) rates$trans_rate <- today$trans_rate
  if (!is.list(rates) || is.null(names(rates)) || !all(fit_parameters %in% names(rates))) {
    fail(name, paste("a `tivra_fit` or a named list with", paste0(
      "`", fit_parameters, "`", collapse = ", ")), model)
  }
  tryCatch(check_fixed(rates[fit_parameters], name), tivra_argument_error = function(e) {
    stop_argument(name, sprintf("`%s` holds a bad rate: %s", name, conditionMessage(e)))
  })
}

# Fills the four rate arguments of the calling function from `model`; an
# exported function calls it first, as `use_model(model, environment())`.
use_model <- function(model, env) {
  if (is.null(model)) return(invisible())
  rates <- model_rates(model)
  for (nm in fit_parameters) {
    if (!eval(call("missing", as.name(nm)), env)) {
      stop_argument("model",
                    sprintf("`model` and `%s` cannot both be given; drop one of them.", nm))
    }
  }
  for (nm in fit_parameters) assign(nm, rates[[nm]], envir = env)
  invisible()
}
