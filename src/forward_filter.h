/*
 * What the forward filters over (I, S) share: when a step's states are
 * worth a team of threads, and the record of a pass over the counts that
 * hide the susceptibles (the process, what is observed of it as parts, the
 * options), the entry the C routines of likelihood.h wrap.  Internal to the
 * package.
 */
#ifndef TIVRA_FORWARD_FILTER_H
#define TIVRA_FORWARD_FILTER_H

#include <algorithm>
#include <cstddef>
#include <limits>
#include <vector>

#include "chain_kernel.h"
#include "model.h"
#include "observation.h"
#include "team.h"

namespace tivra {

// A thread more for every so many states that hold mass: below it the
// team's start and its rounds cost more than the states' sums save.  Each
// state's step sums a window of a few dozen to a few hundred terms in
// either filter.  The team decides only who sums a column, never what is
// summed, so the bits do not depend on it.
constexpr std::size_t states_per_thread = 256;

inline int team_for_states(int threads, const std::vector<Window> &rows)
{
    std::size_t states = 0;
    for (const Window &r : rows)
        states += r.hi >= r.lo ? static_cast<std::size_t>(r.hi - r.lo + 1) : 0;
    return static_cast<int>(std::min<std::size_t>(threads, 1 + states / states_per_thread));
}

// A pass over the hidden grid of (I, S) from (I0, S0), I = 0..S0 + I0 and
// S = 0..S0, the vaccinations of each of `steps` steps known.  Each of the
// observations adds its factors to the steps it observes and, when
// `predictive` is asked for, one vector over 0..S0 + I0 a step, in their
// order.  With trans_rates, step j infects at trans_rates[j].  The laws of
// a step's new infections may take `budget` bytes (+Inf for no limit).
struct HiddenForwardInput {
    int steps = 0;
    const int *vaccinations = nullptr;
    int S0 = 0, I0 = 0;
    Model model{};
    const double *trans_rates = nullptr;
    std::vector<const Observation *> observations;
    bool cut = true;
    int threads = 1;
    double budget = std::numeric_limits<double>::infinity();
};

// Where a pass writes, as HiddenForwardLoglik() describes; every pointer
// but loglik and impossible may be null.
struct HiddenForwardOutput {
    double *loglik = nullptr, *joint = nullptr, *margins = nullptr, *predictive = nullptr;
    int *impossible = nullptr;
};

// Returns a TIVRA_FORWARD_* outcome.
int hidden_forward(const HiddenForwardInput &in, const HiddenForwardOutput &out);

} // namespace tivra

#endif
