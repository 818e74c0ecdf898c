/*
 * The two kinds of vaccination rule that every engine reads: the fixed
 * rule, a share of the susceptibles while they exceed a threshold, and a
 * count policy, a count per state of a grid.  The simulator, the chain's
 * passes and the exact evaluations take their counts from these, so that a
 * rule vaccinates the same number everywhere.  Internal to the package.
 */
#ifndef TIVRA_RULE_H
#define TIVRA_RULE_H

#include <cmath>

namespace tivra {

// The ceiling of vac_frac S while S exceeds stop_thresh.
struct FixedRule {
    double vac_frac;
    int stop_thresh;

    int count(int S) const
    {
        return S > stop_thresh ? static_cast<int>(std::ceil(S * vac_frac)) : 0;
    }

    // A rule acting before its start may still vaccinate later; only a
    // threshold reached or a share that rounds to nobody stops it for good.
    bool idle(int S) const { return S <= stop_thresh || std::ceil(S * vac_frac) == 0.0; }

    // Whether, from S0 susceptibles and acting from step start_time, it
    // vaccinates nobody before time point T (T < 0: ever): S never passes
    // a threshold at or above S0.
    bool never(int S0, int T, int start_time) const
    {
        return vac_frac == 0.0 || stop_thresh >= S0 || (T >= 0 && start_time >= T);
    }
};

// The rule that vaccinates nobody among at most N susceptibles.
inline FixedRule vaccinate_nobody(int N) { return {0.0, N}; }

// A count per state, number[grid.at(state)]: a solved policy's counts.
template <typename Grid>
struct CountPolicy {
    const int *number;
    Grid grid;

    template <typename... State>
    int operator()(State... state) const
    {
        return number[grid.at(state...)];
    }
};

} // namespace tivra

#endif
