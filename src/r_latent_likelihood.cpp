/*
 * R glue of the forward algorithm of onset counts with a latent class:
 * counts, start and rates in, the log-likelihood, the law of (I, S) after
 * the last step and the one-step-ahead laws of the counts out.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "latent_likelihood.h"
#include "r_forward.h"
#include "r_glue.h"

/*
 * counts: list(onsets, deaths or NULL (-1 for a step not seen),
 * vaccinations), integer vectors of one length; start: c(S0, E0, I0);
 * rates: c(trans_rate, dispersion, recov_rate, death_rate, latent_rate);
 * options: c(cut, threads, joint, predictive), the last two 0 or 1.
 * Returns list(loglik, status, joint, predictive, impossible_step), the
 * last the first step (from 1) whose counts have probability 0 given those
 * before, NA when none has: the joint law an
 * (S0 + E0 + I0 + 1) x (S0 + 1) matrix, the laws an (S0 + E0 + I0 + 1) x 3
 * x steps array, each NULL unless asked for.
 */
extern "C" SEXP latent_forward_call(SEXP counts, SEXP start, SEXP rates, SEXP options)
{
    const SEXP deaths = VECTOR_ELT(counts, 1);
    const int steps = Rf_length(VECTOR_ELT(counts, 0));
    const int *s = INTEGER(start);
    const int S0 = s[0], E0 = s[1], I0 = s[2];
    const int *opt = INTEGER(options);
    const double *r = REAL(rates);
    const int side = S0 + E0 + I0 + 1;

    const char *const names[] = {"joint", "predictive"};
    const SEXP laws[] = {asked_law(opt[2], side, S0 + 1), asked_law(opt[3], side, 3, steps)};
    double loglik = 0.0;
    int impossible = 0;
    // The rate of every step follows the five when trans_rate changes in
    // time.
    const bool by_step = Rf_length(rates) == 5 + steps && steps > 0;
    const int status = LatentForwardLoglikByStep(
        steps, INTEGER(VECTOR_ELT(counts, 0)), Rf_isNull(deaths) ? nullptr : INTEGER(deaths),
        INTEGER(VECTOR_ELT(counts, 2)), S0, E0, I0, r[0], by_step ? r + 5 : nullptr, r[1], r[2],
        r[3], r[4], opt[0], opt[1], &loglik, data_or_null(laws[0]), data_or_null(laws[1]),
        &impossible);
    // The R layer reads this pass's outcome as its code.
    SEXP out = pass_result(loglik, PROTECT(Rf_ScalarInteger(status)), names, laws, 2, impossible);
    UNPROTECT(3);
    return out;
}
