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

#ifdef __cplusplus
}
#endif

#endif
