/*
 * Exact likelihood of case counts by the forward algorithm over the hidden
 * number of infecteds.  Plain arrays in and out, C linkage, so that other
 * packages can reach the routine through R_RegisterCCallable.  Nothing here
 * checks its arguments: the R layer does.
 */
#ifndef TIVRA_LIKELIHOOD_H
#define TIVRA_LIKELIHOOD_H

#ifdef __cplusplus
extern "C" {
#endif

/* How a forward pass ended. */
enum { TIVRA_FORWARD_DONE = 0, TIVRA_FORWARD_NO_MEMORY = 1, TIVRA_FORWARD_INTERRUPTED = 2 };

/*
 * Log-likelihood of `steps` steps of new infections (and of new deaths when
 * `deaths` is not NULL), with `vaccinations` per step known, from S0
 * susceptibles and I0 infecteds.  `support` bounds the infecteds at every
 * time point (I0 plus all the new infections will do).  A dispersion of
 * +Inf means Poisson contacts, p_inf(I) = 1 - exp(-trans_rate I); a
 * recov_rate of +Inf (with a finite death_rate), that every infected leaves
 * after one step and recovers.
 *
 * When `filtered` is not NULL it receives, time point after time point
 * (0 to steps), the distribution of the infecteds over 0..support given the
 * counts so far: (steps + 1) (support + 1) values.  When `last` is not NULL
 * it receives the distribution at the last time point.  Data impossible
 * under the parameters give -Inf and distributions of NaN.
 */
int ForwardLoglik(int steps, const int *infections, const int *deaths,
                  const int *vaccinations, int S0, int I0, double trans_rate,
                  double dispersion, double recov_rate, double death_rate, int support,
                  double *loglik, double *filtered, double *last);

/*
 * ForwardLoglik on `threads` threads (the result does not depend on their
 * number), and `impossible` (when not NULL) receives the step, from 1,
 * whose counts have probability 0 given the counts before it, 0 when every
 * step's have more.  Internal to the package.
 */
int ForwardLoglikSteps(int steps, const int *infections, const int *deaths,
                       const int *vaccinations, int S0, int I0, double trans_rate,
                       double dispersion, double recov_rate, double death_rate, int support,
                       double *loglik, double *filtered, double *last, int *impossible,
                       int threads);

/*
 * ForwardLoglikSteps, and ForwardPredictive, with transmission that changes
 * in time: step j (from 0) infects at trans_rates[j] (trans_rate where
 * trans_rates is null).  Internal to the package.
 */
int ForwardPredictiveByStep(int steps, const int *infections, const int *deaths,
                            const int *vaccinations, int S0, int I0, double trans_rate,
                            const double *trans_rates, double dispersion, double recov_rate,
                            double death_rate, int support, int n_probs, const double *probs,
                            double *infection_law, double *death_law);

int ForwardLoglikByStep(int steps, const int *infections, const int *deaths,
                        const int *vaccinations, int S0, int I0, const double *trans_rates,
                        double dispersion, double recov_rate, double death_rate, int support,
                        double *loglik, double *filtered, double *last, int *impossible,
                        int threads);

/*
 * One-step-ahead laws of the same counts under the same model: for each
 * step, the law of its new infections given the counts of the steps before
 * it (a mixture over the filtered infecteds of binomials), and when `deaths`
 * is not NULL that of its new deaths too.  `infection_law` (and
 * `death_law`) receive a steps x (4 + n_probs) matrix by columns: the mean,
 * P(X < x), P(X = x) and P(X > x) at the observed count x, then for each of
 * `probs` the least count whose distribution function reaches it.  Rows of
 * the steps after data impossible under the parameters hold NaN.  Returns
 * a TIVRA_FORWARD_* outcome.
 */
int ForwardPredictive(int steps, const int *infections, const int *deaths,
                      const int *vaccinations, int S0, int I0, double trans_rate,
                      double dispersion, double recov_rate, double death_rate, int support,
                      int n_probs, const double *probs, double *infection_law,
                      double *death_law);

/*
 * The forward algorithm over the hidden grid of (I, S), for counts that do
 * not tell the susceptibles: reported cases, each new infection reported
 * with probability `reporting` (`infections`, the reported count of each
 * step), counts of the ill, each infected seen with probability
 * `reporting` after the step (`infected`), and new deaths counted in full
 * (`deaths`).  Any of the three may be NULL (not observed at all), and in
 * each a count of -1 is a step not observed: the state moves and the step
 * contributes no factor.  Vaccinations are known.  The state starts at
 * (I0, S0); the grid holds I = 0..S0 + I0 and S = 0..S0.
 *
 * When `cut` is not 0 every binomial law of a step is cut where a bound on
 * each tail falls below 2^-101 of its mass, the infecteds a count of the
 * ill leaves possible end where its factor falls below 2^-100 of its
 * largest, states left below 2^-200 of the law are dropped, and a step
 * whose counts have probability below 2^-49 given the law before it is
 * summed again without cuts: the likelihood is never above the exact one
 * and each step's probability is exact to a relative 2^-49 given the law
 * before it (the account is hidden_cuts in binomial.h).
 * With 0 every sum runs over the whole support.  The work of a step grows
 * with the states the counts leave possible times the width of their laws
 * of new infections, not with S0.  `threads` threads share each step's
 * columns; the result does not depend on their number.
 *
 * `loglik` receives the log-likelihood.  When not NULL, `joint` receives
 * the law of (I, S) after the last step given every count, column-major
 * ((S0 + I0 + 1) rows I, S0 + 1 columns S), `margins` the law of I at every
 * time point 0..steps given the counts up to it ((S0 + I0 + 1) x (steps +
 * 1), column-major), and `predictive` the one-step-ahead law of each
 * step's observed counts given the counts of the steps before: for each
 * step three vectors over 0..S0 + I0, the probability of each reported
 * count, of each count of the ill and of each count of deaths (0 where the
 * count is not observed), 3 (S0 + I0 + 1) values a step.  Data impossible
 * under the parameters give -Inf, a joint law and margins of NaN, and
 * one-step-ahead laws of NaN for the steps after the first impossible one,
 * whose number (from 1) `impossible` receives (0 when there is none).
 * The laws of a step's new infections, whose size depends on the counts
 * and the rates, may take `budget` bytes (+Inf for no limit); beyond them
 * the pass ends with no memory.  Returns a TIVRA_FORWARD_* outcome.
 * Inside the package tivra::hidden_forward() (forward_filter.h) runs the
 * same pass from a record of its observations, one part a kind of count;
 * this routine gives it the three above.
 */
int HiddenForwardLoglik(int steps, const int *infections, const int *infected,
                        const int *deaths, const int *vaccinations, int S0, int I0,
                        double trans_rate, double dispersion, double recov_rate,
                        double death_rate, double reporting, int cut, int threads,
                        double *loglik, double *joint, double *margins, double *predictive,
                        int *impossible, double budget);

/*
 * HiddenForwardLoglik with transmission that changes in time: step j (from
 * 0) infects at trans_rates[j] (trans_rate where trans_rates is null).
 * Internal to the package.
 */
int HiddenForwardLoglikByStep(int steps, const int *infections, const int *infected,
                              const int *deaths, const int *vaccinations, int S0, int I0,
                              double trans_rate, const double *trans_rates, double dispersion,
                              double recov_rate, double death_rate, double reporting, int cut,
                              int threads, double *loglik, double *joint, double *margins,
                              double *predictive, int *impossible, double budget);

#ifdef __cplusplus
}
#endif

#endif
