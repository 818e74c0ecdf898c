/*
 * Stochastic simulation of one epidemic path under a fixed vaccination rule,
 * and the Monte Carlo mean final cost of every rule in a grid of such rules.
 *
 * A path is six caller-owned arrays of T time points; element 0 is the
 * initial state, which the simulator reads and never writes.  All randomness
 * comes from R's generator.  Nothing here checks its arguments: the R layer
 * does.  A dispersion of +Inf means Poisson contacts, p_inf(i) = 1 -
 * exp(-trans_rate i); a recov_rate of +Inf (with a finite death_rate), that
 * every infected leaves after one step and recovers.  Neither draws more
 * than the finite values do.
 */
#ifndef TIVRA_SIMULATE_H
#define TIVRA_SIMULATE_H

extern "C" {

void SimulateEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                      double *cost, int T, double trans_rate, double dispersion,
                      double recov_rate, double death_rate, double vac_frac,
                      int stop_thresh, double vac_cost, double death_cost,
                      double inf_cost, int start_time);

void RSimulateEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                       double *cost, int *T, double *trans_rate, double *dispersion,
                       double *recov_rate, double *death_rate, double *vac_frac,
                       int *stop_thresh, double *vac_cost, double *death_cost,
                       double *inf_cost, int *start_time);

/* 1 when at least two of x[1] ... x[len-1] exceed x[0], else 0. */
int epicheck(const int *x, int len);

/* epicheck for .C: the answer goes to *result. */
void Repicheck(int *x, int *len, int *result);

/* mean_cost is n_fracs x n_threshs, row-major; vac_fracs[0] must be 0. */
void VarStopTimePolicy(int S0, int I0, int T, double trans_rate, double dispersion,
                       double recov_rate, double death_rate, double vac_cost,
                       double death_cost, double inf_cost, int mc_reps,
                       const double *vac_fracs, int n_fracs, const int *stop_threshs,
                       int n_threshs, double *mean_cost, int unconditional,
                       int start_time);

/* VarStopTimePolicy with the standard error of every cell's mean in
 * std_error (n_fracs x n_threshs, row-major; NA for one replicate), or none
 * when it is null.  Returns how it ended: 0 done, 2 interrupted (every cell
 * of both R's NA).  Its memory does not grow with T. */
int EvaluateRuleGrid(int S0, int I0, int T, double trans_rate, double dispersion,
                     double recov_rate, double death_rate, double vac_cost, double death_cost,
                     double inf_cost, int mc_reps, const double *vac_fracs, int n_fracs,
                     const int *stop_threshs, int n_threshs, double *mean_cost,
                     double *std_error, int unconditional, int start_time);

/* n successive SimulateEpidemic (fraction and number null),
 * SimulatePolicyEpidemic (fraction given) or chain-policy (number given)
 * calls, path k in elements k T ... k T + T - 1 of each array, each path's
 * element 0 set to the start (S0, I0, zeros).  The generator state is
 * fetched and stored around every path, as the single calls do.  Returns 0
 * when done, 2 when the user interrupted (the arrays then partly written). */
int SimulateEpidemics(int n, int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                      double *cost, int S0, int I0, int T, double trans_rate,
                      double dispersion, double recov_rate, double death_rate,
                      double vac_frac, int stop_thresh, const double *fraction,
                      const int *number, int N, double vac_cost, double death_cost,
                      double inf_cost, int start_time);

/* SimulateEpidemics with a latent class: the infected enter E and turn
 * infectious with probability 1 - exp(-latent_rate) a step (latent_rate =
 * +Inf: after one step), the onsets drawn after the recoveries and before the
 * infections.  E and progressions (the cumulative onsets) join the paths,
 * each path's element 0 set to (S0, E0, I0, zeros).  latent_number, when not
 * null, is the latent chain policy's [I, S, E] column-major (N+1)^3 counts;
 * a fraction or number reads the state (I, S) alone.  S0 + E0 + I0 <= N
 * under a policy.  Returns 0 when done, 2 when interrupted. */
int SimulateLatentEpidemics(int n, int *S, int *E, int *I, int *recoveries, int *deaths,
                            int *vaccinations, int *progressions, double *cost, int S0, int E0,
                            int I0, int T, double trans_rate, double dispersion,
                            double recov_rate, double death_rate, double latent_rate,
                            double vac_frac, int stop_thresh, const double *fraction,
                            const int *number, const int *latent_number, int N,
                            double vac_cost, double death_cost, double inf_cost,
                            int start_time);

/* SimulateLatentEpidemics with transmission that changes in time: step j
 * (1 <= j < T) infects at trans_rates[j]; trans_rates[0] is read as the
 * rate before the first step.  With latent_rate 0 the model has no latent
 * class, and E and progressions may be null. */
int SimulateEpidemicsByStep(int n, int *S, int *E, int *I, int *recoveries, int *deaths,
                            int *vaccinations, int *progressions, double *cost, int S0, int E0,
                            int I0, int T, const double *trans_rates, double dispersion,
                            double recov_rate, double death_rate, double latent_rate,
                            double vac_frac, int stop_thresh, const double *fraction,
                            const int *number, const int *latent_number, int N,
                            double vac_cost, double death_cost, double inf_cost,
                            int start_time);

/* EvaluateLatentRuleGrid and LatentAdaptiveCost with the trans_rates of
 * the steps as SimulateEpidemicsByStep takes them; latent_rate 0 for the
 * model without a latent class. */
int EvaluateRuleGridByStep(int S0, int E0, int I0, int T, const double *trans_rates,
                           double dispersion, double recov_rate, double death_rate,
                           double latent_rate, double vac_cost, double death_cost,
                           double inf_cost, int mc_reps, const double *vac_fracs, int n_fracs,
                           const int *stop_threshs, int n_threshs, double *mean_cost,
                           double *std_error, int unconditional, int start_time);

int AdaptiveCostByStep(int S0, int E0, int I0, int T, const double *trans_rates,
                       double dispersion, double recov_rate, double death_rate,
                       double latent_rate, double vac_cost, double death_cost, double inf_cost,
                       int mc_reps, const double *fraction, const int *number,
                       const int *latent_number, int N, double *final_cost, int unconditional,
                       int start_time);

/* EvaluateRuleGrid with a latent class, from (S0, E0, I0). */
int EvaluateLatentRuleGrid(int S0, int E0, int I0, int T, double trans_rate, double dispersion,
                           double recov_rate, double death_rate, double latent_rate,
                           double vac_cost, double death_cost, double inf_cost, int mc_reps,
                           const double *vac_fracs, int n_fracs, const int *stop_threshs,
                           int n_threshs, double *mean_cost, double *std_error,
                           int unconditional, int start_time);

/* AdaptivePolicyCost with a latent class, from (S0, E0, I0), under the
 * first of latent_number, number and fraction that is not null, read as
 * SimulateLatentEpidemics reads them. */
int LatentAdaptiveCost(int S0, int E0, int I0, int T, double trans_rate, double dispersion,
                       double recov_rate, double death_rate, double latent_rate,
                       double vac_cost, double death_cost, double inf_cost, int mc_reps,
                       const double *fraction, const int *number, const int *latent_number,
                       int N, double *final_cost, int unconditional, int start_time);

void RVarStopTimePolicy(int *S0, int *I0, int *T, double *trans_rate, double *dispersion,
                        double *recov_rate, double *death_rate, double *vac_cost,
                        double *death_cost, double *inf_cost, int *mc_reps,
                        double *vac_fracs, int *n_fracs, int *stop_threshs,
                        int *n_threshs, double *mean_cost, int *unconditional,
                        int *start_time);

/* SimulateEpidemic under an adaptive policy: from step start_time on, the
 * state (I, S) at the start of a step vaccinates S - floor(S (1 - f)), f the
 * element I (N+1) + S of the (N+1)^2 row-major fractions.  I[0] + S[0] must
 * not exceed N. */
void SimulatePolicyEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                            double *cost, int T, double trans_rate, double dispersion,
                            double recov_rate, double death_rate, const double *fraction,
                            int N, double vac_cost, double death_cost, double inf_cost,
                            int start_time);

void RSimulatePolicyEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                             double *cost, int *T, double *trans_rate, double *dispersion,
                             double *recov_rate, double *death_rate, double *fraction, int *N,
                             double *vac_cost, double *death_cost, double *inf_cost,
                             int *start_time);

/* The final cost of mc_reps paths under the policy, one per replicate, each
 * conditioned on take-off by start_time unless unconditional.  Returns 0
 * when done, 2 when the user interrupted.  Its memory does not grow with T. */
int AdaptivePolicyCost(int S0, int I0, int T, double trans_rate, double dispersion,
                       double recov_rate, double death_rate, double vac_cost,
                       double death_cost, double inf_cost, int mc_reps,
                       const double *fraction, int N, double *final_cost, int unconditional,
                       int start_time);

void RAdaptivePolicyCost(int *S0, int *I0, int *T, double *trans_rate, double *dispersion,
                         double *recov_rate, double *death_rate, double *vac_cost,
                         double *death_cost, double *inf_cost, int *mc_reps,
                         double *fraction, int *N, double *final_cost, int *unconditional,
                         int *start_time, int *status);

/* The simulator and the replicate costs under a chain policy: from step
 * start_time on, state (I, S) vaccinates number[S (N+1) + I], the
 * column-major (N+1)^2 counts. */
void RSimulateCountEpidemic(int *S, int *I, int *recoveries, int *deaths, int *vaccinations,
                            double *cost, int *T, double *trans_rate, double *dispersion,
                            double *recov_rate, double *death_rate, int *number, int *N,
                            double *vac_cost, double *death_cost, double *inf_cost,
                            int *start_time);

void RAdaptiveCountCost(int *S0, int *I0, int *T, double *trans_rate, double *dispersion,
                        double *recov_rate, double *death_rate, double *vac_cost,
                        double *death_cost, double *inf_cost, int *mc_reps, int *number,
                        int *N, double *final_cost, int *unconditional, int *start_time,
                        int *status);
}

#endif
