/*
 * R glue of the forward algorithm: counts and rates in, the log-likelihood
 * and the distributions of the infecteds out.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "likelihood.h"
#include "r_glue.h"

/*
 * counts: list(infections, deaths or NULL, vaccinations), integer vectors of
 * one length; start: c(S0, I0, support); rates: c(trans_rate, dispersion,
 * recov_rate, death_rate); keep: 0 for the log-likelihood alone, 1 for the
 * distribution at the last time point too, 2 for every time point (a
 * (support + 1) x (steps + 1) matrix).  Returns list(loglik, status,
 * distribution).
 */
extern "C" SEXP forward_loglik_call(SEXP counts, SEXP start, SEXP rates, SEXP keep)
{
    const SEXP infections = VECTOR_ELT(counts, 0);
    const SEXP deaths = VECTOR_ELT(counts, 1);
    const SEXP vaccinations = VECTOR_ELT(counts, 2);
    const int steps = Rf_length(infections);
    const int *s = INTEGER(start);
    const double *r = REAL(rates);
    const int want = Rf_asInteger(keep);
    const R_xlen_t side = static_cast<R_xlen_t>(s[2]) + 1;

    SEXP distribution = R_NilValue;
    if (want == 2)
        distribution = Rf_allocMatrix(REALSXP, static_cast<int>(side), steps + 1);
    else if (want == 1)
        distribution = Rf_allocVector(REALSXP, side);
    PROTECT(distribution);

    double loglik = 0.0;
    const int status = ForwardLoglik(
        steps, INTEGER(infections), Rf_isNull(deaths) ? nullptr : INTEGER(deaths),
        INTEGER(vaccinations), s[0], s[1], r[0], r[1], r[2], r[3], s[2], &loglik,
        want == 2 ? REAL(distribution) : nullptr, want == 1 ? REAL(distribution) : nullptr);

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(loglik));
    SET_VECTOR_ELT(out, 1, Rf_ScalarInteger(status));
    SET_VECTOR_ELT(out, 2, distribution);
    SET_STRING_ELT(names, 0, Rf_mkChar("loglik"));
    SET_STRING_ELT(names, 1, Rf_mkChar("status"));
    SET_STRING_ELT(names, 2, Rf_mkChar("distribution"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(3);
    return out;
}
