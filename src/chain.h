/*
 * The simulator's chain as a Markov decision process over states (I, S):
 * its optimal policy by one exact backward pass, and the exact expected
 * final cost of a fixed rule, a grid of fixed rules or a policy given as a
 * count per state, as the simulator charges it.
 *
 * Every (N+1) x (N+1) state matrix is column-major: state (I, S) sits at
 * S (N+1) + I, so that a column S is contiguous over I.  Only states with
 * I + S <= N are read or written.  Nothing here checks its arguments: the R
 * layer does.  Every routine returns 0 when done, 1 when its working storage
 * cannot be allocated, 2 when the user interrupted, and the evaluations 3
 * when the take-off they condition on has probability 0.
 */
#ifndef TIVRA_CHAIN_H
#define TIVRA_CHAIN_H

#ifdef __cplusplus
extern "C" {
#endif

/* The model: trans_rate, dispersion, recov_rate, death_rate, vac_cost,
 * death_cost, inf_cost, in this order.  recov_rate + death_rate must make
 * exp(-(recov_rate + death_rate)) < 1.  dispersion = +Inf means Poisson
 * contacts and recov_rate = +Inf (with a finite death_rate) that every
 * infected leaves after one step and recovers. */
enum { chain_model_size = 7 };

/* The policy that minimises the expected cost of the rest of the epidemic,
 * vaccinating at most max_vac a step, ties to the smallest count.  Writes
 * value, number and fraction (number / S, 0 when S = 0) on the grid.  With
 * truncate = 0 every binomial sum runs over its whole support. */
int ChainPolicy(int N, const double *model, int max_vac, int threads, int truncate,
                double *value, int *number, double *fraction);

/* The same by a scan over every count in every state, which ChainPolicy
 * matches to the bit: the reference of the tests. */
int ChainPolicyScan(int N, const double *model, int max_vac, int threads, int truncate,
                    double *value, int *number, double *fraction);

/* The expected cost of the rest of the epidemic when u = 0..min(S, max_vac)
 * are vaccinated now in state (infected[k], S) and the policy whose values
 * ChainPolicy wrote into value (same N, model and truncate) acts from the
 * next step on, into cost[k + u n_infected].  Not vaccinating is charged as
 * ChainPolicy charges it: nobody is vaccinated for as long as the state
 * stays as it is.  So the least cost of state (I, S) is value(I, S) to the
 * bit, and its first argmin is number(I, S).  Every infected[k] + S <= N. */
int ChainActionCosts(int N, const double *model, const double *value, int S,
                     const int *infected, int n_infected, int max_vac, int threads,
                     int truncate, double *cost);

/* The exact mean of simulate_epidemic(...)$cost[T] for every fixed rule
 * (vac_fracs[i], stop_threshs[j]), into mean_cost[i + j n_fracs]; T < 0
 * stands for an epidemic run to its end. */
int ExactRuleGrid(int S0, int I0, int T, const double *model, int start_time,
                  int conditional, const double *vac_fracs, int n_fracs,
                  const int *stop_threshs, int n_threshs, int threads, int truncate,
                  double *mean_cost);

/* The same for the policy that vaccinates number[S (M+1) + I] in state
 * (I, S), M = S0 + I0. */
int ExactCountPolicy(int S0, int I0, int T, const double *model, int start_time,
                     int conditional, const int *number, int threads, int truncate,
                     double *mean_cost);

/* ExactRuleGrid (number null) or ExactCountPolicy (number given) when
 * trans_rate changes in time: period p of the n_periods starts at step
 * period_from[p] (period_from[0] = 1, ascending) and infects at
 * period_rates[p] in place of the model's; for T < 0 the last period's rate
 * holds to the end. */
int ExactByStep(int S0, int I0, int T, const double *model, int start_time, int conditional,
                const double *vac_fracs, int n_fracs, const int *stop_threshs, int n_threshs,
                const int *number, int n_periods, const int *period_from,
                const double *period_rates, int threads, int truncate, double *mean_cost);

#ifdef __cplusplus
}
#endif

#endif
