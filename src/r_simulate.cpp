/*
 * R glue of the simulator and of the rule grid: the .Call bridges that
 * unpack R vectors, allocate the results and name them.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdint>

#include "r_glue.h"
#include "simulate.h"

extern "C" {

// VarStopTimePolicy for .Call: the scalars as length-1 vectors (integer or
// double as the routine takes them), the grid allocated here.  Returns
// list(mean_cost, outcome), outcome "done", "no memory" or "interrupted".
SEXP VarStopTimePolicy_call(SEXP S0, SEXP I0, SEXP T, SEXP trans_rate, SEXP dispersion,
                            SEXP recov_rate, SEXP death_rate, SEXP vac_cost,
                            SEXP death_cost, SEXP inf_cost, SEXP mc_reps, SEXP vac_fracs,
                            SEXP stop_threshs, SEXP unconditional, SEXP start_time)
{
    const SEXP ints[] = {S0, I0, T, mc_reps, unconditional, start_time};
    const SEXP doubles[] = {trans_rate, dispersion, recov_rate, death_rate,
                            vac_cost,   death_cost, inf_cost};
    for (SEXP x : ints)
        if (TYPEOF(x) != INTSXP || XLENGTH(x) != 1)
            Rf_error("every count must be a single integer");
    for (SEXP x : doubles)
        if (TYPEOF(x) != REALSXP || XLENGTH(x) != 1)
            Rf_error("every rate and cost must be a single double");
    if (TYPEOF(vac_fracs) != REALSXP || TYPEOF(stop_threshs) != INTSXP)
        Rf_error("`vac_fracs` must be double and `stop_threshs` integer");
    const double cells =
        static_cast<double>(XLENGTH(vac_fracs)) * static_cast<double>(XLENGTH(stop_threshs));
    if (cells > INT32_MAX)
        Rf_error("the grid must have at most %d cells", INT32_MAX);
    const int n_fracs = static_cast<int>(XLENGTH(vac_fracs));
    const int n_threshs = static_cast<int>(XLENGTH(stop_threshs));

    SEXP mean_cost = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells)));
    for (R_xlen_t c = 0; c < XLENGTH(mean_cost); c++)
        REAL(mean_cost)[c] = NA_REAL;
    const int outcome = EvaluateRuleGrid(
        INTEGER(S0)[0], INTEGER(I0)[0], INTEGER(T)[0], REAL(trans_rate)[0],
        REAL(dispersion)[0], REAL(recov_rate)[0], REAL(death_rate)[0], REAL(vac_cost)[0],
        REAL(death_cost)[0], REAL(inf_cost)[0], INTEGER(mc_reps)[0], REAL(vac_fracs), n_fracs,
        INTEGER(stop_threshs), n_threshs, REAL(mean_cost), INTEGER(unconditional)[0],
        INTEGER(start_time)[0]);

    SEXP out = PROTECT(Rf_allocVector(VECSXP, 2));
    SEXP names = PROTECT(Rf_allocVector(STRSXP, 2));
    SET_STRING_ELT(names, 0, Rf_mkChar("mean_cost"));
    SET_STRING_ELT(names, 1, Rf_mkChar("outcome"));
    Rf_setAttrib(out, R_NamesSymbol, names);
    SET_VECTOR_ELT(out, 0, mean_cost);
    SET_VECTOR_ELT(out, 1, Rf_mkString(outcome_word(outcome)));
    UNPROTECT(3);
    return out;
}

} // extern "C"
