/*
 * The law of the simulated chain's state carried forward day by day from a
 * law of today's (I, S), under a vaccination plan, and the laws of what each
 * day brings.  Internal to the package; nothing here checks its arguments:
 * R/forecast.R does.  Returns 0 when done, 1 when its working storage cannot
 * be allocated, 2 when the user interrupted.
 */
#ifndef TIVRA_FORECAST_H
#define TIVRA_FORECAST_H

#ifdef __cplusplus
extern "C" {
#endif

/* The laws kept for each day, in this order, each over 0..M: the cases
 * (the new infections, or with a latent class the onsets), those of them
 * reported, the deaths, the doses, and after the day the infecteds, the
 * susceptibles and the exposed. */
enum { forecast_laws = 7 };

/* The rates of a run: the chain's packed seven, the share of new infections
 * reported, the latent rate (read with a latent class only), the fixed
 * rule's vac_frac, and the factor by which trans_rate changes; its plan:
 * first, stop_thresh, start_day and change_day, as below. */
enum { forecast_rates = 11, forecast_plan = 4 };

/* Runs k = 0..runs-1, on up to `threads` threads, each from the law
 * starts[k] over the (I, S) grid of M (column-major (M+1)^2, I + S <= M),
 * or with latent != 0 over the [I, S, E] grid of M ((M+1)^3, S + E + I <= M),
 * for days 1..days: laws[j + (M+1) (d + days (q + forecast_laws k))] is the
 * chance of j for the law q on day d + 1, over[d + days k] the chance that
 * no one is infected after it, cost[d + days k] its expected cost.  Run k
 * vaccinates in state (I, S) on day d + 1:
 *  - when first >= 0, min(first, S) while the state is still the one it
 *    was in today, then as below;
 *  - numbers[k] when given (a policy's counts on the run's grid);
 *  - else min(doses[k][d], S) when doses[k] is given;
 *  - else the fixed rule from day start_day on: the ceiling of vac_frac S
 *    while S exceeds stop_thresh.
 * From day change_day on, trans_rate is the run's times its factor; the
 * counts of a policy stay those it was given.
 * Each day's binomial tails are cut below 2^-60, and after each day the
 * states left with less than 2^-80 of the law are dropped. */
int ForecastLaws(int M, int days, int runs, int threads, int latent, const double *const *starts,
                 const double *rates, const int *plans, const int *const *numbers,
                 const int *const *doses, double *laws, double *over, double *cost);

#ifdef __cplusplus
}
#endif

#endif
