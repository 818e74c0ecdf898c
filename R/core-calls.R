# The model as every bridge to the core takes it: a named list of single
# numbers, which the glue reads by name (model_record() in src/r_glue.h),
# so that no order of the rates has to agree between R and C.  The seven
# rates and costs, vac_death_prob where the model has one, and the fields
# given in `...` (latent_rate), which replace any of the same name.
core_model <- function(model, ...) {
  fields <- c(model_fields$chain, intersect("vac_death_prob", names(model)))
  out <- model[fields]
  extra <- list(...)
  out[names(extra)] <- extra
  lapply(out, as.double)
}
