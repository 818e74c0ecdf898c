/*
 * The model the simulator, the chain and the likelihood share: its rates
 * and costs as one record, and the one-step quantities defined once.  An
 * engine's arithmetic is part of its results, so where two engines have
 * always computed a quantity in different forms, both forms are here under
 * their own names, each with the reason it exists.  A dispersion of +Inf is
 * the Poisson limit of the contact model, p_inf(I) = 1 - exp(-trans_rate
 * I), where the finite forms meet Inf / Inf, and a recov_rate of +Inf makes
 * every infected leave after one step and recover (the Reed-Frost
 * generation model), where the recovery share meets Inf / Inf.  Internal
 * to the package.
 */
#ifndef TIVRA_MODEL_H
#define TIVRA_MODEL_H

#include <array>
#include <cmath>

#include "../inst/include/tivra_records.h"

namespace tivra {

inline double poisson_infection_prob(double trans_rate, double infecteds)
{
    return -std::expm1(-trans_rate * infecteds);
}

// The chance of infection as the decision model's solvers have always
// computed it, by pow: newvacpolicy() and initializeVold() take it as it
// stands, with no Poisson limit, and so do their published results.
inline double infection_prob_by_pow(double trans_rate, double dispersion, double infecteds)
{
    return 1.0 - std::pow(dispersion / ((infecteds * trans_rate) + dispersion), dispersion);
}

// The same with the Poisson limit at an infinite dispersion, which the
// other solvers take.
inline double contact_prob_by_pow(double trans_rate, double dispersion, double infecteds)
{
    if (std::isinf(dispersion))
        return poisson_infection_prob(trans_rate, infecteds);
    return infection_prob_by_pow(trans_rate, dispersion, infecteds);
}

// Finite rates keep the quotient as it is, to the bit.
inline double recovery_share(double recov_rate, double death_rate)
{
    if (std::isinf(recov_rate))
        return 1.0;
    return recov_rate / (recov_rate + death_rate);
}

// The first seven fields, the rates and costs, are those of the C record
// that other packages pass, so that the two cannot drift apart; a record of
// seven numbers, Model{trans_rate, ..., inf_cost}, initialises them.
struct Model : tivra_model_record {
    // A rate added after these takes a default member initializer that
    // means its absence, so that every record built from the seven stays
    // what it is.
    //
    // With a latent class, the per-step rate at which the exposed turn
    // infectious (+Inf: after one step); 0 without one.
    double latent_rate = 0.0;

    // The chance that a vaccination kills, which only the decision model
    // reads; 0 elsewhere.
    double vac_death_prob = 0.0;

    // The packed vector the C routines take: trans_rate, dispersion,
    // recov_rate, death_rate, vac_cost, death_cost, inf_cost, in this order
    // (chain_policy()'s).
    static constexpr int packed_size = 7;
    static Model unpack(const double *packed)
    {
        return {packed[0], packed[1], packed[2], packed[3], packed[4], packed[5], packed[6]};
    }

    // The chance that one susceptible is infected in a step with I
    // infecteds, as the simulator has always computed it; the chain uses
    // the same form so that it walks the simulator's chain to the bit.
    double infection_prob(double I) const
    {
        if (std::isinf(dispersion))
            return poisson_infection_prob(trans_rate, I);
        return 1.0 - std::exp(dispersion * std::log(dispersion / (trans_rate * I + dispersion)));
    }

    // The same chance by log1p and expm1, which keep it accurate for large
    // dispersions and small rates: the likelihood's form, which the fits
    // have always been maximised in.
    double infection_prob_accurate(double I) const
    {
        if (std::isinf(dispersion))
            return poisson_infection_prob(trans_rate, I);
        return -std::expm1(-dispersion * std::log1p(trans_rate * I / dispersion));
    }

    double exit_rate() const { return recov_rate + death_rate; }

    // The chance that an infected leaves in a step, as the simulator and
    // the chain compute it.
    double exit_prob() const { return 1.0 - std::exp(-exit_rate()); }

    // The same by expm1, the likelihood's form.
    double exit_prob_accurate() const { return -std::expm1(-exit_rate()); }

    // The share of the leavers who die; 0 / 0 with no exits, which callers
    // that may meet it guard.
    double death_share() const { return death_rate / exit_rate(); }

    bool latent() const { return latent_rate > 0.0; }

    // The chance that an exposed turns infectious in a step, 1 - exp(-rate)
    // as the model states it; exactly 1 at latent_rate = +Inf.
    double onset_prob() const { return 1.0 - std::exp(-latent_rate); }

    // The share who recover, 1 in the one-step limit recov_rate = +Inf.
    double recovery_share() const { return tivra::recovery_share(recov_rate, death_rate); }
};

// The seven rates and costs as the packed vector the C routines take, in
// Model::unpack()'s order.
inline std::array<double, Model::packed_size> packed(const tivra_model_record &m)
{
    return {m.trans_rate, m.dispersion, m.recov_rate, m.death_rate,
            m.vac_cost,   m.death_cost, m.inf_cost};
}

} // namespace tivra

#endif
