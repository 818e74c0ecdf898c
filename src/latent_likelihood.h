/*
 * Exact likelihood of onset counts under the chain with a latent class, by
 * the forward algorithm over the hidden grid of (I, S).  The counts are the
 * onsets m of each step (the exposed who turn infectious), optionally the
 * new deaths, and the vaccinations, known.  Given the onsets so far the
 * exposed follow from the susceptibles, E = S0 + E0 - vaccinated - onsets
 * - S, so the pass carries (I, S) alone.  Plain arrays in and out, C
 * linkage; nothing here checks its arguments: the R layer does.
 */
#ifndef TIVRA_LATENT_LIKELIHOOD_H
#define TIVRA_LATENT_LIKELIHOOD_H

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Log-likelihood of `steps` steps of onsets (and of new deaths when
 * `deaths` is not NULL; a death count of -1 is a step whose deaths were not
 * seen) from (S0, E0, I0), `vaccinations` per step given to susceptibles.
 * A step from (S, E, I) draws the exits of the infecteds, the onsets
 * Bin(E, 1 - exp(-latent_rate)) and the infections Bin(S - u, p_inf(I));
 * latent_rate = +Inf means a latent period of exactly one step.  The grid
 * holds I = 0..S0 + E0 + I0 and S = 0..S0.
 *
 * When `cut` is not 0 each law of infections and of exits is cut where a
 * bound on each of its tails falls below 2^-60, and states left with less
 * than 2^-200 of the mass are dropped; a step whose deaths have probability
 * below 2^-20 given its onsets is summed again without cuts, so that every
 * step's probability is exact to a relative 2^-38 (the account is
 * onset_cuts in binomial.h).  With 0 every sum runs
 * over the whole support.  `threads` threads share each step's rows and
 * columns; the result does not depend on their number.
 *
 * `loglik` receives the log-likelihood.  When not NULL, `joint` receives
 * the law of (I, S) after the last step given every count, column-major
 * ((S0 + E0 + I0 + 1) rows I, S0 + 1 columns S), and `predictive` for each
 * step three vectors over 0..S0 + E0 + I0: the probability of each count of
 * onsets, zeros, and of each count of deaths (zeros where the deaths are
 * not seen), given the counts of the steps before.  Data impossible under
 * the parameters give -Inf, a joint law of NaN and one-step-ahead laws of
 * NaN for the steps after the first impossible one, whose number (from 1)
 * `impossible` receives (0 when there is none).  Returns a TIVRA_FORWARD_*
 * outcome of likelihood.h.
 */
int LatentForwardLoglik(int steps, const int *onsets, const int *deaths,
                        const int *vaccinations, int S0, int E0, int I0, double trans_rate,
                        double dispersion, double recov_rate, double death_rate,
                        double latent_rate, int cut, int threads, double *loglik, double *joint,
                        double *predictive, int *impossible);

/* LatentForwardLoglik with transmission that changes in time: step j (from
 * 0) infects at trans_rates[j] (trans_rate where trans_rates is null).
 * Internal to the package. */
int LatentForwardLoglikByStep(int steps, const int *onsets, const int *deaths,
                              const int *vaccinations, int S0, int E0, int I0,
                              double trans_rate, const double *trans_rates, double dispersion,
                              double recov_rate, double death_rate, double latent_rate, int cut,
                              int threads, double *loglik, double *joint, double *predictive,
                              int *impossible);

#ifdef __cplusplus
}
#endif

#endif
