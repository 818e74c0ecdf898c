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
#include <cmath>
#include <cassert>
#include <cstddef>
#include <initializer_list>
#include <limits>
#include <vector>

#include "chain_kernel.h"
#include "model.h"
#include "observation.h"
#include "team.h"

namespace tivra {

// A thread more for every so many states that hold mass.  Each state's step
// sums a window of its laws, a few dozen to a few hundred terms, and a
// team starts and meets twice a step, so below some thousands of states it
// costs more than it saves: on the pass of onsets a team is slower still at
// S0 = 1000, and the pass over reported cases at S0 = 60 to 1000 runs as
// fast with it here as with a thread per 256 states.  The team decides only
// who sums a column, never what is summed, so the bits do not depend on it.
constexpr std::size_t states_per_thread = 2048;

inline int team_for_states(int threads, const std::vector<Window> &rows)
{
    std::size_t states = 0;
    for (const Window &r : rows)
        states += r.hi >= r.lo ? static_cast<std::size_t>(r.hi - r.lo + 1) : 0;
    return static_cast<int>(std::min<std::size_t>(threads, 1 + states / states_per_thread));
}

// Step j's chances of infection, p_inf[0..top], when transmission changes
// in time (trans_rates not null): computed again where the rate changes.
inline void infection_probs_at(int j, const Model &model, const double *trans_rates, int top,
                               std::vector<double> &p_inf)
{
    if (!trans_rates || (j > 0 && trans_rates[j] == trans_rates[j - 1]))
        return;
    Model at_step = model;
    at_step.trans_rate = trans_rates[j];
    for (int i = 0; i <= top; i++)
        p_inf[i] = at_step.infection_prob_accurate(i);
}

// Runs steps 0..steps-1 of a filter: step(j, mass) sums step j and gives
// the probability of its counts given those before (false when
// interrupted), and scale(j, mass) makes the law of the next one of it.
// `total` receives the log-likelihood; counts that cannot happen end the
// steps at `last`, whose number from 1 goes to `impossible`.  False when
// interrupted.
template <typename Step, typename Scale>
bool forward_steps(int steps, Step step, Scale scale, double &total, int &last,
                   int *impossible)
{
    total = 0.0;
    last = steps;
    for (int j = 0; j < steps; j++) {
        double mass = 0.0;
        if (!step(j, mass))
            return false;
        if (!(mass > 0.0)) {
            total = -std::numeric_limits<double>::infinity();
            last = j;
            *impossible = j + 1;
            break;
        }
        total += std::log(mass);
        scale(j, mass);
    }
    return true;
}

// A pass over the hidden grid of (I, S) from (I0, S0), I = 0..S0 + I0 and
// S = 0..S0, the vaccinations of each of `steps` steps known.  Each of the
// observations adds its factors to the steps it observes and, when
// `predictive` is asked for, one vector over 0..S0 + I0 a step, in their
// order.  With trans_rates, step j infects at trans_rates[j].  The laws of
// a step's new infections may take `budget` bytes (+Inf for no limit).
// The parts a filter combines, held in place: building a pass's input
// allocates nothing, so the glue and the C routines build it where no
// exception may leave them.
class Parts {
public:
    static constexpr std::size_t capacity = 8;

    Parts() = default;
    Parts(std::initializer_list<const Observation *> parts)
    {
        assert(parts.size() <= capacity);
        for (const Observation *part : parts)
            part_[size_++] = part;
    }

    std::size_t size() const { return size_; }
    const Observation *operator[](std::size_t k) const { return part_[k]; }
    const Observation *const *begin() const { return part_; }
    const Observation *const *end() const { return part_ + size_; }

private:
    const Observation *part_[capacity] = {};
    std::size_t size_ = 0;
};

struct HiddenForwardInput {
    int steps = 0;
    const int *vaccinations = nullptr;
    int S0 = 0, I0 = 0;
    Model model{};
    const double *trans_rates = nullptr;
    Parts observations;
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
