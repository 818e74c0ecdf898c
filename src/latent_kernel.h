/*
 * The step of the chain with a latent class, as latent.cpp takes it, for
 * the engines outside that file that move a law over the states (S, E, I)
 * forward.  Internal to the package; nothing here checks its arguments.
 */
#ifndef TIVRA_LATENT_KERNEL_H
#define TIVRA_LATENT_KERNEL_H

#include <memory>

#include "chain_kernel.h"
#include "grid.h"
#include "rule.h"

namespace tivra {

// The count a rule vaccinates in state (I, S, E): latent_number (an [I, S,
// E] array) when given, else number (the (I, S) counts, which ignore E),
// else the simulator's fixed rule.
struct LatentRule {
    const int *latent_number;
    const int *number;
    FixedRule fixed;
};

class LatentStep {
public:
    // The chain on the states of N; model is latent.h's packed eight.
    LatentStep(int N, const double *model, bool cut);
    ~LatentStep();

    const Chain &chain() const;
    const LatentGrid &grid() const;
    // The law of the onsets among E exposed.
    Law onsets(int E) const;
    int count(const LatentRule &rule, int I, int S, int E) const;
    // One step of the law P into P_next under the rule; its expected cost.
    double operator()(const double *P, double *P_next, const LatentRule &rule, double *w) const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace tivra

#endif
