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

/* The laws kept for each day, in this order, each over 0..M: the new
 * infections, those of them reported, the deaths, the doses, and after the
 * day the infecteds and the susceptibles. */
enum { forecast_laws = 6 };

/* From the law start over the (I, S) grid of M (column-major (M+1)^2, I + S
 * <= M), for days 1..days: laws[k + (M+1) (d + days q)] is the chance of k
 * for the law q on day d + 1, over[d] the chance that no one is infected
 * after it, cost[d] its expected cost.  The plan vaccinates in state (I, S)
 * on day d + 1:
 *  - when first >= 0, min(first, S) while the state is still the one it
 *    was in today, then as below;
 *  - number[S (M+1) + I] when number is given (a policy's counts);
 *  - else min(doses[d], S) when doses is given;
 *  - else the fixed rule from day start_day on: the ceiling of vac_frac S
 *    while S exceeds stop_thresh.
 * model is the chain's packed seven; reported cases are each new infection
 * kept with probability reporting. */
int ForecastLaws(int M, const double *model, double reporting, const double *start, int days,
                 int first, const int *number, const int *doses, double vac_frac,
                 int stop_thresh, int start_day, double *laws, double *over, double *cost);

#ifdef __cplusplus
}
#endif

#endif
