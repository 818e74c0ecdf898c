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
