/*
 * tivra's compiled core for other packages' C and C++.
 *
 * A package that calls these routines declares, in its DESCRIPTION,
 *
 *     LinkingTo: tivra
 *     Imports: tivra
 *
 * and imports at least one function from tivra in its NAMESPACE (for
 * example importFrom(tivra, simulate_epidemic)).  LinkingTo puts this header
 * on the compiler's path; the import makes R load tivra's shared library,
 * which registers the routines, before the calling package's code runs.
 * Nothing is linked at build time: every wrapper below looks its routine up
 * once with R_GetCCallable and keeps the pointer.
 *
 * The routines behave as their namesakes inside tivra.  They check none of
 * their arguments (tivra's R functions do that): the caller passes what the
 * R functions would accept.  All randomness comes from R's generator, and
 * each simulator fetches and stores its state itself, so set.seed() in R
 * fixes the results.  A path is six caller-owned arrays of T time points
 * whose element 0 holds the initial state; the decision model's state
 * matrices are (N+1) x (N+1), row-major by the number of infecteds I, indexed
 * I (N+1) + S (the chain solvers' are column-major, see below).  Routines that
 * return an int outcome answer 0 when done, 1 when they could not allocate
 * their working storage and 2 when the user interrupted.
 */
#ifndef TIVRA_H
#define TIVRA_H

#include <R_ext/Rdynload.h>

#include "tivra_records.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The lookup of each wrapper runs once per calling shared object; R raises
 * an error if tivra is not loaded or lacks the routine.  The detour through
 * void (*)(void) is the cast compilers accept between function types
 * without a warning. */
#define TIVRA_CALLABLE(type, name)                                                  \
    static type fn_;                                                                \
    if (!fn_)                                                                       \
        fn_ = (type) (void (*)(void)) R_GetCCallable("tivra", name)

/* TIVRA_ROUTINE(type, name, (parameters), (arguments)) declares, from one
 * parameter list, the pointer type tivra_<name>_fn of the routine <name>
 * and the wrapper tivra_<name>, which looks the routine up and calls it;
 * TIVRA_VOID_ROUTINE the same for a routine that returns nothing. */
#define TIVRA_ROUTINE(type, name, parameters, arguments)                            \
    typedef type (*tivra_##name##_fn) parameters;                                   \
    static inline type tivra_##name parameters                                      \
    {                                                                               \
        TIVRA_CALLABLE(tivra_##name##_fn, #name);                                   \
        return fn_ arguments;                                                       \
    }
#define TIVRA_VOID_ROUTINE(name, parameters, arguments)                             \
    typedef void (*tivra_##name##_fn) parameters;                                   \
    static inline void tivra_##name parameters                                      \
    {                                                                               \
        TIVRA_CALLABLE(tivra_##name##_fn, #name);                                   \
        fn_ arguments;                                                              \
    }

/* One path under the fixed rule: from step start_time on, while S exceeds
 * stop_thresh, each step vaccinates ceil(vac_frac S) before infection. */
TIVRA_VOID_ROUTINE(SimulateEpidemic,
                   (int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                    double *cost, int T, double trans_rate, double dispersion,
                    double recov_rate, double death_rate, double vac_frac, int stop_thresh,
                    double vac_cost, double death_cost, double inf_cost, int start_time),
                   (S, I, recoveries, deaths, vaccinations, cost, T, trans_rate, dispersion,
                    recov_rate, death_rate, vac_frac, stop_thresh, vac_cost, death_cost,
                    inf_cost, start_time))

/* One path under an adaptive policy: from step start_time on, the state
 * (I, S) vaccinates S - floor(S (1 - f)), f = fraction[I (N+1) + S].
 * S[0] + I[0] must not exceed N. */
TIVRA_VOID_ROUTINE(SimulatePolicyEpidemic,
                   (int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                    double *cost, int T, double trans_rate, double dispersion,
                    double recov_rate, double death_rate, const double *fraction, int N,
                    double vac_cost, double death_cost, double inf_cost, int start_time),
                   (S, I, recoveries, deaths, vaccinations, cost, T, trans_rate, dispersion,
                    recov_rate, death_rate, fraction, N, vac_cost, death_cost, inf_cost,
                    start_time))

/* 1 when at least two of x[1] ... x[len-1] exceed x[0], else 0. */
TIVRA_ROUTINE(int, epicheck,
              (const int *x, int len),
              (x, len))

/* The Monte Carlo mean final cost of every fixed rule of the grid
 * vac_fracs x stop_threshs, into mean_cost (n_fracs x n_threshs, row-major);
 * vac_fracs[0] must be 0.  Each of the mc_reps paths per rule is conditioned
 * on take-off by start_time unless unconditional is nonzero. */
TIVRA_VOID_ROUTINE(VarStopTimePolicy,
                   (int S0, int I0, int T, double trans_rate, double dispersion,
                    double recov_rate, double death_rate, double vac_cost, double death_cost,
                    double inf_cost, int mc_reps, const double *vac_fracs, int n_fracs,
                    const int *stop_threshs, int n_threshs, double *mean_cost,
                    int unconditional, int start_time),
                   (S0, I0, T, trans_rate, dispersion, recov_rate, death_rate, vac_cost,
                    death_cost, inf_cost, mc_reps, vac_fracs, n_fracs, stop_threshs, n_threshs,
                    mean_cost, unconditional, start_time))

/* tivra_VarStopTimePolicy, returning its outcome: on 1 mean_cost is left
 * untouched, on 2 every cell is R's NA. */
TIVRA_ROUTINE(int, EvaluateRuleGrid,
              (int S0, int I0, int T, double trans_rate, double dispersion, double recov_rate,
               double death_rate, double vac_cost, double death_cost, double inf_cost,
               int mc_reps, const double *vac_fracs, int n_fracs, const int *stop_threshs,
               int n_threshs, double *mean_cost, double *std_error, int unconditional,
               int start_time),
              (S0, I0, T, trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost,
               inf_cost, mc_reps, vac_fracs, n_fracs, stop_threshs, n_threshs, mean_cost,
               std_error, unconditional, start_time))

/* The final cost of each of mc_reps paths under an adaptive policy, into
 * final_cost[0 .. mc_reps-1]; returns the outcome. */
TIVRA_ROUTINE(int, AdaptivePolicyCost,
              (int S0, int I0, int T, double trans_rate, double dispersion, double recov_rate,
               double death_rate, double vac_cost, double death_cost, double inf_cost,
               int mc_reps, const double *fraction, int N, double *final_cost,
               int unconditional, int start_time),
              (S0, I0, T, trans_rate, dispersion, recov_rate, death_rate, vac_cost, death_cost,
               inf_cost, mc_reps, fraction, N, final_cost, unconditional, start_time))

/* Monte Carlo value iteration over the grid of N.  mcits points to the
 * starting and the largest number of samples per state; Vstart may be null.
 * iterout receives the number of sweeps, -1 when the run was refused and
 * -2 when it was interrupted (then no result is written). */
TIVRA_VOID_ROUTINE(newvacpolicy,
                   (int *N, double *trans_rate, double *dispersion, double *death_rate,
                    double *recov_rate, double *vac_death_prob, double *inf_cost,
                    double *vac_cost, double *death_cost, double *thresh, int *mcits,
                    int *maxiter, double *Vstart, double *Vout, double *fracout, double *numout,
                    int *iterout),
                   (N, trans_rate, dispersion, death_rate, recov_rate, vac_death_prob, inf_cost,
                    vac_cost, death_cost, thresh, mcits, maxiter, Vstart, Vout, fracout, numout,
                    iterout))

/* The exact optimal policy on the grid of N, without sampling.  Outputs may
 * be null; status is 0 when done, -1 when no grid can be laid out and -2
 * when interrupted (then nothing is written). */
TIVRA_VOID_ROUTINE(exactvacpolicy,
                   (int *N, double *trans_rate, double *dispersion, double *death_rate,
                    double *recov_rate, double *vac_death_prob, double *inf_cost,
                    double *vac_cost, double *death_cost, double *Vout, double *fracout,
                    double *numout, int *status),
                   (N, trans_rate, dispersion, death_rate, recov_rate, vac_death_prob, inf_cost,
                    vac_cost, death_cost, Vout, fracout, numout, status))

/* The one-step quantities of a decision step: the chance that one
 * unvaccinated susceptible is infected, the susceptibles left unvaccinated,
 * the infecteds expected to stay, and the expected costs of the
 * vaccinations and of the infecteds in the step. */
typedef double (*tivra_step_fn)(EpiStep step);
#define TIVRA_STEP_QUANTITY(name)                                                   \
    static inline double tivra_##name(EpiStep step)                                 \
    {                                                                               \
        TIVRA_CALLABLE(tivra_step_fn, #name);                                       \
        return fn_(step);                                                           \
    }
TIVRA_STEP_QUANTITY(inf_prob)
TIVRA_STEP_QUANTITY(postvac_suscept)
TIVRA_STEP_QUANTITY(remaining_inf)
TIVRA_STEP_QUANTITY(cost_vac)
TIVRA_STEP_QUANTITY(cost_inf)
#undef TIVRA_STEP_QUANTITY

/* The solvers of the simulated chain itself draw no random number.  Their
 * model is seven doubles: trans_rate, dispersion, recov_rate, death_rate,
 * vac_cost, death_cost, inf_cost, with exp(-(recov_rate + death_rate)) < 1.
 * Unlike the decision model's, their state matrices are column-major: state
 * (I, S) is element S (N+1) + I, and only states with I + S <= N are read or
 * written.  threads > 1 needs tivra built with OpenMP (else one is used) and
 * gives the same bits as 1; truncate = 0 sums every binomial over its whole
 * support, 1 cuts tails below 2^-60 of their mass as chain_policy() does.
 * Each returns 0 when done, 1 when it could not allocate its working
 * storage, 2 when interrupted, and the two evaluations 3 when the take-off
 * they condition on has probability 0. */

/* chain_policy(): the policy minimising the expected cost of the rest of
 * the epidemic with at most max_vac (0..N) vaccinations a step, into the
 * caller's value, number and fraction, (N+1)^2 each. */
TIVRA_ROUTINE(int, ChainPolicy,
              (int N, const double *model, int max_vac, int threads, int truncate,
               double *value, int *number, double *fraction),
              (N, model, max_vac, threads, truncate, value, number, fraction))

/* evaluate_policies(method = "exact"): the exact mean of the final cost
 * under every fixed rule (vac_fracs[i], stop_threshs[j]), into
 * mean_cost[i + j n_fracs] (column-major here too); T < 0 runs each
 * epidemic to its end, conditional nonzero conditions on take-off by
 * start_time. */
TIVRA_ROUTINE(int, ExactRuleGrid,
              (int S0, int I0, int T, const double *model, int start_time, int conditional,
               const double *vac_fracs, int n_fracs, const int *stop_threshs, int n_threshs,
               int threads, int truncate, double *mean_cost),
              (S0, I0, T, model, start_time, conditional, vac_fracs, n_fracs, stop_threshs,
               n_threshs, threads, truncate, mean_cost))

/* evaluate_adaptive(method = "exact"): the exact mean final cost of the
 * policy that vaccinates number[S (M+1) + I] in state (I, S), M = S0 + I0,
 * into *mean_cost. */
TIVRA_ROUTINE(int, ExactCountPolicy,
              (int S0, int I0, int T, const double *model, int start_time, int conditional,
               const int *number, int threads, int truncate, double *mean_cost),
              (S0, I0, T, model, start_time, conditional, number, threads, truncate, mean_cost))

/* The expected cost of vaccinating u = 0..min(S, max_vac) now in the states
 * (infected[k], S), into cost[k + u n_infected], when the chain policy acts
 * from the next step on.  Unlike the matrices above, value is the chain
 * policy's (N+1) x (N+1) matrix in column-major order, state (I, S) at
 * S (N+1) + I, as chain_policy()$value holds it in R; model is trans_rate,
 * dispersion, recov_rate, death_rate, vac_cost, death_cost, inf_cost, and N,
 * model and truncate (1 as chain_policy() has it) are the policy's.  The
 * least cost of each state is its value to the bit. */
TIVRA_ROUTINE(int, ChainActionCosts,
              (int N, const double *model, const double *value, int S, const int *infected,
               int n_infected, int max_vac, int threads, int truncate, double *cost),
              (N, model, value, S, infected, n_infected, max_vac, threads, truncate, cost))

/* The exact log-likelihood of steps of new infections (and of new deaths,
 * when deaths is not null) with the vaccinations of each step known, by the
 * forward algorithm over the hidden infecteds 0..support.  filtered (when
 * not null) receives the distribution of the infecteds at every time point
 * 0..steps, (steps + 1) (support + 1) values; last (when not null) the one
 * at the last time point.  A dispersion of +Inf means Poisson contacts. */
TIVRA_ROUTINE(int, ForwardLoglik,
              (int steps, const int *infections, const int *deaths, const int *vaccinations,
               int S0, int I0, double trans_rate, double dispersion, double recov_rate,
               double death_rate, int support, double *loglik, double *filtered, double *last),
              (steps, infections, deaths, vaccinations, S0, I0, trans_rate, dispersion,
               recov_rate, death_rate, support, loglik, filtered, last))

/* The chain's solvers and the simulator with the model, and an
 * evaluation's start, as records (tivra_records.h): the same routines as
 * tivra_ChainPolicy, tivra_ExactRuleGrid, tivra_ExactCountPolicy,
 * tivra_ChainActionCosts and tivra_SimulateEpidemic, to the bit, for a
 * caller that would rather name the rates than order them. */
TIVRA_ROUTINE(int, ChainPolicyRecord,
              (int N, const tivra_model_record *model, int max_vac, int threads, int truncate,
               double *value, int *number, double *fraction),
              (N, model, max_vac, threads, truncate, value, number, fraction))

TIVRA_ROUTINE(int, ExactRuleGridRecord,
              (const tivra_start_record *start, const tivra_model_record *model,
               const double *vac_fracs, int n_fracs, const int *stop_threshs, int n_threshs,
               int threads, int truncate, double *mean_cost),
              (start, model, vac_fracs, n_fracs, stop_threshs, n_threshs, threads, truncate,
               mean_cost))

TIVRA_ROUTINE(int, ExactCountPolicyRecord,
              (const tivra_start_record *start, const tivra_model_record *model,
               const int *number, int threads, int truncate, double *mean_cost),
              (start, model, number, threads, truncate, mean_cost))

TIVRA_ROUTINE(int, ChainActionCostsRecord,
              (int N, const tivra_model_record *model, const double *value, int S,
               const int *infected, int n_infected, int max_vac, int threads, int truncate,
               double *cost),
              (N, model, value, S, infected, n_infected, max_vac, threads, truncate, cost))

TIVRA_VOID_ROUTINE(SimulateEpidemicRecord,
                   (int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                    double *cost, int T, const tivra_model_record *model, double vac_frac,
                    int stop_thresh, int start_time),
                   (S, I, recoveries, deaths, vaccinations, cost, T, model, vac_frac,
                    stop_thresh, start_time))

#undef TIVRA_ROUTINE
#undef TIVRA_VOID_ROUTINE
#undef TIVRA_CALLABLE

#ifdef __cplusplus
}
#endif

#endif
