/*
 * R glue of the forward algorithm: counts and rates in, the log-likelihood,
 * the distributions of the infecteds and the one-step-ahead laws of the
 * counts out.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "likelihood.h"
#include "r_glue.h"

namespace {

// The counts, start and rates of a forward pass as the core takes them.
struct ForwardInput {
    int steps;
    const int *infections, *deaths, *vaccinations;
    int S0, I0, support;
    const double *rates;
};

ForwardInput forward_input(SEXP counts, SEXP start, SEXP rates)
{
    const SEXP deaths = VECTOR_ELT(counts, 1);
    const int *s = INTEGER(start);
    return {Rf_length(VECTOR_ELT(counts, 0)), INTEGER(VECTOR_ELT(counts, 0)),
            Rf_isNull(deaths) ? nullptr : INTEGER(deaths), INTEGER(VECTOR_ELT(counts, 2)),
            s[0], s[1], s[2], REAL(rates)};
}

} // namespace

/*
 * counts: list(infections, deaths or NULL, vaccinations), integer vectors of
 * one length; start: c(S0, I0, support); rates: c(trans_rate, dispersion,
 * recov_rate, death_rate); keep: 0 for the log-likelihood alone, 1 for the
 * distribution at the last time point too, 2 for every time point (a
 * (support + 1) x (steps + 1) matrix).  Returns list(loglik, outcome,
 * distribution).
 */
extern "C" SEXP forward_loglik_call(SEXP counts, SEXP start, SEXP rates, SEXP keep)
{
    const ForwardInput in = forward_input(counts, start, rates);
    const double *r = in.rates;
    const int want = Rf_asInteger(keep);
    const R_xlen_t side = static_cast<R_xlen_t>(in.support) + 1;

    SEXP distribution = R_NilValue;
    if (want == 2)
        distribution = Rf_allocMatrix(REALSXP, static_cast<int>(side), in.steps + 1);
    else if (want == 1)
        distribution = Rf_allocVector(REALSXP, side);
    PROTECT(distribution);

    double loglik = 0.0;
    const int status = ForwardLoglik(
        in.steps, in.infections, in.deaths, in.vaccinations, in.S0, in.I0, r[0], r[1], r[2],
        r[3], in.support, &loglik, want == 2 ? REAL(distribution) : nullptr,
        want == 1 ? REAL(distribution) : nullptr);

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 3));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 3));
    SET_VECTOR_ELT(out, 0, Rf_ScalarReal(loglik));
    SET_VECTOR_ELT(out, 1, Rf_mkString(outcome_word(status)));
    SET_VECTOR_ELT(out, 2, distribution);
    SET_STRING_ELT(names, 0, Rf_mkChar("loglik"));
    SET_STRING_ELT(names, 1, Rf_mkChar("outcome"));
    SET_STRING_ELT(names, 2, Rf_mkChar("distribution"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    UNPROTECT(3);
    return out;
}

/*
 * counts, start and rates as above; probs: the probabilities of the
 * quantiles.  Returns list(outcome, infections, deaths): each a steps x
 * (4 + length(probs)) matrix of the one-step-ahead law at the observed
 * counts (mean, below, at, above, quantiles), deaths NULL without death
 * counts.
 */
extern "C" SEXP forward_predictive_call(SEXP counts, SEXP start, SEXP rates, SEXP probs)
{
    const ForwardInput in = forward_input(counts, start, rates);
    const double *r = in.rates;
    const int n_probs = Rf_length(probs);
    const int columns = 4 + n_probs;

    SEXP infection_law = PROTECT(Rf_allocMatrix(REALSXP, in.steps, columns));
    SEXP death_law =
        PROTECT(in.deaths ? Rf_allocMatrix(REALSXP, in.steps, columns) : R_NilValue);
    const int status = ForwardPredictive(
        in.steps, in.infections, in.deaths, in.vaccinations, in.S0, in.I0, r[0], r[1], r[2],
        r[3], in.support, n_probs, REAL(probs), REAL(infection_law),
        in.deaths ? REAL(death_law) : nullptr);

    const char *const names[] = {"outcome", "infections", "deaths"};
    SEXP out = PROTECT(named_list(names, 3));
    SET_VECTOR_ELT(out, 0, Rf_mkString(outcome_word(status)));
    SET_VECTOR_ELT(out, 1, infection_law);
    SET_VECTOR_ELT(out, 2, death_law);
    UNPROTECT(3);
    return out;
}
