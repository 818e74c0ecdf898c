/*
 * R's view of the forecast: the arguments come checked and typed from
 * R/forecast.R; here they are unpacked, the laws allocated and the outcome
 * told as a string.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include "chain.h"
#include "forecast.h"
#include "r_glue.h"

// settings: M, days, first (-1 for none), stop_thresh, start_day; rates:
// the chain's packed seven, reporting, vac_frac; start: the law of today's
// (I, S) on the grid of M; number and doses NULL or integer vectors.
extern "C" SEXP forecast_call(SEXP settings, SEXP rates, SEXP start, SEXP number, SEXP doses)
{
    require_vector(settings, INTSXP, 5, "settings");
    require_vector(rates, REALSXP, chain_model_size + 2, "rates");
    const int *set = INTEGER(settings);
    const int M = set[0], days = set[1];
    if (!grid_side_fits(M) || days < 1)
        Rf_error("`settings` must hold a grid bound that fits and at least one day");
    const R_xlen_t side = static_cast<R_xlen_t>(M) + 1;
    require_vector(start, REALSXP, side * side, "start");
    if (number != R_NilValue)
        require_vector(number, INTSXP, side * side, "number");
    if (doses != R_NilValue)
        require_vector(doses, INTSXP, days, "doses");
    const double *r = REAL(rates);
    SEXP laws = PROTECT(Rf_alloc3DArray(REALSXP, static_cast<int>(side), days, forecast_laws));
    SEXP over = PROTECT(Rf_allocVector(REALSXP, days));
    SEXP cost = PROTECT(Rf_allocVector(REALSXP, days));
    const int outcome = ForecastLaws(
        M, r, r[chain_model_size], REAL(start), days, set[2],
        number == R_NilValue ? nullptr : INTEGER(number),
        doses == R_NilValue ? nullptr : INTEGER(doses), r[chain_model_size + 1], set[3], set[4],
        REAL(laws), REAL(over), REAL(cost));
    const char *names[] = {"laws", "over", "cost", "outcome"};
    SEXP word = PROTECT(Rf_mkString(outcome_word(outcome)));
    const SEXP values[] = {laws, over, cost, word};
    SEXP out = named_list(names, values, 4);
    UNPROTECT(4);
    return out;
}
