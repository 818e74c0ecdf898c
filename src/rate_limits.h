/*
 * The one-step quantities at the edges of the model's ranges that every
 * engine shares.  A dispersion of +Inf is the Poisson limit of the contact
 * model, p_inf(I) = 1 - exp(-trans_rate I), where the finite forms meet
 * Inf / Inf.  A recov_rate of +Inf makes every infected leave after one
 * step and recover (the Reed-Frost generation model), where the recovery
 * share recov_rate / (recov_rate + death_rate) meets Inf / Inf.  Internal to
 * the package: nothing here is exported.
 */
#ifndef TIVRA_RATE_LIMITS_H
#define TIVRA_RATE_LIMITS_H

#include <cmath>

namespace {

inline double poisson_infection_prob(double trans_rate, double infecteds)
{
    return -std::expm1(-trans_rate * infecteds);
}

// Finite rates keep the quotient as it is, to the bit.
inline double recovery_share(double recov_rate, double death_rate)
{
    if (std::isinf(recov_rate))
        return 1.0;
    return recov_rate / (recov_rate + death_rate);
}

} // namespace

#endif
