/*
 * R's view of the forecast: the arguments come checked and typed from
 * R/forecast.R; here they are unpacked, the laws allocated and the outcome
 * told as a string.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <vector>

#include "forecast.h"
#include "r_glue.h"

// settings: M, days, threads, latent (0 or 1); rates: a forecast_rates x runs matrix; plans:
// forecast_plan x runs; starts, numbers and doses: lists of one element a
// run, the law of today's (I, S) on the grid of M, and NULL or the integer
// counts of a policy on the grid or of each day.  With a latent class the
// laws and policies are over the [I, S, E] grid.
extern "C" SEXP forecast_call(SEXP settings, SEXP rates, SEXP plans, SEXP starts, SEXP numbers,
                              SEXP doses)
{
    require_vector(settings, INTSXP, 4, "settings");
    const int *set = INTEGER(settings);
    const int M = set[0], days = set[1], threads = set[2], latent = set[3];
    if (!grid_side_fits(M) || days < 1 || threads < 1)
        Rf_error("`settings` must hold a grid bound that fits, days and threads");
    if (TYPEOF(starts) != VECSXP || TYPEOF(numbers) != VECSXP || TYPEOF(doses) != VECSXP)
        Rf_error("`starts`, `numbers` and `doses` must be lists");
    const R_xlen_t runs = XLENGTH(starts);
    if (XLENGTH(numbers) != runs || XLENGTH(doses) != runs)
        Rf_error("`starts`, `numbers` and `doses` must have one element a run");
    require_vector(rates, REALSXP, forecast_rates * runs, "rates");
    require_vector(plans, INTSXP, forecast_plan * runs, "plans");
    const R_xlen_t side = static_cast<R_xlen_t>(M) + 1;
    const R_xlen_t cells = latent ? side * side * side : side * side;
    std::vector<const double *> start(runs);
    std::vector<const int *> number(runs), dose(runs);
    for (R_xlen_t k = 0; k < runs; k++) {
        require_vector(VECTOR_ELT(starts, k), REALSXP, cells, "starts[[k]]");
        start[k] = REAL(VECTOR_ELT(starts, k));
        SEXP n = VECTOR_ELT(numbers, k), d = VECTOR_ELT(doses, k);
        if (n != R_NilValue)
            require_vector(n, INTSXP, cells, "numbers[[k]]");
        if (d != R_NilValue)
            require_vector(d, INTSXP, days, "doses[[k]]");
        number[k] = n == R_NilValue ? nullptr : INTEGER(n);
        dose[k] = d == R_NilValue ? nullptr : INTEGER(d);
    }
    SEXP dim = PROTECT(Rf_allocVector(INTSXP, 4));
    const int extents[] = {static_cast<int>(side), days, forecast_laws, static_cast<int>(runs)};
    for (int k = 0; k < 4; k++)
        INTEGER(dim)[k] = extents[k];
    SEXP laws = PROTECT(Rf_allocArray(REALSXP, dim));
    SEXP over = PROTECT(Rf_allocMatrix(REALSXP, days, static_cast<int>(runs)));
    SEXP cost = PROTECT(Rf_allocMatrix(REALSXP, days, static_cast<int>(runs)));
    const int outcome = ForecastLaws(M, days, static_cast<int>(runs), threads, latent,
                                     start.data(),
                                     REAL(rates), INTEGER(plans), number.data(), dose.data(),
                                     REAL(laws), REAL(over), REAL(cost));
    const char *names[] = {"laws", "over", "cost", "outcome"};
    SEXP word = PROTECT(Rf_mkString(outcome_word(outcome)));
    const SEXP values[] = {laws, over, cost, word};
    SEXP out = named_list(names, values, 4);
    UNPROTECT(5);
    return out;
}
