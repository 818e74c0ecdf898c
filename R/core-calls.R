# The model as every bridge to the core takes it: a named list of numbers,
# which the glue reads by name (model_record() in src/r_glue.h), so that no
# order of the rates has to agree between R and C.  The seven rates and
# costs, vac_death_prob where the model has one, and the fields given in
# `...` (latent_rate), which replace any of the same name.
core_model <- function(model, ...) {
  core_fields(model, c(model_fields$chain, intersect("vac_death_prob", names(model))), ...)
}

# The same for the likelihood's bridges, which read the four rates of the
# process alone (a likelihood has no costs) and the fields in `...`
# (reporting, latent_rate, the trans_rates of the steps).
core_rates <- function(p, ...) core_fields(p, fit_parameters, ...)

core_fields <- function(model, fields, ...) {
  out <- model[fields]
  extra <- list(...)
  out[names(extra)] <- extra
  lapply(out, as.double)
}
