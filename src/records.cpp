/*
 * Passes calls that carry the model, and for the two Exact routines the start, as records on to
 * the routines that take loose numbers. The four solver calls flatten the model with packed() and
 * return the callee's status unchanged, while the simulator call names each field. Nothing is
 * checked or stored here, so the record pointers must be non-null.
 */
#include "records.h"

#include <array>

#include "chain.h"
#include "model.h"
#include "simulate.h"

namespace {

// Checks the count at compile time, not the order: swapping two fields in the packing would still
// build.
static_assert(chain_model_size == 7, "the chain's routines read the record's seven numbers");

using tivra::packed;

} // namespace

extern "C" {

int ChainPolicyRecord(int N, const tivra_model_record *model, int max_vac, int threads,
                      int truncate, double *value, int *number, double *fraction)
{
    // A temporary made by packed() lives until this full expression ends, which covers the call,
    // so the pointer must not be kept beyond it.
    return ChainPolicy(N, packed(*model).data(), max_vac, threads, truncate, value, number,
                       fraction);
}

int ExactRuleGridRecord(const tivra_start_record *start, const tivra_model_record *model,
                        const double *vac_fracs, int n_fracs, const int *stop_threshs,
                        int n_threshs, int threads, int truncate, double *mean_cost)
{
    // The start record is split around the model: S0, I0 and T go before it, start_time and
    // conditional after.
    return ExactRuleGrid(start->S0, start->I0, start->T, packed(*model).data(),
                         start->start_time, start->conditional, vac_fracs, n_fracs,
                         stop_threshs, n_threshs, threads, truncate, mean_cost);
}

int ExactCountPolicyRecord(const tivra_start_record *start, const tivra_model_record *model,
                           const int *number, int threads, int truncate, double *mean_cost)
{
    return ExactCountPolicy(start->S0, start->I0, start->T, packed(*model).data(),
                            start->start_time, start->conditional, number, threads, truncate,
                            mean_cost);
}

int ChainActionCostsRecord(int N, const tivra_model_record *model, const double *value, int S,
                           const int *infected, int n_infected, int max_vac, int threads,
                           int truncate, double *cost)
{
    return ChainActionCosts(N, packed(*model).data(), value, S, infected, n_infected, max_vac,
                            threads, truncate, cost);
}

void SimulateEpidemicRecord(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                            double *cost, int T, const tivra_model_record *model,
                            double vac_frac, int stop_thresh, int start_time)
{
    // Here vac_frac and stop_thresh sit between the rates and the costs, so the packed array
    // cannot be used. Element 0 of the six arrays must already hold the starting state, since the
    // walk reads it and writes only from element 1.
    SimulateEpidemic(S, I, recoveries, deaths, vaccinations, cost, T, model->trans_rate,
                     model->dispersion, model->recov_rate, model->death_rate, vac_frac,
                     stop_thresh, model->vac_cost, model->death_cost, model->inf_cost,
                     start_time);
}

} // extern "C"
