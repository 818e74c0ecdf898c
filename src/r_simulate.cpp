/*
 * R glue of the simulator and of the rule grid: the .Call bridges that
 * unpack R vectors, allocate the results and name them.
 */
#define R_NO_REMAP
#include <R.h>
#include <Rinternals.h>

#include <cstdint>

#include "model.h"
#include "r_glue.h"
#include "simulate.h"

extern "C" {

// VarStopTimePolicy for .Call: the scalars as length-1 vectors (integer or
// double as the routine takes them), the grid allocated here.  Returns
// list(mean_cost, std_error, outcome), outcome "done" or "interrupted".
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
    SEXP std_error = PROTECT(Rf_allocVector(REALSXP, static_cast<R_xlen_t>(cells)));
    const int outcome = EvaluateRuleGrid(
        INTEGER(S0)[0], INTEGER(I0)[0], INTEGER(T)[0], REAL(trans_rate)[0],
        REAL(dispersion)[0], REAL(recov_rate)[0], REAL(death_rate)[0], REAL(vac_cost)[0],
        REAL(death_cost)[0], REAL(inf_cost)[0], INTEGER(mc_reps)[0], REAL(vac_fracs), n_fracs,
        INTEGER(stop_threshs), n_threshs, REAL(mean_cost), REAL(std_error),
        INTEGER(unconditional)[0], INTEGER(start_time)[0]);

    const char *names[] = {"mean_cost", "std_error", "outcome"};
    SEXP out = PROTECT(named_list(names, 3));
    SET_VECTOR_ELT(out, 0, mean_cost);
    SET_VECTOR_ELT(out, 1, std_error);
    SET_VECTOR_ELT(out, 2, Rf_mkString(outcome_word(outcome)));
    UNPROTECT(3);
    return out;
}

// SimulateEpidemics for .Call: `counts` is c(n, S0, I0, T, stop_thresh,
// start_time), `rates` the packed model (see model.h) and then vac_frac,
// `fraction` NULL for the fixed
// rule or the policy's row-major fractions with N in `N`.  Returns
// list(S, I, recoveries, deaths, vaccinations, cost, outcome), the paths
// stacked, outcome "done" or "interrupted".
SEXP simulate_epidemics_call(SEXP counts, SEXP rates, SEXP fraction, SEXP number, SEXP N)
{
    if (TYPEOF(counts) != INTSXP || XLENGTH(counts) != 6)
        Rf_error("`counts` must be an integer vector of 6 elements");
    if (TYPEOF(rates) != REALSXP || XLENGTH(rates) != tivra::Model::packed_size + 1)
        Rf_error("`rates` must be a double vector of %d elements", tivra::Model::packed_size + 1);
    if (TYPEOF(N) != INTSXP || XLENGTH(N) != 1 || !grid_side_fits(INTEGER(N)[0]))
        Rf_error("`N` must be a single integer giving a grid of 32-bit size");
    const int *c = INTEGER(counts);
    const tivra::Model m = tivra::Model::unpack(REAL(rates));
    const double vac_frac = REAL(rates)[tivra::Model::packed_size];
    const int n = c[0], T = c[3];
    if (n < 1 || T < 1)
        Rf_error("`n` and `T` must be at least 1");
    const double side = static_cast<double>(INTEGER(N)[0]) + 1;
    if (!Rf_isNull(fraction) &&
        (TYPEOF(fraction) != REALSXP || static_cast<double>(XLENGTH(fraction)) != side * side))
        Rf_error("`fraction` must be NULL or a double vector of (N+1)^2 values");
    if (!Rf_isNull(number) &&
        (TYPEOF(number) != INTSXP || static_cast<double>(XLENGTH(number)) != side * side))
        Rf_error("`number` must be NULL or an integer vector of (N+1)^2 values");
    const double points = static_cast<double>(n) * T;
    if (points > R_XLEN_T_MAX)
        Rf_error("the paths must have at most %.0f time points in all", (double)R_XLEN_T_MAX);

    const char *names[] = {"S", "I", "recoveries", "deaths", "vaccinations", "cost",
                           "outcome"};
    SEXP out = PROTECT(named_list(names, 7));
    const R_xlen_t length = static_cast<R_xlen_t>(points);
    for (int k = 0; k < 5; k++)
        SET_VECTOR_ELT(out, k, Rf_allocVector(INTSXP, length));
    SET_VECTOR_ELT(out, 5, Rf_allocVector(REALSXP, length));
    const int outcome = SimulateEpidemics(
        n, INTEGER(VECTOR_ELT(out, 0)), INTEGER(VECTOR_ELT(out, 1)),
        INTEGER(VECTOR_ELT(out, 2)), INTEGER(VECTOR_ELT(out, 3)), INTEGER(VECTOR_ELT(out, 4)),
        REAL(VECTOR_ELT(out, 5)), c[1], c[2], T, m.trans_rate, m.dispersion, m.recov_rate,
        m.death_rate, vac_frac, c[4], Rf_isNull(fraction) ? nullptr : REAL(fraction),
        Rf_isNull(number) ? nullptr : INTEGER(number), INTEGER(N)[0], m.vac_cost, m.death_cost,
        m.inf_cost, c[5]);
    SET_VECTOR_ELT(out, 6, Rf_mkString(outcome_word(outcome)));
    UNPROTECT(1);
    return out;
}

} // extern "C"
