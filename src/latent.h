/*
 * The simulated chain with a latent class, over the states (S, E, I) with
 * S + E + I <= N: its optimal policy by one exact backward pass, the cost
 * of every action in one state under that policy, and the exact expected
 * final cost of count policies and fixed rules.
 *
 * A step from (S, E, I) that vaccinates u first draws the exits of the
 * infecteds, the onsets m ~ Bin(E, 1 - exp(-latent_rate)) and the
 * infections n ~ Bin(S - u, p_inf(I)); it leads to (S - u - n, E - m + n,
 * I - exits + m) and costs what the chain without a latent class charges.
 * The epidemic is over once E = I = 0.  Every state array is an (N+1)^3
 * array in R's order with dimensions [I, S, E]: state (S, E, I) sits at I +
 * (N+1) (S + (N+1) E).  Only states on the grid are read or written.
 * Nothing here checks its arguments: the R layer does.  Every routine
 * returns 0 when done, 1 when its working storage cannot be allocated, 2
 * when the user interrupted, and the evaluation 3 when the take-off it
 * conditions on has probability 0.
 */
#ifndef TIVRA_LATENT_H
#define TIVRA_LATENT_H

#ifdef __cplusplus
extern "C" {
#endif

/* The model: the chain's seven of chain.h, then latent_rate (> 0, +Inf for
 * a latent period of one step). */
enum { latent_model_size = 8 };

/* ChainPolicy (chain.h) and ChainPolicyScan over the states (S, E, I):
 * value and number on the grid.  Neither result depends on threads. */
int LatentChainPolicy(int N, const double *model, int max_vac, int threads, int truncate,
                      double *value, int *number);
int LatentChainPolicyScan(int N, const double *model, int max_vac, int threads, int truncate,
                          double *value, int *number);

/* The expected cost of the rest of the epidemic when u = 0..min(S, max_vac)
 * are vaccinated now in state (S, E, I) and the policy whose values
 * LatentChainPolicy wrote into value acts from the next step on, into
 * cost[u]; not vaccinating is charged as the pass charges it.  So the least
 * cost is value(S, E, I) to the bit. */
int LatentActionCosts(int N, const double *model, const double *value, int S, int E, int I,
                      int max_vac, int truncate, double *cost);

/* The exact mean of the simulator's cost at time point T - 1 (T < 0: the
 * epidemic run to its end) from (S0, E0, I0), the rule acting from step
 * start_time on: latent_number (an [I, S, E] count array on the grid of M =
 * S0 + E0 + I0) or number (the (I, S) counts, column-major (M+1)^2) when
 * either is given, into mean_cost[0]; else every fixed rule (vac_fracs[i],
 * stop_threshs[j]) into mean_cost[i + j n_fracs].  conditional: only the
 * epidemics whose infecteds at time point start_time - 1 exceed I0. */
int LatentExactCost(int S0, int E0, int I0, int T, const double *model, int start_time,
                    int conditional, const int *latent_number, const int *number,
                    const double *vac_fracs, int n_fracs, const int *stop_threshs,
                    int n_threshs, int threads, int truncate, double *mean_cost);

#ifdef __cplusplus
}
#endif

#endif
