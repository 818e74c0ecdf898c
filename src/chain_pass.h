/*
 * The chain's backward pass as the exact evaluations reuse it: the values
 * of a fixed rule over the states, column by column.  Internal to the
 * package.
 */
#ifndef TIVRA_CHAIN_PASS_H
#define TIVRA_CHAIN_PASS_H

#include <vector>

#include "chain_kernel.h"
#include "team.h"

namespace tivra {

// The expected cost of the rest of the epidemic under the rule in every
// state of the columns first..M into V, and into Q(I, s) the expected
// value of the next state from I infecteds and s unvaccinated
// susceptibles, V and Q filled for the columns before.  laws holds a
// buffer per thread.  False when the user interrupted.
bool rule_values(const Chain &c, int first, double *V, double *Q, const CountRule &vaccinated,
                 int threads, Stop &stop, std::vector<Buffer> &laws);

} // namespace tivra

#endif
